// I2::StreamDirectory: the action logs of one backup stream.
//
// On disk: base/stream name holds "StreamDir.info"; base/stream name/view/
// component holds one view component's numbered logs and "Stream.cmt". In
// memory: one ActionLogWriter per view component met so far, created on the
// component's first use and kept (in key order) as long as the object.
//
// Usage: Initialize once; LogCommand for each command with its view
// component; LogAfileCommand for afile commands, which go to every
// component; CloseAllOpenLogsAndCommit at the end (or whenever the logs
// closed so far are to count).
//
// Safety choices of this class:
// - The stream, view and component names become directory names; each must
//   be one plain path component (not empty, no "/", not "." or "..", no
//   NUL), else error 22 naming it.
// - CloseAllOpenLogsAndCommit goes through every writer even when one fails
//   and returns the first error, so one bad component does not leave the
//   others open and uncommitted.
// - The writers are owned by the map; a writer whose Initialize failed is
//   dropped at once.
//
// - Every change of "StreamDir.info" (its creation by Initialize, each
//   appended component or afile) is also made under a lock on the stream
//   directory across processes (CZoDirLock, waited for at most 10 s, then
//   error 11), so processes logging into one stream never lose each other's
//   entries.
// - One writer per view component across processes: a component another
//   writer holds makes LogCommand (and the other operations that create the
//   component's writer) fail at once with the writer's error 11. The
//   writers live as long as this object and hold their components' locks
//   all that time, idle or not: a second object on the same stream, in the
//   same process too, gets 11 for every component the first one has met
//   until the first one is destroyed.
//
// Thread contract: REQUIRES external synchronization (one thread at a time
// per object); the side files are guarded by the process-wide sections of
// StreamCommitFileLocker.h, so two objects on one stream directory do not
// lose each other's "StreamDir.info" entries.
// Ownership: the object owns its writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actionlog/ActionLogWriter.h"
#include "platform/base/CZoError.h"
#include "platform/records/ActionLogRecords.h"

namespace I2 {

struct ViewComponent_t {
  ViewComponent_t() = default;
  ViewComponent_t(const std::string& v, const std::string& c) : view(v), component(c) {}
  ViewComponent_t(const ViewComponent_t&) = default;
  ViewComponent_t& operator=(const ViewComponent_t&) = default;
  bool operator<(const ViewComponent_t& other) const {
    if (view != other.view) return view < other.view;
    return component < other.component;
  }

  std::string view;
  std::string component;
};

struct ViewComponentLog_t {
  ViewComponentLog_t() = default;
  ViewComponentLog_t(const ViewComponent_t& key, const std::string& name)
      : viewComponent(key), logName(name) {}
  ViewComponentLog_t(const ViewComponentLog_t&) = default;
  ViewComponentLog_t& operator=(const ViewComponentLog_t&) = default;

  ViewComponent_t viewComponent;
  std::string logName;
};

class StreamDirectory {
 public:
  StreamDirectory() = default;
  ~StreamDirectory() = default;
  StreamDirectory(const StreamDirectory&) = delete;
  StreamDirectory& operator=(const StreamDirectory&) = delete;

  [[nodiscard]] CZoError Initialize(const std::string& base, Indexing::StreamInfo& info,
                                    size_t maxRecsPerLog);
  [[nodiscard]] CZoError LogCommand(IdxMetadata::IdxDbInfo& db, Indexing::IdxCommand& cmd,
                                    Indexing::IdxCommand* first, bool& full, std::string& logName);
  [[nodiscard]] CZoError LogAfileCommand(Indexing::IdxCommand& cmd, bool addAfile);
  [[nodiscard]] CZoError CloseAllOpenLogsAndCommit(std::vector<ViewComponentLog_t>& closedLogs);
  [[nodiscard]] CZoError GetLastGeneratedLogs(std::vector<ViewComponentLog_t>& logs);
  [[nodiscard]] CZoError SetCommitedLogCount(IdxMetadata::IdxDbInfo& db, uint32_t number);
  uint32_t GetCommitedLogCount(IdxMetadata::IdxDbInfo& db);
  [[nodiscard]] CZoError CreateNewViewComponentMap(IdxMetadata::IdxDbInfo& db);
  [[nodiscard]] CZoError AddNewViewComponent(const std::string& id);
  [[nodiscard]] CZoError AddNewAfile(uint32_t afileNumber);

  const std::string& GetStreamDir() const { return streamDir; }
  // The writer of a component this object has met, or null.
  ActionLogWriter* FindWriter(const ViewComponent_t& key) const;

 private:
  CZoError ComponentDir(IdxMetadata::IdxDbInfo& db, std::string& dir) const;
  CZoError MakeWriter(IdxMetadata::IdxDbInfo& db, const std::string& dir);

  Indexing::StreamInfo streamInfo;
  std::string streamDir;
  std::map<ViewComponent_t, std::unique_ptr<ActionLogWriter>> writers;
  size_t maxRecsPerLog = 0;
};

}  // namespace I2
