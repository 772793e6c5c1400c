// The library's one loader of the HTTP module libJxCurlWrapper.so.
//
// The module lies in the product's base home directory
// (JXPI_PlatformBase::getBaseHomeDirectory), under the file name that
// CZoLibrary::GetLibraryNameForName gives for "JxCurlWrapper"; it is opened
// by that full path, never by a bare name. Each exported function is looked
// up the first time it is asked for and then kept for the life of the
// process (the module is never unloaded). A failed load or look-up is not
// remembered: the next call tries again, so a module put in place later is
// picked up without a restart. Every load and look-up runs under the
// exported lock loadJxCurlLibLock; a function already found is handed out
// with one atomic load.
//
// Thread contract: safe for concurrent access.
#pragma once

#include <string>

#include "Utils/JxCriticalSection.h"
#include "platform/curl/JxCurlWrapper.h"

// Serialises the loading of the HTTP module and the look-up of its functions.
extern JxCriticalSection loadJxCurlLibLock;

namespace I2 {

class JxCurlModule {
 public:
  enum Function { kGetCurlResponse6 = 0, kHttpGet2 = 1, kGetCurlResponse4 = 2 };

  // The function's address, or null after logging why at level -1:
  // "Failed to load the library[%s]" (the path) or
  // "Failed to load GetProcAddress of [%s], error [%s]" (the name and the
  // loader's text).
  static void* Find(Function function);

  // The module's full path as it would be loaded now.
  static std::string ModulePath();

  // Forgets the functions found (the module stays loaded). Tests only.
  static void ForgetForTesting();
};

}  // namespace I2
