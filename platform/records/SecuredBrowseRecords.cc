// Schemas of the secured-browse records.
#include "platform/records/SecuredBrowseRecords.h"

// Five definitions, all in databrowse. The aliases in the header need none, because they name
// records that NetworkRecords.h declares.
IDX_DEFINE_RECORD(databrowse, BrowseOptions, IDX_FIELDS_BrowseOptions)
IDX_DEFINE_RECORD(databrowse, SecuredBrowseRequest, IDX_FIELDS_SecuredBrowseRequest)
IDX_DEFINE_RECORD(databrowse, SystemAttributes, IDX_FIELDS_SystemAttributes)
IDX_DEFINE_RECORD(databrowse, BrowseError, IDX_FIELDS_BrowseError)
IDX_DEFINE_RECORD(databrowse, BrowseResponse, IDX_FIELDS_BrowseResponse)
