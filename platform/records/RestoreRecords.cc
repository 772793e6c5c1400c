// Schemas of the restore records.
#include "platform/records/RestoreRecords.h"

// Each definition passes the same field-list macro that the matching declaration in
// RestoreRecords.h uses, so a field is added or changed in the header list alone.
IDX_DEFINE_RECORD(Indexing, RestoreVectorHeader, IDX_FIELDS_RestoreVectorHeader)
IDX_DEFINE_RECORD(Indexing, RestoreVectorSize, IDX_FIELDS_RestoreVectorSize)
IDX_DEFINE_RECORD(Indexing, RestoreVectorInfo, IDX_FIELDS_RestoreVectorInfo)
IDX_DEFINE_RECORD(Indexing, RestoreCache, IDX_FIELDS_RestoreCache)
IDX_DEFINE_RECORD(Indexing, IdxAfileInfoToRecall, IDX_FIELDS_IdxAfileInfoToRecall)
