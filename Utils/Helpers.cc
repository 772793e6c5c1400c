#include "Utils/Helpers.h"

#include <limits>
#include <string_view>

#include "Utils/DecimalText.h"
#include "platform/base/JxTextFile.h"

namespace I2 {
namespace Utils {

namespace {

// What getFreeMemSizeMB answers when it cannot read a value.
constexpr uint64_t kDefaultFreeMemMB = 576;
// "/proc/meminfo" is a few kilobytes; more than this is not meminfo.
constexpr size_t kMaxMeminfoBytes = 1 << 20;

void AppendSigned(std::string& out, int64_t value) {
  char buffer[decimal::kMaxDigits + 1];
  char* const end = buffer + sizeof(buffer);
  out.append(decimal::WriteSigned(value, end), end);
}

// The kilobytes of a "MemAvailable:" line: the first number after the label,
// blanks skipped. The kernel pads the label to a fixed width, but any number
// of blanks is read the same way.
bool ReadMemAvailableKB(std::string_view line, uint64_t* kb) {
  constexpr std::string_view kLabel = "MemAvailable:";
  size_t i = kLabel.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || !decimal::IsDigit(line[i])) return false;
  const decimal::ParsedNumber n =
      decimal::ReadNumber(line.substr(i), std::numeric_limits<uint64_t>::max());
  *kb = n.magnitude;
  return true;
}

}  // namespace

std::string SecsFormatter(int32_t seconds) {
  // Division truncates toward zero, so the remainder keeps the sign.
  const int32_t hours = seconds / 3600;
  const int32_t minutes = (seconds % 3600) / 60;
  std::string text;
  if (hours != 0) {
    AppendSigned(text, hours);
    text += " hour";
    if (hours >= 2) text += 's';
  }
  if (minutes != 0) {
    text += ' ';
    AppendSigned(text, minutes);
    text += " min";
    if (minutes >= 2) text += 's';
  }
  return text;
}

std::string UInt64ToString(uint64_t value) {
  char buffer[decimal::kMaxDigits];
  char* const end = buffer + sizeof(buffer);
  return std::string(decimal::WriteUnsigned(value, end), end);
}

std::string IntToString(int32_t value) {
  char buffer[decimal::kMaxDigits + 1];
  char* const end = buffer + sizeof(buffer);
  return std::string(decimal::WriteSigned(value, end), end);
}

int32_t StringToInt(std::string text) { return decimal::ReadSigned32(text); }

uint64_t getFreeMemSizeMB() { return detail::FreeMemSizeMBFromFile("/proc/meminfo"); }

namespace detail {

uint64_t FreeMemSizeMBFromFile(const std::string& meminfoPath) {
  std::string content;
  const CZoError err = JxReadTextFile(meminfoPath, kMaxMeminfoBytes, &content);
  // This helper never fails: an unreadable file gives the default.
  if (err.IsError()) return kDefaultFreeMemMB;
  std::string_view rest(content);
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.compare(0, 13, "MemAvailable:") != 0) continue;
    uint64_t kb = 0;
    if (!ReadMemAvailableKB(line, &kb)) return kDefaultFreeMemMB;
    return kb >> 10;
  }
  return kDefaultFreeMemMB;
}

}  // namespace detail

}  // namespace Utils
}  // namespace I2
