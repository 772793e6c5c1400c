/*
 * Locates, through the location cache, the node that hosts a subclient's index database, attaches
 * a session to the index server there, and exchanges one request and one reply per Submit. GetMA
 * resolves the node and Attach gets the session; Submit runs both only while the connected flag is
 * false and then hands off to SendToMA, whose failures clear the flag. SendReqToTriggerPlayback
 * uses a session of its own and sends a browse request without reading a reply.
 */
#include "comm/IdxServerClient.h"

#include "comm/IdxDbInfoCache.h"
#include "comm/IdxServerLaunch.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/entity/BackupSet.h"
#include "platform/records/CallHelperRecords.h"
#include "platform/records/NetworkRecords.h"

IdxServerClient::IdxServerClient(int id) : subclientId(id) {}

IdxServerClient::~IdxServerClient() = default;

CZoError IdxServerClient::GetMA(std::string& backupsetGuid, std::string& nodeName) {
  ApplicationId application(2, static_cast<int64_t>(subclientId));
  BackupSet backupset = application.getBackupSet(nullptr);
  (void)backupset.getGUIDStr(backupsetGuid,
                             nullptr);  // an unknown one leaves it empty: refused below
  uint64_t appType = 0;
  (void)application.getAppType(appType, nullptr);  // read as 0 when unknown
  I2::Utils::IdxSrvrInfoList_t nodes;
  // The backup set GUID serves as both the database name and the backup-set key, so the cache
  // keeps one entry per backup set under its own GUID; an empty GUID is refused by the cache with
  // error 22.
  CZoError error = I2::Utils::IdxDbInfoCache::Instance()->FetchOrSetIdxSrvrForDb(
      backupsetGuid, backupsetGuid, static_cast<uint32_t>(appType), "", nodes);
  if (error.IsError()) {
    log.Error("IdxServerClient::GetMA", "Unable to fetch index server for DB[%s]. Error [%s]",
              backupsetGuid.c_str(), error.AsString().c_str());
    return error.Push(FXLOC, "Unable to fetch index server for DB[%s]. Error [%s]",
                      backupsetGuid.c_str(), error.AsString().c_str());
  }
  if (nodes.empty()) {
    CZoError empty = FXErrorUtil::ErrorInt(FXLOC, -1);
    return empty.Push(FXLOC, "Empty IndexServer information fetched for bkpset [%s]",
                      backupsetGuid.c_str());
  }
  // Only the first node is used.
  nodeName = nodes.front().name;
  return CZoError::Success();
}

CZoError IdxServerClient::Attach(CJxNetwork& session, const std::string& database,
                                 const std::string& nodeName) {
  // This always asks for the Lucene engine and fills whichever session the caller passes, so the
  // same code attaches both the object's session and a playback session.
  CZoError error =
      I2::Utils::GetIdxSrvrSession(database, App::IDX_DB_ENGINE_LUCENE, nodeName, session);
  if (error.IsError()) {
    log.Error("IdxServerClient::EstablishSession",
              "Failed to get session to MA[%s] for DB[%s]. Error [%s]", nodeName.c_str(),
              database.c_str(), error.AsString().c_str());
    return error.Push(FXLOC, "Failed to get session to MA[%s] for DB[%s]. Error [%s]",
                      nodeName.c_str(), database.c_str(), error.AsString().c_str());
  }
  return CZoError::Success();
}

CZoError IdxServerClient::EstablishSession(std::string database, std::string nodeName) {
  return Attach(network, database, nodeName);
}

CZoError IdxServerClient::Submit(CNMessageBase& request, std::shared_ptr<CNMessageBase>& reply) {
  // Lookup and attach run only while not connected. The flag is set only after both succeed, so a
  // failure in either is retried in full on the next Submit.
  if (!connected) {
    std::string backupsetGuid, nodeName;
    CZoError error = GetMA(backupsetGuid, nodeName);
    if (error.IsError()) {
      return error.Push(FXLOC, "Failed to get MA Name for subclient Id [%d]", subclientId);
    }
    error = EstablishSession(backupsetGuid, nodeName);
    if (error.IsError()) {
      return error.Push(FXLOC, "Failed to establish session to MA [%s]", nodeName.c_str());
    }
    connected = true;
  }
  return SendToMA(request, reply);
}

CZoError IdxServerClient::SendToMA(CNMessageBase& request, std::shared_ptr<CNMessageBase>& reply) {
  bool failed = false;
  CZoError error = network.SendXMLMessage(request, 0, kTimeoutSec, failed);
  if (error.IsError()) {
    // After the reset, the next Submit asks the location cache again, so it may attach to a
    // different node if the cached answer changed.
    network.Reset();
    connected = false;
    log.Error("IdxServerClient::SendToMA", "Failed to send XML object to MA . Error[%s]",
              error.AsString().c_str());
    return error.Push(FXLOC, "Failed to send XML object to MA. Error[%s]",
                      error.AsString().c_str());
  }
  log.debug("Successfully sent XML to MA .. waiting for response");
  CNMessageBase* received = nullptr;
  error = network.ReceiveXMLMessage(nullptr, received, nullptr, 0, kTimeoutSec, failed);
  if (error.IsError()) {
    // The receive path resets the session the same way, so a reply that arrives late sits on a
    // discarded session.
    network.Reset();
    connected = false;
    log.Error("IdxServerClient::SendToMA", "Failed to receive ACK XML object from MA Error[%s]",
              error.AsString().c_str());
    return error.Push(FXLOC, "Failed to receive ACK XML object from MA. Error[%s]",
                      error.AsString().c_str());
  }
  // Ownership of the received message passes to the caller's shared pointer.
  reply.reset(received);
  return CZoError::Success();
}

CZoError IdxServerClient::SendReqToTriggerPlayback(uint32_t id, std::string backupsetGuid,
                                                   std::string perSubclientDbGuid,
                                                   std::string nodeName) {
  // This defaults to the backup set GUID and switches to the per-subclient database GUID when any
  // returned config entry has option value 1.
  std::string databaseGuid = backupsetGuid;
  Indexing::AppGetSubclientIndexConfig config;
  config.mutableBackupsetConfigs().appendNew().setBackupsetGUID(backupsetGuid);
  // The same record carries the request and receives the reply.
  CZoError error = I2::Utils::ExecuteAppMgrSP(I2::Utils::StoredProcId::kAppGetSubclientIndexConfig,
                                              config, config);
  if (error.IsError()) return error.Push(FXLOC);
  for (const Indexing::BackupsetConfig& entry : config.backupsetConfigs()) {
    if (static_cast<int32_t>(entry.optionValue()) == 1) databaseGuid = perSubclientDbGuid;
  }

  databrowse::BrowseRequest browse;
  browse.mutablePaths().appendNew().setPath("");
  browse.setOperation(kPlaybackOperation);
  browse.operationDb().setDatabaseGuid(databaseGuid);
  browse.entity().setSubclientId(static_cast<int64_t>(static_cast<int32_t>(id)));
  databrowse::IndexDBInfo& target = browse.targets().target().indexDb();
  target.setBackupsetGuid(backupsetGuid);
  target.database().setDatabaseGuid(databaseGuid);
  browse.options().setOption4(1);
  // Wall seconds are cut to 32 bits and then widened into the 64-bit field.
  browse.timeInfo().setTime(static_cast<int64_t>(static_cast<int32_t>(ZoClock::WallSeconds())));

  CJxNetwork session;  // the object's own session stays where it is
  error = Attach(session, backupsetGuid, nodeName);
  if (error.IsError()) return error.Push(FXLOC);
  bool failed = false;
  // Only the send result is returned; no reply is read, and the local session ends with this call.
  return session.SendXMLMessage(browse, 0, kTimeoutSec, failed);
}
