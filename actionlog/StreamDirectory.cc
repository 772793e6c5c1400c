// The stream directory: one writer per view component, and StreamDir.info.
#include "actionlog/StreamDirectory.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "Utils/DbgLogger.h"
#include "Utils/Helpers.h"
#include "Utils/IdxNames.h"
#include "actionlog/StreamCommitFileLocker.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirLock.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"

namespace I2 {

namespace {

// How long a change of "StreamDir.info" waits for another process's.
constexpr auto kStreamDirLockWait = std::chrono::seconds(10);

// Takes the stream directory's lock across processes for one change of
// "StreamDir.info" (the caller holds the in-process section already): two
// processes that log into one stream then never lose each other's entries.
CZoError LockStreamDir(CZoDirLock& lock, const std::string& streamDir) {
  // The wait is measured on the steady clock, so a change of wall time neither shortens nor
  // stretches the 10 s limit.
  const auto deadline = std::chrono::steady_clock::now() + kStreamDirLockWait;
  auto delay = std::chrono::milliseconds(1);
  for (;;) {
    CZoError error = lock.TryLock(streamDir.c_str());
    if (!error.IsError()) return error;
    // Only EAGAIN is retried, since it means the lock is held elsewhere; any other error from
    // TryLock returns at once.
    if (FXErrorUtil::GetErrNo(error) != EAGAIN) return error.Push(FXLOC);
    if (std::chrono::steady_clock::now() >= deadline) {
      return FXErrorUtil::ErrorErrNo(
          FXLOC, EAGAIN, "The stream directory [%s] stayed locked by another process for %lld s",
          streamDir.c_str(), static_cast<long long>(kStreamDirLockWait.count()));
    }
    std::this_thread::sleep_for(delay);
    // The pause doubles up to a 20 ms cap: 1, 2, 4, 8, 16 ms, then 20 ms per retry, so roughly 500
    // tries fill the 10 s.
    delay = std::min(delay * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

CZoError StreamDirectory::Initialize(const std::string& base, Indexing::StreamInfo& info,
                                     size_t maxRecs) {
  CZoString dir;
  CZoError error = CZoPath::AppendComponent(base.c_str(), info.streamName(), dir);
  if (error.IsError()) return error.Push(FXLOC);
  streamDir = dir.str();
  error = CZoDirectory::Create(streamDir.c_str(), true);
  if (error.IsError()) return error.Push(FXLOC);
  streamInfo = info;
  maxRecsPerLog = maxRecs;

  Indexing::StreamDirInfo record;
  // Only bit 1 of the stream's flags goes into a new record. The record is written only when no
  // file exists, so an existing file's flag is left as it is.
  if (Utils::TestBit(static_cast<uint32_t>(streamInfo.streamFlags()), 1)) record.setStreamFlag(1);
  // The in-process section is taken before the cross-process lock, the same order
  // AddNewViewComponent and AddNewAfile use. The lock, declared later, is released first.
  StreamDirInfoFileLocker locker;
  CZoDirLock streamLock;
  // Holding the directory lock across the existence check and the write keeps two processes from
  // both seeing no file and each writing an empty list.
  error = LockStreamDir(streamLock, streamDir);
  if (error.IsError()) return error.Push(FXLOC);
  // Only a file proven absent is written: a failure to look (EIO, EACCES)
  // must not replace the stream's list of components with an empty one.
  bool exists = false;
  error = CZoPath::Exists(locker.getDirInfoFileName(streamDir).c_str(), exists);
  if (error.IsError()) return error.Push(FXLOC);
  if (!exists) {
    error = locker.write(streamDir, record);
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CZoError::Success();
}

// Builds streamDir/view/component one level at a time; if either step fails, dir is left
// untouched.
CZoError StreamDirectory::ComponentDir(IdxMetadata::IdxDbInfo& db, std::string& dir) const {
  CZoString viewDir;
  CZoError error = CZoPath::AppendComponent(streamDir.c_str(), db.viewName(), viewDir);
  if (error.IsError()) return error.Push(FXLOC);
  CZoString componentDir;
  error = CZoPath::AppendComponent(viewDir.c_str(), db.componentName(), componentDir);
  if (error.IsError()) return error.Push(FXLOC);
  dir = componentDir.str();
  return CZoError::Success();
}

CZoError StreamDirectory::MakeWriter(IdxMetadata::IdxDbInfo& db, const std::string& dir) {
  Indexing::LogHeader header;
  Indexing::StreamInfo& headerInfo = header.streamInfo();
  headerInfo = streamInfo;
  // The header carries the stream's info with this component's database info set into it, and the
  // writer gets the stream-wide record limit.
  headerInfo.setDbInfo(db);
  std::unique_ptr<ActionLogWriter> writer(new ActionLogWriter());
  CZoError error = writer->Initialize(maxRecsPerLog, dir, "", "", header);
  if (error.IsError()) return error.Push(FXLOC);
  // The writer enters the map only after Initialize succeeds, so a failed one is freed by its
  // unique_ptr. The component is then appended to StreamDir.info.
  writers[ViewComponent_t(db.viewName(), db.componentName())] = std::move(writer);
  return AddNewViewComponent(Utils::MangleViewComponentId(db.viewName(), db.componentName()));
}

CZoError StreamDirectory::CreateNewViewComponentMap(IdxMetadata::IdxDbInfo& db) {
  std::string dir;
  CZoError error = ComponentDir(db, dir);
  if (error.IsError()) return error.Push(FXLOC);
  error = CZoDirectory::Create(dir.c_str(), true);
  if (error.IsError()) {
    Utils::DbgLogger logger;
    IDX_DEBUG_LOG(logger, 1, "unable to create [%s]", dir.c_str());
    return error.Push(FXLOC);
  }
  return MakeWriter(db, dir);
}

ActionLogWriter* StreamDirectory::FindWriter(const ViewComponent_t& key) const {
  auto it = writers.find(key);
  return it == writers.end() ? nullptr : it->second.get();
}

CZoError StreamDirectory::LogCommand(IdxMetadata::IdxDbInfo& db, Indexing::IdxCommand& cmd,
                                     Indexing::IdxCommand* first, bool& full,
                                     std::string& logName) {
  full = false;
  const ViewComponent_t key(db.viewName(), db.componentName());
  ActionLogWriter* writer = FindWriter(key);
  // A component met for the first time gets its directory and writer here. When given, `first` is
  // logged ahead of cmd, but only into a new writer; later calls log cmd alone.
  if (writer == nullptr) {
    CZoError error = CreateNewViewComponentMap(db);
    if (error.IsError()) return error.Push(FXLOC);
    // Not null here: a successful CreateNewViewComponentMap inserted this key through MakeWriter.
    writer = FindWriter(key);
    if (first != nullptr) {
      error = writer->LogCommand(*first, full, true);
      if (error.IsError()) return error.Push(FXLOC);
    }
  }
  // `full` ends as this call's report, overwriting any value set while logging `first`.
  CZoError error = writer->LogCommand(cmd, full, true);
  if (error.IsError()) return error.Push(FXLOC);
  logName = writer->GetCurrentLogfileName();
  return CZoError::Success();
}

CZoError StreamDirectory::LogAfileCommand(Indexing::IdxCommand& cmd, bool addAfile) {
  // With no component yet, afile commands go to a default/default component whose database id is
  // the stream's backup set GUID.
  if (writers.empty()) {
    IdxMetadata::IdxDbInfo db;
    db.setComponentName("default");
    db.setViewName("default");
    db.setDbId(streamInfo.backupSetGUID());
    CZoError error = CreateNewViewComponentMap(db);
    if (error.IsError()) return error.Push(FXLOC);
  }
  for (auto& entry : writers) {
    bool full = false;
    // Every writer gets the command, and each writer's full flag is discarded. The first failure
    // stops the loop, so later writers never get the command.
    CZoError error = entry.second->LogCommand(cmd, full, false);
    if (error.IsError()) return error.Push(FXLOC);
  }
  if (addAfile) {
    const Indexing::IdxAfileInfo* afile = cmd.findAfileInfo();
    // A command without afile info records afile number 0.
    const uint32_t number = afile ? static_cast<uint32_t>(afile->afileNumber()) : 0;
    CZoError error = AddNewAfile(number);
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CZoError::Success();
}

CZoError StreamDirectory::CloseAllOpenLogsAndCommit(std::vector<ViewComponentLog_t>& closedLogs) {
  // first keeps only the earliest failure; later ones are dropped. If no writer fails, it is
  // returned as constructed.
  CZoError first;
  for (auto& entry : writers) {
    ActionLogWriter& writer = *entry.second;
    bool closed = false;
    CZoError error = writer.CloseLog(closed);
    // The counter is committed only after a successful close. A log goes into closedLogs only when
    // both steps succeed and CloseLog reported closing one.
    if (!error.IsError()) error = writer.CommitLogCounter();
    if (error.IsError()) {
      if (!first.IsError()) first = error.Push(FXLOC);
      continue;
    }
    if (closed) closedLogs.emplace_back(entry.first, writer.GetCurrentLogfileName());
  }
  return first;
}

CZoError StreamDirectory::GetLastGeneratedLogs(std::vector<ViewComponentLog_t>& logs) {
  // Appends one entry per writer, in key order, without clearing logs first.
  for (auto& entry : writers) logs.emplace_back(entry.first, entry.second->GetCurrentLogfileName());
  return CZoError::Success();
}

CZoError StreamDirectory::SetCommitedLogCount(IdxMetadata::IdxDbInfo& db, uint32_t number) {
  ActionLogWriter* writer = FindWriter(ViewComponent_t(db.viewName(), db.componentName()));
  // Unlike LogCommand, an unmet component gets a writer without its directory being created here,
  // and MakeWriter still appends it to StreamDir.info.
  if (writer == nullptr) {
    std::string dir;
    CZoError error = ComponentDir(db, dir);
    if (error.IsError()) return error.Push(FXLOC);
    error = MakeWriter(db, dir);
    if (error.IsError()) return error.Push(FXLOC);
    writer = FindWriter(ViewComponent_t(db.viewName(), db.componentName()));
  }
  return writer->SetLogFileCounter(number);
}

uint32_t StreamDirectory::GetCommitedLogCount(IdxMetadata::IdxDbInfo& db) {
  ActionLogWriter* writer = FindWriter(ViewComponent_t(db.viewName(), db.componentName()));
  // An unmet component reads as 0, and no writer is created for it.
  return writer ? writer->GetCommitedLogCount() : 0;
}

CZoError StreamDirectory::AddNewViewComponent(const std::string& id) {
  StreamDirInfoFileLocker locker;
  CZoDirLock streamLock;
  CZoError error = LockStreamDir(streamLock, streamDir);
  if (error.IsError()) return error.Push(FXLOC);
  Indexing::StreamDirInfo record;
  // Read, append and write all happen under both locks. A failed read returns before any write, so
  // the file is never replaced by one holding only the new id.
  error = locker.read(streamDir, record);
  if (error.IsError()) return error.Push(FXLOC);
  record.mutableViewComponentIds().push_back(id);
  error = locker.write(streamDir, record);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError StreamDirectory::AddNewAfile(uint32_t afileNumber) {
  StreamDirInfoFileLocker locker;
  CZoDirLock streamLock;
  CZoError error = LockStreamDir(streamLock, streamDir);
  if (error.IsError()) return error.Push(FXLOC);
  Indexing::StreamDirInfo record;
  error = locker.read(streamDir, record);
  if (error.IsError()) return error.Push(FXLOC);
  // As in AddNewViewComponent, the number is appended whether or not the list already holds it.
  record.mutableAfileNumbers().push_back(afileNumber);
  error = locker.write(streamDir, record);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

}  // namespace I2
