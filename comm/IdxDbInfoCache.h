// I2::Utils::IdxDbInfoCache: which index-server nodes host a database of a
// backup set, kept in memory per backup-set GUID and database name.
//
// An answer is fresh for 1800 s, 10 s when the caller asks for a refresh,
// and 86,400 s while the backup set is in cloud laptop mode (asked of the
// call helper at every lookup of a held answer; a failed question counts as
// "not in laptop mode"). An answer exactly as old as its lifetime is still
// fresh. Ages follow the clock hook (ZoClock::WallSeconds). Otherwise the
// central server is asked (fetch or set, two immediate attempts); when both
// fail, a held stale answer is served and counts as fresh again. Reply
// entries naming the same node (same mangled host name) merge into one
// element.
//
// Thread contract: safe for concurrent access. cacheLock guards the map of
// backup sets and is held only to find or create one. Each backup set has
// two locks: backupsetLock serialises its fetches (FetchOrSetIdxSrvrForDb)
// and is held across the central-server questions for that backup set;
// databaseMapLock guards its map of databases and is held only to read or
// change it, never across a question. So GetIdxSrvrForDb, PopulateIdxSrvFromKR
// and ClearCache answer at once from what is stored, even while a fetch for
// the same backup set waits for the central server. A clear stays cleared:
// each ClearCache gives its backup set a new generation, and a fetch (or a
// bulk load) stores its answer, or serves a stale one anew, only while the
// generation it started under still stands, so an answer asked for before
// the clear returned is never seen after it; the next fetch asks the
// central server. A clear of a backup set not cached yet holds too: while a
// bulk load is in flight its stamp is kept (under cacheLock) and given to
// the backup set when it is made, so the load's earlier answer is not
// stored. Order: cacheLock (never held with another), backupsetLock,
// then databaseMapLock (the innermost, taken under no other lock of the
// library, and nothing is taken under it).
// Instance creates the cache once, under a lock.
//
// Ownership: the process-wide cache and every backup-set part live until the
// process ends (nothing is freed, so a backup set's address stays valid after
// cacheLock is released).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Utils/JxCriticalSection.h"
#include "platform/base/CZoError.h"
#include "platform/base/IdxDbEngineType.h"
#include "platform/base/ZoThreadAnnotations.h"

namespace I2 {
namespace Utils {

struct IdxSrvrInfo {
  std::string name;  // mangled host name (bare client name when loaded in bulk)
  std::vector<App::IdxDbEngineType> engineTypes;
  bool nodeFlagA = false;
  int32_t nodeNumber = 0;
  bool nodeFlagB = false;
  uint64_t clientId = 0;
  std::string cloudName;
  uint64_t cloudId = 0;
  uint64_t indexServerClientId = 0;
};

typedef std::vector<IdxSrvrInfo> IdxSrvrInfoList_t;

struct _IdxSrvrInfo {
  _IdxSrvrInfo();
  explicit _IdxSrvrInfo(const IdxSrvrInfoList_t& list);
  IdxSrvrInfoList_t nodes;
  time_t fetchTime;
};

struct DbToSrvrCache_t {
  DbToSrvrCache_t() = default;
  // A backup set cleared before it was cached starts with that clear's stamp.
  explicit DbToSrvrCache_t(uint64_t cleared) : generation(cleared) {}
  std::map<std::string, _IdxSrvrInfo> databaseMap IDX_GUARDED_BY(databaseMapLock);
  // The stamp of the last ClearCache of the backup set (0: never cleared);
  // an answer asked for before it is never stored.
  uint64_t generation IDX_GUARDED_BY(databaseMapLock) = 0;
  JxCriticalSection backupsetLock;  // serialises the fetches of the backup set
  JxCriticalSection databaseMapLock;
};

class IdxDbInfoCache {
 public:
  static constexpr int kLifetimeSec = 1800;
  static constexpr int kRefreshLifetimeSec = 10;
  static constexpr int kLaptopLifetimeSec = 86400;

  static IdxDbInfoCache* Instance();
  // The process-wide cache; null until the first Instance call.
  static std::atomic<IdxDbInfoCache*> m_Instance;

  [[nodiscard]] CZoError FetchOrSetIdxSrvrForDb(const std::string& databaseName,
                                                const std::string& backupsetGuid,
                                                uint32_t engineType, const std::string& clientName,
                                                IdxSrvrInfoList_t& nodes, bool refresh);
  [[nodiscard]] CZoError FetchOrSetIdxSrvrForDb(const std::string& databaseName,
                                                const std::string& backupsetGuid,
                                                uint32_t engineType, const std::string& clientName,
                                                IdxSrvrInfoList_t& nodes);
  [[nodiscard]] CZoError GetCloudDetails(const std::string& backupsetGuid,
                                         const std::string& databaseName, uint32_t engineType,
                                         std::string& cloudName, uint64_t& cloudId,
                                         uint64_t& indexServerClientId);
  [[nodiscard]] CZoError PopulateIdxSrvFromKR(std::vector<std::string>& backupsetGuids);
  [[nodiscard]] CZoError GetIdxSrvrForDb(const std::string& backupsetGuid,
                                         const std::string& databaseName, std::string& nodeName);
  [[nodiscard]] CZoError ClearCache(const std::string& backupsetGuid);
  // Stamps of clears of backup sets not cached yet that are kept now (tests).
  size_t KeptClearStamps();

 private:
  IdxDbInfoCache() = default;
  DbToSrvrCache_t* FindOrCreate(const std::string& backupsetGuid);
  // The backup set's part, made when missing; under cacheLock.
  DbToSrvrCache_t* CreateLocked(const std::string& backupsetGuid);
  DbToSrvrCache_t* Find(const std::string& backupsetGuid);

  std::map<std::string, DbToSrvrCache_t*> backupsetMap;  // guarded by cacheLock
  JxCriticalSection cacheLock;
  // Stamps of clears, process-wide and rising (DbToSrvrCache_t::generation).
  std::atomic<uint64_t> clears{0};
  // The clear stamps that bulk loads between their question and their last
  // store asked under, and the stamps of clears of backup sets not cached at
  // the time (a backup set made meanwhile starts with its stamp). A stamp is
  // kept only while a load that asked before it is in flight, so loads that
  // keep overlapping never make the map grow; guarded by cacheLock.
  std::multiset<uint64_t> loadsAsked;
  std::map<std::string, uint64_t> unheldClears;
};

}  // namespace Utils
}  // namespace I2
