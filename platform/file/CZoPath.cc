/*
 * Joins directory and name texts, answers existence and directory questions through the ZoFileSys
 * seam's lstat, and checks a single name from outside before it is joined. Each bool form runs the
 * CZoError form and drops its error. AppendComponent runs the check before the join, so a refused
 * name never reaches Append and `out` keeps its old value.
 */
#include "platform/file/CZoPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/ZoFileSys.h"

CZoString CZoPath::Append(const char* dir, const char* name) {
  const char* d = dir ? dir : "";
  const char* n = name ? name : "";
  size_t dirLength = std::strlen(d);
  while (dirLength > 1 && d[dirLength - 1] == '/') --dirLength;
  // The name is returned before its leading slashes are stripped, so Append("", "/b") stays the
  // absolute "/b".
  if (dirLength == 0) return CZoString(n);
  while (*n == '/') ++n;
  // A name made only of slashes ends here: Append("a/", "//") gives "a".
  if (*n == '\0') return CZoString(d, dirLength);
  std::string joined(d, dirLength);
  if (joined != "/") joined += '/';
  joined += n;
  return CZoString(joined);
}

CZoError CZoPath::Exists(const char* path, bool& exists) {
  if (path == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "Existence test without a path");
  struct stat st;
  if (ZoFileSys::Lstat(path, &st) == 0) {
    exists = true;
    return CZoError::Success();
  }
  // ENOTDIR, as for "f/x" where f is a regular file, also means nothing is there, so it answers
  // false rather than failing.
  if (errno == ENOENT || errno == ENOTDIR) {
    exists = false;
    return CZoError::Success();
  }
  // errno is saved before the error is built, so the formatting cannot overwrite the code that is
  // reported.
  const int code = errno;
  return FXErrorUtil::FromErrno(FXLOC, code, "Cannot tell whether [%s] exists", path);
}

bool CZoPath::Exists(const char* path) {
  bool exists = false;
  // A status that cannot be read answers false; the CZoError form reports it.
  (void)Exists(path, exists);
  return exists;
}

CZoError CZoPath::IsDirectory(const char* path, bool& isDirectory) {
  if (path == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "Directory test without a path");
  struct stat st;
  if (ZoFileSys::Lstat(path, &st) != 0) {
    const int code = errno;
    return FXErrorUtil::FromErrno(FXLOC, code, "Status of [%s] failed", path);
  }
  isDirectory = S_ISDIR(st.st_mode);
  return CZoError::Success();
}

bool CZoPath::IsDirectory(const char* path) {
  bool isDirectory = false;
  // An unreadable status answers false; the CZoError form reports it.
  (void)IsDirectory(path, isDirectory);
  return isDirectory;
}

CZoError CZoPath::CheckComponent(const std::string& component) {
  const char* why = nullptr;
  if (component.empty()) {
    why = "it is empty";
  } else if (component == "." || component == "..") {
    why = "it names a directory itself";
  } else if (component.find('/') != std::string::npos) {
    why = "it holds a '/'";
  } else if (component.find('\0') != std::string::npos) {
    why = "it holds a NUL character";
  }
  if (why == nullptr) return CZoError::Success();
  // The NUL case prints the component up to the NUL; the reason says why.
  return FXErrorUtil::InvalidArgument(FXLOC, "Invalid path component [%s]: %s", component.c_str(),
                                      why);
}

CZoError CZoPath::CheckComponent(const char* component) {
  if (component == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Invalid path component [(null)]: it is missing");
  }
  return CheckComponent(std::string(component));
}

CZoError CZoPath::AppendComponent(const char* dir, const std::string& component, CZoString& out) {
  CZoError error = CheckComponent(component);
  if (error.IsError()) return error.Push(FXLOC);
  out = Append(dir, component.c_str());
  return CZoError::Success();
}
