/*
 * Expands a path that starts with "%IDXCHE%" and one separator into the client's cache directory
 * joined with the rest; any other path is copied out unchanged. The sub path is first refused if
 * it has a ".." component. A prefix test then picks the index-logs cache or the index cache, and
 * the platform is asked for that directory on every call.
 */
#include "storage/IndexCacheMacro.h"

#include <cstring>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoPath.h"
#include "platform/settings/JXPI.h"

namespace I2 {
namespace Utils {

namespace {

constexpr char kMacro[] = "%IDXCHE%";
// sizeof counts the terminating NUL, so subtracting one leaves the macro's 8 characters and makes
// kMinPathLength 9.
constexpr size_t kMacroLength = sizeof kMacro - 1;
// The macro, its separator and at least nothing: shorter paths are refused.
constexpr size_t kMinPathLength = kMacroLength + 1;

// Sub paths that lie in the index-logs cache.
constexpr const char* kLogsCachePrefixes[] = {"JxIdxLogs", "JxIdxLiveLogs", "JxIdxMaintenance",
                                              "JxIdxReports", "RemoteFileCache"};

// A plain prefix test over each listed name, so "JxIdxLogsOld/x" also lands in the logs cache.
bool InLogsCache(const std::string& subPath) {
  for (const char* prefix : kLogsCachePrefixes) {
    if (subPath.compare(0, std::strlen(prefix), prefix) == 0) return true;
  }
  return false;
}

bool HasParentComponent(const std::string& subPath) {
  size_t start = 0;
  // The loop runs while start <= size so that the component after a trailing '/' is checked too;
  // "a/../b" splits into "a", "..", "b" and gives true, an empty sub path gives false.
  while (start <= subPath.size()) {
    size_t end = subPath.find('/', start);
    if (end == std::string::npos) end = subPath.size();
    if (subPath.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

CZoError TranslateIndexCacheNetworkMacro(const std::string& path, const std::string& client,
                                         std::string& out) {
  // The length test comes before the macro test, so a short path fails even without the macro.
  if (path.size() < kMinPathLength) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 160, "Invalid input ICD macro path [%s]", path.c_str());
  }
  if (path.compare(0, kMacroLength, kMacro) != 0) {
    out = path;
    return CZoError::Success();
  }
  // The character after the macro separates it from the sub path; any
  // character is accepted there.
  const std::string subPath = path.substr(kMinPathLength);
  if (HasParentComponent(subPath)) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Invalid component [..] in ICD macro path [%s]",
                                        path.c_str());
  }

  JXPI_MediaAgent platform;
  std::string cacheDir;
  if (InLogsCache(subPath)) {
    if (!platform.getIndexLogsCacheDirectory(client.c_str(), cacheDir)) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 160, "Failed to get logs cache path for client [%s]",
                                     client.c_str());
    }
  } else {
    const char* indexCache = platform.getIndexCacheDirectory(client.c_str());
    if (indexCache == nullptr) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 160, "Failed to get index cache path for client [%s]",
                                     client.c_str());
    }
    cacheDir = indexCache;
  }
  out = CZoPath::Append(cacheDir, subPath).c_str();
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
