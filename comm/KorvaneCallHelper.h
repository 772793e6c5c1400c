// I2::Utils::KorvaneCallHelper: the process-wide object through which the
// indexing processes and the library ask the central server (Korvane)
// questions and report facts to it.
//
// Every operation is virtual so that a test process can run the file-backed
// double (KorvaneCallHelperTest.h) in its place; the first call of Instance
// decides which of the two the process gets, and later flags are ignored.
//
// Forwarded operations run the stored procedure named by the request's class
// tag through ExecuteAppMgrSP (IdxStoredProcs.h) and hand back its result
// unchanged (code 22 on failure). GetIndexPruningDetails adds its location to
// a failure; PopulateMbxInfoForPSTImport turns a non-zero error code in the
// reply into 22 "Stored proc. returned error[%d]", whatever the procedure
// returned; SetIdxCompactionStatus succeeds without calling anything.
//
// Cached answers (process-wide, per backup-set GUID, never evicted):
//   - GetIsCloudLaptopModeEnabled: an answer is used while now is at most its
//     fetch time + 3599 s. When the question fails and a stale answer
//     exists, the answer becomes (false, now) and the call succeeds: the
//     index-server location cache relies on this fail-safe. Without any
//     entry the gateway's error is returned and nothing is cached.
//   - IsSubclientIndexEnabled: used while now is at most fetch time + 1799 s;
//     the list form asks for every GUID given and stores what the answer
//     lists (a later duplicate wins). A GUID the answer leaves out gets the
//     entry (false, 0), which is never fresh.
// The two cache locks are never held together, nor across a stored
// procedure. Times come from ZoClock::WallSeconds (time(2) unless a test
// installs a manual clock).
//
// Audit, entity and lookup calls: GenericAuditTrail refuses a null audit, a
// null message, a message whose argument arrays are missing and an argument
// of type 9 or 11 without its text (22, nothing sent) instead of reading
// past them. The subclient setters fail with 1001 and the platform's result
// in the message; GetObjName1ForAfile fails with the archive manager's own
// result as the code.
//
// Thread contract: safe for concurrent access. Initialize writes the client
// name without a lock: call it before the helper is shared.
// Ownership: the process-wide helper is created once (under a lock, so that
// concurrent first calls cannot make two) and never freed. The destructor is
// virtual all the same, so that a helper or double made on its own (tests,
// tools) is destroyed whole.
// Records passed in are the caller's; the helper reads or fills them only as
// each operation says.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Utils/JxCriticalSection.h"
#include "platform/base/CZoError.h"
#include "platform/records/CallHelperRecords.h"
#include "platform/records/CommonRecords.h"

namespace Indexing {
// What to do after an index database was compacted; the values are the
// central server's.
enum PostCompOpType : int {};
}  // namespace Indexing

namespace I2 {
namespace Utils {

// One message of an audit, built by the calling process.
struct genericAuditMsg {
  int32_t messageId = 0;
  int32_t argCount = 0;
  char** argValues = nullptr;   // argCount texts
  int32_t* argTypes = nullptr;  // argCount type codes
};

// An audit of the calling process.
struct genericAudit {
  int32_t auditCode = 0;
  int32_t userId = 0;
  std::vector<std::shared_ptr<genericAuditMsg>> messages;
};

// Argument types of an audit message.
constexpr int32_t kAuditArgInteger = 9;  // decimal text, sent as an integer
constexpr int32_t kAuditArgString = 11;  // sent as text

class KorvaneCallHelper {
 public:
  // Answers are fresh for this many seconds after they were fetched.
  static constexpr int64_t kCloudModeFreshSeconds = 3599;
  static constexpr int64_t kSubclientIndexFreshSeconds = 1799;

  KorvaneCallHelper() = default;
  virtual ~KorvaneCallHelper() = default;
  KorvaneCallHelper(const KorvaneCallHelper&) = delete;
  KorvaneCallHelper& operator=(const KorvaneCallHelper&) = delete;

  // The process-wide helper; the first call creates it (the test double when
  // `test` is true). Never null.
  static KorvaneCallHelper* Instance(bool test);

  // Stores the client name (the test double's index root); always succeeds.
  CZoError Initialize(const std::string& clientName);

  virtual CZoError GetArchfileInfoForJobs(Indexing::GetArchFileInfoForJobs& request,
                                          Indexing::GetArchFileInfoForJobs& reply);
  virtual CZoError SendFileSystemUsage(App::FSBackupSetUsage& usage,
                                       App::GenericEntityResponse& response);
  virtual CZoError SetIdxReconSuccessStatus(Indexing::SetIdxReconSuccessStatus& status,
                                            Common::Ack& ack);
  virtual CZoError SetIdxReconFailureStatus(Indexing::SetIdxReconFailureStatus& status,
                                            Common::Ack& ack);
  virtual CZoError GetAfilesQualifiedForStubbing(Indexing::ArchFileValidateForStubbing& request,
                                                 Indexing::ArchFileValidateForStubbing& reply);
  virtual CZoError GetExchangeCloudInfo(DM2ContentIndexing::GetExchangeCloudsReq& request,
                                        DM2ContentIndexing::CIServers& reply);
  virtual CZoError GetIsCloudLaptopModeEnabled(const std::string& backupSetGuid, bool& enabled);
  virtual CZoError GenericAuditTrail(genericAudit* audit);
  virtual CZoError SetIdxDbStatistics(Indexing::SetIdxDbStatistics& statistics, Common::Ack& ack);
  virtual CZoError SetIdxServerLoadMetrics(Indexing::SetIdxServerLoadMetrics& metrics,
                                           Common::Ack& ack);
  virtual CZoError GetIndexPruningDetails(Indexing::IdxPruningDetailsReq& request,
                                          Indexing::IdxPruningDetailsResp& reply);
  virtual CZoError PopulateMbxInfoForPSTImport(App::MigratePSTMbxInfo& request,
                                               App::GenericResp& reply);
  virtual CZoError IsSubclientIndexEnabled(const std::string& backupSetGuid, bool& enabled,
                                           bool useCache);
  virtual CZoError IsSubclientIndexEnabled(const std::vector<std::string>& backupSetGuids);
  virtual CZoError GetIsArchiveIndexDisabled(const std::vector<std::string>& backupSetGuids,
                                             std::map<std::string, bool>& answers);
  virtual CZoError SetIdxCompactionStatus(const bool& success, const std::string& dbName,
                                          Common::Ack& ack);
  virtual CZoError GetCloudServerInfo(Indexing::GetCloudServerReq& request,
                                      DM2ContentIndexing::GetCloudServerResp& reply);
  virtual CZoError PostCompactionOperation(const std::string& dbName,
                                           const std::string& backupSetGuid,
                                           Indexing::PostCompOpType opType);
  virtual CZoError FetchIdxDbInfo(App::GetIndexDBInfo& info);
  virtual CZoError SetLastJobWithIncompleteLargeFiles(std::string subclientGuid, uint64_t jobId);
  virtual CZoError SetSystemStateAnomalyInfo(const std::string& subclientGuid, uint64_t first,
                                             uint64_t second);
  virtual CZoError AddIdxDbPlaybackStats(App::IndexPlaybackStats& stats,
                                         App::GenericEntityResponse& response);
  virtual CZoError GetObjName1ForAfile(uint32_t tesselId, uint32_t afileId,
                                       std::string& objectName);
  virtual CZoError ResetLastBackupTime(std::string subclientGuid);
  virtual CZoError SendFileSystemUsageAfterSplit(App::UpdateUsageAfterBackupsetSplit& usage,
                                                 App::GenericEntityResponse& response);
  virtual CZoError SetListOfVolumesWithMissingExtents(const std::string& subclientGuid,
                                                      const std::string& volumes);
  virtual CZoError UpdateCloudLaptopStats(Indexing::UpdateCloudLaptopStatsReq& stats,
                                          Common::Ack& ack);
  virtual CZoError getClientOwnerId(int clientId, int& ownerId);
  virtual CZoError GetIndexMigrationsForJob(uint64_t jobId,
                                            std::vector<std::string>& backupSetGuids);

 protected:
  std::string m_ClientName;  // empty until Initialize

 private:
  // (enabled, fetch time in seconds)
  using CacheEntry = std::pair<bool, int64_t>;

  static std::atomic<KorvaneCallHelper*> m_Instance;
  static std::map<std::string, CacheEntry> m_BkpSetGuidToIsCloudModeMap;
  static JxCriticalSection m_BkpSetGuidToIsCloudModeMapLock;
  static std::map<std::string, CacheEntry> m_SubclientIndexOptionForDbGroup;
  static JxCriticalSection m_SubclientIndexOptionForDbGroupLock;
};

}  // namespace Utils
}  // namespace I2
