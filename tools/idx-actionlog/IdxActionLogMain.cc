// idx-actionlog: writes sample index commands into an action-log stream and
// verifies every committed log, the library's main job from the command line.
//
//   idx-actionlog write --dir DIR --commands N [--max-per-log M] [--stream S]
//     appends N file-system item commands to stream S (default "stream1")
//     under DIR, numbered on from the commands the stream has committed; after
//     each commit prints "committed C" (C: the command count "Stream.cmt" now
//     records) and flushes. Progress goes to stderr when stdout is a terminal.
//   idx-actionlog verify --dir DIR
//     deep-checks every committed log of every view component of every stream
//     under DIR and reads every command back: "L logs, C commands, all valid"
//     and exit 0, or the first bad log and its error and exit 1.
//   Bad arguments: a usage line on stderr and exit 2.
//
// Uses only the library's public headers.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Utils/IdxNames.h"
#include "actionlog/ActionLogFormat.h"
#include "actionlog/ActionLogValidator.h"
#include "actionlog/StreamCommitFileLocker.h"
#include "actionlog/StreamDirectory.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/msg/CNMessageBaseFileHandler.h"
#include "tools/idx-actionlog/SampleCommands.h"

namespace {

constexpr const char* kUsage =
    "usage: idx-actionlog write --dir DIR --commands N [--max-per-log M] [--stream S]\n"
    "       idx-actionlog verify --dir DIR\n";
constexpr const char* kView = "default";
constexpr const char* kComponent = "default";
constexpr const char* kBackupSetGuid = "6b1d3c7e-2f4a-4c55-9e1b-0a7d5e3f9c21";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool ParseCount(const std::string& text, uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  if (text.size() > 18) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

int Fail(const char* what, const CZoError& error) {
  std::fprintf(stderr, "idx-actionlog: %s: %s\n", what, error.AsString().c_str());
  return 1;
}

// The command count of the component's "Stream.cmt"; 0 for a new component.
CZoError CommittedCommands(const std::string& componentDir, uint64_t& count) {
  count = 0;
  I2::StreamCommitFileLocker locker;
  if (!locker.fileExists(componentDir)) return CZoError::Success();
  Indexing::StreamFilesCount record;
  CZoError error = locker.read(componentDir, record);
  if (!error.IsError()) count = static_cast<uint32_t>(record.commandCount());
  return error;
}

int Write(const std::string& dir, uint64_t commands, uint64_t maxPerLog,
          const std::string& stream) {
  CZoError error = CZoPath::CheckComponent(stream);
  if (error.IsError()) return Fail("bad stream name", error);
  const std::string componentDir =
      CZoPath::Append(CZoPath::Append(CZoPath::Append(dir, stream).str(), kView).str(), kComponent)
          .str();
  uint64_t first = 0;
  error = CommittedCommands(componentDir, first);
  if (error.IsError()) return Fail("cannot read the stream's commit file", error);

  Indexing::StreamInfo info;
  info.setJobId(1);
  info.setBackupType(1);
  info.setBackupSetGUID(kBackupSetGuid);
  info.setStreamName(stream);
  info.setClientName("idx-actionlog");
  IdxMetadata::IdxDbInfo db;
  db.setDbId(kBackupSetGuid);
  db.setViewName(kView);
  db.setComponentName(kComponent);

  I2::StreamDirectory directory;
  error = directory.Initialize(dir, info, static_cast<size_t>(maxPerLog));
  if (error.IsError()) return Fail("cannot open the stream", error);

  const bool progress = ::isatty(STDOUT_FILENO) == 1;
  auto commit = [&]() -> int {
    std::vector<I2::ViewComponentLog_t> closed;
    CZoError failure = directory.CloseAllOpenLogsAndCommit(closed);
    if (failure.IsError()) return Fail("commit failed", failure);
    uint64_t committed = 0;
    failure = CommittedCommands(componentDir, committed);
    if (failure.IsError()) return Fail("cannot read the stream's commit file", failure);
    if (progress) std::fputs("\r\033[K", stderr);
    std::printf("committed %llu\n", static_cast<unsigned long long>(committed));
    std::fflush(stdout);
    return 0;
  };

  Indexing::IdxCommand cmd;
  for (uint64_t i = 0; i < commands; ++i) {
    idxtool::MakeSampleCommand(first + i, cmd);
    bool full = false;
    std::string logName;
    error = directory.LogCommand(db, cmd, nullptr, full, logName);
    if (error.IsError()) return Fail("cannot log a command", error);
    if (full && commit() != 0) return 1;
    if (progress && (i % 4096 == 0 || i + 1 == commands)) {
      std::fprintf(stderr, "\r%llu of %llu commands", static_cast<unsigned long long>(i + 1),
                   static_cast<unsigned long long>(commands));
    }
  }
  return commit();
}

// The view components of a stream directory, from its "StreamDir.info".
CZoError StreamComponents(const std::string& streamDir,
                          std::set<std::pair<std::string, std::string>>& out) {
  I2::StreamDirInfoFileLocker locker;
  Indexing::StreamDirInfo info;
  CZoError error = locker.read(streamDir, info);
  if (error.IsError()) return error;
  for (const std::string& id : info.viewComponentIds()) {
    std::string view;
    std::string component;
    error = I2::Utils::DemangleViewComponent(id, view, component);
    if (error.IsError()) return error;
    out.emplace(view, component);
  }
  return CZoError::Success();
}

struct VerifyTotals {
  uint64_t logs = 0;
  uint64_t commands = 0;
};

// Reads every record of a log that passed the checks and counts its commands.
CZoError CountCommands(const std::string& path, uint64_t& commands) {
  CZoFile file;
  CZoError error = file.Open(path.c_str(), CZoFile::kReadOnly, 0);
  if (error.IsError()) return error;
  error = file.Seek(I2::ActionLogPreamble::kBytes, CZoFile::kFromStart);
  if (error.IsError()) return error;
  CNMessageBaseFileHandler reader(&file);
  for (;;) {
    std::unique_ptr<CNMessageBase> record;
    const int result = reader.GetObjectFromFile(record);
    if (result == CNMessageBaseFileHandler::kEndOfFile) return CZoError::Success();
    if (result != 0) return reader.GetLastError();
    if (record->getTag() == Indexing::IdxCommandList::kTag) {
      commands += static_cast<const Indexing::IdxCommandList&>(*record).commands().size();
    }
  }
}

int VerifyComponent(const std::string& componentDir, I2::ActionLogValidator& validator,
                    VerifyTotals& totals) {
  Indexing::StreamFilesCount counter;
  CZoError error;
  {
    I2::StreamCommitFileLocker locker;
    error = locker.read(componentDir, counter);
  }
  if (error.IsError()) {
    std::printf("invalid commit file in [%s]: %s\n", componentDir.c_str(),
                error.AsString().c_str());
    return 1;
  }
  const uint32_t logCount = static_cast<uint32_t>(counter.logCount());
  uint64_t commands = 0;
  for (uint32_t n = 1; n <= logCount && n != 0; ++n) {
    std::string path = CZoPath::Append(componentDir, I2::Utils::makeLogfileName(n)).str();
    bool valid = false;
    error = validator.deepLogFileValidation(path);
    if (!error.IsError()) error = validator.isValid(path, valid);
    if (!error.IsError()) error = CountCommands(path, commands);
    if (error.IsError()) {
      std::printf("invalid log [%s]: %s\n", path.c_str(), error.AsString().c_str());
      return 1;
    }
    ++totals.logs;
  }
  const uint64_t recorded = static_cast<uint32_t>(counter.commandCount());
  if (commands < recorded) {
    std::printf(
        "lost commands in [%s]: the commit file records %llu, the committed logs hold %llu\n",
        componentDir.c_str(), static_cast<unsigned long long>(recorded),
        static_cast<unsigned long long>(commands));
    return 1;
  }
  totals.commands += commands;
  return 0;
}

int Verify(const std::string& dir) {
  CZoDirectory listing;
  CZoError error = listing.Open(dir.c_str());
  if (error.IsError()) return Fail("cannot list the directory", error);
  std::set<std::string> streams;
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    error = listing.GetEntry(entry, end);
    if (error.IsError()) return Fail("cannot list the directory", error);
    if (end) break;
    const std::string streamDir = CZoPath::Append(dir, entry.name.str()).str();
    I2::StreamDirInfoFileLocker locker;
    if (entry.isDirectory && locker.fileExists(streamDir)) streams.insert(entry.name.str());
  }
  (void)listing.Close();  // a listing: nothing a close could lose

  VerifyTotals totals;
  for (const std::string& stream : streams) {
    const std::string streamDir = CZoPath::Append(dir, stream).str();
    std::set<std::pair<std::string, std::string>> components;
    error = StreamComponents(streamDir, components);
    if (error.IsError()) {
      std::printf("invalid stream directory info in [%s]: %s\n", streamDir.c_str(),
                  error.AsString().c_str());
      return 1;
    }
    I2::ActionLogValidator validator;  // one backup type per stream
    for (const auto& vc : components) {
      CZoString viewDir;
      CZoString componentDir;
      error = CZoPath::AppendComponent(streamDir.c_str(), vc.first, viewDir);
      if (!error.IsError()) error = CZoPath::AppendComponent(viewDir, vc.second, componentDir);
      if (error.IsError()) {
        std::printf("invalid view component in [%s]: %s\n", streamDir.c_str(),
                    error.AsString().c_str());
        return 1;
      }
      if (VerifyComponent(componentDir.str(), validator, totals) != 0) return 1;
    }
  }
  std::printf("%llu logs, %llu commands, all valid\n", static_cast<unsigned long long>(totals.logs),
              static_cast<unsigned long long>(totals.commands));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name.compare(0, 2, "--") != 0 || i + 1 >= argc || options.count(name)) return Usage();
    options[name] = argv[i + 1];
  }
  auto take = [&](const char* name, std::string& value) {
    auto it = options.find(name);
    if (it == options.end()) return false;
    value = it->second;
    options.erase(it);
    return true;
  };
  std::string dir;
  if (!take("--dir", dir) || dir.empty()) return Usage();
  if (command == "write") {
    std::string text;
    uint64_t commands = 0;
    uint64_t maxPerLog = 1000;
    std::string stream = "stream1";
    if (!take("--commands", text) || !ParseCount(text, commands)) return Usage();
    if (take("--max-per-log", text) && (!ParseCount(text, maxPerLog) || maxPerLog == 0)) {
      return Usage();
    }
    (void)take("--stream", stream);
    if (!options.empty()) return Usage();
    return Write(dir, commands, maxPerLog, stream);
  }
  if (command == "verify") {
    if (!options.empty()) return Usage();
    return Verify(dir);
  }
  return Usage();
}
