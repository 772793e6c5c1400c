// The index gateway web site of a client, from the settings store.
#include <string>

#include "platform/entity/ClientProperties.h"
#include "platform/settings/JXPlatformInfo.h"

namespace {
// Client 7 gives the section "~Clients\7".
std::string Section(unsigned long clientId) { return "~Clients\\" + std::to_string(clientId); }
}  // namespace

int ClientProperties::getIndexGatewayWebSitePort(int& port, void* /*reserved*/) {
  JXPlatformInfo store;
  int value = 0;
  // A zero answer from getRegInt is reported as 2, and port keeps its value.
  if (store.getRegInt(Section(m_clientId).c_str(), "indexGatewayWebSitePort", &value) == 0) {
    return 2;
  }
  port = value;
  return 0;
}

int ClientProperties::getIndexGatewaySearchWebAlias(std::string& alias, void* /*reserved*/) {
  JXPlatformInfo store;
  std::string value;
  // The value is read into a local first, so a failed read leaves the caller's alias as it was.
  if (store.getString(Section(m_clientId).c_str(), "indexGatewaySearchWebAlias", &value) == 0) {
    return 2;
  }
  alias = std::move(value);
  return 0;
}
