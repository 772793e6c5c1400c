/*
 * Carries out Subclient's operations on SubclientStore: lookup resolves the GUID to the row id and
 * backup-set id, and every setter then acts on that cached id, so a successful lookup must come
 * first. Store errors become their errno code, or EIO when none is carried, and a setter whose row
 * the store no longer matches reports ENOENT from the found flag.
 */
#include "platform/entity/Subclient.h"

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/SubclientStore.h"

namespace {

// The store's error as the entity's integer result.
int ResultOf(const CZoError& error) {
  const int code = FXErrorUtil::GetErrNo(error);
  return code != 0 ? code : EIO;
}

}  // namespace

int Subclient::lookup(void* /*reserved*/) {
  if (m_guid.empty()) return EINVAL;
  EntityStore::SubclientRow row;
  bool found = false;
  CZoError error = EntityStore::SubclientByGuid(m_guid, &row, &found);
  if (error.IsError()) return ResultOf(error);
  if (!found) return ENOENT;
  // Cached for the setters, which never re-read the GUID; if the row is removed later they report
  // ENOENT.
  m_id = row.id;
  m_backupSetId = row.backupSetId;
  return 0;
}

int Subclient::removeBackupTime(int kind, void* /*reserved*/) {
  // m_id stays 0 until lookup succeeds, so 0 means "not looked up yet".
  if (m_id == 0) return EINVAL;
  bool found = false;
  CZoError error = EntityStore::RemoveSubclientBackupTime(m_id, kind, &found);
  if (error.IsError()) return ResultOf(error);
  // found false means the store matched no subclient with this id.
  return found ? 0 : ENOENT;
}

int Subclient::setLastJobWithIncompleteLargeFiles(int64_t jobId, void* /*reserved*/) {
  if (m_id == 0) return EINVAL;
  bool found = false;
  CZoError error = EntityStore::SetSubclientLastJobWithIncompleteLargeFiles(m_id, jobId, &found);
  if (error.IsError()) return ResultOf(error);
  return found ? 0 : ENOENT;
}

int Subclient::SetLastSystemStateAnomalyInfo(const std::string& text, void* /*reserved*/) {
  if (m_id == 0) return EINVAL;
  bool found = false;
  CZoError error = EntityStore::SetSubclientSystemStateAnomalyInfo(m_id, text, &found);
  if (error.IsError()) return ResultOf(error);
  return found ? 0 : ENOENT;
}

int Subclient::setListOfVolumesWithMissingExtents(std::string volumes, void* /*reserved*/) {
  if (m_id == 0) return EINVAL;
  bool found = false;
  CZoError error = EntityStore::SetSubclientVolumesWithMissingExtents(m_id, volumes, &found);
  if (error.IsError()) return ResultOf(error);
  return found ? 0 : ENOENT;
}
