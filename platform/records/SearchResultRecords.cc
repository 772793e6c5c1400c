// Schemas of the search-result records.
#include "platform/records/SearchResultRecords.h"

// Eight definitions, one for each record SearchResultRecords.h declares. The namespace must match
// the declaration's: TeamsInfo and TeamsItemInfo sit under IdxMetadata, and the other six under
// DM2ContentIndexing.
IDX_DEFINE_RECORD(DM2ContentIndexing, NameValueMap, IDX_FIELDS_NameValueMap)
IDX_DEFINE_RECORD(DM2ContentIndexing, NameValueMapList, IDX_FIELDS_NameValueMapList)
IDX_DEFINE_RECORD(IdxMetadata, TeamsInfo, IDX_FIELDS_TeamsInfo)
IDX_DEFINE_RECORD(IdxMetadata, TeamsItemInfo, IDX_FIELDS_TeamsItemInfo)
IDX_DEFINE_RECORD(DM2ContentIndexing, GResultFlags, IDX_FIELDS_GResultFlags)
IDX_DEFINE_RECORD(DM2ContentIndexing, GResultProperties, IDX_FIELDS_GResultProperties)
IDX_DEFINE_RECORD(DM2ContentIndexing, GResultDetails, IDX_FIELDS_GResultDetails)
IDX_DEFINE_RECORD(DM2ContentIndexing, GResultItem, IDX_FIELDS_GResultItem)
