// Records of the search-engine server look-ups: the server nodes of a backup
// set's collection (CIServer, CIServers), the central server's questions for
// them (GetCloudServerReq, GetExchangeCloudsReq) and the answer that wraps
// the node list (GetCloudServerResp).
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. CIServer's cloudId
// and serverType are only ever read by slot; their ordinals (2 and 42) are
// ours.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"

#define IDX_FIELDS_CIServer(F)                                            \
  F(cloudId, CloudId, 2, 2, 0xa72e10, INT64, _)                           \
  F(url, Url, 3, 3, 0x0fb186, STRING, _)                                  \
  F(clientId, ClientId, 7, 4, 0x253646, INT64, _)                         \
  F(clientName, ClientName, 8, 5, 0xb304f6, STRING, _)                    \
  F(cloudName, CloudName, 28, 13, 0xd1f7ed, STRING, _)                    \
  F(serverType, ServerType, 42, 42, 0x2ad91d, INT64, _)                   \
  F(indexServerClientId, IndexServerClientId, 43, 19, 0xe4f41b, INT64, _) \
  F(backupsetType, BackupsetType, 48, 21, 0xef429a, INT64, _)             \
  F(dataSourceId, DataSourceId, 50, 23, 0x32e060, INT64, _)               \
  F(isMultiNode, IsMultiNode, 52, 25, 0xc91c16, INT64, _)                 \
  F(deploymentType, DeploymentType, 54, 27, 0x1417f7, INT64, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, CIServer, 14, 0x78, 0x0efcbf49, IDX_FIELDS_CIServer)

#define IDX_FIELDS_CIServers(F) \
  F(servers, Servers, 1, 1, 0xa7e55e, RECORD_LIST, DM2ContentIndexing::CIServer)
IDX_DECLARE_RECORD(DM2ContentIndexing, CIServers, 14, 0x1f3, 0x0e9b2a4a, IDX_FIELDS_CIServers)

#define IDX_FIELDS_GetCloudServerResp(F) \
  F(cloudServers, CloudServers, 1, 1, 0x4ea64a, RECORD, DM2ContentIndexing::CIServers)
IDX_DECLARE_RECORD(DM2ContentIndexing, GetCloudServerResp, 14, 0x2dd, 0x0ee26fb2,
                   IDX_FIELDS_GetCloudServerResp)

#define IDX_FIELDS_GetCloudServerReq(F)                         \
  F(backupsetGUID, BackupsetGUID, 1, 1, 0xb035e9, STRING, _)    \
  F(suffix, Suffix, 5, 2, 0x27db11, STRING, _)                  \
  F(recoveryPointId, RecoveryPointId, 9, 3, 0x8b9176, INT64, _) \
  F(indexServerClientId, IndexServerClientId, 10, 4, 0xe4f41b, INT64, _)
IDX_DECLARE_RECORD(Indexing, GetCloudServerReq, 48, 0x158, 0x3051a07c, IDX_FIELDS_GetCloudServerReq)

#define IDX_FIELDS_GetExchangeCloudsReq(F)                   \
  F(backupsetGUID, BackupsetGUID, 3, 3, 0xb035e9, STRING, _) \
  F(indexServerClientId, IndexServerClientId, 7, 4, 0xe4f41b, INT64, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, GetExchangeCloudsReq, 14, 0x290, 0x0e63c767,
                   IDX_FIELDS_GetExchangeCloudsReq)
