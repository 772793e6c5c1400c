/*
 * Maps each (database, engine type, node) key to a record holding a launched index-server GUID,
 * keeps one session pool per GUID, and lends sessions from those pools. GetSession finds or
 * creates the key's record under dbToIdxSrvrGuidMapLock and launches under the record's own lock.
 * It then takes a session outside every lock and notes in lentSessions which pool lent it.
 * ReleaseSession returns the session through that note, or through the global orphan map once the
 * lending cache is gone. The checker thread started by Initialize walks a copy of the pool map;
 * the destructor stops that thread before it tears the pools down.
 */
#include "comm/DbToIdxSrvrSessionCache.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "comm/IdxServerLaunch.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/log/EvDebug.h"
#include "platform/net/HostNames.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"

#undef IDX_SOURCE_FILE_NAME
#define IDX_SOURCE_FILE_NAME "DbToIdxSrvrCache.cc"

namespace I2 {
namespace Utils {

namespace {
// Process-wide rather than per cache; each checker reads it once on entry.
std::atomic<unsigned long> g_checkIntervalMs{DbToIdxSrvrSessionCache::kCheckIntervalMs};
std::mutex g_instanceMutex;
constexpr unsigned long kCheckSliceMs = 1000;
// Sessions lent by caches that were destroyed since, with their pools.
std::mutex g_orphanMutex;
// Keyed by session pointer; an entry leaves when its session is released.
std::map<CJxNetwork*, std::shared_ptr<JXOnDemandSvcNetPool>> g_orphans;

bool IsBusy(const CZoError& error) {
  return FXErrorUtil::GetErrNo(error) == JxNetworkPool::kBusyCode;
}
}  // namespace

std::atomic<DbToIdxSrvrSessionCache*> DbToIdxSrvrSessionCache::m_Instance{nullptr};

DbToIdxSrvrSessionCache::DbToIdxSrvrSessionCache(bool test) : testMode(test) {}

// The stop and join come first so the checker never walks pools being torn down. After that,
// poolMap and lentSessions are used without poolMapLock, so no other thread may be using the
// cache. Moving lent sessions to the orphan map keeps their pools alive after this object is gone.
DbToIdxSrvrSessionCache::~DbToIdxSrvrSessionCache() {
  m_stop.store(true);
  if (m_checker.joinable()) m_checker.join();
  for (auto& entry : poolMap) entry.second->terminateAllSessions();
  poolMap.clear();
  // Sessions still lent out stay good until given back (to any cache): their
  // pools, terminated above, live on with them and close each on return.
  std::lock_guard<std::mutex> lock(g_orphanMutex);
  for (auto& entry : lentSessions) {
    entry.second->terminateAllSessions();
    g_orphans[entry.first] = std::move(entry.second);
  }
  lentSessions.clear();
}

DbToIdxSrvrSessionCache* DbToIdxSrvrSessionCache::Instance() { return Instance(false); }

// The acquire load skips the mutex once the pointer is set. The second load under the mutex stops
// two first callers from both creating, and the release store publishes the finished object.
DbToIdxSrvrSessionCache* DbToIdxSrvrSessionCache::Instance(bool test) {
  DbToIdxSrvrSessionCache* cache = m_Instance.load(std::memory_order_acquire);
  if (cache != nullptr) return cache;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  cache = m_Instance.load(std::memory_order_acquire);
  if (cache == nullptr) {
    cache = test ? new DbToIdxSrvrSessionCacheTest() : new DbToIdxSrvrSessionCache();
    m_Instance.store(cache, std::memory_order_release);
  }
  return cache;
}

DbToIdxSrvrSessionCache* DbToIdxSrvrSessionCache::NewInstance(bool test) {
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Destroying under the mutex includes joining the old checker, which takes up to one sleep
    // slice. The new cache gets this call's test flag unless another caller creates one first.
    delete m_Instance.exchange(nullptr);
  }
  return Instance(test);
}

void DbToIdxSrvrSessionCache::SetCheckIntervalMs(unsigned long milliseconds) {
  // Zero would leave the checker's wait loop without any sleep, so it restores the default.
  g_checkIntervalMs.store(milliseconds == 0 ? kCheckIntervalMs : milliseconds);
}

// Sets the launch mode and idle time used by every later launch, and the mangled host name that
// the node-less overloads use as node. Each failure is error 22 and starts no checker. The checker
// starts only once the local pool is attached, and joinable() under m_checkerMutex keeps it to one
// thread.
CZoError DbToIdxSrvrSessionCache::Initialize(const std::string& client) {
  clientName = client;
  launchMode = 1;
  idleSeconds = kIdleSeconds;
  JXPlatformInfo store;
  if (!store.getClientHostNameMangled(client.c_str(), mangledHostName)) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22, "Failed to get mangled host name from client name [%s]", client.c_str());
  }
  JXPI_Session session(0, 1);
  const unsigned long port = session.getJXDPort();
  CZoError error = localPool.initNetworkPool(CSessionPort(port, port), mangledHostName, clientName,
                                             idleSeconds, 120, 0, 10, 0);
  if (error.IsError()) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22, "Failed to Attach to local Jxd Port, clientName [%s] Port [%ld] , err [%s]",
        client.c_str(), static_cast<long>(port), error.AsString().c_str());
  }
  std::lock_guard<std::mutex> lock(m_checkerMutex);
  if (!m_checker.joinable()) {
    m_checker = std::thread([this] { (void)CheckIdleSessions(this); });
  }
  return CZoError::Success();
}

void* DbToIdxSrvrSessionCache::CheckIdleSessions(void* cache) {
  if (cache != nullptr) static_cast<DbToIdxSrvrSessionCache*>(cache)->CleanIdleSessions();
  return nullptr;
}

// The wait is cut into slices so the stop flag is seen within a second; 2,500 ms sleeps 1,000,
// 1,000 and 500. checkConnections runs on a copied map without the lock, and the shared pointers
// keep retired pools alive meanwhile.
void DbToIdxSrvrSessionCache::CleanIdleSessions() {
  const unsigned long intervalMs = g_checkIntervalMs.load();
  while (!m_stop.load()) {
    for (unsigned long slept = 0; slept < intervalMs && !m_stop.load();) {
      const unsigned long slice = std::min(kCheckSliceMs, intervalMs - slept);
      ZOSLEEP(slice);
      slept += slice;
    }
    if (m_stop.load()) return;
    std::map<std::string, std::shared_ptr<JXOnDemandSvcNetPool>> pools;
    {
      JxCriticalSectionLock lock(&poolMapLock);
      pools = poolMap;
    }
    for (auto& entry : pools) entry.second->checkConnections();
    ++m_checkRounds;
  }
}

// Joined with no separators, and the host part is dropped. Example: client "Web01", database "42"
// and engine type 3 give "web01423".
void DbToIdxSrvrSessionCache::GetDbToIdxSrvrGuidMapKey(const std::string& databaseId,
                                                       App::IdxDbEngineType engineType,
                                                       const std::string& node, std::string& key) {
  std::string host, client;
  int a = 0, b = 0;
  (void)DemangleHostName(node, host, client, a, b);  // a plain name gives no client part
  for (char& c : client) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  key = client + databaseId + std::to_string(static_cast<int>(engineType));
}

std::shared_ptr<JXOnDemandSvcNetPool> DbToIdxSrvrSessionCache::PoolOf(const std::string& guid) {
  JxCriticalSectionLock lock(&poolMapLock);
  auto found = poolMap.find(guid);
  return found == poolMap.end() ? nullptr : found->second;
}

// guid is set before the connect, so the caller gets it even when the connect fails. A GUID that
// already has a pool returns without connecting. A failed connect adds no pool and returns its
// error unpushed, so the next GetSession for the key finds no pool and launches again.
CZoError DbToIdxSrvrSessionCache::FetchIdxSrvrForDbFromJxd(const std::string& databaseId,
                                                           App::IdxDbEngineType engineType,
                                                           const std::string& node,
                                                           std::string& guid) {
  CNSession::LaunchOnDemandServiceReq request;
  FormLaunchIdxSrvrReq(databaseId, engineType, node, request, launchMode, testMode);
  CNSession::LaunchOnDemandServiceDetails details;
  CZoError error = JXOnDemandSvcClient().SubmitTask(request, details);
  if (error.IsError()) return error.Push(FXLOC);
  guid = details.serviceGuid();

  {
    JxCriticalSectionLock lock(&poolMapLock);
    if (poolMap.find(guid) != poolMap.end()) return CZoError::Success();
  }
  auto pool = std::make_shared<JXOnDemandSvcNetPool>();
  pool->setOdsGuid(guid);
  const auto port = static_cast<uint32_t>(details.port());
  EvDebug().debug(3, "new ODS port {%u} for GUID {%s}", port, guid.c_str());
  // The first connect runs outside poolMapLock: an unreachable index server
  // stalls only the callers of its own key.
  error = pool->initNetworkPool(CSessionPort(port, static_cast<uint32_t>(details.secondPort())),
                                node, clientName, idleSeconds, 200, 0, 10, 0);
  if (error.IsError()) return error;
  JxCriticalSectionLock lock(&poolMapLock);
  // Another key's launch of the same instance may have set up its pool
  // meanwhile; that one stays and ours goes.
  if (!poolMap.emplace(guid, pool).second) pool->terminateAllSessions();
  return CZoError::Success();
}

CZoError DbToIdxSrvrSessionCache::GetSession(const std::string& databaseId,
                                             App::IdxDbEngineType engineType, CJxNetwork*& session,
                                             std::string& guid) {
  return GetSession(databaseId, engineType, mangledHostName, session, guid);
}

// Whoever creates the record does the key's first launch; later callers wait on the record lock
// and then read its GUID. A failed first launch leaves the record in place, possibly with no GUID,
// so later callers find no pool and go down the relaunch path.
CZoError DbToIdxSrvrSessionCache::GetSession(const std::string& databaseId,
                                             App::IdxDbEngineType engineType,
                                             const std::string& node, CJxNetwork*& session,
                                             std::string& guid) {
  std::string key;
  GetDbToIdxSrvrGuidMapKey(databaseId, engineType, node, key);
  std::shared_ptr<IdxSrvrProcessInfo> record;
  bool isNew = false;
  {
    JxCriticalSectionLock lock(&dbToIdxSrvrGuidMapLock);
    std::shared_ptr<IdxSrvrProcessInfo>& slot = dbToIdxSrvrGuidMap[key];
    if (!slot) {
      slot = std::make_shared<IdxSrvrProcessInfo>();
      slot->created = ZoClock::WallSeconds();
      isNew = true;
    }
    record = slot;
  }
  std::string launched;
  {
    // The record lock covers the key's launches only: a full pool's wait
    // below runs without it, so each caller waits from its own call.
    JxCriticalSectionLock recordLock(&record->lock);
    if (isNew) {
      CZoError error = FetchIdxSrvrForDbFromJxd(databaseId, engineType, node, launched);
      if (!launched.empty()) record->SetGuid(launched);
      if (error.IsError()) return error.Push(FXLOC);
    }
    guid = record->Guid();
  }
  std::shared_ptr<JXOnDemandSvcNetPool> pool = PoolOf(guid);
  bool found = false;
  if (pool) {
    // Taken outside poolMapLock: a connect or a full pool's wait holds up
    // nobody else's sessions.
    CZoError error = pool->getSessionObject(session);
    if (!error.IsError()) {
      Lend(session, pool);
      found = true;
    } else if (IsBusy(error)) {
      // A full pool is busy, not dead: its sessions are good and stay.
      return error.Push(FXLOC);
    } else {
      // Retired: its busy sessions finish and close when given back.
      {
        JxCriticalSectionLock lock(&poolMapLock);
        auto current = poolMap.find(guid);
        // Erased only if the map still holds this very pool; a pool another caller has set up for
        // the GUID since then stays.
        if (current != poolMap.end() && current->second == pool) poolMap.erase(current);
      }
      pool->terminateAllSessions();
    }
  }
  if (!found) {
    {
      JxCriticalSectionLock recordLock(&record->lock);
      // Another caller of the key may have launched again meanwhile: its
      // pool serves this caller too.
      const std::shared_ptr<JXOnDemandSvcNetPool> current = PoolOf(record->Guid());
      // Launch again only when the record's GUID has no pool or still names the pool just retired.
      if (!current || current == pool) {
        launched.clear();
        CZoError error = FetchIdxSrvrForDbFromJxd(databaseId, engineType, node, launched);
        if (!launched.empty()) record->SetGuid(launched);
        if (error.IsError()) return error.Push(FXLOC);
      }
      guid = record->Guid();
    }
    pool = PoolOf(guid);
    // The GUID lost its pool after the record lock was dropped, for instance because another
    // caller retired it; no third attempt is made.
    if (!pool) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 22, "unable to sumit task to Guid [%s]", guid.c_str());
    }
    // Any error of this second try, the busy code included, goes back without retiring the pool.
    CZoError error = pool->getSessionObject(session);
    if (error.IsError()) return error.Push(FXLOC);
    Lend(session, pool);
  }
  EvDebug().debug(3, "fetched session for Db [%s] from pool {%s} with GUID {%s}", key.c_str(),
                  session->GetConnectionStr().c_str(), guid.c_str());
  return CZoError::Success();
}

void DbToIdxSrvrSessionCache::Lend(CJxNetwork* session,
                                   const std::shared_ptr<JXOnDemandSvcNetPool>& pool) {
  JxCriticalSectionLock lock(&poolMapLock);
  lentSessions[session] = pool;
}

// A session in neither map, such as one released twice, returns success with nothing done.
CZoError DbToIdxSrvrSessionCache::ReleaseSession(const std::string& /*guid*/, CJxNetwork* session) {
  // The session goes back to the pool it came from, whatever pool now
  // serves its GUID or key.
  std::shared_ptr<JXOnDemandSvcNetPool> pool;
  {
    JxCriticalSectionLock lock(&poolMapLock);
    auto lent = lentSessions.find(session);
    if (lent != lentSessions.end()) {
      pool = std::move(lent->second);
      lentSessions.erase(lent);
    }
  }
  if (!pool) {
    // Lent by a cache destroyed since (NewInstance).
    std::lock_guard<std::mutex> lock(g_orphanMutex);
    auto orphan = g_orphans.find(session);
    if (orphan == g_orphans.end()) return CZoError::Success();
    pool = std::move(orphan->second);
    g_orphans.erase(orphan);
  }
  (void)pool->releaseSessionObject(session);  // always its own pool's session
  return CZoError::Success();
}

CZoError DbToIdxSrvrSessionCache::ReleaseSession(const std::string& /*databaseId*/,
                                                 App::IdxDbEngineType /*engineType*/,
                                                 const std::string& /*node*/, CJxNetwork* session) {
  // The lent-session record knows the pool, also after ClearCacheForDb
  // removed the key's record.
  return ReleaseSession(std::string(), session);
}

CZoError DbToIdxSrvrSessionCache::ClearCacheForDb(const std::string& databaseId,
                                                  App::IdxDbEngineType engineType,
                                                  const std::string& guid) {
  return ClearCacheForDb(databaseId, engineType, mangledHostName, guid);
}

// An empty guid drops the record whatever it holds. Otherwise the record goes only while it still
// names that GUID, so an older GUID cannot drop a newer launch. Pools and lent sessions stay, and
// the key's next GetSession creates a new record and launches.
CZoError DbToIdxSrvrSessionCache::ClearCacheForDb(const std::string& databaseId,
                                                  App::IdxDbEngineType engineType,
                                                  const std::string& node,
                                                  const std::string& guid) {
  std::string key;
  GetDbToIdxSrvrGuidMapKey(databaseId, engineType, node, key);
  JxCriticalSectionLock lock(&dbToIdxSrvrGuidMapLock);
  auto found = dbToIdxSrvrGuidMap.find(key);
  if (found == dbToIdxSrvrGuidMap.end()) return CZoError::Success();
  if (guid.empty() || found->second->Guid() == guid) dbToIdxSrvrGuidMap.erase(found);
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
