/*
 * Answers fixed questions about numeric application types from constant tables, and builds the
 * index's backup-type bitmask from a job's level, a boolean and option bits. The property-name
 * lookup checks the own-name table first, then the shared list, and falls back to IndexingV1. Both
 * mask builders use one option-to-bit translation over different tables, so one sets seven option
 * bits and the other four. The service pack comes from the client's version text, and the name
 * overload resolves the client's id first.
 */
#include "Utils/AppTypes.h"

#include <climits>
#include <cstdlib>

#include "platform/entity/ClientProperties.h"
#include "platform/entity/JXClient.h"
#include "platform/settings/JXAppTypes.h"

namespace I2 {
namespace Utils {

namespace {

// Pairs an application type with its indexing-V2 property name; one name may serve several types.
struct PropertyName {
  unsigned int appType;
  const char* name;
};

// The types with an indexing-V2 property of their own.
constexpr PropertyName kOwnPropertyNames[] = {
    {3, "IndexingV2_Informix"},
    {200122, "IndexingV2_Informix"},
    {5, "IndexingV2_Sybase"},
    {200123, "IndexingV2_Sybase"},
    {13, "IndexingV2_NAS"},
    {22, "IndexingV2_Oracle"},
    {80, "IndexingV2_Oracle"},
    {200103, "IndexingV2_Oracle"},
    {37, "IndexingV2_DB2"},
    {62, "IndexingV2_DB2"},
    {53, "IndexingV2_ExchangeDB"},
    {61, "IndexingV2_SAP_FOR_ORACLE"},
    {200114, "IndexingV2_SAP_FOR_ORACLE"},
    {78, "IndexingV2_SharePoint"},
    {81, "IndexingV2_MSSqlServer"},
    {103, "IndexingV2_DB2_DPF"},
    {104, "IndexingV2_MySQL"},
    {200112, "IndexingV2_MySQL"},
    {106, "IndexingV2_VSA"},
    {200107, "IndexingV2_VSA"},
    {200108, "IndexingV2_VSA"},
    {125, "IndexingV2_Postgress"},
    {200111, "IndexingV2_Postgress"},
    {128, "IndexingV2_Documentum"},
    {200113, "IndexingV2_Documentum"},
    {135, "IndexingV2_SAPHANA"},
    {139, "IndexingV2_AzureAD"},
    {200101, "IndexingV2_SF"},
    {200104, "IndexingV2_Azure"},
    {200105, "IndexingV2_S3"},
    {200109, "IndexingV2_OracleStorageService"},
    {200110, "IndexingV2_OpenStack"},
    {200115, "IndexingV2_CloudPaaS"},
    {200116, "IndexingV2_GoogleCloud"},
    {200117, "IndexingV2_AzureDataLake"},
    {200119, "IndexingV2_IBMCOS"},
    {200120, "IndexingV2_AlibabaOSS"},
    {200121, "IndexingV2_DynamoDB"},
    {200124, "IndexingV2_AzureTableStorage"},
    {200125, "IndexingV2_GitHub"},
    {200129, "IndexingV2_CosmosDBSQL"},
    {200130, "IndexingV2_AzureDevOps"},
    {200131, "IndexingV2_GCPSpanner"},
};
// Compilation stops if the table's entry count changes without this number changing too.
static_assert(sizeof(kOwnPropertyNames) / sizeof(kOwnPropertyNames[0]) == 43,
              "43 types name a property of their own");

// The types that share the property "IndexingV2".
constexpr unsigned int kSharedV2Types[] = {1,  11, 17, 18, 19, 20, 21, 29,  33,  34,
                                           36, 38, 42, 43, 63, 64, 74, 134, 137, 200102};
static_assert(sizeof(kSharedV2Types) / sizeof(kSharedV2Types[0]) == 20,
              "20 types share the plain indexing-V2 property");

// The element type matches IsIndexingV2Supported's parameter, because Contains deduces T from both
// the table and the value.
constexpr unsigned long kIndexingV2Types[] = {17, 18, 19, 20, 21, 29, 36, 38, 63, 64, 74};

// Declared int to match isOffice365App's parameter, for the same deduction.
constexpr int kOffice365Types[] = {78, 137, 139, 200118, 200127, 200128};

// The NAS type counts for quota whatever the platform says about it.
constexpr unsigned long kNasAppType = 13;

struct OptionBit {
  uint64_t option;
  uint32_t maskBit;
};

// Every option translation, in option order.
constexpr OptionBit kOptionBits[] = {
    {0x8, 0x20},   {0x10, 0x40},    {0x20, 0x100},   {0x40, 0x200},
    {0x80, 0x800}, {0x100, 0x1000}, {0x200, 0x2000},
};

// The translations that SetMissingFlagsOnIdxBkpType adds to an existing mask.
constexpr OptionBit kMissingOptionBits[] = {
    {0x8, 0x20}, {0x10, 0x40}, {0x20, 0x100}, {0x80, 0x800}};

// Linear scan that stops at the first equal entry.
template <typename T, size_t N>
bool Contains(const T (&table)[N], T value) {
  for (const T& entry : table) {
    if (entry == value) return true;
  }
  return false;
}

// ORs in the mask bit of each entry whose option bit is set; option bits absent from the table are
// dropped. Example: options 0x28 with kOptionBits gives 0x20 | 0x100 = 0x120.
template <size_t N>
uint32_t TranslateOptions(const OptionBit (&table)[N], uint64_t options) {
  uint32_t mask = 0;
  for (const OptionBit& bit : table) {
    if ((options & bit.option) != 0) mask |= bit.maskBit;
  }
  return mask;
}

}  // namespace

bool IsIndexingV2Supported(unsigned long appType) { return Contains(kIndexingV2Types, appType); }

// Own names are searched first. For example, 22, 80 and 200103 all yield IndexingV2_Oracle.
std::string getIndexingV2PropertyName(unsigned int appType) {
  for (const PropertyName& entry : kOwnPropertyNames) {
    if (entry.appType == appType) return entry.name;
  }
  if (Contains(kSharedV2Types, appType)) return "IndexingV2";
  return "IndexingV1";
}

bool isOffice365App(int appType) { return Contains(kOffice365Types, appType); }

bool CheckApptypeForQuota(unsigned long appType) {
  return isFileSystemAppType(appType) || appType == kNasAppType;
}

uint32_t ConvertoIdxBkpType(JXBkpLevel level, bool snap, uint64_t options) {
  uint32_t mask = 0;
  // Levels are matched by integer value; 64 maps to 0x8 and 4 to 0x10. Example: level 2, snap true
  // and options 0x80 give 0x4 | 0x1 | 0x800 = 0x805.
  switch (static_cast<int>(level)) {
    case 1:
      mask |= 0x2;
      break;
    case 2:
      mask |= 0x4;
      break;
    case 4:
      mask |= 0x10;
      break;
    case 64:
      mask |= 0x8;
      break;
    default:  // other levels have no bit
      break;
  }
  if (snap) mask |= 0x1;
  return mask | TranslateOptions(kOptionBits, options);
}

void SetMissingFlagsOnIdxBkpType(uint32_t& mask, uint64_t options) {
  // Only ORs, so existing level and boolean bits stay; options 0x40, 0x100 and 0x200 are not added
  // here.
  mask |= TranslateOptions(kMissingOptionBits, options);
}

int GetClientServicePack(unsigned long clientId) {
  std::string version;
  // A failed lookup leaves the text empty, which means no service pack.
  (void)ClientProperties(clientId).getVersionInfo(version, nullptr);
  const size_t sp = version.find("SP");
  // Only the first "SP" counts, and text that ends in it gives 0. Example: for "V11 SP20", find
  // returns 4, 6 < 8, and strtol reads 20; no digits after "SP" also gives 0.
  if (sp == std::string::npos || sp + 2 >= version.size()) return 0;
  // Leading digits as atoi reads them, clamped instead of overflowing.
  const long number = std::strtol(version.c_str() + sp + 2, nullptr, 10);
  // Clamping only takes effect where long is wider than int.
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

int GetClientServicePack(const std::string& clientName) {
  unsigned long clientId = 0;
  // Any nonzero status from getClientId yields 0, the same as a client without a service pack.
  if (JXClient(clientName, false, 0).getClientId(&clientId, nullptr) != 0) return 0;
  return GetClientServicePack(clientId);
}

}  // namespace Utils
}  // namespace I2
