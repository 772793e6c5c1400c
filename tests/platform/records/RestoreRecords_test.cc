// The restore and browse-data record classes: their numbers, and a whole
// round trip of every class through the text, binary and framed forms.
#include "platform/records/RestoreRecords.h"

#include <string>

#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageBaseFileHandler.h"
#include "platform/records/BrowseRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

struct ClassNumbers {
  const char* name;
  uint32_t nameSpace;
  uint32_t classNumber;
  uint32_t tag;
};

const ClassNumbers kClasses[] = {
    {"Indexing::RestoreVectorInfo", 48, 0x86, 0x3011f59f},
    {"Indexing::RestoreVectorHeader", 48, 0x94, 0x3034fb3e},
    {"Indexing::RestoreVectorSize", 48, 0xF010, 0x301670f2},
    {"Indexing::RestoreCache", 48, 0xa4, 0x3081a9b4},
    {"Indexing::IdxAfileInfoToRecall", 48, 0x18a, 0x30d5011a},
    {"databrowse::BrowseDataList", 100, 0xF001, 0x6453dc32},
    {"databrowse::BrowseData", 100, 0xF000, 0x64fd9174},
    {"databrowse::BrowseDataItem", 100, 0x5d, 0x64d022b6},
};

class RestoreRecordsTest : public idxtest::PlatformTest {};

TEST_F(RestoreRecordsTest, ClassesAreRegisteredAndRoundTripWhole) {
  const std::string path = root() + "/records.bin";
  CZoFile out;
  ASSERT_OK(out.Open(path.c_str(), "w"));
  CNMessageBaseFileHandler writer(&out);
  std::vector<std::unique_ptr<CNMessageBase>> written;
  for (const ClassNumbers& c : kClasses) {
    SCOPED_TRACE(c.name);
    const CNClassSpec* spec = CNMessageRegistry::Find(c.nameSpace, c.classNumber);
    ASSERT_NE(nullptr, spec);
    EXPECT_STREQ(c.name, spec->name);
    EXPECT_EQ(spec, CNMessageRegistry::FindByTag(c.tag));
    std::unique_ptr<CNMessageBase> record = CNMessageBase::Create(c.nameSpace, c.classNumber);
    idxtest::FillRecord(*record);
    std::string text;
    ASSERT_EQ(kCNOk, record->serialize(text, true));
    std::unique_ptr<CNMessageBase> back = CNMessageBase::Create(c.nameSpace, c.classNumber);
    ASSERT_EQ(kCNOk, back->unserialize(text));
    EXPECT_EQ("", idxtest::RecordDiff(*record, *back));
    ASSERT_EQ(0, writer.AddObjectToFile(*record));
    written.push_back(std::move(record));
  }
  ASSERT_OK(out.Close());
  CZoFile in;
  ASSERT_OK(in.Open(path.c_str(), "r"));
  CNMessageBaseFileHandler reader(&in);
  for (const auto& expected : written) {
    std::unique_ptr<CNMessageBase> got;
    ASSERT_EQ(0, reader.GetObjectFromFile(got));
    EXPECT_EQ("", idxtest::RecordDiff(*expected, *got));
  }
}

// The numbers the header's readers rely on.
TEST_F(RestoreRecordsTest, HeaderFieldsKeepTheirNumbers) {
  Indexing::RestoreVectorInfo info;
  info.setVectorFileCount(2);
  info.setRecordCount(5);
  Indexing::RestoreVectorHeader& entry = info.mutableHeaders().appendNew();
  entry.setFileName("rstVector_1");
  entry.setRecordCount(5);
  entry.setSecondaryKey(-1);
  info.mutableFileSizes().appendNew().setFileSize(640);
  EXPECT_EQ(2, info.getint64(5, 0xc18648));
  EXPECT_EQ(5, info.getint64(6, 0x9062fc));
  ASSERT_NE(nullptr, info.findlistobject(8, 0xd9acdb));
  ASSERT_NE(nullptr, info.findlistobject(9, 0x523112));
  EXPECT_EQ("rstVector_1", entry.getstring(6, 0x4fcb9c));
  EXPECT_EQ(5, entry.getint64(1, 0x9062fc));
  EXPECT_EQ(-1, entry.getint64(5, 0xe2c069));
  EXPECT_EQ(640, info.fileSizes()[0].getint64(5, 0xb1e697));

  Indexing::RestoreCache cache;
  cache.setResultSize(7);
  EXPECT_EQ(7, cache.getint64(3, 0x9503d5));
  databrowse::BrowseDataList list;
  list.mutableBrowseData().appendNew().dataItem().metaData().attributes().fakeStubInfo();
  const CNRecordVector* items = list.findlistobject(1, 0xd1012);
  ASSERT_NE(nullptr, items);
  const CNMessageBase* item = (*items)[0]->findObject(21, 0x32eaec);
  ASSERT_NE(nullptr, item);
  EXPECT_NE(nullptr, item->findObject(14, 0x8ccff9));
}

}  // namespace
