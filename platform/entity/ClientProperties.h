// ClientProperties: the properties of one client, by client id, as the
// entity store knows them (EntityStore.h, table "clients").
//
// getVersionInfo gives the client's version text (such as "11.0.0 SP20"),
// empty when the store holds none for a known client. Results: 0 on
// success; 2 when the store has no client of that id; the store's
// errno-style code when it cannot be read. The output is untouched on
// failure.
//
// getIdxLogsCacheStatus and getIdxLogsCachePath give what the store holds of
// the client's separate logs cache (table "clientLogsCache"): whether it is
// on, and its directory. Results as above; 2 also for a known client with no
// logs cache on record.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <string>

class ClientProperties {
 public:
  explicit ClientProperties(unsigned long clientId) : m_clientId(clientId) {}

  int getVersionInfo(std::string& versionInfo, void* reserved);
  int getIdxLogsCacheStatus(bool& enabled, void* reserved = nullptr);
  int getIdxLogsCachePath(std::string& path, void* reserved = nullptr);
  // The client's index gateway web site (ClientGateway.cc): settings
  // section "~Clients\<id>", names "indexGatewayWebSitePort" (a number) and
  // "indexGatewaySearchWebAlias". 0 with the output set; 2 when the client has
  // no such setting (or the port is not a number); the output is untouched on
  // failure.
  int getIndexGatewayWebSitePort(int& port, void* reserved = nullptr);
  int getIndexGatewaySearchWebAlias(std::string& alias, void* reserved = nullptr);
  unsigned long getClientId() const { return m_clientId; }

 private:
  unsigned long m_clientId;
};
