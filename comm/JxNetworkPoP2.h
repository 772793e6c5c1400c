// I2::NetworkUtils::JxNetworkPoP2: platform session pools to fixed ports or
// named services, one per (server, port) or (server, service name), created
// on first request and kept until the object goes. Operations answer 0 for
// success and -1 for failure and log their own lines.
//
// A record remembers whether it was made by port or by service name, and
// lookups match only records of their own kind, so a pool made by service
// name is never taken for a port. A pool that fails stays and is tried again
// by the next request for its pair.
//
// Thread contract: safe for concurrent access. `lock` guards the list and is
// held only to look it up or change it, never across a connect: sessions of
// an existing pool are taken outside it (a full pool makes only its own
// caller wait, for the pool's time-out). `creationLock` is held across the
// creation and first connect of a new pool, so a pair gets one pool; a
// caller that finds, under it, a pool made meanwhile takes its session after
// releasing it, so a full pool's wait never holds up another pool's
// creation. Order: creationLock, then lock.
// Ownership: the object owns its records and pools; sessions are lent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Utils/JxCriticalSection.h"
#include "platform/base/ZoThreadAnnotations.h"
#include "platform/log/EvDebug.h"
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
  TJxNetworkPoolRec* Find(const std::string& server, const std::string* service, int port)
      IDX_REQUIRES(lock);
  // A session from the pool of (server, service) or, with a null service,
  // (server, port); creates the pool on first use.
  int GetFromPool(CJxNetwork*& session, const char* server, const char* clientName,
                  const char* service, int port, EvDebug& log);
  // Creates the pool of the pair and takes its first session; the pool is
  // listed only when both succeed.
  int CreatePool(CJxNetwork*& session, const char* server, const char* clientName,
                 const char* service, int port, EvDebug& log) IDX_REQUIRES(creationLock);

  std::vector<TJxNetworkPoolRec*> pools IDX_GUARDED_BY(lock);
  std::array<uint32_t, 5> tuning{};
  JxCriticalSection creationLock;  // taken before lock, never after
  JxCriticalSection lock;
};

}  // namespace NetworkUtils
}  // namespace I2
