/*
 * Builds, for one job, staged copies of the properties of the media agent's indexing databases of
 * the types isOffice365App accepts, plus the backup record that describes them. It also writes a
 * restored record back and removes the staging folder afterwards. Every public step calls
 * initialize first, which reads the indexing root that getSolrBkpDir, getDbPropsDir and StagingDir
 * build on. getIndexingDbProps asks the central server for the databases. StageDatabase then reads
 * each database's properties, from disk or from collection properties according to its leader's
 * deployment type, and dumps a copy under the staging folder. The two free functions at the end
 * move a properties record through the collection-properties stored procedure in either direction.
 */
#include "collections/SolrIndexingConfig.h"

#include <cctype>

#include "Utils/AppTypes.h"
#include "Utils/DbgLogger.h"
#include "Utils/Helpers.h"
#include "collections/SolrServerHelper.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/file/CZoUTFOSAPI.h"
#include "platform/settings/JXPlatformInfo.h"
#include "storage/IdxDbPropsFile.h"

namespace I2 {
namespace Utils {

namespace {

constexpr int kConfigError = 1001;
constexpr unsigned int kNoRootError = 774;  // Windows-style

// Converts the path CZoPath::Append returns into a std::string.
std::string Join(const std::string& dir, const std::string& name) {
  return CZoPath::Append(dir, name).c_str();
}

std::string Xml(const CNMessageBase& record) {
  std::string text;
  (void)record.serialize(text, false);  // for a message only
  return text;
}

CZoError RefuseGuid(const std::string& guid) {
  return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Backup set GUID [%s] is not a GUID", guid.c_str());
}

}  // namespace

// Walks five hex groups of 8, 4, 4, 4 and 12 digits separated by single dashes, then requires the
// end of the text. The 36-character "0123abcd-0000-1111-2222-333344445555" passes; an extra
// character, a missing dash, or text starting with "." fails at the first position that breaks the
// pattern.
bool IsGuidShaped(const std::string& text) {
  static const size_t kGroups[] = {8, 4, 4, 4, 12};
  size_t at = 0;
  for (size_t g = 0; g < 5; ++g) {
    // Each group after the first must be preceded by exactly one dash.
    if (g > 0) {
      if (at >= text.size() || text[at] != '-') return false;
      ++at;
    }
    for (size_t i = 0; i < kGroups[g]; ++i, ++at) {
      if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
    }
  }
  return at == text.size();
}

SolrIndexingConfig::SolrIndexingConfig(const uint64_t& jobId, const uint64_t& mediaAgentClientId,
                                       const uint64_t& indexServerClientId)
    : jobId(jobId),
      mediaAgentClientId(mediaAgentClientId),
      indexServerClientId(indexServerClientId) {}

// Called at the start of every public step, so the root is read afresh each time; indexingRoot is
// replaced only when the setting is non-empty.
CZoError SolrIndexingConfig::initialize() {
  std::string root;
  JXPlatformInfo info;
  (void)info.getString("Analytics", "analyticsDataDir", &root);  // missing reads as empty
  if (root.empty()) {
    return FXErrorUtil::ErrorWin32(FXLOC, kNoRootError,
                                   "Failed to get the Solr Index directory for mediaAgent[%lu]",
                                   static_cast<unsigned long>(mediaAgentClientId));
  }
  indexingRoot = root;
  return CZoError::Success();
}

// These read indexingRoot as it stands, so they give a path under the root only after initialize
// has succeeded.
std::string SolrIndexingConfig::getSolrBkpDir() { return Join(indexingRoot, "JxIdxSolrBackup"); }

std::string SolrIndexingConfig::getDbPropsDir() { return Join(indexingRoot, "JxIdxLuceneDB"); }

// For job 42 this is <root>/JxIdxSolrBackup/J42, the folder cleanup removes.
std::string SolrIndexingConfig::StagingDir() {
  return Join(getSolrBkpDir(), "J" + UInt64ToString(jobId));
}

CZoError SolrIndexingConfig::getIndexingDir(std::string& dir) {
  CZoError init = initialize();
  if (init.IsError()) return init.Push(FXLOC);
  dir = getDbPropsDir();
  return CZoError::Success();
}

// Appends to `guids` without clearing it, keeping only databases whose type isOffice365App
// accepts.
CZoError SolrIndexingConfig::getIndexingDBsFromKR(std::vector<std::string>& guids) {
  DbgLogger log;
  App::GetIdxActionLogDBInfoReq request;
  request.setReqType(3);
  request.setClientId(static_cast<int64_t>(mediaAgentClientId));
  request.setIndexServerClientId(static_cast<int64_t>(indexServerClientId));
  App::GetIdxActionLogDBInfoResp reply;
  CZoError asked = ExecuteAppMgrSP(StoredProcId::kGetIdxActionLogDBInfoReq, request, reply);
  if (asked.IsError()) {
    const std::string text = FXErrorUtil::GetMessage(asked);
    IDX_ERROR_LOG(log,
                  "Error while executing AppMgr SP [AppGetIdxActionLogDBInfo] for clientId [%lu]. "
                  "Error [%s].",
                  static_cast<unsigned long>(mediaAgentClientId), text.c_str());
    // The failure is both logged and returned with the stored procedure's message.
    return FXErrorUtil::ErrorErrNo(FXLOC, kConfigError,
                                   "Error while executing AppMgr SP [AppGetIdxActionLogDBInfo] for "
                                   "clientId [%lu]. Error [%s].",
                                   static_cast<unsigned long>(mediaAgentClientId), text.c_str());
  }
  for (const App::IndexDbInfo& db : reply.indexDbInfoList()) {
    if (isOffice365App(static_cast<int>(db.dbType()))) guids.push_back(db.backupSetGUID());
  }
  return CZoError::Success();
}

CZoError SolrIndexingConfig::StageDatabase(const std::string& guid, const std::string& stagingDir,
                                           CNRecordList<App::SolrFileDetail> files) {
  DbgLogger log;
  // The GUID is checked before any path is built from it.
  if (!IsGuidShaped(guid)) return RefuseGuid(guid);
  Indexing::DbProps props;
  DM2ContentIndexing::CIServer leader;
  SolrServerHelper helper;
  CZoError found = helper.getLeaderNode(guid, leader);
  if (found.IsError()) {
    IDX_ERROR_LOG(log, "Failed to fetch the leaderInfo for backupset[%s]. Error [%s].",
                  guid.c_str(), FXErrorUtil::GetMessage(found).c_str());
    return found.Push(FXLOC);
  }
  // A leader without a data-source id gives 0. One without a deployment type is treated as type 1,
  // which reads from disk.
  const int dataSourceId =
      leader.hasDataSourceId() ? static_cast<int32_t>(leader.dataSourceId()) : 0;
  const int deploymentType =
      leader.hasDeploymentType() ? static_cast<int32_t>(leader.deploymentType()) : 1;
  CZoError read;
  // Type 2 keeps the properties as collection properties on the central server; every other type
  // reads the .dbInfo file under <root>/JxIdxLuceneDB/<g>/<g>.
  if (deploymentType == 2) {
    // Without a data-source id there is nothing to read: staging an empty
    // record would lose the properties on restore.
    if (dataSourceId < 1) {
      read = FXErrorUtil::ErrorErrNo(FXLOC, kConfigError, "DataSourceId doesn't exist.");
    } else {
      read = ReadDbPropsFromCollectionProps(guid, guid, dataSourceId, props);
    }
  } else {
    read = ReadDbPropsFromDisk(Join(Join(getDbPropsDir(), guid), guid), props);
  }
  if (read.IsError()) {
    IDX_ERROR_LOG(log, "Failed to read dbInfo for backupset[%s]. Error [%s].", guid.c_str(),
                  FXErrorUtil::GetMessage(read).c_str());
    return read.Push(FXLOC);
  }
  // The staged copy carries the id, type and GUID that setIndexingDbProps later needs to send a
  // restored record to the right place.
  Indexing::SolrBkpInfo& info = props.solrBkpInfo();
  info.setDataSourceId(dataSourceId);
  info.setDeploymentType(deploymentType);
  info.setBackupSetGUID(guid);
  const std::string dbDir = Join(Join(stagingDir, guid), guid);
  // Creates <stagingDir>/<g>/<g> before dumping the copy into it.
  CZoError made = CZoDirectory::Create(dbDir.c_str(), true);
  if (made.IsError()) return made.Push(FXLOC);
  CZoError written = DumpDbPropsToDisk(dbDir, props);
  if (written.IsError()) return written.Push(FXLOC);
  App::SolrFileDetail& file = files.appendNew();
  // The path is relative to the staging folder: <g>/<g>/ followed by the control file name.
  file.setRelativePath(Join(Join(guid, guid), DbDefines::dbCtrlFileName));
  file.setCollectionName(helper.getCollectionName(leader));
  file.setDataSourceId(dataSourceId);
  if (leader.hasBackupsetType()) file.setType(leader.backupsetType());
  return CZoError::Success();
}

CZoError SolrIndexingConfig::getIndexingDbProps(App::SolrIndexBackup& backup) {
  DbgLogger log;
  CZoError init = initialize();
  if (init.IsError()) return init.Push(FXLOC);
  const std::string stagingDir = StagingDir();
  App::SolrCoreIndex core;
  core.backupFiles().setStagingDir(stagingDir);
  std::vector<std::string> guids;
  CZoError listed = getIndexingDBsFromKR(guids);
  if (listed.IsError()) return listed.Push(FXLOC);
  // Holds the first failure only; later databases are still staged and listed.
  CZoError first;
  for (const std::string& guid : guids) {
    CZoError staged = StageDatabase(guid, stagingDir, core.backupFiles().mutableFiles());
    if (staged.IsError() && !first.IsError()) first = staged;
  }
  // Appended before the failure check, so the caller's record is filled in whether or not the call
  // fails.
  backup.mutableCoreIndexes().append(core);
  IDX_ERROR_LOG(log, "Solr backup metadata xml [%s].", Xml(backup).c_str());
  if (first.IsError()) return first.Push(FXLOC);
  return CZoError::Success();
}

CZoError SolrIndexingConfig::setIndexingDbProps(const bool inPlace, Indexing::DbProps& props) {
  DbgLogger log;
  CZoError init = initialize();
  if (init.IsError()) return init.Push(FXLOC);
  // Only in-place restore is handled; out-of-place fails before anything is read.
  if (!inPlace) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kConfigError,
                                   "setIndexingDbProps() API is not supported for the out of place "
                                   "restore");
  }
  const std::string xml = Xml(props);
  const Indexing::SolrBkpInfo* info = props.findSolrBkpInfo();
  // The data-source id, deployment type and GUID must all be present, since they choose where and
  // how the record is written.
  if (info == nullptr || !info->hasDataSourceId() || !info->hasDeploymentType() ||
      !info->hasBackupSetGUID()) {
    IDX_ERROR_LOG(log, "SolrBkpInfo is not available. props Xm;[%s]", xml.c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, kConfigError,
                                   "SolrBkpInfo is not available. props Xm;[%s]", xml.c_str());
  }
  const int dataSourceId = static_cast<int32_t>(info->dataSourceId());
  const int deploymentType = static_cast<int32_t>(info->deploymentType());
  const std::string guid = info->backupSetGUID();
  // Type 2 writes through the stored procedure, keyed by data-source id only, so the GUID never
  // becomes a path on this branch.
  if (deploymentType == 2) {
    IDX_ERROR_LOG(
        log,
        "Updating the collection property for backupsetGuid[%s], dataSourceId[%d], propXml[%s]",
        guid.c_str(), dataSourceId, xml.c_str());
    CZoError dumped = DumpDbPropsToCollectionProps(guid, guid, dataSourceId, props);
    if (dumped.IsError()) return dumped.Push(FXLOC);
    return CZoError::Success();
  }
  // The GUID came from a restored record: it must not lead outside the root.
  if (!IsGuidShaped(guid)) return RefuseGuid(guid);
  IDX_ERROR_LOG(log, "Updating the dbInfo on the disk for backupsetGUID[%s], propXml[%s]",
                guid.c_str(), xml.c_str());
  // Written to <root>/JxIdxLuceneDB/<g>/<g>, the same place StageDatabase reads from for
  // disk-based databases.
  CZoError dumped = DumpDbPropsToDisk(Join(Join(getDbPropsDir(), guid), guid), props);
  if (dumped.IsError()) return dumped.Push(FXLOC);
  return CZoError::Success();
}

CZoError SolrIndexingConfig::cleanup() {
  DbgLogger log;
  CZoError init = initialize();
  if (init.IsError()) return init.Push(FXLOC);
  const std::string stagingDir = StagingDir();
  IDX_ERROR_LOG(log, "Meta data staging job folder path[%s]", stagingDir.c_str());
  // A missing staging folder returns the stat failure instead of attempting the removal.
  CZoError status = CZoUTFOSAPI::stat(stagingDir.c_str());
  if (status.IsError()) return status.Push(FXLOC);
  CZoError removed = CZoDirectory::Remove(stagingDir.c_str(), true);
  if (removed.IsError()) return removed.Push(FXLOC);
  return CZoError::Success();
}

CZoError ReadDbPropsFromCollectionProps(const std::string& /*unused1*/,
                                        const std::string& /*unused2*/, const int dataSourceId,
                                        Indexing::DbProps& props) {
  DbgLogger log;
  // Without an id this logs and succeeds with `props` unchanged; StageDatabase checks the id
  // itself, so it never stages such an empty record.
  if (dataSourceId < 1) {
    IDX_ERROR_LOG(log, "DataSourceId doesn't exist.");
    return CZoError::Success();
  }
  Indexing::CollectionDbProps record;
  // The same record goes out as the request and comes back as the reply; this function sends
  // operation 0, the dump sends 1.
  record.setOperation(0);
  record.setDataSourceId(dataSourceId);
  record.setDbProps(props);
  CZoError asked = ExecuteAppMgrSP(StoredProcId::kCollectionDbProps, record, record);
  if (asked.IsError()) return asked.Push(FXLOC);
  const App::GenericResp* response = record.findResponse();
  // A reply without a response section counts as success, and the returned properties replace
  // `props`.
  if (response == nullptr || response->errorCode() == 0) {
    props = record.dbProps();
    return CZoError::Success();
  }
  IDX_ERROR_LOG(log, "Failed with error [%s].", response->errorMessage().c_str());
  return FXErrorUtil::ErrorErrNo(FXLOC, kConfigError, "Error:%s", response->errorMessage().c_str());
}

CZoError DumpDbPropsToCollectionProps(const std::string& /*unused1*/,
                                      const std::string& /*unused2*/, const int dataSourceId,
                                      Indexing::DbProps& props) {
  DbgLogger log;
  // Unlike the read, a missing id is a failure here, since there is nowhere to write.
  if (dataSourceId < 1) {
    IDX_ERROR_LOG(log, "DataSourceId doesn't exist.");
    return FXErrorUtil::ErrorErrNo(FXLOC, kConfigError, "DataSourceId doesn't exist.");
  }
  Indexing::CollectionDbProps record;
  record.setOperation(1);
  record.setDataSourceId(dataSourceId);
  record.setDbProps(props);
  CZoError asked = ExecuteAppMgrSP(StoredProcId::kCollectionDbProps, record, record);
  if (asked.IsError()) return asked.Push(FXLOC);
  const App::GenericResp* response = record.findResponse();
  // As in the read, a missing response section counts as success.
  if (response == nullptr || response->errorCode() == 0) return CZoError::Success();
  IDX_ERROR_LOG(log, "Error:%s", response->errorMessage().c_str());
  return FXErrorUtil::ErrorErrNo(FXLOC, kConfigError, "Error:%s", response->errorMessage().c_str());
}

}  // namespace Utils
}  // namespace I2
