/*
 * Implements the JXPlatformInfo reads and writes on top of SettingsDb, where every value is stored
 * as text and numbers are converted on the way in and out. ReadText and WriteText hold the shared
 * null-argument check and canonicalize the section before calling SettingsDb. Every public call
 * overwrites m_lastError, so it describes only the most recent call. The int results are 1 on
 * success and 0 otherwise, which for reads covers absent values, bad arguments and store errors
 * alike.
 */
#include "platform/settings/JXPlatformInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoCBuffer.h"
#include "platform/net/HostNames.h"
#include "platform/settings/SettingsDb.h"

namespace {

bool IsNullArgument(const char* section, const char* name) {
  return section == nullptr || name == nullptr;
}

// Base-10 parse of the whole text (surrounding blanks allowed).
bool ParseSigned(const std::string& text, long long* out) {
  // strtoll skips leading whitespace itself, and only blanks and tabs may follow the digits. For
  // example, " 42\t" gives 42, while "42x" and an out-of-range value, which sets errno to ERANGE,
  // are refused.
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno != 0) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *out = value;
  return true;
}

bool ParseUnsigned(const std::string& text, unsigned long long* out) {
  // Leading blanks and tabs are stepped over here so that a '-' behind them can be seen and
  // refused.
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (*begin == '-') return false;  // strtoull would wrap it around
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(begin, &end, 10);
  if (end == begin || errno != 0) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *out = value;
  return true;
}

}  // namespace

// found is cleared before any check, so callers see false after a bad argument or a failed read.
CZoError JXPlatformInfo::ReadText(const char* section, const char* name, std::string* text,
                                  bool* found) {
  *found = false;
  if (IsNullArgument(section, name)) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Settings store read without a section or name");
  }
  CZoError error = SettingsDb::Get(SettingsDb::CanonicalSection(section), name, text, found);
  if (error.IsError()) error.Push(FXLOC, "reading [%s] [%s]", section, name);
  return error;
}

CZoError JXPlatformInfo::WriteText(const char* section, const char* name, const std::string& text) {
  if (IsNullArgument(section, name)) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Settings store write without a section or name");
  }
  CZoError error = SettingsDb::Put(SettingsDb::CanonicalSection(section), name, text);
  if (error.IsError()) error.Push(FXLOC, "writing [%s] [%s]", section, name);
  return error;
}

int JXPlatformInfo::getString(const char* section, const char* name, std::string* value) {
  std::string text;
  bool found = false;
  m_lastError = ReadText(section, name, &text, &found);
  // With a null value the call returns 0 even when the name exists.
  if (!found || value == nullptr) return 0;
  *value = std::move(text);
  return 1;
}

int JXPlatformInfo::setString(const char* section, const char* name, const char* value,
                              int length) {
  if (value == nullptr || length < 0) {
    m_lastError = FXErrorUtil::InvalidArgument(FXLOC, "Settings store write of a bad value");
    return 0;
  }
  // Exactly length bytes are copied, so value need not be NUL-terminated at length.
  m_lastError = WriteText(section, name, std::string(value, static_cast<size_t>(length)));
  return m_lastError.IsError() ? 0 : 1;
}

int JXPlatformInfo::getRegInt(const char* section, const char* name, int* value) {
  std::string text;
  bool found = false;
  m_lastError = ReadText(section, name, &text, &found);
  if (!found || value == nullptr) return 0;
  long long number = 0;
  // Parsed as 64-bit first so that a value just outside int is caught; "2147483648" parses but
  // exceeds INT_MAX and gives 0 with m_lastError set.
  if (!ParseSigned(text, &number) || number < INT_MIN || number > INT_MAX) {
    m_lastError =
        FXErrorUtil::InvalidArgument(FXLOC, "Value [%s] of [%s] [%s] is not a signed 32-bit number",
                                     text.c_str(), section, name);
    return 0;
  }
  *value = static_cast<int>(number);
  return 1;
}

// Integers are stored as their decimal text, the form getRegInt parses back.
int JXPlatformInfo::setRegInt(const char* section, const char* name, int value) {
  m_lastError = WriteText(section, name, std::to_string(value));
  return m_lastError.IsError() ? 0 : 1;
}

int JXPlatformInfo::setRegString(const char* section, const char* name, const char* value) {
  if (value == nullptr) {
    m_lastError = FXErrorUtil::InvalidArgument(FXLOC, "Settings store write of a null value");
    return 0;
  }
  m_lastError = WriteText(section, name, value);
  return m_lastError.IsError() ? 0 : 1;
}

int JXPlatformInfo::getNumber(const char* section, const char* name, unsigned long* value) {
  std::string text;
  bool found = false;
  m_lastError = ReadText(section, name, &text, &found);
  if (!found || value == nullptr) return 0;
  unsigned long long number = 0;
  // The ULONG_MAX check matters where unsigned long is 32 bits; there "4294967296" is refused.
  if (!ParseUnsigned(text, &number) || number > ULONG_MAX) {
    m_lastError = FXErrorUtil::InvalidArgument(
        FXLOC, "Value [%s] of [%s] [%s] is not an unsigned number", text.c_str(), section, name);
    return 0;
  }
  *value = static_cast<unsigned long>(number);
  return 1;
}

int JXPlatformInfo::setNumber(const char* section, const char* name, unsigned long value) {
  m_lastError = WriteText(section, name, std::to_string(value));
  return m_lastError.IsError() ? 0 : 1;
}

int JXPlatformInfo::delRegField(const char* section, const char* name) {
  if (IsNullArgument(section, name)) {
    m_lastError = FXErrorUtil::InvalidArgument(FXLOC, "Settings store delete without a name");
    return 0;
  }
  m_lastError = SettingsDb::Delete(SettingsDb::CanonicalSection(section), name);
  if (m_lastError.IsError()) m_lastError.Push(FXLOC);
  return m_lastError.IsError() ? 0 : 1;
}

// An empty host counts as absent, and 0 is also returned when the copy into buffer fails.
int JXPlatformInfo::findKorvanerHostName(char* buffer, int size) {
  std::string host;
  bool found = false;
  m_lastError = ReadText("~Platform", "centralServerHost", &host, &found);
  if (m_lastError.IsError() || !found || host.empty()) return 0;
  return ZoCopyToBuffer(host, buffer, size) ? 1 : 0;
}

int JXPlatformInfo::getClientHostName(const char* client, char* buffer, int size) {
  if (client == nullptr || *client == '\0') {
    m_lastError = FXErrorUtil::InvalidArgument(FXLOC, "No client name for its host name");
    return 0;
  }
  // Uses the same section layout as JXPI::MachineSection.
  const std::string section = std::string("~Machines\\") + client;
  std::string host;
  if (!getString(section.c_str(), "hostName", &host) || host.empty()) return 0;
  if (!ZoCopyToBuffer(host, buffer, size)) {
    m_lastError = FXErrorUtil::InvalidArgument(FXLOC, "Host name of [%s] does not fit", client);
    return 0;
  }
  return 1;
}

bool JXPlatformInfo::getClientHostNameMangled(const char* client, std::string& mangled) {
  // A host that does not fit 256 bytes makes getClientHostName fail, so this overload returns
  // false.
  char host[256];
  if (!getClientHostName(client, host, sizeof(host))) return false;
  mangled = MangleHostName(host, client, 0, 0);
  return true;
}

int JXPlatformInfo::getClientHostNameMangled(const char* client, char* buffer, int size) {
  std::string mangled;
  if (!getClientHostNameMangled(client, mangled)) return 0;
  if (!ZoCopyToBuffer(mangled, buffer, size)) {
    m_lastError =
        FXErrorUtil::InvalidArgument(FXLOC, "Mangled host name of [%s] does not fit", client);
    return 0;
  }
  return 1;
}
