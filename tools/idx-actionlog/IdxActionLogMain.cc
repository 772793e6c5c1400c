// idx-actionlog: writes sample index commands into an action-log stream and
// verifies every committed log, the library's main job from the command line.
//
//   idx-actionlog write --dir DIR --commands N [--max-per-log M] [--stream S]
//     appends N file-system item commands to stream S (default "stream1")
//     under DIR, numbered on from the commands the stream has committed; after
//     each commit prints "committed C" (C: the command count "Stream.cmt" now
//     records) and flushes. Progress goes to stderr when stdout is a terminal.
//     A second writer of the same stream fails at once (exit 1): one writer
//     per view component. A file at the name of a log above the committed
//     count (a stopped writer's leftover, or a committed log under a count
//     damaged downward) is set aside, renamed "SetAside-<number>-...", and
//     the log written afresh (ActionLogWriter.h, ActionLogFormat.h).
//   idx-actionlog verify --dir DIR
//     deep-checks every committed log of every view component of every stream
//     under DIR and reads every command back: "L logs, C commands, all valid"
//     and exit 0, then one line per log above a component's committed count
//     ("uncommitted log [path]: not counted"), which a stopped writer leaves
//     and which counts for nothing, and one line per set-aside file ("set-aside
//     file [path]: kept, not a log"), which is no failure; or the first
//     damaged thing and its error
//     and exit 1. Damaged things: a stream directory whose "StreamDir.info"
//     is missing or unreadable while it holds view component directories, a
//     component list that misses a component with committed logs (one with
//     none is what a writer stopped while it started leaves; the listed ids
//     are matched against the directories, since names may hold "*"), a
//     "Stream.cmt" missing or unreadable, a committed log that fails the
//     checks, and committed logs that do not hold exactly the command count
//     "Stream.cmt" records.
//   Bad arguments: a usage line on stderr and exit 2.
//
// Uses only the library's public headers.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Utils/IdxNames.h"
#include "actionlog/ActionLogFormat.h"
#include "actionlog/ActionLogValidator.h"
#include "actionlog/StreamCommitFileLocker.h"
#include "actionlog/StreamDirectory.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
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

// A failure of verify, at `where`, on standard output; the exit status.
int VerifyFailed(const char* what, const std::string& where, const CZoError& error) {
  std::printf("%s [%s]: %s\n", what, where.c_str(), error.AsString().c_str());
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
  // The component's writer first: it holds the component for this run, so
  // the count read next is the one this run continues.
  error = directory.CreateNewViewComponentMap(db);
  if (error.IsError()) return Fail("cannot open the stream's component", error);
  uint64_t first = 0;
  error = CommittedCommands(componentDir, first);
  if (error.IsError()) return Fail("cannot read the stream's commit file", error);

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

// The view component ids a stream directory's "StreamDir.info" lists.
CZoError ListedComponentIds(const std::string& streamDir, std::set<std::string>& ids) {
  I2::StreamDirInfoFileLocker locker;
  Indexing::StreamDirInfo info;
  CZoError error = locker.read(streamDir, info);
  if (error.IsError()) return error;
  for (const std::string& id : info.viewComponentIds()) ids.insert(id);
  return CZoError::Success();
}

// The view components the listed ids name. An id is the view, "*" and the
// component, and either name may hold "*" itself, so an id is matched
// against the component directories on disk rather than split; one that
// matches none names the view before its last "*" (a listed component
// whose directory is gone, which its missing commit file then reports).
CZoError ListedComponents(const std::set<std::string>& ids,
                          const std::set<std::pair<std::string, std::string>>& onDisk,
                          std::set<std::pair<std::string, std::string>>& out) {
  std::set<std::string> matched;
  for (const auto& vc : onDisk) {
    const std::string id = I2::Utils::MangleViewComponentId(vc.first, vc.second);
    if (ids.count(id) == 0) continue;
    out.insert(vc);
    matched.insert(id);
  }
  for (const std::string& id : ids) {
    if (matched.count(id) != 0) continue;
    std::string view;
    std::string component;
    CZoError error = I2::Utils::DemangleViewComponent(id, view, component);
    if (error.IsError()) return error;
    out.emplace(view, component);
  }
  return CZoError::Success();
}

// The names of the sub-directories of `dir`.
CZoError SubDirectories(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  CZoDirectory listing;
  CZoError error = listing.Open(dir.c_str());
  if (error.IsError()) return error;
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    error = listing.GetEntry(entry, end);
    if (error.IsError()) return error;
    if (end) break;
    if (entry.isDirectory) names.push_back(entry.name.str());
  }
  (void)listing.Close();  // a listing: nothing a close could lose
  std::sort(names.begin(), names.end());
  return CZoError::Success();
}

// The view component directories below a stream directory: view/component
// directories that hold a "Stream.cmt" or a log.
CZoError ComponentDirectories(const std::string& streamDir,
                              std::set<std::pair<std::string, std::string>>& out) {
  std::vector<std::string> views;
  CZoError error = SubDirectories(streamDir, views);
  if (error.IsError()) return error;
  for (const std::string& view : views) {
    const std::string viewDir = CZoPath::Append(streamDir, view).str();
    std::vector<std::string> components;
    error = SubDirectories(viewDir, components);
    if (error.IsError()) return error;
    for (const std::string& component : components) {
      const std::string componentDir = CZoPath::Append(viewDir, component).str();
      std::vector<uint64_t> logs;
      error = I2::ListLogFiles(componentDir, logs);
      if (error.IsError()) return error;
      I2::StreamCommitFileLocker locker;
      if (!logs.empty() || locker.fileExists(componentDir)) out.emplace(view, component);
    }
  }
  return CZoError::Success();
}

// Whether a component directory's "Stream.cmt" reads whole and counts no log.
bool NothingCommitted(const std::string& streamDir, const std::string& view,
                      const std::string& component) {
  const std::string componentDir =
      CZoPath::Append(CZoPath::Append(streamDir, view).str(), component).str();
  I2::StreamCommitFileLocker locker;
  Indexing::StreamFilesCount counter;
  return !locker.read(componentDir, counter).IsError() && counter.logCount() == 0;
}

struct VerifyTotals {
  uint64_t logs = 0;
  uint64_t commands = 0;
  std::vector<std::string> uncommitted;  // logs above a committed count
  std::vector<std::string> setAside;     // files the writer set aside
};

int VerifyComponent(const std::string& componentDir, I2::ActionLogValidator& validator,
                    VerifyTotals& totals) {
  Indexing::StreamFilesCount counter;
  CZoError error;
  {
    I2::StreamCommitFileLocker locker;
    error = locker.read(componentDir, counter);
  }
  if (error.IsError()) return VerifyFailed("invalid commit file in", componentDir, error);
  const uint64_t logCount = static_cast<uint64_t>(counter.logCount());
  uint64_t commands = 0;
  for (uint64_t n = 1; n <= logCount; ++n) {
    std::string path =
        CZoPath::Append(componentDir, I2::Utils::makeLogfileName(static_cast<uint32_t>(n))).str();
    error = validator.checkCommittedLog(path, commands);
    if (error.IsError()) return VerifyFailed("invalid log", path, error);
    ++totals.logs;
  }
  // The writer keeps its count in 32 bits.
  const uint64_t recorded = static_cast<uint64_t>(counter.commandCount());
  if ((commands & 0xFFFFFFFFull) != recorded) {
    std::printf("%s commands in [%s]: the commit file records %llu, the committed logs hold %llu\n",
                (commands & 0xFFFFFFFFull) < recorded ? "lost" : "surplus", componentDir.c_str(),
                static_cast<unsigned long long>(recorded),
                static_cast<unsigned long long>(commands));
    return 1;
  }
  std::vector<uint64_t> logs;
  error = I2::ListLogFiles(componentDir, logs);
  if (error.IsError()) return VerifyFailed("cannot list", componentDir, error);
  for (uint64_t n : logs) {
    if (n <= logCount) continue;
    const std::string name = n <= UINT32_MAX ? I2::Utils::makeLogfileName(static_cast<uint32_t>(n))
                                             : std::to_string(n) + ".al";
    totals.uncommitted.push_back(CZoPath::Append(componentDir, name).str());
  }
  std::vector<std::string> setAside;
  error = I2::ListSetAsideFiles(componentDir, setAside);
  if (error.IsError()) return VerifyFailed("cannot list", componentDir, error);
  for (const std::string& name : setAside) {
    totals.setAside.push_back(CZoPath::Append(componentDir, name).str());
  }
  totals.commands += commands;
  return 0;
}

int Verify(const std::string& dir) {
  std::vector<std::string> entries;
  CZoError error = SubDirectories(dir, entries);
  if (error.IsError()) return Fail("cannot list the directory", error);

  VerifyTotals totals;
  for (const std::string& stream : entries) {
    const std::string streamDir = CZoPath::Append(dir, stream).str();
    std::set<std::pair<std::string, std::string>> onDisk;
    error = ComponentDirectories(streamDir, onDisk);
    if (error.IsError()) return VerifyFailed("cannot list the stream directory", streamDir, error);
    I2::StreamDirInfoFileLocker locker;
    if (!locker.fileExists(streamDir)) {
      if (onDisk.empty()) continue;  // not a stream directory
      std::printf("missing stream directory info in [%s]: it holds view component directories\n",
                  streamDir.c_str());
      return 1;
    }
    std::set<std::string> ids;
    std::set<std::pair<std::string, std::string>> components;
    error = ListedComponentIds(streamDir, ids);
    if (!error.IsError()) error = ListedComponents(ids, onDisk, components);
    if (error.IsError()) return VerifyFailed("invalid stream directory info in", streamDir, error);
    for (const auto& vc : onDisk) {
      // A component is listed right after its writer first writes its
      // "Stream.cmt" (count 0), before any log: one that a stopped writer
      // left unlisted has nothing committed. Committed logs unlisted are
      // damage.
      if (components.count(vc) == 0 && !NothingCommitted(streamDir, vc.first, vc.second)) {
        std::printf(
            "invalid stream directory info in [%s]: the view component [%s/%s] is not listed\n",
            streamDir.c_str(), vc.first.c_str(), vc.second.c_str());
        return 1;
      }
    }
    I2::ActionLogValidator validator;  // one backup type per stream
    for (const auto& vc : components) {
      CZoString viewDir;
      CZoString componentDir;
      error = CZoPath::AppendComponent(streamDir.c_str(), vc.first, viewDir);
      if (!error.IsError()) error = CZoPath::AppendComponent(viewDir, vc.second, componentDir);
      if (error.IsError()) return VerifyFailed("invalid view component in", streamDir, error);
      if (VerifyComponent(componentDir.str(), validator, totals) != 0) return 1;
    }
  }
  std::printf("%llu logs, %llu commands, all valid\n", static_cast<unsigned long long>(totals.logs),
              static_cast<unsigned long long>(totals.commands));
  for (const std::string& path : totals.uncommitted) {
    std::printf("uncommitted log [%s]: not counted\n", path.c_str());
  }
  for (const std::string& path : totals.setAside) {
    std::printf("set-aside file [%s]: kept, not a log\n", path.c_str());
  }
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
