/*
 * Resolves a client name to its id through EntityStore::ClientIdByName, turning a store error into
 * its errno code, or EIO when it carries none.
 */
#include "platform/entity/JXClient.h"

#include <cerrno>
#include <cstdint>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/EntityStore.h"

int JXClient::getClientId(unsigned long* id, void* /*reserved*/) {
  if (id == nullptr || m_name.empty()) return EINVAL;
  uint64_t value = 0;
  bool found = false;
  CZoError error = EntityStore::ClientIdByName(m_name, &value, &found);
  if (error.IsError()) {
    const int code = FXErrorUtil::GetErrNo(error);
    return code != 0 ? code : EIO;
  }
  if (!found) return ENOENT;
  *id = static_cast<unsigned long>(value);
  return 0;
}
