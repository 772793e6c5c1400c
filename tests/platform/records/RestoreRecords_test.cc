// The restore and browse-data record classes: their numbers, and a whole
// round trip of every class through the text, binary and framed forms.
#include "platform/records/RestoreRecords.h"

#include <string>
#include <vector>

#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageBaseFileHandler.h"
#include "platform/records/BrowseRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using idxtest::ClassNumbers;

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
    ASSERT_NO_FATAL_FAILURE(idxtest::ExpectRegistered(c));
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

// Every field the readers rely on, with its slot, ordinal, 24-bit hash and
// kind as the class declares them; a record class with another hash (or
// slot, ordinal, kind) would read nothing from a peer's file. The restore
// vector classes are listed whole, so a field too many or too few shows too.
TEST_F(RestoreRecordsTest, HeaderFieldsKeepTheirNumbers) {
  constexpr int16_t kAnyOrdinal = -1000;  // not passed by any code: ours
  struct Field {
    const char* name;
    uint32_t slot;
    int16_t ordinal;
    uint32_t hash;
    CNFieldKind kind;
  };
  struct ClassFields {
    uint32_t nameSpace;
    uint32_t classNumber;
    bool whole;  // the class has exactly these fields
    std::vector<Field> fields;
  };
  using K = CNFieldKind;
  const ClassFields classes[] = {
      {48,
       0x86,
       true,
       {{"vectorFileCount", 5, kAnyOrdinal, 0xc18648, K::kInt64},
        {"recordCount", 6, kAnyOrdinal, 0x9062fc, K::kInt64},
        {"headers", 8, 5, 0xd9acdb, K::kRecordList},
        {"fileSizes", 9, 6, 0x523112, K::kRecordList}}},
      {48,
       0x94,
       true,
       {{"recordCount", 1, 1, 0x9062fc, K::kInt64},
        {"afileId", 2, 2, 0x290fcd, K::kInt64},
        {"extraValue3", 3, 3, 0x0b5925, K::kInt64},
        {"extraValue4", 4, 4, 0x8d71fe, K::kInt64},
        {"secondaryKey", 5, kAnyOrdinal, 0xe2c069, K::kInt64},
        {"fileName", 6, 6, 0x4fcb9c, K::kString},
        {"extraValue10", 10, 7, 0x4b12bd, K::kInt64}}},
      {48,
       0xF010,
       true,
       {{"fileName", 1, 1, 0x4fcb9c, K::kString},
        {"fileSize", 5, kAnyOrdinal, 0xb1e697, K::kInt64}}},
      {48, 0xa4, false, {{"resultSize", 3, kAnyOrdinal, 0x9503d5, K::kInt64}}},
      {48, 0x18a, false, {{"afileInfo", 1, 1, 0x11bfab, K::kRecordList}}},
      {100, 0xF001, false, {{"browseData", 1, 1, 0xd1012, K::kRecordList}}},
      {100, 0xF000, false, {{"dataItem", 21, 9, 0x32eaec, K::kRecord}}},
      {100, 0x5d, false, {{"metaData", 14, 11, 0x8ccff9, K::kRecord}}},
  };
  for (const ClassFields& c : classes) {
    const CNClassSpec* spec = CNMessageRegistry::Find(c.nameSpace, c.classNumber);
    ASSERT_NE(nullptr, spec);
    SCOPED_TRACE(spec->name);
    if (c.whole) {
      EXPECT_EQ(c.fields.size(), spec->fieldCount);
    }
    for (const Field& expected : c.fields) {
      SCOPED_TRACE(expected.name);
      const CNFieldSpec* field = spec->FindField(expected.slot, expected.hash);
      ASSERT_NE(nullptr, field) << "no field at this slot with this hash";
      EXPECT_STREQ(expected.name, field->name);
      EXPECT_EQ(expected.kind, field->kind);
      if (expected.ordinal != kAnyOrdinal) {
        EXPECT_EQ(expected.ordinal, field->ordinal);
      }
    }
  }
  // The two recordCount and the two fileName fields share their hashes, so
  // a value set through one class reads back through the numbers.
  Indexing::RestoreVectorInfo info;
  info.setRecordCount(5);
  Indexing::RestoreVectorHeader& entry = info.mutableHeaders().appendNew();
  entry.setRecordCount(7);
  entry.setAfileId(11);
  entry.setExtraValue10(13);
  info.mutableFileSizes().appendNew().setFileName("rstVector_1");
  EXPECT_EQ(5, info.getint64(6, 0x9062fc));
  EXPECT_EQ(7, entry.getint64(1, 0x9062fc));
  EXPECT_EQ(11, entry.getint64(2, 0x290fcd));
  EXPECT_EQ(13, entry.getint64(10, 0x4b12bd));
  EXPECT_EQ("rstVector_1", info.fileSizes()[0].getstring(1, 0x4fcb9c));
}

}  // namespace
