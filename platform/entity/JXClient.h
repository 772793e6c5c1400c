// JXClient: a client machine, named by its client name, as the entity store
// knows it (EntityStore.h, table "clients").
//
// getClientId looks the client's id up by its name (compared exactly).
// Results: 0 on success, with the id filled; 2 when the store has no client
// of that name; 22 for an empty name or a null output; the store's
// errno-style code when it cannot be read. The output is untouched on
// failure. The flag and the integer of the constructor are accepted and
// ignored.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

class JXClient {
 public:
  JXClient(const std::string& clientName, bool refresh, int flags)
      : m_name(clientName), m_refresh(refresh), m_flags(flags) {}
  // A client by its id: only getNetworkHostnameMangled answers for it.
  explicit JXClient(int64_t clientId)
      : m_refresh(false), m_flags(0), m_id(clientId), m_hasId(true) {}

  int getClientId(unsigned long* id, void* reserved);
  const std::string& getClientName() const { return m_name; }
  // The client's mangled network host name (EntityProperties.h): 0 with the
  // name, 2 when none is on record, 22 for a client made by name.
  int getNetworkHostnameMangled(std::string& host, void* context);

 private:
  std::string m_name;
  [[maybe_unused]] bool m_refresh;  // kept as given; every lookup asks the store anyway
  [[maybe_unused]] int m_flags;     // kept as given; no meaning here
  int64_t m_id = 0;
  bool m_hasId = false;
};
