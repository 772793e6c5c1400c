// Records of the legacy update conversion and of the action-log transfers:
// the browse item whose metadata record carries a metadata type lookup, the
// central server's answer which index databases hold action logs, the
// backup-set reference of the download, and the log manager's log request
// and status reply.
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. Where no code
// passes an ordinal (GetIdxActionLogDBInfoResp clientId, BackupSetEntity
// backupsetId, IdxLogsStatus) or no class number is fixed (IdxLogsStatus),
// the values are ours.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"
#include "platform/records/CallHelperRecords.h"
#include "platform/records/ItemRecords.h"

#define IDX_FIELDS_BrowseItem(F) \
  F(metaData, MetaData, 27, 18, 0x8ccff9, RECORD, IdxMetadata::IdxMetaData)
IDX_DECLARE_RECORD(databrowse, BrowseItem, 100, 1, 0x64001cdd, IDX_FIELDS_BrowseItem)

// ---- Which index databases hold action logs (central server).

#define IDX_FIELDS_GetIdxActionLogDBInfoReq(F)               \
  F(reqType, ReqType, 1, 1, 0x403cf8, INT64, _)              \
  F(clientId, ClientId, 2, 2, 0x253646, INT64, _)            \
  F(jobId, JobId, 3, 3, 0x9a9b8, INT64, _)                   \
  F(backupSetGUID, BackupSetGUID, 5, 5, 0xe8cdc9, STRING, _) \
  F(indexServerClientId, IndexServerClientId, 9, 6, 0xe4f41b, INT64, _)
IDX_DECLARE_RECORD(App, GetIdxActionLogDBInfoReq, 30, 0x6a2, 0x1e71094b,
                   IDX_FIELDS_GetIdxActionLogDBInfoReq)

#define IDX_FIELDS_GetIdxActionLogDBInfoResp(F)   \
  F(clientId, ClientId, 2, 2, 0x253646, INT64, _) \
  F(indexDbInfoList, IndexDbInfoList, 3, 3, 0xea3b7c, RECORD_LIST, App::IndexDbInfo)
IDX_DECLARE_RECORD(App, GetIdxActionLogDBInfoResp, 30, 0x6a3, 0x1eb020c3,
                   IDX_FIELDS_GetIdxActionLogDBInfoResp)

#define IDX_FIELDS_BackupSetEntity(F)                   \
  F(backupsetId, BackupsetId, 0, 0, 0xd1089b, INT64, _) \
  F(backupsetGUID, BackupsetGUID, 6, 3, 0xb035e9, STRING, _)
IDX_DECLARE_RECORD(JxEntities, BackupSetEntity, 18, 9, 0x1289f723, IDX_FIELDS_BackupSetEntity)

// ---- Log manager.

#define IDX_FIELDS_SendIdxLogsReq(F)                                                  \
  F(dbName, DbName, 1, 1, 0x2e8c29, STRING, _)                                        \
  F(idxDbEngineType, IdxDbEngineType, 5, 2, 0x6fa717, INT64, _)                       \
  F(requestOptions, RequestOptions, 6, 3, 0xbbf0cf, INT64, _)                         \
  F(dbGroup, DbGroup, 11, 5, 0x4818a1, STRING, _)                                     \
  F(clientName, ClientName, 17, 8, 0xb304f6, STRING, _)                               \
  F(appType, AppType, 21, 9, 0xad84fb, INT64, _)                                      \
  F(jobLogInfo, JobLogInfo, 26, 11, 0xd9f795, RECORD_LIST, Indexing::JobArchFileInfo) \
  F(operationType, OperationType, 30, 15, 0x7bcd41, INT64, _)                         \
  F(restorePath, RestorePath, 31, 16, 0xa8b3d3, STRING, _)
IDX_DECLARE_RECORD(Indexing, SendIdxLogsReq, 48, 0xf8, 0x3022f8ba, IDX_FIELDS_SendIdxLogsReq)

#define IDX_FIELDS_IdxLogsStatus(F)            \
  F(status, Status, 10, 5, 0xcdcff2, INT64, _) \
  F(flags, Flags, 11, 6, 0xcfee87, INT64, _)
IDX_DECLARE_RECORD(Indexing, IdxLogsStatus, 48, 0xF150, 0x30a75cfe, IDX_FIELDS_IdxLogsStatus)

namespace Indexing {
// The operation a log request asks the log manager for; passed through.
typedef int64_t SendIdxLogsReqOpType;
}  // namespace Indexing

namespace IdxMetadata {
// How an object was backed up; 1 marks a fake (stub) object.
typedef int32_t ObjectBackupType;
}  // namespace IdxMetadata
