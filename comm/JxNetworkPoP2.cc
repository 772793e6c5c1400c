#include "comm/JxNetworkPoP2.h"

#include <memory>
#include <new>

#include "platform/log/EvDebug.h"

#undef IDX_SOURCE_FILE_NAME
#define IDX_SOURCE_FILE_NAME "ODSNetPool.cc"

namespace I2 {
namespace NetworkUtils {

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
    if (service == nullptr && record->byPort && record->port == port) return record;
    if (service != nullptr && !record->byPort && record->service == *service) return record;
  }
  return nullptr;
}

int JxNetworkPoP2::getSession(CJxNetwork*& session, const char* server, const char* clientName,
                              int port) {
  EvDebug log;
  log.debug(2, "connecting to server [%s] port [%d]", server, port);
  JxCriticalSectionLock hold(&lock);
  if (TJxNetworkPoolRec* record = Find(server, nullptr, port)) {
    CZoError error = record->pool.getSessionObject(session);
    if (error.IsError()) {
      log.debug(1, "failed to get session pool for server [%s] port [%d] msg [%s]", server, port,
                error.AsString().c_str());
      return -1;
    }
    log.debug(3, "found an existing session for server [%s] port [%d]", server, port);
    return 0;
  }
  std::unique_ptr<TJxNetworkPoolRec> record(new (std::nothrow) TJxNetworkPoolRec());
  if (!record) {
    log.debug(1, "failed to create new session pool");
    return -1;
  }
  CZoError error = record->pool.initNetworkPool(static_cast<unsigned long>(port), server,
                                                clientName != nullptr ? clientName : "", tuning[0],
                                                tuning[1], tuning[2], tuning[3], tuning[4]);
  if (!error.IsError()) error = record->pool.getSessionObject(session);
  if (error.IsError()) {
    log.debug(1, "failed to get session pool [%s:%d] msg [%s]", server, port,
              error.AsString().c_str());
    return -1;
  }
  record->server = server;
  record->port = port;
  record->byPort = true;
  pools.push_back(record.release());
  log.debug(2, "new pool [%s:%d] was created", server, port);
  return 0;
}

int JxNetworkPoP2::getSession(CJxNetwork*& session, const char* server, const char* clientName,
                              const char* service) {
  EvDebug log;
  log.debug(2, "connecting to server [%s] service [%s]", server, service);
  JxCriticalSectionLock hold(&lock);
  const std::string serviceName = service;
  if (TJxNetworkPoolRec* record = Find(server, &serviceName, 0)) {
    CZoError error = record->pool.getSessionObject(session);
    if (error.IsError()) {
      log.debug(1, "failed to get session pool for server [%s] service [%s] msg [%s]", server,
                service, error.AsString().c_str());
      return -1;
    }
    log.debug(3, "found an existing session for server [%s] service [%s]", server, service);
    return 0;
  }
  std::unique_ptr<TJxNetworkPoolRec> record(new (std::nothrow) TJxNetworkPoolRec());
  if (!record) {
    log.debug(1, "failed to create new session pool");
    return -1;
  }
  CZoError error =
      record->pool.initNetworkPool(service, server, clientName != nullptr ? clientName : "",
                                   tuning[0], tuning[1], tuning[2], tuning[3], tuning[4]);
  if (!error.IsError()) error = record->pool.getSessionObject(session);
  if (error.IsError()) {
    log.debug(1, "failed to get session pool [%s:%s] msg [%s]", server, service,
              error.AsString().c_str());
    return -1;
  }
  record->server = server;
  record->service = serviceName;
  pools.push_back(record.release());
  log.debug(2, "new pool [%s:%s] was created", server, service);
  return 0;
}

int JxNetworkPoP2::releaseSession(CJxNetwork*& session, const char* server, int port) {
  EvDebug log;
  JxCriticalSectionLock hold(&lock);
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
  for (TJxNetworkPoolRec* record : pools) record->pool.terminateAllSessions();
}

size_t JxNetworkPoP2::PoolCount() {
  JxCriticalSectionLock hold(&lock);
  return pools.size();
}

JxNetworkPool* JxNetworkPoP2::PoolAt(size_t index) {
  JxCriticalSectionLock hold(&lock);
  return index < pools.size() ? &pools[index]->pool : nullptr;
}

}  // namespace NetworkUtils
}  // namespace I2
