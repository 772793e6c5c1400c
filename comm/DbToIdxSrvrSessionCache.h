// I2::Utils::DbToIdxSrvrSessionCache: pooled sessions to the index servers
// of databases, for the index-server and log-manager processes.
//
// For each (database, engine type, node) the index server is launched once
// through the machine's launcher; the GUID of the instance it answers with
// names one session pool (JXOnDemandSvcNetPool) shared by every database
// served by that instance. GetSession hands out a pooled session and the
// pool's GUID; ReleaseSession gives it back.
//
// Pools and sessions:
//  - a pool that fails to hand out a session is retired (out of the map; its
//    idle sessions closed, its busy sessions closed when given back, never
//    under the callers still using them) and the key is launched again;
//  - a pool at its cap (10 sessions) is busy, not failed: GetSession waits
//    for a session to come back, at most the pool's time-out (200 s) from
//    its own call, however many callers wait with it, then fails with code
//    16 for that one request; the pool and its sessions stay;
//  - a session given back keeps at most a small buffer
//    (CJxNetwork::kIdleBufferBytes), whatever frames it moved;
//  - each handed-out session remembers its pool and goes back to it, by GUID
//    or by key, also after its pool was replaced or ClearCacheForDb removed
//    its key's record;
//  - sessions still lent out when the cache is destroyed (NewInstance) stay
//    usable; their pools, terminated, live on until the last of them is
//    given back through ReleaseSession of any cache (the new instance's),
//    which closes it. Idle sessions close with the cache.
//
// The idle-session checker: a successful Initialize starts one thread per
// cache (a second Initialize starts none) that has every pool check its
// connections every checker interval (300,000 ms; the wait goes through the
// sleep hook in slices of at most one second, so that destroying the cache
// stops and joins it within a slice). It works on a copy of the pool
// pointers; a pool lives until the last of its users is done. Instance and
// NewInstance create the cache under a lock; the first creating caller's
// test flag decides.
//
// Thread contract: safe for concurrent access after Initialize. Lock order:
// a key's record lock (held across that key's launches, never across taking
// a session from a pool), then poolMapLock; dbToIdxSrvrGuidMapLock is never
// held with another. poolMapLock is held only to read or change the pool
// map and the lent sessions, never across a launch, a connect or a full
// pool's wait, so an unreachable index server stalls only the callers of
// its own key, and callers queued on a full pool each wait from their own
// call.
// NewInstance must not race with other users of the cache.
// Ownership: the cache owns its pools and records; sessions belong to their
// pools and are lent to callers until released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Utils/JxCriticalSection.h"
#include "platform/base/CZoError.h"
#include "platform/base/IdxDbEngineType.h"
#include "platform/net/JxNetworkPool.h"
#include "platform/records/NetworkRecords.h"

namespace I2 {
namespace Utils {

struct IdxSrvrProcessInfo {
  // Written by launches under `lock`; read by releases and clears, which do
  // not wait for a launch, under guidMutex (held only to copy or write it).
  std::string odsGuid;
  JxCriticalSection lock;
  time_t created = 0;
  std::mutex guidMutex;

  std::string Guid() {
    std::lock_guard<std::mutex> hold(guidMutex);
    return odsGuid;
  }
  void SetGuid(const std::string& guid) {
    std::lock_guard<std::mutex> hold(guidMutex);
    odsGuid = guid;
  }
};

class DbToIdxSrvrSessionCache {
 public:
  static constexpr unsigned long kIdleSeconds = 3600;
  static constexpr unsigned long kCheckIntervalMs = 300000;

  DbToIdxSrvrSessionCache() : DbToIdxSrvrSessionCache(false) {}
  explicit DbToIdxSrvrSessionCache(bool test);
  virtual ~DbToIdxSrvrSessionCache();
  DbToIdxSrvrSessionCache(const DbToIdxSrvrSessionCache&) = delete;
  DbToIdxSrvrSessionCache& operator=(const DbToIdxSrvrSessionCache&) = delete;

  static DbToIdxSrvrSessionCache* Instance();
  static DbToIdxSrvrSessionCache* Instance(bool test);
  static DbToIdxSrvrSessionCache* NewInstance(bool test);

  [[nodiscard]] CZoError Initialize(const std::string& clientName);
  [[nodiscard]] CZoError GetSession(const std::string& databaseId, App::IdxDbEngineType engineType,
                                    const std::string& node, CJxNetwork*& session,
                                    std::string& guid);
  [[nodiscard]] CZoError GetSession(const std::string& databaseId, App::IdxDbEngineType engineType,
                                    CJxNetwork*& session, std::string& guid);
  CZoError ReleaseSession(const std::string& guid, CJxNetwork* session);
  CZoError ReleaseSession(const std::string& databaseId, App::IdxDbEngineType engineType,
                          const std::string& node, CJxNetwork* session);
  CZoError ClearCacheForDb(const std::string& databaseId, App::IdxDbEngineType engineType,
                           const std::string& node, const std::string& guid);
  CZoError ClearCacheForDb(const std::string& databaseId, App::IdxDbEngineType engineType,
                           const std::string& guid);
  [[nodiscard]] CZoError FetchIdxSrvrForDbFromJxd(const std::string& databaseId,
                                                  App::IdxDbEngineType engineType,
                                                  const std::string& node, std::string& guid);
  void GetDbToIdxSrvrGuidMapKey(const std::string& databaseId, App::IdxDbEngineType engineType,
                                const std::string& node, std::string& key);

  static void* CheckIdleSessions(void* cache);
  void CleanIdleSessions();

  // The checker's interval (tests shorten it); applies to checkers started
  // later.
  static void SetCheckIntervalMs(unsigned long milliseconds);
  // How many rounds the checker has made (for tests).
  unsigned long CheckRounds() const { return m_checkRounds.load(); }
  // The pool of a GUID, null when none (for tests).
  std::shared_ptr<JXOnDemandSvcNetPool> PoolOf(const std::string& guid);
  JxNetworkPool& LocalPool() { return localPool; }

  static std::atomic<DbToIdxSrvrSessionCache*> m_Instance;

 private:
  void Lend(CJxNetwork* session, const std::shared_ptr<JXOnDemandSvcNetPool>& pool);

  JxNetworkPool localPool;
  unsigned long idleSeconds = kIdleSeconds;
  std::string mangledHostName;
  std::string clientName;
  std::map<std::string, std::shared_ptr<IdxSrvrProcessInfo>> dbToIdxSrvrGuidMap;
  JxCriticalSection dbToIdxSrvrGuidMapLock;
  std::map<std::string, std::shared_ptr<JXOnDemandSvcNetPool>> poolMap;
  // Sessions handed out, with the pool each came from; guarded by poolMapLock.
  std::map<CJxNetwork*, std::shared_ptr<JXOnDemandSvcNetPool>> lentSessions;
  JxCriticalSection poolMapLock;
  CNSession::OnDemandServiceMode launchMode = 1;
  bool testMode;

  std::mutex m_checkerMutex;
  std::thread m_checker;
  std::atomic<bool> m_stop{false};
  std::atomic<unsigned long> m_checkRounds{0};
};

class DbToIdxSrvrSessionCacheTest : public DbToIdxSrvrSessionCache {
 public:
  DbToIdxSrvrSessionCacheTest() : DbToIdxSrvrSessionCache(true) {}
};

}  // namespace Utils
}  // namespace I2
