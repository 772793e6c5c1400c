// The plain structures of the older index-update protocol, as the calling
// process hands them over: an archive-file record (FSIUpdateIndexOffset90),
// an item record (FSIUpdateIndexItem10) with its metadata entries
// (FSIMetaEntry), and a file header (CXFileHeader).
//
// Layout (LP64: unsigned long and pointers are 8 bytes; host byte order),
// asserted below so that a change of compiler or of a field cannot move an
// offset silently:
//
//   FSIUpdateIndexOffset90            FSIUpdateIndexItem10
//   0x00 id2 (low 32 bits read)       0x00 offset        0x68 modifiedTime
//   0x08 id1 (low 32 bits read)       0x08 size          0x70 marker1 (i32)
//   0x10 afile number (low 32)        0x10 mediaSize     0x74 marker2 (i32)
//   0x18 offset                       0x50 afileNumber   0x80 path (char*)
//   0x20 job id                       0x58 flags         0x88 link (char*)
//   0x28 (not read)                   0x60 mode          0x98 metaCount (u32)
//   0x30 flags                                           0xa0 metaEntries
//   0x38 text (char*, may be null)
//
//   FSIMetaEntry (64 bytes): 0x10 id, 0x38 value (char*).
//
//   CXFileHeader: 0x10 mode, 0x18 owner1, 0x20 owner2, 0x30 attribute word
//   A, 0x38 size, 0x40 modification time, 0x68 inode high half (u32), 0x6c
//   attribute word B (u32), 0x74 inode low half (u32), 0x84 name (NUL-
//   terminated within kNameBytes).
//
// Fields that are not read keep their places as reserved bytes.
//
// Thread contract: plain data.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(unsigned long) == 8 && sizeof(void*) == 8,
              "the legacy structures are laid out for LP64");

struct FSIUpdateIndexOffset90 {
  unsigned long id2;
  unsigned long id1;
  unsigned long afileNumber;
  unsigned long offset;
  unsigned long jobId;
  unsigned long reserved28;
  unsigned long flags;
  const char* text;
};
static_assert(offsetof(FSIUpdateIndexOffset90, id2) == 0x00, "layout");
static_assert(offsetof(FSIUpdateIndexOffset90, id1) == 0x08, "layout");
static_assert(offsetof(FSIUpdateIndexOffset90, afileNumber) == 0x10, "layout");
static_assert(offsetof(FSIUpdateIndexOffset90, offset) == 0x18, "layout");
static_assert(offsetof(FSIUpdateIndexOffset90, jobId) == 0x20, "layout");
static_assert(offsetof(FSIUpdateIndexOffset90, flags) == 0x30, "layout");
static_assert(offsetof(FSIUpdateIndexOffset90, text) == 0x38, "layout");
static_assert(sizeof(FSIUpdateIndexOffset90) == 0x40, "layout");

struct FSIMetaEntry {
  unsigned char reserved00[0x10];
  unsigned long id;
  unsigned char reserved18[0x20];
  const char* value;
};
static_assert(offsetof(FSIMetaEntry, id) == 0x10, "layout");
static_assert(offsetof(FSIMetaEntry, value) == 0x38, "layout");
static_assert(sizeof(FSIMetaEntry) == 64, "layout");

struct FSIUpdateIndexItem10 {
  unsigned long offset;
  unsigned long size;
  unsigned long mediaSize;
  unsigned char reserved18[0x38];
  unsigned long afileNumber;
  unsigned long flags;
  unsigned long mode;
  unsigned long modifiedTime;
  int32_t marker1;
  int32_t marker2;
  unsigned char reserved78[0x08];
  const char* path;
  const char* link;
  unsigned char reserved90[0x08];
  uint32_t metaCount;
  unsigned char reserved9c[0x04];
  const FSIMetaEntry* metaEntries;
};
static_assert(offsetof(FSIUpdateIndexItem10, offset) == 0x00, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, size) == 0x08, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, mediaSize) == 0x10, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, afileNumber) == 0x50, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, flags) == 0x58, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, mode) == 0x60, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, modifiedTime) == 0x68, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, marker1) == 0x70, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, marker2) == 0x74, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, path) == 0x80, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, link) == 0x88, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, metaCount) == 0x98, "layout");
static_assert(offsetof(FSIUpdateIndexItem10, metaEntries) == 0xa0, "layout");
static_assert(sizeof(FSIUpdateIndexItem10) == 0xa8, "layout");

struct CXFileHeader {
  static constexpr size_t kNameBytes = 1024;

  unsigned char reserved00[0x10];
  unsigned long mode;
  unsigned long owner1;
  unsigned long owner2;
  unsigned char reserved28[0x08];
  unsigned long attributesA;
  unsigned long size;
  unsigned long modifiedTime;
  unsigned char reserved48[0x20];
  uint32_t inodeHigh;
  uint32_t attributesB;
  unsigned char reserved70[0x04];
  uint32_t inodeLow;
  unsigned char reserved78[0x0c];
  char name[kNameBytes];
};
static_assert(offsetof(CXFileHeader, mode) == 0x10, "layout");
static_assert(offsetof(CXFileHeader, owner1) == 0x18, "layout");
static_assert(offsetof(CXFileHeader, owner2) == 0x20, "layout");
static_assert(offsetof(CXFileHeader, attributesA) == 0x30, "layout");
static_assert(offsetof(CXFileHeader, size) == 0x38, "layout");
static_assert(offsetof(CXFileHeader, modifiedTime) == 0x40, "layout");
static_assert(offsetof(CXFileHeader, inodeHigh) == 0x68, "layout");
static_assert(offsetof(CXFileHeader, attributesB) == 0x6c, "layout");
static_assert(offsetof(CXFileHeader, inodeLow) == 0x74, "layout");
static_assert(offsetof(CXFileHeader, name) == 0x84, "layout");
