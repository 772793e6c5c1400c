/*
 * Checks detached signatures against a public key whose PEM file is named in the settings store
 * and loaded anew on each call, and provides test helpers that make key pairs and sign with them.
 * OpenSSL objects are owned by unique_ptr with matching free functors, so each early return
 * releases them. Signing and checking both pick the digest through DigestFor, so test signatures
 * follow the scheme the check expects.
 */
#include "platform/secure/KvtSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/base/FXCodeLocation.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/JxTextFile.h"
#include "platform/settings/JXPlatformInfo.h"

namespace {

// A key or certificate file is a few KiB; anything far larger is not one.
constexpr size_t kMaxKeyFileBytes = 1u << 20;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// SHA-256 for digest-then-sign keys; none for the Edwards curves, which sign
// the message itself.
const EVP_MD* DigestFor(EVP_PKEY* key) {
  int id = EVP_PKEY_get_base_id(key);
  return (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
}

Pkey PublicKeyFromPem(const std::string& pem) {
  // BIO_new_mem_buf reads pem in place without copying, so pem must outlive the BIO.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Pkey();
  // A failed SubjectPublicKeyInfo read moves the read position, so the BIO is rewound before a
  // certificate is tried.
  Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (key) return key;
  (void)BIO_reset(bio.get());
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return Pkey();
  // X509_get_pubkey returns its own reference, so the key outlives cert.
  return Pkey(X509_get_pubkey(cert.get()));
}

// A missing or empty setting, or a file without a usable key, gives error 22; a failed read passes
// on the reader's error with the path pushed onto it.
CZoError LoadPublicKey(Pkey& key) {
  JXPlatformInfo store;
  std::string path;
  if (!store.getString("~Platform", kBrowseSignatureKeySetting, &path) || path.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "No public key is configured for signature checks ([%s]).",
                                   kBrowseSignatureKeySetting);
  }
  std::string pem;
  CZoError error = JxReadTextFile(path, kMaxKeyFileBytes, &pem);
  if (error.IsError()) return error.Push(FXLOC, "public key file [%s]", path.c_str());
  key = PublicKeyFromPem(pem);
  if (!key) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "The file [%s] holds no public key.", path.c_str());
  }
  return CZoError::Success();
}

}  // namespace

CZoError kvtVerifySignature(const char* data, int dataLength, const unsigned char* signature,
                            int signatureLength, bool& valid) {
  // Cleared first, so every error return leaves valid false. A null pointer is accepted only with
  // length 0, which means empty input.
  valid = false;
  if (dataLength < 0 || signatureLength < 0 || (dataLength > 0 && data == nullptr) ||
      (signatureLength > 0 && signature == nullptr)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Invalid data or signature for a signature check.");
  }
  Pkey key;
  CZoError error = LoadPublicKey(key);
  if (error.IsError()) return error.Push(FXLOC);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, DigestFor(key.get()), nullptr, key.get()) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "The signature check could not be set up.");
  }
  // Keeps the signature pointer non-null in the allowed case of a null signature with length 0.
  static const unsigned char kNothing = 0;
  // One-shot verify, because OpenSSL checks Ed25519 and Ed448 signatures only in a single call.
  int result = EVP_DigestVerify(
      ctx.get(), signature ? signature : &kNothing, static_cast<size_t>(signatureLength),
      reinterpret_cast<const unsigned char*>(data ? data : ""), static_cast<size_t>(dataLength));
  // 1 matches; 0 does not; below 0 the signature was not even well formed.
  valid = result == 1;
  return CZoError::Success();
}

// Any kind other than the three listed leaves key null and gives error 22; the private key is
// written unencrypted.
CZoError kvtGenerateKeyPairForTesting(const std::string& kind, std::string& privatePem,
                                      std::string& publicPem) {
  Pkey key;
  if (kind == "ed25519") {
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  } else if (kind == "ec") {
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  } else if (kind == "rsa") {
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
  }
  if (!key) return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Cannot make a [%s] key pair.", kind.c_str());
  std::unique_ptr<BIO, BioFree> priv(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, BioFree> pub(BIO_new(BIO_s_mem()));
  if (!priv || !pub ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Cannot write a key pair.");
  }
  // The memory BIOs' buffers have no trailing NUL, so exactly size bytes are copied, and this
  // happens before the BIOs are freed on return.
  char* bytes = nullptr;
  long size = BIO_get_mem_data(priv.get(), &bytes);
  privatePem.assign(bytes, static_cast<size_t>(size));
  size = BIO_get_mem_data(pub.get(), &bytes);
  publicPem.assign(bytes, static_cast<size_t>(size));
  return CZoError::Success();
}

// The first EVP_DigestSign, with a null output, only reports the largest signature size; the
// second writes the signature.
CZoError kvtSignForTesting(const std::string& privatePem, const std::string& data,
                           std::string& signature) {
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  size_t size = 0;
  if (!key || !ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, DigestFor(key.get()), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Cannot sign with the given key.");
  }
  signature.resize(size);
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Cannot sign with the given key.");
  }
  // Shrinks to the length actually written; an ECDSA P-256 signature reported at 72 bytes can come
  // out at 70 or 71.
  signature.resize(size);
  return CZoError::Success();
}
