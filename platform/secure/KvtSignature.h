// kvtVerifySignature: checks a detached signature over a block of data with
// the public key the machine's settings store names.
//
// Key: a PEM public key (SubjectPublicKeyInfo) or X.509 certificate in the
// file named by "browseSignatureKeyFile" in section "~Platform". There is no
// built-in key: without that setting every check is an error.
// Scheme: the key's own. Ed25519 and Ed448 keys sign the data itself; RSA
// (PKCS #1 v1.5) and ECDSA keys sign its SHA-256 digest (ECDSA signatures in
// DER form).
//
// Result: an error when the check cannot be made (no key configured, key
// file unreadable or not a key, negative lengths, a library failure); else
// success, with `valid` telling whether the signature matches. A signature
// that is not even well formed for the scheme is a mismatch.
//
// The two ...ForTesting helpers make a key pair and sign with it, so tests
// build their own signed data; no product code signs anything.
//
// Thread contract: safe for concurrent access (the key is read at each call).
#pragma once

#include <string>

#include "platform/base/CZoError.h"

// The settings-store key naming the public key file.
constexpr const char* kBrowseSignatureKeySetting = "browseSignatureKeyFile";

[[nodiscard]] CZoError kvtVerifySignature(const char* data, int dataLength,
                                          const unsigned char* signature, int signatureLength,
                                          bool& valid);

// A new key pair in PEM form: "ed25519", "ec" (P-256) or "rsa" (2048 bits).
[[nodiscard]] CZoError kvtGenerateKeyPairForTesting(const std::string& kind,
                                                    std::string& privatePem,
                                                    std::string& publicPem);
// The signature of `data` with a PEM private key, by the scheme above.
[[nodiscard]] CZoError kvtSignForTesting(const std::string& privatePem, const std::string& data,
                                         std::string& signature);
