// BackupSet and ApplicationId: a backup set by its id, and the application
// (subclient) an id names, as the entity store knows them (SubclientStore.h,
// tables "backupSets" and "subclients").
//
// BackupSet::getGUIDStr gives the backup set's GUID. ApplicationId is made
// from an entity level and an id; level 2 names a subclient by its id (the
// only level the store knows; any other level names nothing).
// ApplicationId::getBackupSet gives the subclient's backup set (a backup set
// of id 0, which has no GUID, when the subclient is unknown or the store
// cannot be read); getAppType gives its application type.
//
// Results: 0 on success; 2 (ENOENT) when the store has no such entity; the
// store's errno-style code when it cannot be read. Outputs are untouched on
// failure. The reserved pointers are accepted and ignored.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

class BackupSet {
 public:
  explicit BackupSet(int64_t id) : m_id(id) {}

  int getGUIDStr(std::string& guid, void* reserved);
  // Properties (EntityProperties.h): the search-engine data-source id of the
  // backup set's collection, and whether its case manager uses the shared
  // collection. Setters fail with 2 for a backup set the store does not hold.
  int getSOLRDataSourceID(int& value, void* context);
  int setSOLRDataSourceID(int value, void* context);
  int setUseSharedCollectionForCaseManager(int value, void* context);
  int64_t getId() const { return m_id; }

 private:
  int64_t m_id;
};

class ApplicationId {
 public:
  static constexpr int kSubclientLevel = 2;

  ApplicationId(int level, int64_t id) : m_level(level), m_id(id) {}

  BackupSet getBackupSet(void* reserved);
  int getAppType(uint64_t& appType, void* reserved);

 private:
  int m_level;
  int64_t m_id;
};
