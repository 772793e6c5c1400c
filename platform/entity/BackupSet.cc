/*
 * Answers backup set and subclient questions with single-row entity store lookups. Store errors
 * become errno-style codes, and outputs are written only when a row was found.
 */
#include "platform/entity/BackupSet.h"

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/SubclientStore.h"

namespace {

// A store error that carries no errno still fails the call: 0 becomes EIO (5).
int ResultOf(const CZoError& error) {
  const int code = FXErrorUtil::GetErrNo(error);
  return code != 0 ? code : EIO;
}

}  // namespace

int BackupSet::getGUIDStr(std::string& guid, void* /*reserved*/) {
  // Id 0, which getBackupSet returns for an unknown subclient, is answered with ENOENT without
  // reading the store.
  if (m_id == 0) return ENOENT;
  std::string value;
  bool found = false;
  CZoError error = EntityStore::BackupSetGuidById(static_cast<uint64_t>(m_id), &value, &found);
  if (error.IsError()) return ResultOf(error);
  if (!found) return ENOENT;
  guid = std::move(value);
  return 0;
}

BackupSet ApplicationId::getBackupSet(void* /*reserved*/) {
  if (m_level != kSubclientLevel) return BackupSet(0);
  EntityStore::SubclientRow row;
  bool found = false;
  CZoError error = EntityStore::SubclientById(static_cast<uint64_t>(m_id), &row, &found);
  // Store errors are not reported here; callers see them only as a backup set of id 0.
  if (error.IsError() || !found) return BackupSet(0);
  return BackupSet(static_cast<int64_t>(row.backupSetId));
}

int ApplicationId::getAppType(uint64_t& appType, void* /*reserved*/) {
  if (m_level != kSubclientLevel) return ENOENT;
  EntityStore::SubclientRow row;
  bool found = false;
  CZoError error = EntityStore::SubclientById(static_cast<uint64_t>(m_id), &row, &found);
  if (error.IsError()) return ResultOf(error);
  if (!found) return ENOENT;
  appType = row.appType;
  return 0;
}
