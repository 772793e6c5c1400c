#include "platform/net/CJxNetwork.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/net/JxNetworkFormat.h"
#include "platform/net/JxNetworkPool.h"
#include "platform/net/ZoSocketIo.h"
#include "platform/net/ZoSocketSys.h"
#include "platform/records/NetworkRecords.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/WaitFor.h"

namespace {

// Session time-outs of tests: one "second" lasts 20 ms, so that the waits a
// test means to run out are short.
constexpr unsigned long kUnitMs = 20;

// The wait for an event that comes (an answer, a connect, a peer's bytes or
// its close): the event bound at the tests' unit, 3000 "seconds", a bound
// only a lost event reaches. A pool none of whose waits is meant to run out
// takes it as its time-out, which bounds its connects as well as a caller's
// wait for a free session.
constexpr int kAnswerSec = idxtest::SecondsLastingTheEventBound(kUnitMs);

// Sets the time-out unit while it lives, then puts back the one before.
class UnitWhile {
 public:
  explicit UnitWhile(unsigned long ms) : m_before(CJxNetwork::TimeoutUnitMs()) {
    CJxNetwork::SetTimeoutUnitMs(ms);
  }
  ~UnitWhile() { CJxNetwork::SetTimeoutUnitMs(m_before); }
  UnitWhile(const UnitWhile&) = delete;
  UnitWhile& operator=(const UnitWhile&) = delete;

 private:
  unsigned long m_before;
};

using idxtest::FakeLauncher;
using idxtest::FakeService;
using idxtest::LoopbackListener;

class NetTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    CJxNetwork::SetTimeoutUnitMs(kUnitMs);
  }
  void TearDown() override {
    CJxNetwork::SetTimeoutUnitMs(0);
    PlatformTest::TearDown();
  }
};

CNSession::LaunchOnDemandServiceReq Request(const std::string& service) {
  CNSession::LaunchOnDemandServiceReq request;
  request.setHostName("127.0.0.1");
  request.setServiceName(service);
  request.setCommandLine("-test");
  request.setMode(3);
  return request;
}

// Sends all of `bytes`, however late the receiver takes them (a socket
// holds only part of a large frame until it reads).
void SendRaw(int fd, const std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + idxtest::kEventBound;
  ASSERT_TRUE(ZoSocketIo::SendAll(fd, bytes.data(), bytes.size(), deadline).Ok());
}

std::string Header(uint32_t magic, uint16_t kind, uint32_t length) {
  unsigned char bytes[JxNetworkFormat::kHeaderBytes] = {};
  JxNetworkFormat::FrameHeader header;
  header.kind = kind;
  header.length = length;
  JxNetworkFormat::EncodeHeader(header, bytes);
  ZoBytes::PutBig32(bytes, magic);
  return std::string(reinterpret_cast<char*>(bytes), sizeof(bytes));
}

TEST_F(NetTest, RecordRoundTripKeepsClassFieldsAndMessageType) {
  FakeService service;
  CJxNetwork session;
  ASSERT_OK(session.Connect("127.0.0.1", service.port(), kAnswerSec));
  bool failed = true;
  const CNSession::LaunchOnDemandServiceReq request = Request("Echo");
  ASSERT_OK(session.SendXMLMessage(request, 0, kAnswerSec, failed, 77));
  EXPECT_FALSE(failed);
  CNMessageBase* raw = nullptr;
  unsigned long type = 0;
  jxsHostProtocolHeader header;
  ASSERT_OK(session.ReceiveXMLMessage(&type, raw, &header, 0, kAnswerSec, failed));
  std::unique_ptr<CNMessageBase> reply(raw);
  EXPECT_EQ(type, 77u);
  EXPECT_EQ(header.kind, JxNetworkFormat::kKindRecord);
  ASSERT_EQ(reply->getTag(), CNSession::LaunchOnDemandServiceReq::kTag);
  EXPECT_TRUE(*reply == request);
  EXPECT_NE(session.GetConnectionStr().find("127.0.0.1:"), std::string::npos);
}

TEST_F(NetTest, MangledHostConnectsToItsHostPart) {
  FakeService service;
  CJxNetwork session;
  ASSERT_OK(session.Connect("127.0.0.1*node1*1*0", service.port(), kAnswerSec));
  EXPECT_EQ(session.GetConnectionStr(), "127.0.0.1:" + std::to_string(service.port()));
}

TEST_F(NetTest, XdrAndPushedFilesTravelAsTheirOwnKinds) {
  LoopbackListener peer([](CJxNetwork& s) {
    std::string bytes, name, content;
    uint64_t type = 0;
    if (s.ReceiveXdrMessage(bytes, &type, kAnswerSec).IsError()) return;
    if (s.ReceiveFile(name, content, kAnswerSec).IsError()) return;
    (void)s.SendXdrMessage(bytes + "|" + name + "|" + content, type + 1, kAnswerSec);
  });
  CJxNetwork session;
  ASSERT_OK(session.Connect("127.0.0.1", peer.port(), kAnswerSec));
  ASSERT_OK(session.SendXdrMessage(std::string("x\0y", 3), 9, kAnswerSec));
  ASSERT_OK(session.PushFile("a.log", "content", kAnswerSec));
  std::string answer;
  uint64_t type = 0;
  ASSERT_OK(session.ReceiveXdrMessage(answer, &type, kAnswerSec));
  EXPECT_EQ(answer, std::string("x\0y|a.log|content", 17));
  EXPECT_EQ(type, 10u);
}

// Each bad peer leaves the receiving session broken: the next call fails at
// once with EPIPE and never reads what the peer sends later.
TEST_F(NetTest, BadPeersBreakTheSession) {
  struct Case {
    const char* name;
    std::function<void(int)> peer;
    int code;
    int timeoutSec = kAnswerSec;  // short only where nothing (whole) comes
  };
  const std::string tooLong = Header(JxNetworkFormat::kMagic, JxNetworkFormat::kKindRecord,
                                     JxNetworkFormat::kMaxPayload + 1);
  const Case cases[] = {
      {"length over the limit", [&](int fd) { SendRaw(fd, tooLong); }, EPROTO},
      {"wrong magic",
       [](int fd) { SendRaw(fd, Header(0x12345678, JxNetworkFormat::kKindRecord, 0)); }, EPROTO},
      {"unknown kind", [](int fd) { SendRaw(fd, Header(JxNetworkFormat::kMagic, 9, 0)); }, EPROTO},
      {"truncated frame",
       [](int fd) {
         SendRaw(fd, Header(JxNetworkFormat::kMagic, JxNetworkFormat::kKindRecord, 100) + "abc");
         ::shutdown(fd, SHUT_WR);
       },
       ECONNRESET},
      {"record that does not parse",
       [](int fd) {
         SendRaw(fd, Header(JxNetworkFormat::kMagic, JxNetworkFormat::kKindRecord, 9) +
                         std::string("\x09\xfb\xf7\x86<bad>", 9));
       },
       EPROTO},
      {"nothing at all", [](int) {}, ETIMEDOUT, 2},
      {"half a header then nothing", [](int fd) { SendRaw(fd, "IXN"); }, ETIMEDOUT, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackListener peer([&](CJxNetwork& s) {
      c.peer(s.fd());
      jxsHostProtocolHeader header;
      std::string payload;
      (void)s.ReceiveFrame(header, payload, kAnswerSec);  // until the client goes
    });
    CJxNetwork session;
    ASSERT_OK(session.Connect("127.0.0.1", peer.port(), kAnswerSec));
    CNMessageBase* raw = nullptr;
    bool failed = false;
    const CZoError error =
        session.ReceiveXMLMessage(nullptr, raw, nullptr, 0, c.timeoutSec, failed);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.code) << error.AsString();
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(session.IsBroken());
    const CZoError next = session.SendXMLMessage(Request("x"), 0, 2, failed);
    EXPECT_EQ(FXErrorUtil::GetErrNo(next), EPIPE);
    session.Reset();
    EXPECT_FALSE(session.IsConnected());
  }
}

// Whatever value a peer puts in its refusal, and wherever it comes (in
// place of a record, or in the middle of a pushed file), the call fails with
// the library's one code for a refusal, the value only in the message; the
// session stays in step.
TEST_F(NetTest, RefusalFailsWithTheLibrarysCodeAndKeepsTheSession) {
  const struct {
    int64_t value;
    const char* meaning;
  } cases[] = {{13, "a plain errno"}, {-1, "a negative value"},         {0, "no value"},
               {11, "a try-again"},   {16, "the pool's own busy code"}, {110, "a time-out"}};
  for (const bool midFile : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.meaning) + (midFile ? " in a pushed file" : ""));
      LoopbackListener peer([&](CJxNetwork& s) {
        if (midFile) {
          // The announcement of a file of two pieces, the first piece, then
          // the refusal.
          const std::string name = "db.7z";
          std::string announcement(4 + name.size() + 8, '\0');
          auto* bytes = reinterpret_cast<unsigned char*>(&announcement[0]);
          ZoBytes::PutBig32(bytes, static_cast<uint32_t>(name.size()));
          std::memcpy(bytes + 4, name.data(), name.size());
          ZoBytes::PutBig64(bytes + 4 + name.size(), 2ull * JxNetworkFormat::kFilePieceBytes);
          (void)s.SendFrame(JxNetworkFormat::kKindFile, 0, announcement, kAnswerSec);
          (void)s.SendFrame(JxNetworkFormat::kKindFilePiece, 0,
                            std::string(JxNetworkFormat::kFilePieceBytes, 'p'), kAnswerSec);
        }
        (void)s.SendRefusal(static_cast<int>(c.value), "not allowed", kAnswerSec);
        (void)s.SendXdrMessage("after", 0, kAnswerSec);
      });
      CJxNetwork session;
      ASSERT_OK(session.Connect("127.0.0.1", peer.port(), kAnswerSec));
      CZoError error;
      bool failed = true;
      if (midFile) {
        std::string name, content;
        error = session.ReceiveFile(name, content, kAnswerSec);
        failed = session.IsBroken();
      } else {
        CNMessageBase* raw = nullptr;
        error = session.ReceiveXMLMessage(nullptr, raw, nullptr, 0, kAnswerSec, failed);
      }
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), CJxNetwork::kPeerRefusedCode) << error.AsString();
      EXPECT_NE(error.AsString().find("refused with code " + std::to_string(c.value)),
                std::string::npos)
          << error.AsString();
      EXPECT_NE(error.AsString().find("not allowed"), std::string::npos) << error.AsString();
      EXPECT_FALSE(failed);
      std::string bytes;
      ASSERT_OK(session.ReceiveXdrMessage(bytes, nullptr, kAnswerSec));
      EXPECT_EQ(bytes, "after");
    }
  }
}

// Every wait on an adopted socket is bounded, also when the socket came in
// blocking; a socket that cannot be made non-blocking is refused.
TEST_F(NetTest, AdoptedSocketHonoursItsTimeOuts) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);  // blocking
  std::promise<void> done;
  // The silent peer goes after a while in any case, so that a receive that
  // ignored its time-out ends too (with another code).
  std::thread peer([&, waited = done.get_future()] {
    waited.wait_for(idxtest::kEventBound);
    ::close(fds[1]);
  });
  {
    CJxNetwork session;
    EXPECT_OK(session.Adopt(fds[0], "silent peer"));
    CNMessageBase* raw = nullptr;
    bool failed = false;
    const CZoError error = session.ReceiveXMLMessage(nullptr, raw, nullptr, 0, 5, failed);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), ETIMEDOUT) << error.AsString();
    EXPECT_TRUE(failed);
  }
  done.set_value();
  peer.join();

  class NoNonBlocking : public ZoSocketApiWrapper {
   public:
    NoNonBlocking() : ZoSocketApiWrapper(ZoSocketSys::Default()) {}
    int Fcntl(int fd, int command, int argument) override {
      if (command != F_SETFL) return ZoSocketApiWrapper::Fcntl(fd, command, argument);
      errno = EPERM;
      return -1;
    }
  } refusing;
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ZoSocketApi* previous = ZoSocketSys::Install(&refusing);
  CJxNetwork session;
  const CZoError refused = session.Adopt(fds[0], "blocking peer");
  ZoSocketSys::Install(previous);
  EXPECT_EQ(FXErrorUtil::GetErrNo(refused), EPERM);
  EXPECT_TRUE(session.IsBroken());
  std::string bytes;
  EXPECT_EQ(FXErrorUtil::GetErrNo(session.ReceiveXdrMessage(bytes, nullptr, 100000)), EPIPE);
  ::close(fds[1]);
}

// A header may announce up to the 64 MiB limit; the receiver's buffer grows
// only with the bytes that really come, and a frame that does come arrives
// whole.
TEST_F(NetTest, FrameBufferGrowsAsTheBytesArrive) {
  for (const size_t sent : {size_t{0}, size_t{200 * 1024}}) {
    SCOPED_TRACE(sent);
    LoopbackListener peer([&](CJxNetwork& s) {
      const std::string bytes =
          Header(JxNetworkFormat::kMagic, JxNetworkFormat::kKindXdr, JxNetworkFormat::kMaxPayload) +
          std::string(sent, 'z');
      const auto deadline = std::chrono::steady_clock::now() + idxtest::kEventBound;
      if (!ZoSocketIo::SendAll(s.fd(), bytes.data(), bytes.size(), deadline).Ok()) return;
      jxsHostProtocolHeader header;
      std::string payload;
      (void)s.ReceiveFrame(header, payload, kAnswerSec);  // until the client goes
    });
    CJxNetwork session;
    ASSERT_OK(session.Connect("127.0.0.1", peer.port(), kAnswerSec));
    jxsHostProtocolHeader header;
    std::string payload;
    const CZoError error = session.ReceiveFrame(header, payload, 10);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), ETIMEDOUT) << error.AsString();
    EXPECT_LT(payload.capacity(), size_t{1} << 20);
  }

  std::string big(3 * 1024 * 1024 + 5, 'b');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>(i % 253);
  LoopbackListener peer([&](CJxNetwork& s) { (void)s.SendXdrMessage(big, 3, kAnswerSec); });
  CJxNetwork session;
  ASSERT_OK(session.Connect("127.0.0.1", peer.port(), kAnswerSec));
  std::string received;
  ASSERT_OK(session.ReceiveXdrMessage(received, nullptr, kAnswerSec));
  EXPECT_TRUE(received == big);
}

// A frame that really brings its 64 MiB to a process that cannot have that
// much memory (an address-space limit, in a child process): the receive
// fails with ENOMEM and the process lives on.
TEST_F(NetTest, FrameOverTheMemoryAtHandFailsAndTheProcessLives) {
  IDX_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT();
  EXPECT_TRUE(idxtest::InChildProcess([] {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 3;
    // The writer's stack and buffers are mapped before the limit: a writer
    // that a busy machine starts late must not meet it.
    std::atomic<bool> ready{false};
    std::thread writer([fd = fds[1], &ready] {
      const std::string head =
          Header(JxNetworkFormat::kMagic, JxNetworkFormat::kKindXdr, JxNetworkFormat::kMaxPayload);
      const std::string block(64 * 1024, 'z');
      ready = true;
      const auto deadline = std::chrono::steady_clock::now() + idxtest::kEventBound;
      if (!ZoSocketIo::SendAll(fd, head.data(), head.size(), deadline).Ok()) return;
      for (uint32_t sent = 0; sent < JxNetworkFormat::kMaxPayload; sent += block.size()) {
        if (!ZoSocketIo::SendAll(fd, block.data(), block.size(), deadline).Ok()) return;
      }
    });
    if (!idxtest::WaitFor([&] { return ready.load(); })) ::_exit(7);
    if (!idxtest::LimitAddressSpace(32u << 20)) ::_exit(3);
    int result = 6;
    {
      CJxNetwork session;
      if (session.Adopt(fds[0], "peer").IsError()) ::_exit(5);
      jxsHostProtocolHeader header;
      std::string payload;
      const CZoError error = session.ReceiveFrame(header, payload, kAnswerSec);
      if (FXErrorUtil::GetErrNo(error) == ENOMEM && session.IsBroken()) result = 0;
    }  // closes the socket: the writer stops
    writer.join();
    return result;
  }));
}

TEST_F(NetTest, ConnectFailures) {
  CJxNetwork session;
  EXPECT_EQ(FXErrorUtil::GetErrNo(session.Connect("", 1, 1)), 22);
  EXPECT_EQ(FXErrorUtil::GetErrNo(session.Connect("127.0.0.1", 70000, 1)), 22);
  uint16_t closedPort = 0;
  {
    FakeService gone;
    closedPort = gone.port();
  }
  // The refusal comes, late on a busy machine.
  EXPECT_EQ(FXErrorUtil::GetErrNo(session.Connect("127.0.0.1", closedPort, kAnswerSec)),
            ECONNREFUSED);
  EXPECT_FALSE(session.IsConnected());
}

// ---- Launcher client

// The launcher client's own time-out bounds each of its exchanges: where
// the launcher answers, it lasts the event bound.
constexpr unsigned long kLauncherAnswersUnitMs =
    idxtest::UnitLastingTheEventBound(JXOnDemandSvcClient::kTimeoutSec);

TEST_F(NetTest, LauncherStartsAndReusesServicesAndAttaches) {
  FakeLauncher launcher;
  launcher.AddService("LogManager", /*shared=*/true);
  CNSession::LaunchOnDemandServiceReq request = Request("LogManager");
  CNSession::LaunchOnDemandServiceDetails first, second;
  CJxNetwork session;
  {
    UnitWhile answered(kLauncherAnswersUnitMs);
    ASSERT_OK(JXOnDemandSvcClient().SubmitTask(request, first));
    ASSERT_OK(JXOnDemandSvcClient().SubmitTask(request, second));
    ASSERT_OK(JXOnDemandSvcClient().Attach(first, session));
  }
  EXPECT_EQ(first.serviceGuid(), second.serviceGuid());
  EXPECT_EQ(launcher.InstanceCount(), 1u);
  ASSERT_EQ(launcher.Requests().size(), 2u);
  EXPECT_TRUE(launcher.Requests()[0] == request);

  bool failed = false;
  ASSERT_OK(session.SendXMLMessage(request, 0, kAnswerSec, failed));
  CNMessageBase* raw = nullptr;
  ASSERT_OK(session.ReceiveXMLMessage(nullptr, raw, nullptr, 0, kAnswerSec, failed));
  delete raw;
  EXPECT_EQ(launcher.Instance(first.serviceGuid())->ReceivedCount(), 1u);
}

TEST_F(NetTest, LauncherFailuresLeaveTheDetailsAlone) {
  struct Case {
    const char* name;
    FakeLauncher::Script script;
    int code;
    unsigned long unitMs;  // short (600 ms) only where the launcher stays silent
  };
  const Case cases[] = {{"refusal", FakeLauncher::Script::kRefuse, CJxNetwork::kPeerRefusedCode,
                         kLauncherAnswersUnitMs},
                        {"garbage", FakeLauncher::Script::kGarbage, EPROTO, kLauncherAnswersUnitMs},
                        {"silence", FakeLauncher::Script::kSilence, ETIMEDOUT, kUnitMs}};
  FakeLauncher launcher;
  launcher.AddService("LogManager", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launcher.SetScriptFor(1, c.script, 5, "no room");
    CNSession::LaunchOnDemandServiceReq request = Request("LogManager");
    CNSession::LaunchOnDemandServiceDetails details;
    details.setServiceGuid("kept");
    UnitWhile unit(c.unitMs);
    const CZoError error = JXOnDemandSvcClient().SubmitTask(request, details);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.code) << error.AsString();
    EXPECT_EQ(details.serviceGuid(), "kept");
  }
  UnitWhile answered(kLauncherAnswersUnitMs);
  CNSession::LaunchOnDemandServiceReq unknown = Request("Nobody");
  CNSession::LaunchOnDemandServiceDetails details;
  const CZoError refused = JXOnDemandSvcClient().SubmitTask(unknown, details);
  EXPECT_EQ(FXErrorUtil::GetErrNo(refused), CJxNetwork::kPeerRefusedCode);
  EXPECT_NE(refused.AsString().find("refused with code 2: unknown service Nobody"),
            std::string::npos);
}

TEST_F(NetTest, LauncherWithoutPortIsAnError) {
  CNSession::LaunchOnDemandServiceReq request = Request("LogManager");
  CNSession::LaunchOnDemandServiceDetails details;
  EXPECT_EQ(FXErrorUtil::GetErrNo(JXOnDemandSvcClient().SubmitTask(request, details)), 22);
}

// ---- Pools

TEST_F(NetTest, PoolRecordsTuningAndCountsBusySessions) {
  FakeService service;
  JXOnDemandSvcNetPool pool;
  pool.setOdsGuid("G1");
  ASSERT_OK(pool.initNetworkPool(CSessionPort(service.port(), 99), "127.0.0.1", "client", 3600,
                                 kAnswerSec, 0, 10, 0));
  EXPECT_EQ(pool.tuning(), (std::array<unsigned long, 5>{3600, kAnswerSec, 0, 10, 0}));
  EXPECT_EQ(pool.secondPort(), 99u);
  EXPECT_EQ(pool.odsGuid(), "G1");
  CJxNetwork* a = nullptr;
  CJxNetwork* b = nullptr;
  ASSERT_OK(pool.getSessionObject(a));
  ASSERT_OK(pool.getSessionObject(b));
  EXPECT_NE(a, b);
  EXPECT_EQ(pool.getCurrentBusySessionCount(), 2u);
  CJxNetwork foreign;
  EXPECT_FALSE(pool.releaseSessionObject(&foreign));
  EXPECT_TRUE(pool.releaseSessionObject(a));
  EXPECT_FALSE(pool.releaseSessionObject(a));
  CJxNetwork* c = nullptr;
  ASSERT_OK(pool.getSessionObject(c));
  EXPECT_EQ(c, a);  // the idle session is reused
  EXPECT_TRUE(pool.releaseSessionObject(b));
  EXPECT_TRUE(pool.releaseSessionObject(c));
  EXPECT_EQ(pool.getCurrentBusySessionCount(), 0u);
}

// The service stays silent for the request "x" itself, not for "the next
// record it reads": the second session's "y" travels on another connection,
// whose serving thread may read before the first one's does.
TEST_F(NetTest, PoolNeverHandsOutABrokenSessionAgain) {
  FakeService service;
  service.SetHandler([](const CNMessageBase& request) -> std::unique_ptr<CNMessageBase> {
    const auto& asked = static_cast<const CNSession::LaunchOnDemandServiceReq&>(request);
    if (asked.serviceName() == "x") return nullptr;  // no answer
    return request.Clone();
  });
  JxNetworkPool pool;
  ASSERT_OK(pool.initNetworkPool(service.port(), "127.0.0.1", "client", 0, kAnswerSec, 0, 0, 0));
  CJxNetwork* session = nullptr;
  ASSERT_OK(pool.getSessionObject(session));
  bool failed = false;
  ASSERT_OK(session->SendXMLMessage(Request("x"), 0, kAnswerSec, failed));
  CNMessageBase* raw = nullptr;
  EXPECT_TRUE(session->ReceiveXMLMessage(nullptr, raw, nullptr, 0, 1, failed).IsError());
  EXPECT_TRUE(failed);
  EXPECT_TRUE(pool.releaseSessionObject(session));
  EXPECT_EQ(pool.openSessionCount(), 0u);
  ASSERT_OK(pool.getSessionObject(session));
  ASSERT_OK(session->SendXMLMessage(Request("y"), 0, kAnswerSec, failed));
  ASSERT_OK(session->ReceiveXMLMessage(nullptr, raw, nullptr, 0, kAnswerSec, failed));
  std::unique_ptr<CNMessageBase> reply(raw);
  EXPECT_EQ(static_cast<CNSession::LaunchOnDemandServiceReq&>(*reply).serviceName(), "y");
  EXPECT_TRUE(pool.releaseSessionObject(session));
}

// A full pool is busy, not failed: a caller waits for a session to come
// back (and gets it), or for the pool's time-out counted from its own call,
// then gets code 16; the busy sessions stay good.
TEST_F(NetTest, FullPoolWaitsForAFreeSessionThenAnswersBusy) {
  FakeService service;
  JxNetworkPool pool;
  // At most 2 sessions. The pool's time-out, 200 "seconds", is its wait for
  // a free session, 4 s at the tests' unit: long enough that no load
  // stretches that wait to twice as long. It bounds the pool's connects too,
  // which get the event bound.
  constexpr int kPoolSec = 200;
  constexpr long long kPoolWaitMs = kPoolSec * static_cast<long long>(kUnitMs);
  CJxNetwork* a = nullptr;
  CJxNetwork* b = nullptr;
  {
    UnitWhile connects(idxtest::UnitLastingTheEventBound(kPoolSec));
    ASSERT_OK(pool.initNetworkPool(service.port(), "127.0.0.1", "c", 0, kPoolSec, 0, 2, 0));
    ASSERT_OK(pool.getSessionObject(a));
    ASSERT_OK(pool.getSessionObject(b));
  }
  CJxNetwork* c = nullptr;
  const auto called = std::chrono::steady_clock::now();
  const CZoError busy = pool.getSessionObject(c);
  const auto busyAfter = std::chrono::steady_clock::now() - called;
  const auto busyAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(busyAfter).count();
  EXPECT_EQ(FXErrorUtil::GetErrNo(busy), JxNetworkPool::kBusyCode) << busy.AsString();
  EXPECT_GE(busyAfterMs, kPoolWaitMs);
  EXPECT_LT(busyAfterMs, 2 * kPoolWaitMs);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(pool.getCurrentBusySessionCount(), 2u);
  bool failed = false;
  ASSERT_OK(a->SendXMLMessage(Request("still good"), 0, kAnswerSec, failed));
  CNMessageBase* raw = nullptr;
  ASSERT_OK(a->ReceiveXMLMessage(nullptr, raw, nullptr, 0, kAnswerSec, failed));
  delete raw;

  EXPECT_TRUE(pool.releaseSessionObject(a));
  EXPECT_TRUE(pool.releaseSessionObject(b));

  // A caller already waiting gets the session given back (its wait lasts
  // the event bound).
  JxNetworkPool patient;
  ASSERT_OK(patient.initNetworkPool(service.port(), "127.0.0.1", "c", 0, kAnswerSec, 0, 2, 0));
  ASSERT_OK(patient.getSessionObject(a));
  ASSERT_OK(patient.getSessionObject(b));
  CZoError waited = FXErrorUtil::ErrorErrNo(FXLOC, 1, "not run");
  std::thread waiter([&] { waited = patient.getSessionObject(c); });
  EXPECT_TRUE(idxtest::WaitFor([&] { return patient.waitingCount() != 0; }));
  EXPECT_EQ(patient.waitingCount(), 1u);
  EXPECT_TRUE(patient.releaseSessionObject(a));
  waiter.join();
  ASSERT_OK(waited);
  EXPECT_EQ(c, a);
  EXPECT_TRUE(patient.releaseSessionObject(b));
  EXPECT_TRUE(patient.releaseSessionObject(c));
}

// A peer that answers every request twice, the copy once the next request
// has arrived: each exchange through the pool's one reused session gets the
// answer to its own request, the late copy of the previous answer being
// dropped.
TEST_F(NetTest, PooledSessionNeverTakesAnotherRequestsAnswer) {
  FakeService service;
  service.SetMode(FakeService::Mode::kTwice);
  JxNetworkPool pool;
  ASSERT_OK(pool.initNetworkPool(service.port(), "127.0.0.1", "c", 0, kAnswerSec, 0, 1, 0));
  const uint64_t droppedBefore = CJxNetwork::DroppedAnswers();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    CJxNetwork* session = nullptr;
    ASSERT_OK(pool.getSessionObject(session));
    bool failed = false;
    ASSERT_OK(
        session->SendXMLMessage(Request("request " + std::to_string(i)), 0, kAnswerSec, failed));
    CNMessageBase* raw = nullptr;
    const CZoError received =
        session->ReceiveXMLMessage(nullptr, raw, nullptr, 0, kAnswerSec, failed);
    std::unique_ptr<CNMessageBase> reply(raw);
    EXPECT_TRUE(pool.releaseSessionObject(session));
    ASSERT_OK(received);
    EXPECT_EQ(static_cast<CNSession::LaunchOnDemandServiceReq&>(*reply).serviceName(),
              "request " + std::to_string(i));
  }
  // The pool kept its session, so the late copies really were read past:
  // one before each answer but the first.
  EXPECT_EQ(service.Connections(), 1u);
  EXPECT_EQ(CJxNetwork::DroppedAnswers() - droppedBefore, 19u);
}

// Answers are matched by number, not by timing: an answer frame to another
// request is dropped with its payload, one to this request taken; frames of
// a peer that only sends requests are always taken.
TEST_F(NetTest, AnswerToAnotherRequestIsDroppedWhole) {
  const std::string big(3u << 20, 'x');
  LoopbackListener peer([&](CJxNetwork& s) {
    std::string request;
    if (s.ReceiveXdrMessage(request, nullptr, kAnswerSec).IsError()) return;
    // A forged stale answer (to request 7, never sent), large, then the
    // true answer.
    JxNetworkFormat::FrameHeader header;
    header.kind = JxNetworkFormat::kKindXdr;
    header.flags = JxNetworkFormat::kFlagAnswer;
    header.request = 7;
    header.length = static_cast<uint32_t>(big.size());
    unsigned char bytes[JxNetworkFormat::kHeaderBytes];
    JxNetworkFormat::EncodeHeader(header, bytes);
    SendRaw(s.fd(), std::string(reinterpret_cast<char*>(bytes), sizeof(bytes)) + big);
    (void)s.SendXdrMessage("answer to " + request, 0, kAnswerSec);
  });
  CJxNetwork session;
  ASSERT_OK(session.Connect("127.0.0.1", peer.port(), kAnswerSec));
  const uint64_t droppedBefore = CJxNetwork::DroppedAnswers();
  ASSERT_OK(session.SendXdrMessage("one", 0, kAnswerSec));
  std::string answer;
  ASSERT_OK(session.ReceiveXdrMessage(answer, nullptr, kAnswerSec));
  EXPECT_EQ(answer, "answer to one");
  EXPECT_EQ(CJxNetwork::DroppedAnswers() - droppedBefore, 1u);
  EXPECT_TRUE(session.IsUsable());
}

// A service that sends a record of its own before any request, then answers
// every request twice, 30 ms apart: whether or not the caller reads that
// first record, each exchange gets the answer to its own request, and the
// service receives every request. Also through a pool, whose session goes
// idle between exchanges.
TEST_F(NetTest, PeerThatSpeaksFirstAndAnswersTwiceGetsEveryRequestAndCrossesNoAnswer) {
  constexpr int kWaitSec = 3000;
  constexpr int kExchanges = 25;
  std::mutex mutex;
  std::vector<std::string> received;
  LoopbackListener service([&](CJxNetwork& s) {
    bool failed = false;
    if (s.SendXMLMessage(Request("first"), 0, kWaitSec, failed).IsError()) return;
    for (;;) {
      CNMessageBase* raw = nullptr;
      if (s.ReceiveXMLMessage(nullptr, raw, nullptr, 0, kWaitSec, failed).IsError()) return;
      std::unique_ptr<CNMessageBase> request(raw);
      const std::string name =
          static_cast<CNSession::LaunchOnDemandServiceReq&>(*request).serviceName();
      {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(name);
      }
      const auto answer = Request("answer to " + name);
      if (s.SendXMLMessage(answer, 0, kWaitSec, failed).IsError()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (s.SendXMLMessage(answer, 0, kWaitSec, failed).IsError()) return;
    }
  });
  auto receive = [](CJxNetwork& session, std::string& name) {
    CNMessageBase* raw = nullptr;
    bool failed = false;
    const CZoError error = session.ReceiveXMLMessage(nullptr, raw, nullptr, 0, kWaitSec, failed);
    std::unique_ptr<CNMessageBase> reply(raw);
    if (!error.IsError())
      name = static_cast<CNSession::LaunchOnDemandServiceReq&>(*reply).serviceName();
    return error;
  };
  struct Case {
    const char* name;
    bool readsFirst;
    bool pooled;
  };
  for (const Case& c :
       {Case{"reads the first record", true, false}, Case{"never reads it", false, false},
        Case{"through a pool", false, true}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.clear();
    }
    JxNetworkPool pool;
    ASSERT_OK(pool.initNetworkPool(service.port(), "127.0.0.1", "c", 0, kAnswerSec, 0, 1, 0));
    CJxNetwork direct;
    if (!c.pooled) {
      ASSERT_OK(direct.Connect("127.0.0.1", service.port(), kAnswerSec));
    }
    if (c.readsFirst) {
      std::string first;
      ASSERT_OK(receive(direct, first));
      EXPECT_EQ(first, "first");
    }
    std::vector<std::string> sent;
    for (int i = 0; i < kExchanges; ++i) {
      const std::string name = std::string(c.name) + " " + std::to_string(i);
      CJxNetwork* session = &direct;
      if (c.pooled) {
        ASSERT_OK(pool.getSessionObject(session));
      }
      bool failed = false;
      CZoError error = session->SendXMLMessage(Request(name), 0, kWaitSec, failed);
      std::string answer;
      if (!error.IsError()) error = receive(*session, answer);
      if (c.pooled) {
        EXPECT_TRUE(pool.releaseSessionObject(session));
      }
      SCOPED_TRACE(name);
      ASSERT_OK(error);
      EXPECT_EQ(answer, "answer to " + name);
      sent.push_back(name);
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, sent);
  }
}

// A peer that always has another stale answer ready never lets a read wait:
// the receive still ends at its deadline, while the peer goes on sending.
TEST_F(NetTest, DroppingAnswersKeepsToTheDeadline) {
  for (const uint32_t payload : {0u, 64u * 1024u}) {
    SCOPED_TRACE(payload);
    std::atomic<bool> flooding{true};
    LoopbackListener peer([&](CJxNetwork& s) {
      std::string request;
      if (s.ReceiveXdrMessage(request, nullptr, 3000).IsError()) return;
      JxNetworkFormat::FrameHeader header;
      header.kind = JxNetworkFormat::kKindXdr;
      header.flags = JxNetworkFormat::kFlagAnswer;
      header.request = 7;  // never asked
      header.length = payload;
      std::string frame(JxNetworkFormat::kHeaderBytes, '\0');
      JxNetworkFormat::EncodeHeader(header, reinterpret_cast<unsigned char*>(&frame[0]));
      frame.append(payload, 's');
      std::string batch;
      while (batch.size() < 256 * 1024) batch += frame;
      // Until the receiver closes, 60 s at most.
      const auto end = std::chrono::steady_clock::now() + idxtest::kEventBound;
      while (std::chrono::steady_clock::now() < end &&
             ZoSocketIo::SendAll(s.fd(), batch.data(), batch.size(), end).Ok()) {
      }
      flooding = false;
    });
    CJxNetwork session;
    ASSERT_OK(session.Connect("127.0.0.1", peer.port(), kAnswerSec));
    ASSERT_OK(session.SendXdrMessage("ask", 0, kAnswerSec));
    std::string answer;
    const CZoError error = session.ReceiveXdrMessage(answer, nullptr, 5);
    EXPECT_TRUE(flooding.load()) << "returned only when the peer stopped";
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), ETIMEDOUT) << error.AsString();
    EXPECT_TRUE(session.IsBroken());
    session.Reset();  // the peer's send fails: it stops
  }
}

// A pushed file that brings more than the memory at hand (48 MiB to a
// process with 40 MiB to spare, in a child process): the reception fails
// with ENOMEM and the process lives on.
TEST_F(NetTest, PushedFileOverTheMemoryAtHandFailsAndTheProcessLives) {
  IDX_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT();
  EXPECT_TRUE(idxtest::InChildProcess([] {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 3;
    CJxNetwork sender;
    if (sender.Adopt(fds[1], "receiver").IsError()) return 5;
    std::vector<char> piece(JxNetworkFormat::kFilePieceBytes, 'p');  // mapped before the limit
    // The sender's stack and its own piece buffer are mapped before the
    // limit, too: the limit waits until the sender fills its first piece, so
    // a sender that a busy machine starts late does not meet it.
    std::atomic<bool> filling{false};
    std::thread writer([&sender, &piece, &filling] {
      (void)sender.PushFileStream(
          "big.log", 48u << 20,
          [&piece, &filling](char* buffer, size_t n) {
            filling = true;
            std::memcpy(buffer, piece.data(), n);
            return CZoError::Success();
          },
          3000);
    });
    if (!idxtest::WaitFor([&] { return filling.load(); })) ::_exit(7);
    if (!idxtest::LimitAddressSpace(40u << 20)) ::_exit(3);
    int result = 6;
    {
      CJxNetwork session;
      if (session.Adopt(fds[0], "sender").IsError()) ::_exit(5);
      std::string name, content;
      const CZoError error = session.ReceiveFile(name, content, 3000);
      if (FXErrorUtil::GetErrNo(error) == ENOMEM && session.IsBroken() && content.empty()) {
        result = 0;
      }
    }  // closes the socket: the writer stops
    writer.join();
    return result;
  }));
}

// A session going back idle keeps at most a small buffer, whatever frames
// it moved; the memory in use comes back down with it.
TEST_F(NetTest, IdleSessionsGiveTheirBuffersBack) {
  // Generous for sanitizer builds on loaded machines: a pass never waits.
  constexpr int kWaitSec = 3000;
  // Heap and mapped chunks alike: a large buffer may live in either.
  auto inUse = [] {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  // An echoing peer (in this process) that keeps nothing of what it
  // received; `answered` counts the exchanges it is wholly done with.
  std::atomic<int> answered{0};
  LoopbackListener service([&answered](CJxNetwork& s) {
    for (;;) {
      CNMessageBase* raw = nullptr;
      bool failed = false;
      if (s.ReceiveXMLMessage(nullptr, raw, nullptr, 0, kWaitSec, failed).IsError()) return;
      {
        std::unique_ptr<CNMessageBase> request(raw);
        if (s.SendXMLMessage(*request, 0, kWaitSec, failed).IsError()) return;
      }
      ++answered;
    }
  });
  JxNetworkPool pool;
  ASSERT_OK(pool.initNetworkPool(service.port(), "127.0.0.1", "c", 0, kAnswerSec, 0, 4, 0));
  CNSession::LaunchOnDemandServiceReq large = Request("large");
  large.setCommandLine(std::string(6u << 20, 'c'));
  const size_t inUseBefore = inUse();
  std::vector<CJxNetwork*> sessions(4, nullptr);
  for (CJxNetwork*& session : sessions) ASSERT_OK(pool.getSessionObject(session));
  for (CJxNetwork* session : sessions) {
    bool failed = false;
    ASSERT_OK(session->SendXMLMessage(large, 0, kWaitSec, failed));
    CNMessageBase* raw = nullptr;
    ASSERT_OK(session->ReceiveXMLMessage(nullptr, raw, nullptr, 0, kWaitSec, failed));
    delete raw;
  }
  for (CJxNetwork* session : sessions) {
    EXPECT_TRUE(pool.releaseSessionObject(session));
    EXPECT_LE(session->BufferCapacity(), CJxNetwork::kIdleBufferBytes);  // idle, still pooled
  }
  EXPECT_EQ(pool.openSessionCount(), 4u);
  ASSERT_TRUE(idxtest::WaitFor([&] { return answered.load() >= 4; }));
  ASSERT_EQ(answered.load(), 4);
  const size_t inUseAfter = inUse();
  EXPECT_LT(inUseAfter, inUseBefore + (4u << 20)) << inUseBefore << " -> " << inUseAfter;
}

TEST_F(NetTest, PoolLimitTerminateAndCheckConnections) {
  // The pool's time-out is its default: its connects get the event bound;
  // the wait of a caller of the full pool, meant to run out, lasts 600 ms.
  UnitWhile connects(idxtest::UnitLastingTheEventBound(JxNetworkPool::kDefaultConnectTimeoutSec));
  idxtest::ManualClock clock;
  FakeService service;
  JxNetworkPool pool;
  ASSERT_OK(pool.initNetworkPool(service.port(), "127.0.0.1", "c", 60, 0, 0, 2, 0));
  CJxNetwork* a = nullptr;
  CJxNetwork* b = nullptr;
  CJxNetwork* c = nullptr;
  ASSERT_OK(pool.getSessionObject(a));
  ASSERT_OK(pool.getSessionObject(b));
  {
    UnitWhile runsOut(kUnitMs);
    EXPECT_EQ(FXErrorUtil::GetErrNo(pool.getSessionObject(c)), JxNetworkPool::kBusyCode);
  }
  pool.terminateAllSessions();
  EXPECT_EQ(pool.getCurrentBusySessionCount(), 2u);  // busy sessions finish first
  EXPECT_TRUE(pool.releaseSessionObject(a));
  EXPECT_TRUE(pool.releaseSessionObject(b));
  EXPECT_EQ(pool.openSessionCount(), 0u);
  ASSERT_OK(pool.getSessionObject(a));  // the pool stays usable
  EXPECT_TRUE(pool.releaseSessionObject(a));
  clock.AdvanceMs(60'000);
  pool.checkConnections();
  EXPECT_EQ(pool.openSessionCount(), 1u);  // 60 s idle is not too old
  clock.AdvanceMs(1);
  pool.checkConnections();
  EXPECT_EQ(pool.openSessionCount(), 0u);

  const size_t accepted = service.Connections();
  ASSERT_OK(pool.getSessionObject(a));
  EXPECT_TRUE(pool.releaseSessionObject(a));
  ASSERT_TRUE(service.WaitConnections(accepted + 1));
  service.DropConnections();
  // The peer's close reaches the socket soon, or late on a loaded machine.
  EXPECT_TRUE(idxtest::WaitFor(
      [&] {
        // Dropped again each round: the count the wait above saw may have
        // been an earlier connection's, with this session's accept to come.
        service.DropConnections();
        pool.checkConnections();
        return pool.openSessionCount() == 0;
      },
      idxtest::kEventBound, std::chrono::milliseconds(5)));
}

TEST_F(NetTest, PoolByServiceNameAndBadSetUps) {
  FakeService service;
  JXPlatformInfo store;
  ASSERT_NE(store.setNumber(JxNetworkPool::kServicesSection, "EvMgrS", service.port()), 0);
  JxNetworkPool byService;
  ASSERT_OK(byService.initNetworkPool("EvMgrS", "127.0.0.1", "", 0, kAnswerSec, 0, 0, 0));
  EXPECT_EQ(byService.port(), service.port());
  JxNetworkPool unknown;
  EXPECT_EQ(FXErrorUtil::GetErrNo(unknown.initNetworkPool("Nope", "127.0.0.1", "", 0, 0, 0, 0, 0)),
            2);
  CJxNetwork* session = nullptr;
  EXPECT_TRUE(unknown.getSessionObject(session).IsError());
  JxNetworkPool zero;
  EXPECT_EQ(FXErrorUtil::GetErrNo(zero.initNetworkPool(0ul, "127.0.0.1", "", 0, 0, 0, 0, 0)), 22);
}

}  // namespace
