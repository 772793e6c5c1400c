#include "Utils/ConfigLoader.h"

#include <cstdint>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "platform/base/FXErrorUtil.h"

const char* const INDEXING_KEY = "~Indexing";
const char* const INDEXING_KEY_ABS = "Indexing";
const char* const INVALID_VAL = "Invalid Id";

namespace {

// What an id that is not a property leaves in a number.
constexpr int kInvalidNumber = 2147483647;

// The values of one property.
struct ConfigValue {
  std::string defaultString;
  std::string lastString;  // the text last read; starts at the default
  uint64_t defaultNumber;
  uint64_t lastNumber;  // the number last read; starts at the default
};

// A row of the table. Every thread of the process reads and writes the
// last-read fields, so they are kept under the row's own lock.
struct ConfigRow {
  ConfigRow(const char* defaultString, uint64_t defaultNumber)
      : value{defaultString, defaultString, defaultNumber, defaultNumber} {}
  ConfigValue value;
  std::mutex mutex;
};

using ConfigMap = std::unordered_map<std::string, ConfigRow>;

ConfigMap* BuildTable() {
  auto* table = new ConfigMap();
  table->reserve(200);
#define IDX_ADD_ROW(key, number)                                        \
  table->emplace(std::piecewise_construct, std::forward_as_tuple(#key), \
                 std::forward_as_tuple("", static_cast<uint64_t>(number)));
  IDX_CONFIG_PROPERTIES(IDX_ADD_ROW)
#undef IDX_ADD_ROW
  table->emplace(std::piecewise_construct, std::forward_as_tuple(DUMMY_LAST_CONFIG_KEY),
                 std::forward_as_tuple("DUMMY_LAST_CONFIG_STRING_DEFAULT", uint64_t{0}));
  return table;
}

// Built once and never changed in shape; only the last-read fields move.
// Never destroyed: loaders may run while the process exits.
ConfigMap& Table() {
  static ConfigMap* table = BuildTable();
  return *table;
}

// The table exists as soon as the library is loaded.
const bool g_tableBuilt = (Table(), true);

ConfigRow* FindRow(CONFIGURATION_ID& id) {
  auto it = Table().find(id);
  return it == Table().end() ? nullptr : &it->second;
}

CZoError InvalidId(const FXCodeLocation& location, CONFIGURATION_ID& id) {
  return FXErrorUtil::InvalidArgument(location, "Invalid Configuration id [%s]", id.c_str());
}

// A stored value the store could not give back (not a number, or the store
// itself failed): the read goes on with the default, but says so.
CZoError StoreFailure(const FXCodeLocation& location, const CZoError& storeError,
                      I2::Utils::DbgLogger& logger, CONFIGURATION_ID& id) {
  CZoError error = storeError;
  error.Push(location, "property [%s] read as its default", id.c_str());
  IDX_ERROR_LOG(logger, "Cannot read Indexing regkey [%s], using its default: %s", id.c_str(),
                error.AsString().c_str());
  return error;
}

}  // namespace

namespace I2 {
namespace Utils {

ConfigLoader::ConfigLoader() = default;
ConfigLoader::~ConfigLoader() = default;

CZoError ConfigLoader::GetProperty(CONFIGURATION_ID& id, const std::string& /*unused*/,
                                   std::string& value) {
  ConfigRow* row = FindRow(id);
  if (row == nullptr) {
    value = INVALID_VAL;
    return InvalidId(FXLOC, id);
  }
  std::string stored;
  if (m_store.getString(INDEXING_KEY_ABS, id.c_str(), &stored)) {
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(row->mutex);
      if (stored != row->value.lastString) {
        row->value.lastString = stored;
        changed = true;
      }
    }
    if (changed)
      m_logger.debug("Detected Indexing regkey [%s] value [%s]", id.c_str(), stored.c_str());
    value = std::move(stored);
    return CZoError::Success();
  }
  {
    std::lock_guard<std::mutex> lock(row->mutex);
    value = row->value.defaultString;
    row->value.lastString = row->value.defaultString;
  }
  if (m_store.GetLastError().IsError())
    return StoreFailure(FXLOC, m_store.GetLastError(), m_logger, id);
  return CZoError::Success();
}

CZoError ConfigLoader::GetProperty(CONFIGURATION_ID& id, const std::string& /*unused*/,
                                   int& value) {
  ConfigRow* row = FindRow(id);
  if (row == nullptr) {
    value = kInvalidNumber;
    return InvalidId(FXLOC, id);
  }
  int stored = 0;
  if (m_store.getRegInt(INDEXING_KEY, id.c_str(), &stored)) {
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(row->mutex);
      // Compared with the low 32 bits of the last number, taken as signed.
      if (stored != static_cast<int32_t>(static_cast<uint32_t>(row->value.lastNumber))) {
        row->value.lastNumber = static_cast<uint64_t>(static_cast<int64_t>(stored));
        changed = true;
      }
    }
    if (changed) m_logger.debug("Detected Indexing regkey [%s] value [%d]", id.c_str(), stored);
    value = stored;
    return CZoError::Success();
  }
  {
    std::lock_guard<std::mutex> lock(row->mutex);
    value = static_cast<int32_t>(static_cast<uint32_t>(row->value.defaultNumber));
    row->value.lastNumber = static_cast<uint64_t>(static_cast<int64_t>(value));
  }
  if (m_store.GetLastError().IsError())
    return StoreFailure(FXLOC, m_store.GetLastError(), m_logger, id);
  return CZoError::Success();
}

CZoError ConfigLoader::GetProperty(CONFIGURATION_ID& id, const std::string& /*unused*/,
                                   unsigned long& value) {
  ConfigRow* row = FindRow(id);
  if (row == nullptr) {
    value = kInvalidNumber;
    return InvalidId(FXLOC, id);
  }
  unsigned long stored = 0;
  if (m_store.getNumber(INDEXING_KEY, id.c_str(), &stored)) {
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(row->mutex);
      if (stored != row->value.lastNumber) {
        row->value.lastNumber = stored;
        changed = true;
      }
    }
    if (changed) m_logger.debug("Detected Indexing regkey [%s] value [%lu]", id.c_str(), stored);
    value = stored;
    return CZoError::Success();
  }
  {
    std::lock_guard<std::mutex> lock(row->mutex);
    value = row->value.defaultNumber;
    row->value.lastNumber = row->value.defaultNumber;
  }
  if (m_store.GetLastError().IsError())
    return StoreFailure(FXLOC, m_store.GetLastError(), m_logger, id);
  return CZoError::Success();
}

CZoError ConfigLoader::SetProperty(CONFIGURATION_ID& id, const std::string& /*unused*/,
                                   std::string value) {
  if (FindRow(id) != nullptr && m_store.setRegString(INDEXING_KEY, id.c_str(), value.c_str())) {
    m_logger.debug("Indexing regkey [%s] set to value [%s]", id.c_str(), value.c_str());
    return CZoError::Success();
  }
  return InvalidId(FXLOC, id);
}

CZoError ConfigLoader::SetProperty(CONFIGURATION_ID& id, const std::string& /*unused*/, int value) {
  if (FindRow(id) != nullptr && m_store.setRegInt(INDEXING_KEY, id.c_str(), value)) {
    m_logger.debug("Indexing regkey [%s] set to value [%d]", id.c_str(), value);
    return CZoError::Success();
  }
  return InvalidId(FXLOC, id);
}

CZoError ConfigLoader::SetProperty(CONFIGURATION_ID& id, const std::string& /*unused*/,
                                   unsigned long value) {
  if (FindRow(id) != nullptr && m_store.setNumber(INDEXING_KEY, id.c_str(), value)) {
    m_logger.debug("Indexing regkey [%s] set to value [%lu]", id.c_str(), value);
    return CZoError::Success();
  }
  return InvalidId(FXLOC, id);
}

}  // namespace Utils
}  // namespace I2
