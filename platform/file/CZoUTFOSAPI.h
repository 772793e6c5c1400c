// CZoUTFOSAPI: single-entry file-system calls under the platform's error
// convention (FXErrorUtil::ErrorErrNo with errno as the code, the message
// naming the path). Paths are UTF-8 bytes, passed through unchanged.
//
//  - stat follows symbolic links; lstat does not. A null record pointer asks
//    only whether the status can be read (the existence test).
//  - mkdir makes one directory; mode 0 means the layer's default 0700 (the
//    umask applies). An existing entry is error 17.
//  - remove removes one non-directory entry (unlink): a directory is refused
//    with the kernel's code (21); rmdir removes one empty directory.
//  - rename replaces the target atomically (rename(2)).
//
// Thread contract: stateless, safe for concurrent access.
#pragma once

#include <sys/stat.h>

#include "platform/base/CZoError.h"

class CZoUTFOSAPI {
 public:
  static CZoError stat(const char* path, struct stat& st);
  static CZoError stat(const char* path, struct stat* st = nullptr);
  static CZoError lstat(const char* path, struct stat& st);
  static CZoError mkdir(const char* path, int mode);
  static CZoError remove(const char* path);
  static CZoError rmdir(const char* path);
  static CZoError rename(const char* oldPath, const char* newPath);
};
