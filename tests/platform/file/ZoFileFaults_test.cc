/*
 * Tests the ZoFileFaults table through real file calls. A rule matches one operation and a path
 * pattern, and it counts every matching call in Seen. It fails the calls from the nth onward for
 * `times` calls, where 0 means no end, with the chosen errno, and it counts those failures in
 * Fired. Rename matches a rule through either of its paths. With TrackUnsynced on,
 * DropUnsyncedData rolls files back to their last synced content. The table is shared by all
 * threads.
 */
#include "tests/support/ZoFileFaults.h"

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoUTFOSAPI.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"

namespace {

using idxtest::Get;
using idxtest::Put;

class ZoFileFaultsTest : public idxtest::PlatformTest {
 protected:
  std::string Path(const std::string& name) const { return root() + "/" + name; }
  // Opens the file for reading and reports the errno (0 on success).
  int OpenCode(const std::string& name) {
    CZoFile file;
    return FXErrorUtil::GetErrNo(file.Open(Path(name).c_str(), "r"));
  }
  ZoFileFaults::Scope m_faults;
};

TEST_F(ZoFileFaultsTest, WindowOfFailingCalls) {
  Put(Path("a"), "");
  Put(Path("b"), "");
  struct Case {
    unsigned nth;
    unsigned times;
    const char* outcome;  // per call on "a": '.' success, 'x' failure
  };
  // Trace for {3, 2}: calls 3 and 4 fail, giving "..xx..". times 0 fails every call from the nth
  // on. nth 0 acts like 1.
  const Case cases[] = {{1, 1, "x....."}, {3, 2, "..xx.."}, {2, 0, ".xxxxx"}, {0, 1, "x....."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nth) + "/" + std::to_string(c.times));
    ZoFileFaults::Clear();
    ZoFileFaults::Rule rule;
    rule.op = ZoFileFaults::Op::kOpen;
    rule.pathPattern = "*/a";
    rule.nth = c.nth;
    rule.times = c.times;
    rule.error = EMFILE;
    const int id = ZoFileFaults::Add(rule);
    std::string outcome;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(OpenCode("b"), 0);  // another path is never counted
      const int code = OpenCode("a");
      outcome += code == 0 ? '.' : 'x';
      if (code != 0) {
        EXPECT_EQ(code, EMFILE);
      }
    }
    EXPECT_EQ(outcome, c.outcome);
    // Seen counts every matching call, whether it failed or not.
    EXPECT_EQ(ZoFileFaults::Seen(id), 6u);
  }
  ZoFileFaults::Clear();
  EXPECT_EQ(OpenCode("a"), 0);
}

TEST_F(ZoFileFaultsTest, RenameMatchesEitherPath) {
  ZoFileFaults::Rule rule;
  rule.op = ZoFileFaults::Op::kRename;
  rule.pathPattern = "*/target";
  // times 0 with the default nth fails every matching rename.
  rule.times = 0;
  rule.error = EXDEV;
  ZoFileFaults::Add(rule);
  Put(Path("src"), "x");
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoUTFOSAPI::rename(Path("src").c_str(), Path("target").c_str())),
            EXDEV);
  Put(Path("target"), "y");
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoUTFOSAPI::rename(Path("target").c_str(), Path("c").c_str())),
            EXDEV);
  EXPECT_OK(CZoUTFOSAPI::rename(Path("src").c_str(), Path("other").c_str()));
}

TEST_F(ZoFileFaultsTest, DropUnsyncedKeepsWhatWasSynced) {
  Put(Path("before"), "on disk before tracking");
  ZoFileFaults::TrackUnsynced(true);
  CZoFile file;
  ASSERT_OK(file.Open(Path("log").c_str(), 0x41, 0600));
  ASSERT_OK(file.Write("synced|", 7));
  ASSERT_OK(file.Sync());
  ASSERT_OK(file.Write("lost", 4));
  CZoFile old;
  ASSERT_OK(old.Open(Path("before").c_str(), "a"));
  ASSERT_OK(old.Write(" + lost", 7));
  // Two files hold unsynced writes: the tail "lost" of log and the text appended to before. Each
  // is cut back to its synced content, and a file that existed before tracking began keeps its
  // earlier content. Nothing is left for the second call.
  EXPECT_EQ(ZoFileFaults::DropUnsyncedData(), 2u);
  EXPECT_EQ(Get(Path("log")), "synced|");
  EXPECT_EQ(Get(Path("before")), "on disk before tracking");
  EXPECT_EQ(ZoFileFaults::DropUnsyncedData(), 0u);
}

// The fault table is shared by every thread of the process.
TEST_F(ZoFileFaultsTest, CountsCallsFromManyThreads) {
  Put(Path("shared"), "x");
  ZoFileFaults::Rule rule;
  rule.op = ZoFileFaults::Op::kOpen;
  rule.pathPattern = "*/shared";
  // Counting is across all threads: of the 100 opens, the first 50 succeed and the other 50 fail,
  // whichever thread makes them.
  rule.nth = 51;
  rule.times = 0;
  const int id = ZoFileFaults::Add(rule);
  constexpr int kThreads = 4;
  constexpr int kOpensPerThread = 25;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      // Each thread writes only its own slot, so failures needs no lock.
      for (int i = 0; i < kOpensPerThread; ++i) failures[t] += OpenCode("shared") != 0 ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  int total = 0;
  for (int f : failures) total += f;
  EXPECT_EQ(ZoFileFaults::Seen(id), static_cast<unsigned>(kThreads * kOpensPerThread));
  EXPECT_EQ(total, kThreads * kOpensPerThread - 50);
  EXPECT_EQ(ZoFileFaults::Fired(id), static_cast<unsigned>(total));
}

}  // namespace
