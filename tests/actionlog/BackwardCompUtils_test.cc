/*
 * Tests the BackwardCompUtils conversions that turn legacy index records (afile offset records,
 * update-index items, file headers and single metadata entries) into Indexing command and item
 * messages. LegacyItem builds an FSIUpdateIndexItem10 whose string and entry pointers refer to
 * storage it owns. The fixture's Convert passes that record to convUIitemMsg with a fixed backup
 * time of 5000, and the results land in the shared cmd and db members, which cases reset before
 * reuse. The cases check flag mappings, GUID checks and derivation, metadata id matching, and the
 * container, extent and table forms. Others check pointer and count validation, and an end-to-end
 * run logs converted commands through a StreamDirectory and reads them back from the committed
 * files.
 */
#include "actionlog/BackwardCompUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actionlog/ActionLogValidator.h"
#include "actionlog/StreamDirectory.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoObjectGuid.h"
#include "platform/file/CZoFile.h"
#include "platform/metadata/ExtentNameConverter.h"
#include "platform/metadata/XMLMetaData.h"
#include "platform/msg/CNMessageBaseFileHandler.h"
#include "tests/actionlog/ActionLogTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::BackwardCompUtils;

// Metadata ids of the conversion.
constexpr unsigned long kContainerMarker = 0x195a22f;
constexpr unsigned long kVersionGuid = 0x85ed33a1;
constexpr unsigned long kObjectGuid = 0x2057f131;
constexpr unsigned long kParentGuid = 0x26bc1a27;
constexpr unsigned long kComponent = 0x60512130;
constexpr unsigned long kView = 0x57571a98;
constexpr unsigned long kDbId = 0x3ae0082c;
constexpr unsigned long kContainerPath = 0x5eb743e8;
constexpr unsigned long kMetaNumber = 0x4f5c5dc0;
constexpr unsigned long kObjectBackupType = 0x5ab6128c;
constexpr unsigned long kItemBackupTime = 0x686b2036;
constexpr unsigned long kExtentText = 0x706c8c36;
constexpr unsigned long kTableValue1 = 0x62acf3b1;
constexpr unsigned long kKeptRaw = 0x265a1918;
constexpr unsigned long kExtentNumber = 0x27718e32;
constexpr unsigned long kFirstSeen = 0x3ea34f2f;
constexpr unsigned long kGenericInt = 0x3c1d5e07;  // signed 32-bit in the dictionary
constexpr unsigned long kAttrLabel = 0x11a7e008;   // ItemAttributes text8
constexpr unsigned long kAttrStub = 0x11a7e042;    // ItemAttributes number42 (unsigned 32-bit)

// A legacy item with its own storage for texts and metadata entries.
class LegacyItem {
 public:
  // Zeroes the whole record first, so every pointer and count the test does not set is null or
  // zero. Several fields carry bits above 32 so the tests can see which outputs keep them. For
  // example, afileNumber 0x5'0000'0009 reads back as 9 in an FSItem but whole in extent items, and
  // mode 0x1'000081a4 reads back as 0x81a4.
  explicit LegacyItem(std::string path = "C:\\dir\\file") : m_path(std::move(path)) {
    std::memset(&m_item, 0, sizeof(m_item));
    m_item.offset = 0x1000;
    m_item.size = 0x1'0000'0010;
    m_item.mediaSize = 777;
    m_item.afileNumber = 0x5'0000'0009;
    m_item.mode = 0x1'000081a4;
    m_item.modifiedTime = 1600000000;
    // The record points into m_path, so it is only usable while this LegacyItem lives.
    m_item.path = m_path.c_str();
  }
  // Each value gets its own heap string, so earlier c_str() pointers stay valid when m_values
  // grows. metaEntries is re-pointed after every push because growing m_entries may move its
  // array. Duplicate ids are appended in order, and the method returns *this so calls chain.
  LegacyItem& Meta(unsigned long id, std::string value) {
    m_values.push_back(std::make_unique<std::string>(std::move(value)));
    FSIMetaEntry entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.id = id;
    entry.value = m_values.back()->c_str();
    m_entries.push_back(entry);
    m_item.metaEntries = m_entries.data();
    m_item.metaCount = static_cast<uint32_t>(m_entries.size());
    return *this;
  }
  // The GUIDs every item conversion checks for.
  LegacyItem& Guids() { return Meta(kObjectGuid, "obj-guid").Meta(kVersionGuid, "ver-guid"); }
  // Raw access lets tests overwrite pointers and counts directly, including with values that do
  // not match the owned storage.
  FSIUpdateIndexItem10* get() { return &m_item; }
  FSIUpdateIndexItem10* operator->() { return &m_item; }

 private:
  std::string m_path;
  // One unique_ptr per value, so the strings never move while entries point at them.
  std::vector<std::unique_ptr<std::string>> m_values;
  std::vector<FSIMetaEntry> m_entries;
  FSIUpdateIndexItem10 m_item;
};

class BackwardCompUtilsTest : public idxtest::PlatformTest {
 protected:
  // The fixed backup time of 5000 is what extent and table outputs report when the metadata
  // supplies none. Results accumulate in the members cmd and db.
  CZoError Convert(LegacyItem& item, int appType = 0, int options = 0, bool derive = false) {
    return BackwardCompUtils::convUIitemMsg(item.get(), appType, options, 5000, cmd, db, derive);
  }
  static std::string Message(const CZoError& e) { return FXErrorUtil::GetMessage(e); }
  static int Code(const CZoError& e) { return FXErrorUtil::GetErrNo(e); }
  Indexing::IdxCommand cmd;
  IdxMetadata::IdxDbInfo db;
};

// With the boolean true, the command type is 3 and the creation time is the low 32 bits of the
// last argument, so 0x1'0000'0064 gives 0x64. The afile number and both legacy ids also keep only
// their low 32 bits, for example 0x7'0000'0033 gives 0x33. Offset, jobId and flags keep all 64
// bits.
TEST_F(BackwardCompUtilsTest, AfileRecords) {
  std::string text = "legacy";
  FSIUpdateIndexOffset90 rec{};
  rec.id2 = 0xAAAA'0000'0002;
  rec.id1 = 0xBBBB'0000'0001;
  rec.afileNumber = 0x7'0000'0033;
  rec.offset = 0x1'2345'6789;
  rec.jobId = 0x9'0000'0001;
  rec.flags = 0x8000'0000'0000'0001;
  rec.text = text.c_str();
  Indexing::IdxCommand with;
  ASSERT_OK(BackwardCompUtils::convAfileMsg(&rec, true, with, 0x1'0000'0064));
  EXPECT_EQ(with.cmdType(), 3);
  const Indexing::IdxAfileInfo& a = *with.findAfileInfo();
  EXPECT_EQ(a.creationTime(), 0x64);
  EXPECT_EQ(a.afileNumber(), 0x33);
  EXPECT_EQ(a.legacyId2(), 2);
  EXPECT_EQ(a.legacyId1(), 1);
  EXPECT_EQ(a.offset(), 0x1'2345'6789);
  EXPECT_EQ(a.jobId(), 0x9'0000'0001);
  EXPECT_EQ(static_cast<uint64_t>(a.flags()), 0x8000'0000'0000'0001u);
  EXPECT_EQ(a.legacyText(), "legacy");
  EXPECT_FALSE(a.hasLogNumber());
  EXPECT_FALSE(with.hasItem());

  // A null text leaves legacyText unset rather than empty.
  rec.text = nullptr;
  Indexing::IdxCommand without;
  ASSERT_OK(BackwardCompUtils::convAfileMsg(&rec, false, without, 99));
  EXPECT_EQ(without.cmdType(), 4);
  EXPECT_FALSE(without.findAfileInfo()->hasCreationTime());
  EXPECT_FALSE(without.findAfileInfo()->hasLegacyText());

  // A null record fails with error number 22.
  CZoError error = BackwardCompUtils::convAfileMsg(nullptr, false, without, 0);
  EXPECT_EQ(Code(error), 22);
}

// Each row sets one legacy flag bit, or the two markers, and gives the FSItem flags that must
// result. Both markers set to 1 give 0x5. Bit 0x1000000 maps to 0x80000000 only when option 0x40
// is passed, and the last row's bits map to nothing.
TEST_F(BackwardCompUtilsTest, FileSystemItemFlags) {
  struct Case {
    unsigned long itemFlags;
    int marker1, marker2, options;
    uint32_t expected;
  } cases[] = {
      {0x2 | 0x40, 0, 0, 0, 0x202},
      {0, 1, 1, 0, 0x5},
      {0x20000, 0, 0, 0, 0x8},
      {0x800, 0, 0, 0, 0x10},
      {0x8, 0, 0, 0, 0x80},
      {0x200, 0, 0, 0, 0x400},
      {0x4, 0, 0, 0, 0x1000},
      {0x2000000, 0, 0, 0, 0x2000},
      {0x40000, 0, 0, 0, 0x80000},
      {0x80000, 0, 0, 0, 0x200000},
      {0x100000, 0, 0, 0, 0x8000000},
      {0x200000, 0, 0, 0, 0x10000000},
      {0x800000, 0, 0, 0, 0x20000000},
      {0x1000000, 0, 0, 0, 0},
      {0x1000000, 0, 0, 0x40, 0x80000000u},
      // Flags with no file-system meaning.
      {0x1 | 0x10 | 0x1000 | 0x10000, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.itemFlags);
    LegacyItem item;
    item.Guids();
    item->flags = c.itemFlags;
    item->marker1 = c.marker1;
    item->marker2 = c.marker2;
    // Convert writes into the shared cmd, so each row starts from an empty command.
    cmd = Indexing::IdxCommand();
    ASSERT_OK(Convert(item, 0, c.options));
    const Indexing::FSItem& fs = *cmd.findItem()->findFsItem();
    EXPECT_EQ(fs.flags(), c.expected);
    // Stored zero-extended, never sign-extended.
    EXPECT_EQ(fs.getint64(9, 0xcfee87), static_cast<int64_t>(c.expected));
  }
}

// Fills every field a plain file-system item consumes. The view, component and db id go to db
// rather than cmd, and no command type is set. The expected values show the decoded metadata: the
// meta number becomes 2, the backup time becomes 7, and objectBackupType "80000001" together with
// the label attribute gives flags 0x2000000 | 0x8000. The size keeps all 64 bits, while
// afileNumber and mode keep their low 32.
TEST_F(BackwardCompUtilsTest, FileSystemItemFields) {
  LegacyItem item("/data/a");
  item.Guids()
      .Meta(kParentGuid, "parent-guid")
      .Meta(kMetaNumber, "7FFFFFFFFFFFFFFA")
      .Meta(kObjectBackupType, "80000001")
      .Meta(kItemBackupTime, "7FFFFFFFFFFFFFFF")
      .Meta(kView, "view1")
      .Meta(kComponent, "comp1")
      .Meta(kDbId, "db1")
      .Meta(kGenericInt, "80000010")
      .Meta(kKeptRaw, "as-is 80")
      .Meta(kAttrLabel, "label");
  std::string link = "/target";
  item->link = link.c_str();
  ASSERT_OK(Convert(item));
  EXPECT_FALSE(cmd.hasCmdType());
  EXPECT_EQ(db.viewName(), "view1");
  EXPECT_EQ(db.componentName(), "comp1");
  EXPECT_EQ(db.dbId(), "db1");
  const Indexing::IdxItem& it = *cmd.findItem();
  const Indexing::FSItem& fs = *it.findFsItem();
  EXPECT_EQ(fs.size(), 0x1'0000'0010);
  EXPECT_EQ(fs.mediaSize(), 777);
  EXPECT_EQ(fs.objectGuid(), "obj-guid");
  EXPECT_EQ(fs.versionGuid(), "ver-guid");
  EXPECT_EQ(fs.parentGuid(), "parent-guid");
  EXPECT_EQ(fs.metaNumber(), 2);
  EXPECT_EQ(fs.backupTime(), 7);
  EXPECT_EQ(fs.flags(), 0x2000000u | 0x8000u);  // objectBackupType 1, label set
  EXPECT_EQ(fs.path(), "/data/a");
  EXPECT_EQ(fs.link(), "/target");
  EXPECT_EQ(fs.offset(), 0x1000);
  EXPECT_EQ(fs.afileNumber(), 9);
  EXPECT_EQ(fs.mode(), 0x81a4);
  EXPECT_EQ(fs.modifiedtime(), 1600000000);

  // What the conversion did not consume went to the item's metadata record,
  // decoded (or as given for the raw id), and reads back through the platform.
  ASSERT_TRUE(it.hasMetaData());
  // Reads the leftover metadata back through XMLMetaData. Keying the map by id means the size
  // check also catches any id that appears twice.
  databrowse::BrowseItem browse;
  browse.setMetaData(*it.findMetaData());
  std::vector<XPathMetaData> entries;
  XMLMetaData xml;
  ASSERT_EQ(xml.getXpathMetaData(&browse, entries, false), 0);
  std::map<int64_t, std::string> values;
  for (const auto& e : entries) values[e.m_id] = e.m_value;
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(values[kGenericInt], "16");
  EXPECT_EQ(values[kKeptRaw], "as-is 80");
  EXPECT_EQ(values[kAttrLabel], "label");
}

// Flags 0x100 with 0x4000000 give command type 1, while 0x400 or 0x100 alone give type 2 and skip
// the GUID check. With no flags the type stays unset and the object GUID is required. Option 0x8
// drops that requirement but still needs the version GUID. Failures carry error number 10001 and
// name the path.
TEST_F(BackwardCompUtilsTest, CommandTypeAndGuidChecks) {
  struct Case {
    unsigned long flags;
    int options;
    bool guids;
    int64_t cmdType;  // -1: not set
    const char* error;
  } cases[] = {
      {0x100 | 0x4000000, 0, true, 1, nullptr},
      {0x400, 0, false, 2, nullptr},  // type 2: no GUID check
      {0x100, 0, false, 2, nullptr},
      {0, 0, false, -1, "Object Guid missing for path [C:\\dir\\file]"},
      {0x400, 0x8, false, -1, "Version Guid missing for path [C:\\dir\\file]"},
      {0x4000000, 0, false, 1, "Object Guid missing for path [C:\\dir\\file]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    LegacyItem item;
    if (c.guids) item.Guids();
    item->flags = c.flags;
    cmd = Indexing::IdxCommand();
    CZoError error = Convert(item, 0, c.options);
    // A cmdType of -1 in the table means the command must have no type at all.
    if (c.cmdType < 0) {
      EXPECT_FALSE(cmd.hasCmdType());
    } else {
      EXPECT_EQ(cmd.cmdType(), c.cmdType);
    }
    if (c.error == nullptr) {
      EXPECT_OK(error);
    } else {
      ASSERT_TRUE(error.IsError());
      EXPECT_EQ(Code(error), 10001);
      EXPECT_EQ(Message(error), c.error);
    }
    // The item is in the command even when a GUID check fails, so it is built before the checks
    // run.
    EXPECT_TRUE(cmd.hasItem());
  }
  // Option 0x8 skips only the object GUID check.
  LegacyItem versionOnly;
  versionOnly.Meta(kVersionGuid, "v");
  cmd = Indexing::IdxCommand();
  EXPECT_OK(Convert(versionOnly, 0, 0x8));
}

// With derive set and no GUID metadata, the object and parent GUIDs come from the path, with the
// form depending on the app type. Type 0 prefixes the path with a backslash and splits on
// backslashes. Types 63, 64 and 3 keep the slash path, and type 7 prefixes a backslash and uses a
// bare backslash as the parent. The lambda ignores GetObjectGuid's return value and returns only
// the string.
TEST_F(BackwardCompUtilsTest, GuidDerivation) {
  auto guid = [](const std::string& path, bool flag, char sep) {
    std::string g;
    (void)GetObjectGuid(path, flag, sep, g);
    return g;
  };
  struct Case {
    const char* path;
    int appType;
    const char* fixed;
    const char* parent;
    bool flag;
    char sep;
  } cases[] = {
      {"C:\\Dir\\File", 0, "\\C:\\Dir\\File", "\\C:\\Dir", true, '\\'},
      {"/U/a/B", 63, "/U/a/B", "/U/a", true, '/'},
      {"/U/a/B", 64, "/U/a/B", "/U/a", false, '/'},
      {"/L/x", 3, "/L/x", "/L", true, '/'},
      {"/L/x", 7, "\\/L/x", "\\", true, '\\'},
  };
  // Upper-case letters, so that the case flag shows: folded for type 63
  // (and Windows paths), kept for type 64.
  ASSERT_EQ(guid("/U/a/B", true, '/'), guid("/u/a/b", false, '/'));
  // Together with the line above, this shows that the boolean selects case folding: true folds
  // "/U/a/B" to the same GUID as lower case, false keeps it distinct.
  ASSERT_NE(guid("/U/a/B", true, '/'), guid("/U/a/B", false, '/'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LegacyItem item(c.path);
    cmd = Indexing::IdxCommand();
    ASSERT_OK(Convert(item, c.appType, 0, true));
    const Indexing::FSItem& fs = *cmd.findItem()->findFsItem();
    EXPECT_EQ(fs.objectGuid(), guid(c.fixed, c.flag, c.sep));
    EXPECT_EQ(fs.parentGuid(), *c.parent ? guid(c.parent, c.flag, c.sep) : "");
    std::string version;
    (void)GetVersionGuid2(0x5'0000'0009, 0x1000, version);
    EXPECT_EQ(fs.versionGuid(), version);
  }
  // The views that derive without being asked, and GUIDs from the metadata
  // are kept.
  for (const char* view : {"[System State]", "[OCS]", "SmartContent"}) {
    LegacyItem item;
    item.Meta(kView, view).Meta(kObjectGuid, "given");
    db = IdxMetadata::IdxDbInfo();
    cmd = Indexing::IdxCommand();
    ASSERT_OK(Convert(item));
    EXPECT_EQ(cmd.findItem()->findFsItem()->objectGuid(), "given");
    EXPECT_FALSE(cmd.findItem()->findFsItem()->versionGuid().empty());
  }
}

// The version GUID and container marker ids match on their low 32 bits alone, so the marker with a
// high half still turns the item into an FSExtentItem, with no FSItem. Without a container path
// its flags are 0x2. Of two parent GUID entries, the later one is stored.
TEST_F(BackwardCompUtilsTest, MetadataIdMatching) {
  // The container marker and the version GUID compare only the low half.
  LegacyItem item;
  item.Meta(kObjectGuid, "o")
      .Meta(0x1234'0000'0000 | kVersionGuid, "v")
      .Meta(kParentGuid, "p1")
      .Meta(kParentGuid, "p2")  // the later one wins
      .Meta(0x1'0000'0000 | kContainerMarker, "ignored");
  ASSERT_OK(Convert(item));
  const Indexing::FSExtentItem& ext = *cmd.findItem()->findFsExtentItem();
  EXPECT_EQ(ext.containerVersionGuid(), "v");
  EXPECT_EQ(ext.containerParentGuid(), "p2");
  EXPECT_EQ(ext.flags(), 0x2u);
  EXPECT_FALSE(cmd.findItem()->hasFsItem());

  // An object GUID id with a high half is a kept entry, decoded as text.
  LegacyItem kept;
  // The object GUID id with high bits set does not match, so it goes to the item's metadata and
  // the real GUID is untouched.
  kept.Guids().Meta(0x1'0000'0000 | kObjectGuid, "other");
  cmd = Indexing::IdxCommand();
  ASSERT_OK(Convert(kept));
  EXPECT_EQ(cmd.findItem()->findFsItem()->objectGuid(), "obj-guid");
  EXPECT_TRUE(cmd.findItem()->hasMetaData());

  // A decoder failure ends the call; what came before stays.
  LegacyItem bad;
  // "123" fails to decode as a meta number, giving error 1001. The view that was read before it is
  // already stored in db, and the item is already in cmd.
  bad.Meta(kView, "v9").Meta(kMetaNumber, "123");
  cmd = Indexing::IdxCommand();
  db = IdxMetadata::IdxDbInfo();
  CZoError error = Convert(bad);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(Code(error), 1001);
  EXPECT_EQ(db.viewName(), "v9");
  EXPECT_TRUE(cmd.hasItem());

  // Attribute entries drive the file-system flags through the record.
  LegacyItem stub;
  // number42 set to 1 in the attributes record turns on FSItem flag 0x4000000.
  stub.Guids().Meta(kAttrStub, "00000001");
  cmd = Indexing::IdxCommand();
  ASSERT_OK(Convert(stub));
  EXPECT_EQ(cmd.findItem()->findMetaData()->findAttributes()->number42(), 1);
  EXPECT_EQ(cmd.findItem()->findFsItem()->flags(), 0x4000000u);
}

// The container marker plus a container path give extent flags 0x3. Size keeps its low 32 bits
// (0x10), the afile number stays whole, the backup time is Convert's 5000, and the item's own path
// moves into the contained-item metadata.
TEST_F(BackwardCompUtilsTest, ContainerItems) {
  // First form with a container path from the metadata.
  LegacyItem first("\\inner\\item");
  first.Guids().Meta(kParentGuid, "p").Meta(kContainerMarker, "").Meta(kContainerPath, "\\vol\\c");
  ASSERT_OK(Convert(first));
  const Indexing::IdxItem& it = *cmd.findItem();
  EXPECT_EQ(it.findFsExtentItem()->containerPath(), "\\vol\\c");
  EXPECT_EQ(it.findFsExtentItem()->flags(), 0x3u);
  EXPECT_EQ(it.findFsExtentItem()->afileNumber(), 0x5'0000'0009);
  EXPECT_EQ(it.findFsExtentItem()->size(), 0x10);
  EXPECT_EQ(it.findFsExtentItem()->backupTime(), 5000);
  EXPECT_EQ(it.findMetaData()->findContainedItem()->itemPath(), "\\inner\\item");

  // Without a parent GUID.
  LegacyItem orphan;
  orphan.Guids().Meta(kContainerMarker, "");
  cmd = Indexing::IdxCommand();
  CZoError error = Convert(orphan);
  EXPECT_EQ(Code(error), 10001);
  EXPECT_EQ(Message(error), "Parent Guid missing for path [C:\\dir\\file]");

  // Second form: split of the container path.
  struct Split {
    const char* path;
    int appType;
    int64_t id;
    const char* container;
    bool ok;
  } splits[] = {
      {"\\vol\\dir\\1a", 0, 42, "\\vol\\dir", true},
      {"\\vol\\dir\\zz", 0, 0, "\\vol\\dir", true},
      {"\\1a", 0, 42, "", true},
      {"novolume", 0, 0, "novolume", false},
      {"/u/d/v", 64, 31, "/u/d", true},
      {"u\\d\\10", 64, 32, "u\\d", true},
      {"/u/d/10", 63, 32, "/u/d", true},
      {"/l/d/2", 3, 2, "/l/d", true},
  };
  for (const auto& s : splits) {
    SCOPED_TRACE(s.path);
    LegacyItem second(s.path);
    second.Guids().Meta(kParentGuid, "p");
    second->flags = 0x400000;
    cmd = Indexing::IdxCommand();
    error = Convert(second, s.appType);
    EXPECT_EQ(!error.IsError(), s.ok) << error.AsString();
    const Indexing::FSExtentItem& ext = *cmd.findItem()->findFsExtentItem();
    if (s.ok) {
      EXPECT_EQ(ext.id(), s.id);
    }
    // Even on failure the whole path is written as the container path, and the parent GUID is set
    // too.
    EXPECT_EQ(ext.containerPath(), s.container);
    EXPECT_EQ(ext.containerParentGuid(), "p");  // written whatever the split gave
    if (!s.ok) {
      EXPECT_EQ(Code(error), 22);
    }
  }
}

// EXTENTVIEW with flags 0x8000000 | 0x10000000 gives an ExtentItem with flags 0x3, id 42 from
// "1a", meta number 5, and backup time 2 from the first-seen entry. As in container items, the
// afile number stays whole and the size keeps its low 32 bits.
TEST_F(BackwardCompUtilsTest, ExtentView) {
  LegacyItem item("\\vol\\file\\1a");
  item.Meta(kView, "EXTENTVIEW")
      .Meta(kExtentNumber, "80000005")
      .Meta(kExtentText, "text")
      .Meta(kFirstSeen, "7FFFFFFFFFFFFFFA");
  item->flags = 0x8000000 | 0x10000000;
  ASSERT_OK(Convert(item));  // no GUID check for extents
  const Indexing::ExtentItem& ext = *cmd.findItem()->findExtentItem();
  EXPECT_EQ(ext.id(), 42);
  EXPECT_EQ(ext.metaNumber(), 5);
  EXPECT_EQ(ext.metaText(), "text");
  EXPECT_EQ(ext.backupTime(), 2);
  EXPECT_EQ(ext.flags(), 0x3u);
  EXPECT_EQ(ext.afileNumber(), 0x5'0000'0009);
  EXPECT_EQ(ext.size(), 0x10);

  struct Case {
    const char* path;
    int appType, options;
    const char* firstSeen;  // null: none
    const char* error;
  } cases[] = {
      {"\\vol\\file", 106, 0x8, nullptr, nullptr},  // message checked below
      {"\\vol\\x\\1", 106, 0x8, "7FFFFFFFFFFFFFF8", "First seen backup time required"},
      {"\\vol\\x\\1", 106, 0, nullptr, ""},
      {"nodelimiter", 0, 0, nullptr,
       "Failed to get Extent Id from path [nodelimiter] delimiter=[\\]"},
  };
  {
    // App type 106 with option 0x8 requires a first-seen time. The error message prints the full
    // id, 2^40, while the stored id keeps only its low 32 bits, which are 0.
    LegacyItem missing("\\vol\\x\\100000000");
    missing.Meta(kView, "EXTENTVIEW");
    cmd = Indexing::IdxCommand();
    CZoError error = Convert(missing, 106, 0x8);
    EXPECT_EQ(Code(error), 22);
    EXPECT_EQ(Message(error),
              "First seen backup time required for extent view is missing. Extent ID "
              "[1099511627776] path [\\vol\\x\\100000000]");
    EXPECT_EQ(cmd.findItem()->findExtentItem()->id(), 0);  // low 32 bits of 2^40
  }
  for (const auto& c : cases) {
    // Rows whose expected error is null are covered elsewhere, so they are skipped here.
    if (c.error == nullptr) continue;
    SCOPED_TRACE(c.path);
    LegacyItem e(c.path);
    e.Meta(kView, "EXTENTVIEW");
    if (c.firstSeen) e.Meta(kFirstSeen, c.firstSeen);
    cmd = Indexing::IdxCommand();
    CZoError error = Convert(e, c.appType, c.options);
    // An empty expected error means success; without a first-seen time the backup time falls back
    // to Convert's 5000.
    if (*c.error == '\0') {
      EXPECT_OK(error);
      EXPECT_EQ(cmd.findItem()->findExtentItem()->backupTime(), 5000);
    } else {
      // rfind with position 0 checks the message for a prefix only.
      EXPECT_EQ(Message(error).rfind(c.error, 0), 0u) << Message(error);
    }
  }
  // The item conversion decodes that id as kept metadata first; the extent
  // conversion alone reports it in its own words.
  LegacyItem badNumber("\\v\\1");
  badNumber.Meta(kExtentNumber, "x");
  Indexing::ExtentItem extent;
  // Called directly, the extent conversion wraps the decode failure. The message gives
  // kExtentNumber in decimal (0x27718e32 is 661753394) and the inner code 1001.
  CZoError error = BackwardCompUtils::convExtentUIitemMsg(badNumber.get(), 1, extent, 0, 0);
  EXPECT_EQ(Message(error), "Failed to decode metadata for type [661753394], return value [1001]");
}

// TABLEVIEW needs no GUIDs. With marker1 set to 3 the flags come out as 1, the afile number keeps
// its low 32 bits (9), and the backup time is Convert's 5000.
TEST_F(BackwardCompUtilsTest, TableViews) {
  LegacyItem table("t/row");
  table.Meta(kView, "TABLEVIEW");
  table->marker1 = 3;
  ASSERT_OK(Convert(table));
  const Indexing::TableViewItem& t = *cmd.findItem()->findTableViewItem();
  EXPECT_EQ(t.flags(), 1u);
  EXPECT_EQ(t.afileNumber(), 9);
  EXPECT_EQ(t.path(), "t/row");
  EXPECT_EQ(t.backupTime(), 5000);

  LegacyItem ext("t/row2");
  ext.Guids()
      .Meta(kView, "TBLVIEW")
      .Meta(kParentGuid, "p")
      .Meta(kTableValue1, "7FFFFFFFFFFFFFF9")
      .Meta(kObjectBackupType, "80000001");
  cmd = Indexing::IdxCommand();
  ASSERT_OK(Convert(ext));
  // For TBLVIEW, objectBackupType "80000001" gives flag 0x8, and the item carries all three GUIDs.
  const Indexing::ExtendedTableViewItem& x = *cmd.findItem()->findExtendedTableViewItem();
  EXPECT_EQ(x.flags(), 0x8u);
  EXPECT_EQ(x.tableValue1(), 1);
  EXPECT_EQ(x.objectGuid(), "obj-guid");
  EXPECT_EQ(x.parentGuid(), "p");
  EXPECT_EQ(x.versionGuid(), "ver-guid");

  // TBLVIEW runs the GUID checks first.
  LegacyItem noGuid("t/row3");
  noGuid.Meta(kView, "TBLVIEW");
  cmd = Indexing::IdxCommand();
  EXPECT_EQ(Code(Convert(noGuid)), 10001);
}

TEST_F(BackwardCompUtilsTest, FileHeader) {
  // The header is heap-allocated and zeroed, so its unset fields and name bytes start empty.
  auto header = std::make_unique<CXFileHeader>();
  std::memset(header.get(), 0, sizeof(CXFileHeader));
  header->attributesA = 0x800;
  header->inodeHigh = 1;
  header->inodeLow = 2;
  header->mode = 0x1'000041ed;
  header->owner1 = 1000;
  header->owner2 = 100;
  header->size = 4096;
  header->modifiedTime = 77;
  std::strcpy(header->name, "name.txt");
  Indexing::IdxItem item;
  // The inode joins inodeHigh and inodeLow as high and low 32-bit halves, and mode keeps its low
  // 32 bits. Attribute 0x800 maps to flag 0x200000. A non-null link string, even an empty one,
  // sets the link; a null one leaves it absent, as the loop below shows.
  ASSERT_OK(BackwardCompUtils::convHeadertoItemMsg(header.get(), 9, 0x40, "", 12, 0, item));
  const Indexing::FSItem& fs = *item.findFsItem();
  EXPECT_EQ(fs.flags(), 0x200000u);
  EXPECT_EQ(fs.inode(), (int64_t{1} << 32) + 2);
  EXPECT_EQ(fs.mode(), 0x41ed);
  EXPECT_EQ(fs.path(), "name.txt");
  EXPECT_EQ(fs.userId(), 1000);
  EXPECT_TRUE(fs.hasLink());
  EXPECT_EQ(fs.link(), "");
  EXPECT_EQ(fs.afileNumber(), 9);
  EXPECT_EQ(fs.offset(), 0x40);
  EXPECT_EQ(fs.mediaSize(), 12);

  const struct {
    uint64_t a;
    uint32_t b;
    uint32_t flags;
  } bits[] = {{0x100000000000ull, 0, 0x2},
              {0, 0x100, 0x10},
              {0x10000000000ull, 0, 0x80},
              {0, 0x8, 0x200},
              {0, 0x40, 0x400},
              {0x20000000000000ull, 0, 0x1000},
              {0x8000000000ull, 0, 0x80000},
              {0, 0x1000, 0x8000000},
              {0x2000, 0, 0x10000000}};
  for (const auto& b : bits) {
    header->attributesA = b.a;
    header->attributesB = b.b;
    Indexing::IdxItem one;
    ASSERT_OK(BackwardCompUtils::convHeadertoItemMsg(header.get(), 1, 0, nullptr, 0, 0, one));
    EXPECT_EQ(one.findFsItem()->flags(), b.flags);
    EXPECT_FALSE(one.findFsItem()->hasLink());
  }

  // A name without its NUL is read within the header only.
  std::memset(header->name, 'n', CXFileHeader::kNameBytes);
  Indexing::IdxItem unbounded;
  ASSERT_OK(BackwardCompUtils::convHeadertoItemMsg(header.get(), 1, 0, nullptr, 0, 0, unbounded));
  EXPECT_EQ(unbounded.findFsItem()->path().size(), CXFileHeader::kNameBytes);

  EXPECT_EQ(Code(BackwardCompUtils::convHeadertoItemMsg(nullptr, 1, 0, nullptr, 0, 0, item)), 22);

  char value[] = "vg";
  // A single metadata entry with the version GUID id sets the FSItem's version GUID. An unknown id
  // with a null value still succeeds.
  ASSERT_OK(BackwardCompUtils::convMetatoItemMeta(0x85ed33a1, value, item, 0));
  EXPECT_EQ(item.findFsItem()->versionGuid(), "vg");
  ASSERT_OK(BackwardCompUtils::convMetatoItemMeta(0x1234, nullptr, item, 0));
}

TEST_F(BackwardCompUtilsTest, UntrustedPointersAndCounts) {
  // A null item fails with 22 before any output is written.
  EXPECT_EQ(Code(BackwardCompUtils::convUIitemMsg(nullptr, 0, 0, 0, cmd, db, false)), 22);

  LegacyItem noEntries;
  noEntries->metaCount = 3;  // no array behind it
  EXPECT_EQ(Code(Convert(noEntries)), 22);

  LegacyItem garbage;
  garbage.Guids();
  // The GUID entries exist, but a count far beyond them is still rejected with 22.
  garbage->metaCount = 0xFFFFFFFF;
  EXPECT_EQ(Code(Convert(garbage)), 22);

  LegacyItem nullValue;
  nullValue.Guids();
  // The local array outlives the call; its one entry has a null value pointer, which fails with
  // 22.
  FSIMetaEntry entries[1];
  std::memset(entries, 0, sizeof(entries));
  entries[0].id = kView;
  nullValue->metaEntries = entries;
  nullValue->metaCount = 1;
  EXPECT_EQ(Code(Convert(nullValue)), 22);

  LegacyItem nullPath;
  nullPath->path = nullptr;
  cmd = Indexing::IdxCommand();
  CZoError error = Convert(nullPath);
  // A null path is reported as empty brackets in the GUID error.
  EXPECT_EQ(Message(error), "Object Guid missing for path []");
}

// Legacy records converted and logged through a stream directory come out
// as validated logs whose commands read back with their fields.
TEST_F(BackwardCompUtilsTest, ConvertedRecordsBecomeValidLogs) {
  // Five file-system items with app type 63 and backup time 9000 are logged, then one afile
  // command. The directory is then committed, and the two resulting log files are validated and
  // read back in order.
  const std::string base = root() + "/logs";
  Indexing::StreamInfo info = altest::MakeStreamInfo("s1");
  I2::StreamDirectory dir;
  ASSERT_OK(dir.Initialize(base, info, 3));

  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    LegacyItem item("/data/f" + std::to_string(i));
    item.Guids().Meta(kView, "FSVIEW").Meta(kComponent, "c1").Meta(kDbId, "db1");
    item->flags = 0x2;
    item->offset = 100 + i;
    Indexing::IdxCommand command;
    IdxMetadata::IdxDbInfo view;
    ASSERT_OK(BackwardCompUtils::convUIitemMsg(item.get(), 63, 0, 9000, command, view, false));
    bool full = false;
    std::string logName;
    ASSERT_OK(dir.LogCommand(view, command, nullptr, full, logName));
  }
  FSIUpdateIndexOffset90 afile{};
  afile.afileNumber = 12;
  Indexing::IdxCommand afileCmd;
  ASSERT_OK(BackwardCompUtils::convAfileMsg(&afile, true, afileCmd, 55));
  // The afile command carries no view of its own, so one matching the items' view, component and
  // db id is built here. That makes it land in the same component directory.
  IdxMetadata::IdxDbInfo view = altest::MakeDb("FSVIEW", "c1");
  view.setDbId("db1");
  bool full = false;
  std::string logName;
  ASSERT_OK(dir.LogCommand(view, afileCmd, nullptr, full, logName));
  std::vector<I2::ViewComponentLog_t> closed;
  ASSERT_OK(dir.CloseAllOpenLogsAndCommit(closed));

  const std::string componentDir = base + "/s1/FSVIEW/c1";
  std::vector<int64_t> offsets;
  std::vector<int64_t> types;
  for (const char* name : {"00000001.al", "00000002.al"}) {
    std::string path = componentDir + "/" + name;
    I2::ActionLogValidator validator;
    ASSERT_OK(validator.deepLogFileValidation(path));
    CZoFile file;
    ASSERT_OK(file.Open(path.c_str(), CZoFile::kReadOnly, 0));
    // Reading starts 40 bytes into the file, and records other than command lists are skipped.
    ASSERT_OK(file.Seek(40, CZoFile::kFromStart));
    CNMessageBaseFileHandler reader(&file);
    std::unique_ptr<CNMessageBase> record;
    while (reader.GetObjectFromFile(record) == 0) {
      if (record->getTag() != Indexing::IdxCommandList::kTag) continue;
      for (const auto& c : static_cast<Indexing::IdxCommandList&>(*record).commands()) {
        types.push_back(c.cmdType());
        if (c.cmdType() != 0) continue;
        const Indexing::FSItem& fs = *c.findItem()->findFsItem();
        offsets.push_back(fs.offset());
        EXPECT_EQ(fs.flags(), 0x2u);
        EXPECT_EQ(fs.objectGuid(), "obj-guid");
        EXPECT_EQ(fs.backupTime(), 9000);
      }
    }
  }
  EXPECT_EQ(offsets, (std::vector<int64_t>{100, 101, 102, 103, 104}));
  // File-system items read back with command type 0, and the afile command, converted with the
  // boolean true, has type 3. The offsets come back in logging order across both files.
  EXPECT_EQ(types, (std::vector<int64_t>{0, 0, 0, 0, 0, 3}));
}

}  // namespace
