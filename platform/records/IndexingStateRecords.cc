// Schemas of the machine and database state records.
#include "platform/records/IndexingStateRecords.h"

IDX_DEFINE_RECORD(Indexing, RunningActivity, IDX_FIELDS_RunningActivity)
IDX_DEFINE_RECORD(Indexing, SolrBkpInfo, IDX_FIELDS_SolrBkpInfo)
IDX_DEFINE_RECORD(Indexing, DbProps, IDX_FIELDS_DbProps)
IDX_DEFINE_RECORD(Indexing, DbViewProps, IDX_NO_FIELDS)
