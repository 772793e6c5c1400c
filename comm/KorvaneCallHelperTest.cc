/*
 * Stands in for the central server in a test process: questions are answered from canned XML files
 * under the client's index root, and reported facts are written as XML files into a results
 * directory instead of being sent. Every path starts at TestRoot, which derives the root from
 * m_ClientName, so Initialize must have run before the first call. Answers are looked up in a
 * directory named by the backup-set GUID. Results go to a subdirectory named by a GUID or database
 * name, and runs of a pruning test case share one subdirectory.
 */
#include "comm/KorvaneCallHelperTest.h"

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/records/ActionLogRecords.h"
#include "storage/IndexDirConstants.h"
#include "storage/IndexDirManager.h"

namespace I2 {
namespace Utils {

namespace {

// Canned answer names, looked up in the backup set's directory under the index root. The request's
// checkpoint flag picks one of the first two.
constexpr const char* kJobsFile = "GetArchFileInfoForJobs.xml";
constexpr const char* kCheckPointFile = "GetArchFileInfoForCheckPoint.xml";
constexpr const char* kValidationDataDir = "validation_data";
constexpr const char* kSubclientIndexConfigFile = "GetSubclientIndexConfig.xml";
constexpr const char* kIndexDbInfoFile = "GetIndexDBInfo.xml";
// A result subdirectory that contains either marker is replaced by the marker alone. The
// restore-playback marker is tested first, so it wins when both appear.
constexpr const char* kRestorePlaybackMarker = "TC_FS_SC_PRUNING_CHK_RESTORE_PLAYBACK";
constexpr const char* kPlaybackTempMarker = "TC_FS_SC_PRUNING_PLAYBACK_TEMP";

// Canned files are opened for reading with these open flags and mode.
constexpr int kReadFlags = 0;
constexpr int kReadMode = 455;

// Job log directory flags of a job kind 6 entry.
constexpr int64_t kSnapJobKind = 6;
// Only entries of job kind 6 get flags: kSnapFlag always, plus one flag each for a non-zero
// skipCatalog and a non-zero catalogJob. Other kinds pass 0.
constexpr uint32_t kSnapFlag = 0x1;
constexpr uint32_t kSkipCatalogFlag = 0x100;
constexpr uint32_t kCatalogFlag = 0x800;

// `dir` joined with `name`, a name taken from a record or an argument.
CZoError JoinComponent(const std::string& dir, const std::string& name, std::string& path) {
  CZoString joined;
  CZoError error = CZoPath::AppendComponent(dir.c_str(), name, joined);
  if (error.IsError()) return error.Push(FXLOC);
  path = joined.c_str();
  return CZoError::Success();
}

// For constant names; unlike JoinComponent it has no failure path.
std::string Join(const std::string& dir, const char* name) {
  return CZoPath::Append(dir.c_str(), name).c_str();
}

// Reads the whole file as one record of `record`'s class. A file that does
// not parse is refused, and `record` is left as it was.
template <typename Record>
CZoError ReadCannedRecord(CZoFile& file, Record& record) {
  Record canned;
  if (canned.readXmlFromFile(file) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Canned answer [%s] is not a readable %s record",
                                   file.GetName(), record.getTagName().c_str());
  }
  // The whole record is replaced only after a full parse. When the caller passes one object as
  // both request and reply, this replaces the request as well.
  record = canned;
  return CZoError::Success();
}

// The subdirectory a result goes to: a pruning test case's marker stands for
// every run of that case.
std::string ResultSubDir(const std::string& subDir) {
  // For example, a subDir of "a_TC_FS_SC_PRUNING_PLAYBACK_TEMP_2" becomes
  // "TC_FS_SC_PRUNING_PLAYBACK_TEMP".
  if (subDir.find(kRestorePlaybackMarker) != std::string::npos) return kRestorePlaybackMarker;
  if (subDir.find(kPlaybackTempMarker) != std::string::npos) return kPlaybackTempMarker;
  return subDir;
}

}  // namespace

CZoError KorvaneCallHelperTest::TestRoot(std::string& root) {
  // Every canned answer and result path is built under this root.
  CZoError error = IndexDirManager::Instance()->GetRootDir(m_ClientName, root);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError KorvaneCallHelperTest::GetArchfileInfoForJobs(Indexing::GetArchFileInfoForJobs& request,
                                                       Indexing::GetArchFileInfoForJobs& reply) {
  std::string root;
  CZoError error = TestRoot(root);
  if (error.IsError()) return error.Push(FXLOC);
  std::string dir;
  error = JoinComponent(root, request.backupSetGuid(), dir);
  if (error.IsError()) return error.Push(FXLOC);

  // Any non-zero value of forCheckPoint selects the checkpoint file.
  const bool checkPoint = request.forCheckPoint() != 0;
  const char* fileName = checkPoint ? kCheckPointFile : kJobsFile;
  std::string path = Join(dir, fileName);
  // The file directly in the backup set's directory wins. Only when it is absent is
  // validation_data/<dbGuid>/ used, and that path is opened without being checked first.
  if (!CZoPath::Exists(path.c_str())) {
    std::string dbDir;
    error = JoinComponent(Join(dir, kValidationDataDir), request.dbGuid(), dbDir);
    if (error.IsError()) return error.Push(FXLOC);
    path = Join(dbDir, fileName);
  }

  CZoFile file;
  error = file.Open(path.c_str(), kReadFlags, kReadMode);
  if (error.IsError()) {
    // A test without checkpoints simply has no checkpoint answer.
    if (checkPoint) return CZoError::Success();
    return error.Push(FXLOC);
  }
  error = ReadCannedRecord(file, reply);
  if (error.IsError()) return error.Push(FXLOC);
  // A checkpoint answer is returned as read; only a jobs answer is completed below.
  if (checkPoint) return CZoError::Success();

  // Each entry is given the client name and, when its job's commit record can be read, the
  // archive-file ctime from it. A failure at any step skips only that entry.
  auto entries = reply.mutableArchFileInfoList();
  for (size_t i = 0; i < entries.size(); ++i) {
    Indexing::JobArchFileInfo& entry = entries[i];
    entry.setClientName(m_ClientName);
    uint32_t flags = 0;
    // For example, kind 6 with skipCatalog 1 and catalogJob 0 gives 0x101, while kind 6 with
    // catalogJob 1 alone gives 0x801.
    if (entry.jobKind() == kSnapJobKind) {
      flags = kSnapFlag;
      if (static_cast<uint32_t>(entry.skipCatalog()) != 0) flags |= kSkipCatalogFlag;
      if (entry.catalogJob() != 0) flags |= kCatalogFlag;
    }
    // Read again for every entry: when the request is the reply, the GUID is
    // the one the canned answer carries.
    const std::string guid = request.backupSetGuid();
    std::string logDir;
    if (IndexDirManager::Instance()
            ->GetJobLogDir(m_ClientName, static_cast<uint32_t>(entry.tesselId()), guid,
                           static_cast<uint64_t>(entry.jobId()), logDir, flags)
            .IsError()) {
      continue;  // a job without a log directory keeps the time the answer gave
    }
    std::string commitDir;
    // The commit file is looked for at <job log dir>/<GUID>/JOB_COMMIT_FILE.
    if (JoinComponent(logDir, guid, commitDir).IsError()) continue;
    CZoFile commitFile;
    if (commitFile.Open(Join(commitDir, I2::JOB_COMMIT_FILE).c_str(), "r").IsError()) continue;
    Indexing::JobCommit commit;
    // An unreadable commit record also leaves the answer's time as it was.
    if (commit.readXmlFromFile(commitFile) != 0) continue;
    entry.setAfileCtime(commit.afileCtime());
  }
  return CZoError::Success();
}

CZoError KorvaneCallHelperTest::SendFileSystemUsage(App::FSBackupSetUsage& usage,
                                                    App::GenericEntityResponse& /*response*/) {
  // Nothing is sent: the record is written under results/<backupSetGuid>, and the response is left
  // untouched.
  return WriteXmlToResultsFile("FSBackupSetUsage.xml", usage.backupSetGuid(), usage);
}

CZoError KorvaneCallHelperTest::SetIdxReconSuccessStatus(Indexing::SetIdxReconSuccessStatus& status,
                                                         Common::Ack& /*ack*/) {
  // Keyed by database name. Success and failure use different file names, so both can exist for
  // one database.
  return WriteXmlToResultsFile("SetIdxReconSuccessStatus.xml", status.dbName(), status);
}

CZoError KorvaneCallHelperTest::SetIdxReconFailureStatus(Indexing::SetIdxReconFailureStatus& status,
                                                         Common::Ack& /*ack*/) {
  return WriteXmlToResultsFile("SetIdxReconFailureStatus.xml", status.dbName(), status);
}

CZoError KorvaneCallHelperTest::IsSubclientIndexEnabled(const std::string& backupSetGuid,
                                                        bool& enabled, bool /*useCache*/) {
  std::string root;
  CZoError error = TestRoot(root);
  if (error.IsError()) return error.Push(FXLOC);
  std::string dir;
  error = JoinComponent(root, backupSetGuid, dir);
  if (error.IsError()) return error.Push(FXLOC);
  CZoFile file;
  // useCache is ignored: each call rereads the file, so a test can change the answer between
  // calls.
  error = file.Open(Join(dir, kSubclientIndexConfigFile).c_str(), kReadFlags, kReadMode);
  if (error.IsError()) return error.Push(FXLOC);
  Indexing::AppGetSubclientIndexConfig config;
  error = ReadCannedRecord(file, config);
  if (error.IsError()) return error.Push(FXLOC);
  // The first entry answers, whichever backup set it names; no entry means
  // the option is not set.
  const auto entries = config.backupsetConfigs();
  // For example, a first entry with optionValue 2 gives true; an empty list gives false.
  enabled = !entries.empty() && static_cast<int32_t>(entries[0].optionValue()) != 0;
  return CZoError::Success();
}

CZoError KorvaneCallHelperTest::SetIdxCompactionStatus(const bool& success,
                                                       const std::string& dbName,
                                                       Common::Ack& /*ack*/) {
  // Only the file name carries the outcome; the content is an empty response record.
  App::GenericEntityResponse marker;
  return WriteXmlToResultsFile(
      success ? "SetIdxCompactionSuccessStatus.xml" : "SetIdxCompactionFailureStatus.xml", dbName,
      marker);
}

CZoError KorvaneCallHelperTest::PostCompactionOperation(const std::string& /*dbName*/,
                                                        const std::string& /*backupSetGuid*/,
                                                        Indexing::PostCompOpType /*opType*/) {
  // Does nothing and succeeds, whatever the operation type.
  return CZoError::Success();
}

CZoError KorvaneCallHelperTest::FetchIdxDbInfo(App::GetIndexDBInfo& info) {
  std::string root;
  CZoError error = TestRoot(root);
  if (error.IsError()) return error.Push(FXLOC);
  // Only the first entry's GUID chooses the file. The canned record then replaces the whole
  // request, including the entries it named.
  const auto entries = info.indexDbInfos();
  if (entries.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Index database request names no database");
  }
  std::string dir;
  error = JoinComponent(root, entries[0].backupSetGUID(), dir);
  if (error.IsError()) return error.Push(FXLOC);
  CZoFile file;
  error = file.Open(Join(dir, kIndexDbInfoFile).c_str(), kReadFlags, kReadMode);
  if (error.IsError()) return error.Push(FXLOC);
  error = ReadCannedRecord(file, info);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError KorvaneCallHelperTest::GetObjName1ForAfile(uint32_t /*tesselId*/, uint32_t /*afileId*/,
                                                    std::string& objectName) {
  // Always succeeds with an empty name.
  objectName.clear();
  return CZoError::Success();
}

CZoError KorvaneCallHelperTest::WriteXmlToResultsFile(std::string fileName, std::string subDir,
                                                      CNMessageBase& record) {
  std::string root;
  CZoError error = TestRoot(root);
  if (error.IsError()) return error.Push(FXLOC);
  std::string dir;
  // The result goes to <root>/TC_RESULTS_DIR_NAME/<subdirectory>/<fileName>, with the subdirectory
  // taken from ResultSubDir.
  error = JoinComponent(Join(root, I2::TC_RESULTS_DIR_NAME), ResultSubDir(subDir), dir);
  if (error.IsError()) return error.Push(FXLOC);
  CZoFile file;
  // Opening with "w" replaces an earlier result of the same name, so only the last report per file
  // survives.
  error = file.Open(Join(dir, fileName.c_str()).c_str(), "w");
  if (error.IsError()) return error.Push(FXLOC);
  if (record.dumpXmlToFile(file) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 5, "Cannot write the result file [%s]", file.GetName());
  }
  // An error from Close is returned as well, not only a failed write.
  error = file.Close();
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
