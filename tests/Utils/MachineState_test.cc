/*
 * Exercises MachineState's shutdown rules for client c1. A process registers by holding a lock
 * file named after it and its pid in the lock directory under the client's index cache.
 * CanShutdownMachine reports each held file as a running activity, clears stale ones, and, when
 * nothing runs, writes a 16-byte shutdown trigger to the state file. GetProcessLock refuses
 * registrations while a trigger younger than 300 seconds stands. The fixture points c1's
 * INDEXCACHE at a fresh root and installs a manual clock, so waits pass at once and stamped times
 * are exact. It also forks registrant children that answer over one pipe and take orders over
 * another; fault scopes make renames, opens and reads fail.
 */
#include "Utils/MachineState.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "Utils/IdxNamedMutex.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using I2::MachineStateInfo;
using I2::Utils::CanShutdownMachine;
using I2::Utils::GetMachineState;
using I2::Utils::GetProcessDetails;
using I2::Utils::GetProcessLock;
using I2::Utils::IdxFileLock;
using I2::Utils::SetMachineState;
using Indexing::RunningActivity;

// The client whose INDEXCACHE SetUp points at the test root; "nobody" in ClientWithoutIndexCache
// has no such setting.
constexpr char kClient[] = "c1";

// A forked process that registers under a name and then waits for the test:
// 'u' makes it unlock and exit; otherwise it is killed.
struct Registrant {
  // Set back to -1 once the child has been reaped, so Kill and Finish become no-ops and TearDown
  // may call Kill on every entry.
  pid_t pid = -1;
  int commandFd = -1;  // the test's end of the command pipe
  // True only when the child's GetProcessLock returned a lock and the child said so with 'y'
  // within the 60-second bound.
  bool registered = false;
};

// Each test gets its own root, c1's cache inside it and a manual clock; TearDown kills every child
// still alive before anything else goes.
class MachineStateTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Constructing the manual clock installs it, so the library's sleeps pass at once and Now()
    // matches the times it stamps.
    m_clock = std::make_unique<idxtest::ManualClock>();
    m_cache = root() + "/cache";
    // The same paths the library derives from INDEXCACHE, read here directly to check its files.
    m_stateFile = m_cache + "/Temp/.machineStateFile";
    m_lockDir = m_cache + "/Temp/IdxProcLocks";
    SetValue("~Machines\\c1", "INDEXCACHE", m_cache);
  }

  void TearDown() override {
    // A child left waiting on its command pipe would otherwise live on after the test and keep its
    // lock file held.
    for (Registrant& child : m_children) Kill(child);
    m_children.clear();
    m_clock.reset();
    PlatformTest::TearDown();
  }

  // A failing ASSERT_TRUE here only returns from this helper, not from the calling test.
  static void SetValue(const char* section, const char* name, const std::string& value) {
    JXPlatformInfo store;
    ASSERT_TRUE(store.setRegString(section, name, value.c_str()));
  }

  // Whole wall seconds of the manual clock, the unit the library stores, so expected bytes compare
  // exactly.
  int64_t Now() const { return static_cast<int64_t>(m_clock->WallSeconds()); }

  // ---- the state file, byte for byte

  static std::string Bytes(int32_t state, int64_t time) {
    // Bytes 0 to 3 hold the state, 4 to 7 stay zero, 8 to 15 hold the time, in host order; e.g.
    // Bytes(1, 5) on a little-endian host is 01 00 00 00, four zeros, 05 and seven zeros.
    std::string bytes(16, '\0');
    std::memcpy(&bytes[0], &state, 4);
    std::memcpy(&bytes[8], &time, 8);
    return bytes;
  }
  // Temp may not exist yet in a fresh root; trunc lets the short and long cases write exactly the
  // bytes given.
  void WriteStateFile(const std::string& bytes) {
    std::filesystem::create_directories(m_cache + "/Temp");
    std::ofstream(m_stateFile, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A missing file gives an empty string, since nothing can be copied from an unopened buffer.
  std::string ReadStateFile() const {
    std::ifstream in(m_stateFile, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // lstat, so a symbolic link counts by itself, even when its target is gone.
  static bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  // Keeps the setuid, setgid and sticky bits too, so a 0600 check fails if any of them is set; -1
  // when the path is missing.
  static int ModeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }
  // Names without . and ..; the set is empty when the directory is missing as well as when it is
  // empty.
  std::set<std::string> LockDirEntries() const {
    std::set<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_lockDir.c_str()), ::closedir);
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    return names;
  }
  // e.g. "IndexServer" and pid 4711 give "IndexServer_4711"; the bare process name is the separate
  // marker file.
  std::string LockName(const std::string& process, pid_t pid) const {
    return process + "_" + std::to_string(pid);
  }

  // ---- registered child processes

  Registrant& StartRegistrant(const std::string& process) {
    // ready carries the child's one-byte answer to the test; command carries the test's one-byte
    // order to the child.
    int ready[2];
    int command[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(command), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child keeps no end of its siblings' pipes.
      for (const Registrant& other : m_children) {
        // Reaped siblings are skipped, since their commandFd is already closed.
        if (other.pid > 0) ::close(other.commandFd);
      }
      ::close(ready[0]);
      ::close(command[1]);
      // Registering in a child means the lock file is held by another process, as it would be in
      // use.
      std::unique_ptr<IdxFileLock> lock(GetProcessLock(process, kClient));
      const char answer = lock ? 'y' : 'n';
      // _exit skips the atexit handlers and buffered output the child copied from the test
      // process.
      if (::write(ready[1], &answer, 1) != 1) ::_exit(3);
      char order = 0;
      // Blocks until an order comes; only 'u' releases the lock, and any other order, end of file
      // or kill leaves the lock file behind.
      if (::read(command[0], &order, 1) == 1 && order == 'u' && lock) lock->unlock();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(command[0]);
    // Recorded before waiting for the answer, so TearDown kills the child even if it never
    // replies.
    m_children.emplace_back();
    Registrant& child = m_children.back();
    child.pid = pid;
    child.commandFd = command[1];
    // A bound, not a timing: the child answers as soon as it has registered.
    pollfd wait = {ready[0], POLLIN, 0};
    char answer = 0;
    // A failed fork is skipped; a child that dies before answering makes poll report a hangup and
    // read return 0, leaving registered false.
    if (pid > 0 && ::poll(&wait, 1, 60'000) == 1 && ::read(ready[0], &answer, 1) == 1) {
      child.registered = answer == 'y';
    }
    ::close(ready[0]);
    return child;
  }

  // Kills the child at once; it ends without unlocking.
  static void Kill(Registrant& child) {
    // Never started or already reaped: nothing to do.
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGKILL);
    // Reaping means the process, and its hold on the lock file, is gone when Kill returns.
    int status = 0;
    (void)::waitpid(child.pid, &status, 0);
    ::close(child.commandFd);
    child.pid = -1;
  }

  // The child unlocks its registration and exits.
  static void Finish(Registrant& child) {
    if (child.pid <= 0) return;
    const char order = 'u';
    // Only 'u' makes the child unlock, which removes its lock file before it exits.
    EXPECT_EQ(::write(child.commandFd, &order, 1), 1);
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    // After an order the child always exits with 0, so any other status means it died some other
    // way.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(child.commandFd);
    child.pid = -1;
  }

  // ---- the decision

  struct Decision {
    CZoError error;
    // Starts true, so an error path that leaves it set would show in the tests that expect false.
    bool canShutdown = true;
    std::vector<RunningActivity> running;
  };
  // Starts from an empty list, as a caller with no earlier records would.
  Decision Decide() {
    Decision decision;
    decision.error = CanShutdownMachine(kClient, decision.canShutdown, decision.running);
    return decision;
  }
  // Pairs of activity and process id text, so comparisons do not depend on the order of the
  // records.
  static std::set<std::pair<std::string, std::string>> Activities(
      const std::vector<RunningActivity>& running) {
    std::set<std::pair<std::string, std::string>> out;
    for (const RunningActivity& record : running) {
      out.insert({record.activity(), record.processId()});
    }
    return out;
  }

  // Made in SetUp and dropped in TearDown, before the base fixture ends.
  std::unique_ptr<idxtest::ManualClock> m_clock;
  std::string m_cache;
  std::string m_stateFile;
  std::string m_lockDir;
  std::deque<Registrant> m_children;  // references stay valid as it grows
};

// ---- registrations and decisions across processes

TEST_F(MachineStateTest, RegisteredProcessesHoldOffTheShutdownUntilTheyEnd) {
  Registrant& server = StartRegistrant("IndexServer");
  Registrant& logManager = StartRegistrant("LogManager");
  Registrant& cleanup = StartRegistrant("IndexingService_cleanup");
  // Each child answers only after GetProcessLock returns, so all three are registered from here
  // on.
  ASSERT_TRUE(server.registered && logManager.registered && cleanup.registered);
  const pid_t serverPid = server.pid;
  const pid_t logManagerPid = logManager.pid;
  const pid_t cleanupPid = cleanup.pid;
  // Each registration leaves two entries: a pid-named lock file the child holds and a marker with
  // the bare process name.
  EXPECT_EQ(LockDirEntries(),
            (std::set<std::string>{LockName("IndexServer", serverPid),
                                   LockName("LogManager", logManagerPid),
                                   LockName("IndexingService_cleanup", cleanupPid), "IndexServer",
                                   "LogManager", "IndexingService_cleanup"}));
  // Both kinds of file are created with mode 0600.
  EXPECT_EQ(ModeOf(m_lockDir + "/" + LockName("IndexServer", serverPid)), 0600);
  EXPECT_EQ(ModeOf(m_lockDir + "/IndexServer"), 0600);

  Decision first = Decide();
  ASSERT_OK(first.error);
  EXPECT_FALSE(first.canShutdown);
  // The cleanup process's name maps to the activity "Indexing Cleanup"; each process id is the
  // child's pid, read back from the lock file name.
  EXPECT_EQ(Activities(first.running), (std::set<std::pair<std::string, std::string>>{
                                           {"IndexServer", std::to_string(serverPid)},
                                           {"LogManager", std::to_string(logManagerPid)},
                                           {"Indexing Cleanup", std::to_string(cleanupPid)}}));
  // With processes running, the decision writes state 0 stamped with the current time.
  EXPECT_EQ(ReadStateFile(), Bytes(0, Now()));
  // The free markers went; the held lock files stay.
  EXPECT_EQ(LockDirEntries(),
            (std::set<std::string>{LockName("IndexServer", serverPid),
                                   LockName("LogManager", logManagerPid),
                                   LockName("IndexingService_cleanup", cleanupPid)}));

  // A process that dies leaves its lock file; the next check clears it.
  Kill(logManager);
  EXPECT_TRUE(Exists(m_lockDir + "/" + LockName("LogManager", logManagerPid)));
  // Nothing holds the killed child's file any more, so this decision takes and deletes it, and
  // LogManager drops out of the list.
  Decision second = Decide();
  ASSERT_OK(second.error);
  EXPECT_FALSE(second.canShutdown);
  EXPECT_EQ(Activities(second.running), (std::set<std::pair<std::string, std::string>>{
                                            {"IndexServer", std::to_string(serverPid)},
                                            {"Indexing Cleanup", std::to_string(cleanupPid)}}));
  EXPECT_FALSE(Exists(m_lockDir + "/" + LockName("LogManager", logManagerPid)));

  Finish(server);  // unlocks: its lock file goes at once
  EXPECT_FALSE(Exists(m_lockDir + "/" + LockName("IndexServer", serverPid)));
  // Killed rather than finished, so the last decision still has a stale file to clear.
  Kill(cleanup);
  // Five seconds on, so the trigger's time shows it was stamped by this decision, not the first.
  m_clock->AdvanceMs(5'000);
  Decision last = Decide();
  ASSERT_OK(last.error);
  EXPECT_TRUE(last.canShutdown);
  EXPECT_TRUE(last.running.empty());
  // State 1 is the shutdown trigger; it is written with mode 0600, and the emptied lock directory
  // is removed.
  EXPECT_EQ(ReadStateFile(), Bytes(1, Now()));
  EXPECT_EQ(ModeOf(m_stateFile), 0600);
  EXPECT_FALSE(Exists(m_lockDir));
  // Logged once: the two earlier negative decisions did not write it.
  EXPECT_EQ(m_log->Count("No indexing activity found on the machine [c1]."), 1u);
}

TEST_F(MachineStateTest, HeldLockFileOfAnUnknownNameKeepsTheMachineUp) {
  // A name none of the known activities match still blocks the shutdown, reported under its name
  // and the child's pid.
  Registrant& tool = StartRegistrant("CustomTool");
  ASSERT_TRUE(tool.registered);
  const pid_t toolPid = tool.pid;

  Decision decision = Decide();
  ASSERT_OK(decision.error);
  EXPECT_FALSE(decision.canShutdown);
  EXPECT_EQ(
      Activities(decision.running),
      (std::set<std::pair<std::string, std::string>>{{"CustomTool", std::to_string(toolPid)}}));
  EXPECT_TRUE(Exists(m_lockDir + "/" + LockName("CustomTool", toolPid)));
  EXPECT_EQ(ReadStateFile(), Bytes(0, Now()));
  EXPECT_EQ(m_log->Count("[" + LockName("CustomTool", toolPid) +
                         "] process is running, cannot shutdown VM."),
            1u);

  // Once its holder is gone the file is stale and no longer blocks.
  Kill(tool);
  decision = Decide();
  ASSERT_OK(decision.error);
  EXPECT_TRUE(decision.canShutdown);
}

TEST_F(MachineStateTest, ProcessNameWithFiiIsFetchingInformation) {
  // "FII" anywhere in the name, here after a prefix, selects the fetching activity.
  Registrant& fetch = StartRegistrant("xFIIBrowse");
  ASSERT_TRUE(fetch.registered);
  Decision decision = Decide();
  ASSERT_OK(decision.error);
  EXPECT_FALSE(decision.canShutdown);
  EXPECT_EQ(Activities(decision.running),
            (std::set<std::pair<std::string, std::string>>{
                {"Fetching Information from Index", std::to_string(fetch.pid)}}));
}

// An entry that cannot be opened as a lock file is held off as running, and
// not deleted.
TEST_F(MachineStateTest, SubdirectoryCountsAsRunning) {
  // The pid part comes from the name alone; no process 77 needs to exist for the entry to block.
  std::filesystem::create_directories(m_lockDir + "/LogManager_77");
  Decision decision = Decide();
  ASSERT_OK(decision.error);
  EXPECT_FALSE(decision.canShutdown);
  EXPECT_EQ(Activities(decision.running),
            (std::set<std::pair<std::string, std::string>>{{"LogManager", "77"}}));
  EXPECT_TRUE(Exists(m_lockDir + "/LogManager_77"));
}

// A FIFO, socket or link among the lock files is not waited on while
// "machineStateLock" is held: it counts as running and stays.
TEST_F(MachineStateTest, NonFileEntriesCountAsRunningWithoutWaiting) {
  std::filesystem::create_directories(m_lockDir);
  ASSERT_TRUE(idxtest::MakeFifo(m_lockDir + "/LogManager_5"));
  ASSERT_TRUE(idxtest::MakeSocketFile(m_lockDir + "/IndexServer_6"));
  std::ofstream(root() + "/precious") << "data";
  // The link points outside the lock directory at a file with content, so an open that truncated
  // through it would show in that text.
  ASSERT_EQ(::symlink((root() + "/precious").c_str(), (m_lockDir + "/LogManager_7").c_str()), 0);
  Decision decision = Decide();
  ASSERT_OK(decision.error);
  EXPECT_FALSE(decision.canShutdown);
  EXPECT_EQ(Activities(decision.running),
            (std::set<std::pair<std::string, std::string>>{
                {"LogManager", "5"}, {"IndexServer", "6"}, {"LogManager", "7"}}));
  // All three entries are left in place.
  EXPECT_EQ(LockDirEntries(),
            (std::set<std::string>{"LogManager_5", "IndexServer_6", "LogManager_7"}));
  std::ifstream in(root() + "/precious");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "data") << "the link's target was truncated";
}

// Registrations of this process count as running in its own decision, and a
// second registration under the same name is refused.
TEST_F(MachineStateTest, OwnRegistrationCountsAndCannotBeTakenTwice) {
  // The two-argument form; the three-argument one also reports through timedOut whether it gave up
  // waiting on the machine-state lock.
  std::unique_ptr<IdxFileLock> lock(GetProcessLock("IndexServer", kClient));
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->isLocked());
  EXPECT_EQ(m_log->Count("Acquired ownership mutex for the process [IndexServer]."), 1u);

  bool timedOut = true;
  std::unique_ptr<IdxFileLock> second(GetProcessLock("IndexServer", kClient, timedOut));
  EXPECT_EQ(second, nullptr);
  // Refused because the name is held, not after a wait, so timedOut is set to false.
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(m_log->Count("Failed to acquire [IndexServer] ownership mutex."), 1u);

  // Records the caller already holds stay in front.
  Decision decision;
  // A record the caller already holds must stay; the decision appends to the list and does not
  // clear it.
  decision.running.emplace_back();
  decision.running.back().setActivity("earlier");
  decision.error = CanShutdownMachine(kClient, decision.canShutdown, decision.running);
  ASSERT_OK(decision.error);
  EXPECT_FALSE(decision.canShutdown);
  ASSERT_EQ(decision.running.size(), 2u);
  EXPECT_EQ(decision.running[0].activity(), "earlier");
  EXPECT_EQ(decision.running[1].activity(), "IndexServer");
  // The id is this process's own pid, since the lock file is named after the caller.
  EXPECT_EQ(decision.running[1].processId(), std::to_string(::getpid()));

  // Unlocking removes the lock file, so the same process's next decision finds nothing running.
  lock->unlock();
  decision = Decide();
  ASSERT_OK(decision.error);
  EXPECT_TRUE(decision.canShutdown);
}

TEST_F(MachineStateTest, MissingOrEmptyLockDirectoryAllowsShutdown) {
  // In a fresh root the lock directory was never made.
  Decision decision = Decide();
  ASSERT_OK(decision.error);
  EXPECT_TRUE(decision.canShutdown);
  EXPECT_EQ(m_log->Count("Process locks dir not found. Shutdown may proceed."), 1u);
  // Even without a directory, the positive decision writes the trigger.
  EXPECT_EQ(ReadStateFile(), Bytes(1, Now()));

  // An existing but empty directory is also a positive decision, and the directory is then
  // removed.
  ASSERT_EQ(::mkdir(m_lockDir.c_str(), 0700), 0);
  decision = Decide();
  ASSERT_OK(decision.error);
  EXPECT_TRUE(decision.canShutdown);
  EXPECT_EQ(m_log->Count("Process locks dir is empty. Shutdown may proceed."), 1u);
  EXPECT_FALSE(Exists(m_lockDir));
}

// ---- the trigger and its hold-off

TEST_F(MachineStateTest, RegistrationIsRefusedRightAfterAPositiveDecision) {
  Decision decision = Decide();
  ASSERT_OK(decision.error);
  ASSERT_TRUE(decision.canShutdown);

  bool timedOut = true;
  // Within 300 seconds of the trigger the registration is refused at once: no wait, and no lock
  // directory is made.
  std::unique_ptr<IdxFileLock> lock(GetProcessLock("IndexServer", kClient, timedOut));
  EXPECT_EQ(lock, nullptr);
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(Exists(m_lockDir));
  EXPECT_EQ(m_log->Count("Failed to get process lock because of triggered shutdown."), 1u);

  // The machine did not go down: 300 seconds on, the trigger is reset.
  m_clock->AdvanceMs(300'000);
  // The reset writes state 0 with the current time, then the registration goes ahead and makes
  // both files.
  lock.reset(GetProcessLock("IndexServer", kClient, timedOut));
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(ReadStateFile(), Bytes(0, Now()));
  EXPECT_EQ(m_log->Count("Resetting shutdown state for [c1] as we have not gone down yet."), 1u);
  EXPECT_TRUE(Exists(m_lockDir + "/" + LockName("IndexServer", ::getpid())));
  EXPECT_TRUE(Exists(m_lockDir + "/IndexServer"));
}

TEST_F(MachineStateTest, TriggerAgeDecidesRefusalOrReset) {
  struct Case {
    const char* what;
    int32_t state;
    int64_t ageSeconds;  // now minus the stored time
    bool registers;
    bool rewritten;  // to {0, now}
  };
  // Only a trigger aged 0 to 299 seconds refuses. At exactly 300, e.g. a stored time of Now() -
  // 300, and at a negative age from a stored time ahead of the clock, the file is reset to {0,
  // now}. Other states register and leave the file as it was.
  const Case cases[] = {
      {"trigger just written", 1, 0, false, false},
      {"trigger 299 s old", 1, 299, false, false},
      {"trigger 300 s old", 1, 300, true, true},
      {"trigger in the future", 1, -10, true, true},
      {"machine on", 0, 5, true, false},
      {"unknown state", 2, 5, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stored = Bytes(c.state, Now() - c.ageSeconds);
    WriteStateFile(stored);
    // The inode is compared as well, so a rewrite through a new file with the same bytes would
    // also show.
    struct stat before;
    ASSERT_EQ(::stat(m_stateFile.c_str(), &before), 0);

    std::unique_ptr<IdxFileLock> lock(GetProcessLock("LogManager", kClient));
    EXPECT_EQ(lock != nullptr, c.registers);
    if (c.rewritten) {
      EXPECT_EQ(ReadStateFile(), Bytes(0, Now()));
    } else {
      struct stat after;
      ASSERT_EQ(::stat(m_stateFile.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(ReadStateFile(), stored);
    }
    // Released between cases, or the next case's LogManager registration would be refused as a
    // duplicate.
    if (lock) lock->unlock();
  }
}

// ---- the state file

TEST_F(MachineStateTest, MissingStateFileIsWrittenAsOn) {
  // Nonzero starting values show that both fields are written.
  MachineStateInfo info = {7, 7};
  ASSERT_OK(GetMachineState(kClient, info));
  // A missing file is created as state 0 with the current time and mode 0600.
  EXPECT_EQ(info.state, 0);
  EXPECT_EQ(info.time, Now());
  EXPECT_EQ(ReadStateFile(), Bytes(0, Now()));
  EXPECT_EQ(ModeOf(m_stateFile), 0600);

  // Set then Get returns an arbitrary time exactly.
  MachineStateInfo written = {1, 1234567};
  ASSERT_OK(SetMachineState(kClient, written));
  ASSERT_OK(GetMachineState(kClient, info));
  EXPECT_EQ(info.state, 1);
  EXPECT_EQ(info.time, 1234567);
}

TEST_F(MachineStateTest, ShortStateFileIsResetToOn) {
  // 0, 5 and 15 bytes are all short of 16, and each is reset to state 0 with the current time.
  for (size_t length : {0u, 5u, 15u}) {
    SCOPED_TRACE(length);
    WriteStateFile(Bytes(1, Now()).substr(0, length));
    MachineStateInfo info = {9, 9};
    ASSERT_OK(GetMachineState(kClient, info));
    EXPECT_EQ(info.state, 0);
    EXPECT_EQ(info.time, Now());
    EXPECT_EQ(ReadStateFile(), Bytes(0, Now()));
  }
  // The message gives the byte count read, so of the three files only the 5-byte one logs this
  // exact text.
  EXPECT_EQ(m_log->Count("Machine state file [" + m_stateFile +
                         "] holds 5 of its 16 bytes. Resetting it to machine on."),
            1u);

  // A short file does not stop a registration.
  WriteStateFile("abc");
  // The reset happens inside the registration, which then goes ahead.
  std::unique_ptr<IdxFileLock> lock(GetProcessLock("IndexServer", kClient));
  EXPECT_NE(lock, nullptr);
}

// The file is exactly 16 bytes: a longer one is as damaged as a short one.
TEST_F(MachineStateTest, LongerStateFileIsResetToOn) {
  // Even one extra NUL byte counts as damage; the reset cuts the file back to 16 bytes.
  for (const std::string& tail :
       {std::string(1, '\0'), std::string("tail"), std::string(4096, 'x')}) {
    SCOPED_TRACE(tail.size());
    WriteStateFile(Bytes(1, Now()) + tail);
    MachineStateInfo info = {9, 9};
    ASSERT_OK(GetMachineState(kClient, info));
    EXPECT_EQ(info.state, 0);
    EXPECT_EQ(info.time, Now());
    EXPECT_EQ(ReadStateFile(), Bytes(0, Now()));
  }
  // This text names no length, so all three files log it.
  EXPECT_EQ(m_log->Count("Machine state file [" + m_stateFile +
                         "] holds more than its 16 bytes. Resetting it to "
                         "machine on."),
            3u);
}

// Something other than a file in the state file's place is refused at once,
// left where it is, and refuses the registration; nothing waits on it.
TEST_F(MachineStateTest, StateFileThatIsNoFileIsRefused) {
  std::filesystem::create_directories(m_cache + "/Temp");
  for (const char* kind : {"fifo", "socket"}) {
    SCOPED_TRACE(kind);
    std::filesystem::remove(m_stateFile);
    ASSERT_TRUE(std::string(kind) == "fifo" ? idxtest::MakeFifo(m_stateFile)
                                            : idxtest::MakeSocketFile(m_stateFile));
    MachineStateInfo info = {9, 9};
    // Fails with EINVAL and leaves info as it was.
    EXPECT_EQ(FXErrorUtil::GetErrNo(GetMachineState(kClient, info)), EINVAL);
    EXPECT_EQ(info.state, 9);
    struct stat st;
    ASSERT_EQ(::lstat(m_stateFile.c_str(), &st), 0);
    // The FIFO or socket is still there and has not been replaced by a regular file.
    EXPECT_FALSE(S_ISREG(st.st_mode));
    // Registration reads the state first, so the same refusal stops it.
    std::unique_ptr<IdxFileLock> lock(GetProcessLock("IndexServer", kClient));
    EXPECT_EQ(lock, nullptr);
  }
}

// A failed rewrite leaves the previous state whole.
TEST_F(MachineStateTest, FailedStateWriteKeepsTheOldFile) {
  const std::string old = Bytes(0, 99);
  WriteStateFile(old);
  ZoFileFaults::Scope faults;
  // Failing renames of paths matching the state file's name with EIO shows that SetMachineState
  // puts the new bytes in place by a rename: the failure leaves the old bytes whole.
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kRename, "*/.machineStateFile*", EIO, 0);
  MachineStateInfo info = {1, 100};
  EXPECT_EQ(FXErrorUtil::GetErrNo(SetMachineState(kClient, info)), EIO);
  EXPECT_EQ(ReadStateFile(), old);

  // A positive decision whose trigger cannot be written is no decision: no
  // new registration would be refused before the machine went down.
  Decision decision = Decide();
  EXPECT_TRUE(decision.error.IsError());
  EXPECT_FALSE(decision.canShutdown);
  EXPECT_EQ(ReadStateFile(), old);
}

// ---- failures

TEST_F(MachineStateTest, ScanFailureIsReturnedAndKeepsTheMachineOn) {
  struct Case {
    const char* what;
    ZoFileFaults::Op op;
  };
  const Case cases[] = {
      {"listing cannot be opened", ZoFileFaults::Op::kOpen},
      {"entry cannot be fetched", ZoFileFaults::Op::kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(m_lockDir);
    std::ofstream(m_lockDir + "/IndexServer_1").close();
    // The trigger left by an earlier decision; a failed scan rewrites it to state 0 with the
    // current time.
    WriteStateFile(Bytes(1, 5));
    m_log->Clear();
    Decision decision;
    {
      ZoFileFaults::Scope faults;
      // Either a failed open of the lock directory or a failed read of one of its entries gives
      // EIO.
      ZoFileFaults::FailCalls(c.op, "*/IdxProcLocks", EIO, 0);
      decision = Decide();
    }
    EXPECT_EQ(FXErrorUtil::GetErrNo(decision.error), EIO) << decision.error.AsString();
    EXPECT_FALSE(decision.canShutdown);
    EXPECT_EQ(ReadStateFile(), Bytes(0, Now()));
    EXPECT_TRUE(Exists(m_lockDir));
    // The failure is also logged as an error, and the lock directory is kept.
    EXPECT_TRUE(m_log->Contains("ERROR: ["));
  }
}

TEST_F(MachineStateTest, ClientWithoutIndexCache) {
  MachineStateInfo info = {0, 0};
  // No INDEXCACHE is set for "nobody", so no path can be built, and each call fails with errno 22
  // (EINVAL on Linux).
  const CZoError set = SetMachineState("nobody", info);
  EXPECT_EQ(FXErrorUtil::GetErrNo(set), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(set),
            "Unable to determine index directory for client [nobody]");
  EXPECT_EQ(FXErrorUtil::GetErrNo(GetMachineState("nobody", info)), 22);

  bool canShutdown = true;
  std::vector<RunningActivity> running;
  EXPECT_EQ(FXErrorUtil::GetErrNo(CanShutdownMachine("nobody", canShutdown, running)), 22);
  // The failed decision sets canShutdown to false.
  EXPECT_FALSE(canShutdown);

  bool timedOut = true;
  EXPECT_EQ(GetProcessLock("IndexServer", "nobody", timedOut), nullptr);
  // A missing directory is not a timeout, so timedOut is false.
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(m_log->Count("Unable to determine index directory for client name[nobody]"), 1u);
}

TEST_F(MachineStateTest, StateLockHeldElsewhereTimesOut) {
  WriteStateFile(Bytes(0, 5));
  // Holding the machine-state mutex in this process makes every call that needs it wait its full
  // time and give up.
  I2::Utils::IdxNamedMutex other(I2::Utils::kMachineStateLockName);
  ASSERT_TRUE(other.lock(1));

  // The manual clock lets the 120-second wait pass at once.
  bool timedOut = false;
  EXPECT_EQ(GetProcessLock("IndexServer", kClient, timedOut), nullptr);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(m_log->Count("ERROR: Failed to acquire machineStateLock for "
                         "process [IndexServer]."),
            1u);

  Decision decision = Decide();
  // The decision fails with 22 and leaves the stored state untouched.
  EXPECT_EQ(FXErrorUtil::GetErrNo(decision.error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(decision.error),
            "Failed to acquire machineStateLock for client [c1].");
  EXPECT_FALSE(decision.canShutdown);
  EXPECT_EQ(ReadStateFile(), Bytes(0, 5));

  // Once the mutex is released, registration succeeds without a timeout.
  other.unlock();
  std::unique_ptr<IdxFileLock> lock(GetProcessLock("IndexServer", kClient, timedOut));
  EXPECT_NE(lock, nullptr);
  EXPECT_FALSE(timedOut);
}

// Process names become file names: nothing may reach outside the directory.
TEST_F(MachineStateTest, ProcessNamesThatAreNotPlainNamesAreRefused) {
  // The name with a NUL is refused whole rather than read up to the NUL.
  const std::string names[] = {
      "", "/", "a/b", "../escape", ".", "..", std::string("Index\0Server", 12)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    bool timedOut = true;
    std::unique_ptr<IdxFileLock> lock(GetProcessLock(name, kClient, timedOut));
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(timedOut);
  }
  EXPECT_TRUE(LockDirEntries().empty());
  // "../escape" would resolve to Temp, one level above the lock directory; neither its pid-named
  // file nor its marker may appear there.
  EXPECT_FALSE(Exists(m_cache + "/Temp/escape_" + std::to_string(::getpid())));
  EXPECT_FALSE(Exists(m_cache + "/Temp/escape"));
  EXPECT_EQ(m_log->Records().size(), 7u);
}

TEST_F(MachineStateTest, MarkerThatCannotBeCreatedDoesNotStopTheRegistration) {
  // A directory in the marker's place makes creating the marker fail; registration still returns a
  // lock and only logs the failure.
  std::filesystem::create_directories(m_lockDir + "/IndexServer");
  std::unique_ptr<IdxFileLock> lock(GetProcessLock("IndexServer", kClient));
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(m_log->Contains("while creating file for process [IndexServer]."));
}

// ---- names and settings

TEST(ProcessDetails, KnownNamesGiveTheirActivity) {
  struct Case {
    const char* name;
    const char* activity;  // null: the record is left untouched
    const char* processId;
  };
  // Matching is case-sensitive and on the whole name before the id: "indexserver" and
  // "IndexServer2" are unknown, and "IndexingService" is known only with cleanup, restore or 0
  // after it.
  const Case cases[] = {
      {"IndexingService_cleanup_4711", "Indexing Cleanup", "4711"},
      {"IndexingService_restore_12", "IndexingService", "12"},
      {"IndexingService_0_13", "Browse", "13"},
      {"LogManager_14", "LogManager", "14"},
      {"IndexServer_15", "IndexServer", "15"},
      {"myFIItool_16", "Fetching Information from Index", "16"},
      {"IndexServer", "IndexServer", "IndexServer"},  // no "_": the whole name twice
      {"indexserver_17", nullptr, nullptr},
      {"IndexServer2_18", nullptr, nullptr},
      {"IndexingService_1_19", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunningActivity record;
    record.setActivity("before");
    record.setProcessId("before");
    GetProcessDetails(c.name, record);
    EXPECT_EQ(record.activity(), c.activity ? c.activity : "before");
    EXPECT_EQ(record.processId(), c.processId ? c.processId : "before");
  }
}

// Uses the platform fixture for its settings store; no client, clock or child is needed.
class ShouldRegisterTest : public idxtest::PlatformTest {};

TEST_F(ShouldRegisterTest, EitherSettingEqualToOne) {
  struct Case {
    const char* powerManaged;  // null: not set
    const char* smartState;
    bool expected;
  };
  // Only the exact text "1" in either setting enables registration; "x", "2", "0" and a missing
  // value do not.
  const Case cases[] = {
      {nullptr, nullptr, false}, {"0", "1", true},  {"1", nullptr, true},
      {"2", "2", false},         {"0", "0", false}, {"x", "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.powerManaged ? c.powerManaged : "-") + "/" +
                 (c.smartState ? c.smartState : "-"));
    JXPlatformInfo store;
    // Both fields are deleted first, so each case starts from unset values.
    ASSERT_TRUE(store.delRegField("~MediaAgent", "bPowerManagedVM"));
    ASSERT_TRUE(store.delRegField("~MediaAgent", "bEnableSmartMAStateMgmt"));
    if (c.powerManaged) {
      ASSERT_TRUE(store.setRegString("~MediaAgent", "bPowerManagedVM", c.powerManaged));
    }
    if (c.smartState) {
      ASSERT_TRUE(store.setRegString("~MediaAgent", "bEnableSmartMAStateMgmt", c.smartState));
    }
    EXPECT_EQ(I2::Utils::ShouldRegisterIndexingActivity(), c.expected);
  }
}

}  // namespace
