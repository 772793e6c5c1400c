// Subclient: one subclient, named by its GUID, as the entity store knows it
// (SubclientStore.h, tables "subclients" and "subclientBackupTimes").
//
// lookup resolves the GUID to the subclient's row; the setters change that
// subclient's properties and need a successful lookup first. Results of
// every operation: 0 on success; 2 (ENOENT) when the store has no subclient
// of that GUID (or it was removed since the lookup); 22 (EINVAL) for an empty
// GUID or a setter called before a successful lookup; the store's code (16
// or 5, see SubclientStore.h) when the store cannot be read or refuses the
// change. The reserved pointers are accepted and ignored.
//
// removeBackupTime forgets the subclient's last backup time of one kind; a
// kind with no time on record is already forgotten (0).
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

class Subclient {
 public:
  explicit Subclient(const std::string& guid) : m_guid(guid) {}

  int lookup(void* reserved);

  int removeBackupTime(int kind, void* reserved);
  int setLastJobWithIncompleteLargeFiles(int64_t jobId, void* reserved);
  int SetLastSystemStateAnomalyInfo(const std::string& text, void* reserved);
  int setListOfVolumesWithMissingExtents(std::string volumes, void* reserved);

  const std::string& getGUID() const { return m_guid; }
  // 0 until a lookup succeeded.
  uint64_t getId() const { return m_id; }
  uint64_t getBackupSetId() const { return m_backupSetId; }

 private:
  std::string m_guid;
  uint64_t m_id = 0;
  uint64_t m_backupSetId = 0;
};
