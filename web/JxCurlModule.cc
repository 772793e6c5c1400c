/*
 * Resolves the HTTP wrapper module's exported functions on demand with double-checked locking.
 * Find reads the cached address for the requested Function without a lock, then re-reads it under
 * loadJxCurlLibLock, loads the module from ModulePath and looks the name up, caching only a
 * success. ForgetForTesting clears the cache under the same lock.
 */
#include "web/JxCurlModule.h"

#include <atomic>

#include "Utils/DbgLogger.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoPath.h"
#include "platform/lib/CZoLibrary.h"
#include "platform/settings/JXPI.h"

JxCriticalSection loadJxCurlLibLock;

namespace I2 {

namespace {

// Indexed by the Function enum value, so each name's position must match its enumerator: kHttpGet2
// is 1, the second name.
constexpr const char* kFunctionNames[] = {"GetCurlResponse6", "HttpGet2", "GetCurlResponse4"};

// Stored after the look-up succeeded (release), read without the lock
// (acquire), so a thread that sees the address sees a loaded module.
std::atomic<void*> g_functions[3] = {{nullptr}, {nullptr}, {nullptr}};

}  // namespace

std::string JxCurlModule::ModulePath() {
  JXPI_PlatformBase platform;
  const char* base = platform.getBaseHomeDirectory();
  return CZoPath::Append(base != nullptr ? base : "",
                         CZoLibrary::GetLibraryNameForName("JxCurlWrapper").c_str())
      .str();
}

void* JxCurlModule::Find(Function function) {
  void* address = g_functions[function].load(std::memory_order_acquire);
  if (address != nullptr) return address;

  JxCriticalSectionLock lock(&loadJxCurlLibLock);
  // Checked again under the lock because a thread that waited here may find the address another
  // thread stored meanwhile, and so skips a second load.
  address = g_functions[function].load(std::memory_order_acquire);
  if (address != nullptr) return address;

  Utils::DbgLogger log;
  const std::string path = ModulePath();
  CZoLibrary library(false);  // the module stays loaded after `library` goes
  CZoError loaded = library.Load(path, true);
  if (loaded.IsError()) {
    IDX_ERROR_LOG(log, "Failed to load the library[%s]", path.c_str());
    return nullptr;
  }
  void* found = nullptr;
  CZoError looked = library.GetAddress(kFunctionNames[function], found);
  if (looked.IsError()) {
    IDX_ERROR_LOG(log, "Failed to load GetProcAddress of [%s], error [%s]",
                  kFunctionNames[function], FXErrorUtil::GetMessage(looked).c_str());
    return nullptr;
  }
  g_functions[function].store(found, std::memory_order_release);
  return found;
}

void JxCurlModule::ForgetForTesting() {
  JxCriticalSectionLock lock(&loadJxCurlLibLock);
  for (auto& function : g_functions) function.store(nullptr, std::memory_order_release);
}

}  // namespace I2
