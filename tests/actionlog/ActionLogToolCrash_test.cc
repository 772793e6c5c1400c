// Crash safety of the action-log writer as a user meets it: the real
// idx-actionlog program is killed with SIGKILL at random moments while it
// writes, started again, and checked after every kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "Utils/IdxNames.h"
#include "actionlog/ActionLogValidator.h"
#include "actionlog/StreamCommitFileLocker.h"
#include "actionlog/StreamDirectory.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "tests/actionlog/ActionLogTestUtil.h"
#include "tests/support/InChild.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tools/idx-actionlog/SampleCommands.h"

namespace {

using namespace altest;

// A child running the tool with its standard output on a pipe.
class ToolRun {
 public:
  // fileSizeLimit: when not 0, the largest file the tool may write (a write
  // past it is cut short, and the next one kills the tool with SIGXFSZ, as
  // a kill in the middle of a large write would). withStderr: the error
  // output goes to the same pipe.
  explicit ToolRun(const std::vector<std::string>& args, uint64_t fileSizeLimit = 0,
                   bool withStderr = false) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      if (fileSizeLimit != 0) {
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        ::signal(SIGXFSZ, SIG_DFL);  // and so across exec
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      if (withStderr) ::dup2(fds[1], STDERR_FILENO);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(IDX_ACTIONLOG_TOOL));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(IDX_ACTIONLOG_TOOL, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    m_out = fds[0];
  }
  ~ToolRun() {
    Kill();
    if (m_out >= 0) ::close(m_out);
  }
  bool started() const { return m_pid > 0 && m_out >= 0; }

  // Reads what arrives for at most `ms`; false at the end of the output.
  bool ReadFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return true;
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(m_out, buffer, sizeof(buffer));
      if (got <= 0) return false;
      m_output.append(buffer, static_cast<size_t>(got));
    }
  }
  void Kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    Wait();
  }
  // Waits for the end; the exit code (-1 when killed).
  int Wait() {
    while (ReadFor(1000)) {
    }
    int status = 0;
    while (m_pid > 0 && ::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return m_output; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_output;
};

// The last "committed C" line of an output; -1 when none.
int64_t LastCommitted(const std::string& output) {
  int64_t last = -1;
  size_t at = 0;
  while ((at = output.find("committed ", at)) != std::string::npos) {
    const size_t end = output.find('\n', at);
    if (end == std::string::npos) break;  // a line cut by the kill
    last = std::stoll(output.substr(at + 10, end - at - 10));
    at = end;
  }
  return last;
}

// `text` with the first `from` replaced by `to` (a failure when absent).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class ActionLogToolCrashTest : public idxtest::PlatformTest {
 protected:
  std::string componentDir() const { return root() + "/stream1/default/default"; }

  // Reads the committed logs without the library's reader or validator:
  // the preamble, the frames, the footer CRC recomputed, and the command
  // numbers, which must run 0, 1, 2, ... with no gap and no repeat.
  void CheckCommittedLogs(int64_t& commands) {
    Indexing::StreamFilesCount counter;
    commands = 0;
    {
      I2::StreamCommitFileLocker locker;
      if (!locker.fileExists(componentDir())) return;  // killed before the first commit file
      ASSERT_OK(locker.read(componentDir(), counter));
    }
    for (int64_t n = 1; n <= counter.logCount(); ++n) {
      const std::string name = I2::Utils::makeLogfileName(static_cast<uint32_t>(n));
      const std::string bytes = ReadBytes(componentDir() + "/" + name);
      SCOPED_TRACE(name);
      ASSERT_GT(bytes.size(), 40u);
      ASSERT_EQ(bytes.compare(0, 32, I2::ActionLogPreamble::magic), 0);
      const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
      const uint64_t footerAt = ZoBytes::GetBig64(data + 32);
      ASSERT_GT(footerAt, 40u);
      ASSERT_LT(footerAt, bytes.size());
      size_t at = 40;
      bool footer = false;
      while (at < bytes.size()) {
        ASSERT_LE(at + 8, bytes.size());
        ASSERT_EQ(ZoBytes::GetLittle32(data + at), CNMessageBaseFileHandler::kFrameMarker);
        const uint32_t length = ZoBytes::GetLittle32(data + at + 4);
        ASSERT_LE(at + 8 + length, bytes.size());
        std::unique_ptr<CNMessageBase> record =
            CNMessageBase::FromBinary(bytes.data() + at + 8, length);
        ASSERT_TRUE(record);
        if (record->getTag() == Indexing::LogFooter::kTag) {
          ASSERT_EQ(at, footerAt);
          ASSERT_EQ(at + 8 + length, bytes.size());
          CZoCRC64 crc;
          crc.Reset();
          crc.UpdateCRC64(data + 40, static_cast<unsigned>(footerAt - 40));
          EXPECT_EQ(static_cast<uint64_t>(static_cast<Indexing::LogFooter&>(*record).crc()),
                    crc.GetCRC64());
          footer = true;
        } else if (record->getTag() == Indexing::IdxCommandList::kTag) {
          for (const auto& cmd : static_cast<Indexing::IdxCommandList&>(*record).commands()) {
            ASSERT_EQ(idxtool::SampleCommandNumber(cmd), commands) << "gap or repeat";
            Indexing::IdxCommand expected;
            idxtool::MakeSampleCommand(static_cast<uint64_t>(commands), expected);
            ASSERT_TRUE(cmd == expected);
            ++commands;
          }
        }
        at += 8 + length;
      }
      ASSERT_TRUE(footer);
      // A committed log never changes afterwards.
      CZoCRC64 whole;
      whole.Reset();
      whole.UpdateCRC64(data, static_cast<unsigned>(bytes.size()));
      auto seen = m_committedLogs.find(n);
      if (seen != m_committedLogs.end()) {
        EXPECT_EQ(seen->second, whole.GetCRC64()) << "committed log rewritten";
      }
      m_committedLogs[n] = whole.GetCRC64();
    }
    EXPECT_EQ(static_cast<int64_t>(static_cast<uint32_t>(counter.commandCount())), commands);
  }

  std::map<int64_t, uint64_t> m_committedLogs;
};

TEST_F(ActionLogToolCrashTest, KilledWriterLeavesEveryCommittedCommand) {
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> delayMs(2, 120);
  int64_t lastCommitted = 0;
  for (int kill = 1; kill <= 20; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    {
      ToolRun writer({"write", "--dir", root(), "--commands", "10000000", "--max-per-log", "500"});
      ASSERT_TRUE(writer.started());
      // Odd rounds kill at a random moment from the start (start-up, first
      // log); even rounds after the run's first commit, whatever the speed
      // of the machine, at a random moment in the logs that follow.
      if (kill % 2 == 0) {
        for (int waited = 0; waited < 60000 && writer.output().find('\n') == std::string::npos;
             waited += 10) {
          writer.ReadFor(10);
        }
      }
      writer.ReadFor(delayMs(random));
      writer.Kill();
      const int64_t committed = LastCommitted(writer.output());
      if (committed >= 0) {
        EXPECT_GE(committed, lastCommitted);
        lastCommitted = committed;
      }
    }
    ToolRun verify({"verify", "--dir", root()});
    ASSERT_EQ(verify.Wait(), 0) << verify.output();
    const std::string out = verify.output();
    unsigned long long logs = 0;
    unsigned long long verifiedCount = 0;
    char tail[32] = {};
    ASSERT_EQ(std::sscanf(out.c_str(), "%llu logs, %llu commands, %31[a-z ]", &logs, &verifiedCount,
                          tail),
              3)
        << out;
    ASSERT_EQ(std::string(tail), "all valid") << out;
    ASSERT_EQ(out.back(), '\n');
    const int64_t verified = static_cast<int64_t>(verifiedCount);
    EXPECT_GE(verified, lastCommitted);
    int64_t parsed = 0;
    ASSERT_NO_FATAL_FAILURE(CheckCommittedLogs(parsed));
    EXPECT_EQ(parsed, verified);
  }
  EXPECT_GT(lastCommitted, 0);
  // A run left to finish continues the stream exactly.
  int64_t before = 0;
  ASSERT_NO_FATAL_FAILURE(CheckCommittedLogs(before));
  ToolRun writer({"write", "--dir", root(), "--commands", "1234", "--max-per-log", "500"});
  ASSERT_EQ(writer.Wait(), 0);
  EXPECT_EQ(LastCommitted(writer.output()), before + 1234);
  int64_t after = 0;
  ASSERT_NO_FATAL_FAILURE(CheckCommittedLogs(after));
  EXPECT_EQ(after, before + 1234);
}

TEST_F(ActionLogToolCrashTest, BadArgumentsPrintUsageAndExit2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"write"},
      {"write", "--dir", root()},
      {"write", "--dir", root(), "--commands", "x"},
      {"write", "--dir", root(), "--commands", "5", "--max-per-log", "0"},
      {"write", "--dir", root(), "--commands", "5", "--bogus", "1"},
      {"verify"},
      {"verify", "--dir", root(), "--commands", "5"},
      {"frobnicate", "--dir", root()},
  };
  for (const auto& args : cases) {
    ToolRun run(args);
    EXPECT_EQ(run.Wait(), 2);
  }
  ToolRun badStream({"write", "--dir", root(), "--commands", "5", "--stream", ".."});
  EXPECT_EQ(badStream.Wait(), 1);
}

TEST_F(ActionLogToolCrashTest, VerifyNamesTheFirstBadLog) {
  ToolRun writer({"write", "--dir", root(), "--commands", "2000", "--max-per-log", "500"});
  ASSERT_EQ(writer.Wait(), 0);
  EXPECT_EQ(LastCommitted(writer.output()), 2000);
  ToolRun good({"verify", "--dir", root()});
  ASSERT_EQ(good.Wait(), 0);
  EXPECT_EQ(good.output(), "4 logs, 2000 commands, all valid\n");
  std::string bytes = ReadBytes(componentDir() + "/00000002.al");
  bytes[bytes.size() / 2] ^= 0x40;
  WriteBytes(componentDir() + "/00000002.al", bytes);
  ToolRun bad({"verify", "--dir", root()});
  EXPECT_EQ(bad.Wait(), 1);
  EXPECT_NE(bad.output().find("00000002.al"), std::string::npos) << bad.output();
  ASSERT_OK(CZoFile::Delete((componentDir() + "/00000002.al").c_str()));
  ToolRun gap({"verify", "--dir", root()});
  EXPECT_EQ(gap.Wait(), 1);
  EXPECT_NE(gap.output().find("00000002.al"), std::string::npos) << gap.output();
}

// verify says "all valid" only for what it checked and found whole: each
// damaged thing is exit 1 naming it; logs above the committed count are
// listed as uncommitted and not counted.
TEST_F(ActionLogToolCrashTest, VerifyNamesDamagedStreamStateAndSkipsUncommittedLogs) {
  ToolRun writer({"write", "--dir", root(), "--commands", "2000", "--max-per-log", "500"});
  ASSERT_EQ(writer.Wait(), 0);
  const std::string streamDir = root() + "/stream1";
  const std::string info = ReadBytes(streamDir + "/StreamDir.info");
  const std::string cmt = ReadBytes(componentDir() + "/Stream.cmt");
  const std::string fourth = ReadBytes(componentDir() + "/00000004.al");
  struct Case {
    const char* name;
    std::string file;     // relative to root(); its content replaced
    std::string content;  // "" with remove: the file is removed
    bool remove;
    const char* named;  // in the output of the failure
  };
  const Case cases[] = {
      {"stream directory info missing", "stream1/StreamDir.info", "", true,
       "missing stream directory info in ["},
      {"component list damaged", "stream1/StreamDir.info",
       Replaced(info, "hash=\"0x42c824\"", "hash=\"0x42c834\""), false,
       "invalid stream directory info in ["},
      {"component not listed", "stream1/StreamDir.info",
       Replaced(info, "default*default", "default*other"), false,
       "the view component [default/default] is not listed"},
      {"more commands than committed", "stream1/default/default/Stream.cmt",
       Replaced(cmt, ">2000<", ">1999<"), false, "surplus commands in ["},
      {"fewer commands than committed", "stream1/default/default/Stream.cmt",
       Replaced(cmt, ">2000<", ">2001<"), false, "lost commands in ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root() + "/" + c.file;
    const std::string before = ReadBytes(path);
    if (c.remove) {
      ASSERT_OK(CZoFile::Delete(path.c_str()));
    } else {
      WriteBytes(path, c.content);
    }
    ToolRun verify({"verify", "--dir", root()});
    EXPECT_EQ(verify.Wait(), 1) << verify.output();
    EXPECT_NE(verify.output().find(c.named), std::string::npos) << verify.output();
    EXPECT_EQ(verify.output().find("all valid"), std::string::npos) << verify.output();
    WriteBytes(path, before);
  }
  // A log above the committed count: listed, not counted.
  WriteBytes(componentDir() + "/00000005.al", fourth);
  ToolRun verify({"verify", "--dir", root()});
  EXPECT_EQ(verify.Wait(), 0) << verify.output();
  EXPECT_EQ(verify.output(), "4 logs, 2000 commands, all valid\nuncommitted log [" +
                                 componentDir() + "/00000005.al]: not counted\n");
}

// Two writers of one stream: the second fails at once and the first goes
// on; a writer killed with SIGKILL leaves nothing that blocks the next.
TEST_F(ActionLogToolCrashTest, SecondWriterOfAStreamFailsAtOnce) {
  ToolRun first({"write", "--dir", root(), "--commands", "100000000", "--max-per-log", "500"});
  ASSERT_TRUE(first.started());
  for (int waited = 0; waited < 60000 && first.output().find('\n') == std::string::npos;
       waited += 10) {
    first.ReadFor(10);
  }
  ASSERT_NE(first.output().find("committed "), std::string::npos);
  ToolRun second({"write", "--dir", root(), "--commands", "1000", "--max-per-log", "500"});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.output(), "");  // nothing committed by it
  const size_t linesBefore = std::count(first.output().begin(), first.output().end(), '\n');
  for (int waited = 0;
       waited < 60000 && static_cast<size_t>(std::count(first.output().begin(),
                                                        first.output().end(), '\n')) <= linesBefore;
       waited += 10) {
    first.ReadFor(10);
  }
  const int64_t committed = LastCommitted(first.output());
  first.Kill();
  ToolRun next({"write", "--dir", root(), "--commands", "1000", "--max-per-log", "500"});
  ASSERT_EQ(next.Wait(), 0);
  EXPECT_GE(LastCommitted(next.output()), committed + 1000);
  int64_t parsed = 0;
  ASSERT_NO_FATAL_FAILURE(CheckCommittedLogs(parsed));
  EXPECT_EQ(parsed, LastCommitted(next.output()));
}

// A write never runs over a log above the committed count and never
// refuses a stream for one: whatever stands there (a committed log 3 under a
// count lowered from 3 to 2, of counting commands or of commands that do
// not count, or the leftover of a writer stopped between closing log 3 and
// the commit) is set aside whole, the write goes on, and verify lists the
// set-aside file. A lowered count whose commands are now set aside is
// named by verify.
TEST_F(ActionLogToolCrashTest, WriteSetsAsideWhatStandsAboveTheCount) {
  ToolRun first({"write", "--dir", root(), "--commands", "25", "--max-per-log", "10"});
  ASSERT_EQ(first.Wait(), 0);
  const std::string cmtPath = componentDir() + "/Stream.cmt";
  const std::string cmt = ReadBytes(cmtPath);
  std::map<std::string, std::string> logs;
  for (const char* name : {"00000001.al", "00000002.al", "00000003.al"}) {
    logs[name] = ReadBytes(componentDir() + "/" + name);
  }
  struct Case {
    const char* name;
    std::string commitFile;
    int64_t committed;    // what the write's last line says
    const char* verdict;  // verify's first line, or its failure
  };
  const Case cases[] = {
      {"log count lowered from 3 to 2", Replaced(cmt, ">3<", ">2<"), 32, "lost commands in ["},
      {"log count lowered from 3 to 2, commands counted 0",
       Replaced(Replaced(cmt, ">3<", ">2<"), ">25<", ">0<"), 7, "surplus commands in ["},
      {"crash leftover, counts 2 and 20", Replaced(Replaced(cmt, ">3<", ">2<"), ">25<", ">20<"), 27,
       "3 logs, 27 commands, all valid\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& log : logs) WriteBytes(componentDir() + "/" + log.first, log.second);
    std::vector<std::string> aside;
    ASSERT_OK(I2::ListSetAsideFiles(componentDir(), aside));
    for (const auto& name : aside)
      ASSERT_OK(CZoFile::Delete((componentDir() + "/" + name).c_str()));
    WriteBytes(cmtPath, c.commitFile);
    ToolRun write({"write", "--dir", root(), "--commands", "7", "--max-per-log", "10"});
    ASSERT_EQ(write.Wait(), 0);
    EXPECT_EQ(LastCommitted(write.output()), c.committed);
    ASSERT_OK(I2::ListSetAsideFiles(componentDir(), aside));
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(ReadBytes(componentDir() + "/" + aside[0]) == logs["00000003.al"]);
    EXPECT_TRUE(ReadBytes(componentDir() + "/00000001.al") == logs["00000001.al"]);
    EXPECT_TRUE(ReadBytes(componentDir() + "/00000002.al") == logs["00000002.al"]);
    ToolRun verify({"verify", "--dir", root()});
    const int verified = verify.Wait();
    EXPECT_NE(verify.output().find(c.verdict), std::string::npos) << verify.output();
    if (verified == 0) {
      EXPECT_EQ(verify.output(), std::string(c.verdict) + "set-aside file [" + componentDir() +
                                     "/" + aside[0] + "]: kept, not a log\n");
    } else {
      EXPECT_EQ(verified, 1) << verify.output();
    }
  }
}

// A view or component name may hold "*", the separator of the ids
// "StreamDir.info" lists: verify matches the listed ids against the
// component directories rather than splitting them, so a healthy stream of
// such names is valid, and a component whose id is not listed is still
// named.
TEST_F(ActionLogToolCrashTest, VerifyMatchesComponentNamesHoldingTheSeparator) {
  const std::vector<std::pair<std::string, std::string>> components = {
      {"v", "a*b"}, {"x*y", "z"}, {"p*q", "r*s"}, {"plain", "one"}};
  {
    I2::StreamDirectory directory;
    Indexing::StreamInfo info = MakeStreamInfo("s1");
    ASSERT_OK(directory.Initialize(root(), info, 100));
    int number = 0;
    for (const auto& vc : components) {
      IdxMetadata::IdxDbInfo db = MakeDb(vc.first, vc.second);
      for (int i = 0; i < 5; ++i) {
        Indexing::IdxCommand cmd = MakeCommand(number++);
        bool full = false;
        std::string logName;
        ASSERT_OK(directory.LogCommand(db, cmd, nullptr, full, logName));
      }
    }
    std::vector<I2::ViewComponentLog_t> closed;
    ASSERT_OK(directory.CloseAllOpenLogsAndCommit(closed));
  }
  ToolRun healthy({"verify", "--dir", root()});
  EXPECT_EQ(healthy.Wait(), 0) << healthy.output();
  EXPECT_EQ(healthy.output(), "4 logs, 20 commands, all valid\n");

  const std::string infoPath = root() + "/s1/StreamDir.info";
  const std::string info = ReadBytes(infoPath);
  struct Case {
    const char* name;
    std::string from;  // a listed id, replaced by `to`
    std::string to;
    const char* named;
  };
  const Case cases[] = {
      {"x*y/z unlisted", ">x*y*z<", ">x*y*zz<", "the view component [x*y/z] is not listed"},
      {"v/a*b unlisted", ">v*a*b<", ">v*a<", "the view component [v/a*b] is not listed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(infoPath, Replaced(info, c.from, c.to));
    ToolRun verify({"verify", "--dir", root()});
    EXPECT_EQ(verify.Wait(), 1) << verify.output();
    EXPECT_NE(verify.output().find(c.named), std::string::npos) << verify.output();
  }
  WriteBytes(infoPath, info);
}

// An open log's file does not always end on a whole record: a write cut
// short by a kill (here the file-size limit's signal) leaves part of a batch
// in it. Only a log never committed is affected: readers stop at its last
// whole record, verify lists it as uncommitted, and the next write sets it
// aside and starts the log afresh.
TEST_F(ActionLogToolCrashTest, LogCutInsideARecordIsReadToItsLastWholeRecord) {
  constexpr uint64_t kLimit = 300000;
  ToolRun cut({"write", "--dir", root(), "--commands", "100000", "--max-per-log", "100000"},
              kLimit);
  EXPECT_EQ(cut.Wait(), -1);    // killed
  EXPECT_EQ(cut.output(), "");  // nothing committed
  std::string path = componentDir() + "/00000001.al";
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), kLimit);

  // The record reader gives back the header and the whole batches, then
  // fails (never "end of file") with the position at the cut record.
  CZoFile file;
  ASSERT_OK(file.Open(path.c_str(), CZoFile::kReadOnly, 0));
  ASSERT_OK(file.Seek(I2::ActionLogPreamble::kBytes, CZoFile::kFromStart));
  CNMessageBaseFileHandler reader(&file);
  int whole = 0;
  int result = 0;
  CZoFile::offset cutAt = 0;
  for (;;) {
    cutAt = file.Position();
    std::unique_ptr<CNMessageBase> record;
    result = reader.GetObjectFromFile(record);
    if (result != CNMessageBaseFileHandler::kRecordRead) break;
    ++whole;
  }
  EXPECT_NE(result, CNMessageBaseFileHandler::kEndOfFile);
  EXPECT_GE(whole, 2);  // the header and at least one batch
  EXPECT_EQ(file.Position(), cutAt);
  const auto* frame = reinterpret_cast<const unsigned char*>(bytes.data()) + cutAt;
  ASSERT_EQ(ZoBytes::GetLittle32(frame), CNMessageBaseFileHandler::kFrameMarker);
  EXPECT_GT(static_cast<uint64_t>(cutAt) + 8 + ZoBytes::GetLittle32(frame + 4), kLimit);
  // The deep check fails at the cut record, after the whole ones.
  I2::ActionLogValidator validator;
  const CZoError error = validator.deepLogFileValidation(path);
  ASSERT_TRUE(error.IsError());
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("after element number [" +
                                                std::to_string(whole + 1) + "]"),
            std::string::npos)
      << error.AsString();

  ToolRun verify({"verify", "--dir", root()});
  EXPECT_EQ(verify.Wait(), 0);
  EXPECT_EQ(verify.output(),
            "0 logs, 0 commands, all valid\nuncommitted log [" + path + "]: not counted\n");
  ToolRun next({"write", "--dir", root(), "--commands", "10", "--max-per-log", "100000"});
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_EQ(LastCommitted(next.output()), 10);
  std::vector<std::string> aside;
  ASSERT_OK(I2::ListSetAsideFiles(componentDir(), aside));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(ReadBytes(componentDir() + "/" + aside[0]) == bytes);
  ToolRun after({"verify", "--dir", root()});
  EXPECT_EQ(after.Wait(), 0);
  EXPECT_EQ(after.output(), "1 logs, 10 commands, all valid\nset-aside file [" + componentDir() +
                                "/" + aside[0] + "]: kept, not a log\n");
}

// On a full disk a failed writer gives back the log it was writing (it
// made it and never counted it), so once an operator frees a little space
// every retry succeeds, and the stream verifies. Before, the log was set
// aside by the retry and kept its megabytes for ever. On a real 4 MiB tmpfs
// in a mount namespace of a child process.
TEST_F(ActionLogToolCrashTest, WriterThatFillsTheDiskGivesItsLogBack) {
  const std::string small = root() + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  const std::string said = idxtest::InChild([&]() -> std::string {
    const std::string why = idxtest::OwnMountNamespace();
    if (!why.empty()) return "skip: " + why;
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0) {
      return std::string("skip: no tmpfs of our own here: ") + std::strerror(errno);
    }
    // Half the disk taken by something else; the writer fills the rest.
    const std::string filler = small + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(1024, 'f');
    for (int k = 0; k < 1800; ++k) {
      if (fd < 0 || ::write(fd, block.data(), block.size()) != ssize_t(block.size())) {
        return "the filler";
      }
    }
    const std::string logs = small + "/logs";
    const std::string component = logs + "/stream1/default/default";
    ToolRun full({"write", "--dir", logs, "--commands", "1000000", "--max-per-log", "1000000"}, 0,
                 true);
    const int code = full.Wait();
    if (code != 1 || full.output().find("[code 28]") == std::string::npos) {
      return "the write that fills the disk: exit " + std::to_string(code) + ", " + full.output();
    }
    for (const std::string& name : idxtest::Names(component)) {
      if (name != "Stream.cmt") return "left by the failed write: " + name;
    }
    if (::ftruncate(fd, (1800 - 256) * 1024) != 0) return "freeing 256 KiB";
    ::close(fd);
    for (int retry = 1; retry <= 5; ++retry) {
      ToolRun write({"write", "--dir", logs, "--commands", "1000"});
      const int status = write.Wait();
      if (status != 0 || LastCommitted(write.output()) != retry * 1000) {
        return "retry " + std::to_string(retry) + ": exit " + std::to_string(status) + ", " +
               write.output();
      }
    }
    ToolRun verify({"verify", "--dir", logs});
    const int verified = verify.Wait();
    if (verified != 0 || verify.output() != "5 logs, 5000 commands, all valid\n") {
      return "verify: exit " + std::to_string(verified) + ", " + verify.output();
    }
    return "";
  });
  if (idxtest::SaysSkip(said)) GTEST_SKIP() << said;
  EXPECT_EQ(said, "");
}

}  // namespace
