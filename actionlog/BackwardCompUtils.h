// I2::BackwardCompUtils: converts the index updates of the older update
// protocol (the plain structures of LegacyUpdateFormat.h) into current index
// commands.
//
//  - convAfileMsg: an archive-file record becomes an afile command (type 3
//    with a creation time, 4 without).
//  - convUIitemMsg: an item record becomes an item command (type 1 or 2 from
//    the item flags, or left as the caller's record had it) and fills the
//    view description (IdxMetadata::IdxDbInfo) from the item's metadata. The
//    metadata is decoded (IdxMetaHelper) and what the conversion does not
//    consume itself goes into the item's metadata record; missing object,
//    version and parent GUIDs are derived for the views that need them; the
//    item payload is a file-system item, an extent, a container extent or a
//    table-view item, by view and flags.
//  - the payload fills (file-system item from a file header, extents, the
//    container split, table-view items), also public.
//
// Records are filled in place: fields a conversion does not write keep what
// the caller's records held, and after a failure the records hold what was
// written before it. Errors: the decoders' (1001), 22 for a metadata record
// the platform refuses, a path without an extent number or a bad argument,
// 10001 for a missing GUID.
//
// Outside input: the structures come from the calling process with raw
// pointers and counts. A null record or metadata array, a null metadata
// value and an entry count above kMaxMetaEntries are refused with 22
// (nothing is read through them); a null item path reads as ""; a file
// header's name is read within the header (CXFileHeader::kNameBytes).
//
// Thread contract: stateless; concurrent calls on different records need no
// lock, a command must not be converted into from two threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "actionlog/LegacyUpdateFormat.h"
#include "platform/base/CZoError.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/records/LegacyRecords.h"

namespace I2 {
namespace Utils {
// value |= 1 << bit; every flag word of the conversions is built with it.
template <typename T>
inline void SetBit(T& value, unsigned int bit) {
  value = static_cast<T>(value | (T(1) << bit));
}
}  // namespace Utils

class BackwardCompUtils {
 public:
  // Most metadata entries one item may carry; a larger count is garbage.
  static constexpr uint32_t kMaxMetaEntries = 65536;

  [[nodiscard]] static CZoError convAfileMsg(FSIUpdateIndexOffset90* record, bool withCreationTime,
                                             Indexing::IdxCommand& command,
                                             unsigned long creationTime);
  [[nodiscard]] static CZoError convUIitemMsg(FSIUpdateIndexItem10* item, int appType, int options,
                                              unsigned long backupTime,
                                              Indexing::IdxCommand& command,
                                              IdxMetadata::IdxDbInfo& dbInfo, bool deriveGuids);

  [[nodiscard]] static CZoError convHeadertoItemMsg(CXFileHeader* header, unsigned int afileNumber,
                                                    unsigned long offset, const char* link,
                                                    unsigned long mediaSize, int unused,
                                                    Indexing::IdxItem& item);
  [[nodiscard]] static CZoError convMetatoItemMeta(unsigned int metaId, char* value,
                                                   Indexing::IdxItem& item, int unused);
  [[nodiscard]] static CZoError convExtentUIitemMsg(FSIUpdateIndexItem10* item,
                                                    unsigned long backupTime,
                                                    Indexing::ExtentItem& extent, int appType,
                                                    int options);
  [[nodiscard]] static CZoError convFSExtentUIitemMsg(FSIUpdateIndexItem10* item,
                                                      unsigned long backupTime,
                                                      Indexing::IdxItem& idxItem, int appType);
  [[nodiscard]] static CZoError convTableViewUIitemMsg(FSIUpdateIndexItem10* item,
                                                       unsigned long backupTime,
                                                       Indexing::TableViewItem& tableItem,
                                                       int appType);
  [[nodiscard]] static CZoError convExtendedTableViewUIitemMsg(
      FSIUpdateIndexItem10* item, unsigned long backupTime,
      Indexing::ExtendedTableViewItem& tableItem, int appType, std::string objectGuid,
      std::string parentGuid, std::string versionGuid, unsigned long tableValue1,
      unsigned long tableValue2, unsigned long tableValue3, unsigned long tableValue4,
      IdxMetadata::ObjectBackupType objectBackupType);
};

}  // namespace I2
