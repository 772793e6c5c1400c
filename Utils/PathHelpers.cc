/*
 * Normalises, escapes and splits separator-delimited path strings, tests whether two paths lie on
 * one branch as whole components, compares and CRC-hashes text with or without regard to case, and
 * answers two record and host-name queries. Small anonymous helpers do the shared work: a
 * byte-safe upper-casing step feeds every case-insensitive comparison and hash, one boundary test
 * backs the mount-path check, and one split routine backs SplitParentBaseName. No function keeps
 * state between calls; results go back by value, through the caller's out-strings or as a
 * CZoError.
 */
#include "Utils/PathHelpers.h"

#include <cctype>

#include "platform/base/CZoCRC.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/msg/CNMessageBase.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"

namespace I2 {
namespace Utils {

namespace {

// Casting to unsigned char first keeps std::toupper defined for bytes above 127, which a plain
// char would pass as negative values.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string UpperCopy(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

// Whether `longer` starts with `shorter` and the next character of `longer`
// is the separator, or `shorter` is the separator alone (the root).
bool LiesBelow(const std::string& shorter, const std::string& longer, char separator) {
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  // Callers pass a strictly longer `longer`, so after a matching prefix this index is a real
  // character. "/data" against "/data/x" finds '/' and gives true; against "/database" it finds
  // 'b' and gives false.
  return (shorter.size() == 1 && shorter[0] == separator) || longer[shorter.size()] == separator;
}

bool SplitAtLast(const std::string& path, char separator, std::string& parent, std::string& base) {
  const size_t pos = path.rfind(separator);
  if (pos == std::string::npos) {
    base = path;
    return false;
  }
  // A path ending in the separator, such as "a/", leaves an empty base.
  base.assign(path, pos + 1, std::string::npos);
  // For "/a" the text before the only separator is empty, so the root separator stands in: parent
  // "/", base "a".
  if (pos == 0) {
    parent.assign(1, separator);
  } else {
    parent.assign(path, 0, pos);
  }
  return true;
}

}  // namespace

std::string FixPath(const std::string& path, char separator) {
  std::string out;
  if (path.empty()) return out;
  size_t end = path.size();
  while (end > 0 && path[end - 1] == separator) --end;
  // The result is never longer than the kept text plus a leading separator:
  // size it once, write through a pointer, then trim.
  out.resize(end + 1);
  // `out` has at least one byte here (end + 1), so taking its first element is valid.
  char* const begin = &out[0];
  char* dst = begin;
  *dst++ = separator;
  const char* src = path.data();
  for (size_t i = 0; i < end; ++i) {
    const char c = src[i];
    // dst[-1] always exists because the leading separator was written first, and it also swallows
    // a separator that starts the input. Trace "//a//b//": kept text "//a//b", write '/', skip
    // two, 'a', '/', skip one, 'b' gives "/a/b".
    if (c == separator && dst[-1] == separator) continue;
    *dst++ = c;
  }
  out.resize(static_cast<size_t>(dst - begin));
  return out;
}

std::string EscapePath(const std::string& path, char c) {
  std::string out;
  out.reserve(path.size() + 1);
  for (const char ch : path) {
    if (ch == c) out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

std::string EscapePath(const std::string& path, const std::string& chars) {
  std::string out;
  out.reserve(path.size() + 1);
  for (const char ch : path) {
    if (chars.find(ch) != std::string::npos) out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

bool SplitParentBaseName(const std::string& path, char separator, std::string& parent,
                         std::string& base) {
  // SplitAtLast writes `base` before it reads `path` for `parent`, so if the path is one of the
  // out-strings the second read would see overwritten text; the copy keeps the input intact.
  if (&path == &parent || &path == &base) {
    const std::string copy(path);
    return SplitAtLast(copy, separator, parent, base);
  }
  return SplitAtLast(path, separator, parent, base);
}

CZoError TokenizePath(std::string path, uint32_t count, char separator,
                      std::list<std::string>& components) {
  // `path` is a by-value copy, shortened each round. "/a/b/c" with count 2: separator at 4 gives
  // "c", path "/a/b"; separator at 2 gives "b". Count 0 appends nothing and succeeds.
  for (uint32_t i = 0; i < count; ++i) {
    const size_t pos = path.rfind(separator);
    // "/a/b/c" with count 4: the third round appends "a" and leaves "", so the fourth fails here.
    if (pos == std::string::npos) {
      return FXErrorUtil::LibraryError(FXLOC, "Delimiter not found.");
    }
    components.emplace_back(path, pos + 1, std::string::npos);
    path.resize(pos);
  }
  return CZoError::Success();
}

bool IsRelevantMountPath(const std::string& path, const std::string& mountPath, char separator,
                         bool caseSensitive, bool& below) {
  below = false;
  if (!caseSensitive) {
    // Recurses once on upper-cased copies with caseSensitive true, so they are not upper-cased
    // again; the inner call sets `below`.
    return IsRelevantMountPath(UpperCopy(path), UpperCopy(mountPath), separator, true, below);
  }
  // Equal lengths can only match as equal strings; `below` stays false.
  if (path.size() == mountPath.size()) return path == mountPath;
  if (mountPath.size() > path.size()) {
    // Passing the shorter string first keeps LiesBelow's index in range.
    below = LiesBelow(path, mountPath, separator);
    return below;
  }
  return LiesBelow(mountPath, path, separator);
}

bool MatchString(const std::string& a, const std::string& b, bool caseSensitive) {
  if (a.size() != b.size()) return false;
  if (caseSensitive) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

uint32_t GetCRC32(const std::string& text, bool caseSensitive) {
  CZoCRC32 crc;
  if (caseSensitive) {
    crc.UpdateCRC32(reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<unsigned int>(text.size()));
    return crc.GetCRC32();
  }
  // Upper-case through a stack buffer: the CRC of the pieces is the CRC of
  // the whole.
  unsigned char buffer[256];
  // Upper-cases in 256-byte chunks without a heap copy; 600 characters go as 256, 256 and 88.
  // Empty text skips the loop and gives the CRC of no bytes.
  size_t done = 0;
  while (done < text.size()) {
    size_t n = text.size() - done;
    if (n > sizeof(buffer)) n = sizeof(buffer);
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<unsigned char>(Upper(text[done + i]));
    crc.UpdateCRC32(buffer, static_cast<unsigned int>(n));
    done += n;
  }
  return crc.GetCRC32();
}

bool CheckOnlyFieldSetInXML(const CNMessageBase* record, std::string fieldName) {
  if (record == nullptr) return false;
  bool anySet = false;
  const int count = record->getNumberOfFields();
  // Ordinals go to isSet as int16_t, so the scan stops at INT16_MAX even if the record reports
  // more fields.
  for (int ordinal = 0; ordinal < count && ordinal <= INT16_MAX; ++ordinal) {
    bool set = false;
    std::string name;
    // A field whose query fails counts as not set.
    if (!record->isSet(static_cast<int16_t>(ordinal), set, name) || !set) continue;
    // Any other set field ends the scan with false; the named field may sit at any ordinal.
    if (name != fieldName) return false;
    anySet = true;
  }
  return anySet;
}

CZoError getMyHostName(const char* clientName, bool asIs, bool mangled, std::string& hostName) {
  // A null and an empty client name are treated alike.
  std::string client = clientName != nullptr ? clientName : "";
  if (client.empty()) {
    const char* focus = JXPI_Focus::getFocusClientName(false);
    if (focus == nullptr || *focus == '\0') {
      return FXErrorUtil::InvalidArgument(FXLOC,
                                          "Error in getting hostName as the clientName is [NULL]");
    }
    client = focus;
  }
  if (asIs) {
    hostName = client;
    return CZoError::Success();
  }
  JXPlatformInfo platform;
  char buffer[256] = {};
  const int found = mangled
                        ? platform.getClientHostNameMangled(client.c_str(), buffer, sizeof(buffer))
                        : platform.getClientHostName(client.c_str(), buffer, sizeof(buffer));
  // A zero return from the platform counts as no host name; `hostName` keeps its old value.
  if (found == 0) return FXErrorUtil::InvalidArgument(FXLOC, "Failed to get host name");
  hostName = buffer;
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
