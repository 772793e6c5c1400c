// The stored procedures the library runs on the central server.
//
// A procedure's id is the class tag of its request record: the record's
// namespace number in bits 24 to 31 and the low 24 bits of the 31-based hash
// of the bare class name below. Callers pass these constants to
// I2::Utils::ExecuteAppMgrSP; the gateway does not check that the id
// belongs to the request.
//
// kStoredProcTable lists every procedure with its request record (namespace
// and class number, 0 when the calling process hands the record in whole)
// and the record its answer is read into; where that names the request's own
// class, callers read the answer back into the request record. Tests walk
// the table to script a fake central server for every procedure.
//
// Thread contract: constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace I2 {
namespace Utils {
namespace StoredProcId {

constexpr uint64_t kGetArchFileInfoForJobs = 0x30b92ac9;
constexpr uint64_t kFSBackupSetUsage = 0x1e51206e;
constexpr uint64_t kUpdateUsageAfterBackupsetSplit = 0x1efc2b3e;
constexpr uint64_t kSetIdxReconSuccessStatus = 0x30404e21;
constexpr uint64_t kSetIdxReconFailureStatus = 0x3077be68;
constexpr uint64_t kArchFileValidateForStubbing = 0x3014da6f;
constexpr uint64_t kGetExchangeCloudsReq = 0x0e63c767;
constexpr uint64_t kGetCloudServerReq = 0x3051a07c;
constexpr uint64_t kSetIdxDbStatistics = 0x30f372fc;
constexpr uint64_t kSetIdxServerLoadMetrics = 0x306be3df;
constexpr uint64_t kIdxPruningDetailsReq = 0x30e63f26;
constexpr uint64_t kMigratePSTMbxInfo = 0x1e94e8ab;
constexpr uint64_t kGetIndexDBInfo = 0x1ec54888;
constexpr uint64_t kUpdateCloudLaptopStatsReq = 0x30288d65;
constexpr uint64_t kIndexPlaybackStats = 0x1e46bfb2;
constexpr uint64_t kGetIsCloudLaptopModeEnabledReq = 0x1e03fecf;
constexpr uint64_t kAppGetIsArchiveIndexDisabled = 0x30e4600b;
constexpr uint64_t kAppGetSubclientIndexConfig = 0x306e94de;
constexpr uint64_t kSetAuditRequest = 0x76f53796;
constexpr uint64_t kIdxPostCompactionOp = 0x30118843;
constexpr uint64_t kGetClientOwners = 0x0d764a21;
constexpr uint64_t kGetIndexMigrationsForJobReq = 0x30cbdc09;
constexpr uint64_t kGetIdxDbInfoForBSetReq = 0x1efb2008;
constexpr uint64_t kSetIdxSrvrForDbReq = 0x1ea6cd2d;
constexpr uint64_t kGetBackupsetsInIndexDBReq = 0x1edc443c;
constexpr uint64_t kIndexCacheStats = 0x1e3ae48f;
constexpr uint64_t kGetIdxActionLogDBInfoReq = 0x1e71094b;
constexpr uint64_t kGetExchangeIdxRetentionInfoReq = 0x762b18b6;
constexpr uint64_t kCollectionDbProps = 0x306806f4;
constexpr uint64_t kGetLiveBrowseRecoveryPointsReq = 0x16f5079a;
constexpr uint64_t kSetDataSourceInfoReq = 0x30dbacc9;
constexpr uint64_t kGetVMParentInstanceIdReq = 0x1e20d7b7;
constexpr uint64_t kGetExchangeIdxServerReq = 0x1e4f4e37;
constexpr uint64_t kGetIndexServerDetailsReq = 0x0e8aa1fb;
constexpr uint64_t kGetLuceneIdxServerReq = 0x1e7bc1b6;

}  // namespace StoredProcId

struct StoredProcEntry {
  uint64_t id;
  const char* request;  // "Namespace::Class" of the request record
  uint32_t requestNamespace;
  uint32_t requestClass;  // 0: not created by the library
  const char* reply;      // the record the answer is read into
};

namespace StoredProcId {

constexpr StoredProcEntry kStoredProcTable[] = {
    {kGetArchFileInfoForJobs, "Indexing::GetArchFileInfoForJobs", 48, 0x24,
     "Indexing::GetArchFileInfoForJobs"},
    {kFSBackupSetUsage, "App::FSBackupSetUsage", 30, 0, "App::GenericEntityResponse"},
    {kUpdateUsageAfterBackupsetSplit, "App::UpdateUsageAfterBackupsetSplit", 30, 0,
     "App::GenericEntityResponse"},
    {kSetIdxReconSuccessStatus, "Indexing::SetIdxReconSuccessStatus", 48, 0, "Common::Ack"},
    {kSetIdxReconFailureStatus, "Indexing::SetIdxReconFailureStatus", 48, 0, "Common::Ack"},
    {kArchFileValidateForStubbing, "Indexing::ArchFileValidateForStubbing", 48, 0,
     "Indexing::ArchFileValidateForStubbing"},
    {kGetExchangeCloudsReq, "DM2ContentIndexing::GetExchangeCloudsReq", 14, 0,
     "DM2ContentIndexing::CIServers"},
    {kGetCloudServerReq, "Indexing::GetCloudServerReq", 48, 0,
     "DM2ContentIndexing::GetCloudServerResp"},
    {kSetIdxDbStatistics, "Indexing::SetIdxDbStatistics", 48, 0, "Common::Ack"},
    {kSetIdxServerLoadMetrics, "Indexing::SetIdxServerLoadMetrics", 48, 0, "Common::Ack"},
    {kIdxPruningDetailsReq, "Indexing::IdxPruningDetailsReq", 48, 0,
     "Indexing::IdxPruningDetailsResp"},
    {kMigratePSTMbxInfo, "App::MigratePSTMbxInfo", 30, 0, "App::GenericResp"},
    {kGetIndexDBInfo, "App::GetIndexDBInfo", 30, 0, "App::GetIndexDBInfo"},
    {kUpdateCloudLaptopStatsReq, "Indexing::UpdateCloudLaptopStatsReq", 48, 0, "Common::Ack"},
    {kIndexPlaybackStats, "App::IndexPlaybackStats", 30, 0, "App::GenericEntityResponse"},
    {kGetIsCloudLaptopModeEnabledReq, "App::GetIsCloudLaptopModeEnabledReq", 30, 0x7bc,
     "App::GetIsCloudLaptopEnabledModeResp"},
    {kAppGetIsArchiveIndexDisabled, "Indexing::AppGetIsArchiveIndexDisabled", 48, 0x147,
     "Indexing::AppGetIsArchiveIndexDisabled"},
    {kAppGetSubclientIndexConfig, "Indexing::AppGetSubclientIndexConfig", 48, 0x145,
     "Indexing::AppGetSubclientIndexConfig"},
    {kSetAuditRequest, "Api::SetAuditRequest", 118, 0x23, "App::GenericEntityResponse"},
    {kIdxPostCompactionOp, "Indexing::IdxPostCompactionOp", 48, 0x156, "Common::Ack"},
    {kGetClientOwners, "EVGui::GetClientOwners", 13, 0x30b, "EVGui::GetClientOwnersResp"},
    {kGetIndexMigrationsForJobReq, "Indexing::GetIndexMigrationsForJobReq", 48, 0x197,
     "Indexing::GetIndexMigrationsForJobResp"},
    {kGetIdxDbInfoForBSetReq, "App::GetIdxDbInfoForBSetReq", 30, 0x205,
     "App::GetIdxDbInfoForBSetResp"},
    {kSetIdxSrvrForDbReq, "App::SetIdxSrvrForDbReq", 30, 0x203, "App::SetIdxSrvrForDbResp"},
    {kGetBackupsetsInIndexDBReq, "App::GetBackupsetsInIndexDBReq", 30, 0x8a2,
     "App::BackupsetsInIndexDBListResp"},
    {kIndexCacheStats, "App::IndexCacheStats", 30, 0xa5b, "Common::Ack"},
    {kGetIdxActionLogDBInfoReq, "App::GetIdxActionLogDBInfoReq", 30, 0x6a2,
     "App::GetIdxActionLogDBInfoResp"},
    {kGetExchangeIdxRetentionInfoReq, "Api::GetExchangeIdxRetentionInfoReq", 118, 0x4f,
     "Api::GetExchangeIdxRetentionInfoResp"},
    {kCollectionDbProps, "Indexing::CollectionDbProps", 48, 0x174, "Indexing::CollectionDbProps"},
    {kGetLiveBrowseRecoveryPointsReq, "Ket::GetLiveBrowseRecoveryPointsReq", 22, 0x1c3,
     "Ket::GetLiveBrowseRecoveryPointsResp"},
    {kSetDataSourceInfoReq, "Indexing::SetDataSourceInfoReq", 48, 0x168, "App::GenericResp"},
    {kGetVMParentInstanceIdReq, "App::GetVMParentInstanceIdReq", 30, 0x67d,
     "App::GetVMParentInstanceIdResp"},
    {kGetExchangeIdxServerReq, "App::GetExchangeIdxServerReq", 30, 0x7a4, "App::GetIdxServerResp"},
    {kGetIndexServerDetailsReq, "DM2ContentIndexing::GetIndexServerDetailsReq", 14, 0x313,
     "DM2ContentIndexing::CIServers"},
    {kGetLuceneIdxServerReq, "App::GetLuceneIdxServerReq", 30, 0xade,
     "App::GetLuceneIdxServerResp"},
};
constexpr size_t kStoredProcCount = sizeof(kStoredProcTable) / sizeof(kStoredProcTable[0]);

}  // namespace StoredProcId
}  // namespace Utils
}  // namespace I2
