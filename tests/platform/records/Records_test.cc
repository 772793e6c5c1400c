/*
 * Checks the indexing, metadata, common and app record classes against the message registry. Each
 * class in kClasses must be registered under its namespace, class number and tag. Registry clashes
 * may only involve classes whose names start with "Test::", and every other schema must keep
 * slot/hash pairs and ordinals unique, with hashes within 24 bits. Each class, filled completely,
 * must come back unchanged from the text form, the binary form and a framed file, read back in the
 * order written. Two further tests pin how particular accessors, copies and sub-records behave.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageBaseFileHandler.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/records/AppRecords.h"
#include "platform/records/CommonRecords.h"
#include "platform/records/IndexingStateRecords.h"
#include "platform/records/ItemRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using idxtest::ClassNumbers;

// The numbers each record class is known by (class numbers of 0xF000 and up
// are our own choice where none is fixed).
const ClassNumbers kClasses[] = {
    {"Indexing::StreamInfo", 48, 0xd6, 0x3096446e},
    {"IdxMetadata::IdxDbInfo", 101, 0, 0x65f65749},
    {"Indexing::LogHeader", 48, 0xaf, 0x302f0ed1},
    {"Indexing::IdxCommandList", 48, 0x51, 0x30ff9bac},
    {"Indexing::IdxCommand", 48, 0xF000, 0x30181dee},
    {"Indexing::IdxAfileInfo", 48, 0x13, 0x30eee18e},
    {"Indexing::LogFooter", 48, 0x16, 0x3058e1df},
    {"Indexing::ExtraLogRecord1", 48, 0xF001, 0x30ae97ec},
    {"Indexing::ExtraLogRecord2", 48, 0xF002, 0x3058d3e2},
    {"Indexing::IdxItem", 48, 0xa8, 0x30097750},
    {"Indexing::FSItem", 48, 0x2c, 0x3027c980},
    {"Indexing::ExtentItem", 48, 0x33, 0x30f7e57d},
    {"Indexing::FSExtentItem", 48, 0x108, 0x30b1120a},
    {"Indexing::TableViewItem", 48, 0xd0, 0x30f27126},
    {"Indexing::ExtendedTableViewItem", 48, 0, 0x30f7586d},
    {"IdxMetadata::IdxMetaData", 101, 0x5d, 0x65f4850c},
    {"IdxMetadata::ItemAttributes", 101, 1, 0x651935ba},
    {"IdxMetadata::ContainedItem", 101, 0x22, 0x65fef27d},
    {"IdxMetadata::FakeStubInfo", 101, 0x6f, 0x65704511},
    {"Common::Ack", 20, 15, 0x14010069},
    {"Indexing::RunningActivity", 48, 0x149, 0x3051f5ce},
    {"App::IndexCacheStats", 30, 0xa5b, 0x1e3ae48f},
    {"App::GetBackupsetsInIndexDBReq", 30, 0x8a2, 0x1edc443c},
    {"App::BackupsetsInIndexDBListResp", 30, 0x8a4, 0x1eb5f1a6},
    {"App::BackupsetsInIndexDB", 30, 0xF000, 0x1e0f03f8},
    {"Indexing::DbProps", 48, 0x90, 0x30ff8372},
    {"Indexing::DbViewProps", 48, 0xF003, 0x30b866cd},
};

class RecordsTest : public idxtest::PlatformTest {};

// ASSERT_NO_FATAL_FAILURE ends the test at the first class whose registration check fails fatally.
TEST_F(RecordsTest, EveryClassIsRegisteredUnderItsNumbers) {
  for (const ClassNumbers& c : kClasses) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(idxtest::ExpectRegistered(c));
  }
  EXPECT_EQ(0x3096446eu, Indexing::StreamInfo::kTag);
  EXPECT_EQ(0x1e3ae48fu, App::IndexCacheStats::kTag);
  EXPECT_EQ(0x1edc443cu, App::GetBackupsetsInIndexDBReq::kTag);
}

TEST_F(RecordsTest, NoTableClashesAtLoad) {
  // rfind(prefix, 0) returning 0 is a prefix test, so only conflicts naming a "Test::" class pass.
  for (const std::string& conflict : CNMessageRegistry::Conflicts()) {
    EXPECT_EQ(0u, conflict.rfind("Test::", 0)) << conflict;
  }
}

// For each non-test class, a duplicate (slot, hash) pair or a duplicate ordinal fails the insert.
// Every record or record-list field must name a sub-class that the registry can find.
TEST_F(RecordsTest, SchemasAreConsistent) {
  for (const CNClassSpec* spec : CNMessageRegistry::All()) {
    if (std::string(spec->name).rfind("Test::", 0) == 0) continue;
    SCOPED_TRACE(spec->name);
    std::set<std::pair<uint32_t, uint32_t>> keys;
    std::set<int16_t> ordinals;
    for (size_t i = 0; i < spec->fieldCount; ++i) {
      const CNFieldSpec& f = spec->fields[i];
      EXPECT_TRUE(keys.insert({f.slot, f.hash}).second) << f.name;
      EXPECT_TRUE(ordinals.insert(f.ordinal).second) << f.name;
      // A hash must fit in 24 bits, so 0xffffff is the largest allowed value.
      EXPECT_LE(f.hash, 0xffffffu) << f.name;
      if (f.kind == CNFieldKind::kRecord || f.kind == CNFieldKind::kRecordList) {
        EXPECT_NE(nullptr, CNMessageRegistry::Find(f.subNamespace, f.subClassNumber)) << f.name;
      }
    }
  }
}

// Every class, with every field set (sub-records and lists included) and
// fields it does not know, survives the text form, the binary form and a
// framed file field for field.
TEST_F(RecordsTest, EveryClassRoundTripsWhole) {
  // Every record is written to one file and kept in `written`, so the read pass can compare each
  // one in order.
  const std::string path = root() + "/all.bin";
  std::vector<std::unique_ptr<CNMessageBase>> written;
  CZoFile out;
  ASSERT_OK(out.Open(path.c_str(), "w"));
  CNMessageBaseFileHandler writer(&out);
  for (const ClassNumbers& c : kClasses) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CNMessageBase> record = CNMessageBase::Create(c.nameSpace, c.classNumber);
    idxtest::FillRecord(*record);
    const CNClassSpec* spec = record->getClassSpec();
    // FillRecord also adds fields the class does not know, so the count may exceed the schema's
    // fieldCount but not fall below it.
    EXPECT_GE(idxtest::CountFields(*record), spec->fieldCount);
    // Both the compact and the indented text forms must read back to an identical record.
    for (bool indent : {false, true}) {
      std::string text;
      ASSERT_EQ(kCNOk, record->serialize(text, indent));
      std::unique_ptr<CNMessageBase> back = CNMessageBase::Create(c.nameSpace, c.classNumber);
      ASSERT_EQ(kCNOk, back->unserialize(text)) << text;
      EXPECT_EQ("", idxtest::RecordDiff(*record, *back));
    }
    BinaryBuffer buffer;
    ASSERT_EQ(kCNOk, record->SerializeBinary(buffer));
    std::unique_ptr<CNMessageBase> back = CNMessageBase::Create(c.nameSpace, c.classNumber);
    ASSERT_EQ(kCNOk, back->UnserializeBinary(buffer));
    EXPECT_EQ("", idxtest::RecordDiff(*record, *back));
    ASSERT_EQ(kCNOk, writer.AddObjectToFile(*record));
    written.push_back(std::move(record));
  }
  // The file is closed before reopening, so the reader sees every framed record.
  ASSERT_OK(out.Close());

  CZoFile in;
  ASSERT_OK(in.Open(path.c_str(), "r"));
  CNMessageBaseFileHandler reader(&in);
  for (const auto& expected : written) {
    std::unique_ptr<CNMessageBase> got;
    ASSERT_EQ(CNMessageBaseFileHandler::kRecordRead, reader.GetObjectFromFile(got));
    const CNMessageBase& want = *expected;
    const CNMessageBase& have = *got;
    // typeid on the references compares the dynamic classes, so a record read back as the wrong
    // subclass fails even if its fields match.
    EXPECT_EQ(typeid(want), typeid(have));
    EXPECT_EQ("", idxtest::RecordDiff(want, have));
  }
  // Once every written record has been read, one more read must report end of file rather than
  // another record.
  std::unique_ptr<CNMessageBase> none;
  EXPECT_EQ(CNMessageBaseFileHandler::kEndOfFile, reader.GetObjectFromFile(none));
}

TEST_F(RecordsTest, ItemCommandReadsLikeTheLog) {
  Indexing::IdxCommandList list;
  Indexing::IdxCommand& cmd = list.mutableCommands().appendNew();
  cmd.setCmdType(0);
  Indexing::FSItem& fs = cmd.item().fsItem();
  fs.setMediaSize(4096);
  fs.setPath("/a/b");
  fs.setLink("/c");
  fs.setVersionGuid("v");
  cmd.item().metaData().attributes().setNumber42(int64_t{1} << 32);  // low 32 bits are 0
  // Slots and ordinals differ for some fields: the slot keys the field, the
  // ordinal is what presence tests pass.
  EXPECT_EQ("/c", fs.getstring(16, 0x32affa));
  // The same link field is reached with slot 16 for the value and ordinal 13 for presence.
  EXPECT_TRUE(fs.isSet(13, Indexing::FSItem::kTag, 0x32affa));
  EXPECT_EQ("v", fs.getstring(32, 0xcfb81));
  EXPECT_TRUE(fs.isSet(17, Indexing::FSItem::kTag, 0xcfb81));
  EXPECT_EQ(0u, static_cast<uint32_t>(
                    list.commands()[0].findItem()->findMetaData()->findAttributes()->number42()));

  std::string text;
  // The list is serialized without indentation, and the read-back must rebuild the nested command,
  // item and fsItem.
  ASSERT_EQ(kCNOk, list.serialize(text, false));
  Indexing::IdxCommandList back;
  ASSERT_EQ(kCNOk, back.unserialize(text));
  ASSERT_EQ(1u, back.commands().size());
  const Indexing::FSItem* item = back.commands()[0].findItem()->findFsItem();
  ASSERT_NE(nullptr, item);
  EXPECT_TRUE(item->hasMediaSize());
  EXPECT_EQ(4096, item->mediaSize());
  // Only the item was set on the command, so the round trip must not invent an afileInfo.
  EXPECT_FALSE(back.commands()[0].hasAfileInfo());
}

TEST_F(RecordsTest, LogHeaderCarriesTheStream) {
  Indexing::StreamInfo si;
  // Both ids need more than 32 bits. jobId is compared whole, while tesselId is only checked in
  // its low 32 bits, which for 0x1'0000'0002 give 2.
  si.setJobId(0x1'0000'0001LL);
  si.setTesselId(0x1'0000'0002LL);
  si.dbInfo().setComponentName("default");
  Indexing::LogHeader header;
  EXPECT_FALSE(header.hasStreamInfo());
  header.setStreamInfo(si);
  si.setJobId(3);  // the header holds a copy
  EXPECT_EQ(0x1'0000'0001LL, header.findStreamInfo()->jobId());
  EXPECT_EQ(2u, static_cast<uint32_t>(header.findStreamInfo()->tesselId()));
  EXPECT_EQ("default", header.findStreamInfo()->findDbInfo()->componentName());
}

}  // namespace
