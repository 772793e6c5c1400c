#include "Utils/IdxNames.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <string_view>

#include "Utils/DecimalText.h"
#include "platform/base/CZoCRC.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/log/EvDebug.h"

namespace I2 {
namespace Utils {

const char* const LOG_SUFFIX = ".al";

namespace {

constexpr size_t kLogSuffixLength = 3;
constexpr size_t kLogNumberWidth = 8;
constexpr size_t kKRGuidLength = 36;
constexpr size_t kIndexGuidLength = 32;
constexpr size_t kGuidBytes = 16;

const char* const kMalformedStreamId = "Malformed stream Id passed [%s]";
const char* const kMalformedViewComponentId = "Malformed view and component Id [%s]";

// The value of one hexadecimal character; anything else counts as 0.
unsigned char hex_val(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

// The lower-case character of one nibble.
char char_val(unsigned char nibble) { return "0123456789abcdef"[nibble & 0xF]; }

bool HasGuidDashes(const std::string& name) {
  return name[8] == '-' && name[13] == '-' && name[18] == '-' && name[23] == '-';
}

// Splits `id` (up to its first NUL) into `count` parts at "*". Each output is
// cleared, then receives its part; an empty part stops with the shared error.
CZoError SplitStarParts(const std::string& id, std::string* const* parts, size_t count) {
  const std::string_view text(id.c_str());  // a stream read ends at the NUL
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    std::string& out = *parts[i];
    out.clear();
    if (pos <= text.size()) {
      size_t star = text.find('*', pos);
      if (star == std::string_view::npos) star = text.size();
      out.assign(text.data() + pos, star - pos);
      pos = star + 1;  // past the end once the text has run out
    }
    if (out.empty()) return FXErrorUtil::InvalidArgument(FXLOC, kMalformedStreamId, id.c_str());
  }
  return CZoError::Success();
}

// Whether an output would overwrite the id it is read from.
bool AliasesAny(const std::string& id, std::string* const* parts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (parts[i] == &id) return true;
  }
  return false;
}

CZoError DemangleParts(const std::string& id, std::string* const* parts, size_t count) {
  if (AliasesAny(id, parts, count)) {
    const std::string copy(id);
    return SplitStarParts(copy, parts, count);
  }
  return SplitStarParts(id, parts, count);
}

}  // namespace

std::string makeLogfileName(uint32_t number) {
  // 10 digits at most, then ".al": 13 characters, within the inline buffer.
  char buffer[decimal::kMaxDigits + kLogNumberWidth + kLogSuffixLength];
  char* const digitsEnd = buffer + decimal::kMaxDigits + kLogNumberWidth;
  char* begin = decimal::WriteUnsigned(number, digitsEnd);
  while (static_cast<size_t>(digitsEnd - begin) < kLogNumberWidth) *--begin = '0';
  std::memcpy(digitsEnd, LOG_SUFFIX, kLogSuffixLength);
  return std::string(begin, digitsEnd + kLogSuffixLength);
}

uint32_t makeLogfileNumber(const std::string& name) {
  const size_t suffix = name.rfind(LOG_SUFFIX);
  if (suffix == std::string::npos) return 0;
  return decimal::ReadUnsigned32(std::string_view(name.data(), suffix));
}

uint64_t generateUniqId(uint64_t id, std::string text) {
  char buffer[decimal::kMaxDigits];
  char* const end = buffer + sizeof(buffer);
  const char* begin = decimal::WriteUnsigned(id, end);
  // Feeding the two pieces one after the other gives the CRC of their join.
  CZoCRC64 crc;
  crc.UpdateCRC64(reinterpret_cast<const unsigned char*>(begin),
                  static_cast<unsigned int>(end - begin));
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    const unsigned int chunk = left > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(left);
    crc.UpdateCRC64(data, chunk);
    data += chunk;
    left -= chunk;
  }
  return crc.GetCRC64();
}

std::string GenerateRandomDBId() {
  std::string id = "db-";
  id += std::to_string(EvDebug::getProcessId());
  id += '-';
  id += std::to_string(static_cast<long long>(ZoClock::WallSeconds()));
  return id;
}

std::string MangleStreamId(const std::string& a, const std::string& b, const std::string& c) {
  std::string id;
  id.reserve(a.size() + b.size() + c.size() + 2);
  id.append(a).append(1, '*').append(b).append(1, '*').append(c);
  return id;
}

CZoError DeMangleStreamId(const std::string& id, std::string& a, std::string& b, std::string& c) {
  std::string* const parts[] = {&a, &b, &c};
  CZoError err = DemangleParts(id, parts, 3);
  if (err.IsError()) return err.Push(FXLOC);
  return err;
}

std::string MangleViewComponentId(const std::string& view, const std::string& component) {
  std::string id;
  id.reserve(view.size() + component.size() + 1);
  id.append(view).append(1, '*').append(component);
  return id;
}

CZoError DeMangleViewComponentId(const std::string& id, std::string& view, std::string& component) {
  std::string* const parts[] = {&view, &component};
  CZoError err = DemangleParts(id, parts, 2);
  if (err.IsError()) return err.Push(FXLOC);
  return err;
}

CZoError DemangleViewComponent(std::string id, std::string& view, std::string& component) {
  const size_t star = id.rfind('*');
  if (star == std::string::npos) {
    return FXErrorUtil::InvalidArgument(FXLOC, kMalformedViewComponentId, id.c_str());
  }
  component.assign(id, star + 1, std::string::npos);
  view.assign(id, 0, star);
  return CZoError::Success();
}

CZoError DemangeleDBIdentifier(std::string id, std::string& first, std::string& second) {
  const size_t colon = id.find(':');
  if (colon == std::string::npos) {
    return FXErrorUtil::InvalidArgument(FXLOC, kMalformedViewComponentId, id.c_str());
  }
  first.assign(id, 0, colon);
  second.assign(id, colon + 1, std::string::npos);
  return CZoError::Success();
}

std::string ConvertKRGuidToIndexing(const std::string& guid) {
  std::string out;
  out.reserve(kKRGuidLength);
  for (const char c : guid) {
    if (c == '-') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::string ConvertIndexingToKRGuid(const std::string& guid) {
  // A shorter text is no index GUID; reading 32 characters of it would run
  // past its end.
  if (guid.size() < kIndexGuidLength) return guid;
  std::string out(kKRGuidLength, '-');
  size_t in = 0;
  for (size_t pos = 0; pos < kKRGuidLength; ++pos) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) continue;
    out[pos] = static_cast<char>(std::toupper(static_cast<unsigned char>(guid[in++])));
  }
  return out;
}

void md5_bytes_to_str(const unsigned char* bytes, char* text) {
  for (size_t i = 0; i < kGuidBytes; ++i) {
    text[2 * i] = char_val(bytes[i] & 0xF);
    text[2 * i + 1] = char_val(static_cast<unsigned char>(bytes[i] >> 4));
  }
}

void md5_str_to_bytes(const char* text, unsigned char* bytes) {
  for (size_t i = 0; i < kGuidBytes; ++i) {
    bytes[i] = static_cast<unsigned char>(hex_val(text[2 * i]) + 16 * hex_val(text[2 * i + 1]));
  }
}

std::string getGuidAsStr(const unsigned char* bytes) {
  std::string text(kIndexGuidLength, '\0');
  md5_bytes_to_str(bytes, &text[0]);
  return text;
}

std::string getMailboxGUIDFromLnks(std::string links) {
  // Tokens end at the next backslash or at the end; the third one is wanted.
  size_t start = 0;
  for (int token = 0; token < 2; ++token) {
    const size_t slash = links.find('\\', start);
    if (slash == std::string::npos) return std::string();  // no third token
    start = slash + 1;
  }
  size_t end = links.find('\\', start);
  if (end == std::string::npos) end = links.size();
  // A token of one character loses it as the opening and the closing mark.
  if (end - start < 2) return std::string();
  std::string guid = links.substr(start + 1, end - start - 2);
  const std::locale locale;
  std::use_facet<std::ctype<char>>(locale).toupper(&guid[0], &guid[0] + guid.size());
  return guid;
}

std::string GetDBForAppGUID(const std::string& guid) { return guid; }

bool IsActiveDB(const std::string& name) {
  return name.size() == kKRGuidLength && HasGuidDashes(name);
}

std::string GetActiveDBName(const std::string& name) { return name.substr(0, kKRGuidLength); }

bool IsPrunedDbGUID(const std::string& name) {
  if (name.size() < kKRGuidLength + 1) return false;
  if (!HasGuidDashes(name)) return false;
  size_t underscores = 0;
  for (size_t i = kKRGuidLength; i < name.size(); ++i) {
    if (name[i] == '_') ++underscores;
  }
  if (underscores == 3) return true;
  return name.find("_temp") != std::string::npos;
}

void GetDetailsFromPrunedDbName(std::string name, std::string& guid, uint64_t& first,
                                uint64_t& second, uint64_t& third) {
  guid.clear();
  first = 0;
  second = 0;
  third = 0;
  // The value of a token is what atoll reads from its start; the text is
  // NUL-terminated, and a token ends at "_" or at a character that stops the
  // scan, where atoll stops too.
  auto tokenValue = [&name](size_t start) {
    return static_cast<uint64_t>(std::strtoll(name.c_str() + start, nullptr, 10));
  };
  size_t field = 0;
  size_t tokenStart = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') {
      bool stop = false;
      switch (field) {
        case 0:
          guid.assign(name, tokenStart, i - tokenStart);
          if (guid.size() != kKRGuidLength) {
            guid.clear();
            stop = true;
          }
          break;
        case 1:
          first = tokenValue(tokenStart);
          break;
        case 2:
          second = tokenValue(tokenStart);
          break;
        default:  // a fourth "_"
          guid.clear();
          stop = true;
          break;
      }
      if (stop) break;
      tokenStart = i + 1;
      ++field;
    } else if (field > 0 && !decimal::IsDigit(c)) {
      guid.clear();
      break;
    }
  }
  third = tokenValue(tokenStart);
}

}  // namespace Utils
}  // namespace I2
