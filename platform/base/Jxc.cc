/*
 * Converts bytes to and from lowercase hex and to and from standard base64 with '=' padding. The
 * encoders have no failure path. The decoders reject malformed text: hex2bin returns a bucket
 * marked invalid, and base64Decode returns false with an empty output.
 */
#include "platform/base/Jxc.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

namespace Jxc {

// Each byte gives two digits, high nibble first, so 0xAB becomes "ab". A null pointer or a
// non-positive length gives an empty string.
std::string bin2hex(const void* data, int length) {
  if (data == nullptr || length <= 0) return std::string();
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out(static_cast<size_t>(length) * 2, '\0');
  for (int i = 0; i < length; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
  }
  return out;
}

// Upper- and lowercase digits are both accepted. An odd length or any non-hex character gives the
// invalid bucket; for example, "0g" fails at its second digit.
JxcBucket hex2bin(const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  JxcBucket invalid;
  invalid.setValid(false);
  if (length % 2 != 0) return invalid;
  std::string bytes(length / 2, '\0');
  for (size_t i = 0; i < length / 2; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return invalid;
    bytes[i] = static_cast<char>((high << 4) | low);
  }
  return JxcBucket(std::move(bytes));
}

}  // namespace Jxc

std::string base64Encode(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  // Every started group of 3 bytes takes 4 characters, so 5 bytes reserve 8.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", and two leftover bytes give three characters
  // and "="; for example, the single byte 'M' encodes as "TQ==".
  const size_t rest = length - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{bytes[i]} << 16;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool base64Decode(const std::string& text, std::string& out) {
  out.clear();
  size_t length = text.size();
  size_t filler = 0;
  // At most two trailing '=' are stripped, and if any are stripped, the padded length must be a
  // multiple of 4.
  while (length > 0 && text[length - 1] == '=' && filler < 2) {
    --length;
    ++filler;
  }
  if (filler > 0 && (length + filler) % 4 != 0) return false;
  // A group cannot end with a single character, because its 6 bits do not make a full byte.
  if (length % 4 == 1) return false;
  out.reserve(length / 4 * 3 + 2);
  uint32_t accumulator = 0;
  int bits = 0;
  for (size_t i = 0; i < length; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) {
      out.clear();
      return false;
    }
    // Each character adds 6 bits, and a byte is emitted whenever 8 or more bits are pending. So
    // "TQ" yields one byte from its first 8 bits, and the 4 bits left over are dropped.
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  return true;
}
