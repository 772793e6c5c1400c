// databrowse records of an item's browse data, as a restore vector keeps it
// beside each restore record: a list (databrowse::BrowseDataList) of entries
// (databrowse::BrowseData), each with a data item (databrowse::BrowseDataItem)
// that carries the item's metadata (IdxMetadata::IdxMetaData).
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. The class numbers
// of BrowseDataList (0xF001) and BrowseData (0xF000) are ours.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"
#include "platform/records/ItemRecords.h"

#define IDX_FIELDS_BrowseDataItem(F) \
  F(metaData, MetaData, 14, 11, 0x8ccff9, RECORD, IdxMetadata::IdxMetaData)
IDX_DECLARE_RECORD(databrowse, BrowseDataItem, 100, 0x5d, 0x64d022b6, IDX_FIELDS_BrowseDataItem)

#define IDX_FIELDS_BrowseData(F) \
  F(dataItem, DataItem, 21, 9, 0x32eaec, RECORD, databrowse::BrowseDataItem)
IDX_DECLARE_RECORD(databrowse, BrowseData, 100, 0xF000, 0x64fd9174, IDX_FIELDS_BrowseData)

#define IDX_FIELDS_BrowseDataList(F) \
  F(browseData, BrowseData, 1, 1, 0xd1012, RECORD_LIST, databrowse::BrowseData)
IDX_DECLARE_RECORD(databrowse, BrowseDataList, 100, 0xF001, 0x6453dc32, IDX_FIELDS_BrowseDataList)
