#include "Utils/MachineState.h"

#include <cstring>
#include <memory>
#include <new>

#include "Utils/DbgLogger.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoAtomicReplace.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/log/EvDebug.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"
#include "storage/IndexDirConstants.h"

namespace I2 {
namespace Utils {

const char* const kMachineStateLockName = "machineStateLock";

namespace {

constexpr char kStateFileName[] = ".machineStateFile";
constexpr char kProcessLocksDirName[] = "IdxProcLocks";
// Owner only: whoever can write these can trigger or hold off a shutdown.
constexpr int kStateFileMode = 0600;
constexpr int kMarkerFileMode = 0600;

struct StatePaths {
  std::string stateDir;      // <index cache>/Temp
  std::string stateFile;     // <index cache>/Temp/.machineStateFile
  std::string processLocks;  // <index cache>/Temp/IdxProcLocks
};

// False when the platform names no index cache directory for the client.
bool ResolvePaths(const std::string& client, StatePaths& paths) {
  JXPI_MediaAgent agent;
  const char* cache = agent.getIndexCacheDirectory(client.c_str());
  if (cache == nullptr) return false;
  paths.stateDir = CZoPath::Append(cache, TEMP_DIR).str();
  paths.stateFile = CZoPath::Append(paths.stateDir.c_str(), kStateFileName).str();
  paths.processLocks = CZoPath::Append(paths.stateDir.c_str(), kProcessLocksDirName).str();
  return true;
}

CZoError NoIndexDirectory(const FXCodeLocation& location, const std::string& client) {
  return FXErrorUtil::ErrorErrNo(
      location, 22, "Unable to determine index directory for client [%s]", client.c_str());
}

CZoError WriteFreshState(const std::string& client, MachineStateInfo& info) {
  info.state = MachineStateFormat::kMachineOn;
  info.time = static_cast<int64_t>(ZoClock::WallSeconds());
  CZoError error = SetMachineState(client, info);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// A lock-file name "<process>_<id>" split at its last "_"; a name without
// "_" is both parts.
void SplitLockName(const std::string& name, std::string& processPart, std::string& idPart) {
  const size_t underscore = name.rfind('_');
  if (underscore == std::string::npos) {
    processPart = name;
    idPart = name;
    return;
  }
  processPart = name.substr(0, underscore);
  idPart = name.substr(underscore + 1);
}

const char* ActivityOf(const std::string& processPart) {
  static const struct {
    const char* process;
    const char* activity;
  } kKnown[] = {
      {"IndexingService_cleanup", "Indexing Cleanup"},
      {"IndexingService_restore", "IndexingService"},
      {"IndexingService_0", "Browse"},
      {"LogManager", "LogManager"},
      {"IndexServer", "IndexServer"},
  };
  for (const auto& known : kKnown) {
    if (processPart == known.process) return known.activity;
  }
  if (processPart.find("FII") != std::string::npos) return "Fetching Information from Index";
  return nullptr;
}

// Removes the directory with everything in it; nothing there is a success.
CZoError RemoveTree(const std::string& path) {
  if (!CZoPath::Exists(path.c_str())) return CZoError::Success();
  CZoError error = CZoDirectory::Remove(path.c_str(), true, false);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// Tries the lock of every entry of the process-lock directory. Free entries
// are deleted; held ones are appended to `running`. `canShutdown` becomes
// true only when the scan completes and nothing is held. An error ends the
// scan and is returned (records appended before it stay).
CZoError ScanProcessLocks(const std::string& dir, bool& canShutdown,
                          std::vector<Indexing::RunningActivity>& running, DbgLogger& logger) {
  bool exists = false;
  CZoError error = CZoPath::Exists(dir.c_str(), exists);
  if (error.IsError()) return error.Push(FXLOC);
  if (!exists) {
    IDX_DEBUG_LOG(logger, 0, "Process locks dir not found. Shutdown may proceed.");
    canShutdown = true;
    return CZoError::Success();
  }
  bool empty = false;
  // A directory whose emptiness cannot be told is listed; the listing then
  // reports what is wrong with it.
  if (!CZoDirectory::IsEmpty(dir.c_str(), empty).IsError() && empty) {
    IDX_DEBUG_LOG(logger, 0, "Process locks dir is empty. Shutdown may proceed.");
    canShutdown = true;
    return CZoError::Success();
  }

  CZoDirectory listing;
  error = listing.Open(dir.c_str(), "*");
  if (error.IsError()) return error.Push(FXLOC);
  bool anyRunning = false;
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    error = listing.GetEntry(entry, end);
    if (error.IsError()) {
      (void)listing.Close();  // only read from; the entry error is what matters
      return error.Push(FXLOC);
    }
    if (end) break;
    const std::string name = entry.name.str();

    IdxFileLock probe(name, dir);
    if (probe.lock()) {
      // Nobody holds it: a marker, or the lock file of a process that ended.
      probe.unlock();
      continue;
    }
    Indexing::RunningActivity activity;
    GetProcessDetails(name, activity);
    if (!activity.hasProcessId() || !activity.hasActivity()) {
      // Held under a name we do not know: it still holds off the shutdown,
      // and the caller learns its name.
      std::string processPart;
      std::string idPart;
      SplitLockName(name, processPart, idPart);
      activity.setActivity(processPart);
      activity.setProcessId(idPart);
    }
    running.push_back(activity);
    anyRunning = true;
    IDX_DEBUG_LOG(logger, 0, "[%s] process is running, cannot shutdown VM.", name.c_str());
  }
  (void)listing.Close();  // only read from; closing loses nothing
  if (!anyRunning) canShutdown = true;
  return CZoError::Success();
}

}  // namespace

CZoError SetMachineState(std::string client, MachineStateInfo& info) {
  StatePaths paths;
  if (!ResolvePaths(client, paths)) return NoIndexDirectory(FXLOC, client);
  CZoError error = CZoDirectory::Create(paths.stateDir.c_str(), true);
  if (error.IsError()) return error.Push(FXLOC);
  unsigned char record[MachineStateFormat::kRecordBytes];
  MachineStateFormat::Encode(info, record);
  error =
      CZoAtomicReplace::WriteWhole(paths.stateFile.c_str(), record, sizeof(record), kStateFileMode);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError GetMachineState(std::string client, MachineStateInfo& info) {
  StatePaths paths;
  if (!ResolvePaths(client, paths)) return NoIndexDirectory(FXLOC, client);
  // A directory that cannot be made shows in the test or the write below.
  (void)CZoDirectory::Create(paths.stateDir.c_str(), true);

  bool exists = false;
  if (CZoPath::Exists(paths.stateFile.c_str(), exists).IsError()) {
    exists = false;  // a file we cannot even test is written afresh
  }
  if (!exists) return WriteFreshState(client, info);

  CZoFile file;
  CZoError error = file.Open(paths.stateFile.c_str(), CZoFile::kReadOnly, 0);
  if (error.IsError()) return error.Push(FXLOC);
  // One byte more than a record, so that a longer file shows as one.
  unsigned char record[MachineStateFormat::kRecordBytes + 1];
  uint32_t got = 0;
  error = file.Read(record, sizeof(record), &got);
  (void)file.Close();  // only read from; closing loses nothing
  if (error.IsError()) return error.Push(FXLOC);
  if (got != MachineStateFormat::kRecordBytes) {
    DbgLogger logger;
    if (got < MachineStateFormat::kRecordBytes) {
      IDX_DEBUG_LOG(logger, -1,
                    "Machine state file [%s] holds %u of its %u bytes. "
                    "Resetting it to machine on.",
                    paths.stateFile.c_str(), static_cast<unsigned>(got),
                    static_cast<unsigned>(MachineStateFormat::kRecordBytes));
    } else {
      IDX_DEBUG_LOG(logger, -1,
                    "Machine state file [%s] holds more than its %u bytes. "
                    "Resetting it to machine on.",
                    paths.stateFile.c_str(),
                    static_cast<unsigned>(MachineStateFormat::kRecordBytes));
    }
    return WriteFreshState(client, info);
  }
  unsigned char exact[MachineStateFormat::kRecordBytes];
  std::memcpy(exact, record, sizeof(exact));
  MachineStateFormat::Decode(exact, info);
  return CZoError::Success();
}

IdxFileLock* GetProcessLock(std::string process, std::string client, bool& lockTimedOut) {
  lockTimedOut = false;
  DbgLogger logger;

  // The name becomes two file names in the process-lock directory.
  CZoError error = CZoPath::CheckComponent(process);
  if (error.IsError()) {
    IDX_DEBUG_LOG(logger, -1, "Refusing to register process [%s]: %s", process.c_str(),
                  error.AsString().c_str());
    return nullptr;
  }

  StatePaths paths;
  if (!ResolvePaths(client, paths)) {
    IDX_DEBUG_LOG(logger, 1, "Unable to determine index directory for client name[%s]",
                  client.c_str());
    return nullptr;
  }

  // Held until this function returns, on every path.
  IdxNamedMutex stateLock(kMachineStateLockName);
  if (!stateLock.lock(kMachineStateLockTimeoutSeconds)) {
    lockTimedOut = true;
    IDX_DEBUG_LOG(logger, -1, "ERROR: Failed to acquire machineStateLock for process [%s].",
                  process.c_str());
    return nullptr;
  }

  MachineStateInfo state = {MachineStateFormat::kMachineOn, 0};
  error = GetMachineState(client, state);
  if (error.IsError()) {
    IDX_DEBUG_LOG(logger, -1, "Unable to get current machine state for client [%s]. Error:[%s]",
                  client.c_str(), FXErrorUtil::GetMessage(error).c_str());
    return nullptr;
  }
  if (state.state == MachineStateFormat::kMachineShutdownTriggered) {
    const int64_t now = static_cast<int64_t>(ZoClock::WallSeconds());
    // Unsigned, so that a trigger time in the future counts as old: the
    // clock was set back, and the machine evidently did not go down.
    const uint64_t ageSeconds = static_cast<uint64_t>(now) - static_cast<uint64_t>(state.time);
    if (ageSeconds < static_cast<uint64_t>(kShutdownHoldOffSeconds)) {
      IDX_DEBUG_LOG(logger, 1, "Failed to get process lock because of triggered shutdown.");
      return nullptr;
    }
    IDX_DEBUG_LOG(logger, 0, "Resetting shutdown state for [%s] as we have not gone down yet.",
                  client.c_str());
    state.state = MachineStateFormat::kMachineOn;
    state.time = now;
    error = SetMachineState(client, state);
    if (error.IsError()) {
      IDX_DEBUG_LOG(logger, -1,
                    "Could not set current machine state to ON for client "
                    "[%s]. Error:[%s]",
                    client.c_str(), FXErrorUtil::GetMessage(error).c_str());
      return nullptr;
    }
  }

  const std::string lockName = process + "_" + std::to_string(EvDebug::getProcessId());
  std::unique_ptr<IdxFileLock> lock(new (std::nothrow) IdxFileLock(lockName, paths.processLocks));
  if (lock == nullptr || !lock->lock()) {
    IDX_DEBUG_LOG(logger, -1, "Failed to acquire [%s] ownership mutex.", process.c_str());
    return nullptr;
  }

  // The lock file's creation made the directory; a failure shows below.
  (void)CZoDirectory::Create(paths.processLocks.c_str(), true);
  const std::string marker = CZoPath::Append(paths.processLocks.c_str(), process.c_str()).str();
  CZoFile markerFile;
  error = markerFile.Open(
      marker.c_str(),
      CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kTruncate | CZoFile::kNoFollow,
      kMarkerFileMode);
  if (error.IsError()) {
    // The marker is informational; the registration stands on the lock file.
    IDX_DEBUG_LOG(logger, -1, "Error [%s] while creating file for process [%s].",
                  FXErrorUtil::GetMessage(error).c_str(), process.c_str());
  } else {
    (void)markerFile.Close();  // empty and never read; nothing to lose
  }
  IDX_DEBUG_LOG(logger, 0, "Acquired ownership mutex for the process [%s].", process.c_str());
  return lock.release();
}

IdxFileLock* GetProcessLock(std::string process, std::string client) {
  bool lockTimedOut = false;
  return GetProcessLock(std::move(process), std::move(client), lockTimedOut);
}

void GetProcessDetails(std::string name, Indexing::RunningActivity& activity) {
  std::string processPart;
  std::string idPart;
  SplitLockName(name, processPart, idPart);
  const char* known = ActivityOf(processPart);
  if (known == nullptr) return;
  activity.setActivity(known);
  activity.setProcessId(idPart);
}

CZoError CanShutdownMachine(std::string client, bool& canShutdown,
                            std::vector<Indexing::RunningActivity>& running) {
  canShutdown = false;
  StatePaths paths;
  if (!ResolvePaths(client, paths)) return NoIndexDirectory(FXLOC, client);

  IdxNamedMutex stateLock(kMachineStateLockName);
  if (!stateLock.lock(kMachineStateLockTimeoutSeconds)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to acquire machineStateLock for client [%s].",
                                   client.c_str());
  }

  DbgLogger logger;
  IDX_DEBUG_LOG(logger, 0, "Checking for Indexing activity on [%s]", client.c_str());
  CZoError scanError = ScanProcessLocks(paths.processLocks, canShutdown, running, logger);
  if (scanError.IsError()) {
    scanError.Push(FXLOC);
    canShutdown = false;
    IDX_DEBUG_LOG(logger, -1, "ERROR: [%s]", scanError.AsString().c_str());
  }

  MachineStateInfo state = {MachineStateFormat::kMachineOn,
                            static_cast<int64_t>(ZoClock::WallSeconds())};
  if (canShutdown) {
    // Every lock file in it was free: nothing is lost with it.
    (void)RemoveTree(paths.processLocks);
    state.state = MachineStateFormat::kMachineShutdownTriggered;
    IDX_DEBUG_LOG(logger, 0, "No indexing activity found on the machine [%s].", client.c_str());
  }
  CZoError writeError = SetMachineState(client, state);
  stateLock.unlock();

  if (writeError.IsError()) {
    writeError.Push(FXLOC);
    // Without the trigger on disk nothing refuses new registrations, so the
    // machine must not go down on this decision.
    canShutdown = false;
    if (scanError.IsError()) {
      IDX_DEBUG_LOG(logger, -1, "ERROR: [%s]", writeError.AsString().c_str());
      return scanError;
    }
    return writeError;
  }
  return scanError;
}

bool ShouldRegisterIndexingActivity() {
  JXPlatformInfo store;
  int powerManaged = 0;
  int smartStateManagement = 0;
  if (!store.getRegInt("~MediaAgent", "bPowerManagedVM", &powerManaged)) powerManaged = 0;
  if (!store.getRegInt("~MediaAgent", "bEnableSmartMAStateMgmt", &smartStateManagement)) {
    smartStateManagement = 0;
  }
  return powerManaged == 1 || smartStateManagement == 1;
}

}  // namespace Utils
}  // namespace I2
