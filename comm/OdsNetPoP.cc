/*
 * Keeps one record per (host, service) pair in `pools`, holding a launched service's session pool,
 * and keeps `lent`, which maps each handed-out session to the pool it came from. GetSession takes
 * a session from a ready pool outside the object's lock. If that fails for any reason other than a
 * full pool, it marks the record for relaunch, and Launch asks the launcher for the service,
 * builds a new pool and takes its first session. ReleaseSession finds the session's pool through
 * `lent`. SendRecvMsg joins these steps with one send and an optional receive, and OdsSessionGuard
 * gives the session back on every return.
 */
#include "comm/OdsNetPoP.h"

#include <memory>
#include <mutex>
#include <new>

#include "Utils/IdxCmdLine.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/settings/JXPI.h"

#undef IDX_SOURCE_FILE_NAME
#define IDX_SOURCE_FILE_NAME "ODSNetPool.cc"

namespace I2 {
namespace NetworkUtils {

namespace {
// Returns null instead of throwing, so GetSession can report an allocation failure as error 22 and
// erase the empty map slot it just made.
std::shared_ptr<OdsNetRec> NewRecord() {
  try {
    return std::make_shared<OdsNetRec>();
  } catch (const std::bad_alloc&) {
    return nullptr;  // reported by the caller
  }
}
}  // namespace

OdsNetPoP::~OdsNetPoP() {
  // Ends every pool's sessions under the lock before both maps let go of their pools.
  JxCriticalSectionLock hold(&lock);
  for (auto& entry : pools) {
    if (entry.second->pool) entry.second->pool->terminateAllSessions();
  }
  pools.clear();
  lent.clear();
}

void OdsNetPoP::SetConnectionParams(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                    int32_t recvTimeoutSec) {
  SetConnectionParams(a, b, c, d, e, recvTimeoutSec, false);
}

void OdsNetPoP::SetConnectionParams(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                    int32_t recvTimeoutSec, bool test) {
  JxCriticalSectionLock hold(&lock);
  // Only the first call counts: later calls leave tuning, time-out and test mode as the first one
  // set them.
  if (paramsSet) return;
  tuning = {a, b, c, d, e};
  // A zero or negative time-out falls back to the default, e.g. -1 or 0 gives 300.
  recvTimeout = recvTimeoutSec > 0 ? recvTimeoutSec : kDefaultRecvTimeoutSec;
  testMode = test;
  paramsSet = true;
}

int32_t OdsNetPoP::recvTimeoutSec() {
  JxCriticalSectionLock hold(&lock);
  return recvTimeout;
}

JXOnDemandSvcNetPool* OdsNetPoP::PoolOf(const std::string& host, const std::string& service) {
  JxCriticalSectionLock hold(&lock);
  auto found = pools.find(NetPoolId(host, service));
  return found == pools.end() ? nullptr : found->second->pool.get();
}

CZoError OdsNetPoP::GetSession(CJxNetwork*& session, std::string host, std::string service,
                               std::string clientName) {
  const NetPoolId key(host, service);
  // Loops because another caller can drop or relaunch the record between releasing `lock` and
  // taking the launch lock; each pass looks at the map again.
  for (;;) {
    std::shared_ptr<OdsNetRec> record;
    std::shared_ptr<JXOnDemandSvcNetPool> pool;
    {
      JxCriticalSectionLock hold(&lock);
      // operator[] inserts an empty slot for an unknown pair, so the first caller of a pair makes
      // its record here, with status NET_POOL_REINIT.
      std::shared_ptr<OdsNetRec>& slot = pools[key];
      if (!slot) slot = NewRecord();  // NET_POOL_REINIT until launched
      if (!slot) {
        pools.erase(key);
        return FXErrorUtil::ErrorErrNo(
            FXLOC, 22, "Failed to allocate memory for Network Pool Server - [%s], Service - [%s]",
            host.c_str(), service.c_str());
      }
      record = slot;
      if (record->status != NET_POOL_REINIT && record->pool) {
        pool = record->pool;
        // `taking` counts callers between here and the end of getSessionObject; a relaunch refuses
        // with 16 while it is not zero, so a pool is never torn down under a caller still taking
        // from it.
        ++record->taking;
      }
    }
    if (pool) {
      // A connect or a full pool's wait runs without the object's lock.
      CZoError error = pool->getSessionObject(session);
      JxCriticalSectionLock hold(&lock);
      --record->taking;
      if (!error.IsError()) {
        lent[session] = pool;
        return CZoError::Success();
      }
      // A full pool is busy for this request only; it stays ready.
      if (FXErrorUtil::GetErrNo(error) == JxNetworkPool::kBusyCode) return error.Push(FXLOC);
      // Any other error is not reported: the pool is launched again.
      if (record->pool == pool) record->status = NET_POOL_REINIT;
    }
    // Taken without `lock` held, keeping the order launch lock then `lock`; concurrent callers of
    // the same pair wait here while one launches.
    std::lock_guard<std::mutex> launching(record->launchLock);
    std::shared_ptr<JXOnDemandSvcNetPool> retired;
    {
      JxCriticalSectionLock hold(&lock);
      auto current = pools.find(key);
      // Dropped by a failed launch meanwhile, or launched again by another
      // caller: start over with what the map holds now.
      if (current == pools.end() || current->second != record) continue;
      // Another caller launched while this one waited for the launch lock, so the next pass takes
      // a session from that pool.
      if (record->status != NET_POOL_REINIT && record->pool) continue;
      if (record->pool &&
          (record->pool->getCurrentBusySessionCount() != 0 || record->taking != 0)) {
        return FXErrorUtil::ErrorErrNo(FXLOC, 16,
                                       "The Network Pool is busy, Cannot be Re initialized!!");
      }
      // The old pool is detached under the lock but terminated after releasing it, so callers of
      // other pairs are not held up.
      retired = std::move(record->pool);
      record->pool.reset();
    }
    if (retired) retired->terminateAllSessions();
    // A failed launch is returned as is; it is not retried here.
    return Launch(key, record, clientName, session);
  }
}

CZoError OdsNetPoP::Launch(const NetPoolId& key, const std::shared_ptr<OdsNetRec>& record,
                           const std::string& clientName, CJxNetwork*& session) {
  // Copied under the lock so the launch runs without it; tuning a, b, c, d, e reach
  // initNetworkPool in the order d, e, c, a, b.
  std::array<uint32_t, 5> values;
  bool test = false;
  {
    JxCriticalSectionLock hold(&lock);
    values = tuning;
    test = testMode;
  }
  // Whatever fails leaves no record for the pair.
  auto drop = [&](CZoError error) {
    JxCriticalSectionLock hold(&lock);
    auto current = pools.find(key);
    if (current != pools.end() && current->second == record) pools.erase(current);
    return error;
  };
  CNSession::LaunchOnDemandServiceReq request;
  CNSession::LaunchOnDemandServiceDetails details;
  // In test mode "Test" is appended to the service name, e.g. "Log" becomes "LogTest".
  request.setServiceName(test ? key.service + "Test" : key.service);
  request.setHostName(key.host);
  request.setMode(3);
  request.setCommandLine(I2::Utils::FormJXODSCommandLineArgs(test));
  CZoError error = JXOnDemandSvcClient().SubmitTask(request, details);
  if (error.IsError()) return drop(error);
  log.debug(3, "Got ODS Guid [%s] from server [%s] Host [%s]", details.serviceGuid().c_str(),
            key.service.c_str(), key.host.c_str());
  auto pool = std::make_shared<JXOnDemandSvcNetPool>();
  pool->setOdsGuid(details.serviceGuid());
  error = pool->initNetworkPool(CSessionPort(static_cast<uint32_t>(details.port()),
                                             static_cast<uint32_t>(details.secondPort())),
                                key.host, clientName, values[3], values[4], values[2], values[0],
                                values[1]);
  if (error.IsError()) return drop(error);
  // The first session is taken before the pool is published, so a pool that cannot give one is
  // terminated unseen by other callers.
  error = pool->getSessionObject(session);
  if (error.IsError()) {
    pool->terminateAllSessions();
    return drop(error);
  }
  // The record's pool, details and status change only here, together, after every set-up step has
  // succeeded.
  JxCriticalSectionLock hold(&lock);
  record->pool = pool;
  record->details = details;
  record->status = NET_POOL_READY;
  lent[session] = pool;
  return CZoError::Success();
}

CZoError OdsNetPoP::ReleaseSession(CJxNetwork*& session, std::string host, std::string service) {
  std::shared_ptr<JXOnDemandSvcNetPool> pool;
  {
    JxCriticalSectionLock hold(&lock);
    // A session found in `lent` goes back to its own pool even when a relaunch has since replaced
    // the pair's pool.
    auto owner = lent.find(session);
    if (owner != lent.end()) {
      // Back to the pool it came from, whatever pool serves the pair now.
      pool = std::move(owner->second);
      lent.erase(owner);
    } else if (pools.find(NetPoolId(host, service)) == pools.end()) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                     "Failed to find Network pool for server [%s], service [%s]",
                                     host.c_str(), service.c_str());
    }
  }
  if (!pool || !pool->releaseSessionObject(session)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "Failed to release session for server [%s], service [%s]",
                                   host.c_str(), service.c_str());
  }
  return CZoError::Success();
}

CZoError OdsNetPoP::TerminateAllSessions() {
  // Ends sessions but keeps records and statuses, so a ready pool is reused by the next
  // GetSession.
  JxCriticalSectionLock hold(&lock);
  for (auto& entry : pools) {
    if (entry.second->pool) entry.second->pool->terminateAllSessions();
  }
  return CZoError::Success();
}

CZoError OdsNetPoP::GetStatus(std::string host, std::string service, NET_POOL_STATUS& status) {
  JxCriticalSectionLock hold(&lock);
  auto found = pools.find(NetPoolId(host, service));
  // A pair with no record reports NET_POOL_READY, the same as a launched one.
  status = found == pools.end() ? NET_POOL_READY : found->second->status;
  return CZoError::Success();
}

CZoError OdsNetPoP::SetStatus(std::string host, std::string service, NET_POOL_STATUS status) {
  JxCriticalSectionLock hold(&lock);
  auto found = pools.find(NetPoolId(host, service));
  if (found == pools.end()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Pool not found for server [%s], service [%s]",
                                   host.c_str(), service.c_str());
  }
  found->second->status = status;
  return CZoError::Success();
}

CZoError OdsNetPoP::GetODSdetails(std::string host, std::string service,
                                  CNSession::LaunchOnDemandServiceDetails& details) {
  JxCriticalSectionLock hold(&lock);
  auto found = pools.find(NetPoolId(host, service));
  if (found == pools.end()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Pool not found for server [%s], service [%s]",
                                   host.c_str(), service.c_str());
  }
  details = found->second->details;
  return CZoError::Success();
}

CZoError OdsNetPoP::SendRecvMsg(const std::string& host, const std::string& service,
                                CNMessageBase& request, CNMessageBase*& reply, uint64_t messageType,
                                bool retry, bool waitForReply) {
  CJxNetwork* session = nullptr;
  // The focus client's name, or empty when there is none, is what any launch caused by this send
  // uses.
  const char* focus = JXPI_Focus::getFocusClientName(false);
  const std::string client = focus != nullptr ? focus : "";
  CZoError error;
  // With retry a failing GetSession is called at most twice; a failed launch or a busy pool gets
  // one more try.
  for (int attempt = 0; attempt < (retry ? 2 : 1); ++attempt) {
    error = GetSession(session, host, service, client);
    if (!error.IsError()) break;
  }
  if (error.IsError()) return error.Push(FXLOC);
  // From here on the guard gives the session back on every return, including the send and receive
  // failures.
  OdsSessionGuard guard(this, session, host, service);
  int32_t timeout;
  {
    JxCriticalSectionLock hold(&lock);
    timeout = recvTimeout;
  }
  bool failed = false;
  error = session->SendXMLMessage(request, 0, kSendTimeoutSec, failed);
  if (error.IsError() || failed) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to send message to service [%s]. Error [%s]",
                                   service.c_str(), error.AsString().c_str());
  }
  if (!waitForReply) {
    // The peer's answer may still be on its way: the session is closed, so
    // no later exchange on this pool can take that answer for its own.
    session->Reset();
  } else {
    unsigned long type = static_cast<unsigned long>(messageType);
    error = session->ReceiveXMLMessage(&type, reply, nullptr, 0, timeout, failed);
    if (error.IsError() || failed) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                     "Failed to get acknowledgment from Log [%s]. Error [%s]",
                                     service.c_str(), error.AsString().c_str());
    }
  }
  return CZoError::Success();
}

CZoError OdsNetPoP::SendMsg(const std::string& host, const std::string& service,
                            CNMessageBase& request, bool retry) {
  CNMessageBase* reply = nullptr;
  // Not waiting, so SendRecvMsg does not fill `reply`; deleting the null pointer does nothing.
  CZoError error = SendRecvMsg(host, service, request, reply, 0, retry, false);
  if (error.IsError()) return error.Push(FXLOC);
  delete reply;
  return CZoError::Success();
}

OdsSessionGuard::~OdsSessionGuard() {
  if (owner != nullptr && session != nullptr) {
    (void)owner->ReleaseSession(session, host, service);  // a vanished pool closed it already
  }
}

}  // namespace NetworkUtils
}  // namespace I2
