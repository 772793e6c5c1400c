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
  versionInfo = value;
  return 0;
}
