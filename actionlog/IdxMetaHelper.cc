/*
 * Turns the fixed-width, biased hexadecimal metadata values of the older update protocol into
 * decimal text. decodeData looks up an id's type through getMetadataType, then uses the matching
 * fixed-width decoder. getMetadataType registers the databrowse and IdxMetadata subsystems once
 * (m_Initialized), asks the XML metadata subsystem for the id's type, and keeps each answer in
 * m_MetaDataCache so later lookups skip the query. Every decoder requires the exact digit count
 * for its width and fails with 1001 otherwise.
 */
#include "actionlog/IdxMetaHelper.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/base/FXErrorUtil.h"
#include "platform/records/LegacyRecords.h"

namespace I2 {
namespace Utils {

namespace {

constexpr int kErr = 1001;

// A null text reads as empty: it then fails the length check like any other
// text of the wrong width.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// The length check every decoder makes first.
CZoError CheckLength(const FXCodeLocation& location, int id, const char* text, size_t expected) {
  // The text must have exactly the width's digit count, with no padding or prefix. For example, a
  // signed short needs 4 characters, so "800" fails.
  const size_t length = std::strlen(text);
  if (length == expected) return CZoError::Success();
  return FXErrorUtil::ErrorErrNo(location, kErr, "id %d bad len %u for '%s', expecting %u", id,
                                 static_cast<unsigned>(length), text,
                                 static_cast<unsigned>(expected));
}

}  // namespace

// Registration happens only on the first call of this object. The result is always 0.
int IdxMetaHelper::initMetaDataTypes() {
  if (!m_Initialized) {
    databrowse::RegisterSubsystem();
    IdxMetadata::RegisterSubsystem();
    m_Initialized = true;
  }
  return 0;
}

CZoError IdxMetaHelper::getMetadataType(int id, int& type) {
  (void)initMetaDataTypes();
  // The cached m_id is 64-bit. Widening with sign extension means a negative id can still match.
  const int64_t wanted = id;  // sign-extended
  for (const XPathMetaData& cached : m_MetaDataCache) {
    if (cached.m_id == wanted) {
      // The stored type code is offset by kTypeCodeBase. Subtracting it gives the small type
      // numbers that decodeData switches on.
      type = cached.m_typeCode - XMLMetaData::kTypeCodeBase;
      return CZoError::Success();
    }
  }

  // A throwaway browse item carries one query entry for `id` through the XML subsystem; its
  // accessor arguments are passed as given.
  auto item = std::make_unique<databrowse::BrowseItem>();
  CNMessageBase* meta =
      item->getObjectAccessor(18, 27, databrowse::BrowseItem::kTag, 0x8ccff9, 101, 0x5d, true);
  std::vector<XPathMetaData> query(1);
  query[0].m_id = wanted;
  query[0].m_value = "0";
  XMLMetaData xml;
  if (meta == nullptr || xml.setXpathMetaData(meta, query, 100) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr,
                                   "getMetadataType: failed to decode metadata for id [%d]", id);
  }
  std::vector<XPathMetaData> answer;
  const int status = xml.getXpathMetaData(item.get(), answer, false);
  // The item is released before the status check, so it is freed on both the success and the
  // failure path.
  item.reset();
  if (status != 0) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kErr,
        "getMetadataType: failed to get metadata information from xml subsystem for id [%d]", id);
  }
  for (const XPathMetaData& entry : answer) {
    if (entry.m_id == wanted) {
      // Only a successful answer is cached. A failed lookup is queried again on the next call.
      m_MetaDataCache.push_back(entry);
      type = entry.m_typeCode - XMLMetaData::kTypeCodeBase;
      return CZoError::Success();
    }
  }
  // The subsystem answered but did not list the requested id.
  return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "Failed to get meta data type");
}

// On success, `value` is replaced by the decoded text. On any error, `value` keeps its input.
CZoError IdxMetaHelper::decodeData(int id, std::string& value) {
  int type = -1;
  CZoError lookup = getMetadataType(id, type);
  // Failure is detected by the unchanged -1 type, not by the lookup's own error. That error's text
  // is carried into this message.
  if (type == -1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr,
                                   "decodeData: failed to decode metadata type [%d] ; [%s]", id,
                                   lookup.AsString().c_str());
  }
  // 32 bytes hold the longest output, a 20-digit 64-bit number plus sign and NUL.
  char buffer[32] = {0};
  CZoError error;
  switch (type) {
    // Types 1 and 2 are returned unchanged, with no decoding.
    case 1:
    case 2:
      return CZoError::Success();
    case 3: {
      char out = 0;
      error = decodeSignedByte(id, value.c_str(), out);
      // The signed byte goes into the buffer as a raw character, not as decimal digits, so `value`
      // becomes a one-character string.
      if (!error.IsError()) buffer[0] = out;
      break;
    }
    case 5: {
      short out = 0;
      error = decodeSignedShort(id, value.c_str(), out);
      if (!error.IsError()) std::snprintf(buffer, sizeof(buffer), "%d", out);
      break;
    }
    case 6: {
      unsigned short out = 0;
      error = decodeUnsignedShort(id, value.c_str(), out);
      if (!error.IsError()) std::snprintf(buffer, sizeof(buffer), "%u", out);
      break;
    }
    case 7: {
      int32_t out = 0;
      error = decodeSignedInt(id, value.c_str(), out);
      if (!error.IsError()) std::snprintf(buffer, sizeof(buffer), "%d", out);
      break;
    }
    case 8: {
      uint32_t out = 0;
      error = decodeUnsignedInt(id, value.c_str(), out);
      if (!error.IsError()) std::snprintf(buffer, sizeof(buffer), "%u", out);
      break;
    }
    case 9: {
      int64_t out = 0;
      error = decodeSignedLongLong(id, value.c_str(), out);
      if (!error.IsError())
        std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(out));
      break;
    }
    case 10: {
      uint64_t out = 0;
      error = decodeUnsignedLongLong(id, value.c_str(), out);
      if (!error.IsError()) {
        std::snprintf(buffer, sizeof(buffer), "%llu", static_cast<unsigned long long>(out));
      }
      break;
    }
    // Any type number not listed, 4 among them, is refused.
    default:
      return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "decodeData: unknown metadata type [%d]", type);
  }
  if (error.IsError()) return error.Push(FXLOC);
  value = buffer;  // up to the first NUL: a decoded byte 0 gives ""
  return CZoError::Success();
}

// Two hex digits, biased by 0x80. For example, "80" gives 0, "81" gives 1, and "7F" gives the byte
// 0xFF.
CZoError IdxMetaHelper::decodeSignedByte(int id, const char* text, char& out) {
  text = Text(text);
  CZoError error = CheckLength(FXLOC, id, text, 2);
  if (error.IsError()) return error;
  unsigned short n = 0;
  if (std::sscanf(text, "%hx", &n) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "sscanf failed for '%s' id %d signed byte", text,
                                   id);
  }
  out = static_cast<char>(static_cast<uint8_t>(n - 0x80));
  return CZoError::Success();
}

CZoError IdxMetaHelper::decodeUnsignedByte(int id, const char* text, unsigned char& out) {
  text = Text(text);
  CZoError error = CheckLength(FXLOC, id, text, 2);
  if (error.IsError()) return error;
  unsigned short n = 0;
  if (std::sscanf(text, "%hx", &n) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "sscanf failed for '%s' id %d unsigned byte", text,
                                   id);
  }
  // Two hex digits already fit in a byte. The mask keeps only the low 8 bits.
  out = static_cast<unsigned char>(n & 0xff);
  return CZoError::Success();
}

CZoError IdxMetaHelper::decodeSignedShort(int id, const char* text, short& out) {
  text = Text(text);
  CZoError error = CheckLength(FXLOC, id, text, 4);
  if (error.IsError()) return error;
  unsigned short n = 0;
  if (std::sscanf(text, "%hx", &n) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "sscanf failed for '%s id %d' signed short", text,
                                   id);
  }
  // The bias is 0x8000, applied modulo 2^16. For example, "8000" gives 0, and "0000" gives 0 -
  // 0x8000 = 0x8000 as uint16, which is -32768.
  out = static_cast<short>(static_cast<uint16_t>(n - 0x8000u));
  return CZoError::Success();
}

CZoError IdxMetaHelper::decodeUnsignedShort(int id, const char* text, unsigned short& out) {
  text = Text(text);
  CZoError error = CheckLength(FXLOC, id, text, 4);
  if (error.IsError()) return error;
  unsigned short n = 0;
  if (std::sscanf(text, "%hx", &n) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "sscanf failed for '%s id %d' unsigned short", text,
                                   id);
  }
  out = n;
  return CZoError::Success();
}

CZoError IdxMetaHelper::decodeSignedInt(int id, const char* text, int32_t& out) {
  text = Text(text);
  CZoError error = CheckLength(FXLOC, id, text, 8);
  if (error.IsError()) return error;
  unsigned int n = 0;
  if (std::sscanf(text, "%x", &n) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "sscanf failed for '%s' id %d signed int", text,
                                   id);
  }
  // The bias is 0x80000000. For example, "80000000" gives 0, and "00000001" gives 0x80000001,
  // which is -2147483647.
  out = static_cast<int32_t>(static_cast<uint32_t>(n - 0x80000000u));
  return CZoError::Success();
}

CZoError IdxMetaHelper::decodeUnsignedInt(int id, const char* text, uint32_t& out) {
  text = Text(text);
  CZoError error = CheckLength(FXLOC, id, text, 8);
  if (error.IsError()) return error;
  unsigned int n = 0;
  if (std::sscanf(text, "%x", &n) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "sscanf failed for '%s' id %d unsigned int", text,
                                   id);
  }
  out = n;
  return CZoError::Success();
}

// Adding 0x8000000000000008 modulo 2^64 is the same as subtracting the bias. For example,
// "7FFFFFFFFFFFFFF9" gives 1, and "0000000000000000" gives INT64_MIN + 8.
CZoError IdxMetaHelper::decodeSignedLongLong(int id, const char* text, int64_t& out) {
  text = Text(text);
  CZoError error = CheckLength(FXLOC, id, text, 16);
  if (error.IsError()) return error;
  unsigned long long n = 0;
  if (std::sscanf(text, "%llx", &n) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "sscanf failed for '%s' id %d signed long long",
                                   text, id);
  }
  // The legacy bias is 2^63 - 8, not 2^63: 7FFFFFFFFFFFFFF8 is 0.
  out = static_cast<int64_t>(static_cast<uint64_t>(n) + 0x8000000000000008ull);
  return CZoError::Success();
}

// The unsigned decoders apply no bias: the hex digits are the value. For example,
// "000000000000000A" gives 10.
CZoError IdxMetaHelper::decodeUnsignedLongLong(int id, const char* text, uint64_t& out) {
  text = Text(text);
  CZoError error = CheckLength(FXLOC, id, text, 16);
  if (error.IsError()) return error;
  unsigned long long n = 0;
  if (std::sscanf(text, "%llx", &n) != 1) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErr, "sscanf failed for '%s' id %d unsigned long long",
                                   text, id);
  }
  out = n;
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
