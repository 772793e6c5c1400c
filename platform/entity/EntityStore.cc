/*
 * Implements the EntityStore functions over three tables: each Put, Delete or lookup hands one SQL
 * statement, with its binder and row reader, to EntityStoreSql::Run, which first makes sure
 * kSchema's tables exist. StoreFailure turns SQLite codes into errno-style errors for Run. Every
 * lookup goes through CountLookup before any SQL runs, so the per-kind counter rises and an armed
 * failure code is returned without touching the database. Counters and armed codes are
 * process-wide atomics, shared by every thread and changed only by the test-hook functions at the
 * end.
 */
#include "platform/entity/EntityStore.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/EntityStoreSql.h"

namespace {

using EntityStoreSql::AsStored;

// Run executes this before every statement; IF NOT EXISTS makes the repeat a no-op once the three
// tables are there.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS tessels("
    " id INTEGER PRIMARY KEY, number INTEGER NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS clients("
    " id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, versionInfo TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS clientLogsCache("
    " id INTEGER PRIMARY KEY, enabled INTEGER NOT NULL, path TEXT NOT NULL)";

// Must equal the number of Lookup enumerators, because Index uses the enum value directly as the
// array index into the two arrays below.
constexpr int kLookupKinds = 5;
// Static storage, so every count and every armed code starts at 0 (no failure armed).
std::atomic<unsigned long> g_counts[kLookupKinds];
std::atomic<int> g_failures[kLookupKinds];

int Index(EntityStore::Lookup kind) { return static_cast<int>(kind); }

// Only SQLITE_BUSY becomes EBUSY (16); every other code, constraint violations included, becomes
// EIO (5). The message comes from the connection when there is one, otherwise from the generic
// text for rc.
CZoError StoreFailure(const FXCodeLocation& location, sqlite3* db, int rc, const char* what) {
  return FXErrorUtil::ErrorErrNo(location, rc == SQLITE_BUSY ? EBUSY : EIO,
                                 "Entity store %s failed: %s", what,
                                 db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// One statement against this store's tables (see EntityStoreSql::Run).
CZoError Run(const char* sql, const char* what, const EntityStoreSql::Binder& bind,
             const EntityStoreSql::RowReader& row, bool* found) {
  // changed is always null here, so a delete or update that matches no row still reports success.
  return EntityStoreSql::Run(kSchema, StoreFailure, sql, what, bind, row, found, nullptr);
}

// Writes produce no result row, so their reader does nothing.
void NoRow(sqlite3_stmt*) {}

// Counts a lookup and applies an armed failure.
CZoError CountLookup(EntityStore::Lookup kind, const char* what) {
  // Counted before the failure check, so a lookup made to fail still adds to its count.
  g_counts[Index(kind)].fetch_add(1, std::memory_order_relaxed);
  const int code = g_failures[Index(kind)].load(std::memory_order_relaxed);
  if (code != 0) {
    // Returned as is, so callers see exactly the armed code (for example 16 maps to EBUSY in
    // JXTessel's result).
    return FXErrorUtil::ErrorErrNo(FXLOC, code, "Entity store %s failed (injected)", what);
  }
  return CZoError::Success();
}

}  // namespace

namespace EntityStore {

CZoError PutTessel(uint64_t id, uint64_t number) {
  // Id 0 is refused because JXTessel uses 0 to mean "no Tessel named".
  if (id == 0) return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "A Tessel needs an id");
  // The upsert replaces the number of an existing id, but a number already held by a different id
  // breaks the UNIQUE constraint; the step fails and StoreFailure reports EIO.
  CZoError error = Run(
      "INSERT INTO tessels(id, number) VALUES(?1, ?2)"
      " ON CONFLICT(id) DO UPDATE SET number=excluded.number",
      "write",
      [&](sqlite3_stmt* s) {
        // Same bits in the signed column: id 2^64-1 is stored as -1 and read back as 2^64-1 by the
        // cast in the lookups.
        sqlite3_bind_int64(s, 1, AsStored(id));
        sqlite3_bind_int64(s, 2, AsStored(number));
      },
      NoRow, nullptr);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError DeleteTessel(uint64_t id) {
  // Deleting an id that has no row succeeds.
  CZoError error = Run(
      "DELETE FROM tessels WHERE id=?1", "delete",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(id)); }, NoRow, nullptr);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError PutClient(uint64_t id, const std::string& name, const std::string& versionInfo) {
  // Only the name is checked; an empty versionInfo is stored as given.
  if (name.empty()) return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "A client needs a name");
  // A name already used by another id violates UNIQUE, so the write fails with EIO rather than
  // moving the name.
  CZoError error = Run(
      "INSERT INTO clients(id, name, versionInfo) VALUES(?1, ?2, ?3)"
      " ON CONFLICT(id) DO UPDATE SET name=excluded.name, versionInfo=excluded.versionInfo",
      "write",
      [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(id));
        // SQLITE_STATIC is enough because Run finalizes the statement before returning, while name
        // is still alive.
        sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 3, versionInfo.data(), static_cast<int>(versionInfo.size()),
                          SQLITE_STATIC);
      },
      NoRow, nullptr);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError DeleteClient(uint64_t id) {
  CZoError error = Run(
      "DELETE FROM clients WHERE id=?1", "delete",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(id)); }, NoRow, nullptr);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError TesselNumberById(uint64_t id, uint64_t* number, bool* found) {
  *found = false;
  // On an armed failure this returns before Run, leaving *found false and *number untouched.
  CZoError error = CountLookup(Lookup::kTesselById, "Tessel lookup by id");
  if (error.IsError()) return error;
  error = Run(
      "SELECT number FROM tessels WHERE id=?1", "Tessel lookup by id",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(id)); },
      [&](sqlite3_stmt* s) { *number = static_cast<uint64_t>(sqlite3_column_int64(s, 0)); }, found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError TesselIdByNumber(uint64_t number, uint64_t* id, bool* found) {
  *found = false;
  CZoError error = CountLookup(Lookup::kTesselByNumber, "Tessel lookup by number");
  if (error.IsError()) return error;
  // number is UNIQUE, so at most one row can match.
  error = Run(
      "SELECT id FROM tessels WHERE number=?1", "Tessel lookup by number",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(number)); },
      [&](sqlite3_stmt* s) { *id = static_cast<uint64_t>(sqlite3_column_int64(s, 0)); }, found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError ClientIdByName(const std::string& name, uint64_t* id, bool* found) {
  *found = false;
  CZoError error = CountLookup(Lookup::kClientByName, "client lookup by name");
  if (error.IsError()) return error;
  error = Run(
      "SELECT id FROM clients WHERE name=?1", "client lookup by name",
      [&](sqlite3_stmt* s) {
        // The comparison uses SQLite's default binary collation, so "Alpha" and "alpha" are
        // different clients.
        sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      },
      [&](sqlite3_stmt* s) { *id = static_cast<uint64_t>(sqlite3_column_int64(s, 0)); }, found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError ClientVersionById(uint64_t id, std::string* versionInfo, bool* found) {
  *found = false;
  CZoError error = CountLookup(Lookup::kClientById, "client lookup by id");
  if (error.IsError()) return error;
  error = Run(
      "SELECT versionInfo FROM clients WHERE id=?1", "client lookup by id",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(id)); },
      [&](sqlite3_stmt* s) {
        // A NULL column reads as empty text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The length comes from sqlite3_column_bytes, read after sqlite3_column_text, so bytes
        // after an embedded NUL are kept.
        versionInfo->assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
      },
      found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError PutClientLogsCache(uint64_t id, bool enabled, const std::string& path) {
  CZoError error = Run(
      "INSERT INTO clientLogsCache(id, enabled, path) VALUES(?1, ?2, ?3)"
      " ON CONFLICT(id) DO UPDATE SET enabled=excluded.enabled, path=excluded.path",
      "write",
      [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(id));
        // Stored as 0 or 1; the lookup treats any nonzero value as enabled.
        sqlite3_bind_int(s, 2, enabled ? 1 : 0);
        sqlite3_bind_text(s, 3, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
      },
      NoRow, nullptr);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError DeleteClientLogsCache(uint64_t id) {
  CZoError error = Run(
      "DELETE FROM clientLogsCache WHERE id=?1", "delete",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(id)); }, NoRow, nullptr);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError ClientLogsCacheById(uint64_t id, bool* enabled, std::string* path, bool* found) {
  *found = false;
  CZoError error = CountLookup(Lookup::kClientLogsCacheById, "client logs cache lookup");
  if (error.IsError()) return error;
  error = Run(
      "SELECT enabled, path FROM clientLogsCache WHERE id=?1", "client logs cache lookup",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(id)); },
      [&](sqlite3_stmt* s) {
        *enabled = sqlite3_column_int(s, 0) != 0;
        // Same NULL-as-empty and byte-length handling as ClientVersionById.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        path->assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, 1)));
      },
      found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// Relaxed ordering is enough because the counts are bare tallies that publish no other data.
unsigned long LookupCount(Lookup kind) {
  return g_counts[Index(kind)].load(std::memory_order_relaxed);
}

void ResetLookupCounts() {
  // Armed failures stay armed; only ResetTestHooks clears them.
  for (auto& count : g_counts) count.store(0, std::memory_order_relaxed);
}

// Storing 0 disarms the kind, since CountLookup fails only on a nonzero code.
void FailLookups(Lookup kind, int errorCode) {
  g_failures[Index(kind)].store(errorCode, std::memory_order_relaxed);
}

// Clears counts first, then every armed code, leaving all five kinds counting from 0 with no
// failure.
void ResetTestHooks() {
  ResetLookupCounts();
  for (auto& failure : g_failures) failure.store(0, std::memory_order_relaxed);
}

}  // namespace EntityStore
