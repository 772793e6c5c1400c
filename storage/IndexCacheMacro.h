// The index-cache path macro.
//
// A path may begin with the placeholder "%IDXCHE%", one separator character
// and a sub path, so that it can be stored or sent without knowing where the
// caches of a client lie on the machine that uses it. TranslateIndexCacheNetworkMacro
// turns it into a real path: the client's cache directory joined with the
// sub path (CZoPath::Append). A sub path that begins with "JxIdxLogs",
// "JxIdxLiveLogs", "JxIdxMaintenance", "JxIdxReports" or "RemoteFileCache"
// (a plain prefix test) lies in the client's index-logs cache; every other
// sub path, the empty one included, in its index cache. A path without the
// placeholder (case-sensitive) is returned unchanged. The platform is asked
// for the cache directories on every call.
//
// Failures, `out` untouched:
//   160  the path is shorter than 9 characters (with or without the macro);
//        the platform knows no logs cache / index cache for the client
//   22   the sub path has a ".." component: a macro path never leaves the
//        cache it names; or it holds a NUL, which would cut it short (and
//        can make "..\0x" a "..")
//
// Thread contract: safe for concurrent access.
#pragma once

#include <string>

#include "platform/base/CZoError.h"

namespace I2 {
namespace Utils {

CZoError TranslateIndexCacheNetworkMacro(const std::string& path, const std::string& client,
                                         std::string& out);

}  // namespace Utils
}  // namespace I2
