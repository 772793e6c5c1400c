// Signature checks with a key the settings store names, and the hex text of
// signed records.
#include "platform/secure/KvtSignature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/records/SecuredBrowseRecords.h"
#include "platform/secure/SignedAttributes.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"

namespace idxtest {
namespace {

// Fixture that points the signature check at a key file written under the test's own root, so each
// test controls which key the verifier finds.
class KvtSignatureTest : public PlatformTest {
 protected:
  // Writes the key text to root()/key.pem, replacing any earlier content, then stores that path
  // under kBrowseSignatureKeySetting in the "~Platform" section. The length passed is the path's
  // byte count, and a zero return from setString fails the test.
  void SetKeyFile(const std::string& content) {
    const std::string path = root() + "/key.pem";
    std::ofstream(path, std::ios::trunc) << content;
    JXPlatformInfo store;
    ASSERT_NE(store.setString("~Platform", kBrowseSignatureKeySetting, path.c_str(),
                              static_cast<int>(path.size())),
              0);
  }
  // The returned CZoError says whether a check could run at all, while valid carries the verdict.
  CZoError Verify(const std::string& data, const std::string& signature, bool& valid) {
    return kvtVerifySignature(data.data(), static_cast<int>(data.size()),
                              reinterpret_cast<const unsigned char*>(signature.data()),
                              static_cast<int>(signature.size()), valid);
  }
};

TEST_F(KvtSignatureTest, MatchesOnlyTheSignedDataWithTheConfiguredKey) {
  // Each key kind is generated, installed and checked in turn, and SCOPED_TRACE names the kind in
  // any failure.
  for (const char* kind : {"ed25519", "ec", "rsa"}) {
    SCOPED_TRACE(kind);
    std::string privatePem, publicPem, signature;
    ASSERT_OK(kvtGenerateKeyPairForTesting(kind, privatePem, publicPem));
    SetKeyFile(publicPem);
    ASSERT_OK(kvtSignForTesting(privatePem, "signed text", signature));
    bool valid = false;
    ASSERT_OK(Verify("signed text", signature, valid));
    EXPECT_TRUE(valid);
    // Changing one letter of the data, flipping the low bit of the signature's middle byte, or
    // passing an empty signature each returns without error but leaves valid false.
    ASSERT_OK(Verify("signed texT", signature, valid));
    EXPECT_FALSE(valid);
    std::string flipped = signature;
    flipped[flipped.size() / 2] ^= 0x01;
    ASSERT_OK(Verify("signed text", flipped, valid));
    EXPECT_FALSE(valid);
    ASSERT_OK(Verify("signed text", "", valid));
    EXPECT_FALSE(valid);
  }
}

// With no key configured, with a key file that is not a key, and with a negative data length, the
// call returns an error instead of a verdict. valid starts as true, so the first check shows that
// it is cleared.
TEST_F(KvtSignatureTest, NoUsableKeyIsAnError) {
  bool valid = true;
  CZoError error = Verify("x", "sig", valid);
  EXPECT_TRUE(error.IsError());
  EXPECT_FALSE(valid);
  SetKeyFile("not a key");
  EXPECT_TRUE(Verify("x", "sig", valid).IsError());
  std::string privatePem, publicPem;
  ASSERT_OK(kvtGenerateKeyPairForTesting("ed25519", privatePem, publicPem));
  SetKeyFile(publicPem);
  EXPECT_TRUE(kvtVerifySignature("x", -1, nullptr, 0, valid).IsError());
}

// Encoded attributes must contain lowercase hex digits only and must decode back to an equal
// record.
TEST(SignedAttributesText, RoundTripsAndRefusesWhatIsNotARecord) {
  databrowse::SystemAttributes attributes;
  attributes.setMediaAgentName("ma");
  attributes.setOperation(7);
  std::string text;
  ASSERT_OK(EncodeSignedAttributes(attributes, text));
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  databrowse::SystemAttributes back;
  ASSERT_OK(DecodeSignedAttributes(text, back));
  EXPECT_TRUE(back == attributes);
  // A single digit, non-hex text, extra or missing bytes, empty text and an embedded NUL are each
  // refused. The target is first given a non-empty name, so the checks show it is left empty, not
  // holding its old value.
  for (std::string bad : {std::string("0"), std::string("zz"), text + "00", text.substr(2),
                          std::string(""), std::string("abc\0de", 6)}) {
    databrowse::SystemAttributes target;
    target.setMediaAgentName("old");
    EXPECT_TRUE(DecodeSignedAttributes(bad, target).IsError()) << bad;
    EXPECT_TRUE(target.empty());
  }
}

}  // namespace
}  // namespace idxtest
