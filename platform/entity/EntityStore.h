// EntityStore: the central server's configuration entities as this machine
// knows them, in tables of settings.db beside the settings. The entity
// objects (JXTessel, JXClient, ClientProperties) read them; the installer, or
// a test, fills them through the Put and Delete functions.
//
// Layout (created on first use, in the settings store's database):
//
//   tessels(id INTEGER PRIMARY KEY, number INTEGER NOT NULL UNIQUE)
//     a Tessel's id and its number: one row per Tessel, each number
//     belonging to one Tessel.
//   clients(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,
//           versionInfo TEXT NOT NULL)
//     a client's id, its name (compared exactly, with regard to case) and
//     its version text (such as "11.0.0 SP20 ...").
//   clientLogsCache(id INTEGER PRIMARY KEY, enabled INTEGER NOT NULL,
//                   path TEXT NOT NULL)
//     what the central server holds of a client's separate logs cache: its
//     status (0 off, 1 on) and its directory, by client id. A client without
//     a row has no logs cache on record.
//
// Ids and numbers are unsigned 64-bit values, stored as the same bits in
// SQLite's signed INTEGER (2^64 - 1 is stored as -1). Every call is its own
// statement on the calling thread's connection, so a row written by one
// process is seen by every other at its next lookup.
//
// Test hooks: every lookup counts itself per kind (process-wide), and a kind
// of lookup can be made to fail with a chosen code, so that tests of callers
// can check how often the platform was asked and what a store failure does.
//
// Thread contract: safe for concurrent access.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

namespace EntityStore {

// Adds or replaces the Tessel `id` (not 0) with its number.
CZoError PutTessel(uint64_t id, uint64_t number);
CZoError DeleteTessel(uint64_t id);
// Adds or replaces the client `id` with its name (not empty) and version.
CZoError PutClient(uint64_t id, const std::string& name, const std::string& versionInfo);
CZoError DeleteClient(uint64_t id);
// Adds or replaces the logs cache status and directory of the client `id`.
CZoError PutClientLogsCache(uint64_t id, bool enabled, const std::string& path);
CZoError DeleteClientLogsCache(uint64_t id);

// Lookups. *found is false (and the output untouched) when there is no row.
CZoError TesselNumberById(uint64_t id, uint64_t* number, bool* found);
CZoError TesselIdByNumber(uint64_t number, uint64_t* id, bool* found);
CZoError ClientIdByName(const std::string& name, uint64_t* id, bool* found);
CZoError ClientVersionById(uint64_t id, std::string* versionInfo, bool* found);
CZoError ClientLogsCacheById(uint64_t id, bool* enabled, std::string* path, bool* found);

enum class Lookup {
  kTesselById,
  kTesselByNumber,
  kClientByName,
  kClientById,
  kClientLogsCacheById,
};

// How many lookups of this kind were made since the last reset.
unsigned long LookupCount(Lookup kind);
void ResetLookupCounts();
// Every lookup of this kind fails with `errorCode` (an errno value) until
// the code is set back to 0. Failing lookups are counted too.
void FailLookups(Lookup kind, int errorCode);
// Counts to 0 and no failing kinds.
void ResetTestHooks();

}  // namespace EntityStore
