// I2::NetworkUtils::JxNetworkPoP2: platform session pools to fixed ports or
// named services, one per (server, port) or (server, service name), created
// on first request and kept until the object goes. Operations answer 0 for
// success and -1 for failure and log their own lines.
//
// Where this departs from the plain design: a record remembers whether it was
// made by port or by service name, and lookups match only records of their
// own kind, so a pool made by service name is never taken for a port.
//
// Thread contract: safe for concurrent access; one lock per object guards the
// list, held across pool creation and its first connect.
// Ownership: the object owns its records and pools; sessions are lent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Utils/JxCriticalSection.h"
#include "platform/net/JxNetworkPool.h"

namespace I2 {
namespace NetworkUtils {

struct TJxNetworkPoolRec {
  std::string server;
  std::string service;
  int32_t port = 0;
  bool byPort = false;
  JxNetworkPool pool;
};

class JxNetworkPoP2 {
 public:
  JxNetworkPoP2() = default;
  ~JxNetworkPoP2();
  JxNetworkPoP2(const JxNetworkPoP2&) = delete;
  JxNetworkPoP2& operator=(const JxNetworkPoP2&) = delete;

  int getSession(CJxNetwork*& session, const char* server, const char* clientName, int port);
  int getSession(CJxNetwork*& session, const char* server, const char* clientName,
                 const char* service);
  int releaseSession(CJxNetwork*& session, const char* server, int port);
  int releaseSession(CJxNetwork*& session, const char* server, const char* service);
  void terminateAllSessions();

  // Pools in creation order (for tests).
  size_t PoolCount();
  JxNetworkPool* PoolAt(size_t index);

 private:
  TJxNetworkPoolRec* Find(const std::string& server, const std::string* service, int port);

  std::vector<TJxNetworkPoolRec*> pools;
  std::array<uint32_t, 5> tuning{};
  JxCriticalSection lock;
};

}  // namespace NetworkUtils
}  // namespace I2
