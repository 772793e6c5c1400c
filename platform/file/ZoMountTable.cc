/*
 * Reads a text table of mounts, splits it into lines and blank-separated fields, decodes the first
 * three fields of each line into an entry, and picks the entry whose mount point holds a resolved
 * path. The table's path is shared state guarded by a mutex. ZoFindMount rereads the table on
 * every call, so a path set by ZoSetMountTablePath applies from the next read on. Path resolution
 * goes through ZoFileSys, so a test wrapper can fail it.
 */
#include "platform/file/ZoMountTable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/JxTextFile.h"
#include "platform/file/ZoFileSys.h"

namespace {

constexpr const char* kSystemTable = "/proc/self/mounts";
// A mount table of many thousands of entries still fits.
constexpr size_t kMaxTableBytes = 16u << 20;

std::mutex g_tableMutex;
std::string g_tablePath;  // empty: the system's table

// Copies the path under the lock, so a concurrent ZoSetMountTablePath cannot change the string
// while it is read.
std::string TablePath() {
  std::lock_guard<std::mutex> hold(g_tableMutex);
  return g_tablePath.empty() ? std::string(kSystemTable) : g_tablePath;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Undoes the kernel's "\ooo" escapes of one field.
std::string Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Needs a backslash and three octal digits after it; "a\040b" gives 0*64 + 4*8 + 0 = 32, a
    // space, and i skips the digits. Any other backslash is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Splits one line at blanks (space or tab).
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Runs of blanks yield no empty fields, and a blank line yields none.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Whether `mountPoint` is `path` or one of its ancestors, as whole components.
bool Holds(const std::string& mountPoint, const std::string& path) {
  // Without this case "/x" would fail the component check below, because path[1] is 'x'.
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  // "/data" against "/database" matches as a prefix but is refused here, because 'a' follows.
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

CZoError ZoReadMountTable(std::vector<ZoMountEntry>& entries) {
  const std::string tablePath = TablePath();
  std::string text;
  CZoError error = JxReadTextFile(tablePath, kMaxTableBytes, &text);
  if (error.IsError()) return error.Push(FXLOC);
  std::vector<ZoMountEntry> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed is still parsed.
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> fields = Fields(text.substr(start, end - start));
    start = end + 1;
    if (fields.size() < 3) continue;  // not an entry
    ZoMountEntry entry;
    entry.device = Unescape(fields[0]);
    entry.mountPoint = Unescape(fields[1]);
    entry.type = Unescape(fields[2]);
    found.push_back(std::move(entry));
  }
  // Swapped in only after the whole parse.
  entries.swap(found);
  return CZoError::Success();
}

CZoError ZoFindMount(const char* path, ZoMountEntry& entry) {
  if (path == nullptr || *path == '\0') {
    return FXErrorUtil::InvalidArgument(FXLOC, "No path given to find its mount");
  }
  char resolved[PATH_MAX];
  if (ZoFileSys::RealPath(path, resolved) == nullptr) {
    // Saved before any further call can overwrite errno.
    const int code = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, code, "Cannot resolve path [%s]", path);
  }
  std::vector<ZoMountEntry> entries;
  CZoError error = ZoReadMountTable(entries);
  if (error.IsError()) return error.Push(FXLOC);
  const std::string full(resolved);
  const ZoMountEntry* best = nullptr;
  for (const ZoMountEntry& candidate : entries) {
    if (!Holds(candidate.mountPoint, full)) continue;
    // The >= lets a later entry with an equal mount point replace an earlier one.
    if (best == nullptr || candidate.mountPoint.size() >= best->mountPoint.size()) {
      best = &candidate;
    }
  }
  if (best == nullptr) {
    return FXErrorUtil::NotFound(FXLOC, "No mounted file system holds [%s]", full.c_str());
  }
  entry = *best;
  return CZoError::Success();
}

void ZoSetMountTablePath(const char* tablePath) {
  std::lock_guard<std::mutex> hold(g_tableMutex);
  g_tablePath = tablePath ? tablePath : "";
}
