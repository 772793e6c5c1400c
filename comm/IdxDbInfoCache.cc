/*
 * Caches, per backup-set GUID and database name, the list of index-server nodes the central server
 * reports, and serves callers from it until an answer ages out. FetchOrSetIdxSrvrForDb is the main
 * path: it finds or creates the backup set's part, checks the held answer's age, and otherwise
 * asks the central server and stores the merged node list; GetCloudDetails builds on it.
 * PopulateIdxSrvFromKR loads many backup sets with one question, GetIdxSrvrForDb reads only what
 * is stored, and ClearCache drops a backup set's answers. A process-wide counter stamps each
 * clear, and every store compares stamps so that an answer asked for before a clear is not kept.
 */
#include "comm/IdxDbInfoCache.h"

#include <iterator>
#include <mutex>

#include "comm/IdxStoredProcs.h"
#include "comm/KorvaneCallHelper.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/log/EvDebug.h"
#include "platform/net/HostNames.h"
#include "platform/records/NetworkRecords.h"

// Failures of the location cache, the launch helpers and the session cache
// name one source file in their code locations.
#undef IDX_SOURCE_FILE_NAME
#define IDX_SOURCE_FILE_NAME "DbToIdxSrvrCache.cc"

namespace I2 {
namespace Utils {

// Instance reads this with acquire and writes it with release, so a thread that sees a non-null
// pointer also sees the fully constructed cache.
std::atomic<IdxDbInfoCache*> IdxDbInfoCache::m_Instance{nullptr};

// The fetch time is stamped at construction, so a newly built answer starts its lifetime now.
_IdxSrvrInfo::_IdxSrvrInfo() : fetchTime(ZoClock::WallSeconds()) {}
_IdxSrvrInfo::_IdxSrvrInfo(const IdxSrvrInfoList_t& list)
    : nodes(list), fetchTime(ZoClock::WallSeconds()) {}

IdxDbInfoCache* IdxDbInfoCache::Instance() {
  // This fast path runs without the mutex once the cache exists.
  IdxDbInfoCache* cache = m_Instance.load(std::memory_order_acquire);
  if (cache != nullptr) return cache;
  static std::mutex creation;
  std::lock_guard<std::mutex> lock(creation);
  // The second load under the mutex decides, so two threads racing through the fast path still
  // create exactly one cache.
  cache = m_Instance.load(std::memory_order_acquire);
  if (cache == nullptr) {
    cache = new IdxDbInfoCache();  // lives until the process ends
    m_Instance.store(cache, std::memory_order_release);
  }
  return cache;
}

DbToSrvrCache_t* IdxDbInfoCache::CreateLocked(const std::string& backupsetGuid) {
  // operator[] inserts a null pointer for a new GUID, and the reference fills it in, so no null
  // entry remains once this returns.
  DbToSrvrCache_t*& entry = backupsetMap[backupsetGuid];
  if (entry == nullptr) {
    // A clear while the backup set was not cached yet still holds against
    // every bulk load in flight that asked before it.
    auto cleared = unheldClears.find(backupsetGuid);
    // Example: a backup set cleared with stamp 7 while a load that asked at 5 is in flight starts
    // at generation 7, and that load skips it because 7 > 5.
    entry =
        new DbToSrvrCache_t(cleared == unheldClears.end() ? 0 : cleared->second);  // never freed
    if (cleared != unheldClears.end()) unheldClears.erase(cleared);  // the set holds it now
  }
  return entry;
}

// Every fetch calls this, so even a fetch that fails leaves the backup set cached, and a later
// bulk load no longer asks for it.
DbToSrvrCache_t* IdxDbInfoCache::FindOrCreate(const std::string& backupsetGuid) {
  JxCriticalSectionLock lock(&cacheLock);
  return CreateLocked(backupsetGuid);
}

// Unlike FindOrCreate, this never creates, so readers of stored answers report an unknown backup
// set instead.
DbToSrvrCache_t* IdxDbInfoCache::Find(const std::string& backupsetGuid) {
  JxCriticalSectionLock lock(&cacheLock);
  auto found = backupsetMap.find(backupsetGuid);
  return found == backupsetMap.end() ? nullptr : found->second;
}

CZoError IdxDbInfoCache::FetchOrSetIdxSrvrForDb(const std::string& databaseName,
                                                const std::string& backupsetGuid,
                                                uint32_t engineType, const std::string& clientName,
                                                IdxSrvrInfoList_t& nodes) {
  // Refresh is off, so the default or laptop lifetime applies.
  return FetchOrSetIdxSrvrForDb(databaseName, backupsetGuid, engineType, clientName, nodes, false);
}

CZoError IdxDbInfoCache::FetchOrSetIdxSrvrForDb(const std::string& databaseName,
                                                const std::string& backupsetGuid,
                                                uint32_t engineType, const std::string& clientName,
                                                IdxSrvrInfoList_t& nodes, bool refresh) {
  // The list is emptied first so that every error return leaves the caller's list empty; the merge
  // below also relies on starting from an empty list.
  nodes.clear();
  if (databaseName.empty() || backupsetGuid.empty()) {
    // Either name being empty is refused with error 22 before any backup-set part is created.
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "Error: Either Backupset [%s] (or) database Name [%s] is null",
                                   backupsetGuid.c_str(), databaseName.c_str());
  }
  DbToSrvrCache_t* backupset = FindOrCreate(backupsetGuid);
  // This lock is held until return, across both central-server attempts. A second fetch for the
  // same backup set waits here and then usually finds the first fetch's answer still fresh.
  JxCriticalSectionLock fetching(&backupset->backupsetLock);

  // A copy of the held answer: the map itself is read only under its lock.
  bool isHeld = false;
  _IdxSrvrInfo held;
  // The generation is read together with the held answer; both the store and the stale-serve path
  // compare against it to detect a ClearCache in between.
  uint64_t generation = 0;
  {
    JxCriticalSectionLock lock(&backupset->databaseMapLock);
    generation = backupset->generation;
    auto found = backupset->databaseMap.find(databaseName);
    if (found != backupset->databaseMap.end()) {
      isHeld = true;
      held = found->second;
    }
  }
  if (isHeld) {
    const time_t now = ZoClock::WallSeconds();
    int lifetime = kLifetimeSec;
    bool enabled = false;
    // A failed question counts as laptop mode off.
    (void)KorvaneCallHelper::Instance(false)->GetIsCloudLaptopModeEnabled(backupsetGuid, enabled);
    // Refresh wins over laptop mode. Example: an answer fetched 20 s ago is asked for again under
    // refresh (20 > 10) but is served under the 1800 s default.
    if (refresh) {
      lifetime = kRefreshLifetimeSec;
    } else if (enabled) {
      lifetime = kLaptopLifetimeSec;
    }
    // The test is strictly greater, so an answer exactly lifetime seconds old is still served.
    if (difftime(now, held.fetchTime) > lifetime) {
      EvDebug().debug(3,
                      "Resetting the cache for the backupsetGUID[%s] as ttl [%d] seconds elapsed.",
                      backupsetGuid.c_str(), lifetime);
    } else {
      if (held.nodes.empty()) {
        return FXErrorUtil::ErrorErrNo(
            FXLOC, 2, "Obtained empty list of db information for backupset [%s], database [%s]",
            backupsetGuid.c_str(), databaseName.c_str());
      }
      nodes = held.nodes;
      return CZoError::Success();
    }
  }

  App::SetIdxSrvrForDbReq request;
  App::IdxDBProperties& properties = request.dbProperties();
  properties.setBackupsetGuid(backupsetGuid);
  properties.setDatabaseName(databaseName);
  // The engine type passes through int32_t before widening, so a value above INT32_MAX arrives
  // negative; for example, 0xFFFFFFFF becomes -1.
  properties.setEngineType(static_cast<int64_t>(static_cast<int32_t>(engineType)));
  properties.clientInfo().setClientName(clientName);
  request.setRefresh(refresh ? 1 : 0);
  App::SetIdxSrvrForDbResp reply;
  CZoError error = ExecuteAppMgrSP(StoredProcId::kSetIdxSrvrForDbReq, request, reply);
  if (error.IsError()) {
    // The reply is reset before the second, immediate attempt so that nothing a failed first
    // attempt filled in carries over.
    reply = App::SetIdxSrvrForDbResp();
    error = ExecuteAppMgrSP(StoredProcId::kSetIdxSrvrForDbReq, request, reply);
  }
  if (error.IsError()) {
    // Without a held answer, the transport error is returned as is.
    if (!isHeld) return error;
    if (held.nodes.empty()) {
      return FXErrorUtil::ErrorErrNo(
          FXLOC, 2, "Obtained empty list of db information for backupset [%s], database [%s]",
          backupsetGuid.c_str(), databaseName.c_str());
    }
    // The central server is out of reach: the stale answer serves a new
    // lifetime, unless ClearCache dropped it meanwhile.
    JxCriticalSectionLock lock(&backupset->databaseMapLock);
    auto stale = backupset->databaseMap.find(databaseName);
    // The stale answer is served only if the entry survived and no clear came since the held copy
    // was read; the renewed fetch time then gives it a full new lifetime.
    if (stale == backupset->databaseMap.end() || backupset->generation != generation) return error;
    stale->second.fetchTime = ZoClock::WallSeconds();
    nodes = stale->second.nodes;
    return CZoError::Success();
  }
  // A transport success whose reply carries a non-zero error code becomes error 22 with the
  // server's text; nothing is stored and no stale answer is served.
  if (static_cast<int32_t>(reply.errorCode()) != 0) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22,
        "Error while fetch/set db information for backupset [%s], database [%s] Error [%s]",
        backupsetGuid.c_str(), databaseName.c_str(), reply.errorText().c_str());
  }
  // Entries with the same mangled host name fold into one node, found by a linear search of the
  // list built so far. Example: two entries for one host with engines A and B give one node with
  // engine types {A, B}. Its flags, node number and client id come from the first entry, cloud id
  // and index-server client id from the last, and the cloud name from the last non-empty one.
  for (const App::IdxSrvrClientInfo& entry : reply.nodes()) {
    const std::string key = MangleHostName(entry.hostName(), entry.clientName(),
                                           static_cast<int32_t>(entry.mangleNumberA()),
                                           static_cast<int32_t>(entry.mangleNumberB()));
    const auto engine = static_cast<App::IdxDbEngineType>(static_cast<int32_t>(entry.engineType()));
    IdxSrvrInfo* node = nullptr;
    for (IdxSrvrInfo& existing : nodes) {
      if (existing.name == key) {
        node = &existing;
        break;
      }
    }
    if (node != nullptr) {
      node->engineTypes.push_back(engine);
      if (!entry.cloudName().empty()) node->cloudName = entry.cloudName();
      node->cloudId = static_cast<uint64_t>(entry.cloudId());
      node->indexServerClientId = static_cast<uint64_t>(entry.indexServerClientId());
      continue;
    }
    IdxSrvrInfo fresh;
    fresh.name = key;
    fresh.engineTypes.push_back(engine);
    fresh.nodeFlagA = entry.nodeFlagA() != 0;
    fresh.nodeNumber = static_cast<int32_t>(entry.nodeNumber());
    fresh.nodeFlagB = entry.nodeFlagB() != 0;
    fresh.clientId = static_cast<uint64_t>(entry.clientId());
    fresh.cloudName = entry.cloudName();
    fresh.cloudId = static_cast<uint64_t>(entry.cloudId());
    fresh.indexServerClientId = static_cast<uint64_t>(entry.indexServerClientId());
    nodes.push_back(std::move(fresh));
  }
  // A reply with no entries is error 2 and is not cached, so the next fetch asks again.
  if (nodes.empty()) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 2, "Obtained empty list of db information for backupset [%s], database [%s]",
        backupsetGuid.c_str(), databaseName.c_str());
  }
  // The answer is built before taking databaseMapLock, so the lock is held only for the map write.
  _IdxSrvrInfo answer(nodes);
  JxCriticalSectionLock lock(&backupset->databaseMapLock);
  // Cleared while the central server answered: the answer goes to this
  // caller only, and the next fetch asks again.
  if (backupset->generation == generation) backupset->databaseMap[databaseName] = std::move(answer);
  return CZoError::Success();
}

CZoError IdxDbInfoCache::GetCloudDetails(const std::string& backupsetGuid,
                                         const std::string& databaseName, uint32_t engineType,
                                         std::string& cloudName, uint64_t& cloudId,
                                         uint64_t& indexServerClientId) {
  IdxSrvrInfoList_t nodes;
  // The client name is empty and refresh is off, so the normal lifetime rules apply.
  CZoError error = FetchOrSetIdxSrvrForDb(databaseName, backupsetGuid, engineType, "", nodes);
  if (error.IsError()) return error.Push(FXLOC);
  // Later nodes overwrite earlier ones, giving the last node's cloud id and index-server client id
  // and the last non-empty cloud name. If no node has a cloud name, cloudName keeps whatever the
  // caller passed in.
  for (const IdxSrvrInfo& node : nodes) {
    if (!node.cloudName.empty()) cloudName = node.cloudName;
    cloudId = node.cloudId;
    indexServerClientId = node.indexServerClientId;
  }
  return CZoError::Success();
}

CZoError IdxDbInfoCache::PopulateIdxSrvFromKR(std::vector<std::string>& backupsetGuids) {
  App::GetIdxDbInfoForBSetReq request;
  // Backup sets cleared after this point get a later stamp, cached or not:
  // their part of the reply is not loaded.
  uint64_t asked = 0;
  {
    JxCriticalSectionLock lock(&cacheLock);
    for (const std::string& guid : backupsetGuids) {
      // Only backup sets not cached yet are asked for; cached ones keep their answers untouched.
      if (backupsetMap.find(guid) == backupsetMap.end()) {
        request.mutableBackupsetGuids().push_back(guid);
      }
    }
    // When every backup set is already cached, this returns without asking and without registering
    // a load.
    if (request.backupsetGuids().empty()) return CZoError::Success();
    // The stamp is read under cacheLock, which ClearCache also holds when stamping an uncached
    // backup set. Each such clear therefore either has a stamp at or below this one or is kept
    // while this load is registered.
    asked = clears.load();
    loadsAsked.insert(asked);
  }
  // However the load ends, clears of uncached backup sets are remembered
  // only while some load that asked before them may still store its answer.
  struct LoadInFlight {
    IdxDbInfoCache* cache;
    uint64_t asked;
    // This runs on every exit, errors included. multiset::find removes one copy of the stamp, so
    // two loads that asked under the same stamp each remove their own.
    ~LoadInFlight() {
      JxCriticalSectionLock lock(&cache->cacheLock);
      cache->loadsAsked.erase(cache->loadsAsked.find(asked));
      if (cache->loadsAsked.empty()) {
        cache->unheldClears.clear();
        return;
      }
      // Example: loads in flight asked at 3 and 5, with kept clears stamped 4 and 6. When the load
      // at 3 ends the oldest is 5, so stamp 4 (which no remaining load asked before) is dropped
      // and 6 stays.
      const uint64_t oldest = *cache->loadsAsked.begin();
      for (auto it = cache->unheldClears.begin(); it != cache->unheldClears.end();) {
        it = it->second <= oldest ? cache->unheldClears.erase(it) : std::next(it);
      }
    }
  } inFlight{this, asked};

  App::GetIdxDbInfoForBSetResp reply;
  CZoError error = ExecuteAppMgrSP(StoredProcId::kGetIdxDbInfoForBSetReq, request, reply);
  // On failure no part is created, so the next load asks for the same backup sets again.
  if (error.IsError()) return error.Push(FXLOC);

  std::map<std::string, DbToSrvrCache_t*> known;
  {
    JxCriticalSectionLock lock(&cacheLock);
    // Every backup set asked for is created, even one the reply names no database for, so later
    // loads skip it; any kept clear stamp is handed over here.
    for (const std::string& guid : request.backupsetGuids()) (void)CreateLocked(guid);
    for (const App::IdxDBProperties& database : reply.databases()) {
      auto found = backupsetMap.find(database.backupsetGuid());
      // Pointers are collected under cacheLock so the stores below take only each backup set's
      // databaseMapLock.
      if (found != backupsetMap.end()) known[found->first] = found->second;
    }
  }
  // Each database map is changed under its own lock, which no fetch holds
  // across the network: loading never waits for a fetch in flight.
  for (const App::IdxDBProperties& database : reply.databases()) {
    auto found = known.find(database.backupsetGuid());
    if (found == known.end()) continue;
    JxCriticalSectionLock lock(&found->second->databaseMapLock);
    // Example: a load that asked at 5 meets a backup set cleared at 6, whose generation 6 > 5, so
    // its answer is skipped.
    if (found->second->generation > asked) continue;
    auto& databases = found->second->databaseMap;
    // An answer already present, for instance from a fetch that finished meanwhile, is kept rather
    // than replaced.
    if (databases.find(database.databaseName()) != databases.end()) continue;
    IdxSrvrInfo node;
    const App::IdxSrvrClientInfo* client = database.findClientInfo();
    // Only the name is set, from the reply's client name, and it stays empty when the database
    // names no client; every other field keeps its default.
    if (client != nullptr) node.name = client->clientName();
    // The one-node list is stamped now, so it gets the normal lifetime like a fetched answer.
    databases[database.databaseName()] = _IdxSrvrInfo(IdxSrvrInfoList_t{node});
  }
  return CZoError::Success();
}

CZoError IdxDbInfoCache::GetIdxSrvrForDb(const std::string& backupsetGuid,
                                         const std::string& databaseName, std::string& nodeName) {
  // This reads only stored answers and never asks the central server, so an unknown backup set or
  // database gives error 22.
  DbToSrvrCache_t* backupset = Find(backupsetGuid);
  if (backupset == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Backupset [%s] not found", backupsetGuid.c_str());
  }
  JxCriticalSectionLock lock(&backupset->databaseMapLock);  // never held across a fetch
  auto found = backupset->databaseMap.find(databaseName);
  if (found == backupset->databaseMap.end() || found->second.nodes.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Database [%s] not found under BackupSet [%s]",
                                   databaseName.c_str(), backupsetGuid.c_str());
  }
  // Only the first node's name is reported.
  nodeName = found->second.nodes.front().name;
  return CZoError::Success();
}

CZoError IdxDbInfoCache::ClearCache(const std::string& backupsetGuid) {
  DbToSrvrCache_t* backupset = nullptr;
  {
    JxCriticalSectionLock lock(&cacheLock);
    auto found = backupsetMap.find(backupsetGuid);
    if (found == backupsetMap.end()) {
      // Nothing held, but a bulk load in flight may be about to store an
      // answer asked before this clear: the stamp waits for the backup set.
      if (!loadsAsked.empty()) unheldClears[backupsetGuid] = ++clears;
      return CZoError::Success();
    }
    backupset = found->second;
  }
  // A fetch waiting on the central server holds only backupsetLock, so it does not delay this
  // clear.
  JxCriticalSectionLock lock(&backupset->databaseMapLock);
  // The new stamp exceeds any stamp a fetch or load in flight read, so their generation checks
  // fail and they store nothing.
  backupset->generation = ++clears;
  backupset->databaseMap.clear();
  return CZoError::Success();
}

// Returns zero once no bulk load is in flight, because the last load to finish empties the map.
size_t IdxDbInfoCache::KeptClearStamps() {
  JxCriticalSectionLock lock(&cacheLock);
  return unheldClears.size();
}

}  // namespace Utils
}  // namespace I2
