#include "comm/OdsNetPoP.h"

#include <memory>
#include <new>

#include "Utils/IdxCmdLine.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/settings/JXPI.h"

#undef IDX_SOURCE_FILE_NAME
#define IDX_SOURCE_FILE_NAME "ODSNetPool.cc"

namespace I2 {
namespace NetworkUtils {

OdsNetPoP::~OdsNetPoP() {
  JxCriticalSectionLock hold(&lock);
  for (auto& entry : pools) {
    entry.second->pool.terminateAllSessions();
    delete entry.second;
  }
  pools.clear();
}

void OdsNetPoP::SetConnectionParams(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                    int32_t recvTimeoutSec) {
  SetConnectionParams(a, b, c, d, e, recvTimeoutSec, false);
}

void OdsNetPoP::SetConnectionParams(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                    int32_t recvTimeoutSec, bool test) {
  JxCriticalSectionLock hold(&lock);
  if (paramsSet) return;
  tuning = {a, b, c, d, e};
  recvTimeout = recvTimeoutSec > 0 ? recvTimeoutSec : kDefaultRecvTimeoutSec;
  testMode = test;
  paramsSet = true;
}

JXOnDemandSvcNetPool* OdsNetPoP::PoolOf(const std::string& host, const std::string& service) {
  JxCriticalSectionLock hold(&lock);
  auto found = pools.find(NetPoolId(host, service));
  return found == pools.end() ? nullptr : &found->second->pool;
}

CZoError OdsNetPoP::GetSession(CJxNetwork*& session, std::string host, std::string service,
                               std::string clientName) {
  JxCriticalSectionLock hold(&lock);
  const NetPoolId key(host, service);
  auto found = pools.find(key);
  if (found != pools.end() && found->second->status != NET_POOL_REINIT) {
    if (!found->second->pool.getSessionObject(session).IsError()) return CZoError::Success();
    found->second->status = NET_POOL_REINIT;  // its error is not reported: the pool is relaunched
  }
  if (found != pools.end()) {
    if (found->second->pool.getCurrentBusySessionCount() != 0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 16,
                                     "The Network Pool is busy, Cannot be Re initialized!!");
    }
    delete found->second;
    pools.erase(found);
  }
  std::unique_ptr<OdsNetRec> record(new (std::nothrow) OdsNetRec());
  if (!record) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22, "Failed to allocate memory for Network Pool Server - [%s], Service - [%s]",
        host.c_str(), service.c_str());
  }
  CNSession::LaunchOnDemandServiceReq request;
  CNSession::LaunchOnDemandServiceDetails details;
  request.setServiceName(testMode ? service + "Test" : service);
  request.setHostName(host);
  request.setMode(3);
  request.setCommandLine(I2::Utils::FormJXODSCommandLineArgs(testMode));
  CZoError error = JXOnDemandSvcClient().SubmitTask(request, details);
  if (error.IsError()) return error;
  log.debug(3, "Got ODS Guid [%s] from server [%s] Host [%s]", details.serviceGuid().c_str(),
            service.c_str(), host.c_str());
  record->pool.setOdsGuid(details.serviceGuid());
  error = record->pool.initNetworkPool(CSessionPort(static_cast<uint32_t>(details.port()),
                                                    static_cast<uint32_t>(details.secondPort())),
                                       host, clientName, tuning[3], tuning[4], tuning[2], tuning[0],
                                       tuning[1]);
  if (error.IsError()) return error;
  error = record->pool.getSessionObject(session);
  if (error.IsError()) return error;
  record->status = NET_POOL_READY;
  record->details = details;
  pools[key] = record.release();
  return CZoError::Success();
}

CZoError OdsNetPoP::ReleaseSession(CJxNetwork*& session, std::string host, std::string service) {
  JxCriticalSectionLock hold(&lock);
  auto found = pools.find(NetPoolId(host, service));
  if (found == pools.end()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "Failed to find Network pool for server [%s], service [%s]",
                                   host.c_str(), service.c_str());
  }
  if (!found->second->pool.releaseSessionObject(session)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "Failed to release session for server [%s], service [%s]",
                                   host.c_str(), service.c_str());
  }
  return CZoError::Success();
}

CZoError OdsNetPoP::TerminateAllSessions() {
  JxCriticalSectionLock hold(&lock);
  for (auto& entry : pools) entry.second->pool.terminateAllSessions();
  return CZoError::Success();
}

CZoError OdsNetPoP::GetStatus(std::string host, std::string service, NET_POOL_STATUS& status) {
  JxCriticalSectionLock hold(&lock);
  auto found = pools.find(NetPoolId(host, service));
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
  const char* focus = JXPI_Focus::getFocusClientName(false);
  const std::string client = focus != nullptr ? focus : "";
  CZoError error;
  for (int attempt = 0; attempt < (retry ? 2 : 1); ++attempt) {
    error = GetSession(session, host, service, client);
    if (!error.IsError()) break;
  }
  if (error.IsError()) return error.Push(FXLOC);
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
  if (waitForReply) {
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
