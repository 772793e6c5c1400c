// Records of the App namespace used by the index-cache statistics and the
// backup-set name cache: stored-procedure requests (their tag is the
// procedure's id) and replies.
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. The class number of
// App::BackupsetsInIndexDB is not fixed by its users; 0xF000 is ours.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"

#define IDX_FIELDS_IndexCacheStats(F)                       \
  F(clientId, ClientId, 1, 1, 0x253646, INT64, _)           \
  F(path, Path, 2, 2, 0x346425, STRING, _)                  \
  F(dbSizeMB, DbSizeMB, 6, 3, 0xbb0f74, INT64, _)           \
  F(logsSizeMB, LogsSizeMB, 7, 4, 0x505fe5, INT64, _)       \
  F(reportsSizeMB, ReportsSizeMB, 8, 5, 0xe69ff5, INT64, _) \
  F(v1SizeMB, V1SizeMB, 9, 6, 0x30127f, INT64, _)           \
  F(otherSizeMB, OtherSizeMB, 10, 7, 0x3dcc86, INT64, _)    \
  F(locationTableSizeMB, LocationTableSizeMB, 11, 8, 0x2917cf, INT64, _)
IDX_DECLARE_RECORD(App, IndexCacheStats, 30, 0xa5b, 0x1e3ae48f, IDX_FIELDS_IndexCacheStats)

#define IDX_FIELDS_GetBackupsetsInIndexDBReq(F) F(clientName, ClientName, 1, 1, 0xb304f6, STRING, _)
IDX_DECLARE_RECORD(App, GetBackupsetsInIndexDBReq, 30, 0x8a2, 0x1edc443c,
                   IDX_FIELDS_GetBackupsetsInIndexDBReq)

#define IDX_FIELDS_BackupsetsInIndexDB(F)                    \
  F(clientName, ClientName, 1, 1, 0xb304f6, STRING, _)       \
  F(agentName, AgentName, 5, 2, 0x9c3bdf, STRING, _)         \
  F(backupsetName, BackupsetName, 9, 3, 0xb3960b, STRING, _) \
  F(backupsetGUID, BackupsetGUID, 13, 4, 0xb035e9, STRING, _)
IDX_DECLARE_RECORD(App, BackupsetsInIndexDB, 30, 0xF000, 0x1e0f03f8, IDX_FIELDS_BackupsetsInIndexDB)

#define IDX_FIELDS_BackupsetsInIndexDBListResp(F) \
  F(backupsets, Backupsets, 1, 1, 0x619513, RECORD_LIST, App::BackupsetsInIndexDB)
IDX_DECLARE_RECORD(App, BackupsetsInIndexDBListResp, 30, 0x8a4, 0x1eb5f1a6,
                   IDX_FIELDS_BackupsetsInIndexDBListResp)
