/*
 * Builds on-demand launch requests for the index server of a database or the log manager of a
 * host, submits them through JXOnDemandSvcClient and attaches the caller's CJxNetwork session to
 * the launched service. GetIdxSrvrSession and GetLMSession reset the session, fill a request, go
 * through the file-local Launch for its submit-and-retry step, and attach only after a successful
 * launch. FormLaunchIdxSrvrReq fills the index server request, keeping its service name, command
 * line and owner record together.
 */
#include "comm/IdxServerLaunch.h"

#include "Utils/IdxCmdLine.h"
#include "Utils/PowerManagedVM.h"
#include "platform/log/EvDebug.h"
#include "platform/net/HostNames.h"
#include "platform/net/JXOnDemandSvcClient.h"

#undef IDX_SOURCE_FILE_NAME
#define IDX_SOURCE_FILE_NAME "DbToIdxSrvrCache.cc"

namespace I2 {
namespace Utils {

// Base service name; in test mode FormLaunchIdxSrvrReq appends "Test", giving "IndexServerTest".
const char* IS_SVC_NAME = "IndexServer";
const char* LM_SVC_NAME = "LogManager";

namespace {

// Submits `request`; when the launch fails on a power-managed machine that
// comes up within the waits, submits it once more.
CZoError Launch(CNSession::LaunchOnDemandServiceReq& request,
                CNSession::LaunchOnDemandServiceDetails& details, const FXCodeLocation& caller) {
  JXOnDemandSvcClient launcher;
  CZoError error = launcher.SubmitTask(request, details);
  if (!error.IsError()) return error;
  std::string host, client;
  int first = 0, second = 0;
  (void)DemangleHostName(request.hostName(), host, client, first, second);  // outputs stay empty
  // Without a client name, or with a first number of 0, the host is not treated as a power-managed
  // machine and the first error goes back unchanged.
  if (client.empty() || first == 0) {
    EvDebug().debug(1, "Mangled hostname is not set for mediaAgent");
    return error;
  }
  bool powerManaged = false;
  // A second submit happens only when the check succeeds and reports the client as power-managed;
  // otherwise the caller gets the first error with no location pushed.
  if (!IsPowerManagedVMOnline(client, powerManaged, 3, -1, nullptr) || !powerManaged) {
    return error;
  }
  CZoError again = launcher.SubmitTask(request, details);
  // Only an error of the second submit carries the caller's location.
  if (again.IsError()) return again.Push(caller);
  return again;
}

}  // namespace

void FormLaunchIdxSrvrReq(const std::string& databaseId, App::IdxDbEngineType engineType,
                          const std::string& hostName, CNSession::LaunchOnDemandServiceReq& request,
                          CNSession::OnDemandServiceMode mode, bool test) {
  request.setHostName(hostName);
  request.setServiceName(std::string(IS_SVC_NAME) + (test ? "Test" : ""));
  request.setMode(mode);
  Indexing::IdxServerToDbOwner owner;
  owner.setDatabaseName(databaseId);
  owner.setOwnerFlag(1);
  owner.setEngineType(engineType);
  request.setCommandLine(FormIdxSrvrCommandLineArgs(engineType, test));
  std::string ownerText;
  (void)owner.serialize(ownerText, false);  // a record of known fields always serialises
  request.setOwnerInfo(ownerText);
}

CZoError GetIdxSrvrSession(const std::string& databaseId, App::IdxDbEngineType engineType,
                           const std::string& hostName, CJxNetwork& session) {
  // Reset comes first, so on every error path the caller holds a reset session rather than the one
  // it passed in.
  session.Reset();
  CNSession::LaunchOnDemandServiceReq request;
  // Mode 1 with test off is fixed here; other modes and test mode are reachable only through
  // FormLaunchIdxSrvrReq.
  FormLaunchIdxSrvrReq(databaseId, engineType, hostName, request, 1, false);
  CNSession::LaunchOnDemandServiceDetails details;
  CZoError error = Launch(request, details, FXLOC);
  if (error.IsError()) return error;
  return JXOnDemandSvcClient().Attach(details, session);
}

CZoError GetLMSession(const std::string& hostName, CJxNetwork& session) {
  session.Reset();
  CNSession::LaunchOnDemandServiceReq request;
  request.setHostName(hostName);
  // Only host and service name are set; mode, command line and owner info keep the request's
  // defaults.
  request.setServiceName(LM_SVC_NAME);
  CNSession::LaunchOnDemandServiceDetails details;
  CZoError error = Launch(request, details, FXLOC);
  if (error.IsError()) return error;
  return JXOnDemandSvcClient().Attach(details, session);
}

}  // namespace Utils
}  // namespace I2
