// Hex and base64 text forms of byte strings.
//
// Hex text is lower case, two digits per byte. Base64 is the standard
// alphabet (RFC 4648) with '=' filler and no line breaks; the decoder accepts
// the text with or without filler and refuses any other character.
//
// Thread contract: stateless, safe for concurrent access.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// JxcBucket: a counted byte buffer handed out by hex2bin.
class JxcBucket {
 public:
  JxcBucket() = default;
  explicit JxcBucket(std::string bytes) : m_bytes(std::move(bytes)) {}

  // The bytes; the bucket keeps them (the caller does not free them).
  const char* getData() { return m_bytes.data(); }
  size_t getSize() const { return m_bytes.size(); }
  const std::string& bytes() const { return m_bytes; }
  // False when the text given to hex2bin was not hex.
  bool isValid() const { return m_valid; }
  void setValid(bool valid) { m_valid = valid; }

 private:
  std::string m_bytes;
  bool m_valid = true;
};

namespace Jxc {

std::string bin2hex(const void* data, int length);
// An empty, invalid bucket when the text has an odd length or a non-hex digit.
JxcBucket hex2bin(const char* text);

}  // namespace Jxc

std::string base64Encode(const void* data, size_t length);
inline std::string base64Encode(const std::string& bytes) {
  return base64Encode(bytes.data(), bytes.size());
}
// False (and `out` emptied) when the text is not base64.
bool base64Decode(const std::string& text, std::string& out);
