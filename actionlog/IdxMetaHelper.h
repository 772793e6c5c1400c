// I2::Utils::IdxMetaHelper: decodes the metadata values of legacy index
// updates into the decimal text current index commands carry.
//
// Legacy records store numeric metadata as fixed-width hexadecimal text:
// unsigned types as the number itself, signed 8-, 16- and 32-bit types in
// excess-2^(n-1) form (80, 8000, 80000000 are 0), and signed 64-bit values
// with the legacy bias 0x7FFFFFFFFFFFFFF8 (7FFFFFFFFFFFFFF8 is 0 and
// 8000000000000000 is 8). The type of an id comes from the platform's
// metadata dictionary (XMLMetaData), one exchange per id per object; the
// answers are cached in the object for its life.
//
// Every failure is code 1001 made at the failing member; decodeData pushes
// its location onto a decoder's error. Outputs are written only on success.
//
// Thread contract: an object is used by one thread at a time; each
// conversion makes its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/metadata/XMLMetaData.h"

namespace I2 {
namespace Utils {

class IdxMetaHelper {
 public:
  IdxMetaHelper() = default;
  ~IdxMetaHelper() = default;
  IdxMetaHelper(const IdxMetaHelper&) = delete;
  IdxMetaHelper& operator=(const IdxMetaHelper&) = delete;

  // Registers the browse and metadata record classes once per object; 0.
  int initMetaDataTypes();

  // The metadata type of `id` (platform type code minus 10000).
  [[nodiscard]] CZoError getMetadataType(int id, int& type);
  // Replaces `value` by its decimal text according to the type of `id`.
  [[nodiscard]] CZoError decodeData(int id, std::string& value);

  [[nodiscard]] CZoError decodeSignedByte(int id, const char* text, char& out);
  [[nodiscard]] CZoError decodeUnsignedByte(int id, const char* text, unsigned char& out);
  [[nodiscard]] CZoError decodeSignedShort(int id, const char* text, short& out);
  [[nodiscard]] CZoError decodeUnsignedShort(int id, const char* text, unsigned short& out);
  [[nodiscard]] CZoError decodeSignedInt(int id, const char* text, int32_t& out);
  [[nodiscard]] CZoError decodeUnsignedInt(int id, const char* text, uint32_t& out);
  [[nodiscard]] CZoError decodeSignedLongLong(int id, const char* text, int64_t& out);
  [[nodiscard]] CZoError decodeUnsignedLongLong(int id, const char* text, uint64_t& out);

  bool m_Initialized = false;
  std::vector<XPathMetaData> m_MetaDataCache;
};

}  // namespace Utils
}  // namespace I2
