/*
 * Converts legacy index records into Indexing records: afile offset records into afile commands,
 * legacy items into item commands, legacy file headers into FS items, and single metadata entries
 * into an item's version GUID. convUIitemMsg drives the item path: it refuses metadata arrays it
 * cannot trust, then runs one metadata pass that fills a Working struct, the caller's IdxDbInfo
 * and the item's metadata record. Next it sets the command type from the legacy flags and, for
 * some views, derives missing GUIDs from the path. It then picks one item kind by view name,
 * container marker or flag, and fills it from the legacy record and the Working values. Refusals
 * carry code 22, or kMissingGuid when a GUID is missing.
 */
#include "actionlog/BackwardCompUtils.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Utils/PathHelpers.h"
#include "actionlog/IdxMetaHelper.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoObjectGuid.h"
#include "platform/metadata/ExtentNameConverter.h"
#include "platform/metadata/XMLMetaData.h"

namespace I2 {

namespace {

using Utils::SetBit;

// Errors with this code report a missing object, version or parent GUID; every other refusal made
// in this file carries 22.
constexpr int kMissingGuid = 10001;

// Metadata ids the item conversion consumes.
constexpr uint32_t kIdContainerMarker = 0x195a22f;  // low 32 bits compared
// The metadata pass compares this id on the low 32 bits; convMetatoItemMeta compares it with a
// 32-bit unsigned metaId.
constexpr uint32_t kIdVersionGuid = 0x85ed33a1;     // low 32 bits compared
// The ids from here on are compared with the whole 64-bit entry id. An entry with high bits set
// falls to the kept branch unless its low 32 bits match the container marker or version GUID id.
constexpr uint64_t kIdObjectGuid = 0x2057f131;
constexpr uint64_t kIdParentGuid = 0x26bc1a27;
constexpr uint64_t kIdComponentName = 0x60512130;
constexpr uint64_t kIdViewName = 0x57571a98;
constexpr uint64_t kIdDbId = 0x3ae0082c;
constexpr uint64_t kIdContainerPath = 0x5eb743e8;
constexpr uint64_t kIdTableValue1 = 0x62acf3b1;
constexpr uint64_t kIdTableValue2 = 0x6a54fdf0;
constexpr uint64_t kIdMetaNumber = 0x4f5c5dc0;
constexpr uint64_t kIdTableValue3 = 0x7feaf224;
constexpr uint64_t kIdObjectBackupType = 0x5ab6128c;
constexpr uint64_t kIdItemBackupTime = 0x686b2036;
constexpr uint64_t kIdExtentText = 0x706c8c36;
constexpr uint64_t kIdTableValue4 = 0x226f2bf5;
// Entries with this id are kept for the metadata record with their value as given, without
// decodeData.
constexpr uint64_t kIdKeptRaw = 0x265a1918;
// The extent number and first-seen ids are read only by convExtentUIitemMsg; in the metadata pass
// they fall to the kept branch and are decoded there.
constexpr uint64_t kIdExtentNumber = 0x27718e32;
constexpr uint64_t kIdFirstSeen = 0x3ea34f2f;

// Option bits of the item conversion.
constexpr int kOptionNoCmdType = 0x8;
// Legacy flag 0x1000000 sets bit 31 of the FS item flags only when the caller passes this option.
constexpr int kOptionHighFlag = 0x40;

// For example, 0x100000005 becomes 5.
constexpr uint64_t Low32(uint64_t value) { return value & 0xFFFFFFFFull; }

// Application types whose items may carry '/'-separated paths.
bool IsListedType(int appType) {
  // For these types, a path whose first character is '/' switches the separator to '/', even when
  // the type is not a Unix type.
  switch (appType) {
    case 3:
    case 5:
    case 22:
    case 37:
    case 61:
    case 62:
    case 80:
    case 103:
    case 104:
    case 125:
    case 128:
    case 135:
      return true;
    default:
      return false;
  }
}

bool IsUnixType(int appType) {
  // The cast through long sign-extends a negative type, so -1 becomes the largest unsigned long.
  return isUnixFileSystemAppType(static_cast<unsigned long>(static_cast<long>(appType)));
}

std::string ItemPath(const FSIUpdateIndexItem10* item) {
  // A null path becomes an empty string, so messages and comparisons never take a null pointer.
  return item->path != nullptr ? std::string(item->path) : std::string();
}

// The metadata array of an item, refused when the caller's pointers or
// count cannot be trusted.
CZoError CheckMetadata(const FSIUpdateIndexItem10* item) {
  // A zero count is accepted whatever the entries pointer holds; the conversions loop zero times.
  if (item->metaCount == 0) return CZoError::Success();
  // The count is checked before the pointer, so an oversized count is reported even when the
  // entries are null.
  if (item->metaCount > BackwardCompUtils::kMaxMetaEntries) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Metadata entry count [%u] of item [%s] is beyond %u",
                                   item->metaCount, ItemPath(item).c_str(),
                                   BackwardCompUtils::kMaxMetaEntries);
  }
  if (item->metaEntries == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "Metadata entries of item [%s] are missing (count %u)",
                                   ItemPath(item).c_str(), item->metaCount);
  }
  // Every value is checked here, so the conversions can hand values straight to string setters and
  // decoders; only the first null is reported.
  for (uint32_t i = 0; i < item->metaCount; ++i) {
    if (item->metaEntries[i].value == nullptr) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                     "Metadata entry %u (id %lu) of item [%s] has no value", i,
                                     item->metaEntries[i].id, ItemPath(item).c_str());
    }
  }
  return CZoError::Success();
}

// Each null-input refusal carries 22 and the caller's location.
CZoError NullRecord(const FXCodeLocation& location, const char* what) {
  return FXErrorUtil::ErrorErrNo(location, 22, "%s is null", what);
}

// What the metadata pass of one item conversion found.
struct Working {
  // The three GUIDs come from metadata, or are derived from the path in convUIitemMsg; an empty
  // string means none was found.
  std::string objectGuid;
  std::string parentGuid;
  std::string versionGuid;
  std::string containerPath;
  // Set when the container marker id appears, whatever its value; it sends the item to
  // FillContainerFirstForm.
  bool containerItem = false;
  // The four table values are decoded signed, and used only by the extended table view conversion,
  // which receives them as unsigned long.
  int64_t tableValue1 = 0;
  int64_t tableValue2 = 0;
  int64_t tableValue3 = 0;
  int64_t tableValue4 = 0;
  // Goes to the FS item's meta number.
  int64_t metaNumber = 0;
  // A value of 1 sets bit 25 of the FS flags, or 0x8 of the extended table view flags.
  int32_t objectBackupType = 0;
  // Starts as the conversion's backupTime; a decoded metadata entry replaces it.
  int64_t itemBackupTime = 0;
};

// The file-system item of a legacy item (the last kind of the conversion).
void FillFsItem(const FSIUpdateIndexItem10* legacy, const Working& w, int options,
                Indexing::IdxItem& item) {
  Indexing::FSItem& fs = item.fsItem();
  fs.setSize(static_cast<int64_t>(legacy->size));
  fs.setMediaSize(static_cast<int64_t>(legacy->mediaSize));
  fs.setVersionGuid(w.versionGuid);
  fs.setObjectGuid(w.objectGuid);
  fs.setParentGuid(w.parentGuid);

  // Each tested legacy bit maps to one bit of the new flags. For example, legacy flags 0x2|0x200
  // set bits 1 and 10.
  const uint32_t f = static_cast<uint32_t>(legacy->flags);
  uint32_t flags = 0;
  if (legacy->marker1 != 0) SetBit(flags, 0);
  if (f & 0x2) SetBit(flags, 1);
  if (legacy->marker2 != 0) SetBit(flags, 2);
  if (f & 0x20000) SetBit(flags, 3);
  if (f & 0x800) SetBit(flags, 4);
  if (f & 0x8) SetBit(flags, 7);
  if (f & 0x40) SetBit(flags, 9);
  if (f & 0x200) SetBit(flags, 10);
  if (f & 0x4) SetBit(flags, 12);
  if (f & 0x2000000) SetBit(flags, 13);
  // Bit 14 is set whenever the metadata gave a container path, in step with the path choice below.
  if (!w.containerPath.empty()) SetBit(flags, 14);
  // These attributes come from the metadata record that MetadataPass set on the item, so this must
  // run after that pass.
  const IdxMetadata::IdxMetaData* meta = item.findMetaData();
  const IdxMetadata::ItemAttributes* attributes = meta ? meta->findAttributes() : nullptr;
  if (attributes != nullptr && attributes->hasText8() && !attributes->text8().empty()) {
    SetBit(flags, 15);
  }
  if (f & 0x40000) SetBit(flags, 19);
  if (f & 0x80000) SetBit(flags, 21);
  if (w.objectBackupType == 1) SetBit(flags, 25);
  // Bit 26 is set by a nonzero low 32 bits of attribute number42, by either attribute mark, or by
  // mark67 of the metadata.
  if ((attributes != nullptr && (Low32(static_cast<uint64_t>(attributes->number42())) != 0 ||
                                 attributes->hasMark28() || attributes->hasMark29())) ||
      (meta != nullptr && meta->hasMark67())) {
    SetBit(flags, 26);
  }
  if (f & 0x100000) SetBit(flags, 27);
  if (f & 0x200000) SetBit(flags, 28);
  if (f & 0x800000) SetBit(flags, 29);
  if ((f & 0x1000000) && (options & kOptionHighFlag)) SetBit(flags, 31);

  // With a container path, the FS path is the container, and the legacy path goes to the contained
  // item's path.
  if (!w.containerPath.empty()) {
    fs.setPath(w.containerPath);
    item.metaData().containedItem().setItemPath(ItemPath(legacy));
  } else {
    fs.setPath(ItemPath(legacy));
  }
  fs.setFlags(flags);
  fs.setModifiedtime(static_cast<int64_t>(legacy->modifiedTime));
  fs.setMetaNumber(w.metaNumber);
  fs.setOffset(static_cast<int64_t>(legacy->offset));
  // The afile number and mode are cut to 32 bits; size and offset are not.
  fs.setAfileNumber(static_cast<int64_t>(Low32(legacy->afileNumber)));
  fs.setMode(static_cast<int64_t>(Low32(legacy->mode)));
  fs.setBackupTime(w.itemBackupTime);
  // An empty link counts as no link.
  if (legacy->link != nullptr && legacy->link[0] != '\0') fs.setLink(legacy->link);
}

CZoError MissingParent(const FXCodeLocation& location, const FSIUpdateIndexItem10* legacy) {
  return FXErrorUtil::ErrorErrNo(location, kMissingGuid, "Parent Guid missing for path [%s]",
                                 ItemPath(legacy).c_str());
}

// Container extent of an item that carried the container marker.
CZoError FillContainerFirstForm(const FSIUpdateIndexItem10* legacy, const Working& w,
                                unsigned long backupTime, Indexing::IdxItem& item) {
  // The parent GUID is checked before anything is written to the extent record.
  if (w.parentGuid.empty()) return MissingParent(FXLOC, legacy);
  Indexing::FSExtentItem& ext = item.fsExtentItem();
  // 0x2 is ORed into the extent's existing flags in this form, and 0x1 is added when a container
  // path is present.
  uint32_t flags = ext.flags() | 0x2;
  if (!w.containerPath.empty()) {
    ext.setContainerPath(w.containerPath);
    flags |= 0x1;
    item.metaData().containedItem().setItemPath(ItemPath(legacy));
  } else {
    ext.setContainerPath(ItemPath(legacy));
  }
  ext.setFlags(flags);
  // This form sets the extent id to 0 and cuts the size to 32 bits.
  ext.setId(0);
  ext.setAfileNumber(static_cast<int64_t>(legacy->afileNumber));
  ext.setOffset(static_cast<int64_t>(legacy->offset));
  ext.setSize(static_cast<int64_t>(Low32(legacy->size)));
  ext.setBackupTime(static_cast<int64_t>(backupTime));
  ext.setContainerObjectGuid(w.objectGuid);
  ext.setContainerParentGuid(w.parentGuid);
  ext.setContainerVersionGuid(w.versionGuid);
  return CZoError::Success();
}

// Container extent of an item flagged 0x400000: the container path is split
// into its directory and the extent number.
CZoError FillContainerSecondForm(FSIUpdateIndexItem10* legacy, const Working& w,
                                 unsigned long backupTime, int appType, Indexing::IdxItem& item) {
  // Same parent rule as the first form.
  if (w.parentGuid.empty()) return MissingParent(FXLOC, legacy);
  Indexing::FSExtentItem& ext = item.fsExtentItem();
  if (!w.containerPath.empty()) {
    ext.setContainerPath(w.containerPath);
    ext.setFlags(ext.flags() | 0x1);
    item.metaData().containedItem().setItemPath(ItemPath(legacy));
  } else {
    ext.setContainerPath(ItemPath(legacy));
  }
  // The split reads the container path set just above, so that step must come first. For example,
  // "/a/b/10" with separator '/' gives container "/a/b" and id 32.
  CZoError status = BackwardCompUtils::convFSExtentUIitemMsg(legacy, backupTime, item, appType);
  Indexing::FSExtentItem& after = item.fsExtentItem();
  // The container GUIDs are written even when the split failed; its status is what is returned.
  after.setContainerObjectGuid(w.objectGuid);
  after.setContainerParentGuid(w.parentGuid);
  after.setContainerVersionGuid(w.versionGuid);
  return status;
}

// The metadata pass: consumes the ids the conversion knows and keeps the
// others, decoded, for the item's metadata record.
CZoError MetadataPass(const FSIUpdateIndexItem10* legacy, Indexing::IdxItem& item,
                      IdxMetadata::IdxDbInfo& dbInfo, Working& w) {
  Utils::IdxMetaHelper helper;
  // The scratch item supplies the message that setXpathMetaData fills; only its metadata is copied
  // to the item.
  databrowse::BrowseItem scratch;
  CNMessageBase* meta = &scratch.metaData();
  std::vector<XPathMetaData> kept;
  kept.reserve(legacy->metaCount);
  for (uint32_t i = 0; i < legacy->metaCount; ++i) {
    const FSIMetaEntry& entry = legacy->metaEntries[i];
    const uint64_t id = entry.id;
    // Decoders take the id cut to 32 bits.
    const int id32 = static_cast<int>(static_cast<uint32_t>(id));
    const char* value = entry.value;
    CZoError error;
    // Only the presence of the marker counts; its value is not read.
    if (Low32(id) == kIdContainerMarker) {
      w.containerItem = true;
    } else if (Low32(id) == kIdVersionGuid) {
      w.versionGuid = value;
    } else if (id == kIdObjectGuid) {
      w.objectGuid = value;
    } else if (id == kIdParentGuid) {
      w.parentGuid = value;
    } else if (id == kIdComponentName) {
      dbInfo.setComponentName(value);
    } else if (id == kIdViewName) {
      dbInfo.setViewName(value);
    } else if (id == kIdDbId) {
      dbInfo.setDbId(value);
    } else if (id == kIdContainerPath) {
      w.containerPath = value;
    } else if (id == kIdTableValue1) {
      error = helper.decodeSignedLongLong(id32, value, w.tableValue1);
    } else if (id == kIdTableValue2) {
      error = helper.decodeSignedLongLong(id32, value, w.tableValue2);
    } else if (id == kIdMetaNumber) {
      error = helper.decodeSignedLongLong(id32, value, w.metaNumber);
    } else if (id == kIdTableValue3) {
      error = helper.decodeSignedLongLong(id32, value, w.tableValue3);
    } else if (id == kIdObjectBackupType) {
      error = helper.decodeSignedInt(id32, value, w.objectBackupType);
    } else if (id == kIdItemBackupTime) {
      error = helper.decodeSignedLongLong(id32, value, w.itemBackupTime);
    } else if (id == kIdExtentText) {
      // read by the extent conversion
    } else if (id == kIdTableValue4) {
      error = helper.decodeSignedLongLong(id32, value, w.tableValue4);
    } else {
      // Unknown ids are kept with their value decoded by decodeData, except kIdKeptRaw, which is
      // kept as given.
      XPathMetaData keep;
      keep.m_id = static_cast<int64_t>(id);
      keep.m_value = value;
      if (id != kIdKeptRaw) error = helper.decodeData(id32, keep.m_value);
      if (!error.IsError()) kept.push_back(std::move(keep));
    }
    // The first decode failure ends the conversion. Working and dbInfo may already hold earlier
    // entries, but no metadata record has been set on the item.
    if (error.IsError()) return error.Push(FXLOC);
  }
  // A metadata record is set on the item only when at least one entry was kept.
  if (!kept.empty()) {
    XMLMetaData xml;
    const int status = xml.setXpathMetaData(meta, kept, 100);
    if (status != 0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to decode metadata, xml status [%d]",
                                     status);
    }
    item.setMetaData(scratch.metaData());
  }
  return CZoError::Success();
}

}  // namespace

// An afile record becomes command type 3 with a 32-bit creation time, or type 4 without one. For
// example, creationTime 0x100000002 is stored as 2.
CZoError BackwardCompUtils::convAfileMsg(FSIUpdateIndexOffset90* record, bool withCreationTime,
                                         Indexing::IdxCommand& command,
                                         unsigned long creationTime) {
  if (record == nullptr) return NullRecord(FXLOC, "Legacy afile record");
  Indexing::IdxAfileInfo& afile = command.afileInfo();
  if (withCreationTime) {
    command.setCmdType(3);
    afile.setCreationTime(static_cast<int64_t>(Low32(creationTime)));
  } else {
    command.setCmdType(4);
  }
  afile.setAfileNumber(static_cast<int64_t>(Low32(record->afileNumber)));
  afile.setLegacyId2(static_cast<int64_t>(Low32(record->id2)));
  afile.setLegacyId1(static_cast<int64_t>(Low32(record->id1)));
  afile.setOffset(static_cast<int64_t>(record->offset));
  afile.setFlags(static_cast<int64_t>(record->flags));
  afile.setJobId(static_cast<int64_t>(record->jobId));
  // The legacy text is optional.
  if (record->text != nullptr) afile.setLegacyText(record->text);
  return CZoError::Success();
}

CZoError BackwardCompUtils::convUIitemMsg(FSIUpdateIndexItem10* legacy, int appType, int options,
                                          unsigned long backupTime, Indexing::IdxCommand& command,
                                          IdxMetadata::IdxDbInfo& dbInfo, bool deriveGuids) {
  if (legacy == nullptr) return NullRecord(FXLOC, "Legacy item record");
  // Metadata is checked before the pass, which dereferences every entry and value.
  CZoError status = CheckMetadata(legacy);
  if (status.IsError()) return status.Push(FXLOC);

  Indexing::IdxItem& item = command.item();
  Working w;
  w.itemBackupTime = static_cast<int64_t>(backupTime);

  // Without entries the pass is skipped, and Working keeps its empty GUIDs and the default backup
  // time.
  if (legacy->metaCount != 0) {
    status = MetadataPass(legacy, item, dbInfo, w);
    if (status.IsError()) return status;
  }

  const uint32_t flags = static_cast<uint32_t>(legacy->flags);
  // Flags 0x100 or 0x400 give type 2, and 0x4000000 gives type 1; the later test wins, so
  // 0x4000100 gives 1. With none of these bits, or with kOptionNoCmdType, the type stays as the
  // command had it.
  if ((options & kOptionNoCmdType) == 0) {
    if (flags & (0x100 | 0x400)) command.setCmdType(2);
    if (flags & 0x4000000) command.setCmdType(1);
  }

  // The view name may come from the caller or from the metadata pass, which sets it in dbInfo.
  const std::string& view = dbInfo.viewName();
  // GUIDs are derived only to fill those the metadata lacked; a failed derivation is ignored and
  // leaves the GUID empty for the checks below.
  if (view == "[System State]" || view == "[OCS]" || deriveGuids || view == "SmartContent") {
    char separator = '\\';
    bool flag = true;
    // Unix types use '/'; the flag handed to GetObjectGuid stays true only for type 63 among them.
    if (IsUnixType(appType)) {
      separator = '/';
      if (appType != 63) flag = false;
    }
    std::string path = ItemPath(legacy);
    if (IsListedType(appType) && !path.empty() && path[0] == '/') separator = '/';
    // The path passes through Utils::FixPath with the chosen separator before any GUID is derived
    // from it.
    path = Utils::FixPath(path, separator);
    if (w.objectGuid.empty()) (void)GetObjectGuid(path, flag, separator, w.objectGuid);
    // A missing version GUID is derived from the afile number and offset.
    if (w.versionGuid.empty()) {
      (void)GetVersionGuid2(legacy->afileNumber, legacy->offset, w.versionGuid);
    }
    std::string parent;
    std::string base;
    (void)Utils::SplitParentBaseName(path, separator, parent, base);
    // A parent GUID is derived only when the split found a parent part.
    if (!parent.empty() && w.parentGuid.empty()) {
      (void)GetObjectGuid(parent, flag, separator, w.parentGuid);
    }
  }

  // Extent and table views return before the GUID checks below, so they need no GUIDs.
  if (dbInfo.viewName() == "EXTENTVIEW") {
    return convExtentUIitemMsg(legacy, backupTime, item.extentItem(), appType, options);
  }
  if (dbInfo.viewName() == "TABLEVIEW") {
    return convTableViewUIitemMsg(legacy, backupTime, item.tableViewItem(), appType);
  }

  // Type 2 skips both checks. kOptionNoCmdType waives the object GUID check but not the version
  // GUID check.
  if (command.cmdType() != 2) {
    if (w.objectGuid.empty() && (options & kOptionNoCmdType) == 0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kMissingGuid, "Object Guid missing for path [%s]",
                                     ItemPath(legacy).c_str());
    }
    if (w.versionGuid.empty()) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kMissingGuid, "Version Guid missing for path [%s]",
                                     ItemPath(legacy).c_str());
    }
  }

  // Order of choice: the container marker first, then flag 0x400000, then TBLVIEW, else an FS
  // item.
  if (w.containerItem) return FillContainerFirstForm(legacy, w, backupTime, item);
  if (flags & 0x400000) return FillContainerSecondForm(legacy, w, backupTime, appType, item);
  if (dbInfo.viewName() == "TBLVIEW") {
    return convExtendedTableViewUIitemMsg(
        legacy, backupTime, item.extendedTableViewItem(), appType, w.objectGuid, w.parentGuid,
        w.versionGuid, static_cast<unsigned long>(w.tableValue1),
        static_cast<unsigned long>(w.tableValue2), static_cast<unsigned long>(w.tableValue3),
        static_cast<unsigned long>(w.tableValue4), w.objectBackupType);
  }
  FillFsItem(legacy, w, options, item);
  return CZoError::Success();
}

CZoError BackwardCompUtils::convHeadertoItemMsg(CXFileHeader* header, unsigned int afileNumber,
                                                unsigned long offset, const char* link,
                                                unsigned long mediaSize, int unused,
                                                Indexing::IdxItem& item) {
  (void)unused;
  if (header == nullptr) return NullRecord(FXLOC, "Legacy file header");
  // Bits of the two header attribute words map to FS flag bits.
  const uint64_t a = header->attributesA;
  const uint32_t b = header->attributesB;
  uint32_t flags = 0;
  if (a & 0x100000000000ull) SetBit(flags, 1);
  if (b & 0x100) SetBit(flags, 4);
  if (a & 0x10000000000ull) SetBit(flags, 7);
  if (b & 0x8) SetBit(flags, 9);
  if (b & 0x40) SetBit(flags, 10);
  if (a & 0x20000000000000ull) SetBit(flags, 12);
  if (a & 0x8000000000ull) SetBit(flags, 19);
  if (a & 0x800) SetBit(flags, 21);
  if (b & 0x1000) SetBit(flags, 27);
  if (a & 0x2000) SetBit(flags, 28);

  Indexing::FSItem& fs = item.fsItem();
  fs.setFlags(flags);
  fs.setModifiedtime(static_cast<int64_t>(header->modifiedTime));
  fs.setOffset(static_cast<int64_t>(offset));
  fs.setAfileNumber(afileNumber);
  fs.setMode(static_cast<int64_t>(Low32(header->mode)));
  // The name ends at its NUL, or at the end of the header's name field.
  fs.setPath(std::string(header->name, strnlen(header->name, CXFileHeader::kNameBytes)));
  fs.setSize(static_cast<int64_t>(header->size));
  fs.setMediaSize(static_cast<int64_t>(mediaSize));
  // The first owner word is the owning user; the second (the group) has no
  // field in the item.
  fs.setUserId(static_cast<int64_t>(header->owner1));
  // For example, inodeHigh 1 and inodeLow 5 give 0x100000005.
  fs.setInode(static_cast<int64_t>((uint64_t{header->inodeHigh} << 32) + header->inodeLow));
  if (link != nullptr) fs.setLink(link);
  return CZoError::Success();
}

CZoError BackwardCompUtils::convMetatoItemMeta(unsigned int metaId, char* value,
                                               Indexing::IdxItem& item, int unused) {
  (void)unused;
  // Other ids succeed with no change; the id is compared before the null check, so their values
  // may be null.
  if (metaId != kIdVersionGuid) return CZoError::Success();
  if (value == nullptr) return NullRecord(FXLOC, "Metadata value");
  item.fsItem().setVersionGuid(value);
  return CZoError::Success();
}

CZoError BackwardCompUtils::convExtentUIitemMsg(FSIUpdateIndexItem10* legacy,
                                                unsigned long backupTime,
                                                Indexing::ExtentItem& extent, int appType,
                                                int options) {
  if (legacy == nullptr) return NullRecord(FXLOC, "Legacy item record");
  CZoError status = CheckMetadata(legacy);
  if (status.IsError()) return status.Push(FXLOC);

  const std::string path = ItemPath(legacy);
  // Separator: '/' for Unix types or for listed types whose path starts with '/', otherwise '\'.
  char separator = IsUnixType(appType) ? '/' : '\\';
  if (IsListedType(appType) && !path.empty() && path[0] == '/') separator = '/';
  // First-seen time is required only for type 106 under kOptionNoCmdType.
  const bool firstSeenRequired = appType == 106 && (options & kOptionNoCmdType) != 0;
  int64_t firstSeen = 0;

  unsigned long long number = 0;
  ExtentNameConverter converter;
  // The extent number comes from the item's path; a path the converter cannot read is refused with
  // 22.
  if (!converter.GetExtentNumber(path, number, separator)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "Failed to get Extent Id from path [%s] delimiter=[%c]",
                                   path.c_str(), separator);
  }
  extent.setAfileNumber(static_cast<int64_t>(legacy->afileNumber));
  extent.setOffset(static_cast<int64_t>(legacy->offset));
  extent.setSize(static_cast<int64_t>(Low32(legacy->size)));
  extent.setBackupTime(static_cast<int64_t>(backupTime));
  // The extent id keeps the low 32 bits of the number.
  extent.setId(static_cast<int64_t>(Low32(number)));

  Utils::IdxMetaHelper helper;
  // The extent number, text and first-seen entries are read here; for a repeated id the last entry
  // wins.
  for (uint32_t i = 0; i < legacy->metaCount; ++i) {
    const FSIMetaEntry& entry = legacy->metaEntries[i];
    if (entry.id == kIdExtentNumber) {
      int32_t value = 0;
      CZoError error =
          helper.decodeSignedInt(static_cast<int>(kIdExtentNumber), entry.value, value);
      if (error.IsError()) {
        // A decode failure is reported again as 22, carrying the decoder's errno in its text.
        return FXErrorUtil::ErrorErrNo(
            FXLOC, 22, "Failed to decode metadata for type [%d], return value [%d]",
            static_cast<int>(kIdExtentNumber), FXErrorUtil::GetErrNo(error));
      }
      extent.setMetaNumber(value);
    } else if (entry.id == kIdExtentText) {
      extent.setMetaText(entry.value);
    } else if (entry.id == kIdFirstSeen) {
      CZoError error =
          helper.decodeSignedLongLong(static_cast<int>(kIdFirstSeen), entry.value, firstSeen);
      if (error.IsError()) return error.Push(FXLOC);
      // A first-seen entry replaces the backup time set above.
      extent.setBackupTime(firstSeen);
    }
  }
  // Absent, zero or negative first-seen times are all refused when required.
  if (firstSeenRequired && firstSeen <= 0) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22,
        "First seen backup time required for extent view is missing. Extent ID [%llu] path [%s]",
        number, path.c_str());
  }
  const uint32_t flags = static_cast<uint32_t>(legacy->flags);
  // Legacy 0x8000000 adds extent flag 0x1, and 0x10000000 adds 0x2.
  if (flags & 0x8000000) extent.setFlags(extent.flags() | 0x1);
  if (flags & 0x10000000) extent.setFlags(extent.flags() | 0x2);
  return CZoError::Success();
}

CZoError BackwardCompUtils::convFSExtentUIitemMsg(FSIUpdateIndexItem10* legacy,
                                                  unsigned long backupTime,
                                                  Indexing::IdxItem& idxItem, int appType) {
  if (legacy == nullptr) return NullRecord(FXLOC, "Legacy item record");
  Indexing::FSExtentItem& ext = idxItem.fsExtentItem();
  ext.setAfileNumber(static_cast<int64_t>(legacy->afileNumber));
  ext.setOffset(static_cast<int64_t>(legacy->offset));
  ext.setSize(static_cast<int64_t>(Low32(legacy->size)));
  ext.setBackupTime(static_cast<int64_t>(backupTime));

  // The path is read from the extent record, so the caller must set the container path first, as
  // FillContainerSecondForm does.
  const std::string path = ext.containerPath();
  const bool leadingSlash = !path.empty() && path[0] == '/';
  char separator = '\\';
  if (IsUnixType(appType)) {
    // Unix types use '/' except type 64 without a leading '/'; listed types use '/' only with a
    // leading '/'.
    if (appType != 64 || leadingSlash) separator = '/';
  } else if (IsListedType(appType) && leadingSlash) {
    separator = '/';
  }
  // The split is at the last separator; a path without one is refused with 22.
  const size_t pos = path.rfind(separator);
  if (pos == std::string::npos) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "Failed to get Extent Id from path [%s] delimiter=[%c]",
                                   path.c_str(), separator);
  }
  const std::string number = path.substr(pos + 1);
  // The tail is read in base 32 and cut to 32 bits: "10" gives 32 and "v" gives 31; strtol stops
  // at the first character it cannot read.
  ext.setId(
      static_cast<int64_t>(Low32(static_cast<uint64_t>(std::strtol(number.c_str(), nullptr, 32)))));
  // The container path keeps only the part before the last separator.
  ext.setContainerPath(path.substr(0, pos));
  return CZoError::Success();
}

CZoError BackwardCompUtils::convTableViewUIitemMsg(FSIUpdateIndexItem10* legacy,
                                                   unsigned long backupTime,
                                                   Indexing::TableViewItem& tableItem,
                                                   int appType) {
  (void)appType;
  if (legacy == nullptr) return NullRecord(FXLOC, "Legacy item record");
  tableItem.setAfileNumber(static_cast<int64_t>(Low32(legacy->afileNumber)));
  tableItem.setOffset(static_cast<int64_t>(legacy->offset));
  tableItem.setPath(ItemPath(legacy));
  tableItem.setBackupTime(static_cast<int64_t>(backupTime));
  // Table view flag 0x1 follows marker1.
  tableItem.setFlags(legacy->marker1 != 0 ? 0x1u : 0u);
  return CZoError::Success();
}

CZoError BackwardCompUtils::convExtendedTableViewUIitemMsg(
    FSIUpdateIndexItem10* legacy, unsigned long backupTime,
    Indexing::ExtendedTableViewItem& tableItem, int appType, std::string objectGuid,
    std::string parentGuid, std::string versionGuid, unsigned long tableValue1,
    unsigned long tableValue2, unsigned long tableValue3, unsigned long tableValue4,
    IdxMetadata::ObjectBackupType objectBackupType) {
  (void)appType;
  if (legacy == nullptr) return NullRecord(FXLOC, "Legacy item record");
  tableItem.setAfileNumber(static_cast<int64_t>(Low32(legacy->afileNumber)));
  tableItem.setOffset(static_cast<int64_t>(legacy->offset));
  tableItem.setPath(ItemPath(legacy));
  tableItem.setBackupTime(static_cast<int64_t>(backupTime));
  uint32_t flags = legacy->marker1 != 0 ? 0x1u : 0u;
  // 0x1 follows marker1, and 0x8 is added for backup type 1.
  if (objectBackupType == 1) flags |= 0x8;
  tableItem.setFlags(flags);
  // The GUID strings are taken by value, so they are moved into the item.
  tableItem.setObjectGuid(std::move(objectGuid));
  tableItem.setParentGuid(std::move(parentGuid));
  tableItem.setVersionGuid(std::move(versionGuid));
  tableItem.setTableValue1(static_cast<int64_t>(tableValue1));
  tableItem.setTableValue2(static_cast<int64_t>(tableValue2));
  tableItem.setTableValue3(static_cast<int64_t>(tableValue3));
  tableItem.setTableValue4(static_cast<int64_t>(tableValue4));
  return CZoError::Success();
}

}  // namespace I2
