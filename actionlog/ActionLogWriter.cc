// The action-log writer: batches, numbered logs, footer, commit counter.
#include "actionlog/ActionLogWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "Utils/IdxNames.h"
#include "actionlog/ActionLogValidator.h"
#include "actionlog/StreamCommitFileLocker.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoPath.h"
#include "platform/file/CZoUTFOSAPI.h"
#include "platform/log/EvDebug.h"

namespace I2 {

namespace {
// A new log: created where its number is free, never through a link.
constexpr int kCreateLogFlags =
    CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kExclusive | CZoFile::kNoFollow;
constexpr int kLogFileMode = 0600;
// Names tried for one set-aside file before the error is given up on.
constexpr unsigned kSetAsideAttempts = 10000;
// Written bytes after which the device is set to write them: a log's sync
// at close then waits for the last stretch only.
constexpr uint64_t kWritebackBytes = 1u << 20;
// Kept batches go to the file once they reach this size, in a write that
// ends where a multiple of it does in the file (the rest stays kept). Small
// writes cost the kernel twice as much per byte as megabyte writes (the
// page cache is set up and written back a few pages at a time), in the
// writes and again in the sync at close; and a write or writeback range
// ending inside a page-cache folio has that folio written twice.
constexpr uint64_t kWriteBytes = 1u << 20;

}  // namespace

ActionLogWriter::ActionLogWriter() { crc.Reset(); }

ActionLogWriter::~ActionLogWriter() {
  // The open log keeps every batch written so far, as it would had each
  // batch gone to the file at once; it stays without footer or commit.
  if (file.IsValid() && !status.IsError()) (void)WriteKept(SIZE_MAX);
  // After a commit that surely did not count them, no retry will: the
  // writer's uncounted logs are given back.
  if (lastCommitFailed && !status.IsError()) GiveBackOwnLogs();
}

CZoError ActionLogWriter::Fail(CZoError error) {
  status = error;
  return error;
}

CZoError ActionLogWriter::FailWrite(CZoError error) {
  GiveBackOwnLogs();
  return Fail(std::move(error));
}

void ActionLogWriter::GiveBackOwnLogs() {
  // The open log is one of them (a log is listed from its creation on).
  const bool wasOpen = file.IsValid();
  for (const OwnLog& own : ownLogs) {
    const std::string path = CZoPath::Append(logDir, Utils::makeLogfileName(own.number)).str();
    struct stat st {};
    // Only the file this writer made: what stands at the name now may be
    // something else, and is then left alone.
    if (CZoUTFOSAPI::lstat(path.c_str(), st).IsError() || !S_ISREG(st.st_mode) ||
        st.st_dev != own.device || st.st_ino != own.inode) {
      continue;
    }
    CZoError removal = CZoFile::Delete(path.c_str());
    if (removal.IsError() && wasOpen && own.number == openLogNumber) {
      // Emptied instead: its space comes back all the same; the empty file
      // is set aside when its number comes round again.
      CZoError emptied = file.Truncate(0);
      if (!emptied.IsError()) removal = emptied;
    }
    if (removal.IsError()) {
      logger.DebugLvl(IDX_FUNCTION_TEXT(), -1,
                      "Unable to give back [%s], written by this writer and never counted: [%s]",
                      path.c_str(), removal.AsString().c_str());
    } else {
      logger.DebugLvl(IDX_FUNCTION_TEXT(), 1,
                      "Gave back [%s]: written by this writer and never counted", path.c_str());
    }
  }
  ownLogs.clear();
  if (wasOpen) {
    (void)file.Close();  // its bytes are given back; the failure to report is the write's
    handler.file = nullptr;
    handler.crc = nullptr;
  }
  // Nothing of them is written any more.
  pending.DropKept();
  pending.Clear();
  pendingList.mutableCommands().clear();
}

void ActionLogWriter::Counted(uint32_t count) {
  ownLogs.erase(std::remove_if(ownLogs.begin(), ownLogs.end(),
                               [count](const OwnLog& own) { return own.number <= count; }),
                ownLogs.end());
}

CZoError ActionLogWriter::RecordWriteFailure(const FXCodeLocation& location, const char* what,
                                             int result, const CZoError& cause) {
  // The system's error (ENOSPC, EFBIG, EIO...) is the code a caller acts on;
  // the record layer's result stays in the text.
  if (cause.IsError() && FXErrorUtil::GetErrNo(cause) != 0) {
    return FailWrite(FXErrorUtil::ErrorErrNo(
        location, FXErrorUtil::GetErrNo(cause), "Error [%d] while writing %s to file [%s]: %s",
        result, what, GetCurrentLogfileName().c_str(), FXErrorUtil::GetMessage(cause).c_str()));
  }
  return FailWrite(FXErrorUtil::ErrorErrNo(location, 22, "Error [%d] while writing %s to file [%s]",
                                           result, what, GetCurrentLogfileName().c_str()));
}

bool ActionLogWriter::DirectBatches() {
  if (direct < 0) direct = typeid(*this) == typeid(ActionLogWriter) ? 1 : 0;
  return direct == 1;
}

bool ActionLogWriter::HoldsUncommittedWork() const {
  return file.IsValid() || !pending.empty() || pending.keptBytes() > 0 ||
         !pendingList.commands().empty() ||
         (countersKnown && (logNumber != committedLogs || commandCount != committedCommands));
}

CZoError ActionLogWriter::Initialize(size_t MaximumRecsPerLog, std::string Directory,
                                     std::string text1, std::string text2,
                                     Indexing::LogHeader& headerIn) {
  IDX_DEBUG_LOG(logger, 6, "Initializing Log writer at Directory [%s], MaximumRecsPerLog [%lld]",
                Directory.c_str(), static_cast<long long>(MaximumRecsPerLog));
  if (!status.IsError() && HoldsUncommittedWork()) {
    // Starting again from "Stream.cmt" would give the open log's number,
    // and the commands logged since the last commit, to the next log.
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22,
        "Initialize of the log writer of [%s] refused: it holds commands logged since its last "
        "commit (log [%s]); close the log and commit first",
        logDir.c_str(), GetCurrentLogfileName().c_str());
  }
  DirectBatches();
  maxRecsPerLog = MaximumRecsPerLog;
  extraText1 = std::move(text1);
  extraText2 = std::move(text2);
  header = headerIn;
  status = CZoError::Success();
  if (file.IsValid()) {
    // A log left open by an earlier failure was never counted; its number
    // comes round again and the file is then set aside.
    (void)file.Close();
    handler.file = nullptr;
    handler.crc = nullptr;
  }
  // Batches of that log, and commands buffered for it: the counters are
  // read again below, and these were never counted in them.
  pending.DropKept();
  pending.Clear();
  pendingList.mutableCommands().clear();
  recordCount = 0;
  // Given back at the failure where they could be; what is left is set
  // aside when its number comes round again.
  ownLogs.clear();
  lastCommitFailed = false;

  if (!dirLock.IsHeld() || dirLock.directory() != Directory) {
    CZoError error = dirLock.TryLock(Directory.c_str());
    if (error.IsError()) {
      logDir = std::move(Directory);
      countersKnown = false;
      if (FXErrorUtil::GetErrNo(error) == EAGAIN) {
        error = FXErrorUtil::ErrorErrNo(
            FXLOC, EAGAIN,
            "The action logs of [%s] have another writer (in this or another process); one "
            "writer per view component",
            logDir.c_str());
      } else {
        error = error.Push(FXLOC);
      }
      status = error;
      return error;
    }
  }
  logDir = std::move(Directory);
  countersKnown = false;
  renumbered = false;
  // Once per writer: its commits do not look for dead writers' temporary
  // files again, so they cost the same whatever the folder holds.
  StreamCommitFileLocker::removeStaleTemporaries(logDir);
  CZoError error = InitLogCounter();
  if (error.IsError()) {
    // Writing counters back now would reuse committed log numbers.
    status = error;
    return error.Push(FXLOC);
  }
  return CommitLogCounter();
}

CZoError ActionLogWriter::InitLogCounter() {
  Indexing::StreamFilesCount record;
  record.setLogCount(logNumber);
  record.setCommandCount(commandCount);
  const std::string path = CZoPath::Append(logDir, STREAM_COMMIT_FILE).str();
  bool exists = false;
  CZoError error = CZoPath::Exists(path.c_str(), exists);
  if (error.IsError()) return error.Push(FXLOC);
  if (!exists) {
    // A new component, unless logs lie here already: then the counter that
    // says which of them are committed is lost, and starting at log 1 would
    // write over committed commands.
    std::vector<uint64_t> logs;
    error = ListLogFiles(logDir, logs);
    if (error.IsError()) return error.Push(FXLOC);
    if (!logs.empty()) {
      return FXErrorUtil::ErrorErrNo(
          FXLOC, 22,
          "The commit file [%s] is missing beside [%zu] action logs (the last [%llu]); the "
          "committed count is unknown and the component is not started again",
          path.c_str(), logs.size(), static_cast<unsigned long long>(logs.back()));
    }
    logNumber = 0;
    commandCount = 0;
    committedLogs = 0;
    committedCommands = 0;
    countersKnown = true;
    return CZoError::Success();
  }
  {
    StreamCommitFileLocker locker;
    error = locker.read(logDir, record);
  }
  if (error.IsError()) return error.Push(FXLOC);
  logNumber = static_cast<uint32_t>(record.logCount());
  commandCount = static_cast<uint32_t>(record.commandCount());
  committedLogs = logNumber;
  committedCommands = commandCount;
  countersKnown = true;
  return CZoError::Success();
}

CZoError ActionLogWriter::CommitLogCounter() {
  if (status.IsError()) return status;
  Indexing::StreamFilesCount record;
  record.setLogCount(logNumber);
  record.setCommandCount(commandCount);
  StreamCommitFileLocker locker;
  bool mayHaveReplaced = false;
  CZoError error = locker.writeAsOwner(logDir, record, mayHaveReplaced);
  // A count that is, or may be, in "Stream.cmt" counts the logs up to it:
  // those are never given back.
  if (!error.IsError() || mayHaveReplaced) Counted(logNumber);
  lastCommitFailed = error.IsError() && !mayHaveReplaced;
  if (error.IsError()) return error;
  committedLogs = logNumber;
  committedCommands = commandCount;
  countersKnown = true;
  return CZoError::Success();
}

CZoError ActionLogWriter::SetLogFileCounter(uint32_t number) {
  logNumber = number;
  // A renumbering makes the logs above the new number this writer's to
  // write again.
  renumbered = true;
  return CommitLogCounter();
}

uint32_t ActionLogWriter::GetCommitedLogCount() {
  Indexing::StreamFilesCount record;
  StreamCommitFileLocker locker;
  CZoError error = locker.read(logDir, record);
  if (error.IsError() || !record.hasLogCount()) return 0;
  return static_cast<uint32_t>(record.logCount());
}

std::string ActionLogWriter::GetCurrentLogfileName() const {
  return Utils::makeLogfileName(logNumber);
}

CZoError ActionLogWriter::CreateNewLog() {
  if (status.IsError()) return status;
  ++logNumber;
  recordCount = 0;
  blobInLog = false;
  writebackFrom = 0;
  const std::string path = CZoPath::Append(logDir, GetCurrentLogfileName()).str();
  CZoError error = file.Open(path.c_str(), kCreateLogFlags, kLogFileMode);
  if (error.IsError() && FXErrorUtil::GetErrNo(error) == EEXIST) {
    if (countersKnown && logNumber <= committedLogs) {
      return Fail(FXErrorUtil::ErrorErrNo(
          FXLOC, 22,
          "Log file [%s] exists and is committed (the committed count is [%u]); a committed log "
          "is never written again",
          path.c_str(), committedLogs));
    }
    if (renumbered) {
      // Left above this writer's own renumbering: replaced by name. The
      // name is removed and the log made afresh, so nothing is written
      // through a link, another name of a hard-linked file keeps its bytes,
      // and a FIFO or device is never opened. A directory, which no log
      // replaces, is set aside.
      error = CZoFile::Delete(path.c_str());
      const int code = error.IsError() ? FXErrorUtil::GetErrNo(error) : 0;
      if (code == ENOENT) error = CZoError::Success();
      if (code == EISDIR || code == EPERM) error = SetAside(path);
      if (!error.IsError()) error = file.Open(path.c_str(), kCreateLogFlags, kLogFileMode);
    } else {
      // What a stopped writer left of a log it never committed, or a
      // committed log under a count damaged downward: kept whole under
      // another name, and the log made afresh.
      error = SetAside(path);
      if (!error.IsError()) error = file.Open(path.c_str(), kCreateLogFlags, kLogFileMode);
    }
  }
  if (error.IsError()) return FailWrite(error.Push(FXLOC));
  // Made here, exclusively: this writer's own until a commit counts it.
  openLogNumber = logNumber;
  // Known by what the name holds while it still holds the open file: a log
  // whose identity cannot be told is not given back, only set aside later.
  struct stat made {};
  bool same = false;
  if (!CZoUTFOSAPI::lstat(path.c_str(), made).IsError() &&
      !file.IsSameFile(path.c_str(), same).IsError() && same) {
    ownLogs.push_back(OwnLog{logNumber, made.st_dev, made.st_ino});
  }
  char preamble[ActionLogPreamble::kBytes] = {};
  std::memcpy(preamble, ActionLogPreamble::magic, ActionLogPreamble::kMagicBytes);
  error = file.Write(preamble, sizeof(preamble));
  if (error.IsError()) return FailWrite(error.Push(FXLOC));
  handler.file = &file;
  crc.Reset();
  handler.crc = &crc;
  const int result = handler.AddObjectToFile(header);
  if (result != 0) {
    return RecordWriteFailure(FXLOC, "Log Header", result, handler.GetLastError());
  }
  return CZoError::Success();
}

CZoError ActionLogWriter::SetAside(const std::string& path) {
  const int64_t seconds = static_cast<int64_t>(ZoClock::WallSeconds());
  const long pid = EvDebug::getProcessId();
  const std::string name = GetCurrentLogfileName();
  for (unsigned n = 0;; ++n) {
    const std::string asideName = MakeSetAsideName(logNumber, seconds, pid, n);
    const std::string aside = CZoPath::Append(logDir, asideName).str();
    // Renamed through the folder's descriptor (a set-aside path may be longer
    // than the system allows where the log's path is not), and the folder
    // synced: the new name lasts before the log's name is used again.
    CZoError error = CZoFile::RenameNoReplaceIn(logDir.c_str(), name.c_str(), asideName.c_str());
    if (!error.IsError()) {
      logger.DebugLvl(IDX_FUNCTION_TEXT(), 1,
                      "Set aside [%s] as [%s]: above the committed count [%u]", path.c_str(),
                      aside.c_str(), committedLogs);
      return CZoError::Success();
    }
    const int code = FXErrorUtil::GetErrNo(error);
    if (code == ENOENT) return CZoError::Success();  // gone meanwhile: the name is free
    if (code != EEXIST || n >= kSetAsideAttempts) return error.Push(FXLOC);
  }
}

CZoError ActionLogWriter::LogCommand(Indexing::IdxCommand& command, bool& full, bool closeIfFull) {
  if (status.IsError()) return status;
  full = false;
  const bool directly = DirectBatches();
  int encoded = kCNOk;
  if (directly) {
    encoded = pending.Append(command);
  } else {
    pendingList.mutableCommands().append(command);
  }
  if (CountsInCommitFile(command)) ++commandCount;
  const Indexing::IdxAfileInfo* afile = command.findAfileInfo();
  if (afile != nullptr && afile->hasLogNumber()) {
    // The renumbering stands even when its commit fails; the next commit retries it.
    (void)SetLogFileCounter(static_cast<uint32_t>(afile->logNumber()));
  }
  if (encoded != kCNOk) {
    // The record layer refused the command (nested too deep): the batch
    // holding it could never be written.
    return Fail(FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                        "Error [%d] while writing log records to file [%s]",
                                        encoded, GetCurrentLogfileName().c_str()));
  }
  const size_t buffered = directly ? pending.size() : pendingList.commands().size();
  if (buffered > MAX_BUFFERED_COMMANDS || buffered >= maxRecsPerLog) {
    // A subclass's batches go through its Log, as the lists they are.
    return directly ? WritePending(full, closeIfFull) : Log(pendingList, full, closeIfFull);
  }
  return CZoError::Success();
}

CZoError ActionLogWriter::OpenLogIfNone() {
  if (status.IsError()) return status;
  if (!file.IsValid()) {
    CZoError error = CreateNewLog();
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CZoError::Success();
}

CZoError ActionLogWriter::WritePending(bool& full, bool closeIfFull) {
  CZoError error = OpenLogIfNone();
  if (error.IsError()) return error;
  recordCount += pending.size();
  const char* frame = nullptr;
  size_t frameBytes = 0;
  const int result = pending.Finish(frame, frameBytes);
  if (result != kCNOk) return RecordWriteFailure(FXLOC, "log records", result, CZoError());
  // Summed while the frame is in cache. A failed write of it later makes
  // the writer fail, so the sum never meets a file that lacks the frame.
  crc.UpdateCRC64(reinterpret_cast<const unsigned char*>(frame),
                  static_cast<unsigned int>(frameBytes));
  pending.Keep();
  if (pending.keptBytes() >= kWriteBytes) {
    // Up to the last whole batch at or before the file's last megabyte
    // mark, so that the file always ends on a whole record; all of them
    // when the first batch runs past the mark.
    const auto at = static_cast<uint64_t>(file.Position());
    const uint64_t mark = (at + pending.keptBytes()) & ~(kWriteBytes - 1);
    size_t bytes = pending.WholeKeptBytes(static_cast<size_t>(mark - at));
    if (bytes == 0) bytes = pending.keptBytes();
    error = WriteKept(bytes);
    if (error.IsError()) return error;
  }
  return AfterBatchWritten(full, closeIfFull);
}

CZoError ActionLogWriter::WriteKept(size_t bytes) {
  bytes = pending.WholeKeptBytes(std::min(bytes, pending.keptBytes()));
  if (bytes == 0) return CZoError::Success();
  CZoError error = file.Write(pending.kept(), static_cast<uint32_t>(bytes));
  if (error.IsError()) return RecordWriteFailure(FXLOC, "log records", kCNErrIO, error);
  pending.DropKept(bytes);
  return CZoError::Success();
}

CZoError ActionLogWriter::Log(Indexing::IdxCommandList& list, bool& full, bool closeIfFull) {
  CZoError error = OpenLogIfNone();
  if (!error.IsError()) error = WriteKept(SIZE_MAX);  // the file keeps the order of the batches
  if (error.IsError()) return error;
  recordCount += list.commands().size();
  const int result = handler.AddObjectToFile(list);
  if (result != 0) {
    return RecordWriteFailure(FXLOC, "log records", result, handler.GetLastError());
  }
  list.mutableCommands().clear();
  return AfterBatchWritten(full, closeIfFull);
}

CZoError ActionLogWriter::AfterBatchWritten(bool& full, bool closeIfFull) {
  StartWriteback();
  full = recordCount >= maxRecsPerLog;
  if (full && closeIfFull) {
    bool closed = false;
    CZoError error = CloseLog(closed);
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CZoError::Success();
}

CZoError ActionLogWriter::Log(bstring& data, uint32_t records, bool& full) {
  CZoError error = OpenLogIfNone();
  if (!error.IsError()) error = WriteKept(SIZE_MAX);  // the file keeps the order of the batches
  if (error.IsError()) return error;
  blobInLog = true;  // also when the write fails: the file may hold part of it
  error = file.Write(data.c_str(), static_cast<uint32_t>(data.size()));
  if (error.IsError()) return FailWrite(error.Push(FXLOC));
  crc.UpdateCRC64(reinterpret_cast<const unsigned char*>(data.c_str()),
                  static_cast<unsigned int>(data.size()));
  recordCount += records;
  StartWriteback();
  full = recordCount >= maxRecsPerLog;
  return CZoError::Success();
}

CZoError ActionLogWriter::CloseLog(bool& closed) {
  if (status.IsError()) return status;
  closed = false;
  if (!pending.empty()) {
    bool full = false;
    CZoError error = WritePending(full, false);
    if (error.IsError()) return error.Push(FXLOC);
  }
  if (!pendingList.commands().empty()) {
    bool full = false;
    CZoError error = Log(pendingList, full, false);  // a subclass's Log sees them
    if (error.IsError()) return error.Push(FXLOC);
  }
  if (!file.IsValid()) return CZoError::Success();
  CZoError error = WriteKept(SIZE_MAX);
  if (error.IsError()) return error.Push(FXLOC);

  const uint64_t sum = crc.GetCRC64();
  Indexing::LogFooter footer;
  footer.setCrc(static_cast<int64_t>(sum));
  uint64_t footerOffset = 0;
  error = file.Tell(footerOffset);
  if (error.IsError()) return FailWrite(error.Push(FXLOC));
  const int result = handler.AddObjectToFile(footer);
  if (result != 0) {
    return RecordWriteFailure(FXLOC, "Log footer", result, handler.GetLastError());
  }
  error = file.Seek(ActionLogPreamble::kFooterOffsetAt, CZoFile::kFromStart);
  if (error.IsError()) return FailWrite(error.Push(FXLOC));
  unsigned char raw[8];
  ZoBytes::PutBig64(raw, footerOffset);
  error = file.Write(raw, sizeof(raw));
  if (error.IsError()) return FailWrite(error.Push(FXLOC));
  // The device writes the last bytes while the log is read back; the check
  // sees the same bytes before the sync and close as after them.
  (void)file.StartWriteback(0, 0);  // advisory: the sync below reports any failure
  std::string path = file.GetName();
  ActionLogValidator validator;
  CZoError check = blobInLog ? validator.deepLogFileValidation(path)
                             : validator.verifyWrittenLog(path, footerOffset, sum);
  if (check.IsError() && !validator.foundDamage()) {
    // The check could not look (no descriptor, a failed read, no memory):
    // nothing is proven against the log, which is kept as written. It is
    // not counted as closed, and the writer fails with that error.
    (void)file.Close();  // the check's failure is the one to report
    handler.file = nullptr;
    handler.crc = nullptr;
    logger.DebugLvl(IDX_FUNCTION_TEXT(), -1,
                    "Kept file [%s]: the check at close could not read it [%s]", path.c_str(),
                    check.AsString().c_str());
    return Fail(check.Push(FXLOC));
  }
  if (check.IsError()) {
    (void)file.Close();  // the log is deleted below; nothing of it is kept
    handler.file = nullptr;
    handler.crc = nullptr;
    closed = true;
    CZoError removal = CZoFile::Delete(path.c_str(), true);
    if (!removal.IsError()) {
      logger.DebugLvl(IDX_FUNCTION_TEXT(), -1,
                      "Deleted inconsistent file [%s]. Validation error [%s]", path.c_str(),
                      check.AsString().c_str());
    } else {
      logger.DebugLvl(IDX_FUNCTION_TEXT(), -1, "Unable to delete file [%s] with error [%s]",
                      path.c_str(), removal.AsString().c_str());
    }
    return Fail(check);
  }
  // The log must be on disk before any commit can count it.
  error = file.Sync();
  if (error.IsError()) return FailWrite(error.Push(FXLOC));
  error = file.Close();
  handler.file = nullptr;
  handler.crc = nullptr;
  if (error.IsError()) return FailWrite(error.Push(FXLOC));
  closed = true;
  return CZoError::Success();
}

void ActionLogWriter::StartWriteback() {
  // Up to a multiple of the step only: the folio holding the position gets
  // more bytes and would be written again.
  const auto at = static_cast<uint64_t>(file.Position()) & ~(kWritebackBytes - 1);
  if (at <= writebackFrom || at - writebackFrom < kWritebackBytes) return;
  // Advisory: a failure shows again, and counts, at the sync in CloseLog.
  (void)file.StartWriteback(writebackFrom, at - writebackFrom);
  writebackFrom = at;
}

}  // namespace I2
