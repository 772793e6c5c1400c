// Machine state and process locks: the shared view that lets a power-managed
// media agent (or one under smart media-agent state management) be shut down
// only while no indexing work runs on it.
//
// Files, below the client's index cache directory as the platform names it
// (JXPI_MediaAgent::getIndexCacheDirectory), in its "Temp" folder:
//   .machineStateFile  16 bytes, see MachineStateFormat.h. Replaced
//                      atomically (written beside it and renamed over it),
//                      mode 0600, so a crash leaves the old or the new state.
//   IdxProcLocks/      one lock file "<process>_<pid>" per registration,
//                      held open with an exclusive lock by an IdxFileLock for
//                      as long as the registration lasts, and one empty
//                      marker file "<process>" per process name; all 0600.
//
// Registration (GetProcessLock) and the shutdown decision (CanShutdownMachine)
// are serialised across all processes of the machine by the named mutex
// "machineStateLock" (time-out 120 seconds), so no process can register
// between the scan that finds nothing running and the write of the trigger.
// A positive decision writes "shutdown triggered" and removes IdxProcLocks;
// for 300 seconds after that every registration is refused. A trigger that is
// older (or lies in the future) means the machine did not go down: the next
// registration resets the state to "on" and goes on.
//
// What counts as running: every entry of IdxProcLocks whose lock cannot be
// taken, whatever its name (another process holds it, this process holds it,
// or it cannot be opened as a lock file at all, such as a subdirectory).
// Entries whose lock can be taken are deleted during the scan: markers, and
// the lock files of processes that ended without unlocking. A running entry
// with a recognised name is reported with its activity (GetProcessDetails);
// any other is reported with the text before its last "_" as the activity
// and the text after it as the process id (the whole name for both when it
// has no "_"), so that a caller always sees why the machine must stay up.
//
// Process names become file names, so a name that is empty, contains "/" or
// NUL, or is "." or ".." is refused (GetProcessLock returns null).
//
// Every file here is opened as a regular file only: a FIFO, device or socket
// in the state file's place makes GetMachineState fail at once (22, nothing
// written), one in IdxProcLocks counts as a running registration, and the
// marker file is created without following a link.
//
// A state file that is not exactly 16 bytes, shorter or longer (a foreign or
// damaged file: this code never writes one), is reset to "on" with the
// current time, as a missing one is, and logged at level -1; "on" is the side that never shuts the
// machine down under live work, and the next decision writes a fresh state anyway.
//
// Thread contract: safe for concurrent access from any thread of any process
// (the state itself is guarded by "machineStateLock" where it matters;
// SetMachineState and GetMachineState take no lock of their own and are not
// excluded from a registration or decision in progress). The records a caller
// passes REQUIRE external synchronization while a call uses them.
// Ownership: GetProcessLock hands its lock to the caller, who ends the
// registration with unlock() (or by deleting the object: the lock's
// destructor unlocks) and deletes it.
#pragma once

#include <string>
#include <vector>

#include "Utils/IdxNamedMutex.h"
#include "Utils/MachineStateFormat.h"
#include "platform/base/CZoError.h"
#include "platform/records/IndexingStateRecords.h"

namespace I2 {
namespace Utils {

// The machine-wide mutex around registrations and decisions, and its wait.
extern const char* const kMachineStateLockName;  // "machineStateLock"
constexpr int kMachineStateLockTimeoutSeconds = 120;
// How long after a triggered shutdown registrations are refused.
constexpr int64_t kShutdownHoldOffSeconds = 300;

// Writes `info` as the client's state file (creating "Temp" with its
// parents). 22 when the client has no index cache directory; otherwise the
// platform's error with this location pushed.
CZoError SetMachineState(std::string client, MachineStateInfo& info);

// Reads the client's state file into `info`. A missing file (or one of any
// size but 16 bytes) is first written as {on, now}, and `info` then holds
// that.
// 22 when the client has no index cache directory.
CZoError GetMachineState(std::string client, MachineStateInfo& info);

// Registers the calling process under `process` and returns the held lock
// (owned by the caller), or null when the registration is refused or fails.
// `lockTimedOut` is true only when "machineStateLock" could not be taken.
IdxFileLock* GetProcessLock(std::string process, std::string client, bool& lockTimedOut);
IdxFileLock* GetProcessLock(std::string process, std::string client);

// Fills `activity` from a lock-file name "<process>_<pid>" whose process part
// is one of the known indexing processes; leaves it untouched otherwise.
void GetProcessDetails(std::string name, Indexing::RunningActivity& activity);

// The shutdown decision. Appends one record per running registration to
// `running` (kept records stay in front) and writes the resulting state.
// `canShutdown` is true only when nothing runs and the trigger was written.
// Errors: 22 without an index cache directory or when "machineStateLock"
// cannot be taken (nothing written then); a failure to scan IdxProcLocks is
// returned after the state "on" was written; otherwise the result of the
// state write.
CZoError CanShutdownMachine(std::string client, bool& canShutdown,
                            std::vector<Indexing::RunningActivity>& running);

// Whether this machine takes part: "~MediaAgent" values "bPowerManagedVM" or
// "bEnableSmartMAStateMgmt" equal to 1 (an unreadable value counts as 0).
bool ShouldRegisterIndexingActivity();

}  // namespace Utils
}  // namespace I2
