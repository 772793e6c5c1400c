// Records read and written on several threads at once: the XML reader keeps
// a parse buffer and a memory bound per thread, and the decoders reuse the
// target's parts, so one thread's work must never show in another's.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/msg/CNMessageBase.h"
#include "platform/records/ActionLogRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

class CNMessageRecordStressTest : public idxtest::PlatformTest {};

TEST_F(CNMessageRecordStressTest, ThreadsReadAndWriteRecordsIndependently) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      Indexing::IdxCommandList mine;
      idxtest::FillRecord(mine, 3, true, 10 + static_cast<uint32_t>(t));
      // A text above the size whose parse buffer is kept, every few rounds.
      Indexing::IdxCommandList big;
      for (int i = 0; i < 3000 + t; ++i) {
        big.mutableCommands().appendNew().item().fsItem().setPath(std::string(300, 'a' + t));
      }
      std::string text;
      std::string bigText;
      std::string bytes;
      if (mine.serialize(text, t % 2 == 0) != kCNOk || big.serialize(bigText, false) != kCNOk ||
          mine.AppendBinary(bytes) != kCNOk) {
        ++failures;
        return;
      }
      const std::string refused = text + "<!-- after -->";
      Indexing::IdxCommandList back;
      for (int round = 0; round < kRounds; ++round) {
        if (back.unserialize(refused) == kCNOk || !back.empty()) ++failures;
        if (back.unserialize(text) != kCNOk || !(back == mine)) ++failures;
        if (round % 8 == 0 && (back.unserialize(bigText) != kCNOk || !(back == big))) ++failures;
        if (back.UnserializeBinary(bytes.data(), bytes.size()) != kCNOk || !(back == mine)) {
          ++failures;
        }
        std::string again;
        if (back.serialize(again, t % 2 == 0) != kCNOk || again != text) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
