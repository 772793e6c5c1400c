// Records of one search result as the CSV export converter fills it: the
// result item with its details (properties, flags, Teams item) and the
// name/value list that holds every column without a field of its own.
//
// Columns: accessor, capitalised accessor, slot, ordinal, field hash, kind,
// sub-record class (see platform/msg/CNRecordDefine.h). Numbers are the
// records' own and must never be derived from the names. The item's tag
// (0x0e000073) and those of its details, properties and result set are short
// tags, not the hash of the class name.
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"

// Fields of one name/value pair, the entry type of NameValueMapList. Value sits in slot 5 but is
// ordinal 2, so slot and ordinal move independently, and neither may be computed from the other or
// from list position. Hashes belong to the record, not the accessor: afileId is 0xa9ef78 in
// GResultItem but 0x290fcd in RestoreVectorHeader. GResultItem.appId is an INT64, while
// JXCentralIndexItemReq.appId, with the same hash 0x8b7f1c, is a RECORD. Changing a column here
// changes every record that lists NameValueMapList, such as GResultItem.extraFields and
// CloudCollectionReq.properties.
#define IDX_FIELDS_NameValueMap(F)         \
  F(name, Name, 1, 1, 0x337a8b, STRING, _) \
  F(value, Value, 5, 2, 0xac9171, STRING, _)
// The arguments after the name are the namespace number, class number, tag and field list. The
// namespace number is the tag's top byte: 14 is 0x0e in 0x0ed9d1f6, and IdxMetadata's 101 is 0x65
// in 0x65b24a8f, so moving a record to another namespace changes both together. Class numbers in
// this file run from 0x10 to 0x1d within DM2ContentIndexing and are all distinct; NameValueMap is
// 0x19 and its list 0x1a. The short tags 0x0e000070, 0x0e000071, 0x0e000073 and 0x0e000074 keep
// the namespace byte but leave out the name hash.
IDX_DECLARE_RECORD(DM2ContentIndexing, NameValueMap, 14, 0x19, 0x0ed9d1f6, IDX_FIELDS_NameValueMap)

#define IDX_FIELDS_NameValueMapList(F) \
  F(nameValueMaps, NameValueMaps, 1, 1, 0x7caf8d, RECORD_LIST, DM2ContentIndexing::NameValueMap)
IDX_DECLARE_RECORD(DM2ContentIndexing, NameValueMapList, 14, 0x1a, 0x0e606d3d,
                   IDX_FIELDS_NameValueMapList)

#define IDX_FIELDS_TeamsInfo(F) F(teamsGuid, TeamsGuid, 9, 3, 0x47586a, STRING, _)
IDX_DECLARE_RECORD(IdxMetadata, TeamsInfo, 101, 0xbb, 0x65b24a8f, IDX_FIELDS_TeamsInfo)

#define IDX_FIELDS_TeamsItemInfo(F)                               \
  F(teams, Teams, 1, 1, 0x48a2af, RECORD, IdxMetadata::TeamsInfo) \
  F(itemId, ItemId, 3, 3, 0xf960e4, STRING, _)                    \
  F(itemName, ItemName, 7, 4, 0x270014, STRING, _)
IDX_DECLARE_RECORD(IdxMetadata, TeamsItemInfo, 101, 0xc1, 0x65fcc260, IDX_FIELDS_TeamsItemInfo)

#define IDX_FIELDS_GResultFlags(F)                      \
  F(ciStateFlag, CiStateFlag, 3, 3, 0x6a3019, INT64, _) \
  F(isStub, IsStub, 10, 10, 0x3608ae, INT64, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, GResultFlags, 14, 0x11, 0x0ed74621, IDX_FIELDS_GResultFlags)

#define IDX_FIELDS_GResultProperties(F)                                \
  F(custodian, Custodian, 5, 2, 0x871094, STRING, _)                   \
  F(subject, Subject, 9, 3, 0xaa552c, STRING, _)                       \
  F(links, Links, 17, 5, 0x234fb9, STRING, _)                          \
  F(attachments, Attachments, 33, 9, 0xb4fe4e, STRING, _)              \
  F(toDisplay, ToDisplay, 37, 10, 0x000e7b, STRING, _)                 \
  F(fromDisplay, FromDisplay, 45, 12, 0x3017aa, STRING, _)             \
  F(owner, Owner, 106, 28, 0x53f2b3, STRING, _)                        \
  F(importance, Importance, 114, 30, 0xb2da74, INT64, _)               \
  F(hasAttachment, HasAttachment, 135, 39, 0x0f917f, STRING, _)        \
  F(emailModifiedTime, EmailModifiedTime, 139, 40, 0x47ff57, INT64, _) \
  F(sourceAppGuid, SourceAppGuid, 141, 42, 0x6b41a6, STRING, _)        \
  F(exchMigrated, ExchMigrated, 145, 43, 0x85e019, INT64, _)           \
  F(mailboxPropertyType, MailboxPropertyType, 146, 44, 0x02bbd2, INT64, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, GResultProperties, 14, 0x10, 0x0e000070,
                   IDX_FIELDS_GResultProperties)

#define IDX_FIELDS_GResultDetails(F)                                                       \
  F(properties, Properties, 1, 1, 0xb3bfbc, RECORD, DM2ContentIndexing::GResultProperties) \
  F(flags, Flags, 2, 2, 0x54f7d4, RECORD, DM2ContentIndexing::GResultFlags)                \
  F(teamsItem, TeamsItem, 5, 5, 0x8d2de9, RECORD, IdxMetadata::TeamsItemInfo)
IDX_DECLARE_RECORD(DM2ContentIndexing, GResultDetails, 14, 0x12, 0x0e000071,
                   IDX_FIELDS_GResultDetails)

#define IDX_FIELDS_GResultItem(F)                                                             \
  F(fastUrl, FastUrl, 5, 2, 0x26afc1, STRING, _)                                              \
  F(folder, Folder, 17, 5, 0xa30db3, STRING, _)                                               \
  F(appId, AppId, 26, 8, 0x8b7f1c, INT64, _)                                                  \
  F(tesselNumber, TesselNumber, 27, 9, 0xabf8cf, INT64, _)                                    \
  F(sizeInKB, SizeInKB, 33, 12, 0x3ded18, INT64, _)                                           \
  F(modifiedTime, ModifiedTime, 34, 13, 0xb73d36, INT64, _)                                   \
  F(backupTime, BackupTime, 37, 16, 0x538baf, INT64, _)                                       \
  F(afileId, AfileId, 39, 18, 0xa9ef78, INT64, _)                                             \
  F(afileOffset, AfileOffset, 40, 19, 0x3ed070, INT64, _)                                     \
  F(contentId, ContentId, 51, 24, 0x6cff96, STRING, _)                                        \
  F(details, Details, 55, 25, 0x731673, RECORD, DM2ContentIndexing::GResultDetails)           \
  F(extraFields, ExtraFields, 56, 26, 0xb71b84, RECORD, DM2ContentIndexing::NameValueMapList) \
  F(turboGuid, TurboGuid, 82, 37, 0xeb59c7, STRING, _)                                        \
  F(dataType, DataType, 91, 40, 0xa30e04, INT64, _)                                           \
  F(parentGuid, ParentGuid, 103, 46, 0x64ae53, STRING, _)                                     \
  F(dateDeleted, DateDeleted, 113, 53, 0xa5788b, INT64, _)                                    \
  F(objectGuid, ObjectGuid, 123, 60, 0x802b3b, STRING, _)
IDX_DECLARE_RECORD(DM2ContentIndexing, GResultItem, 14, 0x1d, 0x0e000073, IDX_FIELDS_GResultItem)
