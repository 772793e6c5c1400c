#include "platform/net/JxFileTransfer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/JxNetworkFormat.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SevenZipWriter.h"
#include "tests/support/WaitFor.h"

namespace {

// Session time-outs of tests: one "second" lasts 20 ms.
constexpr unsigned long kUnitMs = 20;

// The wait for what comes (a connect, a frame, an answer or a refusal, room
// to send): the event bound at the tests' unit, a bound only an exchange
// that went wrong reaches. No wait of these tests is meant to run out.
constexpr int kAnswerSec = idxtest::SecondsLastingTheEventBound(kUnitMs);

using idxtest::LoopbackListener;

constexpr int kPeerWaitSec = 100000;

// The byte at `offset` of a generated file.
inline char PatternByte(uint64_t offset) {
  return static_cast<char>((offset * 131) ^ (offset >> 9) ^ (offset >> 19));
}

CZoError FillPattern(uint64_t& offset, char* buffer, size_t size) {
  for (size_t i = 0; i < size; ++i) buffer[i] = PatternByte(offset + i);
  offset += size;
  return CZoError::Success();
}

// Whether the file at `path` is exactly `size` bytes of the pattern.
::testing::AssertionResult HoldsPattern(const std::string& path, uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  uint64_t offset = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] != PatternByte(offset + i)) {
        return ::testing::AssertionFailure() << "byte " << offset + i << " differs";
      }
    }
    offset += got;
  }
  if (offset != size) return ::testing::AssertionFailure() << offset << " bytes, not " << size;
  return ::testing::AssertionSuccess();
}

// The kilobytes of the process's peak resident memory (VmHWM), after
// `reset` asks the kernel to restart it; -1 when the kernel does not tell.
long PeakResidentKb(bool reset) {
  if (reset) {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    if (!clear.good()) return -1;
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string Announcement(const std::string& name, uint64_t size) {
  std::string payload(4 + name.size() + 8, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(&payload[0]);
  ZoBytes::PutBig32(bytes, static_cast<uint32_t>(name.size()));
  std::memcpy(bytes + 4, name.data(), name.size());
  ZoBytes::PutBig64(bytes + 4 + name.size(), size);
  return payload;
}

// Reads whatever the other side still sends, until it closes.
void DrainUntilClosed(CJxNetwork& s) {
  jxsHostProtocolHeader header;
  std::string payload;
  while (!s.ReceiveFrame(header, payload, kPeerWaitSec).IsError()) {
  }
}

class FileTransferTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    CJxNetwork::SetTimeoutUnitMs(kUnitMs);
    target = root() + "/dest/db.7z";
    ASSERT_EQ(::mkdir((root() + "/dest").c_str(), 0700), 0);
  }
  void TearDown() override {
    peer.reset();
    CJxNetwork::SetTimeoutUnitMs(0);
    PlatformTest::TearDown();
  }
  // A peer that runs `send` on its session, then waits until it is closed.
  void Peer(std::function<void(CJxNetwork&)> send) {
    peer = std::make_unique<LoopbackListener>([send](CJxNetwork& s) {
      send(s);
      jxsHostProtocolHeader header;
      std::string rest;
      (void)s.ReceiveFrame(header, rest, kPeerWaitSec);  // until closed
    });
    ASSERT_OK(session.Connect("127.0.0.1", peer->port(), kAnswerSec));
  }
  std::vector<std::string> Entries(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::unique_ptr<LoopbackListener> peer;
  CJxNetwork session;
  std::string target;
};

// Far beyond one frame's 64 MiB: the file streams into its place while the
// receiver holds one chunk.
TEST_F(FileTransferTest, AFileOfAnySizeStreamsInBoundedMemory) {
  const uint64_t size = 80ull * 1024 * 1024 + 12345;
  Peer([size](CJxNetwork& s) {
    uint64_t offset = 0;
    (void)s.PushFileStream(
        "db.7z", size, [&](char* buffer, size_t n) { return FillPattern(offset, buffer, n); },
        kAnswerSec);
  });
  const long before = PeakResidentKb(true);
  jxsFilexferRequest request;
  ASSERT_OK(PutFileResponse(session, false, request, target.c_str(), kAnswerSec));
  const long after = PeakResidentKb(false);
  EXPECT_EQ(request.fileSize, size);
  EXPECT_STREQ(request.fileName, "db.7z");
  EXPECT_LE(CJxNetwork::LargestFileBuffer(), JxNetworkFormat::kFileChunkBytes);
  if (before > 0 && after > 0) {
    // The sender's piece and the receiver's chunk, with room for the rest
    // of the process; nothing near the file's size.
    EXPECT_LT(after - before, 32 * 1024)
        << "peak resident memory grew by " << after - before << " KiB";
  }
  EXPECT_TRUE(HoldsPattern(target, size));
  EXPECT_EQ(Entries(root() + "/dest"), std::vector<std::string>{"db.7z"});
  EXPECT_TRUE(session.IsUsable());
}

TEST_F(FileTransferTest, SizesAroundThePieceEdgesArriveWhole) {
  const uint64_t piece = JxNetworkFormat::kFilePieceBytes;
  for (uint64_t size : {uint64_t{0}, uint64_t{1}, piece - 1, piece, piece + 1, 2 * piece}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    uint64_t offset = 0;
    ASSERT_OK(FillPattern(offset, &content[0], content.size()));
    Peer([content](CJxNetwork& s) { (void)s.PushFile("db.7z", content, kPeerWaitSec); });
    jxsFilexferRequest request;
    request.fileSize = size;  // a matching promise is fine
    ASSERT_OK(PutFileResponse(session, false, request, target.c_str(), kAnswerSec));
    EXPECT_TRUE(HoldsPattern(target, size));
    peer.reset();
  }
}

// Each broken transfer is refused before the local file changes, leaves no
// temporary file, and leaves the session broken unless the frames stayed
// whole (a refusal).
TEST_F(FileTransferTest, TransfersThatDoNotFitAreRefused) {
  const uint32_t piece = JxNetworkFormat::kFilePieceBytes;
  struct Case {
    const char* name;
    std::function<void(CJxNetwork&)> send;
    int code;
    bool broken;
    uint64_t promised = 0;  // the request's fileSize
    uint64_t maxBytes = UINT64_MAX;
  };
  auto frames = [](std::vector<std::pair<uint16_t, std::string>> list) {
    return [list](CJxNetwork& s) {
      for (const auto& frame : list) {
        (void)s.SendFrame(frame.first, 0, frame.second, kAnswerSec);
      }
    };
  };
  const uint16_t kFile = JxNetworkFormat::kKindFile;
  const uint16_t kPiece = JxNetworkFormat::kKindFilePiece;
  const std::vector<Case> cases = {
      {"piece beyond the total", frames({{kFile, Announcement("db.7z", 3)}, {kPiece, "abcd"}}),
       EPROTO, true},
      {"short piece before the last",
       frames({{kFile, Announcement("db.7z", piece + 10)}, {kPiece, std::string(10, 'x')}}), EPROTO,
       true},
      {"empty piece", frames({{kFile, Announcement("db.7z", 3)}, {kPiece, ""}}), EPROTO, true},
      {"another frame in the middle",
       frames({{kFile, Announcement("db.7z", 6)},
               {kPiece, "abc"},
               {JxNetworkFormat::kKindXdr, "def"}}),
       EPROTO, true},
      {"name longer than its frame",
       frames({{kFile, Announcement("db.7z", 3).substr(0, 9)}, {kPiece, "abc"}}), EPROTO, true},
      {"peer closes in the middle",
       [](CJxNetwork& s) {
         (void)s.SendFrame(JxNetworkFormat::kKindFile, 0, Announcement("db.7z", 6), kAnswerSec);
         // A piece of 6 bytes of which 2 arrive.
         JxNetworkFormat::FrameHeader header;
         header.kind = JxNetworkFormat::kKindFilePiece;
         header.length = 6;
         unsigned char bytes[JxNetworkFormat::kHeaderBytes + 2];
         JxNetworkFormat::EncodeHeader(header, bytes);
         std::memcpy(bytes + JxNetworkFormat::kHeaderBytes, "ab", 2);
         (void)::send(s.fd(), bytes, sizeof(bytes), MSG_NOSIGNAL);
         s.Reset();
       },
       ECONNRESET, true},
      {"size over the limit", frames({{kFile, Announcement("db.7z", 11)}}), EFBIG, true, 0, 10},
      {"size other than promised", frames({{kFile, Announcement("db.7z", 5)}}), 22, true, 6},
      {"name that is a path", frames({{kFile, Announcement("../db.7z", 1)}, {kPiece, "a"}}), 22,
       true},
      {"sender gives up",
       [](CJxNetwork& s) {
         (void)s.PushFileStream(
             "db.7z", 3 * uint64_t(piece),
             [calls = 0](char* buffer, size_t n) mutable {
               if (++calls == 2) return FXErrorUtil::ErrorErrNo(FXLOC, EIO, "disk gone");
               std::memset(buffer, 'x', n);
               return CZoError::Success();
             },
             kAnswerSec);
       },
       CJxNetwork::kPeerRefusedCode, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idxtest::WriteFileBytes(target, "old");
    Peer(c.send);
    jxsFilexferRequest request;
    request.fileSize = c.promised;
    const CZoError error =
        PutFileResponse(session, false, request, target.c_str(), kAnswerSec, c.maxBytes);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.code) << error.AsString();
    EXPECT_EQ(session.IsBroken(), c.broken);
    EXPECT_EQ(idxtest::ReadFileBytes(target), "old");
    EXPECT_EQ(Entries(root() + "/dest"), std::vector<std::string>{"db.7z"});
    peer.reset();
  }
}

// A sender that sends its put-begin request and pushes the file at once,
// then waits for the answer to its last piece: a refusal of any of those
// requests ends the wait at once with the library's refusal code, while any
// other answer to an earlier one is no answer to the last.
TEST_F(FileTransferTest, RefusalOfAnyRequestInFlightReachesAPipeliningSender) {
  struct Case {
    const char* name;
    std::function<void(CJxNetwork&)> answer;
    int code;
    std::string answered;
  };
  const std::vector<Case> cases = {
      {"put-begin refused",
       [](CJxNetwork& s) {
         std::string begin;
         if (s.ReceiveXdrMessage(begin, nullptr, kAnswerSec).IsError()) return;
         (void)s.SendRefusal(28, "no room for the file", kAnswerSec);
         DrainUntilClosed(s);
       },
       CJxNetwork::kPeerRefusedCode, ""},
      {"announcement refused",
       [](CJxNetwork& s) {
         std::string begin;
         if (s.ReceiveXdrMessage(begin, nullptr, kAnswerSec).IsError()) return;
         jxsHostProtocolHeader header;
         std::string announcement;
         if (s.ReceiveFrame(header, announcement, kAnswerSec).IsError()) return;
         (void)s.SendRefusal(22, "bad name", kAnswerSec);
         DrainUntilClosed(s);
       },
       CJxNetwork::kPeerRefusedCode, ""},
      {"put-begin accepted early, the file then",
       [](CJxNetwork& s) {
         std::string begin;
         if (s.ReceiveXdrMessage(begin, nullptr, kAnswerSec).IsError()) return;
         if (s.SendXdrMessage("begin accepted", 0, kAnswerSec).IsError()) return;
         std::string name, content;
         if (s.ReceiveFile(name, content, kAnswerSec).IsError()) return;
         (void)s.SendXdrMessage("stored " + std::to_string(content.size()), 0, kAnswerSec);
       },
       0, "stored " + std::to_string(3 * JxNetworkFormat::kFilePieceBytes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer(c.answer);
    jxsFilexferRequest request;
    std::strcpy(request.fileName, "db.7z");
    request.fileSize = 3 * JxNetworkFormat::kFilePieceBytes;
    ASSERT_OK(session.SendXdrMessage(EncodeFilexferRequest(request), JXS_PM_FILEXFER_PUT_BEGIN_REQ,
                                     kAnswerSec));
    ASSERT_OK(session.PushFile("db.7z", std::string(request.fileSize, 'f'), kAnswerSec));
    std::string answer;
    // A refusal that were dropped would cost the whole wait, then 110.
    const CZoError error = session.ReceiveXdrMessage(answer, nullptr, kAnswerSec);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.code) << error.AsString();
    EXPECT_EQ(answer, c.answered);
    EXPECT_TRUE(session.IsUsable());
    peer.reset();
  }
}

// The same sender with a file larger than what the sockets hold in between,
// whose receiver refuses the put-begin (or accepts it early, then refuses
// the announcement) and then stops reading, or closes: the push cannot go
// on, and the exchange ends at once with the refusal (121), not with the
// time-out or the broken connection.
TEST_F(FileTransferTest, RefusalReachesAPipeliningSenderWhoseReceiverStopsReading) {
  struct Case {
    const char* name;
    bool acceptsEarly;
    bool closes;
    int lateMs;  // the refusal comes this late (after the sender ran out of room)
  };
  for (const Case& c :
       {Case{"put-begin refused, stops reading", false, false, 0},
        Case{"put-begin refused, closes", false, true, 0},
        Case{"accepted early, announcement refused, stops reading", true, false, 0},
        Case{"accepted early, announcement refused, closes", true, true, 0},
        Case{"accepted early, announcement refused late, stops reading", true, false, 300}}) {
    SCOPED_TRACE(c.name);
    std::promise<void> done;
    std::shared_future<void> over = done.get_future().share();
    auto receiver = std::make_unique<LoopbackListener>([c, over](CJxNetwork& s) {
      std::string begin;
      if (s.ReceiveXdrMessage(begin, nullptr, kAnswerSec).IsError()) return;
      if (c.acceptsEarly) {
        if (s.SendXdrMessage("begin accepted", 0, kAnswerSec).IsError()) return;
        jxsHostProtocolHeader header;
        std::string announcement;
        if (s.ReceiveFrame(header, announcement, kAnswerSec).IsError()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(c.lateMs));
      (void)s.SendRefusal(28, "no room for the file", kAnswerSec);
      if (!c.closes) over.wait_for(idxtest::kEventBound);
    });
    CJxNetwork sender;
    ASSERT_OK(sender.Connect("127.0.0.1", receiver->port(), kAnswerSec));
    jxsFilexferRequest request;
    std::strcpy(request.fileName, "db.7z");
    request.fileSize = 40 * JxNetworkFormat::kFilePieceBytes;
    CZoError error = sender.SendXdrMessage(EncodeFilexferRequest(request),
                                           JXS_PM_FILEXFER_PUT_BEGIN_REQ, kAnswerSec);
    if (!error.IsError())
      error = sender.PushFile("db.7z", std::string(request.fileSize, 'f'), kAnswerSec);
    std::string answer;
    if (!error.IsError()) error = sender.ReceiveXdrMessage(answer, nullptr, kAnswerSec);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), CJxNetwork::kPeerRefusedCode) << error.AsString();
    EXPECT_NE(error.AsString().find("no room for the file"), std::string::npos);
    done.set_value();
    sender.Reset();
  }
}

// The other way round: the accepting side pushes to the side that connected
// to it, which refuses the put-begin (its refusal is a frame of its own) and
// then stops reading, or closes: the sender's exchange ends at once with 121.
TEST_F(FileTransferTest, RefusalOfAConnectingReceiverReachesAPipeliningSender) {
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "the receiver closes" : "the receiver stops reading");
    std::promise<CZoError> outcome;
    auto sender = std::make_unique<LoopbackListener>([&outcome](CJxNetwork& s) {
      jxsFilexferRequest request;
      std::strcpy(request.fileName, "db.7z");
      request.fileSize = 40 * JxNetworkFormat::kFilePieceBytes;
      CZoError error = s.SendXdrMessage(EncodeFilexferRequest(request),
                                        JXS_PM_FILEXFER_PUT_BEGIN_REQ, kAnswerSec);
      if (!error.IsError())
        error = s.PushFile("db.7z", std::string(request.fileSize, 'f'), kAnswerSec);
      std::string answer;
      if (!error.IsError()) error = s.ReceiveXdrMessage(answer, nullptr, kAnswerSec);
      outcome.set_value(error);
    });
    CJxNetwork receiver;
    ASSERT_OK(receiver.Connect("127.0.0.1", sender->port(), kAnswerSec));
    std::string begin;
    uint64_t type = 0;
    ASSERT_OK(receiver.ReceiveXdrMessage(begin, &type, kAnswerSec));
    EXPECT_EQ(type, JXS_PM_FILEXFER_PUT_BEGIN_REQ);
    ASSERT_OK(receiver.SendRefusal(28, "no room for the file", kAnswerSec));
    if (closes) receiver.Reset();
    std::future<CZoError> ended = outcome.get_future();
    ASSERT_EQ(ended.wait_for(idxtest::kEventBound), std::future_status::ready);
    const CZoError error = ended.get();
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), CJxNetwork::kPeerRefusedCode) << error.AsString();
    receiver.Reset();
    sender.reset();
  }
}

TEST_F(FileTransferTest, WholeReceptionRefusesWhatItCannotHold) {
  Peer([](CJxNetwork& s) { (void)s.PushFile("a.log", std::string(100, 'a'), kAnswerSec); });
  std::string name = "kept", content = "kept";
  EXPECT_EQ(FXErrorUtil::GetErrNo(session.ReceiveFile(name, content, kAnswerSec, 99)), EFBIG);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(content, "kept");
}

}  // namespace
