// JXGlobalParam: the central server's global parameters as this machine sees
// them (switches such as "EnableAutoCloudIndexRecall").
//
// Kept in the settings store, section "~GlobalParams", one value per
// parameter name, as text. Every read asks the store, so a change made by any
// process is seen at the next read.
//
// Thread contract: stateless, safe for concurrent access (the store's own).
#pragma once

#include <string>

class JXGlobalParam {
 public:
  static constexpr const char* kSection = "~GlobalParams";

  // 0 when the parameter exists: its text is stored in `value`. Non-zero when
  // it does not exist or the store cannot be read; `value` is then untouched.
  // `reserved` is not used; callers pass null.
  static int get(const std::string& name, std::string& value, void* reserved);
  // Stores the parameter; 0 on success.
  static int set(const std::string& name, const std::string& value);
  // Removes the parameter; 0 when the store could be written (also when there
  // was nothing to remove).
  static int remove(const std::string& name);
};
