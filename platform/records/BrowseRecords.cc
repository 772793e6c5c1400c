// Schemas of the browse-data records.
#include "platform/records/BrowseRecords.h"

// Same namespace, name and field list as each declaration in BrowseRecords.h.
IDX_DEFINE_RECORD(databrowse, BrowseDataItem, IDX_FIELDS_BrowseDataItem)
IDX_DEFINE_RECORD(databrowse, BrowseData, IDX_FIELDS_BrowseData)
IDX_DEFINE_RECORD(databrowse, BrowseDataList, IDX_FIELDS_BrowseDataList)
