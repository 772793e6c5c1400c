// Schemas of the App records.
#include "platform/records/AppRecords.h"

// Each line repeats the namespace, name and field-list macro of the matching declaration in
// AppRecords.h.
IDX_DEFINE_RECORD(App, IndexCacheStats, IDX_FIELDS_IndexCacheStats)
IDX_DEFINE_RECORD(App, GetBackupsetsInIndexDBReq, IDX_FIELDS_GetBackupsetsInIndexDBReq)
IDX_DEFINE_RECORD(App, BackupsetsInIndexDB, IDX_FIELDS_BackupsetsInIndexDB)
IDX_DEFINE_RECORD(App, BackupsetsInIndexDBListResp, IDX_FIELDS_BackupsetsInIndexDBListResp)
