// Schemas of the Common records.
#include "platform/records/CommonRecords.h"

IDX_DEFINE_RECORD(Common, Ack, IDX_NO_FIELDS)
