// XMLMetaData: the metadata dictionary and the conversion between metadata
// entries (id, value text) and the fields of an item's metadata record
// (IdxMetadata::IdxMetaData and its sub-records).
//
// Every metadata id the platform knows has one dictionary entry: its type
// (1 and 2 text; 3 signed byte; 4 unsigned byte; 5, 6 signed and unsigned
// 16-bit; 7, 8 32-bit; 9, 10 64-bit), its name, and the field of the
// metadata record that holds its value:
//  - a named field (ItemAttributes text8, number42, mark28, mark29;
//    ContainedItem itemPath; IdxMetaData mark67), or
//  - a text field of IdxMetaData of its own: slot kGenericSlotBase plus the
//    entry's place in the dictionary, field hash = the id's low 24 bits.
// Values arrive already converted to decimal text (numeric types) or as
// text; a value that a numeric field cannot hold is refused.
//
// setXpathMetaData writes entries into a metadata record (created when the
// pointer is null). An id the dictionary does not know is kept whole in a
// list of its own (kUnknownSlot) and is not reported back, having no type.
// A value its numeric field cannot hold makes it return non-zero, and the
// record then holds the entries before the refused one. getXpathMetaData reads back every entry a
// browse item's metadata record holds, in dictionary order, with the type
// code 10000 plus the entry's type.
//
// A process may add ids of its own (AddEntry) before it converts records.
//
// Thread contract: safe for concurrent access (the dictionary is guarded;
// records REQUIRE external synchronization as always).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CNMessageBase;

// One metadata entry, as the platform hands it out.
class XPathMetaData {
 public:
  XPathMetaData() = default;
  XPathMetaData(const XPathMetaData&) = default;
  XPathMetaData(XPathMetaData&&) noexcept = default;
  XPathMetaData& operator=(const XPathMetaData&) = default;
  XPathMetaData& operator=(XPathMetaData&&) noexcept = default;
  ~XPathMetaData() = default;

  int64_t m_id = 0;
  std::string m_xpath;  // the dictionary's name of the id
  std::string m_value;
  int32_t m_typeCode = 0;  // 10000 + metadata type
  bool m_isAttribute = false;
  bool m_isList = false;
};

class XMLMetaData {
 public:
  static constexpr int32_t kTypeCodeBase = 10000;
  static constexpr uint32_t kGenericSlotBase = 0x10000;
  // Entries of ids the dictionary does not know: a list of texts, each the
  // id in 16 hex digits, ":" and the value.
  static constexpr uint32_t kUnknownSlot = 0x20000;
  static constexpr uint32_t kUnknownHash = 0x0ff1ce;
  // Results of the two conversions.
  static constexpr int kOk = 0;
  static constexpr int kBadValue = 2;
  static constexpr int kBadRecord = 3;

  // Where a dictionary entry's value lives.
  enum class Target {
    kGeneric,
    kAttributesText8,
    kAttributesNumber42,
    kAttributesMark28,
    kAttributesMark29,
    kContainedItemPath,
    kMark67,
  };
  struct Entry {
    int64_t id;
    int32_t type;  // metadata type (may be any number for ids a process adds)
    const char* name;
    Target target;
  };

  XMLMetaData() = default;

  // Writes `entries` into `record`, an IdxMetadata::IdxMetaData (made when
  // null). `nameSpace` must be 100 (the browse namespace); others are
  // kBadRecord.
  int setXpathMetaData(CNMessageBase*& record, std::vector<XPathMetaData> entries, short nameSpace);
  // Reads the entries held by the metadata record of `browseItem` (a
  // databrowse::BrowseItem) into `entries` (appended). `withLists` is kept
  // for callers and changes nothing.
  int getXpathMetaData(CNMessageBase* browseItem, std::vector<XPathMetaData>& entries,
                       bool withLists);

  // Adds an id to the process's dictionary (or changes the type of one
  // added before). False for an id built into the dictionary.
  static bool AddEntry(int64_t id, int32_t type, const std::string& name);
  // The dictionary entry of an id; false when unknown.
  static bool FindEntry(int64_t id, Entry& entry);
  // Number of getXpathMetaData calls since load (tests count lookups).
  static uint64_t ReadCount();
};

// Registration of the record classes of the two namespaces. The classes
// register themselves at load, so these only make sure of it; calling them
// again does nothing.
namespace databrowse {
void RegisterSubsystem();
}
namespace IdxMetadata {
void RegisterSubsystem();
}
