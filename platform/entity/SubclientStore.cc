/*
 * Keeps backup sets, subclients, their backup times and archive-file details in four SQLite
 * tables, and each public function issues a single statement. Every function goes through the
 * local Run, which hands EntityStoreSql::Run the schema text and StoreFailure together with the
 * SQL, a binder lambda that fills numbered parameters, and a row reader that copies result columns
 * out. Put functions write by key, and lookups report absence through *found. Unsigned ids pass
 * through AsStored before binding and are cast back when read.
 */
#include "platform/entity/SubclientStore.h"

#include <sqlite3.h>

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/EntityStoreSql.h"

namespace {

// Several statements in one string, each IF NOT EXISTS, so handing it to every Run leaves existing
// tables as they are.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS backupSets("
    " id INTEGER PRIMARY KEY, guid TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS subclients("
    " id INTEGER PRIMARY KEY, guid TEXT NOT NULL UNIQUE, backupSetId INTEGER NOT NULL,"
    " appType INTEGER NOT NULL, lastJobWithIncompleteLargeFiles INTEGER,"
    " systemStateAnomalyInfo TEXT, volumesWithMissingExtents TEXT);"
    "CREATE TABLE IF NOT EXISTS subclientBackupTimes("
    " subclientId INTEGER NOT NULL, kind INTEGER NOT NULL, time INTEGER NOT NULL,"
    " PRIMARY KEY(subclientId, kind));"
    "CREATE TABLE IF NOT EXISTS archiveFiles("
    " tesselId INTEGER NOT NULL, afileId INTEGER NOT NULL, name TEXT NOT NULL,"
    " objName1 TEXT NOT NULL, objName2 TEXT NOT NULL, mediaName TEXT NOT NULL,"
    " location TEXT NOT NULL, PRIMARY KEY(tesselId, afileId))";

// This order fixes the column indices 0 to 6 that ReadSubclient reads, so the two must change
// together.
const char* const kSubclientColumns =
    "id, guid, backupSetId, appType, lastJobWithIncompleteLargeFiles,"
    " systemStateAnomalyInfo, volumesWithMissingExtents";

CZoError StoreFailure(const FXCodeLocation& location, sqlite3* db, int rc, const char* what) {
  // Masking keeps SQLite's primary result code from an extended one. SQLITE_BUSY_SNAPSHOT is 517,
  // and 517 & 0xff is 5 (SQLITE_BUSY), so it still maps to EBUSY; every other code maps to EIO.
  const int primary = rc & 0xff;
  // With no connection, the message comes from the result code alone through sqlite3_errstr.
  return FXErrorUtil::ErrorErrNo(
      location, primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? EBUSY : EIO,
      "Entity store %s failed: %s", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

using EntityStoreSql::AsStored;
using EntityStoreSql::BindText;
using EntityStoreSql::ColumnText;
using RowReader = EntityStoreSql::RowReader;

// One statement against this store's tables (see EntityStoreSql::Run).
CZoError Run(const std::string& sql, const char* what, const EntityStoreSql::Binder& bind,
             const RowReader& row, bool* found, bool* changed = nullptr) {
  return EntityStoreSql::Run(kSchema, StoreFailure, sql, what, bind, row, found, changed);
}

CZoError Change(const std::string& sql, const char* what, const EntityStoreSql::Binder& bind,
                bool* changed = nullptr) {
  // Passes no found pointer and an empty RowReader, so rows a statement yields are not read; only
  // the changed flag comes back, when asked for.
  CZoError error = Run(sql, what, bind, RowReader(), nullptr, changed);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// Each nullable column's type is read before its value, because SQLite leaves the reported type
// undefined after a conversion; a NULL integer reads as 0. The cast back to uint64_t restores ids,
// so a stored -1 becomes 18446744073709551615.
void ReadSubclient(sqlite3_stmt* s, EntityStore::SubclientRow* row) {
  row->id = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  row->guid = ColumnText(s, 1);
  row->backupSetId = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
  row->appType = static_cast<uint64_t>(sqlite3_column_int64(s, 3));
  row->hasLastJobWithIncompleteLargeFiles = sqlite3_column_type(s, 4) != SQLITE_NULL;
  row->lastJobWithIncompleteLargeFiles = sqlite3_column_int64(s, 4);
  row->hasSystemStateAnomalyInfo = sqlite3_column_type(s, 5) != SQLITE_NULL;
  row->systemStateAnomalyInfo = ColumnText(s, 5);
  row->hasVolumesWithMissingExtents = sqlite3_column_type(s, 6) != SQLITE_NULL;
  row->volumesWithMissingExtents = ColumnText(s, 6);
}

// Any matching row sets *found; the selected constant is never read, so the reader is empty.
CZoError SubclientExists(uint64_t id, bool* found) {
  CZoError error = Run(
      "SELECT 1 FROM subclients WHERE id=?1", "subclient lookup by id",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(id)); }, RowReader(), found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

}  // namespace

namespace EntityStore {

CZoError PutBackupSet(uint64_t id, const std::string& guid) {
  // A 0 id or an empty GUID is refused with EINVAL before the database is touched.
  if (id == 0 || guid.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "A backup set needs an id and a GUID");
  }
  // The upsert resolves only a clash on id; a GUID already held by another backup set breaks the
  // UNIQUE constraint, and the statement fails.
  return Change(
      "INSERT INTO backupSets(id, guid) VALUES(?1, ?2)"
      " ON CONFLICT(id) DO UPDATE SET guid=excluded.guid",
      "write", [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(id));
        BindText(s, 2, guid);
      });
}

CZoError PutSubclient(uint64_t id, const std::string& guid, uint64_t backupSetId,
                      uint64_t appType) {
  if (id == 0 || guid.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "A subclient needs an id and a GUID");
  }
  // For an existing id only the three given columns change, so the job id and both text properties
  // keep their values; a new row starts with them NULL.
  return Change(
      "INSERT INTO subclients(id, guid, backupSetId, appType) VALUES(?1, ?2, ?3, ?4)"
      " ON CONFLICT(id) DO UPDATE SET guid=excluded.guid, backupSetId=excluded.backupSetId,"
      " appType=excluded.appType",
      "write", [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(id));
        BindText(s, 2, guid);
        sqlite3_bind_int64(s, 3, AsStored(backupSetId));
        sqlite3_bind_int64(s, 4, AsStored(appType));
      });
}

CZoError PutSubclientBackupTime(uint64_t subclientId, int kind, int64_t time) {
  // REPLACE on the (subclientId, kind) key keeps one time per pair, and the latest write wins;
  // nothing checks that the subclient exists.
  return Change(
      "INSERT OR REPLACE INTO subclientBackupTimes(subclientId, kind, time) VALUES(?1, ?2, ?3)",
      "write", [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(subclientId));
        sqlite3_bind_int(s, 2, kind);
        sqlite3_bind_int64(s, 3, time);
      });
}

CZoError PutArchiveFile(uint64_t tesselId, uint64_t afileId, const ArchiveFileRow& row) {
  // Same replace-by-key on (tesselId, afileId); the row's strings are bound as given.
  return Change(
      "INSERT OR REPLACE INTO archiveFiles(tesselId, afileId, name, objName1, objName2,"
      " mediaName, location) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      "write", [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(tesselId));
        sqlite3_bind_int64(s, 2, AsStored(afileId));
        BindText(s, 3, row.name);
        BindText(s, 4, row.objName1);
        BindText(s, 5, row.objName2);
        BindText(s, 6, row.mediaName);
        BindText(s, 7, row.location);
      });
}

CZoError BackupSetGuidById(uint64_t id, std::string* guid, bool* found) {
  CZoError error = Run(
      "SELECT guid FROM backupSets WHERE id=?1", "backup set lookup by id",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(id)); },
      [&](sqlite3_stmt* s) { *guid = ColumnText(s, 0); }, found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// guid is UNIQUE, so at most one row matches, compared exactly.
CZoError SubclientByGuid(const std::string& guid, SubclientRow* row, bool* found) {
  CZoError error = Run(
      std::string("SELECT ") + kSubclientColumns + " FROM subclients WHERE guid=?1",
      "subclient lookup by GUID", [&](sqlite3_stmt* s) { BindText(s, 1, guid); },
      [&](sqlite3_stmt* s) { ReadSubclient(s, row); }, found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError SubclientById(uint64_t id, SubclientRow* row, bool* found) {
  CZoError error = Run(
      std::string("SELECT ") + kSubclientColumns + " FROM subclients WHERE id=?1",
      "subclient lookup by id", [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, AsStored(id)); },
      [&](sqlite3_stmt* s) { ReadSubclient(s, row); }, found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError SubclientBackupTime(uint64_t subclientId, int kind, int64_t* time, bool* found) {
  CZoError error = Run(
      "SELECT time FROM subclientBackupTimes WHERE subclientId=?1 AND kind=?2",
      "backup time lookup",
      [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(subclientId));
        sqlite3_bind_int(s, 2, kind);
      },
      [&](sqlite3_stmt* s) { *time = sqlite3_column_int64(s, 0); }, found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError ArchiveFileById(uint64_t tesselId, uint64_t afileId, ArchiveFileRow* row, bool* found) {
  CZoError error = Run(
      "SELECT name, objName1, objName2, mediaName, location FROM archiveFiles"
      " WHERE tesselId=?1 AND afileId=?2",
      "archive file lookup",
      [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(tesselId));
        sqlite3_bind_int64(s, 2, AsStored(afileId));
      },
      [&](sqlite3_stmt* s) {
        row->name = ColumnText(s, 0);
        row->objName1 = ColumnText(s, 1);
        row->objName2 = ColumnText(s, 2);
        row->mediaName = ColumnText(s, 3);
        row->location = ColumnText(s, 4);
      },
      found);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError RemoveSubclientBackupTime(uint64_t subclientId, int kind, bool* found) {
  // A subclient without a time of that kind has nothing to remove: done.
  CZoError error = SubclientExists(subclientId, found);
  // When the lookup fails or finds no subclient, the delete is skipped and *found already says so.
  // Otherwise the DELETE runs without a changed flag, so a kind with no row still succeeds with
  // *found true.
  if (error.IsError() || !*found) return error;
  return Change("DELETE FROM subclientBackupTimes WHERE subclientId=?1 AND kind=?2", "delete",
                [&](sqlite3_stmt* s) {
                  sqlite3_bind_int64(s, 1, AsStored(subclientId));
                  sqlite3_bind_int(s, 2, kind);
                });
}

// The UPDATE names ?2 before ?1; binding goes by number, not by position in the text. *found
// receives the changed flag that Run reports for the UPDATE, which is how a missing id is told
// apart without a separate lookup.
CZoError SetSubclientLastJobWithIncompleteLargeFiles(uint64_t id, int64_t jobId, bool* found) {
  return Change(
      "UPDATE subclients SET lastJobWithIncompleteLargeFiles=?2 WHERE id=?1", "write",
      [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(id));
        sqlite3_bind_int64(s, 2, jobId);
      },
      found);
}

CZoError SetSubclientSystemStateAnomalyInfo(uint64_t id, const std::string& text, bool* found) {
  return Change(
      "UPDATE subclients SET systemStateAnomalyInfo=?2 WHERE id=?1", "write",
      [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(id));
        BindText(s, 2, text);
      },
      found);
}

CZoError SetSubclientVolumesWithMissingExtents(uint64_t id, const std::string& volumes,
                                               bool* found) {
  return Change(
      "UPDATE subclients SET volumesWithMissingExtents=?2 WHERE id=?1", "write",
      [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, AsStored(id));
        BindText(s, 2, volumes);
      },
      found);
}

}  // namespace EntityStore
