// Machine identity from the settings store: this machine's client name, the
// installed packages and the loopback host name (layout in JXPlatformInfo.h).
#include <cerrno>
#include <cstdlib>

#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"

namespace {
constexpr const char* kPlatformSection = "~Platform";
}  // namespace

std::string JXPI_Focus::getFocus() {
  const char* focus = getFocusClientName(false);
  return focus != nullptr ? std::string(focus) : std::string();
}

// Returns the physicalMachine setting when it is set and non-empty, else the focus client name,
// which is empty when none is configured.
std::string JXPlatformInfo::getPhysicalMachine() {
  std::string name;
  if (getString(kPlatformSection, "physicalMachine", &name) != 0 && !name.empty()) return name;
  return JXPI_Focus::getFocus();
}

// Parses comma-separated decimal ints, trims blanks and tabs, and skips empty items. Any bad item
// returns 0 and leaves packages untouched, since results go to a local list first. Example: " 3,
// 7,," gives {3, 7}.
int JXPlatformInfo::GetListOfInstalledPackages(std::list<int>& packages) {
  std::string text;
  if (getString(kPlatformSection, "installedPackages", &text) == 0) return 0;
  std::list<int> parsed;
  size_t start = 0;
  // The <= lets the item after the last comma be read; empty text yields one empty item, which is
  // skipped, so the result is an empty list and 1.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    const size_t first = item.find_first_not_of(" \t");
    const size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (!item.empty()) {
      char* stop = nullptr;
      errno = 0;
      const long value = std::strtol(item.c_str(), &stop, 10);
      if (errno != 0 || *stop != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
      parsed.push_back(static_cast<int>(value));
    }
    start = end + 1;
  }
  packages = std::move(parsed);
  return 1;
}

std::string JXPlatformInfo::getLoopbackHostName() {
  std::string name;
  if (getString(kPlatformSection, "loopbackHostName", &name) != 0 && !name.empty()) return name;
  return "localhost";
}

// Returns 1 only when client equals one comma-separated entry exactly. Entries are not trimmed, so
// "a, b" matches "a" but not "b".
int JXPlatformInfo::isClusterGroupClientActive(const char* client) {
  std::string list;
  if (client == nullptr || *client == '\0' ||
      getString(kPlatformSection, "activeClusterGroupClients", &list) == 0) {
    return 0;
  }
  const std::string name(client);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (list.compare(start, comma - start, name) == 0) return 1;
    start = comma + 1;
  }
  return 0;
}
