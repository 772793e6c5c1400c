// CZoLibrary: a shared library (a run-time loaded module) opened by path.
//
// Load opens the file with dlopen (symbols resolved at once, kept local to
// the module); GetAddress finds an exported function with dlsym. A loaded
// library is never unloaded, not even when the object is destroyed: the
// addresses found stay valid for the life of the process, and loading the
// same path again only takes another reference to the module already in
// memory.
//
// GetLibraryNameForName gives this platform's file name for a library's base
// name: "lib" + name + ".so".
//
// Errors: a missing or unloadable file is error 2 (a missing file) or 8 (any
// other refusal of the loader), a function that is not exported is error 2;
// the message carries the loader's own text (dlerror).
//
// Thread contract: an object is used by one thread at a time; any number of
// objects may load and look up concurrently (the system loader serialises
// itself).
#pragma once

#include <string>

#include "platform/base/CZoError.h"

class CZoLibrary {
 public:
  // `unloadOnDestroy` is accepted for callers that pass it; it must be false,
  // since nothing the layer loads is ever unloaded.
  explicit CZoLibrary(bool unloadOnDestroy = false);
  ~CZoLibrary() = default;  // the module stays loaded
  CZoLibrary(const CZoLibrary&) = delete;
  CZoLibrary& operator=(const CZoLibrary&) = delete;

  // "lib<name>.so".
  static std::string GetLibraryNameForName(const std::string& name);

  // Opens the library at `path`, which must be absolute (error 22
  // otherwise: no search of the loader's path list). `resolveNow` true binds every symbol at load
  // (RTLD_NOW), false lazily. Loading a second library with one object
  // leaves the first loaded as well.
  CZoError Load(const std::string& path, bool resolveNow);
  // The address of the exported symbol `name`; `address` is untouched on
  // failure. Fails with 22 when nothing is loaded.
  CZoError GetAddress(const std::string& name, void*& address) const;

  bool IsLoaded() const { return m_handle != nullptr; }
  const std::string& path() const { return m_path; }

 private:
  void* m_handle = nullptr;
  std::string m_path;
};
