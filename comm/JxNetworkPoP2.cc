/*
 * Keeps one platform JxNetworkPool per server and port, or server and service name, creates it on
 * the first getSession for that pair, and hands out and takes back its sessions. Lookups in
 * `pools` go through Find under `lock`; a new pool is made by CreatePool under `creationLock` and
 * listed under `lock` only after its first session was obtained. Records are deleted only by the
 * destructor, which lets GetFromPool keep using a record pointer after releasing `lock`.
 */
#include "comm/JxNetworkPoP2.h"

#include <memory>
#include <new>

#include "platform/log/EvDebug.h"

#undef IDX_SOURCE_FILE_NAME
#define IDX_SOURCE_FILE_NAME "ODSNetPool.cc"

namespace I2 {
namespace NetworkUtils {

// Every pool's sessions are terminated before any record is deleted, all under `lock`, so no
// concurrent lookup sees a half-cleared list.
JxNetworkPoP2::~JxNetworkPoP2() {
  JxCriticalSectionLock hold(&lock);
  for (TJxNetworkPoolRec* record : pools) record->pool.terminateAllSessions();
  for (TJxNetworkPoolRec* record : pools) delete record;
  pools.clear();
}

TJxNetworkPoolRec* JxNetworkPoP2::Find(const std::string& server, const std::string* service,
                                       int port) {
  for (TJxNetworkPoolRec* record : pools) {
    if (record->server != server) continue;
    // A null service means a port lookup, which matches only records made by port; a name lookup
    // matches only by-name records, whose stored port is 0.
    if (service == nullptr && record->byPort && record->port == port) return record;
    if (service != nullptr && !record->byPort && record->service == *service) return record;
  }
  return nullptr;
}

int JxNetworkPoP2::getSession(CJxNetwork*& session, const char* server, const char* clientName,
                              int port) {
  EvDebug log;
  log.debug(2, "connecting to server [%s] port [%d]", server, port);
  return GetFromPool(session, server, clientName, nullptr, port, log);
}

int JxNetworkPoP2::getSession(CJxNetwork*& session, const char* server, const char* clientName,
                              const char* service) {
  EvDebug log;
  log.debug(2, "connecting to server [%s] service [%s]", server, service);
  return GetFromPool(session, server, clientName, service, 0, log);
}

// Neither lock is held while a session is taken from an existing pool (a
// connect, or the wait of a full pool): releases and other pools never wait
// for it. creationLock keeps two callers from making the same pool twice.
int JxNetworkPoP2::GetFromPool(CJxNetwork*& session, const char* server, const char* clientName,
                               const char* service, int port, EvDebug& log) {
  const std::string serviceName = service != nullptr ? service : "";
  // A null byName selects the port lookup in Find; with a service, port is ignored.
  const std::string* byName = service != nullptr ? &serviceName : nullptr;
  const std::string where =
      service != nullptr ? serviceName : std::to_string(port);  // for the log lines
  const char* kind = service != nullptr ? "service" : "port";
  // Shared by the fast path and the made-meanwhile path; it runs without either lock, so a full
  // pool's wait blocks only this caller.
  auto fromExisting = [&](TJxNetworkPoolRec* record) {
    CZoError error = record->pool.getSessionObject(session);
    if (error.IsError()) {
      log.debug(1, "failed to get session pool for server [%s] %s [%s] msg [%s]", server, kind,
                where.c_str(), error.AsString().c_str());
      return -1;
    }
    log.debug(3, "found an existing session for server [%s] %s [%s]", server, kind, where.c_str());
    return 0;
  };
  TJxNetworkPoolRec* existing = nullptr;
  {
    JxCriticalSectionLock hold(&lock);
    // Fast path: an existing pool is found under `lock` alone, without touching `creationLock`.
    existing = Find(server, byName, port);
  }
  // Records are never removed while the object lives, so the pointer stays good.
  if (existing != nullptr) return fromExisting(existing);

  {
    JxCriticalSectionLock creating(&creationLock);
    {
      JxCriticalSectionLock hold(&lock);
      // Looked up again under creationLock, because another caller may have created the pool
      // between the first lookup and taking creationLock.
      existing = Find(server, byName, port);
    }
    if (existing == nullptr) return CreatePool(session, server, clientName, service, port, log);
  }
  // Made by another caller meanwhile: taken from outside creationLock, so a
  // full pool's wait holds up no other pool's creation.
  return fromExisting(existing);
}

int JxNetworkPoP2::CreatePool(CJxNetwork*& session, const char* server, const char* clientName,
                              const char* service, int port, EvDebug& log) {
  const std::string serviceName = service != nullptr ? service : "";
  const std::string where =
      service != nullptr ? serviceName : std::to_string(port);  // for the log lines
  // unique_ptr frees the record on every failure path below, so a failed pool is never listed.
  std::unique_ptr<TJxNetworkPoolRec> record(new (std::nothrow) TJxNetworkPoolRec());
  if (!record) {
    log.debug(1, "failed to create new session pool");
    return -1;
  }
  const std::string client = clientName != nullptr ? clientName : "";
  // The same five tuning values, zero-initialised by the class, go in the same order to both
  // initNetworkPool overloads.
  CZoError error =
      service != nullptr
          ? record->pool.initNetworkPool(service, server, client, tuning[0], tuning[1], tuning[2],
                                         tuning[3], tuning[4])
          : record->pool.initNetworkPool(static_cast<unsigned long>(port), server, client,
                                         tuning[0], tuning[1], tuning[2], tuning[3], tuning[4]);
  // The first session is taken only after a successful init; a failure of either step gives the
  // same log line and -1.
  if (!error.IsError()) error = record->pool.getSessionObject(session);
  if (error.IsError()) {
    log.debug(1, "failed to get session pool [%s:%s] msg [%s]", server, where.c_str(),
              error.AsString().c_str());
    return -1;
  }
  // The key fields are filled only after success; since nothing was listed, the next request for
  // the pair tries creation again.
  record->server = server;
  record->service = serviceName;
  record->port = port;
  record->byPort = service == nullptr;
  {
    JxCriticalSectionLock hold(&lock);
    // Ownership passes to the list here, under `lock`, while `creationLock` is still held, keeping
    // the order creationLock then lock.
    pools.push_back(record.release());
  }
  log.debug(2, "new pool [%s:%s] was created", server, where.c_str());
  return 0;
}

int JxNetworkPoP2::releaseSession(CJxNetwork*& session, const char* server, int port) {
  EvDebug log;
  JxCriticalSectionLock hold(&lock);
  // Unlike getSession, `lock` is held across releaseSessionObject; a pair without a listed pool
  // gets -1.
  TJxNetworkPoolRec* record = Find(server, nullptr, port);
  if (record != nullptr && record->pool.releaseSessionObject(session)) {
    log.debug(3, "released session [%s:%d] to pool", server, port);
    return 0;
  }
  log.debug(1, "failed to release session [%s:%d] from pool", server, port);
  return -1;
}

int JxNetworkPoP2::releaseSession(CJxNetwork*& session, const char* server, const char* service) {
  EvDebug log;
  JxCriticalSectionLock hold(&lock);
  // `service` must not be null, as it is copied into a std::string.
  const std::string serviceName = service;
  TJxNetworkPoolRec* record = Find(server, &serviceName, 0);
  if (record != nullptr && record->pool.releaseSessionObject(session)) {
    log.debug(3, "released session [%s:%s] to pool", server, service);
    return 0;
  }
  log.debug(1, "failed to release session [%s:%s] from pool", server, service);
  return -1;
}

void JxNetworkPoP2::terminateAllSessions() {
  JxCriticalSectionLock hold(&lock);
  // Sessions are terminated but the records and pools stay listed, so later requests reuse the
  // same pools.
  for (TJxNetworkPoolRec* record : pools) record->pool.terminateAllSessions();
}

size_t JxNetworkPoP2::PoolCount() {
  JxCriticalSectionLock hold(&lock);
  return pools.size();
}

JxNetworkPool* JxNetworkPoP2::PoolAt(size_t index) {
  JxCriticalSectionLock hold(&lock);
  // An index past the end gives null; a returned pointer stays valid while the object lives, as
  // records are removed only by the destructor.
  return index < pools.size() ? &pools[index]->pool : nullptr;
}

}  // namespace NetworkUtils
}  // namespace I2
