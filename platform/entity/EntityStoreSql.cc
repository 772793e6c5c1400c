/*
 * Runs one statement for an entity store on the calling thread's connection from
 * SettingsDb::WithConnection: it creates the schema, prepares, binds and steps once, reporting the
 * first row or the change count. Every SQLite failure goes through the caller's Failure function,
 * so each store picks its own codes.
 */
#include "platform/entity/EntityStoreSql.h"

#include "platform/settings/SettingsDb.h"

namespace EntityStoreSql {

CZoError Run(const char* schema, Failure failure, const std::string& sql, const char* what,
             const Binder& bind, const RowReader& row, bool* found, bool* changed) {
  // Cleared up front, so the flags are false on every failure path.
  if (found != nullptr) *found = false;
  if (changed != nullptr) *changed = false;
  return SettingsDb::WithConnection([&](sqlite3* db) -> CZoError {
    int rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failure(FXLOC, db, rc, "set-up");
    Statement statement;
    rc = statement.Prepare(db, sql.c_str());
    if (rc != SQLITE_OK) return failure(FXLOC, db, rc, what);
    bind(statement.get());
    rc = sqlite3_step(statement.get());
    // Only the first row is read; any further rows are never stepped to.
    if (rc == SQLITE_ROW) {
      if (row) row(statement.get());
      if (found != nullptr) *found = true;
      return CZoError::Success();
    }
    if (rc != SQLITE_DONE) return failure(FXLOC, db, rc, what);
    if (changed != nullptr) *changed = sqlite3_changes(db) > 0;
    return CZoError::Success();
  });
}

}  // namespace EntityStoreSql
