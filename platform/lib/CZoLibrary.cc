#include "platform/lib/CZoLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/ZoFileSys.h"

CZoLibrary::CZoLibrary(bool /*unloadOnDestroy*/) {}

std::string CZoLibrary::GetLibraryNameForName(const std::string& name) {
  return "lib" + name + ".so";
}

CZoError CZoLibrary::Load(const std::string& path, bool resolveNow) {
  // By full path only: a bare name would make the loader search its own
  // path list, and a relative one would depend on the working directory.
  if (path.empty() || path[0] != '/') {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Library path [%s] is not absolute",
                                   path.c_str());
  }
  // The loader's text says "cannot open", whatever the cause; tell a missing
  // file apart so callers and logs can say so.
  struct stat info;
  if (ZoFileSys::Stat(path.c_str(), &info) != 0) {
    const int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot load library [%s]: not found", path.c_str());
  }
  void* handle = ::dlopen(path.c_str(), (resolveNow ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    return FXErrorUtil::ErrorErrNo(FXLOC, ENOEXEC, "Cannot load library [%s]: %s", path.c_str(),
                                   text != nullptr ? text : "unknown loader error");
  }
  m_handle = handle;
  m_path = path;
  return CZoError::Success();
}

CZoError CZoLibrary::GetAddress(const std::string& name, void*& address) const {
  if (m_handle == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "No library loaded to find [%s] in",
                                   name.c_str());
  }
  (void)::dlerror();  // clear a stale text so that a null symbol is told from a failure
  void* symbol = ::dlsym(m_handle, name.c_str());
  if (symbol == nullptr) {
    const char* text = ::dlerror();
    return FXErrorUtil::ErrorErrNo(FXLOC, ENOENT, "%s",
                                   text != nullptr ? text : "symbol has a null address");
  }
  address = symbol;
  return CZoError::Success();
}
