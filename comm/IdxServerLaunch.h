// Launching index servers and log managers through the machine's on-demand
// launcher, and one-off sessions to them.
//
// FormLaunchIdxSrvrReq fills a launch request for the index server of one
// database on one node. GetIdxSrvrSession and GetLMSession have the index
// server of a database (always engine request mode 1, never test mode) or the
// log manager of a node launched or found, and attach the caller's session to
// it. When a launch fails on a node whose mangled name carries a client name
// and a non-zero first number, the node may be a power-managed machine: it is
// given up to three waits of 300 s to come up (IsPowerManagedVMOnline) and
// the launch is submitted once more.
//
// Thread contract: stateless; any number of calls at once as long as no two
// share a session object. Ownership: the session is the caller's.
#pragma once

#include <string>

#include "platform/base/CZoError.h"
#include "platform/base/IdxDbEngineType.h"
#include "platform/net/CJxNetwork.h"
#include "platform/records/NetworkRecords.h"

namespace I2 {
namespace Utils {

extern const char* IS_SVC_NAME;  // "IndexServer"
extern const char* LM_SVC_NAME;  // "LogManager"

void FormLaunchIdxSrvrReq(const std::string& databaseId, App::IdxDbEngineType engineType,
                          const std::string& hostName, CNSession::LaunchOnDemandServiceReq& request,
                          CNSession::OnDemandServiceMode mode, bool test);

[[nodiscard]] CZoError GetIdxSrvrSession(const std::string& databaseId,
                                         App::IdxDbEngineType engineType,
                                         const std::string& hostName, CJxNetwork& session);

[[nodiscard]] CZoError GetLMSession(const std::string& hostName, CJxNetwork& session);

}  // namespace Utils
}  // namespace I2
