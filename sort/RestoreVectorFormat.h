// The on-disk layout of a restore vector's files.
//
// A vector file pair is the data file "rstVector_<n>" (n from 1, decimal,
// no leading zeros) and its companion "rstVector_<n>_extd":
//
//   data file := RestoreRecord*            (no header, trailer or separator)
//   record k  := bytes [128 k, 128 k + 128)
//   _extd     := marker (32 ASCII bytes, no terminator), then framed
//                databrowse::BrowseDataList records (CNMessageBaseFileHandler)
//
// A record's extdPropFileOff is the offset of its browse-data frame in the
// _extd file, at least kExtdMarkerBytes; 0 means the record has none.
// Records are stored as their in-memory image, in the writing machine's byte
// order.
//
// Records of one entry (afile id, second key) lie contiguously; the entries
// of a file follow each other in ascending (afile id, second key) order, both
// unsigned. The header file "rstHeader" lists the entries and sizes.
//
// Thread contract: plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace I2 {

// One restore record. The caller fills all 128 bytes; SetExtdPropFileOff is
// the only setter the library uses.
struct RestoreRecord {
  uint64_t afileId;         // first part of the entry key
  uint64_t afileOffset;     // offset of the item within the afile
  uint64_t appSize;         // application size of the item
  int64_t extdPropFileOff;  // browse-data offset in the _extd file; 0 = none
  uint64_t lastSeenAppearance;
  uint64_t lastSeenJobId;
  uint64_t firstSeenTime;
  unsigned char reserved[16];  // carried as the caller filled them
  uint32_t viewComponentIdx;   // index into the caller's view/component map
  uint32_t flags;              // restore flags (see SynthFullOptions.h)
  unsigned char versionGuid[16];
  unsigned char objectGuid[16];
  unsigned char parentGuid[16];

  uint64_t GetAfileId() const { return afileId; }
  uint64_t GetAfileOffset() const { return afileOffset; }
  uint64_t GetAppSize() const { return appSize; }
  int64_t GetExtdPropFileOff() const { return extdPropFileOff; }
  void SetExtdPropFileOff(int64_t offset) { extdPropFileOff = offset; }
  uint64_t GetLastSeenAppearance() const { return lastSeenAppearance; }
  uint64_t GetLastSeenJobId() const { return lastSeenJobId; }
  uint64_t GetFirstSeenTime() const { return firstSeenTime; }
  uint32_t GetViewComponentIdx() const { return viewComponentIdx; }
  uint32_t GetFlags() const { return flags; }
  const unsigned char* GetVersionGuid() const { return versionGuid; }
  const unsigned char* GetObjectGuid() const { return objectGuid; }
  const unsigned char* GetParentGuid() const { return parentGuid; }
};

constexpr size_t kRestoreRecordBytes = 128;
static_assert(sizeof(RestoreRecord) == kRestoreRecordBytes, "a restore record is 128 bytes");
static_assert(offsetof(RestoreRecord, afileOffset) == 8, "layout");
static_assert(offsetof(RestoreRecord, appSize) == 16, "layout");
static_assert(offsetof(RestoreRecord, extdPropFileOff) == 24, "layout");
static_assert(offsetof(RestoreRecord, lastSeenAppearance) == 32, "layout");
static_assert(offsetof(RestoreRecord, lastSeenJobId) == 40, "layout");
static_assert(offsetof(RestoreRecord, firstSeenTime) == 48, "layout");
static_assert(offsetof(RestoreRecord, reserved) == 56, "layout");
static_assert(offsetof(RestoreRecord, viewComponentIdx) == 72, "layout");
static_assert(offsetof(RestoreRecord, flags) == 76, "layout");
static_assert(offsetof(RestoreRecord, versionGuid) == 80, "layout");
static_assert(offsetof(RestoreRecord, objectGuid) == 96, "layout");
static_assert(offsetof(RestoreRecord, parentGuid) == 112, "layout");

// The first bytes of every _extd file.
constexpr char kExtdMarker[] = "111860f7-10b3-4517-b4a6-42107e3f";
constexpr size_t kExtdMarkerBytes = sizeof(kExtdMarker) - 1;
static_assert(kExtdMarkerBytes == 32, "the marker is 32 bytes");

// The suffix of a data file's companion.
constexpr char kExtdSuffix[] = "_extd";

// A file holds at most this many records (a record index is 32 bits).
constexpr uint64_t kMaxRecordsPerFile = 0xffffffffull;

}  // namespace I2
