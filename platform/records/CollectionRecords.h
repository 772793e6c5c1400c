// Records of the search-engine collections, the index-backup metadata and the
// index maintenance requests: data-source registration, recovery points,
// the parent of a virtual-machine backup set, collection properties, the
// staged ".dbInfo" description of a backup, the central server's lists of
// index servers and the retention, statistics, reclamation and pruning
// requests sent to them.
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. Where only a slot
// is known (SubClientEntity, LuceneIdxServer) the ordinal equals the slot;
// where no class number is fixed we chose one from 0xF780 up in namespace 30
// (App::SolrIndexBackup 0xF780, App::LuceneIdxServer 0xF781).
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"
#include "platform/records/CallHelperRecords.h"
#include "platform/records/IndexingStateRecords.h"
#include "platform/records/LegacyRecords.h"
#include "platform/records/NetworkRecords.h"
#include "platform/records/SolrServerRecords.h"
#include "platform/records/WebRecords.h"

// ---- Entities.

#define IDX_FIELDS_SubClientEntity(F)                     \
  F(subclientId, SubclientId, 0, 0, 0xa4b486, INT64, _)   \
  F(backupsetId, BackupsetId, 10, 10, 0xd1089b, INT64, _) \
  F(backupsetGUID, BackupsetGUID, 15, 6, 0xb035e9, STRING, _)
// SubClientEntity's numbers are all its own: subclientId and backupsetId have slot equal to
// ordinal (0 and 10), while backupsetGUID sits at slot 15 with ordinal 6, so neither column may be
// worked out from the other. Its backupsetId and backupsetGUID hashes (0xd1089b, 0xb035e9) are the
// same as those of BackupSetEntity in the same namespace 18. GetVMParentInstanceIdReq and
// GetVMParentInstanceIdResp each carry it whole, and LuceneIdxServer carries it as the subclients
// list, so a change here changes all three messages.
IDX_DECLARE_RECORD(JxEntities, SubClientEntity, 18, 10, 0x12d8e9ce, IDX_FIELDS_SubClientEntity)

// ---- Collections.

#define IDX_FIELDS_SetDataSourceInfoReq(F)                                     \
  F(backupSet, BackupSet, 1, 1, 0x15dd5e, RECORD, JxEntities::BackupSetEntity) \
  F(type, Type, 2, 2, 0x368f3a, INT64, _)                                      \
  F(dataSourceId, DataSourceId, 3, 3, 0x32e060, INT64, _)                      \
  F(metaDataSourceId, MetaDataSourceId, 4, 4, 0xcf6b05, INT64, _)              \
  F(recoveryPointId, RecoveryPointId, 5, 5, 0x8b9176, INT64, _)
IDX_DECLARE_RECORD(Indexing, SetDataSourceInfoReq, 48, 0x168, 0x30dbacc9,
                   IDX_FIELDS_SetDataSourceInfoReq)

#define IDX_FIELDS_Office365DiscoverState(F) \
  F(userMailboxCount, UserMailboxCount, 3, 3, 0xac88bc, INT64, _)
IDX_DECLARE_RECORD(App, Office365DiscoverState, 30, 0xb50, 0x1eaf63f2,
                   IDX_FIELDS_Office365DiscoverState)

#define IDX_FIELDS_RecoveryPointsObject(F)                      \
  F(recoveryPointId, RecoveryPointId, 1, 1, 0x000d1b, INT64, _) \
  F(browseRequestXml, BrowseRequestXml, 49, 28, 0xfd535f, STRING, _)
IDX_DECLARE_RECORD(Ket, RecoveryPointsObject, 22, 0x1c2, 0x16aec657,
                   IDX_FIELDS_RecoveryPointsObject)

#define IDX_FIELDS_GetLiveBrowseRecoveryPointsReq(F) \
  F(recoveryPoint, RecoveryPoint, 1, 1, 0x65771d, RECORD, Ket::RecoveryPointsObject)
IDX_DECLARE_RECORD(Ket, GetLiveBrowseRecoveryPointsReq, 22, 0x1c3, 0x16f5079a,
                   IDX_FIELDS_GetLiveBrowseRecoveryPointsReq)

#define IDX_FIELDS_GetLiveBrowseRecoveryPointsResp(F) \
  F(recoveryPoints, RecoveryPoints, 1, 1, 0x8ec55b, RECORD_LIST, Ket::RecoveryPointsObject)
IDX_DECLARE_RECORD(Ket, GetLiveBrowseRecoveryPointsResp, 22, 0x1c4, 0x16abec54,
                   IDX_FIELDS_GetLiveBrowseRecoveryPointsResp)

#define IDX_FIELDS_GetVMParentInstanceIdReq(F) \
  F(subClient, SubClient, 1, 1, 0xfeb114, RECORD, JxEntities::SubClientEntity)
IDX_DECLARE_RECORD(App, GetVMParentInstanceIdReq, 30, 0x67d, 0x1e20d7b7,
                   IDX_FIELDS_GetVMParentInstanceIdReq)

#define IDX_FIELDS_GetVMParentInstanceIdResp(F) \
  F(parentSubClient, ParentSubClient, 1, 1, 0x4cbcca, RECORD, JxEntities::SubClientEntity)
IDX_DECLARE_RECORD(App, GetVMParentInstanceIdResp, 30, 0x67e, 0x1efa1fd7,
                   IDX_FIELDS_GetVMParentInstanceIdResp)

// ---- Index-backup metadata and collection properties.

#define IDX_FIELDS_CollectionDbProps(F)                          \
  F(operation, Operation, 1, 1, 0xbc38bb, INT64, _)              \
  F(dataSourceId, DataSourceId, 2, 2, 0x32e060, INT64, _)        \
  F(dbProps, DbProps, 7, 4, 0xc6eb92, RECORD, Indexing::DbProps) \
  F(response, Response, 8, 5, 0xa35df8, RECORD, App::GenericResp)
IDX_DECLARE_RECORD(Indexing, CollectionDbProps, 48, 0x174, 0x306806f4, IDX_FIELDS_CollectionDbProps)

#define IDX_FIELDS_SolrFileDetail(F)                       \
  F(relativePath, RelativePath, 1, 1, 0xe382ad, STRING, _) \
  F(type, Type, 10, 4, 0x368f3a, INT64, _)                 \
  F(dataSourceId, DataSourceId, 11, 5, 0x32e060, INT64, _) \
  F(collectionName, CollectionName, 12, 6, 0x861e49, STRING, _)
IDX_DECLARE_RECORD(App, SolrFileDetail, 30, 0x275, 0x1e4b578f, IDX_FIELDS_SolrFileDetail)

#define IDX_FIELDS_SolrBackupFiles(F)                  \
  F(stagingDir, StagingDir, 1, 1, 0xa7b9b2, STRING, _) \
  F(files, Files, 5, 2, 0x0a3866, RECORD_LIST, App::SolrFileDetail)
IDX_DECLARE_RECORD(App, SolrBackupFiles, 30, 0x6b6, 0x1e33f794, IDX_FIELDS_SolrBackupFiles)

#define IDX_FIELDS_SolrCoreIndex(F) \
  F(backupFiles, BackupFiles, 9, 6, 0x1a0df6, RECORD, App::SolrBackupFiles)
IDX_DECLARE_RECORD(App, SolrCoreIndex, 30, 0x278, 0x1e552d91, IDX_FIELDS_SolrCoreIndex)

#define IDX_FIELDS_SolrIndexBackup(F) \
  F(coreIndexes, CoreIndexes, 1, 1, 0x75972c, RECORD_LIST, App::SolrCoreIndex)
IDX_DECLARE_RECORD(App, SolrIndexBackup, 30, 0xF780, 0x1e190ed2, IDX_FIELDS_SolrIndexBackup)

// ---- Index maintenance.

IDX_DECLARE_RECORD(App, GetExchangeIdxServerReq, 30, 0x7a4, 0x1e4f4e37, IDX_NO_FIELDS)

#define IDX_FIELDS_GetIdxServerResp(F) \
  F(indexServers, IndexServers, 1, 1, 0x2cf083, RECORD_LIST, App::IdxDBProperties)
IDX_DECLARE_RECORD(App, GetIdxServerResp, 30, 0x1f8, 0x1e7590ba, IDX_FIELDS_GetIdxServerResp)

#define IDX_FIELDS_GetIndexServerDetailsReq(F)                   \
  F(indexServerType, IndexServerType, 1, 1, 0x194421, STRING, _) \
  F(indexServerClientId, IndexServerClientId, 5, 2, 0xe4f41b, INT64, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, GetIndexServerDetailsReq, 14, 0x313, 0x0e8aa1fb,
                   IDX_FIELDS_GetIndexServerDetailsReq)

#define IDX_FIELDS_IdxPruningRequestMsg(F)                   \
  F(backupSetGUID, BackupSetGUID, 1, 1, 0xe8cdc9, STRING, _) \
  F(appType, AppType, 9, 3, 0xad84fb, INT64, _)              \
  F(clientId, ClientId, 10, 4, 0x253646, INT64, _)
IDX_DECLARE_RECORD(Indexing, IdxPruningRequestMsg, 48, 0x81, 0x30d32e9c,
                   IDX_FIELDS_IdxPruningRequestMsg)

#define IDX_FIELDS_GetLuceneIdxServerReq(F) F(reqType, ReqType, 1, 1, 0x403cf8, INT64, _)
IDX_DECLARE_RECORD(App, GetLuceneIdxServerReq, 30, 0xade, 0x1e7bc1b6,
                   IDX_FIELDS_GetLuceneIdxServerReq)

#define IDX_FIELDS_LuceneIdxServer(F)                         \
  F(serverClientId, ServerClientId, 1, 1, 0x9f619b, INT64, _) \
  F(appType, AppType, 2, 2, 0xad84fb, INT64, _)               \
  F(subclients, Subclients, 7, 4, 0x1d0569, RECORD_LIST, JxEntities::SubClientEntity)
IDX_DECLARE_RECORD(App, LuceneIdxServer, 30, 0xF781, 0x1e4cf3be, IDX_FIELDS_LuceneIdxServer)

#define IDX_FIELDS_GetLuceneIdxServerResp(F) \
  F(luceneServers, LuceneServers, 1, 1, 0x4ee51e, RECORD_LIST, App::LuceneIdxServer)
IDX_DECLARE_RECORD(App, GetLuceneIdxServerResp, 30, 0xae0, 0x1efc75b8,
                   IDX_FIELDS_GetLuceneIdxServerResp)

#define IDX_FIELDS_IdxRetentionReq(F)                                   \
  F(indexServerClientId, IndexServerClientId, 1, 1, 0xe4f41b, INT64, _) \
  F(appType, AppType, 2, 2, 0xad84fb, INT64, _)
IDX_DECLARE_RECORD(App, IdxRetentionReq, 30, 0xa5a, 0x1e9813dd, IDX_FIELDS_IdxRetentionReq)

#define IDX_FIELDS_OneDriveIdxStatsReq(F)               \
  F(subclientId, SubclientId, 1, 1, 0xa4b486, INT64, _) \
  F(type, Type, 3, 3, 0x368f3a, INT64, _)
IDX_DECLARE_RECORD(Indexing, OneDriveIdxStatsReq, 48, 0x165, 0x309cf3d8,
                   IDX_FIELDS_OneDriveIdxStatsReq)

#define IDX_FIELDS_SiteIdxStatsReq(F)                   \
  F(subclientId, SubclientId, 1, 1, 0xa4b486, INT64, _) \
  F(type, Type, 2, 2, 0x368f3a, INT64, _)
IDX_DECLARE_RECORD(Indexing, SharePointIdxStatsReq, 48, 0x187, 0x30caaf8b,
                   IDX_FIELDS_SiteIdxStatsReq)
IDX_DECLARE_RECORD(Indexing, TeamsIdxStatsReq, 48, 0x188, 0x307c05e6, IDX_FIELDS_SiteIdxStatsReq)

#define IDX_FIELDS_PopulateIdxStatsReq(F)                                                     \
  F(appType, AppType, 1, 1, 0xad84fb, INT64, _)                                               \
  F(oneDriveStats, OneDriveStats, 2, 2, 0xe92bf8, RECORD_LIST, Indexing::OneDriveIdxStatsReq) \
  F(sharePointStats, SharePointStats, 4, 4, 0xe95fab, RECORD_LIST,                            \
    Indexing::SharePointIdxStatsReq)                                                          \
  F(teamsStats, TeamsStats, 5, 5, 0xb7c1c6, RECORD_LIST, Indexing::TeamsIdxStatsReq)
IDX_DECLARE_RECORD(Indexing, PopulateIdxStatsReq, 48, 0x164, 0x30f861f2,
                   IDX_FIELDS_PopulateIdxStatsReq)

#define IDX_FIELDS_StartSpaceReclamationReq(F)                          \
  F(indexServerClientId, IndexServerClientId, 1, 1, 0xe4f41b, INT64, _) \
  F(appType, AppType, 2, 2, 0xad84fb, INT64, _)                         \
  F(subclientId, SubclientId, 3, 3, 0xa4b486, INT64, _)
IDX_DECLARE_RECORD(Indexing, StartSpaceReclamationReq, 48, 0x18f, 0x30832f75,
                   IDX_FIELDS_StartSpaceReclamationReq)
