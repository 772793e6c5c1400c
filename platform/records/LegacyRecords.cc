// Schemas of the legacy-conversion and action-log transfer records.
#include "platform/records/LegacyRecords.h"

// Each definition uses its field-list macro from LegacyRecords.h. BrowseItem's metaData is the
// IdxMetadata::IdxMetaData record, whose schema is defined in ItemRecords.cc.
IDX_DEFINE_RECORD(databrowse, BrowseItem, IDX_FIELDS_BrowseItem)
IDX_DEFINE_RECORD(App, GetIdxActionLogDBInfoReq, IDX_FIELDS_GetIdxActionLogDBInfoReq)
IDX_DEFINE_RECORD(App, GetIdxActionLogDBInfoResp, IDX_FIELDS_GetIdxActionLogDBInfoResp)
IDX_DEFINE_RECORD(JxEntities, BackupSetEntity, IDX_FIELDS_BackupSetEntity)
IDX_DEFINE_RECORD(Indexing, SendIdxLogsReq, IDX_FIELDS_SendIdxLogsReq)
IDX_DEFINE_RECORD(Indexing, IdxLogsStatus, IDX_FIELDS_IdxLogsStatus)
