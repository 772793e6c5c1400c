// Records the central-server call helper sends and reads: the cached
// questions (cloud laptop mode, subclient index, archive index), the audit
// request, the post-compaction operation, the client-owner and index-migration
// lookups, the canned answers of the helper's test double, and the records
// the helper passes through whole (no field known here; unknown fields travel
// through untouched).
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. Where no caller
// passes an ordinal, or no class number is fixed because the record only
// comes from answers, the values here are ours: free class numbers from
// 0xF120 up in each namespace.
//
// Integer fields read as 32 bits (optionValue, tesselId, skipCatalog) are
// stored as int64; readers take the low 32 bits.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"
#include "platform/records/SolrServerRecords.h"
#include "platform/records/WebRecords.h"

// ---- Cached questions.

#define IDX_FIELDS_GetIsCloudLaptopModeEnabledReq(F) \
  F(backupsetGUID, BackupsetGUID, 1, 1, 0xb0b209, STRING, _)
IDX_DECLARE_RECORD(App, GetIsCloudLaptopModeEnabledReq, 30, 0x7bc, 0x1e03fecf,
                   IDX_FIELDS_GetIsCloudLaptopModeEnabledReq)

#define IDX_FIELDS_GetIsCloudLaptopEnabledModeResp(F) \
  F(isEnabled, IsEnabled, 1, 1, 0x80d2b7, INT64, _)
IDX_DECLARE_RECORD(App, GetIsCloudLaptopEnabledModeResp, 30, 0x7bd, 0x1ec78d25,
                   IDX_FIELDS_GetIsCloudLaptopEnabledModeResp)

#define IDX_FIELDS_BackupsetConfig(F)                        \
  F(backupsetGUID, BackupsetGUID, 1, 1, 0x309689, STRING, _) \
  F(optionValue, OptionValue, 5, 2, 0xcdcff2, INT64, _)
IDX_DECLARE_RECORD(Indexing, BackupsetConfig, 48, 0x144, 0x30b976a2, IDX_FIELDS_BackupsetConfig)

#define IDX_FIELDS_BackupsetConfigList(F) \
  F(backupsetConfigs, BackupsetConfigs, 1, 1, 0xc95760, RECORD_LIST, Indexing::BackupsetConfig)
IDX_DECLARE_RECORD(Indexing, AppGetSubclientIndexConfig, 48, 0x145, 0x306e94de,
                   IDX_FIELDS_BackupsetConfigList)
IDX_DECLARE_RECORD(Indexing, AppGetIsArchiveIndexDisabled, 48, 0x147, 0x30e4600b,
                   IDX_FIELDS_BackupsetConfigList)

// ---- Audit.

#define IDX_FIELDS_AuditArgumentInfoXML(F)               \
  F(intValue, IntValue, 1, 1, 0x1d103e, INT64, _)        \
  F(stringValue, StringValue, 2, 2, 0xb75c85, STRING, _) \
  F(argType, ArgType, 6, 3, 0x368f3a, INT64, _)
IDX_DECLARE_RECORD(App, AuditArgumentInfoXML, 30, 0x446, 0x1e0fe1d1,
                   IDX_FIELDS_AuditArgumentInfoXML)

#define IDX_FIELDS_AuditEvMessageContainerXML(F)                               \
  F(arguments, Arguments, 1, 1, 0xc28, RECORD_LIST, App::AuditArgumentInfoXML) \
  F(messageId, MessageId, 2, 2, 0x2bde94, INT64, _)
IDX_DECLARE_RECORD(App, AuditEvMessageContainerXML, 30, 0x447, 0x1ec6f811,
                   IDX_FIELDS_AuditEvMessageContainerXML)

// Its tag is the record's own, not the naming rule's.
#define IDX_FIELDS_AuditEvMessageListXML(F) \
  F(containers, Containers, 1, 1, 0x942412, RECORD_LIST, App::AuditEvMessageContainerXML)
IDX_DECLARE_RECORD(App, AuditEvMessageListXML, 30, 0x448, 0x1ed31593,
                   IDX_FIELDS_AuditEvMessageListXML)

#define IDX_FIELDS_SetAuditRequest(F)               \
  F(auditCode, AuditCode, 1, 1, 0xbb20e2, INT64, _) \
  F(userId, UserId, 2, 2, 0x2b2e46, INT64, _)       \
  F(messageList, MessageList, 12, 6, 0x2d6a3c, RECORD, App::AuditEvMessageListXML)
IDX_DECLARE_RECORD(Api, SetAuditRequest, 118, 0x23, 0x76f53796, IDX_FIELDS_SetAuditRequest)

// The reply of several procedures; nothing of it is read.
IDX_DECLARE_RECORD(App, GenericEntityResponse, 30, 0x123, 0x1eee6adb, IDX_NO_FIELDS)

// ---- Post-compaction operation.

#define IDX_FIELDS_IdxPostCompactionOp(F)      \
  F(opType, OpType, 1, 1, 0x5e34bb, INT64, _)  \
  F(dbName, DbName, 2, 2, 0x2e8c29, STRING, _) \
  F(backupsetGUID, BackupsetGUID, 6, 3, 0xb0b209, STRING, _)
IDX_DECLARE_RECORD(Indexing, IdxPostCompactionOp, 48, 0x156, 0x30118843,
                   IDX_FIELDS_IdxPostCompactionOp)

// ---- Client owners.

#define IDX_FIELDS_UserEntity(F) F(userId, UserId, 0, 0, 0x2b2e46, INT64, _)
IDX_DECLARE_RECORD(JxEntities, UserEntity, 18, 0xf, 0x128053ae, IDX_FIELDS_UserEntity)

#define IDX_FIELDS_GetClientOwners(F) \
  F(client, Client, 1, 1, 0x12f3cb, RECORD, JxEntities::ClientEntity)
IDX_DECLARE_RECORD(EVGui, GetClientOwners, 13, 0x30b, 0x0d764a21, IDX_FIELDS_GetClientOwners)

#define IDX_FIELDS_ClientOwner(F) F(user, User, 1, 1, 0x36ebcb, RECORD, JxEntities::UserEntity)
IDX_DECLARE_RECORD(EVGui, ClientOwner, 13, 0xF120, 0x0d2f5d88, IDX_FIELDS_ClientOwner)

#define IDX_FIELDS_GetClientOwnersResp(F) \
  F(owners, Owners, 1, 1, 0x910293, RECORD_LIST, EVGui::ClientOwner)
IDX_DECLARE_RECORD(EVGui, GetClientOwnersResp, 13, 0x366, 0x0d392191,
                   IDX_FIELDS_GetClientOwnersResp)

// ---- Index migrations of a job.

#define IDX_FIELDS_GetIndexMigrationsForJobReq(F) F(jobId, JobId, 1, 1, 0x09a9b8, INT64, _)
IDX_DECLARE_RECORD(Indexing, GetIndexMigrationsForJobReq, 48, 0x197, 0x30cbdc09,
                   IDX_FIELDS_GetIndexMigrationsForJobReq)

#define IDX_FIELDS_IndexMigrationEntry(F) F(backupsetGUID, BackupsetGUID, 1, 1, 0xe949e9, STRING, _)
IDX_DECLARE_RECORD(Indexing, IndexMigrationEntry, 48, 0xF120, 0x3084fa96,
                   IDX_FIELDS_IndexMigrationEntry)

#define IDX_FIELDS_GetIndexMigrationsForJobResp(F) \
  F(migrations, Migrations, 1, 1, 0x904665, RECORD_LIST, Indexing::IndexMigrationEntry)
IDX_DECLARE_RECORD(Indexing, GetIndexMigrationsForJobResp, 48, 0x198, 0x30afa5c5,
                   IDX_FIELDS_GetIndexMigrationsForJobResp)

// ---- Archive files of jobs, job commit files and index databases.

#define IDX_FIELDS_JobArchFileInfo(F)                     \
  F(tesselId, TesselId, 1, 1, 0x10e449, INT64, _)         \
  F(jobId, JobId, 2, 2, 0x9a9b8, INT64, _)                \
  F(jobKind, JobKind, 4, 4, 0xf14e57, INT64, _)           \
  F(afileCtime, AfileCtime, 6, 6, 0x9addd0, INT64, _)     \
  F(clientName, ClientName, 19, 10, 0x9b327b, STRING, _)  \
  F(skipCatalog, SkipCatalog, 28, 20, 0x5bb59a, INT64, _) \
  F(catalogJob, CatalogJob, 45, 30, 0x15eb66, INT64, _)
IDX_DECLARE_RECORD(Indexing, JobArchFileInfo, 48, 0xF121, 0x30e422fd, IDX_FIELDS_JobArchFileInfo)

#define IDX_FIELDS_GetArchFileInfoForJobs(F)                                                      \
  F(forCheckPoint, ForCheckPoint, 1, 1, 0xa9b578, INT64, _)                                       \
  F(requestOption, RequestOption, 2, 2, 0x4fc5bd, INT64, _)                                       \
  F(dbGuid, DbGuid, 7, 7, 0x2ba827, STRING, _)                                                    \
  F(backupSetGuid, BackupSetGuid, 12, 9, 0xe949e9, STRING, _)                                     \
  F(archFileInfoList, ArchFileInfoList, 17, 11, 0xc7f37e, RECORD_LIST, Indexing::JobArchFileInfo) \
  F(fromTime, FromTime, 19, 13, 0xcff997, INT64, _)                                               \
  F(toTime, ToTime, 20, 14, 0x361fe8, INT64, _)                                                   \
  F(jobId, JobId, 21, 15, 0x9ad78, INT64, _)
IDX_DECLARE_RECORD(Indexing, GetArchFileInfoForJobs, 48, 0x24, 0x30b92ac9,
                   IDX_FIELDS_GetArchFileInfoForJobs)

// dbType and idxServerType carry ordinals of ours.
#define IDX_FIELDS_AppIndexDbInfo(F)                                     \
  F(dbName, DbName, 1, 1, 0x2e8c29, STRING, _)                           \
  F(dbType, DbType, 5, 3, 0x31a0d8, INT64, _)                            \
  F(idxServerType, IdxServerType, 6, 4, 0x52c3ba, INT64, _)              \
  F(idxServerClientName, IdxServerClientName, 8, 5, 0x3b6ae7, STRING, _) \
  F(backupSetGUID, BackupSetGUID, 12, 6, 0xe8cdc9, STRING, _)
IDX_DECLARE_RECORD(App, IndexDbInfo, 30, 0xF120, 0x1ed4cd9e, IDX_FIELDS_AppIndexDbInfo)

#define IDX_FIELDS_GetIndexDBInfo(F) \
  F(indexDbInfos, IndexDbInfos, 1, 1, 0xea3b7c, RECORD_LIST, App::IndexDbInfo)
IDX_DECLARE_RECORD(App, GetIndexDBInfo, 30, 0xF121, 0x1ec54888, IDX_FIELDS_GetIndexDBInfo)

// ---- Reports whose result files the test double writes.

#define IDX_FIELDS_FSBackupSetUsage(F) F(backupSetGuid, BackupSetGuid, 3, 3, 0xe949e9, STRING, _)
IDX_DECLARE_RECORD(App, FSBackupSetUsage, 30, 0xF122, 0x1e51206e, IDX_FIELDS_FSBackupSetUsage)

#define IDX_FIELDS_IdxReconStatus(F) F(dbName, DbName, 1, 1, 0x2e8c29, STRING, _)
IDX_DECLARE_RECORD(Indexing, SetIdxReconSuccessStatus, 48, 0xF122, 0x30404e21,
                   IDX_FIELDS_IdxReconStatus)
IDX_DECLARE_RECORD(Indexing, SetIdxReconFailureStatus, 48, 0xF123, 0x3077be68,
                   IDX_FIELDS_IdxReconStatus)

// ---- Passed through whole.

IDX_DECLARE_RECORD(App, UpdateUsageAfterBackupsetSplit, 30, 0xF123, 0x1efc2b3e, IDX_NO_FIELDS)
IDX_DECLARE_RECORD(App, MigratePSTMbxInfo, 30, 0xF124, 0x1e94e8ab, IDX_NO_FIELDS)
IDX_DECLARE_RECORD(App, IndexPlaybackStats, 30, 0xF125, 0x1e46bfb2, IDX_NO_FIELDS)
IDX_DECLARE_RECORD(Indexing, ArchFileValidateForStubbing, 48, 0xF124, 0x3014da6f, IDX_NO_FIELDS)
IDX_DECLARE_RECORD(Indexing, SetIdxDbStatistics, 48, 0xF125, 0x30f372fc, IDX_NO_FIELDS)
IDX_DECLARE_RECORD(Indexing, SetIdxServerLoadMetrics, 48, 0xF126, 0x306be3df, IDX_NO_FIELDS)
IDX_DECLARE_RECORD(Indexing, IdxPruningDetailsReq, 48, 0xF127, 0x30e63f26, IDX_NO_FIELDS)
IDX_DECLARE_RECORD(Indexing, IdxPruningDetailsResp, 48, 0xF128, 0x30e1a648, IDX_NO_FIELDS)
IDX_DECLARE_RECORD(Indexing, UpdateCloudLaptopStatsReq, 48, 0xF129, 0x30288d65, IDX_NO_FIELDS)
