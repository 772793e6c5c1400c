// The item payload records of an index command: the item (Indexing::IdxItem)
// with its payload kinds (file-system item, extent, container extent, table-
// view and extended table-view items) and the item's metadata records of the
// IdxMetadata namespace.
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"

// Filled and read whole by the metadata machinery; no field is known here.
// Its tag follows the naming rule (namespace 101, hash of "FakeStubInfo").
IDX_DECLARE_RECORD(IdxMetadata, FakeStubInfo, 101, 0x6f, 0x65704511, IDX_NO_FIELDS)

#define IDX_FIELDS_ContainedItem(F) F(itemPath, ItemPath, 1, 1, 0xb932e3, STRING, _)
IDX_DECLARE_RECORD(IdxMetadata, ContainedItem, 101, 0x22, 0x65fef27d, IDX_FIELDS_ContainedItem)

// number42, mark28, mark29 and text8 are only tested (set, non-zero, not
// empty); their names are ours. The ordinal of number42 and the slots of
// mark28 and mark29 are ours too: nothing outside the platform passes them.
#define IDX_FIELDS_ItemAttributes(F)                                                 \
  F(text8, Text8, 8, 8, 0x2bd66d, STRING, _)                                         \
  F(fakeStubInfo, FakeStubInfo, 36, 21, 0xa2de95, RECORD, IdxMetadata::FakeStubInfo) \
  F(number42, Number42, 42, 24, 0x1e40be, INT64, _)                                  \
  F(mark28, Mark28, 44, 28, 0x96a9a1, INT64, _)                                      \
  F(mark29, Mark29, 45, 29, 0x9cc132, INT64, _)
IDX_DECLARE_RECORD(IdxMetadata, ItemAttributes, 101, 1, 0x651935ba, IDX_FIELDS_ItemAttributes)

// mark67 is only tested for presence; its name and slot are ours.
#define IDX_FIELDS_IdxMetaData(F)                                                      \
  F(attributes, Attributes, 1, 1, 0xb4e5d0, RECORD, IdxMetadata::ItemAttributes)       \
  F(containedItem, ContainedItem, 22, 22, 0xef352, RECORD, IdxMetadata::ContainedItem) \
  F(mark67, Mark67, 67, 67, 0x2d7d21, INT64, _)
IDX_DECLARE_RECORD(IdxMetadata, IdxMetaData, 101, 0x5d, 0x65f4850c, IDX_FIELDS_IdxMetaData)

#define IDX_FIELDS_FSItem(F)                              \
  F(size, Size, 1, 1, 0x35e001, INT64, _)                 \
  F(mediaSize, MediaSize, 2, 2, 0x943205, INT64, _)       \
  F(userId, UserId, 3, 3, 0x2b2e46, INT64, _)             \
  F(inode, Inode, 5, 5, 0xfb51eb, INT64, _)               \
  F(modifiedtime, Modifiedtime, 6, 6, 0xc5c916, INT64, _) \
  F(backupTime, BackupTime, 7, 7, 0x538baf, INT64, _)     \
  F(offset, Offset, 8, 8, 0x376493, INT64, _)             \
  F(flags, Flags, 9, 9, 0xcfee87, UINT32, _)              \
  F(afileNumber, AfileNumber, 10, 10, 0x8e6b06, INT64, _) \
  F(mode, Mode, 11, 11, 0x3339a3, INT64, _)               \
  F(path, Path, 12, 12, 0x346425, STRING, _)              \
  F(link, Link, 16, 13, 0x32affa, STRING, _)              \
  F(objectGuid, ObjectGuid, 20, 14, 0x90f668, STRING, _)  \
  F(parentGuid, ParentGuid, 24, 15, 0x64ae53, STRING, _)  \
  F(versionGuid, VersionGuid, 32, 17, 0xcfb81, STRING, _) \
  F(metaNumber, MetaNumber, 36, 18, 0xfc0e7d, INT64, _)
IDX_DECLARE_RECORD(Indexing, FSItem, 48, 0x2c, 0x3027c980, IDX_FIELDS_FSItem)

#define IDX_FIELDS_ExtentItem(F)                        \
  F(id, Id, 1, 1, 0xd1b, INT64, _)                      \
  F(size, Size, 2, 2, 0x35e001, INT64, _)               \
  F(afileNumber, AfileNumber, 3, 3, 0x8e6b06, INT64, _) \
  F(offset, Offset, 4, 4, 0x376493, INT64, _)           \
  F(backupTime, BackupTime, 5, 5, 0x538baf, INT64, _)   \
  F(metaNumber, MetaNumber, 6, 6, 0x105b4, INT64, _)    \
  F(metaText, MetaText, 7, 7, 0x7cfe4a, STRING, _)      \
  F(flags, Flags, 11, 8, 0xcfee87, UINT32, _)
IDX_DECLARE_RECORD(Indexing, ExtentItem, 48, 0x33, 0x30f7e57d, IDX_FIELDS_ExtentItem)

#define IDX_FIELDS_FSExtentItem(F)                                          \
  F(id, Id, 1, 1, 0xd1b, INT64, _)                                          \
  F(size, Size, 2, 2, 0x35e001, INT64, _)                                   \
  F(afileNumber, AfileNumber, 3, 3, 0x8e6b06, INT64, _)                     \
  F(offset, Offset, 4, 4, 0x376493, INT64, _)                               \
  F(backupTime, BackupTime, 5, 5, 0x538baf, INT64, _)                       \
  F(containerPath, ContainerPath, 6, 6, 0x3afc46, STRING, _)                \
  F(containerObjectGuid, ContainerObjectGuid, 10, 7, 0xf331c9, STRING, _)   \
  F(containerParentGuid, ContainerParentGuid, 14, 8, 0xc6e9b4, STRING, _)   \
  F(containerVersionGuid, ContainerVersionGuid, 18, 9, 0xf22c40, STRING, _) \
  F(flags, Flags, 22, 10, 0xcfee87, UINT32, _)
IDX_DECLARE_RECORD(Indexing, FSExtentItem, 48, 0x108, 0x30b1120a, IDX_FIELDS_FSExtentItem)

#define IDX_FIELDS_TableViewItem(F)                     \
  F(offset, Offset, 1, 1, 0x376493, INT64, _)           \
  F(flags, Flags, 2, 2, 0xcfee87, UINT32, _)            \
  F(afileNumber, AfileNumber, 3, 3, 0x8e6b06, INT64, _) \
  F(path, Path, 4, 4, 0x346425, STRING, _)              \
  F(backupTime, BackupTime, 8, 5, 0x538baf, INT64, _)
IDX_DECLARE_RECORD(Indexing, TableViewItem, 48, 0xd0, 0x30f27126, IDX_FIELDS_TableViewItem)

#define IDX_FIELDS_ExtendedTableViewItem(F)              \
  F(flags, Flags, 1, 1, 0xcfee87, UINT32, _)             \
  F(afileNumber, AfileNumber, 2, 2, 0x8e6b06, INT64, _)  \
  F(offset, Offset, 3, 3, 0x376493, INT64, _)            \
  F(backupTime, BackupTime, 4, 4, 0x538baf, INT64, _)    \
  F(tableValue1, TableValue1, 5, 5, 0x968f3d, INT64, _)  \
  F(tableValue2, TableValue2, 6, 6, 0xb66c42, INT64, _)  \
  F(tableValue3, TableValue3, 7, 7, 0x597192, INT64, _)  \
  F(path, Path, 8, 8, 0x346425, STRING, _)               \
  F(versionGuid, VersionGuid, 12, 9, 0xcfb81, STRING, _) \
  F(objectGuid, ObjectGuid, 16, 10, 0x90f668, STRING, _) \
  F(parentGuid, ParentGuid, 20, 11, 0x64ae53, STRING, _) \
  F(tableValue4, TableValue4, 24, 12, 0xd456f9, INT64, _)
IDX_DECLARE_RECORD(Indexing, ExtendedTableViewItem, 48, 0, 0x30f7586d,
                   IDX_FIELDS_ExtendedTableViewItem)

#define IDX_FIELDS_IdxItem(F)                                                      \
  F(fsItem, FsItem, 1, 1, 0x85cd80, RECORD, Indexing::FSItem)                      \
  F(extentItem, ExtentItem, 2, 2, 0x26095d, RECORD, Indexing::ExtentItem)          \
  F(metaData, MetaData, 3, 3, 0x1eef4f, RECORD, IdxMetadata::IdxMetaData)          \
  F(tableViewItem, TableViewItem, 4, 4, 0x534146, RECORD, Indexing::TableViewItem) \
  F(extendedTableViewItem, ExtendedTableViewItem, 6, 6, 0x16088d, RECORD,          \
    Indexing::ExtendedTableViewItem)                                               \
  F(fsExtentItem, FsExtentItem, 8, 8, 0x7c160a, RECORD, Indexing::FSExtentItem)
IDX_DECLARE_RECORD(Indexing, IdxItem, 48, 0xa8, 0x30097750, IDX_FIELDS_IdxItem)
