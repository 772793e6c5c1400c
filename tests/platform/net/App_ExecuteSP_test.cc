/*
 * Tests App_ExecuteSP, which sends a tagged XML request to a central server and hands back its
 * answer. Each test scripts a FakeCentralServer by tag, makes a call, then checks four things: the
 * answer string, the errno in GetLastError, the requests the fake recorded and the error lines in
 * the log. Host, port and time-outs come from settings that the tests rewrite through
 * JXPlatformInfo or FakeCentralServer. SetUp makes a fresh fake and restores the default client
 * time-outs, so no test inherits another's script or time-outs.
 */
#include "platform/net/App_ExecuteSP.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/net/CentralServerFormat.h"
#include "platform/net/ZoSocketSys.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/WaitFor.h"

namespace {

using idxtest::FakeCentralServer;
namespace wire = CentralServerFormat;

constexpr uint64_t kTag = 0x1e3ae48full;
constexpr const char* kRequest = "<IndexCacheStats clientId=\"7\"/>";

class AppExecuteSPTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    m_server = std::make_unique<FakeCentralServer>();
    // With no arguments this restores the default time-outs; the tests that shorten them call it
    // with two values, the second being the read time-out.
    FakeCentralServer::SetClientTimeouts();
  }
  void TearDown() override {
    m_server.reset();
    PlatformTest::TearDown();
  }

  // Runs one call through the int interface; the answer starts as "before".
  int Call(uint64_t tag, const std::string& request, std::string* answer) {
    *answer = "before";
    // The answer is seeded with "before" so that failing tests can prove the call never wrote to
    // it.
    return m_sp.executeStoredProcedure(tag, request, *answer, nullptr);
  }
  // This reduces the last CZoError to its errno, which the failure tests compare against
  // EREMOTEIO, ECONNRESET, EPROTO and the others.
  int LastCode() const { return FXErrorUtil::GetErrNo(m_sp.GetLastError()); }

  // Log records at level -1 are the error lines; m_log comes from PlatformTest and is cleared
  // between the cases of a table.
  std::vector<EvLogRecord> ErrorLines() const {
    std::vector<EvLogRecord> out;
    for (const auto& record : m_log->Records()) {
      if (record.level == -1) out.push_back(record);
    }
    return out;
  }

  std::unique_ptr<FakeCentralServer> m_server;
  // A single client is shared by the calls within a test; the threaded tests give each thread its
  // own App_ExecuteSP.
  App_ExecuteSP m_sp;
};

TEST_F(AppExecuteSPTest, AnswerReachesTheCallerAndTheRequestTheServer) {
  m_server->Answer(kTag, "<Ack/>");
  std::string answer;
  ASSERT_EQ(Call(kTag, kRequest, &answer), 0) << m_sp.GetLastError().AsString();
  EXPECT_EQ(answer, "<Ack/>");
  EXPECT_FALSE(m_sp.GetLastError().IsError());

  const auto requests = m_server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].tag, kTag);
  EXPECT_EQ(requests[0].xml, kRequest);
  EXPECT_TRUE(ErrorLines().empty());
}

// Texts travel byte for byte, whatever their size or content.
TEST_F(AppExecuteSPTest, TextsArriveWhole) {
  std::string big(3 * 1024 * 1024 + 17, 'x');
  // Every 4099th byte becomes i % 251, so the text carries NUL and high bytes: i = 0 gives 0 and i
  // = 4099 gives 83.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>(i % 251);
  // The explicit length 3 keeps the NUL inside "a\0b", where a C-string constructor would stop
  // before it.
  const std::string request = std::string("a\0b", 3) + big;
  m_server->Handle(kTag, [](const FakeCentralServer::Request& r) {
    FakeCentralServer::Reply reply;
    reply.xml = r.xml + "!";  // echo: proves the server saw every byte
    return reply;
  });
  std::string answer;
  ASSERT_EQ(Call(kTag, request, &answer), 0) << m_sp.GetLastError().AsString();
  EXPECT_EQ(answer, request + "!");
}

TEST_F(AppExecuteSPTest, EmptyAnswerIsSuccess) {
  m_server->AnswerEmpty(kTag);
  std::string answer;
  ASSERT_EQ(Call(kTag, kRequest, &answer), 0) << m_sp.GetLastError().AsString();
  EXPECT_EQ(answer, "");
}

// The transport does not read the XML: checking it is the caller's job.
TEST_F(AppExecuteSPTest, MalformedXmlIsPassedOn) {
  m_server->AnswerMalformedXml(kTag);
  std::string answer;
  ASSERT_EQ(Call(kTag, kRequest, &answer), 0) << m_sp.GetLastError().AsString();
  EXPECT_EQ(answer, FakeCentralServer::MalformedXml());
}

TEST_F(AppExecuteSPTest, EmptyRequestIsSent) {
  m_server->Answer(kTag, "<A/>");
  std::string answer;
  ASSERT_EQ(Call(kTag, "", &answer), 0) << m_sp.GetLastError().AsString();
  ASSERT_EQ(m_server->Requests().size(), 1u);
  EXPECT_EQ(m_server->Requests()[0].xml, "");
}

// Every way the server can let the call down is a failure that leaves the
// answer untouched, keeps its cause and writes one error line without the
// texts.
TEST_F(AppExecuteSPTest, ServerFailuresFailTheCall) {
  const std::string secret = "<Answer password=\"hunter2\"/>";
  // This builds a well-formed answer frame; each broken case then corrupts or truncates one of
  // these frames.
  const auto answerFrame = [](uint64_t tag, int32_t status, const std::string& xml) {
    return wire::EncodeFrame(wire::kKindAnswer, tag, status, xml);
  };
  std::string badMagic = answerFrame(kTag, 0, "<A/>");
  // The first byte is overwritten, which spoils the frame's magic while keeping its length.
  badMagic[0] = 'Z';
  std::string hugeLength = answerFrame(kTag, 0, "");
  // Byte 20 is the top byte of the big-endian length field, the same field the lying frame at the
  // end of this file writes, so the announced length becomes far larger than the limit.
  hugeLength[20] = 0x7f;

  const struct {
    const char* name;
    std::function<void(FakeCentralServer&)> script;
    // This is the errno each case must leave; protocol breaches map to EPROTO and cut-off streams
    // to ECONNRESET.
    int code;
  } cases[] = {
      {"non-zero status", [&](FakeCentralServer& s) { s.AnswerStatus(kTag, 3, secret); },
       EREMOTEIO},
      {"negative status", [&](FakeCentralServer& s) { s.AnswerStatus(kTag, -1); }, EREMOTEIO},
      {"unknown procedure", [](FakeCentralServer&) {}, EREMOTEIO},
      {"closed connection", [](FakeCentralServer& s) { s.CloseConnection(kTag); }, ECONNRESET},
      {"short header",
       [&](FakeCentralServer& s) { s.SendRaw(kTag, answerFrame(kTag, 0, "").substr(0, 10)); },
       ECONNRESET},
      {"short text",
       [&](FakeCentralServer& s) {
         const std::string frame = answerFrame(kTag, 0, secret);
         s.SendRaw(kTag, frame.substr(0, frame.size() - 3));
       },
       ECONNRESET},
      {"bad magic", [&](FakeCentralServer& s) { s.SendRaw(kTag, badMagic); }, EPROTO},
      {"request kind",
       [&](FakeCentralServer& s) {
         s.SendRaw(kTag, wire::EncodeFrame(wire::kKindRequest, kTag, 0, "<A/>"));
       },
       EPROTO},
      {"length over the limit", [&](FakeCentralServer& s) { s.SendRaw(kTag, hugeLength); }, EPROTO},
      {"answer of another procedure",
       [&](FakeCentralServer& s) { s.SendRaw(kTag, answerFrame(kTag + 1, 0, "<A/>")); }, EPROTO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case keeps the scripts apart; the call reaches this new fake, since
    // its request count is checked to be exactly one.
    auto server = std::make_unique<FakeCentralServer>();
    c.script(*server);
    m_log->Clear();
    std::string answer;
    EXPECT_NE(Call(kTag, kRequest, &answer), 0);
    EXPECT_EQ(answer, "before");
    EXPECT_EQ(LastCode(), c.code) << m_sp.GetLastError().AsString();
    // Each failure comes after the request was sent, so the request must arrive once and is never
    // retried.
    EXPECT_EQ(server->Requests().size(), 1u);

    const auto lines = ErrorLines();
    ASSERT_EQ(lines.size(), 1u);
    // The error line names the tag in hex, so a failure can be traced to its procedure.
    EXPECT_NE(lines[0].message.find("0x1e3ae48f"), std::string::npos) << lines[0].message;
    // The check covers every log record, not just the error lines, so neither the request text nor
    // the secret in the answer is logged at any level.
    for (const auto& record : m_log->Records()) {
      EXPECT_EQ(record.message.find("hunter2"), std::string::npos);
      EXPECT_EQ(record.message.find("IndexCacheStats"), std::string::npos);
    }
  }
}

TEST_F(AppExecuteSPTest, StatusIsInTheError) {
  m_server->AnswerStatus(kTag, 42);
  std::string answer;
  EXPECT_NE(Call(kTag, kRequest, &answer), 0);
  EXPECT_NE(m_sp.GetLastError().AsString().find("status 42"), std::string::npos)
      << m_sp.GetLastError().AsString();
}

// A server that takes the request and never answers fails the call once the
// read time-out has passed.
TEST_F(AppExecuteSPTest, SilentServerTimesOut) {
  // The read time-out is 150 ms, short enough for the silent fake to make the call fail quickly.
  FakeCentralServer::SetClientTimeouts(5000, 150);
  m_server->StaySilent(kTag);
  std::string answer;
  EXPECT_NE(Call(kTag, kRequest, &answer), 0);
  EXPECT_EQ(LastCode(), ETIMEDOUT) << m_sp.GetLastError().AsString();
  EXPECT_EQ(answer, "before");
  EXPECT_EQ(m_server->Requests().size(), 1u);

  // The connection that timed out is not reused: the next call gets its own.
  FakeCentralServer::SetClientTimeouts();
  m_server->Answer(kTag, "<A/>");
  ASSERT_EQ(Call(kTag, kRequest, &answer), 0) << m_sp.GetLastError().AsString();
  EXPECT_EQ(answer, "<A/>");
}

// The answer comes only once the call has given up, however the threads
// are scheduled.
TEST_F(AppExecuteSPTest, LateAnswerAfterTheTimeOutFails) {
  FakeCentralServer::SetClientTimeouts(5000, 100);
  std::promise<void> gaveUp;
  // The handler keeps a copy of the shared future and answers only after set_value, which runs
  // after Call returns, or after kEventBound at most.
  std::shared_future<void> callOver = gaveUp.get_future().share();
  m_server->Handle(kTag, [callOver](const FakeCentralServer::Request&) {
    (void)callOver.wait_for(idxtest::kEventBound);
    FakeCentralServer::Reply reply;
    reply.xml = "<Late/>";
    return reply;
  });
  std::string answer;
  const int result = Call(kTag, kRequest, &answer);
  // This release has to come after Call; releasing earlier would let the answer arrive in time.
  gaveUp.set_value();
  EXPECT_NE(result, 0);
  EXPECT_EQ(LastCode(), ETIMEDOUT);
  EXPECT_EQ(answer, "before");
}

// A call the server never answers does not hold up calls on other threads.
TEST_F(AppExecuteSPTest, SilentCallDoesNotBlockOthers) {
  // Tag 1 is never answered, while tags 2 to 9 each get an answer that names their tag.
  m_server->StaySilent(1);
  constexpr int kThreads = 8;
  for (int i = 2; i < 2 + kThreads; ++i) {
    m_server->Answer(i, "<R n=\"" + std::to_string(i) + "\"/>");
  }
  int silentResult = 0;
  std::string silentAnswer;
  std::thread silent([&] {
    App_ExecuteSP sp;
    silentResult = sp.executeStoredProcedure(1, "<S/>", silentAnswer, nullptr);
  });
  // The answered calls start only once the silent request has reached the fake, so they run while
  // that call is still waiting.
  EXPECT_TRUE(idxtest::WaitFor([&] { return !m_server->RequestsFor(1).empty(); }));

  std::vector<std::thread> threads;
  // The -2 entries differ from 0, so a thread that never stored its result fails the check.
  std::vector<int> results(kThreads, -2);
  std::vector<std::string> answers(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      App_ExecuteSP sp;
      results[i] = sp.executeStoredProcedure(i + 2, "<Q/>", answers[i], nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 0);
    EXPECT_EQ(answers[i], "<R n=\"" + std::to_string(i + 2) + "\"/>");
  }
  // Eight answered requests plus the silent one make nine.
  EXPECT_EQ(m_server->Requests().size(), static_cast<size_t>(kThreads + 1));

  // Destroying the fake ends the silent call, which must fail; the thread is joined only after
  // that.
  m_server.reset();  // ends the silent call
  silent.join();
  EXPECT_NE(silentResult, 0);
}

// Settings that cannot name a central server, or a time-out that would
// never wait, fail before any connection is made.
TEST_F(AppExecuteSPTest, BadSettingsFailWithoutAConnection) {
  const struct {
    const char* name;
    const char* key;
    const char* value;  // null: remove the value
  } cases[] = {
      {"no host", App_ExecuteSP::kHostKey, nullptr},
      {"empty host", App_ExecuteSP::kHostKey, ""},
      {"no port", App_ExecuteSP::kPortKey, nullptr},
      {"port 0", App_ExecuteSP::kPortKey, "0"},
      {"port too big", App_ExecuteSP::kPortKey, "65536"},
      {"port not a number", App_ExecuteSP::kPortKey, "http"},
      {"connect time-out 0", App_ExecuteSP::kConnectTimeoutKey, "0"},
      {"read time-out 0", App_ExecuteSP::kReadTimeoutKey, "0"},
      {"read time-out negative", App_ExecuteSP::kReadTimeoutKey, "-5"},
  };
  m_server->Answer(kTag, "<A/>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings and time-outs are rewritten for each case, so only the key the case changes is bad.
    m_server->WriteSettings();
    FakeCentralServer::SetClientTimeouts();
    JXPlatformInfo store;
    if (c.value == nullptr) {
      ASSERT_NE(store.delRegField(App_ExecuteSP::kSection, c.key), 0);
    } else {
      ASSERT_NE(store.setRegString(App_ExecuteSP::kSection, c.key, c.value), 0);
    }
    std::string answer;
    EXPECT_NE(Call(kTag, kRequest, &answer), 0);
    // 22 is EINVAL, the code every bad setting yields.
    EXPECT_EQ(LastCode(), 22) << m_sp.GetLastError().AsString();
    EXPECT_EQ(answer, "before");
  }
  // No case, across the whole table, lets a request reach the fake.
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(AppExecuteSPTest, DefaultTimeOutsNeedNoSetting) {
  JXPlatformInfo store;
  ASSERT_NE(store.delRegField(App_ExecuteSP::kSection, App_ExecuteSP::kConnectTimeoutKey), 0);
  ASSERT_NE(store.delRegField(App_ExecuteSP::kSection, App_ExecuteSP::kReadTimeoutKey), 0);
  m_server->Answer(kTag, "<A/>");
  std::string answer;
  ASSERT_EQ(Call(kTag, kRequest, &answer), 0) << m_sp.GetLastError().AsString();
  EXPECT_EQ(answer, "<A/>");
}

TEST_F(AppExecuteSPTest, NoServerListening) {
  // A port held by a socket that never listens: connections are refused, and
  // no other test can take the port meanwhile.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // With port 0, bind picks a free port, and getsockname reads back which one it took.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  JXPlatformInfo store;
  // sin_port is in network byte order, so ntohs converts it before it is stored as the port
  // setting.
  ASSERT_NE(
      store.setNumber(App_ExecuteSP::kSection, App_ExecuteSP::kPortKey, ntohs(address.sin_port)),
      0);

  std::string answer;
  EXPECT_NE(Call(kTag, kRequest, &answer), 0);
  EXPECT_EQ(LastCode(), ECONNREFUSED) << m_sp.GetLastError().AsString();
  EXPECT_EQ(ErrorLines().size(), 1u);
  ::close(fd);
}

TEST_F(AppExecuteSPTest, UnknownHost) {
  JXPlatformInfo store;
  // Names under .invalid never resolve, so the lookup fails and the call reports EHOSTUNREACH.
  ASSERT_NE(
      store.setRegString(App_ExecuteSP::kSection, App_ExecuteSP::kHostKey, "no-such-host.invalid"),
      0);
  std::string answer;
  EXPECT_NE(Call(kTag, kRequest, &answer), 0);
  EXPECT_EQ(LastCode(), EHOSTUNREACH) << m_sp.GetLastError().AsString();
}

TEST_F(AppExecuteSPTest, RequestOverTheLimitIsRefused) {
  // The request is one byte over the limit, and the CZoError interface refuses it before
  // connecting.
  const std::string request(wire::kMaxXmlBytes + 1, 'r');
  std::string answer = "before";
  const CZoError error = m_sp.ExecuteStoredProcedure(kTag, request, &answer);
  EXPECT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_EQ(answer, "before");
  EXPECT_TRUE(m_server->Requests().empty());
}

// The fake stops while a call waits on it: the call fails at once instead
// of waiting out its time-out, and the fake's destructor returns.
TEST_F(AppExecuteSPTest, ServerStopsDuringACall) {
  // The 60 s read time-out means that a prompt failure proves the fake's stop woke the call, not
  // the time-out.
  FakeCentralServer::SetClientTimeouts(5000, 60000);
  m_server->StaySilent(kTag);
  int result = 0;
  std::string answer = "before";
  std::thread caller([&] {
    App_ExecuteSP sp;
    result = sp.executeStoredProcedure(kTag, kRequest, answer, nullptr);
  });
  // This waits until the request has arrived, so that reset comes while the call is blocked
  // reading.
  EXPECT_TRUE(idxtest::WaitFor([&] { return !m_server->Requests().empty(); }));
  m_server.reset();
  caller.join();
  EXPECT_NE(result, 0);
  EXPECT_EQ(answer, "before");
}

// An answer header may announce up to the limit; the reader takes room only
// for the bytes that come (every receive it makes is small), so a server
// that announces much and sends little costs little.
TEST_F(AppExecuteSPTest, AnnouncedLengthCostsNothingUntilItArrives) {
  class LargestReceive : public ZoSocketApiWrapper {
   public:
    // It wraps the default socket API and forwards every call, recording only the largest receive
    // size.
    LargestReceive() : ZoSocketApiWrapper(ZoSocketSys::Default()) {}
    ssize_t Recv(int fd, void* buffer, size_t count, int flags) override {
      size_t seen = largest.load();
      // Compare-exchange raises `largest` only when count is bigger; on failure `seen` reloads and
      // the loop retries.
      while (count > seen && !largest.compare_exchange_weak(seen, count)) {
      }
      return ZoSocketApiWrapper::Recv(fd, buffer, count, flags);
    }
    std::atomic<size_t> largest{0};
  } sockets;
  // The frame carries 100 bytes of text, then bytes 20 to 23 are overwritten with kMaxXmlBytes,
  // most significant byte first.
  std::string lying = wire::EncodeFrame(wire::kKindAnswer, kTag, 0, std::string(100, 'x'));
  const uint32_t announced = wire::kMaxXmlBytes;
  lying[20] = static_cast<char>(announced >> 24);
  lying[21] = static_cast<char>(announced >> 16);
  lying[22] = static_cast<char>(announced >> 8);
  lying[23] = static_cast<char>(announced);
  m_server->SendRaw(kTag, lying);
  // The wrapper is installed only around the call, then the previous API is put back.
  ZoSocketApi* previous = ZoSocketSys::Install(&sockets);
  std::string answer;
  const int result = Call(kTag, kRequest, &answer);
  ZoSocketSys::Install(previous);
  EXPECT_NE(result, 0);
  // The announced bytes never arrive, and the call reports this as ECONNRESET, the same as the
  // short-text case.
  EXPECT_EQ(LastCode(), ECONNRESET);
  // No single receive asked for more than 1 MiB, even though the header announced the full limit.
  EXPECT_LE(sockets.largest.load(), size_t{1} << 20);
}

}  // namespace
