// The socket seam: an installed wrapper sees every socket call of the
// central-server transport, and a failure injected through it reaches the
// caller as its errno.
#include "platform/net/ZoSocketSys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/net/App_ExecuteSP.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"

namespace {

// The fake server is primed to answer this tag, and Call sends this same tag, so a request that
// gets through the sockets meets the scripted "<ok/>" reply.
constexpr uint64_t kTag = 0x1e3ae48full;

// Counts calls; fails connects or receives with a chosen errno when asked.
class ScriptedSockets : public ZoSocketApiWrapper {
 public:
  // The base wrapper is built over ZoSocketSys::Default(), so every call that is not failed here
  // passes on to the default socket API.
  ScriptedSockets() : ZoSocketApiWrapper(ZoSocketSys::Default()) {}
  int Socket(int domain, int type, int protocol) override {
    ++sockets;
    return ZoSocketApiWrapper::Socket(domain, type, protocol);
  }
  // A nonzero connectError makes Connect set errno and return -1 without calling the wrapped
  // connect, so no connection is attempted.
  int Connect(int fd, const sockaddr* address, socklen_t length) override {
    if (connectError != 0) {
      errno = connectError;
      return -1;
    }
    return ZoSocketApiWrapper::Connect(fd, address, length);
  }
  // Same pattern as Connect: with recvError set, no data is read and the caller sees -1 with that
  // errno.
  ssize_t Recv(int fd, void* buffer, size_t count, int flags) override {
    if (recvError != 0) {
      errno = recvError;
      return -1;
    }
    return ZoSocketApiWrapper::Recv(fd, buffer, count, flags);
  }
  // Close is counted before it is forwarded, so a close whose forwarded call fails still counts.
  int Close(int fd) override {
    ++closes;
    return ZoSocketApiWrapper::Close(fd);
  }
  // The tests read these counters through load().
  std::atomic<int> sockets{0};
  std::atomic<int> closes{0};
  // Zero means pass through. Any other value is the errno that the next and every later call of
  // that kind fails with.
  int connectError = 0;
  int recvError = 0;
};

class ZoSocketSysTest : public idxtest::PlatformTest {
 protected:
  // The server is created and its answer registered before the wrapper is installed. Install
  // returns the API it replaces, which TearDown puts back.
  void SetUp() override {
    PlatformTest::SetUp();
    m_server = std::make_unique<idxtest::FakeCentralServer>();
    idxtest::FakeCentralServer::SetClientTimeouts();
    m_server->Answer(kTag, "<ok/>");
    m_previous = ZoSocketSys::Install(&m_sockets);
  }
  // The previous API is restored before the server goes, so no later socket call reaches m_sockets
  // after the fixture is destroyed.
  void TearDown() override {
    (void)ZoSocketSys::Install(m_previous);  // gives back our own wrapper
    m_server.reset();
    PlatformTest::TearDown();
  }
  // Each call builds a fresh App_ExecuteSP, so no connection carries over from an earlier call.
  CZoError Call(std::string* answer) {
    App_ExecuteSP sp;
    return sp.ExecuteStoredProcedure(kTag, "<q/>", answer);
  }

  // The address of this member is what gets installed, so it must outlive the installation;
  // TearDown removes it first.
  ScriptedSockets m_sockets;
  ZoSocketApi* m_previous = nullptr;
  std::unique_ptr<idxtest::FakeCentralServer> m_server;
};

TEST_F(ZoSocketSysTest, CallsGoThroughTheInstalledApi) {
  std::string answer;
  ASSERT_OK(Call(&answer));
  EXPECT_EQ(answer, "<ok/>");
  EXPECT_EQ(m_sockets.sockets.load(), 1);
  EXPECT_EQ(m_sockets.closes.load(), 1);  // the one socket is closed after the call
}

// The cases are a refused connect, a reset receive and a receive without buffers. In each, exactly
// one of the two errors is nonzero, and that one is the code expected in the result.
TEST_F(ZoSocketSysTest, InjectedFailuresReachTheCaller) {
  struct Case {
    int connectError;
    int recvError;
  };
  const Case cases[] = {{ECONNREFUSED, 0}, {0, ECONNRESET}, {0, ENOBUFS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.connectError) + "/" + std::to_string(c.recvError));
    m_sockets.connectError = c.connectError;
    m_sockets.recvError = c.recvError;
    // Closes are counted per case against the running total, because the fixture and its counters
    // live through the whole loop.
    const int closesBefore = m_sockets.closes.load();
    std::string answer = "untouched";
    const CZoError error = Call(&answer);
    EXPECT_TRUE(error.HasCode(c.connectError != 0 ? c.connectError : c.recvError))
        << error.AsString();
    // A failed call must leave the output string as it was, not empty or half filled.
    EXPECT_EQ(answer, "untouched");
    EXPECT_EQ(m_sockets.closes.load(), closesBefore + 1);  // nothing leaks
  }
}

}  // namespace
