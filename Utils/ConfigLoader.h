// The indexing configuration properties and their loader.
//
// I2::Utils::ConfigLoader reads a property from the machine's settings store
// on every call (numbers from section "~Indexing", texts from "Indexing"),
// falls back to the property's default when nothing is stored, and logs a
// value once when it differs from the value last read for it in this process.
// Writes go to "~Indexing". Ids are the CONFIGID_ constants below; any other
// text is refused with error 22.
//
// Thread contract: make a loader per call on the caller's stack; loaders on
// any number of threads may read the same property at once.
#pragma once

#include <string>

#include "Utils/ConfigProperties.h"
#include "Utils/DbgLogger.h"
#include "platform/base/CZoError.h"
#include "platform/settings/JXPlatformInfo.h"

typedef const std::string CONFIGURATION_ID;

#define IDX_DECLARE_CONFIG_ID(key, number) inline CONFIGURATION_ID CONFIGID_##key = #key;
IDX_CONFIG_PROPERTIES(IDX_DECLARE_CONFIG_ID)
#undef IDX_DECLARE_CONFIG_ID
inline CONFIGURATION_ID DUMMY_LAST_CONFIG_KEY = "DUMMY_LAST_CONFIG_KEY";

// The section of number reads and of every write.
extern const char* const INDEXING_KEY;  // "~Indexing"
// The section of text reads.
extern const char* const INDEXING_KEY_ABS;  // "Indexing"
// What a text read yields for an id that is not a property.
extern const char* const INVALID_VAL;  // "Invalid Id"

namespace I2 {
namespace Utils {

class ConfigLoader {
 public:
  ConfigLoader();
  ~ConfigLoader();
  ConfigLoader(const ConfigLoader&) = delete;
  ConfigLoader& operator=(const ConfigLoader&) = delete;

  // `unused` is not read; callers pass "".
  CZoError GetProperty(CONFIGURATION_ID& id, const std::string& unused, std::string& value);
  CZoError GetProperty(CONFIGURATION_ID& id, const std::string& unused, int& value);
  CZoError GetProperty(CONFIGURATION_ID& id, const std::string& unused, unsigned long& value);
  CZoError SetProperty(CONFIGURATION_ID& id, const std::string& unused, std::string value);
  CZoError SetProperty(CONFIGURATION_ID& id, const std::string& unused, int value);
  CZoError SetProperty(CONFIGURATION_ID& id, const std::string& unused, unsigned long value);

 private:
  JXPlatformInfo m_store;
  DbgLogger m_logger;
};

}  // namespace Utils
}  // namespace I2
