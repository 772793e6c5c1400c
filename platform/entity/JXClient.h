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

#include <string>

class JXClient {
 public:
  JXClient(const std::string& clientName, bool refresh, int flags)
      : m_name(clientName), m_refresh(refresh), m_flags(flags) {}

  int getClientId(unsigned long* id, void* reserved);
  const std::string& getClientName() const { return m_name; }

 private:
  std::string m_name;
  [[maybe_unused]] bool m_refresh;  // kept as given; every lookup asks the store anyway
  [[maybe_unused]] int m_flags;     // kept as given; no meaning here
};
