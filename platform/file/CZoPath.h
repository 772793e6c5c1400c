// CZoPath: the platform's path helper: join, existence and directory tests,
// and the check of a path component that comes from outside.
//
// Join rule (Append): the directory without its trailing "/" characters, one
// "/", the name without its leading "/" characters. An empty directory gives
// the name, an empty name gives the directory, and the root "/" stays "/":
//   Append("a", "b") = Append("a/", "b") = Append("a", "/b") = "a/b"
//   Append("/", "b") = "/b", Append("", "b") = "b", Append("a", "") = "a".
// Append does not check the name: a name taken from a record, a reply, a
// caller or an archive goes through CheckComponent (or AppendComponent)
// first, which refuses the empty name, any "/", ".", ".." and NUL with
// error 22 and a message naming the component.
//
// The checks see the whole text, up to its length: a std::string or a
// CZoString may hold a NUL, and every system call sees the text only up to
// it, so a name such as "..\0x" would pass a check made on its characters
// and then be used as "..". A NUL anywhere is therefore refused, by
// CheckComponent for one name and by CheckPath for a whole path (a
// directory, a lock name) that will be cut at it. The const char* forms can
// only see up to the first NUL, which is also all that will be used of them.
//
// Existence and directory tests use lstat: a symbolic link exists (even when
// dangling) and is never a directory, so walks built on IsDirectory do not
// follow links.
//
// Thread contract: the static operations are safe for concurrent access; an
// object REQUIRES external synchronization.
#pragma once

#include <string>

#include "platform/base/CZoError.h"
#include "platform/base/CZoString.h"

class CZoPath {
 public:
  CZoPath() = default;
  explicit CZoPath(const char* path) : m_path(path) {}
  explicit CZoPath(const std::string& path) : m_path(path) {}
  explicit CZoPath(const CZoString& path) : m_path(path) {}

  const char* c_str() const { return m_path.c_str(); }

  // Whether the path is a directory; an error (2 for a missing entry) when
  // its status cannot be read.
  CZoError IsDirectory(bool& isDirectory) const { return IsDirectory(m_path.c_str(), isDirectory); }
  CZoError Exists(bool& exists) const { return Exists(m_path.c_str(), exists); }

  static CZoString Append(const char* dir, const char* name);
  static CZoString Append(const std::string& dir, const std::string& name) {
    return Append(dir.c_str(), name.c_str());
  }

  // Whether anything is at the path. The bool form answers false also when
  // the question cannot be answered; the CZoError form reports that case
  // (a missing entry or a missing directory on the way is no error).
  static bool Exists(const char* path);
  static CZoError Exists(const char* path, bool& exists);
  static bool IsDirectory(const char* path);
  static CZoError IsDirectory(const char* path, bool& isDirectory);

  // 22 unless `component` is one plain name (see above).
  static CZoError CheckComponent(const char* component);
  static CZoError CheckComponent(const std::string& component);
  static CZoError CheckComponent(const CZoString& component) {
    return CheckComponent(component.str());
  }
  // The same test without an error object (for callers that cannot log).
  static bool IsPlainComponent(const std::string& component);
  // 22 when `path` holds a NUL: a text that the file system would see cut
  // short. `what` names the text in the message ("directory", "lock name").
  static CZoError CheckPath(const std::string& path, const char* what = "path");
  // CheckComponent, then Append into `out` (untouched on a refusal).
  static CZoError AppendComponent(const char* dir, const std::string& component, CZoString& out);

 private:
  CZoString m_path;
};
