/*
 * Keeps named text properties of entities in one SQLite table keyed by kind, id and name, and
 * builds the typed getters and setters of backup sets, Exchange clients and clients on it. Each
 * store function hands EntityStoreSql::Run the table's CREATE TABLE IF NOT EXISTS text, a failure
 * builder, the statement, a binder and a row reader. Integer properties are stored as decimal text
 * and parsed back strictly. Writes to a backup set first confirm through its GUID lookup that the
 * backup set exists, while reads need only the property row.
 */
#include "platform/entity/EntityProperties.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/BackupSet.h"
#include "platform/entity/EntityStoreSql.h"
#include "platform/entity/JXClient.h"
#include "platform/entity/SubclientStore.h"

namespace EntityStore {

const char* const kBackupSetKind = "backupSet";
const char* const kClientKind = "client";
const char* const kExchangeClientKind = "exchangeClient";
const char* const kSolrDataSourceIdProp = "solrDataSourceId";
const char* const kUseSharedCaseManagerProp = "useSharedCollectionForCaseManager";
const char* const kBackupsetTypeProp = "backupsetType";
const char* const kNetworkHostnameMangledProp = "networkHostnameMangled";

}  // namespace EntityStore

namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS entityProperties("
    " kind TEXT NOT NULL, id INTEGER NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY(kind, id, name))";

CZoError StoreFailure(const FXCodeLocation& location, sqlite3* db, int rc, const char* what) {
  // Extended SQLite codes keep the primary code in the low byte. SQLITE_BUSY_SNAPSHOT, 517, gives
  // 5 (SQLITE_BUSY) and so EBUSY; anything other than busy or locked becomes EIO. Without a
  // handle, the message comes from the code alone.
  const int primary = rc & 0xff;
  return FXErrorUtil::ErrorErrNo(
      location, primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? EBUSY : EIO,
      "Entity store %s failed: %s", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

int ResultOf(const CZoError& error) {
  const int code = FXErrorUtil::GetErrNo(error);
  return code != 0 ? code : EIO;
}

// Reads an integer property; 0 with the value, or an entity result.
int ReadInt(const char* kind, int64_t id, const char* name, int64_t* value) {
  std::string text;
  bool found = false;
  CZoError error = EntityStore::EntityPropertyById(kind, id, name, &text, &found);
  if (error.IsError()) return ResultOf(error);
  if (!found) return ENOENT;
  char* end = nullptr;
  errno = 0;
  // The whole text must be one base-10 number: "42" gives 42, while "", "42x" or a value outside
  // long long (ERANGE) gives EIO. errno is cleared first because strtoll sets it only on error.
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return EIO;
  *value = parsed;
  return 0;
}

// Stores a property of a backup set the store knows.
int WriteBackupSetProperty(int64_t backupSetId, const char* name, const std::string& value) {
  // The GUID lookup proves that the backup set exists, so no property is stored for an unknown
  // one; the GUID itself is not used.
  std::string guid;
  bool found = false;
  CZoError error =
      EntityStore::BackupSetGuidById(static_cast<uint64_t>(backupSetId), &guid, &found);
  if (error.IsError()) return ResultOf(error);
  if (!found) return ENOENT;
  error = EntityStore::PutEntityProperty(EntityStore::kBackupSetKind, backupSetId, name, value);
  return error.IsError() ? ResultOf(error) : 0;
}

}  // namespace

namespace EntityStore {

CZoError PutEntityProperty(const std::string& kind, int64_t id, const std::string& name,
                           const std::string& value) {
  // A row with the same kind, id and name has its value replaced rather than failing on the
  // primary key, so repeating a write leaves one row.
  CZoError error = EntityStoreSql::Run(
      kSchema, StoreFailure,
      "INSERT INTO entityProperties(kind, id, name, value) VALUES(?1, ?2, ?3, ?4)"
      " ON CONFLICT(kind, id, name) DO UPDATE SET value=excluded.value",
      "property write",
      [&](sqlite3_stmt* s) {
        EntityStoreSql::BindText(s, 1, kind);
        sqlite3_bind_int64(s, 2, id);
        EntityStoreSql::BindText(s, 3, name);
        EntityStoreSql::BindText(s, 4, value);
      },
      EntityStoreSql::RowReader(), nullptr, nullptr);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError DeleteEntityProperty(const std::string& kind, int64_t id, const std::string& name) {
  CZoError error = EntityStoreSql::Run(
      kSchema, StoreFailure, "DELETE FROM entityProperties WHERE kind=?1 AND id=?2 AND name=?3",
      "property delete",
      [&](sqlite3_stmt* s) {
        EntityStoreSql::BindText(s, 1, kind);
        sqlite3_bind_int64(s, 2, id);
        EntityStoreSql::BindText(s, 3, name);
      },
      EntityStoreSql::RowReader(), nullptr, nullptr);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError EntityPropertyById(const std::string& kind, int64_t id, const std::string& name,
                            std::string* value, bool* found) {
  std::string text;
  CZoError error = EntityStoreSql::Run(
      kSchema, StoreFailure,
      "SELECT value FROM entityProperties WHERE kind=?1 AND id=?2 AND name=?3", "property lookup",
      [&](sqlite3_stmt* s) {
        EntityStoreSql::BindText(s, 1, kind);
        sqlite3_bind_int64(s, 2, id);
        EntityStoreSql::BindText(s, 3, name);
      },
      [&](sqlite3_stmt* s) { text = EntityStoreSql::ColumnText(s, 0); }, found, nullptr);
  if (error.IsError()) return error.Push(FXLOC);
  // The caller's value changes only when a row was found; a miss leaves it as it was passed in.
  if (*found) *value = std::move(text);
  return CZoError::Success();
}

}  // namespace EntityStore

int BackupSet::getSOLRDataSourceID(int& value, void* /*context*/) {
  int64_t stored = 0;
  // Unlike the setters, this read does not check that the backup set exists: an unknown one simply
  // has no row and gives ENOENT.
  const int rc =
      ReadInt(EntityStore::kBackupSetKind, m_id, EntityStore::kSolrDataSourceIdProp, &stored);
  if (rc != 0) return rc;
  // The stored 64-bit number is narrowed to int here.
  value = static_cast<int>(stored);
  return 0;
}

int BackupSet::setSOLRDataSourceID(int value, void* /*context*/) {
  return WriteBackupSetProperty(m_id, EntityStore::kSolrDataSourceIdProp, std::to_string(value));
}

int BackupSet::setUseSharedCollectionForCaseManager(int value, void* /*context*/) {
  return WriteBackupSetProperty(m_id, EntityStore::kUseSharedCaseManagerProp,
                                std::to_string(value));
}

int ExchangeUnisweepBackupSet::getBackupsetType(uint64_t& type, void* /*context*/) {
  int64_t stored = 0;
  const int rc =
      ReadInt(EntityStore::kBackupSetKind, m_id, EntityStore::kBackupsetTypeProp, &stored);
  if (rc != 0) return rc;
  type = static_cast<uint64_t>(stored);
  return 0;
}

int ApplicationTypeExchangeUnisweep::getExchangeDiscoverState(std::string& xml, void* /*context*/) {
  std::string text;
  bool found = false;
  // The property name is the application type in decimal, so type 137 reads the row named "137"
  // under the client's id.
  CZoError error = EntityStore::EntityPropertyById(EntityStore::kExchangeClientKind, m_clientId,
                                                   std::to_string(m_appType), &text, &found);
  if (error.IsError()) return ResultOf(error);
  if (!found) return ENOENT;
  xml = std::move(text);
  return 0;
}

int JXClient::getNetworkHostnameMangled(std::string& host, void* /*context*/) {
  // When m_hasId is false, the call returns EINVAL without reading the store.
  if (!m_hasId) return EINVAL;
  std::string text;
  bool found = false;
  CZoError error = EntityStore::EntityPropertyById(
      EntityStore::kClientKind, m_id, EntityStore::kNetworkHostnameMangledProp, &text, &found);
  if (error.IsError()) return ResultOf(error);
  if (!found) return ENOENT;
  host = std::move(text);
  return 0;
}
