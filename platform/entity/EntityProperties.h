// Named properties of the central server's entities as this machine knows
// them: a backup set's search-engine data-source id and shared case-manager
// setting, an Exchange backup set's type, an Exchange client's discover
// state and a client's mangled network host name. They live in the table
// entityProperties of the entity store (settings.db), which the entity
// objects below read and change; the installer, or a test, fills it through
// PutEntityProperty.
//
// Layout (created on first use):
//
//   entityProperties(kind TEXT NOT NULL, id INTEGER NOT NULL,
//                    name TEXT NOT NULL, value TEXT NOT NULL,
//                    PRIMARY KEY(kind, id, name))
//     one property of the entity (kind, id); kinds used here: "backupSet",
//     "client" and "exchangeClient" (id = client id, name = the application
//     type in decimal, value = the discover-state XML).
//
// Entity results: 0 on success; 2 (ENOENT) when the entity or the property is
// not known (a setter of a backup set the store does not hold included);
// 22 for a null output; the store's errno-style code (5, 16) when it cannot
// be read or written. Outputs are untouched on failure. The context pointers
// are accepted and ignored.
//
// Thread contract: safe for concurrent access (one statement per call on the
// calling thread's connection); an entity object is used by one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

namespace EntityStore {

CZoError PutEntityProperty(const std::string& kind, int64_t id, const std::string& name,
                           const std::string& value);
CZoError DeleteEntityProperty(const std::string& kind, int64_t id, const std::string& name);
// *found is false (and the output untouched) when there is no such property.
CZoError EntityPropertyById(const std::string& kind, int64_t id, const std::string& name,
                            std::string* value, bool* found);

// Kinds and names of the properties below.
extern const char* const kBackupSetKind;               // "backupSet"
extern const char* const kClientKind;                  // "client"
extern const char* const kExchangeClientKind;          // "exchangeClient"
extern const char* const kSolrDataSourceIdProp;        // "solrDataSourceId"
extern const char* const kUseSharedCaseManagerProp;    // "useSharedCollectionForCaseManager"
extern const char* const kBackupsetTypeProp;           // "backupsetType"
extern const char* const kNetworkHostnameMangledProp;  // "networkHostnameMangled"

}  // namespace EntityStore

// An Exchange mailbox backup set by its id: its backup-set type (1 user
// mailbox, 2 journal, 3 case manager).
class ExchangeUnisweepBackupSet {
 public:
  explicit ExchangeUnisweepBackupSet(int64_t id) : m_id(id) {}
  int getBackupsetType(uint64_t& type, void* context);

 private:
  int64_t m_id;
};

// The Exchange application of a client: the discover state the agent last
// reported, as the XML of an App::Office365DiscoverState.
class ApplicationTypeExchangeUnisweep {
 public:
  ApplicationTypeExchangeUnisweep(int64_t clientId, int appType)
      : m_clientId(clientId), m_appType(appType) {}
  int getExchangeDiscoverState(std::string& xml, void* context);

 private:
  int64_t m_clientId;
  int m_appType;
};
