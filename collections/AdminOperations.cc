/*
 * Runs index admin tasks against index servers: Exchange retention goes straight to the first node
 * of each Exchange index server over a pooled session, while Lucene retention, index statistics
 * and space reclamation go as HTTP posts to each Lucene server's web server. Each Lucene task
 * first asks an app-manager stored procedure for its servers, passing its request type (1, 2 or
 * 3). It then posts one record per server, or one per subclient for reclamation, and logs the
 * request and reply XML. A failed server or subclient is logged and the loop moves on. Statistics
 * and reclamation run after retention only when every retention post succeeded.
 */
#include "collections/AdminOperations.h"

#include <cstdint>
#include <string>

#include "comm/IdxServerLaunch.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/JXClient.h"
#include "platform/log/EvDebug.h"
#include "platform/net/CJxNetwork.h"
#include "platform/records/CollectionRecords.h"
#include "web/IdxJxWebSrvrClient.h"

namespace {

using I2::Utils::ExecuteAppMgrSP;
namespace SP = I2::Utils::StoredProcId;

// Paths under the web server's URL, handed to SubmitWebServerRequest by Post.
constexpr const char* kRetentionPath = "Office365/ProcessIdxRetentionRules";
constexpr const char* kStatsPath = "Office365/PopulateIdxStats";
constexpr const char* kReclamationPath = "Office365/StartSpaceReclamation";

// Keeps the low 32 bits: 0x100000005 becomes 5, and values at or above 2^31 come out negative.
int32_t Low32(int64_t value) { return static_cast<int32_t>(value); }

// Text form of a record for log lines; the status of serialize is dropped, so a record that fails
// to serialize logs whatever text it left.
std::string Xml(const CNMessageBase& record) {
  std::string text;
  (void)record.serialize(text, false);  // for the log only
  return text;
}

// The servers of one Lucene task (1 retention, 2 statistics, 3 reclamation).
bool FetchLuceneServers(EvDebug& log, int64_t reqType, App::GetLuceneIdxServerResp& reply) {
  App::GetLuceneIdxServerReq request;
  request.setReqType(reqType);
  // On error the caller returns at once, so the partly filled reply is never read.
  CZoError asked = ExecuteAppMgrSP(SP::kGetLuceneIdxServerReq, request, reply);
  if (asked.IsError()) {
    log.debug(-1, "Failed to fetch indexservers from KR DB.");
    return false;
  }
  return true;
}

// Posts `request` and judges the reply: a failed post is a failure, and so is
// a reply whose errorCode, as a signed 32-bit number, is 1 or more (with
// `anyNonZero`: anything but 0). A reply that is empty or does not parse
// leaves the record empty, without an error code.
bool Post(I2::JxWebSrvrClient& client, const char* path, CNMessageBase& request,
          std::string& replyXml, bool anyNonZero) {
  App::GenericResp reply;
  CZoError sent = client.SubmitWebServerRequest(path, request, reply);
  // The reply text is taken before the send status is checked, so a failure log still shows what
  // came back.
  replyXml = Xml(reply);
  if (sent.IsError()) return false;
  // Worked cases: errorCode 0 passes in both modes; -1 passes only when anyNonZero is false (-1 <
  // 1); 2 fails in both; 0x100000000 truncates to 0 and passes.
  const int32_t code = Low32(reply.errorCode());
  return anyNonZero ? code == 0 : code < 1;
}

}  // namespace

// Returns false only when the Exchange server lookup fails; servers that fail later are logged and
// skipped, and the result is still true.
extern "C" bool SubmitExchangeRetentionReqToIS() {
  EvDebug log(nullptr);
  log.debug(2, "Exchange Index Admin operation request started.");
  App::GetExchangeIdxServerReq request;
  App::GetIdxServerResp reply;
  CZoError asked = ExecuteAppMgrSP(SP::kGetExchangeIdxServerReq, request, reply);
  if (asked.IsError()) {
    log.debug(-1, "Failed to fetch exchange indexservers from KR DB.");
    return false;
  }
  for (const App::IdxDBProperties& entry : reply.indexServers()) {
    const App::IdxSrvrClientInfo* info = entry.findClientInfo();
    // A server without client info gets an empty name and is left to the client-id lookup, which
    // must return 0 for the server to be used.
    const std::string clientName = info == nullptr ? std::string() : info->clientName();
    unsigned long id = 0;
    if (JXClient(clientName, false, 0).getClientId(&id, nullptr) != 0) {
      // Asking for client 0 would name no index server.
      log.debug(-1, "Failed to fetch the clientId of index server [%s].", clientName.c_str());
      continue;
    }
    DM2ContentIndexing::GetIndexServerDetailsReq detailsReq;
    detailsReq.setIndexServerType("Exchange Index");
    // The client id is narrowed with Low32 before it goes into the request.
    detailsReq.setIndexServerClientId(Low32(static_cast<int64_t>(id)));
    DM2ContentIndexing::CIServers nodes;
    CZoError details = ExecuteAppMgrSP(SP::kGetIndexServerDetailsReq, detailsReq, nodes);
    if (details.IsError() || nodes.servers().empty()) {
      log.debug(-1, "Failed to fetch index server nodes for index server clientId[%lu].", id);
      continue;
    }
    // Only the first node of the returned list gets the request; the empty case was rejected just
    // above.
    const DM2ContentIndexing::CIServer leader = nodes.servers()[0];
    const int32_t nodeId = Low32(leader.clientId());
    std::string host;
    (void)JXClient(static_cast<int64_t>(nodeId)).getNetworkHostnameMangled(host, nullptr);
    if (host.empty()) {
      log.debug(-1, "Mangled  host name is empty for clientId[%d]", nodeId);
      continue;
    }
    log.debug(2, "Submitting Exchange Index Admin operation request for indexServer[%s], node[%s].",
              clientName.c_str(), leader.clientName().c_str());
    CJxNetwork session;
    // The session is asked for by a fixed identifier string, the Lucene engine and the leader's
    // host.
    CZoError opened = I2::Utils::GetIdxSrvrSession("DUMMY_DB_IDENTIFIER_RETENTION_REQUEST",
                                                   App::IDX_DB_ENGINE_LUCENE, host, session);
    if (opened.IsError()) {
      log.debug(-1, "Failed to fetch IndexServer session of LUCENE engine from pool {%s}",
                opened.AsString().c_str());
      continue;
    }
    Indexing::IdxPruningRequestMsg pruning;
    pruning.setAppType(137);
    pruning.setBackupSetGUID("");
    pruning.setClientId(Low32(static_cast<int64_t>(id)));
    // Serialized before sending, so the success log shows the request as built.
    const std::string xml = Xml(pruning);
    bool failed = false;
    CZoError sent = session.SendXMLMessage(pruning, 0, 120, failed);
    if (sent.IsError()) {
      log.debug(-1, "failed to Send XML object for IdxPruningRequestMsg[%s]",
                sent.AsString().c_str());
    } else {
      log.debug(2, "Successfully submitted Exchange Index Admin operation request. InputXML:[%s]",
                xml.c_str());
    }
  }
  log.debug(2, "Exchange Index Admin operation request completed.");
  return true;
}

// Returns false when the server lookup fails or any retention post fails. Statistics and
// reclamation run only when every post succeeded, and in that order.
bool SubmitRetentionTaskReqToIS() {
  EvDebug log(nullptr);
  log.debug(2, "Retention task for Lucene index server started");
  App::GetLuceneIdxServerResp reply;
  if (!FetchLuceneServers(log, 1, reply)) return false;
  bool failed = false;
  for (const App::LuceneIdxServer& server : reply.luceneServers()) {
    const int32_t id = Low32(server.serverClientId());
    I2::JxWebSrvrClient client(I2::InitFromKorvane, static_cast<uint64_t>(static_cast<int64_t>(id)),
                               50);
    App::IdxRetentionReq request;
    request.setAppType(server.appType());
    request.setIndexServerClientId(id);
    const std::string xml = Xml(request);
    log.debug(2, "Sending IndexGateway request for retention on URL [%s] and XML [%s]",
              kRetentionPath, xml.c_str());
    std::string replyXml;
    // Strict mode: any non-zero errorCode, negative included, counts as a failure here.
    if (Post(client, kRetentionPath, request, replyXml, true)) {
      log.debug(2,
                "Successfully submitted retention operation request for IdxServer [%lu] and "
                "AppType [%lu]. InputXML:[%s] OutputXML:[%s]",
                static_cast<unsigned long>(static_cast<int64_t>(id)),
                static_cast<unsigned long>(server.appType()), xml.c_str(), replyXml.c_str());
    } else {
      failed = true;
      log.debug(-1,
                "Failed to send retention operation request for webserver [%s/%s] of "
                "IdxServer[%lu] and AppType[%lu] with request xml:[%s] and response xml : [%s]",
                client.getWebServerURL().c_str(), kRetentionPath,
                static_cast<unsigned long>(static_cast<int64_t>(id)),
                static_cast<unsigned long>(server.appType()), xml.c_str(), replyXml.c_str());
    }
  }
  log.debug(2, "Lucene index db retention operation completed.");
  // Statistics report nothing back, and reclamation's result is discarded, so neither changes what
  // this function returns.
  if (!failed) {
    SubmitMailboxStatsReqToIS();
    (void)SubmitSpaceReclamationReqToIS();  // its failures are its own to report
  }
  return !failed;
}

// Gives its caller no result; lookup and post failures only reach the log.
void SubmitMailboxStatsReqToIS() {
  EvDebug log(nullptr);
  log.debug(2, "Populate mailbox idx stats process started");
  App::GetLuceneIdxServerResp reply;
  if (!FetchLuceneServers(log, 2, reply)) return;
  for (const App::LuceneIdxServer& server : reply.luceneServers()) {
    const int32_t id = Low32(server.serverClientId());
    I2::JxWebSrvrClient client(I2::InitFromKorvane, static_cast<uint64_t>(static_cast<int64_t>(id)),
                               50);
    Indexing::PopulateIdxStatsReq request;
    request.setAppType(server.appType());
    const uint64_t appType = static_cast<uint64_t>(server.appType());
    // Each subclient adds one entry to the list that matches the server's app type. For example,
    // appType 78 with subclients 11 and 12 gives two SharePoint entries of type 3. For other app
    // types no entry is added, but the request is still posted with only its app type.
    for (const JxEntities::SubClientEntity& subclient : server.subclients()) {
      const int32_t subclientId = Low32(subclient.subclientId());
      if (appType == 200118) {
        Indexing::OneDriveIdxStatsReq& entry = request.mutableOneDriveStats().appendNew();
        entry.setSubclientId(subclientId);
        entry.setType(1);
      } else if (appType == 78) {
        Indexing::SharePointIdxStatsReq& entry = request.mutableSharePointStats().appendNew();
        entry.setSubclientId(subclientId);
        entry.setType(3);
      } else if (appType == 200128) {
        Indexing::TeamsIdxStatsReq& entry = request.mutableTeamsStats().appendNew();
        entry.setSubclientId(subclientId);
        entry.setType(4);
      }
    }
    const std::string xml = Xml(request);
    log.debug(
        2, "Sending IndexGateway request for user mailbox stats populate on URL [%s] and XML [%s]",
        kStatsPath, xml.c_str());
    std::string replyXml;
    // Strict mode again, but a failure here is only logged; the loop goes on to the next server.
    if (Post(client, kStatsPath, request, replyXml, true)) {
      log.debug(2, "Successfully submitted  user mailbox stats populate operation request. ");
    } else {
      log.debug(-1,
                "Failed to send PopulateIdxStatsReq XML to webserver [%s/%s] of IdxServer[%lu] , "
                "request xml [%s] and response xml [%s]",
                client.getWebServerURL().c_str(), kStatsPath,
                static_cast<unsigned long>(static_cast<int64_t>(id)), xml.c_str(),
                replyXml.c_str());
    }
  }
  log.debug(2, "user mailbox stats populate operation request completed.");
}

// Returns false when the server lookup fails or any subclient's post fails; servers without
// subclients do not count as failures.
bool SubmitSpaceReclamationReqToIS() {
  EvDebug log(nullptr);
  log.debug(2, "Space reclamation task for Lucene index server started");
  App::GetLuceneIdxServerResp reply;
  if (!FetchLuceneServers(log, 3, reply)) return false;
  bool failed = false;
  log.debug(0, "Space reclamation is going to lanuch for [%lu] Indexserver's subclients",
            static_cast<unsigned long>(reply.luceneServers().size()));
  for (const App::LuceneIdxServer& server : reply.luceneServers()) {
    const int32_t id = Low32(server.serverClientId());
    const unsigned long appType = static_cast<unsigned long>(server.appType());
    // These servers get no client and no posts.
    if (server.subclients().empty()) {
      log.debug(2,
                "Space reclamation : No subclients found to process for indexserver [%d] and "
                "AppType:[%lu]",
                id, appType);
      continue;
    }
    log.debug(2,
              "Space reclamation is going to lanuch for indexserver [%lu] AppType:[%lu] and number "
              "of subclients: [%lu]",
              static_cast<unsigned long>(static_cast<int64_t>(id)), appType,
              static_cast<unsigned long>(server.subclients().size()));
    // One client per server, shared by all of that server's subclient requests.
    I2::JxWebSrvrClient client(I2::InitFromKorvane, static_cast<uint64_t>(static_cast<int64_t>(id)),
                               50);
    for (const JxEntities::SubClientEntity& subclient : server.subclients()) {
      const int32_t subclientId = Low32(subclient.subclientId());
      // A fresh request for each subclient, so no field carries over from the one before.
      Indexing::StartSpaceReclamationReq request;
      request.setAppType(server.appType());
      request.setIndexServerClientId(id);
      request.setSubclientId(subclientId);
      const std::string xml = Xml(request);
      log.debug(0, "Sending space reclamation request to URL [%s] with input XML [%s]",
                kReclamationPath, xml.c_str());
      std::string replyXml;
      // Lenient mode: a negative errorCode counts as success, and only 1 or more, or a failed
      // send, marks the run as failed.
      if (!Post(client, kReclamationPath, request, replyXml, false)) {
        failed = true;
        log.debug(-1,
                  "Space reclamation request failed for webserver [%s/%s] of IdxServer[%lu], "
                  "AppType[%lu] and subclientId:[%d] with request xml:[%s] and response xml : [%s]",
                  client.getWebServerURL().c_str(), kReclamationPath,
                  static_cast<unsigned long>(static_cast<int64_t>(id)), appType, subclientId,
                  xml.c_str(), replyXml.c_str());
      } else {
        log.debug(2,
                  "Successfully submitted space reclamation request for IdxServer [%lu] and "
                  "AppType [%lu] and Subclient [%d]. InputXML:[%s] OutputXML:[%s]",
                  static_cast<unsigned long>(static_cast<int64_t>(id)), appType, subclientId,
                  xml.c_str(), replyXml.c_str());
      }
    }
  }
  log.debug(2, "Lucene index db space reclamation operation completed.");
  return !failed;
}
