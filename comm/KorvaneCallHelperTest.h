// I2::Utils::KorvaneCallHelperTest: the call helper of a process in test
// mode. Seven operations answer from canned record files of a test
// repository or write their request to a result file there; two answer at
// once; every other operation is the real helper's.
//
// The test repository R is the directory manager's root directory of the
// client given to Initialize (IndexDirManager::GetRootDir; in a test process
// the directory manager's own double, rooted at TEST_REPO_ROOT_DIR). Files,
// all whole-record XML of the platform's record form:
//   R/<backup set>/GetArchFileInfoForJobs.xml, else
//   R/<backup set>/validation_data/<db>/GetArchFileInfoForJobs.xml
//                                       GetArchfileInfoForJobs, jobs
//   the same two places, GetArchFileInfoForCheckPoint.xml      checkpoint
//   <job log dir>/<backup set>/Job.cmt  afile creation time of each job
//   R/<backup set>/GetSubclientIndexConfig.xml   IsSubclientIndexEnabled
//   R/<backup set>/GetIndexDBInfo.xml            FetchIdxDbInfo
//   R/RESULTS/<backup set>/FSBackupSetUsage.xml  SendFileSystemUsage
//   R/RESULTS/<db>/SetIdxRecon{Success,Failure}Status.xml
//   R/RESULTS/<db>/SetIdxCompaction{Success,Failure}Status.xml (an empty
//                                       App::GenericEntityResponse)
// A result subdirectory holding "TC_FS_SC_PRUNING_CHK_RESTORE_PLAYBACK" or
// else "TC_FS_SC_PRUNING_PLAYBACK_TEMP" anywhere becomes exactly that
// marker. No directory is created: a missing one is the open's error.
//
// Hardening beyond the plain file lookups:
//   - a GUID, database name or db name taken from a record or an argument
//     must be one plain path component (not empty, no "/", not "." or
//     ".."): anything else is refused with 22 before a path is built, so a
//     record can neither read nor overwrite files outside the repository;
//   - a canned subclient-index file with no entry answers false; an index-DB
//     request with no entry is refused with 22;
//   - a canned file that does not parse is refused with 22, and a result
//     file that cannot be written is an error (5): a broken repository is
//     reported rather than answered as an empty success.
// Errors of the root lookup and of opening a canned or result file are
// returned with the operation's location pushed. The checkpoint answer with
// no file succeeds with the reply unchanged. On every failure the answer
// arguments are left as they were. Job.cmt files that are missing or do not
// parse only leave their entry's afile creation time as the answer gave it.
//
// Thread contract: as the real helper; the double keeps no state besides the
// client name. Two calls writing one result file are not serialised.
#pragma once

#include <string>

#include "comm/KorvaneCallHelper.h"

namespace I2 {
namespace Utils {

class KorvaneCallHelperTest : public KorvaneCallHelper {
 public:
  KorvaneCallHelperTest() = default;

  CZoError GetArchfileInfoForJobs(Indexing::GetArchFileInfoForJobs& request,
                                  Indexing::GetArchFileInfoForJobs& reply) override;
  CZoError SendFileSystemUsage(App::FSBackupSetUsage& usage,
                               App::GenericEntityResponse& response) override;
  CZoError SetIdxReconSuccessStatus(Indexing::SetIdxReconSuccessStatus& status,
                                    Common::Ack& ack) override;
  CZoError SetIdxReconFailureStatus(Indexing::SetIdxReconFailureStatus& status,
                                    Common::Ack& ack) override;
  using KorvaneCallHelper::IsSubclientIndexEnabled;
  CZoError IsSubclientIndexEnabled(const std::string& backupSetGuid, bool& enabled,
                                   bool useCache) override;
  CZoError SetIdxCompactionStatus(const bool& success, const std::string& dbName,
                                  Common::Ack& ack) override;
  CZoError PostCompactionOperation(const std::string& dbName, const std::string& backupSetGuid,
                                   Indexing::PostCompOpType opType) override;
  CZoError FetchIdxDbInfo(App::GetIndexDBInfo& info) override;
  CZoError GetObjName1ForAfile(uint32_t tesselId, uint32_t afileId,
                               std::string& objectName) override;

  // Writes the record's XML to R/RESULTS/<subDir after the marker rule>/
  // <fileName>.
  CZoError WriteXmlToResultsFile(std::string fileName, std::string subDir, CNMessageBase& record);

 private:
  // The test repository of the client name.
  CZoError TestRoot(std::string& root);
};

}  // namespace Utils
}  // namespace I2
