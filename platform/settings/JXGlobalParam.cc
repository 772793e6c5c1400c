/*
 * Maps global parameters onto the ~GlobalParams settings section and turns the store's
 * 1-on-success results into 0 on success.
 */
#include "platform/settings/JXGlobalParam.h"

#include "platform/settings/JXPlatformInfo.h"

int JXGlobalParam::get(const std::string& name, std::string& value, void* /*reserved*/) {
  JXPlatformInfo store;
  std::string text;
  if (store.getString(kSection, name.c_str(), &text) == 0) return 1;
  // Assigned only when the parameter is found, so a missing parameter leaves the caller's value as
  // it was.
  value = std::move(text);
  return 0;
}

int JXGlobalParam::set(const std::string& name, const std::string& value) {
  JXPlatformInfo store;
  return store.setString(kSection, name.c_str(), value.c_str(), static_cast<int>(value.size())) != 0
             ? 0
             : 1;
}

int JXGlobalParam::remove(const std::string& name) {
  JXPlatformInfo store;
  return store.delRegField(kSection, name.c_str()) != 0 ? 0 : 1;
}
