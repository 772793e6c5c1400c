/*
 * Checks ReceiveIndexUploadRequest, which reads one frame from a CJxNetwork session. It accepts
 * the frame only as an XDR JXS_PM_FILEXFER_PUT_BEGIN_REQ whose body has exactly
 * kFilexferRequestBytes, and decodes that body into a jxsFilexferRequest. Each test starts a
 * loopback peer that sends one chosen frame and connects the session to it, then inspects the
 * decoded request or the errno of the refusal. A guard struct around the request detects writes
 * past its bounds, and one test follows the request with PutFileResponse to receive the streamed
 * file itself.
 */
#include "actionlog/ReceiveIndexUploadRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/JxNetworkFormat.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SevenZipWriter.h"

namespace {

using I2::Utils::ReceiveIndexUploadRequest;

// The wait for a frame that comes: 60 s at the tests' 20 ms a second, a bound
// only a lost frame reaches (a busy machine may take far longer than the
// 200 ms of a 10 s wait to start the peer's thread).
constexpr int kAnswerSec = 3000;

class ReceiveIndexUploadRequestTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    idxtest::PlatformTest::SetUp();
    // One second of a session time-out lasts 20 ms here; TearDown sets the unit back before the
    // next test.
    CJxNetwork::SetTimeoutUnitMs(20);
  }
  void TearDown() override {
    peer.reset();
    CJxNetwork::SetTimeoutUnitMs(0);
    idxtest::PlatformTest::TearDown();
  }
  // A peer that sends one frame on each connection, then waits for the
  // receiver to close.
  void PeerSends(uint16_t kind, uint64_t type, std::string payload) {
    // The listener runs this on the connection the session makes. The lambda holds copies of the
    // arguments, so it does not depend on this call's locals.
    peer = std::make_unique<idxtest::LoopbackListener>([=](CJxNetwork& session) {
      // A kind of 0 sends nothing, which gives a peer that stays silent.
      if (kind != 0) (void)session.SendFrame(kind, type, payload, kAnswerSec);
      jxsHostProtocolHeader header;
      std::string rest;
      (void)session.ReceiveFrame(header, rest, 100000);  // until closed
    });
    // Any failure to connect stops the calling test at once.
    ASSERT_OK(session.Connect("127.0.0.1", peer->port(), kAnswerSec));
  }
  static std::string GoodBody() {
    jxsFilexferRequest request;
    // The name fills the whole field with no terminator, to show the receiver terminates it
    // itself. Each other field gets a distinct value, and flags sets both its top and bottom bits.
    std::memset(request.fileName, 'A', sizeof(request.fileName));  // no NUL
    std::strcpy(request.remotePath, "/remote/dir");
    request.fileSize = 0x1122334455667788ull;
    request.fileMode[0] = 7;
    request.modifiedTime = 42;
    request.transferId = 43;
    request.flags = 0x80000001u;
    return EncodeFilexferRequest(request);
  }

  std::unique_ptr<idxtest::LoopbackListener> peer;
  CJxNetwork session;
};

// The request sits between two guards that must stay untouched.
struct Guarded {
  char before[64];
  jxsFilexferRequest request;
  char after[64];
  Guarded() {
    std::memset(before, 0x5a, sizeof(before));
    std::memset(after, 0x5a, sizeof(after));
    // Options is filled except for its last byte, so finding it empty after a success shows the
    // receiver wrote that field.
    std::memset(request.options, 'o', sizeof(request.options) - 1);
  }
  bool Intact() const {
    for (char c : before)
      if (c != 0x5a) return false;
    for (char c : after)
      if (c != 0x5a) return false;
    return true;
  }
};

TEST_F(ReceiveIndexUploadRequestTest, AcceptsThePutBeginRequest) {
  PeerSends(JxNetworkFormat::kKindXdr, JXS_PM_FILEXFER_PUT_BEGIN_REQ, GoodBody());
  Guarded g;
  ASSERT_OK(ReceiveIndexUploadRequest(&session, g.request, kAnswerSec));
  EXPECT_TRUE(g.Intact());
  // The received name is one byte shorter than the field, with a terminator in the last byte.
  EXPECT_EQ(std::strlen(g.request.fileName), sizeof(g.request.fileName) - 1);  // terminated
  EXPECT_STREQ(g.request.remotePath, "/remote/dir");
  EXPECT_EQ(g.request.fileSize, 0x1122334455667788ull);
  EXPECT_EQ(g.request.fileMode[0], 7);
  EXPECT_EQ(g.request.modifiedTime, 42u);
  EXPECT_EQ(g.request.transferId, 43u);
  EXPECT_EQ(g.request.flags, 0x80000001u);
  // Empty despite the 'o' fill, so the receiver overwrote options.
  EXPECT_STREQ(g.request.options, "");
}

TEST_F(ReceiveIndexUploadRequestTest, OtherMessagesAreRefused) {
  struct Case {
    uint16_t kind;
    uint64_t type;
    const char* word;
  } cases[] = {
      {JxNetworkFormat::kKindRecord, JXS_PM_FILEXFER_PUT_BEGIN_REQ, "XML"},
      {JxNetworkFormat::kKindXdr, 774, "XDR"},
      {JxNetworkFormat::kKindXdr, 0x9000309, "XDR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PeerSends(c.kind, c.type, GoodBody());
    Guarded g;
    CZoError error = ReceiveIndexUploadRequest(&session, g.request, kAnswerSec);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 774);
    // 774 is reported as a plain errno, not as a Win32 code.
    EXPECT_FALSE(FXErrorUtil::IsWin32(error));
    const std::string connection = session.GetConnectionStr();
    EXPECT_EQ(FXErrorUtil::GetMessage(error),
              std::string("Unexpected ") + c.word + " message [" + std::to_string(c.type) +
                  "] received from RemoteHost=127.0.0.1, "
                  "Expected=JXS_PM_FILEXFER_PUT_BEGIN_REQ. Connection:[" +
                  connection + "]");
    EXPECT_STREQ(g.request.fileName, "");
    EXPECT_TRUE(g.Intact());
    // Each case needs a fresh peer and a fresh session, because the refused frame has used up the
    // connection.
    peer.reset();
    session.Reset();
  }
}

TEST_F(ReceiveIndexUploadRequestTest, RefusalsNameTheRemoteClient) {
  PeerSends(JxNetworkFormat::kKindXdr, 774, GoodBody());
  // Once a client name is set, the refusal names it instead of the peer's address.
  session.SetRemoteClientName("client-7");
  jxsFilexferRequest request;
  const CZoError error = ReceiveIndexUploadRequest(&session, request, kAnswerSec);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 774);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Unexpected XDR message [774] received from RemoteHost=client-7, "
            "Expected=JXS_PM_FILEXFER_PUT_BEGIN_REQ. Connection:[" +
                session.GetConnectionStr() + "]");
}

// The upload itself follows the request: streamed in pieces, and refused
// when its size is not the one the request promised.
TEST_F(ReceiveIndexUploadRequestTest, TheUploadArrivesAsTheRequestPromised) {
  // Three full pieces plus 5 bytes, so the last piece is a partial one.
  const std::string content(3 * JxNetworkFormat::kFilePieceBytes + 5, 'u');
  for (uint64_t promised : {uint64_t(content.size()), uint64_t(content.size() + 1)}) {
    SCOPED_TRACE(promised);
    jxsFilexferRequest sent;
    std::strcpy(sent.fileName, "upload.bin");
    sent.fileSize = promised;
    const std::string body = EncodeFilexferRequest(sent);
    peer = std::make_unique<idxtest::LoopbackListener>([=](CJxNetwork& s) {
      (void)s.SendFrame(JxNetworkFormat::kKindXdr, JXS_PM_FILEXFER_PUT_BEGIN_REQ, body, kAnswerSec);
      (void)s.PushFile("upload.bin", content, kAnswerSec);
      jxsHostProtocolHeader header;
      std::string rest;
      (void)s.ReceiveFrame(header, rest, 100000);  // until closed
    });
    ASSERT_OK(session.Connect("127.0.0.1", peer->port(), kAnswerSec));
    jxsFilexferRequest request;
    ASSERT_OK(ReceiveIndexUploadRequest(&session, request, kAnswerSec));
    const std::string local = root() + "/upload.bin";
    const CZoError error = PutFileResponse(session, false, request, local.c_str(), kAnswerSec);
    if (promised == content.size()) {
      ASSERT_OK(error);
      EXPECT_EQ(idxtest::ReadFileBytes(local), content);
    } else {
      // When the request promises one byte more than is streamed, the upload fails with errno 22.
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22) << error.AsString();
    }
    peer.reset();
    session.Reset();
  }
}

TEST_F(ReceiveIndexUploadRequestTest, BodiesOfAnotherSizeAreRefused) {
  // The sizes tried are one byte over, four times the size, one byte short and an empty body.
  for (size_t size : {kFilexferRequestBytes + 1, kFilexferRequestBytes * 4,
                      kFilexferRequestBytes - 1, size_t{0}}) {
    SCOPED_TRACE(size);
    std::string body = GoodBody();
    body.resize(size, 'Z');
    PeerSends(JxNetworkFormat::kKindXdr, JXS_PM_FILEXFER_PUT_BEGIN_REQ, body);
    Guarded g;
    CZoError error = ReceiveIndexUploadRequest(&session, g.request, kAnswerSec);
    ASSERT_TRUE(error.IsError());
    // Bodies that are too long fail with 90 and short ones with 71; in both cases nothing reaches
    // the request.
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), size > kFilexferRequestBytes ? 90 : 71);
    EXPECT_TRUE(g.Intact());
    EXPECT_STREQ(g.request.fileName, "");
    EXPECT_EQ(g.request.fileSize, 0u);
    peer.reset();
    session.Reset();
  }
}

TEST_F(ReceiveIndexUploadRequestTest, SilentPeerAndNoSession) {
  PeerSends(0, 0, "");
  jxsFilexferRequest request;
  // A wait of 2 units, 40 ms here, runs out against the silent peer with errno 110; a null session
  // is refused with 22.
  EXPECT_EQ(FXErrorUtil::GetErrNo(ReceiveIndexUploadRequest(&session, request, 2)), 110);
  EXPECT_EQ(FXErrorUtil::GetErrNo(ReceiveIndexUploadRequest(nullptr, request, 2)), 22);
}

}  // namespace
