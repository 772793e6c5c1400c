/*
 * Reads base-32 extent numbers from the ends of paths, tests two application type numbers, and
 * derives a name-based SHA-1 UUID from an afile number and an offset.
 */
#include "platform/metadata/ExtentNameConverter.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdint>

namespace {

// The namespace of version GUIDs; fixed forever, as stored GUIDs depend on it.
constexpr boost::uuids::uuid kVersionGuidNamespace = {{0x3f, 0x81, 0x0e, 0x5a, 0x27, 0xc4, 0x4b,
                                                       0x90, 0xa6, 0x1d, 0x52, 0x7e, 0x08, 0xb3,
                                                       0xc9, 0x64}};

// The value 0 to 31 of a base-32 digit of either case; -1 for any other character.
int Base32Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'v') return c - 'a' + 10;
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ExtentNameConverter::GetExtentNumber(const std::string& path, unsigned long long& number,
                                          char separator) const {
  const size_t pos = path.rfind(separator);
  // Reads after the last separator; a trailing separator, or none at all, gives false.
  if (pos == std::string::npos || pos + 1 >= path.size()) return false;
  unsigned long long value = 0;
  for (size_t i = pos + 1; i < path.size(); ++i) {
    const int digit = Base32Digit(path[i]);
    if (digit < 0) return false;
    // Five more bits are shifted in only when no set bit would be lost; "1a" gives 1, then (1 <<
    // 5) | 10 = 42.
    if (value > (UINT64_MAX >> 5)) return false;
    value = (value << 5) | static_cast<unsigned>(digit);
  }
  number = value;
  return true;
}

bool isUnixFileSystemAppType(unsigned long appType) { return appType == 63 || appType == 64; }

int GetVersionGuid2(unsigned long afileNumber, unsigned long offset, std::string& guid) {
  unsigned char name[16];
  for (int i = 0; i < 8; ++i) {
    // Each value goes in big-endian: afile 1 and offset 2 give seven zero bytes and 1, then seven
    // zero bytes and 2, sixteen bytes in all.
    name[i] = static_cast<unsigned char>(static_cast<uint64_t>(afileNumber) >> (56 - 8 * i));
    name[8 + i] = static_cast<unsigned char>(static_cast<uint64_t>(offset) >> (56 - 8 * i));
  }
  boost::uuids::name_generator_sha1 generator(kVersionGuidNamespace);
  guid = boost::uuids::to_string(generator(name, sizeof(name)));
  return 0;
}
