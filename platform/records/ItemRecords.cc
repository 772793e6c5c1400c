// Schemas of the item payload records.
#include "platform/records/ItemRecords.h"

// Each definition here names the same field-list macro as its declaration in ItemRecords.h.
// FakeStubInfo uses IDX_NO_FIELDS, matching its declaration, and is still nested whole in
// ItemAttributes at slot 36.
IDX_DEFINE_RECORD(IdxMetadata, FakeStubInfo, IDX_NO_FIELDS)
IDX_DEFINE_RECORD(IdxMetadata, ContainedItem, IDX_FIELDS_ContainedItem)
IDX_DEFINE_RECORD(IdxMetadata, ItemAttributes, IDX_FIELDS_ItemAttributes)
IDX_DEFINE_RECORD(IdxMetadata, IdxMetaData, IDX_FIELDS_IdxMetaData)
IDX_DEFINE_RECORD(Indexing, FSItem, IDX_FIELDS_FSItem)
IDX_DEFINE_RECORD(Indexing, ExtentItem, IDX_FIELDS_ExtentItem)
IDX_DEFINE_RECORD(Indexing, FSExtentItem, IDX_FIELDS_FSExtentItem)
IDX_DEFINE_RECORD(Indexing, TableViewItem, IDX_FIELDS_TableViewItem)
IDX_DEFINE_RECORD(Indexing, ExtendedTableViewItem, IDX_FIELDS_ExtendedTableViewItem)
IDX_DEFINE_RECORD(Indexing, IdxItem, IDX_FIELDS_IdxItem)
