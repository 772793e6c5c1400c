/*
 * Checks how GetExtendedOptionsForSynthfull turns a restore record, a view/component map and
 * optional browse data into named options and extra flag bits. Each test zeroes a record, sets
 * only the fields under test, calls the function through the fixture's Build, and compares the
 * resulting options, read back as name=value lines, and the flags with expected values. The
 * options and flags are reset before each case so that one case's results do not carry into the
 * next. The error cases show how far the call gets before it fails, and what it has already added
 * by then.
 */
#include "sort/SynthFullOptions.h"

#include <cstring>

#include "platform/base/FXErrorUtil.h"
#include "tests/sort/RestoreTestUtil.h"

namespace {

using I2::GetExtendedOptionsForSynthfull;
using I2::IdxToViewComponentIdMap_t;
using I2::RestoreRecord;

// Zeroes every byte, so each case sets only the field it tests. A zero field reads as absent,
// which is why the blank record adds no option.
RestoreRecord Blank() {
  RestoreRecord r;
  std::memset(&r, 0, sizeof(r));
  return r;
}

// The options as "name=value" lines (integers as "#n").
std::vector<std::string> Lines(const CExtendedOptions& options) {
  std::vector<std::string> lines;
  for (const auto& option : options.options()) {
    // Text options keep their text, and integer options get a # prefix, so an integer 1 and a text
    // "1" stay distinct in the expected lists.
    lines.push_back(
        option.first + "=" +
        (option.second.isText ? option.second.text : "#" + std::to_string(option.second.number)));
  }
  return lines;
}

// m_flags starts at 0x10000 so the tests show that the call sets its bits on top of the existing
// ones and keeps the rest, as 0x10002 and 0x10800 do.
class SynthFullOptionsTest : public idxtest::PlatformTest {
 protected:
  CZoError Build(const RestoreRecord& record, const databrowse::BrowseDataList* browse = nullptr) {
    return GetExtendedOptionsForSynthfull(record, m_map, browse, m_options, m_flags);
  }
  // Only index 3 is known. The blank record's index 0 adds nothing, and index 5 fails the call.
  IdxToViewComponentIdMap_t m_map{{3, {"view3", "comp3"}}};
  CExtendedOptions m_options;
  INT64 m_flags = 0x10000;
};

TEST_F(SynthFullOptionsTest, ABlankRecordAddsNothing) {
  ASSERT_OK(Build(Blank()));
  EXPECT_TRUE(m_options.empty());
  EXPECT_EQ(0x10000, m_flags);
}

TEST_F(SynthFullOptionsTest, OptionsOfTheRecordFields) {
  struct Case {
    const char* name;
    void (*fill)(RestoreRecord&);
    std::vector<std::string> options;
    INT64 flags;
  };
  // Each GUID byte is written low nibble first, in lowercase hex: 0x1F becomes f1, 0xA0 becomes
  // 0a, and 0x01 at index 15 ends the string in 10. The last-seen pair needs a non-zero
  // appearance. First-seen time, last-seen and view data each add 0x2 to the flags, while flag bit
  // 3 adds 0x800.
  const Case cases[] = {
      {"flag bits 4 and 6",
       [](RestoreRecord& r) { r.flags = 0x50; },
       {"FileRestoredAsExtent=#1", "stubRestoredAsData=#1"},
       0x10000},
      {"last seen",
       [](RestoreRecord& r) { r.lastSeenAppearance = 0x1A; },
       {"lastAppearance=000000000000001A", "lastSeenJobId=0000000000000000"},
       0x10002},
      {"job id without appearance", [](RestoreRecord& r) { r.lastSeenJobId = 9; }, {}, 0x10000},
      {"first seen",
       [](RestoreRecord& r) { r.firstSeenTime = 0xABCDEF0123456789ull; },
       {"firstSeenTime=ABCDEF0123456789"},
       0x10002},
      {"view and component",
       [](RestoreRecord& r) { r.viewComponentIdx = 3; },
       {"componentId=comp3", "viewId=view3"},
       0x10002},
      {"bit 3", [](RestoreRecord& r) { r.flags = 0x8; }, {}, 0x10800},
      {"version GUID with bit 0",
       [](RestoreRecord& r) {
         // With flag bit 0 set, versionId gets a prefix in front of the same nibble-swapped hex.
         const unsigned char guid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                         0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
         std::memcpy(r.versionGuid, guid, 16);
         r.flags = 0x1;
       },
       {"versionId=qorn_1032547698badcfe0011223344556677"},
       0x10000},
      {"version GUID without bit 0",
       [](RestoreRecord& r) { r.versionGuid[0] = 0x1F; },
       {"versionId=f1000000000000000000000000000000"},
       0x10000},
      {"object and parent GUIDs",
       [](RestoreRecord& r) {
         r.objectGuid[15] = 0x01;
         r.parentGuid[0] = 0xA0;
       },
       {"objectGuid=00000000000000000000000000000010",
        "parentGuid=0a000000000000000000000000000000"},
       0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_options.clear();
    m_flags = 0x10000;
    RestoreRecord record = Blank();
    c.fill(record);
    ASSERT_OK(Build(record));
    EXPECT_EQ(c.options, Lines(m_options));
    EXPECT_EQ(c.flags, m_flags);
  }
}

TEST_F(SynthFullOptionsTest, AnUnknownViewComponentStopsAfterTheEarlierSteps) {
  RestoreRecord record = Blank();
  record.viewComponentIdx = 5;
  record.flags = 0x10;
  record.firstSeenTime = 1;
  record.versionGuid[3] = 7;
  // The call fails with errno 22 on index 5, but it keeps what the steps before the view lookup
  // added: the first-seen time, the bit 4 option and the 0x2 flag. The version GUID set here is
  // never written, so that step comes after the lookup.
  const CZoError error = Build(record);
  EXPECT_EQ(22, FXErrorUtil::GetErrNo(error));
  EXPECT_NE(std::string::npos,
            error.AsString().find("Unable to Find View/Component Name for View/Component Id [5]"));
  EXPECT_EQ((std::vector<std::string>{"firstSeenTime=0000000000000001", "stubRestoredAsData=#1"}),
            Lines(m_options));
  EXPECT_EQ(0x10002, m_flags);
}

TEST_F(SynthFullOptionsTest, BrowseDataGivesTheFakeStubOrTheHardLinkGroup) {
  databrowse::BrowseDataList fake;
  fake.mutableBrowseData().appendNew().dataItem().metaData().attributes().fakeStubInfo();
  std::string fakeXml;
  ASSERT_EQ(0, fake.browseData()[0]
                   .findDataItem()
                   ->findMetaData()
                   ->findAttributes()
                   ->findFakeStubInfo()
                   ->serialize(fakeXml, false));

  databrowse::BrowseDataList noItem;
  noItem.mutableBrowseData().appendNew();
  noItem.mutableBrowseData().appendNew().dataItem().metaData().attributes().fakeStubInfo();
  databrowse::BrowseDataList emptyList;
  emptyList.mutableBrowseData();
  databrowse::BrowseDataList noAttributes;
  noAttributes.mutableBrowseData().appendNew().dataItem().metaData();

  struct Case {
    const char* name;
    const databrowse::BrowseDataList* browse;
    uint32_t flags;
    std::vector<std::string> names;
  };
  // Only the first entry of the list is examined. A fake stub chain there gives fakeStubsForData
  // holding that stub's XML, whatever bit 1 says. Otherwise hlinkGroup holds the whole list's XML,
  // and bit 1 adds replaceHlinkSrcPath=1. The noItem list's stub sits in its second entry and is
  // ignored.
  const Case cases[] = {
      {"fake stub chain, bit 1 ignored", &fake, 0x2, {"fakeStubsForData"}},
      {"first entry without item, bit 1", &noItem, 0x2, {"hlinkGroup", "replaceHlinkSrcPath"}},
      {"empty list", &emptyList, 0, {"hlinkGroup"}},
      {"no attributes", &noAttributes, 0, {"hlinkGroup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_options.clear();
    RestoreRecord record = Blank();
    record.flags = c.flags;
    ASSERT_OK(Build(record, c.browse));
    std::vector<std::string> names;
    for (const auto& option : m_options.options()) names.push_back(option.first);
    EXPECT_EQ(c.names, names);
  }
  m_options.clear();
  RestoreRecord record = Blank();
  ASSERT_OK(Build(record, &fake));
  std::string value;
  ASSERT_TRUE(m_options.getOption("fakeStubsForData", value));
  EXPECT_EQ(fakeXml, value);
  m_options.clear();
  record.flags = 0x2;
  ASSERT_OK(Build(record, &noItem));
  std::string whole;
  ASSERT_EQ(0, noItem.serialize(whole, false));
  ASSERT_TRUE(m_options.getOption("hlinkGroup", value));
  EXPECT_EQ(whole, value);
  ASSERT_TRUE(m_options.getOption("replaceHlinkSrcPath", value));
  EXPECT_EQ("1", value);
}

// Browse data whose XML cannot be written fails the call: no option is
// added in its place, empty or not.
TEST_F(SynthFullOptionsTest, BrowseDataThatCannotBeWrittenFailsTheCall) {
  databrowse::BrowseDataList tooLarge;
  tooLarge.mutableBrowseData().appendNew();
  // One text longer than kMaxXmlBytes is set once on the list and once inside the fake stub, so
  // the failure reaches both the hlinkGroup path and the fakeStubsForData path.
  ASSERT_TRUE(
      tooLarge.setstring(-1, 60, std::string(CNMessageBase::kMaxXmlBytes + 1, 'x'), 0x7a7a7a));
  databrowse::BrowseDataList tooLargeStub;
  CNMessageBase& stub = tooLargeStub.mutableBrowseData()
                            .appendNew()
                            .dataItem()
                            .metaData()
                            .attributes()
                            .fakeStubInfo();
  ASSERT_TRUE(stub.setstring(-1, 60, std::string(CNMessageBase::kMaxXmlBytes + 1, 'x'), 0x7a7a7a));
  for (const databrowse::BrowseDataList* browse : {&tooLarge, &tooLargeStub}) {
    m_options.clear();
    RestoreRecord record = Blank();
    record.flags = 0x2;
    EXPECT_TRUE(Build(record, browse).IsError());
    EXPECT_TRUE(m_options.options().empty());
  }
}

}  // namespace
