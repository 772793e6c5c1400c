/*
 * Resolves the platform root once, under g_mutex, from IDX_PLATFORM_ROOT or else
 * $HOME/.idxplatform (/tmp/.idxplatform without HOME), with trailing slashes stripped. Ensure
 * builds the directory chain below it. SetForTesting replaces the cached root and bumps
 * g_generation, which cached handles compare against to know they must reopen.
 */
#include "platform/base/PlatformRoot.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/ZoFileSys.h"
#include "platform/sync/ZoMutex.h"

namespace {

ZoMutex g_mutex;
std::string g_root IDX_GUARDED_BY(g_mutex);  // empty until first use
std::atomic<uint64_t> g_generation{1};

std::string DefaultRoot() {
  const char* configured = std::getenv("IDX_PLATFORM_ROOT");
  if (configured != nullptr && *configured != '\0') return configured;
  const char* home = std::getenv("HOME");
  std::string base = (home != nullptr && *home != '\0') ? home : "/tmp";
  return base + "/.idxplatform";
}

// The size check keeps a bare "/" intact: "/a/b//" becomes "/a/b", while "///" becomes "/".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

namespace PlatformRoot {

std::string Get() {
  ZoMutexLock lock(g_mutex);
  if (g_root.empty()) g_root = StripTrailingSlashes(DefaultRoot());
  return g_root;
}

CZoError Ensure() {
  const std::string root = Get();
  // Create each missing level; only the root itself must be private.
  for (size_t pos = 1; pos <= root.size(); ++pos) {
    // For "/home/u/.idx" the prefixes tried are "/home", "/home/u", then "/home/u/.idx" with 0700.
    if (pos != root.size() && root[pos] != '/') continue;
    const std::string prefix = root.substr(0, pos);
    // EEXIST is accepted for every level, including one that exists as a plain file; the stat
    // below catches that case for the root.
    if (ZoFileSys::Mkdir(prefix.c_str(), pos == root.size() ? 0700 : 0755) != 0 &&
        errno != EEXIST) {
      return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot create platform directory [%s]",
                                     prefix.c_str());
    }
  }
  struct stat info;
  if (ZoFileSys::Stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, ENOTDIR, "Platform root [%s] is not a directory",
                                   root.c_str());
  }
  return CZoError::Success();
}

std::string PathOf(const char* name) { return Get() + "/" + name; }

void SetForTesting(const std::string& root) {
  {
    ZoMutexLock lock(g_mutex);
    g_root = StripTrailingSlashes(root);
  }
  // The generation is bumped only after the new root is stored, so a handle that sees the new
  // generation and calls Get reads the new root.
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t Generation() { return g_generation.load(std::memory_order_acquire); }

}  // namespace PlatformRoot
