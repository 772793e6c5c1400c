/*
 * Wraps single-entry file-system calls made through the ZoFileSys seam. A null path is refused
 * with EINVAL before any call is made. A failed call becomes an error that carries errno and a
 * message naming the path. The pointer form of stat forwards to the reference form.
 */
#include "platform/file/CZoUTFOSAPI.h"

#include <cerrno>
#include <cstring>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/ZoFileSys.h"

namespace {

CZoError Failed(const FXCodeLocation& location, const char* what, const char* path) {
  // errno is read first, before anything that formats the error could change it.
  const int code = errno;
  return FXErrorUtil::FromErrno(location, code, "%s [%s] failed", what, path);
}

CZoError NoPath(const FXCodeLocation& location, const char* what) {
  return FXErrorUtil::ErrorErrNo(location, EINVAL, "%s without a path", what);
}

}  // namespace

CZoError CZoUTFOSAPI::stat(const char* path, struct stat& st) {
  if (path == nullptr) return NoPath(FXLOC, "Status");
  if (ZoFileSys::Stat(path, &st) != 0) return Failed(FXLOC, "Status of", path);
  return CZoError::Success();
}

CZoError CZoUTFOSAPI::stat(const char* path, struct stat* st) {
  struct stat local;
  // With a null pointer the status lands in a local that is thrown away, so only the success or
  // the error remains.
  return stat(path, st ? *st : local);
}

CZoError CZoUTFOSAPI::lstat(const char* path, struct stat& st) {
  if (path == nullptr) return NoPath(FXLOC, "Status");
  if (ZoFileSys::Lstat(path, &st) != 0) return Failed(FXLOC, "Status of", path);
  return CZoError::Success();
}

CZoError CZoUTFOSAPI::mkdir(const char* path, int mode) {
  if (path == nullptr) return NoPath(FXLOC, "Directory creation");
  const mode_t perms =
      mode == 0 ? CZoDirectory::kDefaultDirMode : static_cast<mode_t>(mode & 07777);
  if (ZoFileSys::Mkdir(path, perms) != 0) return Failed(FXLOC, "Creation of directory", path);
  return CZoError::Success();
}

CZoError CZoUTFOSAPI::remove(const char* path) {
  if (path == nullptr) return NoPath(FXLOC, "Removal");
  if (ZoFileSys::Unlink(path) != 0) return Failed(FXLOC, "Removal of", path);
  return CZoError::Success();
}

CZoError CZoUTFOSAPI::rmdir(const char* path) {
  if (path == nullptr) return NoPath(FXLOC, "Directory removal");
  if (ZoFileSys::Rmdir(path) != 0) return Failed(FXLOC, "Removal of directory", path);
  return CZoError::Success();
}

CZoError CZoUTFOSAPI::rename(const char* oldPath, const char* newPath) {
  if (oldPath == nullptr || newPath == nullptr) return NoPath(FXLOC, "Rename");
  if (ZoFileSys::Rename(oldPath, newPath) != 0) {
    const int code = errno;
    // The message names both paths, since either one can be the cause of the failure.
    return FXErrorUtil::FromErrno(FXLOC, code, "Rename of [%s] to [%s] failed", oldPath, newPath);
  }
  return CZoError::Success();
}
