// The subclient, backup-set and archive-file tables of the entity store, in
// settings.db beside the tables of EntityStore.h. The entity objects
// (Subclient, BackupSet, ApplicationId, ArchiveManagerDS) read and change
// them; the installer, or a test, fills them through the Put functions.
//
// Layout (created on first use):
//
//   backupSets(id INTEGER PRIMARY KEY, guid TEXT NOT NULL UNIQUE)
//     a backup set's id and GUID.
//   subclients(id INTEGER PRIMARY KEY, guid TEXT NOT NULL UNIQUE,
//              backupSetId INTEGER NOT NULL, appType INTEGER NOT NULL,
//              lastJobWithIncompleteLargeFiles INTEGER,
//              systemStateAnomalyInfo TEXT, volumesWithMissingExtents TEXT)
//     a subclient's id, GUID (compared exactly), backup set and application
//     type, and the properties the indexing processes set on it (NULL until
//     set).
//   subclientBackupTimes(subclientId INTEGER NOT NULL, kind INTEGER NOT NULL,
//                        time INTEGER NOT NULL,
//                        PRIMARY KEY(subclientId, kind))
//     the last backup times of a subclient, one row per kind of time.
//   archiveFiles(tesselId INTEGER NOT NULL, afileId INTEGER NOT NULL,
//                name TEXT NOT NULL, objName1 TEXT NOT NULL,
//                objName2 TEXT NOT NULL, mediaName TEXT NOT NULL,
//                location TEXT NOT NULL, PRIMARY KEY(tesselId, afileId))
//     the details of an archive file, by the Tessel that holds it and its id.
//
// Ids are unsigned 64-bit values stored as the same bits in SQLite's signed
// INTEGER. A store failure is an error with an errno-style code: 16 (EBUSY)
// when the database stayed locked, 5 (EIO) for any other refusal (a
// constraint or a trigger of the database included).
//
// Thread contract: safe for concurrent access; every call is its own
// statement on the calling thread's connection.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

namespace EntityStore {

struct SubclientRow {
  uint64_t id = 0;
  std::string guid;
  uint64_t backupSetId = 0;
  uint64_t appType = 0;
  bool hasLastJobWithIncompleteLargeFiles = false;
  int64_t lastJobWithIncompleteLargeFiles = 0;
  bool hasSystemStateAnomalyInfo = false;
  std::string systemStateAnomalyInfo;
  bool hasVolumesWithMissingExtents = false;
  std::string volumesWithMissingExtents;
};

struct ArchiveFileRow {
  std::string name;
  std::string objName1;
  std::string objName2;
  std::string mediaName;
  std::string location;
};

// Adds or replaces the backup set `id` (not 0) with its GUID (not empty).
CZoError PutBackupSet(uint64_t id, const std::string& guid);
// Adds the subclient `id` (not 0) with its GUID (not empty), backup set and
// application type, or changes those three of an existing one (its
// properties stay). A GUID that names another subclient is refused (5).
CZoError PutSubclient(uint64_t id, const std::string& guid, uint64_t backupSetId, uint64_t appType);
CZoError PutSubclientBackupTime(uint64_t subclientId, int kind, int64_t time);
CZoError PutArchiveFile(uint64_t tesselId, uint64_t afileId, const ArchiveFileRow& row);

// Lookups. *found is false (and the output untouched) when there is no row.
CZoError BackupSetGuidById(uint64_t id, std::string* guid, bool* found);
CZoError SubclientByGuid(const std::string& guid, SubclientRow* row, bool* found);
CZoError SubclientById(uint64_t id, SubclientRow* row, bool* found);
CZoError SubclientBackupTime(uint64_t subclientId, int kind, int64_t* time, bool* found);
CZoError ArchiveFileById(uint64_t tesselId, uint64_t afileId, ArchiveFileRow* row, bool* found);

// Changes of a subclient; *found is false when there is no subclient `id`.
CZoError RemoveSubclientBackupTime(uint64_t subclientId, int kind, bool* found);
CZoError SetSubclientLastJobWithIncompleteLargeFiles(uint64_t id, int64_t jobId, bool* found);
CZoError SetSubclientSystemStateAnomalyInfo(uint64_t id, const std::string& text, bool* found);
CZoError SetSubclientVolumesWithMissingExtents(uint64_t id, const std::string& volumes,
                                               bool* found);

}  // namespace EntityStore
