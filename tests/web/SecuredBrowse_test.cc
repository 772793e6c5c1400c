// Secured browse: the refusal of plain browse requests, the signature check
// with the test's own key pair, the caller check, the per-request decoding of
// signed attributes, and the conversion into a regular browse request, where
// the clear options never weaken what was signed.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/HostNames.h"
#include "platform/secure/KvtSignature.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/WaitFor.h"
#include "web/SecuredMsgHandler.h"

namespace idxtest {
namespace {

using databrowse::BrowseRequest;
using databrowse::SecuredBrowseRequest;
using I2::SecuredMessageHandler;

// Writes each byte as two lowercase hex digits, high nibble first, so the output is twice the
// input's length; for example, the byte 0x3c gives "3c" and empty input gives an empty string.
// This is the form that Sign returns and that verifySignature reads.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Changes one hex digit of `text` at `index`.
std::string FlipHex(std::string text, size_t index) {
  // Any digit other than '0' becomes '0' and '0' becomes '1', so the text always changes at
  // `index`. The caller must pass an index inside the text.
  text[index] = text[index] == '0' ? '1' : '0';
  return text;
}

// Each test starts with a fresh ed25519 key pair. The public half is written to a file under
// root() and named by the platform key setting; the private half stays in m_privatePem, so Sign
// and the handler's check use a matching pair.
class SecuredBrowseTest : public PlatformTest {
 protected:
  // The key is made after the base setup, so every test begins with an ed25519 key in force.
  void SetUp() override {
    PlatformTest::SetUp();
    UseNewKey("ed25519");
  }
  // Replaces m_privatePem and repoints the key setting. Signatures made before the call belong to
  // the old key and fail against the new one. The same kind reuses the same file name. A failed
  // ASSERT here only leaves this helper.
  void UseNewKey(const std::string& kind) {
    std::string publicPem;
    ASSERT_OK(kvtGenerateKeyPairForTesting(kind, m_privatePem, publicPem));
    const std::string path = root() + "/browse-" + kind + ".pem";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the setting names it.
    std::ofstream(path) << publicPem;
    SetPlatform(kBrowseSignatureKeySetting, path);
  }
  // The length is passed explicitly, so an empty value can be stored; SignatureChecks uses that. A
  // zero return counts as failure.
  static void SetPlatform(const char* name, const std::string& value) {
    JXPlatformInfo store;
    ASSERT_NE(store.setString("~Platform", name, value.c_str(), static_cast<int>(value.size())), 0);
  }
  // Signs with the current private key alone, so it still works after the key setting is emptied.
  std::string Sign(const std::string& data) {
    std::string signature;
    EXPECT_OK(kvtSignForTesting(m_privatePem, data, signature));
    return Hex(signature);
  }

  // A browse request with a selection of two databases.
  static BrowseRequest SignedScope(uint32_t operation) {
    // Every test that converts or narrows relies on these values: operation, client id 5, media
    // agent "signed-ma", engine type 2 and the two listed databases.
    BrowseRequest browse;
    browse.setOperation(operation);
    browse.entity().setClientId(5);
    browse.mediaAgent().setClientName("signed-ma");
    browse.setIdxDbEngineType(2);
    // The chosen database ("chosen", "signed-view") is separate from the list of index databases
    // that narrowing picks from.
    auto& selection = browse.targets().target();
    selection.setResolveSubclient(1);
    selection.indexDb().database().setDatabaseGuid("chosen");
    selection.indexDb().database().setViewName("signed-view");
    auto& first = selection.mutableIndexDbs().appendNew();
    // The backup set "bs-one" is what lets the subclient "other" match db1 in
    // NarrowingToTheTargetDatabase.
    first.setBackupsetGuid("bs-one");
    first.database().setDatabaseGuid("db1");
    first.database().setViewName("view1");
    // After narrowing to db1, the converted media agent becomes "client1", taken from this host
    // name.
    first.setHostName(MangleHostName("host1", "client1", 0, 0));
    // Reappears as number14 on the converted target, but only when a subclient is resolved.
    first.setDbNumber(14);
    auto& second = selection.mutableIndexDbs().appendNew();
    // db2 carries nothing but its id, so narrowing to it keeps "signed-ma" and an empty view.
    second.database().setDatabaseGuid("db2");
    return browse;
  }
  // A secured request whose signed part is `browse` for `mediaAgent`.
  SecuredBrowseRequest Secured(BrowseRequest browse, std::string mediaAgent = "ma1") {
    // A fresh handler encodes the attributes. `browse` arrives by value, so the caller's request
    // stays unchanged and can be reused.
    SecuredMessageHandler signer;
    SecuredBrowseRequest secured;
    secured.setSignedAttributes(signer.encodeSystemAttributes(&browse, mediaAgent));
    // The target GUID lives in the clear part and is not signed; conversion puts it into
    // operationDb.
    secured.browseTarget().setDatabaseGuid("target-guid");
    return secured;
  }
  std::string m_privatePem;
};

// ---- The filter of plain browse requests.

TEST_F(SecuredBrowseTest, PlainBrowseRequestsAreRefusedButForThreeOperations) {
  EvDebug::setDebugLevel(2);
  SecuredMessageHandler handler;
  struct Case {
    int64_t operation;
    bool passes;
  } cases[] = {{5, true},   {16, true},  {27, true},  {(int64_t{1} << 32) + 5, true},
               {0, false},  {1, false},  {4, false},  {6, false},
               {15, false}, {17, false}, {26, false}, {28, false},
               {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // The log is cleared per case so that each count of 1 belongs to this operation alone.
    m_log->Clear();
    BrowseRequest browse;
    browse.setOperation(c.operation);
    // No session is passed, so the refusal has nowhere to be sent and the failed send is logged.
    CZoError result = handler.checkAndFilterSecuredMessage(nullptr, &browse);
    EXPECT_EQ(result.IsError(), !c.passes);
    if (c.passes) {
      // The expected text uses the 32-bit value, so the case (1 << 32) + 5 expects "[5]". Only 5,
      // 16 and 27 pass; their neighbours fail, which shows these are exact values, not ranges. -1
      // becomes 0xffffffff and is refused.
      EXPECT_EQ(m_log->Count("Secure browse check skipped for Browse request operation [" +
                             std::to_string(static_cast<uint32_t>(c.operation)) + "]"),
                1u);
    } else {
      // The caller gets errno 22, while the reply on the wire carries its own code (see the next
      // test).
      EXPECT_EQ(FXErrorUtil::GetErrNo(result), 22);
      EXPECT_EQ(m_log->Count("Dropping browse request as Index server only accepts secured "
                             "browse request."),
                1u);
      // No connection to answer on: the failed send is logged too.
      EXPECT_EQ(m_log->Count("Error in sending message error message [Index server only "
                             "accepts secured browse request.]"),
                1u);
    }
  }
  // Other records pass without a word.
  m_log->Clear();
  // A secured request is not a plain browse request, so the filter passes it and logs nothing.
  SecuredBrowseRequest secured;
  ASSERT_OK(handler.checkAndFilterSecuredMessage(nullptr, &secured));
  EXPECT_TRUE(m_log->Messages().empty());
}

TEST_F(SecuredBrowseTest, TheRefusalIsSentToTheSenderAndClusterClientsPass) {
  // Matching is exact and case-sensitive: "NODE-A" is refused even though "node-a" is listed. A
  // sender with no known name is refused too.
  SetPlatform("activeClusterGroupClients", "node-a,node-b");
  SecuredMessageHandler handler;
  struct Case {
    const char* sender;  // "" : not known
    bool passes;
  } cases[] = {{"node-b", true}, {"node-c", false}, {"", false}, {"NODE-A", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    // The handler runs on the listener's serving thread: its result is
    // handed over, not read from a shared variable while that thread runs.
    std::promise<CZoError> handled;
    std::future<CZoError> outcome = handled.get_future();
    // The callback runs once for the accepted connection, on the listener's thread. It captures
    // `c`, `handled` and `handler` by reference, which stay alive until the listener stops within
    // this iteration.
    LoopbackListener listener([&](CJxNetwork& session) {
      // For the empty case the remote name is left unset.
      if (*c.sender) session.SetRemoteClientName(c.sender);
      BrowseRequest browse;
      // Operation 4 is refused for ordinary senders, so only the cluster check can let it through.
      browse.setOperation(4);
      handled.set_value(handler.checkAndFilterSecuredMessage(&session, &browse));
    });
    CJxNetwork client;
    ASSERT_OK(client.Connect("127.0.0.1", listener.port(), 5));
    // A passing request gets no reply, so the test waits only on the handler's result.
    if (c.passes) {
      ASSERT_EQ(outcome.wait_for(idxtest::kEventBound), std::future_status::ready);
      listener.Stop();
      EXPECT_FALSE(outcome.get().IsError());
      continue;
    }
    CNMessageBase* raw = nullptr;
    bool failed = false;
    // In the refusal case the reply is read first; the unique_ptr then owns it.
    ASSERT_OK(client.ReceiveXMLMessage(nullptr, raw, nullptr, 0, 5, failed));
    std::unique_ptr<CNMessageBase> reply(raw);
    ASSERT_EQ(outcome.wait_for(idxtest::kEventBound), std::future_status::ready);
    listener.Stop();
    EXPECT_TRUE(outcome.get().IsError());
    ASSERT_EQ(reply->getTagID(), databrowse::BrowseResponse::kTag);
    const auto& response = static_cast<const databrowse::BrowseResponse&>(*reply);
    // On the wire the refusal is status 3 with a single error, code 30, not the errno 22 the
    // handler returns.
    EXPECT_EQ(response.status(), 3);
    ASSERT_EQ(response.errors().size(), 1u);
    EXPECT_EQ(response.errors()[0].errorCode(), 30);
    EXPECT_EQ(response.errors()[0].errorMessage(),
              "Index server only accepts secured browse request.");
  }
}

// ---- Signatures.

TEST_F(SecuredBrowseTest, SignatureChecks) {
  SecuredMessageHandler handler;
  std::string data = "0a0b0c0d";
  // Each key kind replaces the key before signing, so every kind is checked against its own public
  // key.
  for (const char* kind : {"ed25519", "ec", "rsa"}) {
    SCOPED_TRACE(kind);
    UseNewKey(kind);
    std::string signature = Sign(data);
    EXPECT_TRUE(handler.verifySignature(signature, data));
    // Changes the middle hex digit. An ed25519 signature has 64 bytes, so its 128 hex digits are
    // changed at index 64.
    std::string flipped = FlipHex(signature, signature.size() / 2);
    EXPECT_FALSE(handler.verifySignature(flipped, data));
    std::string other = "0a0b0c0e";
    EXPECT_FALSE(handler.verifySignature(signature, other));
  }
  // Signed with the last key made (rsa); the new ed25519 key then replaces the verifying key.
  std::string signature = Sign(data);
  UseNewKey("ed25519");  // another key
  EXPECT_FALSE(handler.verifySignature(signature, data));
  // The log is cleared before the malformed cases, so the message checked below may come from
  // either them or the empty key setting.
  m_log->Clear();
  // These are text that is not hex, hex of odd length, and empty text.
  for (std::string bad : {std::string("xyz"), std::string("abc"), std::string()}) {
    EXPECT_FALSE(handler.verifySignature(bad, data)) << bad;
  }
  // With no key file named, verification fails even for a signature that is fresh and correct.
  SetPlatform(kBrowseSignatureKeySetting, "");
  signature = Sign(data);
  EXPECT_FALSE(handler.verifySignature(signature, data));
  EXPECT_TRUE(m_log->Contains("Failed to verify browse signature with error ["));
  // Generating a signature also fails once the setting is empty.
  EXPECT_FALSE(handler.generateSignature(data, signature));
}

// ---- The one entry point for secured requests.

class AcceptTest : public SecuredBrowseTest {
 protected:
  // Runs acceptSecuredBrowse on a loopback session whose caller is `caller`.
  CZoError Accept(SecuredMessageHandler& handler, const SecuredBrowseRequest& request,
                  const std::string& signature, const std::string& caller,
                  std::unique_ptr<BrowseRequest>& converted) {
    // Handed over from the serving thread, which may still be running when
    // the listener stops.
    std::promise<CZoError> handled;
    // The promise hands the handler's result back from the serving thread.
    std::future<CZoError> outcome = handled.get_future();
    LoopbackListener listener([&](CJxNetwork& session) {
      if (!caller.empty()) session.SetRemoteClientName(caller);
      handled.set_value(handler.acceptSecuredBrowse(&session, request, signature, converted));
    });
    CJxNetwork client;
    EXPECT_OK(client.Connect("127.0.0.1", listener.port(), 5));
    // On timeout a timed-out error is returned, so the caller's expectations still run and fail.
    if (outcome.wait_for(idxtest::kEventBound) != std::future_status::ready) {
      ADD_FAILURE() << "the handler did not run";
      return FXErrorUtil::TimedOut(FXLOC, "handler did not run");
    }
    // The result is already set by this point; stopping the listener ends its thread.
    listener.Stop();
    return outcome.get();
  }
};

TEST_F(AcceptTest, OnlyAVerifiedRequestFromItsMediaAgentGoesThrough) {
  // Signed for media agent "ma1" with operation 9.
  SecuredBrowseRequest request = Secured(SignedScope(9), "ma1");
  const std::string text = request.signedAttributes();
  const std::string signature = Sign(text);
  SecuredBrowseRequest tampered = request;
  // Changes a digit near the end of the attribute text, so the original signature no longer covers
  // it.
  tampered.setSignedAttributes(FlipHex(text, text.size() - 3));
  struct Case {
    const char* name;
    const SecuredBrowseRequest* request;
    std::string signature;
    std::string caller;
    bool passes;
  } cases[] = {
      {"valid", &request, signature, "ma1", true},
      {"signature flipped", &request, FlipHex(signature, 10), "ma1", false},
      {"attributes flipped", &tampered, signature, "ma1", false},
      {"caller differs in case", &request, signature, "MA1", false},
      {"caller unknown", &request, signature, "", false},
      {"other caller", &request, signature, "ma2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh handler per case, so no case can inherit state from another.
    SecuredMessageHandler handler;
    std::unique_ptr<BrowseRequest> converted;
    CZoError result = Accept(handler, *c.request, c.signature, c.caller, converted);
    EXPECT_EQ(result.IsError(), !c.passes) << result.AsString();
    // The converted request is produced only on success and keeps the signed operation.
    EXPECT_EQ(converted != nullptr, c.passes);
    if (converted) {
      EXPECT_EQ(converted->operation(), 9);
    }
  }
}

TEST_F(AcceptTest, OnlyASignedExemptionSkipsTheCallerCheck) {
  // Clear flag 17 and a clear exemption text grant nothing.
  SecuredBrowseRequest clearOnly = Secured(SignedScope(9), "ma1");
  // Flag 17 and the exemption text are set only in the clear options, which are not signed.
  clearOnly.browseOptions().setFlag17(1);
  clearOnly.browseOptions().setCallerCheckExemption("any");
  SecuredMessageHandler handler;
  // The refusal log names both the caller and the signed media agent.
  EXPECT_FALSE(handler.verifyCallerIntegrity("intruder", &clearOnly));
  EXPECT_TRUE(
      m_log->Contains("V2 browse unauthorized client [intruder] sending browse request "
                      "to current Media Agent [ma1]"));
  std::unique_ptr<BrowseRequest> converted;
  // A valid signature does not help a caller that the signed attributes do not name.
  EXPECT_TRUE(Accept(handler, clearOnly, Sign(clearOnly.signedAttributes()), "intruder", converted)
                  .IsError());
  // Even when conversion succeeds, the clear exemption is not carried into the regular request.
  ASSERT_OK(handler.convertSecuredToRegularBrowse(clearOnly, converted));
  EXPECT_FALSE(converted->targets().target().hasCallerCheckExemption());

  BrowseRequest exempt = SignedScope(9);
  // Set before encoding, so the exemption is part of the signed attributes and any caller passes.
  exempt.targets().target().setCallerCheckExemption("signed");
  SecuredBrowseRequest signedExempt = Secured(exempt, "ma1");
  EXPECT_TRUE(handler.verifyCallerIntegrity("anyone", &signedExempt));
  // `converted` from the earlier call is reused; this call sets it anew.
  ASSERT_OK(
      Accept(handler, signedExempt, Sign(signedExempt.signedAttributes()), "anyone", converted));
}

// ---- Signed attributes.

TEST_F(SecuredBrowseTest, EachRequestIsCheckedWithItsOwnAttributes) {
  // One handler checks two requests in turn, and each is judged by the media agent decoded from
  // its own attributes.
  SecuredMessageHandler handler;
  SecuredBrowseRequest first = Secured(SignedScope(9), "ma1");
  SecuredBrowseRequest second = Secured(SignedScope(11), "ma2");
  EXPECT_TRUE(handler.verifyCallerIntegrity("ma1", &first));
  EXPECT_FALSE(handler.verifyCallerIntegrity("ma1", &second));
  EXPECT_TRUE(handler.verifyCallerIntegrity("ma2", &second));
  // This form returns the converted request, or null on failure; the form with an output parameter
  // returns an error instead.
  EXPECT_EQ(handler.convertSecuredToRegularBrowse(&first)->operation(), 9);
  EXPECT_EQ(handler.convertSecuredToRegularBrowse(&second)->operation(), 11);
  std::string text = second.signedAttributes();
  EXPECT_EQ(handler.getSystemAttributes(text).mediaAgentName(), "ma2");
}

TEST_F(SecuredBrowseTest, AttributesThatDoNotDecodeRefuseEverything) {
  SecuredMessageHandler handler;
  // These are text that is not hex, hex of odd length, hex that does not decode, empty text, and a
  // real encoding with one digit changed.
  for (std::string text :
       {std::string("zz"), std::string("abc"), std::string("00ff"), std::string(""),
        FlipHex(Secured(SignedScope(1)).signedAttributes(), 1)}) {
    SCOPED_TRACE(text);
    SecuredBrowseRequest request;
    request.setSignedAttributes(text);
    // Undecodable attributes refuse every caller, even one with no name.
    EXPECT_FALSE(handler.verifyCallerIntegrity("", &request));
    EXPECT_FALSE(handler.verifyCallerIntegrity("ma1", &request));
    EXPECT_EQ(handler.convertSecuredToRegularBrowse(&request), nullptr);
    EXPECT_TRUE(handler.getSystemAttributes(text).empty());
  }
}

TEST_F(SecuredBrowseTest, EncodingCopiesTheSignedFieldsOnly) {
  SecuredMessageHandler handler;
  std::string name = "ma9";
  // With no browse request, only the media agent name is encoded, so the decoded attributes hold
  // one field.
  std::string text = handler.encodeSystemAttributes(nullptr, name);
  databrowse::SystemAttributes only = handler.getSystemAttributes(text);
  EXPECT_EQ(only.fieldCount(), 1u);
  EXPECT_EQ(only.mediaAgentName(), "ma9");

  BrowseRequest browse = SignedScope(7);
  // Clear-part fields are not signed.
  browse.mutablePaths().appendNew().setPath("/clear");
  text = handler.encodeSystemAttributes(&browse, name);
  databrowse::SystemAttributes attributes = handler.getSystemAttributes(text);
  EXPECT_EQ(attributes.operation(), 7u);
  EXPECT_EQ(attributes.idxDbEngineType(), 2u);
  EXPECT_EQ(attributes.mediaAgent().clientName(), "signed-ma");
  // Both listed databases of the signed scope are carried.
  EXPECT_EQ(attributes.indexScope().target().indexDbs().size(), 2u);
  EXPECT_FALSE(attributes.isSetField(4, 0x5820ee));
}

// ---- Conversion.

TEST_F(SecuredBrowseTest, TheCopyTableTakesSignedAndClearFieldsFromTheirParts) {
  BrowseRequest browse = SignedScope(3);
  // Signed fields the library carries whole, at their browse-request slots.
  ASSERT_TRUE(browse.setstring(13, 13, "s13", 0x763531));
  ASSERT_TRUE(browse.setstring(14, 17, "s14", 0x79adbe));
  ASSERT_TRUE(browse.setstring(19, 22, "s19", 0x1afcf6));
  ASSERT_TRUE(browse.setstring(22, 28, "s22", 0x907d5d));
  // A clear-part field in the signed request is not signed, so not taken.
  browse.mutablePaths().appendNew().setPath("/signed-but-clear");
  SecuredBrowseRequest secured = Secured(browse);
  auto& options = secured.browseOptions();
  // Clear options land in their own slots: 2 becomes 5, 8 becomes 20 and 9 becomes 26.
  ASSERT_TRUE(options.setstring(2, 2, "o5", 0x18d056));
  ASSERT_TRUE(options.setstring(8, 8, "o17", 0x2eca01));
  ASSERT_TRUE(options.setint64(9, 9, (int64_t{1} << 32) + 77, 0x93ccff));
  databrowse::BrowseOperationOptions userInfo;
  userInfo.setOption4(5);
  // The nested options object is copied whole; its option4 reads 5 after conversion.
  ASSERT_TRUE(options.setObjectAccessor(6, 6, 0x19066b, userInfo));

  SecuredMessageHandler handler;
  std::unique_ptr<BrowseRequest> converted = handler.convertSecuredToRegularBrowse(&secured);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->operation(), 3);
  // Comes from the clear browse target, not from the signed part.
  EXPECT_EQ(converted->operationDb().databaseGuid(), "target-guid");
  EXPECT_EQ(converted->entity().clientId(), 5);
  EXPECT_EQ(converted->mediaAgent().clientName(), "signed-ma");
  EXPECT_EQ(converted->getstring(13, 0x763531), "s13");
  EXPECT_EQ(converted->getstring(17, 0x79adbe), "s14");
  EXPECT_EQ(converted->getstring(22, 0x1afcf6), "s19");
  EXPECT_EQ(converted->getstring(28, 0x907d5d), "s22");
  EXPECT_EQ(converted->idxDbEngineType(), 2u);
  EXPECT_FALSE(converted->hasPaths());
  EXPECT_EQ(converted->getstring(5, 0x18d056), "o5");
  EXPECT_EQ(converted->getstring(20, 0x2eca01), "o17");
  EXPECT_EQ(converted->getint64(26, 0x93ccff), 77);
  EXPECT_EQ(converted->options().option4(), 5);
  EXPECT_EQ(converted->targets().target().indexDbs().size(), 2u);
  EXPECT_EQ(converted->targets().target().resolveSubclient(), 1);
}

TEST_F(SecuredBrowseTest, ClearOptionsNeverOverrideSignedValues) {
  BrowseRequest browse = SignedScope(3);
  auto& selection = browse.targets().target();
  // Signed values that the clear options below try to replace.
  selection.setJobId(100);
  selection.setText9("t9");
  selection.setText12("t12");
  // A signed 0 still counts as set: the clear flag 24 that fills flag4 in the bare request does
  // not change it.
  selection.flags().setFlag4(0);
  selection.flags().setFlag16(1);
  SecuredBrowseRequest secured = Secured(browse);
  auto& options = secured.browseOptions();
  // Comparing with the bare request below shows the mapping: view name to view, job id to job id,
  // flag 24 to flag4, flag 26 to flag16, text 22 to text12 and text 23 to text13.
  options.setViewName("opt-view");
  options.setJobId(200);
  options.setComponentName("opt-comp");
  options.setFlag24(1);
  options.setCallerCheckExemption("clear");
  options.setFlag17(1);
  options.setFlag20(1);
  options.setFlag21(1);
  options.setText22("o22");
  options.setText23("o23");
  options.setFlag26(0);

  SecuredMessageHandler handler;
  std::unique_ptr<BrowseRequest> converted = handler.convertSecuredToRegularBrowse(&secured);
  ASSERT_NE(converted, nullptr);
  const auto& out = converted->targets().target();
  EXPECT_EQ(out.findIndexDb()->findDatabase()->viewName(), "signed-view");
  // No signed component name exists, so the clear one fills it.
  EXPECT_EQ(out.findIndexDb()->findDatabase()->componentName(), "opt-comp");
  EXPECT_EQ(out.jobId(), 100);
  EXPECT_EQ(out.text9(), "t9");
  // A clear exemption never survives conversion, whether or not a signed value exists.
  EXPECT_FALSE(out.hasCallerCheckExemption());
  EXPECT_EQ(out.findFlags()->flag4(), 0);
  EXPECT_EQ(out.findFlags()->flag10(), 1);
  EXPECT_EQ(out.findFlags()->flag18(), 1);
  EXPECT_EQ(out.text12(), "t12");
  // No signed text13 exists, so the clear text 23 fills it, while text12 keeps its signed value.
  EXPECT_EQ(out.text13(), "o23");
  EXPECT_EQ(out.findFlags()->flag16(), 1);

  // Without the signed values the options fill them.
  SecuredBrowseRequest bare = Secured(BrowseRequest());
  // The same clear options over an empty signed browse request now fill every field, except the
  // exemption.
  bare.browseOptions() = options;
  converted = handler.convertSecuredToRegularBrowse(&bare);
  ASSERT_NE(converted, nullptr);
  const auto& filled = converted->targets().target();
  EXPECT_EQ(filled.findIndexDb()->findDatabase()->viewName(), "opt-view");
  EXPECT_EQ(filled.jobId(), 200);
  EXPECT_EQ(filled.findFlags()->flag4(), 1);
  EXPECT_EQ(filled.findFlags()->flag16(), 0);
  EXPECT_EQ(filled.text12(), "o22");
  EXPECT_FALSE(filled.hasCallerCheckExemption());
}

TEST_F(SecuredBrowseTest, NarrowingToTheTargetDatabase) {
  // Fixed ids let the entity check below trace each one: app id 41 becomes subclientId, and 2^32 +
  // 11 becomes backupsetId 11.
  auto subclient = [](const char* guid, const char* backupSet, int64_t link, int64_t clientId) {
    databrowse::SubclientInfo sub;
    sub.setSubclientGuid(guid);
    sub.setBackupsetGUID(backupSet);
    sub.setBackupsetLink(link);
    sub.setClientId(clientId);
    sub.setAppId(41);
    sub.setSecondExtraId(9);
    sub.setFirstExtraId(10);
    sub.setTesselId(12);
    sub.setBackupsetId((int64_t{1} << 32) + 11);
    sub.setClientName("cl");
    return sub;
  };
  struct Case {
    const char* name;
    int64_t resolve;
    int64_t firstLink;
    const char* target;
    bool found;
    const char* matchedGuid;  // "" : no subclient matched
    int64_t entityClientId;
  } cases[] = {
      {"by backup set", 1, 0, "db1", true, "other", 31},
      {"backup-set link set", 1, 3, "db1", true, "db1", 32},
      {"without resolving", 0, 0, "db1", true, "db1", 5},
      {"no subclient of the second", 1, 0, "db2", true, "", 5},
      {"not among the signed", 1, 0, "db9", false, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowseRequest browse = SignedScope(3);
    auto& selection = browse.targets().target();
    selection.setResolveSubclient(c.resolve);
    // Subclients are added to the chosen database entry, not to the listed databases.
    selection.indexDb().mutableSubclients().append(subclient("other", "bs-one", c.firstLink, 31));
    selection.indexDb().mutableSubclients().append(subclient("db1", "x", 0, 32));
    // A second database with the first one's id is never chosen.
    auto& duplicate = selection.mutableIndexDbs().appendNew();
    duplicate.database().setDatabaseGuid("db1");
    duplicate.setHostName(MangleHostName("host9", "client9", 0, 0));
    SecuredBrowseRequest secured = Secured(browse);
    // The target is picked in the clear options, but only among the databases that were signed.
    secured.browseOptions().setTargetDbId(c.target);
    secured.browseOptions().setViewName("opt-view");

    SecuredMessageHandler handler;
    std::unique_ptr<BrowseRequest> converted;
    CZoError error = handler.convertSecuredToRegularBrowse(secured, converted);
    ASSERT_EQ(error.IsError(), !c.found) << error.AsString();
    if (!c.found) {
      EXPECT_EQ(converted, nullptr);
      continue;
    }
    const auto& out = converted->targets().target();
    // Narrowing keeps a single database, which also becomes the chosen one, and resets
    // resolveSubclient to 0.
    ASSERT_EQ(out.indexDbs().size(), 1u);
    EXPECT_EQ(out.indexDbs()[0].findDatabase()->databaseGuid(), c.target);
    EXPECT_EQ(out.findIndexDb()->findDatabase()->databaseGuid(), c.target);
    EXPECT_EQ(out.resolveSubclient(), 0);
    const bool first = std::string(c.target) == "db1";
    // The database's own identity replaces what the options wrote.
    EXPECT_EQ(out.findIndexDb()->findDatabase()->viewName(), first ? "view1" : "");
    EXPECT_EQ(converted->mediaAgent().clientName(), first ? "client1" : "signed-ma");
    const auto& subclients = out.findIndexDb()->subclients();
    if (*c.matchedGuid) {
      ASSERT_EQ(subclients.size(), 1u);
      EXPECT_EQ(subclients[0].subclientGuid(), c.matchedGuid);
    } else {
      EXPECT_TRUE(subclients.empty());
    }
    const auto& entity = converted->entity();
    EXPECT_EQ(entity.clientId(), c.entityClientId);
    // The entity changes only when a subclient is resolved. Without resolving, db1 still keeps its
    // matched subclient, but the entity stays at 5 and number14 stays unset.
    if (c.entityClientId != 5) {
      EXPECT_EQ(entity.subclientId(), 41);
      EXPECT_EQ(entity.secondExtraId(), 9);
      EXPECT_EQ(entity.firstExtraId(), 10);
      EXPECT_EQ(entity.tesselId(), 12);
      // 2^32 + 11 keeps only its low 32 bits, giving 11.
      EXPECT_EQ(entity.backupsetId(), 11);  // through a signed 32-bit value
      EXPECT_EQ(entity.clientName(), "cl");
      EXPECT_EQ(out.number14(), 14);
    } else {
      EXPECT_FALSE(out.hasNumber14());
    }
  }
}

}  // namespace
}  // namespace idxtest
