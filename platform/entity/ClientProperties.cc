/*
 * Reads a client's version text and its logs cache record from the entity store. A store error
 * becomes its errno, or EIO when it carries none, and a missing row becomes ENOENT.
 */
#include "platform/entity/ClientProperties.h"

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/EntityStore.h"

int ClientProperties::getVersionInfo(std::string& versionInfo, void* /*reserved*/) {
  std::string value;
  bool found = false;
  CZoError error = EntityStore::ClientVersionById(m_clientId, &value, &found);
  if (error.IsError()) {
    const int code = FXErrorUtil::GetErrNo(error);
    return code != 0 ? code : EIO;
  }
  if (!found) return ENOENT;
  // The value is copied from the local only after success, so a failure leaves versionInfo
  // untouched.
  versionInfo = value;
  return 0;
}

namespace {

// 0 and the row, or the result code of a failed or empty lookup.
int LogsCacheRow(unsigned long clientId, bool& enabled, std::string& path) {
  // One lookup yields both the enabled flag and the path. Each public getter keeps one and drops
  // the other, and passes locals so that its output changes only when the result is 0.
  bool found = false;
  CZoError error = EntityStore::ClientLogsCacheById(clientId, &enabled, &path, &found);
  if (error.IsError()) {
    const int code = FXErrorUtil::GetErrNo(error);
    return code != 0 ? code : EIO;
  }
  return found ? 0 : ENOENT;
}

}  // namespace

int ClientProperties::getIdxLogsCacheStatus(bool& enabled, void* /*reserved*/) {
  bool value = false;
  std::string path;
  const int rc = LogsCacheRow(m_clientId, value, path);
  if (rc == 0) enabled = value;
  return rc;
}

int ClientProperties::getIdxLogsCachePath(std::string& path, void* /*reserved*/) {
  bool enabled = false;
  std::string value;
  const int rc = LogsCacheRow(m_clientId, enabled, value);
  if (rc == 0) path = std::move(value);
  return rc;
}
