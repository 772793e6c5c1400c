/*
 * Tests RestoreVectorFile, which writes 128-byte restore records to rstVector_N and their browse
 * data to a companion rstVector_N_extd that begins with a 32-byte marker. A reader opens with the
 * vector header and builds an index of prefix sums per (afile, second key). SeekToItem and
 * GetNextRecord walk one entry by key through a single read position, and the three stream readers
 * walk the file in order through a read-ahead buffer. The fixture writes whole vectors through
 * RestoreTestUtil, keeps the header it wrote and opens readers with it. Errors are compared by
 * code and by message text.
 */
#include "sort/RestoreVectorFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/base/FXErrorUtil.h"
#include "tests/sort/RestoreTestUtil.h"
#include "tests/support/TestFiles.h"

namespace {

using I2::RestoreRecord;
using I2::RestoreVectorFile;
using restoretest::Entry;
using restoretest::MakeRecord;
using restoretest::SameRecord;

// The errno carried by an error. Tests compare it with errno values and with the reader's own
// codes.
int Code(const CZoError& error) { return FXErrorUtil::GetErrNo(error); }

class RestoreVectorFileTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    m_dir = root() + "/rv";
    ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  // Writes one file of the given entries and keeps the header.
  void Write(const std::vector<Entry>& entries, int files = 1) {
    m_header = restoretest::WriteVector(m_dir, files, entries);
  }
  // Opens with m_header as it stands, so a test can change the header between write and open.
  std::unique_ptr<RestoreVectorFile> OpenForReading(int n = 1) {
    std::unique_ptr<RestoreVectorFile> file(
        new RestoreVectorFile(m_dir, restoretest::VectorFileName(n)));
    EXPECT_OK(file->InitializeRestoreVectorFile(false, &m_header));
    return file;
  }
  // The next record of an entry, or "end" / the error text.
  std::string Next(RestoreVectorFile& file, uint64_t afile, uint64_t key, RestoreRecord& record,
                   std::unique_ptr<databrowse::BrowseDataList>* browse = nullptr) {
    // The reader hands back a browse list the caller must free. It is taken into a unique_ptr
    // before any return, so none leaks.
    databrowse::BrowseDataList* data = nullptr;
    bool end = true;
    CZoError error = file.GetNextRecord(afile, key, record, data, end);
    std::unique_ptr<databrowse::BrowseDataList> owned(data);
    if (browse) *browse = std::move(owned);
    if (error.IsError()) return error.AsString();
    return end ? "end" : "record";
  }

  std::string m_dir;
  Indexing::RestoreVectorInfo m_header;
};

TEST_F(RestoreVectorFileTest, EntriesAreReachedByTheirPrefixSums) {
  // (5,1)'s 3 records fill bytes 0 to 383, so (5,2) starts at record 3, byte 384.
  Write({{5, 1, 3, 1}, {5, 2, 2, 1}});
  auto file = OpenForReading();
  bool end = false;
  ASSERT_OK(file->SeekToItem(5, 2, 0, end));
  EXPECT_FALSE(end);
  // The stream view of the same file shows where SeekToItem left it: byte 384.
  RestoreRecord record;
  databrowse::BrowseDataList* browse = nullptr;
  // The stream reader returns (5,2)'s first record, so the keyed seek and the stream share one
  // position.
  ASSERT_OK(file->GetNextRecordSingleStream(record, browse, end));
  EXPECT_TRUE(SameRecord(record, MakeRecord(5, 2, 0)));

  for (uint64_t i = 0; i < 2; ++i) {
    ASSERT_OK(file->SeekToItem(5, 2, i, end));
    ASSERT_EQ("record", Next(*file, 5, 2, record));
    EXPECT_TRUE(SameRecord(record, MakeRecord(5, 2, i))) << i;
  }
  // After its 2 records the entry reports the end rather than running into whatever follows.
  EXPECT_EQ("end", Next(*file, 5, 2, record));

  // Index equal to the count: the end, nothing moved.
  end = false;
  // Index 3 equals (5,1)'s count. That is the end, and no error.
  ASSERT_OK(file->SeekToItem(5, 1, 3, end));
  EXPECT_TRUE(end);
  ASSERT_OK(file->Close());
}

TEST_F(RestoreVectorFileTest, BrowseDataOffsetsAndNullForRecordsWithout) {
  // A writer built by hand, so the offsets the writer puts into each record can be checked.
  RestoreVectorFile writer(m_dir, "rstVector_1");
  ASSERT_OK(writer.InitializeRestoreVectorFile(true, nullptr));
  RestoreRecord plain = MakeRecord(1, 0, 0);
  ASSERT_OK(writer.AddRecord(plain, nullptr));
  // A record added without browse data keeps offset 0, which readers take as "no browse data".
  EXPECT_EQ(0, plain.GetExtdPropFileOff());
  databrowse::BrowseDataList first = restoretest::MakeBrowseData("first");
  databrowse::BrowseDataList second = restoretest::MakeBrowseData("second");
  RestoreRecord a = MakeRecord(1, 0, 1), b = MakeRecord(1, 0, 2);
  ASSERT_OK(writer.AddRecord(a, &first));
  ASSERT_OK(writer.AddRecord(b, &second));
  // The first frame starts right after the 32-byte marker.
  EXPECT_EQ(32, a.GetExtdPropFileOff());
  std::string binary;
  ASSERT_EQ(0, first.AppendBinary(binary));
  // A frame is 8 bytes followed by the list's binary form. "first" takes 8 + its binary size, so
  // b's frame starts at 32 + 8 + that size.
  EXPECT_EQ(32 + 8 + static_cast<int64_t>(binary.size()), b.GetExtdPropFileOff());
  ASSERT_OK(writer.Close());
  // The vector file holds only the records, 3 × 128 bytes. Browse data lives in the companion
  // alone.
  EXPECT_EQ(3u * 128, restoretest::ReadAll(Path("rstVector_1")).size());

  Entry entry{1, 0, 3, 1};
  // A header built by hand with no second key. The reads below use key 0.
  m_header.mutableHeaders().appendNew().setFileName("rstVector_1");
  m_header.mutableHeaders()[0].setAfileId(1);
  m_header.mutableHeaders()[0].setRecordCount(3);
  auto file = OpenForReading();
  RestoreRecord record;
  std::unique_ptr<databrowse::BrowseDataList> browse;
  ASSERT_EQ("record", Next(*file, 1, 0, record, &browse));
  // The plain record comes back with no browse list.
  EXPECT_EQ(nullptr, browse);
  ASSERT_EQ("record", Next(*file, 1, 0, record, &browse));
  ASSERT_NE(nullptr, browse);
  EXPECT_EQ("first", restoretest::BrowseMarker(*browse));
  ASSERT_EQ("record", Next(*file, 1, 0, record, &browse));
  ASSERT_NE(nullptr, browse);
  EXPECT_EQ("second", restoretest::BrowseMarker(*browse));
  (void)entry;
}

// A browse-data write that fails part way leaves bytes behind; the records
// added after it still point at their own frames.
TEST_F(RestoreVectorFileTest, OffsetsStayRightAfterAFailedBrowseDataWrite) {
  RestoreVectorFile writer(m_dir, "rstVector_1");
  ASSERT_OK(writer.InitializeRestoreVectorFile(true, nullptr));
  databrowse::BrowseDataList browse = restoretest::MakeBrowseData("kept");
  RestoreRecord first = MakeRecord(1, 0, 0);
  {
    ZoFileFaults::Rule rule;
    rule.op = ZoFileFaults::Op::kWrite;
    rule.pathPattern = "*/rstVector_1_extd";
    // This raw rule and the InjectedFault below work on the same companion writes. The
    // InjectedFault fails the second write with ENOSPC, once.
    rule.partial = true;  // one byte goes out, then the write fails
    ZoFileFaults::Add(rule);
    // When this object goes, its destructor clears every rule, including the raw one added just
    // above, so the next AddRecord writes normally.
    restoretest::InjectedFault fail(ZoFileFaults::Op::kWrite, "*/rstVector_1_extd", ENOSPC, 2, 1);
    const CZoError error = writer.AddRecord(first, &browse);
    EXPECT_EQ(1001, Code(error));
    EXPECT_NE(std::string::npos,
              error.AsString().find("Failed to write browse data [<record tag=\"0x6453dc32\""))
        << error.AsString();
  }
  RestoreRecord second = MakeRecord(1, 0, 1);
  // The same browse list again. Its frame is written after whatever the failed write left behind.
  ASSERT_OK(writer.AddRecord(second, &browse));
  ASSERT_OK(writer.Close());
  // The second frame starts past the marker and past the leftover bytes, not at 32.
  EXPECT_GT(second.GetExtdPropFileOff(), 32);

  Indexing::RestoreVectorInfo header;
  Indexing::RestoreVectorHeader& h = header.mutableHeaders().appendNew();
  h.setFileName("rstVector_1");
  h.setAfileId(1);
  // The header lists one record. Reading it must reach a whole frame holding "kept", not the
  // partly written one.
  h.setRecordCount(1);
  m_header = header;
  auto reader = OpenForReading();
  RestoreRecord record;
  std::unique_ptr<databrowse::BrowseDataList> read;
  ASSERT_EQ("record", Next(*reader, 1, 0, record, &read));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ("kept", restoretest::BrowseMarker(*read));
}

// With no browse data the companion holds only the marker. The record file is created with mode
// 0600.
TEST_F(RestoreVectorFileTest, ExtdFileOfAVectorWithoutBrowseDataIsTheMarker) {
  Write({{1, 0, 4, 1}});
  EXPECT_EQ("111860f7-10b3-4517-b4a6-42107e3f", restoretest::ReadAll(Path("rstVector_1_extd")));
  struct stat info;
  ASSERT_EQ(0, ::stat(Path("rstVector_1").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

// Older, longer files are cut to what this write produced: 2 × 128 bytes, and just the 32-byte
// marker.
TEST_F(RestoreVectorFileTest, WritingTruncatesAnOlderLongerFile) {
  restoretest::WriteAll(Path("rstVector_1"), std::string(10 * 128, 'x'));
  restoretest::WriteAll(Path("rstVector_1_extd"), std::string(1000, 'y'));
  Write({{1, 0, 2, 1}});
  EXPECT_EQ(2u * 128, restoretest::ReadAll(Path("rstVector_1")).size());
  EXPECT_EQ(32u, restoretest::ReadAll(Path("rstVector_1_extd")).size());
}

TEST_F(RestoreVectorFileTest, KeysAreExactAndOnlyTheLow32BitsOfTheSecondKeyCount) {
  // afile 7 is listed under file 1 and afile 8 under file 2, so file 1 has no index entry for
  // afile 8.
  Write({{7, 1, 2, 1}, {8, 0, 1, 2}}, 2);
  auto file = OpenForReading(1);
  RestoreRecord record;
  // Listed only under the other file.
  const std::string other = Next(*file, 8, 0, record);
  EXPECT_NE(std::string::npos, other.find("[code 1001] No header Info  available for afileId [8d] "
                                          "in the restore vector [rstVector_1]"))
      << other;
  bool end = false;
  // The request 1 + 2^32 is compared in full and does not match the entry stored with key 1.
  const CZoError seek = file->SeekToItem(7, 1 + (1ull << 32), 0, end);
  EXPECT_EQ(1001, Code(seek));
  EXPECT_NE(std::string::npos,
            seek.AsString().find("No header Info  available for afileId [7] in the restore "
                                 "vector [rstVector_1]"));
  // The header's second key keeps only its low 32 bits.
  m_header.mutableHeaders()[0].setSecondaryKey(static_cast<int64_t>(1 + (5ull << 32)));
  auto again = OpenForReading(1);
  ASSERT_EQ("record", Next(*again, 7, 1, record));
}

TEST_F(RestoreVectorFileTest, TheFirstEntryListedForAKeyWins) {
  Write({{7, 1, 2, 1}});
  // A second header for the same (7,1), with count 1, listed after the original.
  Indexing::RestoreVectorHeader duplicate = m_header.headers()[0];
  duplicate.setRecordCount(1);
  m_header.mutableHeaders().append(duplicate);
  auto file = OpenForReading();
  ASSERT_EQ(1u, file->GetAfileIndex().size());
  // The index holds one entry, the first one listed: count 2 and extraValue3 3 as WriteVector set
  // them.
  EXPECT_EQ(2, file->GetAfileIndex().begin()->second.header.recordCount());
  EXPECT_EQ(3, file->GetAfileIndex().begin()->second.header.extraValue3());
  EXPECT_EQ("rstVector_1", file->GetAfileIndex().begin()->second.header.fileName());
  // The index's copy of the header does not carry the second key field.
  EXPECT_FALSE(file->GetAfileIndex().begin()->second.header.hasSecondaryKey());
}

TEST_F(RestoreVectorFileTest, AtTheEndOfTheFileEveryEntryReportsTheEndUntilSought) {
  // Both entries are in file 1, afile 1's records first.
  Write({{1, 0, 2, 1}, {2, 0, 2, 1}});
  auto file = OpenForReading();
  RestoreRecord record;
  bool end = false;
  ASSERT_OK(file->SeekToItem(2, 0, 0, end));
  ASSERT_EQ("record", Next(*file, 2, 0, record));
  ASSERT_EQ("record", Next(*file, 2, 0, record));
  // After afile 2's records the shared position is at the end of the file, so afile 1 also reports
  // the end until it is sought.
  EXPECT_EQ("end", Next(*file, 1, 0, record)) << "the shared position stands at the end";
  ASSERT_OK(file->SeekToItem(1, 0, 0, end));
  ASSERT_EQ("record", Next(*file, 1, 0, record));
  EXPECT_TRUE(SameRecord(record, MakeRecord(1, 0, 0)));
}

TEST_F(RestoreVectorFileTest, OpeningAndStateErrors) {
  // An empty directory name is refused with code 22 before anything is opened.
  RestoreVectorFile noDir("", "rstVector_1");
  CZoError error = noDir.InitializeRestoreVectorFile(true, nullptr);
  EXPECT_EQ(22, Code(error));
  EXPECT_NE(std::string::npos, error.AsString().find("No input directory specified"));

  Write({{1, 0, 1, 1}});
  RestoreVectorFile reader(m_dir, "rstVector_1");
  error = reader.InitializeRestoreVectorFile(false, nullptr);
  EXPECT_EQ(22, Code(error));
  EXPECT_NE(std::string::npos,
            error.AsString().find("Header info cannot be NULL while opening restore vector for "
                                  "reading"));
  EXPECT_FALSE(reader.IsInitialized());
  // The failed open left the file uninitialized, so opening with the header works. A second open
  // with a null header then succeeds because the file is already open.
  ASSERT_OK(reader.InitializeRestoreVectorFile(false, &m_header));  // a failed open starts over
  ASSERT_OK(reader.InitializeRestoreVectorFile(false, nullptr));    // a second call is a no-op
  ASSERT_OK(reader.Close());
  // Close twice succeeds, and a closed reader can be opened again.
  ASSERT_OK(reader.Close());
  ASSERT_OK(reader.InitializeRestoreVectorFile(false, &m_header));  // reopened after Close

  RestoreVectorFile missing(m_dir, "rstVector_9");
  // A file the directory does not hold fails the open with code 2.
  EXPECT_EQ(2, Code(missing.InitializeRestoreVectorFile(false, &m_header)));

  RestoreVectorFile closed(m_dir, "rstVector_2");
  RestoreRecord record = MakeRecord(3, 4, 5);
  error = closed.AddRecord(record, nullptr);
  EXPECT_EQ(1001, Code(error));
  // MakeRecord(3, 4, 5) gives offset 4 × 1000003 + 5 = 4000017 and size 5 × 7 + 1 = 36, the values
  // named in the message.
  EXPECT_NE(std::string::npos,
            error.AsString().find("Could not Add record ([3],[4000017],[36]) as the restore "
                                  "vector is not initialized"));
  databrowse::BrowseDataList* browse = nullptr;
  bool end = false;
  error = closed.GetNextRecord(3, 4, record, browse, end);
  EXPECT_NE(std::string::npos,
            error.AsString().find("[code 1001] Could not get record for afile [3d] as the restore "
                                  "vector is not initialized"));

  // A negative record count in the header is refused at open with code 22.
  m_header.mutableHeaders()[0].setRecordCount(-1);
  RestoreVectorFile negative(m_dir, "rstVector_1");
  EXPECT_EQ(22, Code(negative.InitializeRestoreVectorFile(false, &m_header)));
}

// An entry placed past the largest file offset by the counts before it would
// have a byte offset that wraps to the start of the file and read another
// entry's records as its own: such a header is refused, while counts that
// reach exactly the largest offset still open.
TEST_F(RestoreVectorFileTest, CountsPastTheLargestOffsetAreRefused) {
  // The largest record count whose byte length, count × 128, still fits in int64.
  constexpr int64_t kMaxRecords = INT64_MAX / 128;
  struct Case {
    const char* name;
    int64_t before;  // records of the entry listed before (5, 1)
    int code;
  } const cases[] = {
      {"wraps to offset 0", int64_t{1} << 57, 22},
      {"one past the largest", kMaxRecords - 2, 22},
      {"up to the largest", kMaxRecords - 3, 0},
  };
  Write({{5, 1, 3, 1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Indexing::RestoreVectorInfo header = m_header;
    // An entry for afile 1 in file 1, which the cases treat as preceding (5,1)'s 3 records in the
    // prefix sums.
    Indexing::RestoreVectorHeader& big = header.mutableHeaders().appendNew();
    big.setAfileId(1);
    big.setRecordCount(c.before);
    big.setFileName("rstVector_1");
    RestoreVectorFile file(m_dir, "rstVector_1");
    const CZoError error = file.InitializeRestoreVectorFile(false, &header);
    // 2^57 × 128 = 2^64, which wraps to 0. With kMaxRecords − 2 before it, (5,1)'s 3 records would
    // end one record past the largest offset. With kMaxRecords − 3 they end exactly at kMaxRecords
    // × 128, and the header opens.
    EXPECT_EQ(c.code, Code(error)) << error.AsString();
    if (c.code != 0) {
      EXPECT_NE(std::string::npos, error.AsString().find("Invalid record count"));
      continue;
    }
    // The entry after the big one is past the end of the file, never at its start.
    bool end = false;
    ASSERT_OK(file.SeekToItem(5, 1, 0, end));
    RestoreRecord record;
    // The seek succeeds, but (5,1) starts far past the end of the short file, so the read reports
    // the end instead of rereading bytes at the start.
    EXPECT_EQ("end", Next(file, 5, 1, record));
    ASSERT_OK(file.Close());
  }
}

TEST_F(RestoreVectorFileTest, StreamOfAnEmptyFileEndsAtOnce) {
  // An empty vector file. The header entry added by hand names it with no count.
  Write({});
  m_header.mutableHeaders().appendNew().setFileName("rstVector_1");
  auto file = OpenForReading();
  RestoreRecord record = MakeRecord(9, 9, 9);
  const RestoreRecord before = record;
  databrowse::BrowseDataList* browse = nullptr;
  bool end = false;
  ASSERT_OK(file->SeekToSubscript(0));
  ASSERT_OK(file->GetNextRecordSingleStream(record, browse, end));
  EXPECT_TRUE(end);
  // At the end the reader leaves the caller's record untouched.
  EXPECT_EQ(0, std::memcmp(&record, &before, sizeof(record)));
}

TEST_F(RestoreVectorFileTest, AFileCutInARecordIsAShortReadNotARecord) {
  Write({{1, 0, 3, 1}});
  // 2 × 128 + 50 = 306 bytes: two whole records and the third cut 50 bytes in. The error names
  // offset 256, where the third record starts.
  ASSERT_EQ(0, ::truncate(Path("rstVector_1").c_str(), 2 * 128 + 50));
  auto file = OpenForReading();
  RestoreRecord record;
  ASSERT_EQ("record", Next(*file, 1, 0, record));
  ASSERT_EQ("record", Next(*file, 1, 0, record));
  const std::string third = Next(*file, 1, 0, record);
  EXPECT_NE(std::string::npos, third.find("[code 61] Short read of a restore record at offset "
                                          "[256]"))
      << third;
}

// The stream readers of a file: records copied out, one view at a time, or
// runs of views.
enum class StreamReader { kCopy, kView, kRun };

// Names the reader in scoped traces.
const char* NameOf(StreamReader reader) {
  switch (reader) {
    case StreamReader::kCopy:
      return "copies";
    case StreamReader::kView:
      return "views";
    case StreamReader::kRun:
      return "runs";
  }
  return "";
}

// What a reader read from the current position to the end: the records,
// the browse-data marker of each ("" for none) and the error that stopped
// it ("" at the end).
struct StreamRead {
  std::vector<RestoreRecord> records;
  std::vector<std::string> markers;
  std::string error;
};

// Reads until the end or an error, whichever reader is used. Each read is reduced to a pointer and
// a count, so the three are compared the same way.
StreamRead ReadToTheEnd(RestoreVectorFile& file, StreamReader reader) {
  StreamRead out;
  for (;;) {
    databrowse::BrowseDataList* data = nullptr;
    bool end = false;
    CZoError error;
    const RestoreRecord* records = nullptr;
    uint32_t count = 0;
    RestoreRecord copy;
    switch (reader) {
      case StreamReader::kCopy:
        error = file.GetNextRecordSingleStream(copy, data, end);
        // The copy reader fills a local record, which then counts as a run of one.
        records = &copy;
        count = 1;
        break;
      case StreamReader::kView:
        // The view reader points at a record it holds instead of copying. The record is copied
        // into the result before the next read.
        error = file.GetNextRecordViewSingleStream(records, data, end);
        count = 1;
        break;
      case StreamReader::kRun:
        error = file.GetNextRecordRunSingleStream(records, count, data, end);
        // A run has at least one record exactly when the read gave neither an error nor the end.
        EXPECT_EQ(!error.IsError() && !end, count >= 1u);
        break;
    }
    // Takes ownership of each round's browse list, even on error or at the end.
    std::unique_ptr<databrowse::BrowseDataList> owned(data);
    if (error.IsError()) {
      out.error = error.AsString();
      return out;
    }
    if (end) return out;
    for (uint32_t i = 0; i < count; ++i) {
      out.records.push_back(records[i]);
      // Browse data belongs to the first record of a run.
      out.markers.push_back(i == 0 && owned ? restoretest::BrowseMarker(*owned) : "");
    }
  }
}

// More records than one read-ahead holds, some with browse data at and
// around a refill: every reader gives the same records and browse data,
// from the start and from a record inside the file.
TEST_F(RestoreVectorFileTest, StreamReadersAgreeAcrossReadAheadRefills) {
  // The number of records that fill one read-ahead.
  const uint64_t perBuffer = RestoreVectorFile::kReadAheadBytes / 128;
  // The total is 2 × perBuffer + 8 records. Afile 2's four browse records sit at subscripts
  // perBuffer − 2 to perBuffer + 1, across the first refill at perBuffer, and afile 4's one record
  // with browse data is the file's last.
  const std::vector<Entry> entries = {
      {1, 0, perBuffer - 2, 1}, {2, 0, 4, 1, true}, {3, 0, perBuffer + 5, 1}, {4, 0, 1, 1, true}};
  Write(entries);
  std::vector<RestoreRecord> expected;
  std::vector<std::string> markers;
  for (const Entry& e : entries) {
    for (uint64_t i = 0; i < e.count; ++i) {
      expected.push_back(MakeRecord(e.afileId, e.secondKey, i));
      markers.push_back(e.withBrowse ? "b" + std::to_string(e.afileId) + "." + std::to_string(i)
                                     : "");
    }
  }
  for (const StreamReader reader : {StreamReader::kCopy, StreamReader::kView, StreamReader::kRun}) {
    // Subscript perBuffer + 1 is afile 2's record 3, so the second start begins on a record
    // carrying browse data ("b2.3").
    for (const uint32_t from : {0u, static_cast<uint32_t>(perBuffer) + 1}) {
      SCOPED_TRACE(std::string(NameOf(reader)) + " from " + std::to_string(from));
      auto file = OpenForReading();
      ASSERT_OK(file->SeekToSubscript(from));
      const StreamRead read = ReadToTheEnd(*file, reader);
      EXPECT_EQ("", read.error);
      // Only the records from the starting subscript onward are read.
      ASSERT_EQ(expected.size() - from, read.records.size());
      for (size_t k = 0; k < read.records.size(); ++k) {
        ASSERT_TRUE(SameRecord(expected[from + k], read.records[k])) << k;
        ASSERT_EQ(markers[from + k], read.markers[k]) << k;
      }
      ASSERT_OK(file->Close());
    }
  }
}

// Reads stop at the size seen at the last end-of-file test, which asks for
// the size again: records added after opening are still read, and a record
// cut short is error 61 after the whole ones, whatever the reader.
TEST_F(RestoreVectorFileTest, StreamReadersSeeAFileThatGrewAndStopAtACutRecord) {
  for (const StreamReader reader : {StreamReader::kCopy, StreamReader::kView, StreamReader::kRun}) {
    SCOPED_TRACE(NameOf(reader));
    Write({{1, 0, 3, 1}});
    auto file = OpenForReading();
    ASSERT_OK(file->SeekToSubscript(0));
    RestoreRecord record;
    databrowse::BrowseDataList* browse = nullptr;
    bool end = false;
    // One record is read. The read-ahead has already taken in the rest of the 3-record file.
    ASSERT_OK(file->GetNextRecordSingleStream(record, browse, end));  // reads ahead to the end
    std::string bytes = restoretest::ReadAll(Path("rstVector_1"));
    // Records 3 and 4 are appended, so the file holds 5. After record 0 the readers must still see
    // records 1 to 4.
    for (uint64_t i = 3; i < 5; ++i) {
      const RestoreRecord more = MakeRecord(1, 0, i);
      bytes.append(reinterpret_cast<const char*>(&more), sizeof(more));
    }
    // Rewrites the file whole with the two extra records on the end.
    restoretest::WriteAll(Path("rstVector_1"), bytes);
    StreamRead read = ReadToTheEnd(*file, reader);
    EXPECT_EQ("", read.error);
    ASSERT_EQ(4u, read.records.size());
    for (uint64_t i = 0; i < 4; ++i)
      EXPECT_TRUE(SameRecord(MakeRecord(1, 0, i + 1), read.records[i]));

    // Cut to 306 bytes. From subscript 0 each reader yields records 0 and 1, then code 61 at
    // offset 256.
    ASSERT_EQ(0, ::truncate(Path("rstVector_1").c_str(), 2 * 128 + 50));
    ASSERT_OK(file->SeekToSubscript(0));
    read = ReadToTheEnd(*file, reader);
    EXPECT_NE(std::string::npos, read.error.find("[code 61] Short read of a restore record at "
                                                 "offset [256]"))
        << read.error;
    EXPECT_EQ(2u, read.records.size());
  }
}

TEST_F(RestoreVectorFileTest, BrowseDataOffsetsThatDoNotHoldAListAreRefused) {
  struct Case {
    const char* name;
    int64_t offset;
    int code;
  };
  // The companion is only the 32-byte marker. 1 << 20 lies past its end, 5 lies inside the marker,
  // and −40 lies before the start. Each is refused with code 22.
  const Case cases[] = {
      {"past the end", 1 << 20, 22},
      {"inside the marker", 5, 22},
      {"negative", -40, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreVectorFile writer(m_dir, "rstVector_1");
    ASSERT_OK(writer.InitializeRestoreVectorFile(true, nullptr));
    RestoreRecord record = MakeRecord(1, 0, 0);
    ASSERT_OK(writer.AddRecord(record, nullptr));
    ASSERT_OK(writer.Close());
    // Forge the offset in the stored record.
    record.extdPropFileOff = c.offset;
    std::string bytes(reinterpret_cast<const char*>(&record), sizeof(record));
    restoretest::WriteAll(Path("rstVector_1"), bytes);
    Indexing::RestoreVectorInfo header;
    Indexing::RestoreVectorHeader& h = header.mutableHeaders().appendNew();
    h.setFileName("rstVector_1");
    h.setAfileId(1);
    h.setRecordCount(1);
    RestoreVectorFile reader(m_dir, "rstVector_1");
    ASSERT_OK(reader.InitializeRestoreVectorFile(false, &header));
    databrowse::BrowseDataList* browse = nullptr;
    bool end = false;
    const CZoError error = reader.GetNextRecord(1, 0, record, browse, end);
    EXPECT_EQ(c.code, Code(error)) << error.AsString();
    // On a refused offset no browse list is handed out.
    EXPECT_EQ(nullptr, browse);
    // The offset is named in the message only for the positive cases.
    if (c.offset > 0) {
      EXPECT_NE(std::string::npos,
                error.AsString().find("Failed to read xml from file from offset [" +
                                      std::to_string(c.offset) + "] readCode ["))
          << error.AsString();
    }
  }
}

TEST_F(RestoreVectorFileTest, AFailedReadIsRetriedOnTheSameRecord) {
  Write({{1, 0, 3, 1}});
  auto file = OpenForReading();
  RestoreRecord record;
  {
    // nth 1 and times 1: only the first read of rstVector_1 fails, and the injected EIO shows as
    // code 5.
    restoretest::InjectedFault fault(ZoFileFaults::Op::kRead, "*/rstVector_1", EIO, 1, 1);
    const std::string failed = Next(*file, 1, 0, record);
    EXPECT_NE(std::string::npos, failed.find("[code 5]")) << failed;
  }
  // The retry returns record 0, so the failed read did not move the position.
  ASSERT_EQ("record", Next(*file, 1, 0, record));
  EXPECT_TRUE(SameRecord(record, MakeRecord(1, 0, 0)));
}

// The writer is destroyed without Close. Its 5 buffered records still reach the file.
TEST_F(RestoreVectorFileTest, RecordsBufferedAtDestructionAreWritten) {
  {
    RestoreVectorFile writer(m_dir, "rstVector_1");
    ASSERT_OK(writer.InitializeRestoreVectorFile(true, nullptr));
    for (uint64_t i = 0; i < 5; ++i) {
      RestoreRecord record = MakeRecord(1, 0, i);
      ASSERT_OK(writer.AddRecord(record, nullptr));
    }
  }
  EXPECT_EQ(5u * 128, restoretest::ReadAll(Path("rstVector_1")).size());
}

TEST_F(RestoreVectorFileTest, AFailedWriteSurfacesAtClose) {
  RestoreVectorFile writer(m_dir, "rstVector_1");
  ASSERT_OK(writer.InitializeRestoreVectorFile(true, nullptr));
  RestoreRecord record = MakeRecord(1, 0, 0);
  ASSERT_OK(writer.AddRecord(record, nullptr));
  {
    // With times 0, every write of rstVector_1 fails while the fault lives, so the buffered record
    // cannot go out.
    restoretest::InjectedFault fault(ZoFileFaults::Op::kWrite, "*/rstVector_1", ENOSPC);
    const CZoError error = writer.Close();
    EXPECT_EQ(ENOSPC, Code(error)) << error.AsString();
    // A failed Close leaves the writer open, with the record still buffered, so Close can be
    // called again.
    EXPECT_TRUE(writer.IsInitialized());
  }
  ASSERT_OK(writer.Close());  // the record kept in the buffer goes out on the retry
  EXPECT_EQ(128u, restoretest::ReadAll(Path("rstVector_1")).size());
}

// A vector file's name is one plain component, and a link planted under the
// name of a vector file or its companion is refused, never written through.
TEST_F(RestoreVectorFileTest, NamesAndPlantedLinksAreRefused) {
  const std::string victim = root() + "/victim";
  // A file outside the vector directory that the name "../x" would reach as its companion. It must
  // still read "keep".
  idxtest::Put(root() + "/x_extd", "keep");
  // Each of these is more than one plain path component, or a dot entry, and is refused with code
  // 22.
  for (const std::string name : {"../x", "a/b", ".", ".."}) {
    SCOPED_TRACE(name);
    RestoreVectorFile file(m_dir, name);
    const CZoError error = file.InitializeRestoreVectorFile(true, nullptr);
    EXPECT_EQ(22, FXErrorUtil::GetErrNo(error));
  }
  EXPECT_EQ(idxtest::Get(root() + "/x_extd"), "keep");
  for (const std::string planted : {"rstVector_1", "rstVector_1_extd"}) {
    SCOPED_TRACE(planted);
    idxtest::Put(victim, "keep");
    ::unlink(Path("rstVector_1").c_str());
    ::unlink(Path("rstVector_1_extd").c_str());
    // A link to the victim stands in place of either the vector file or its companion. The
    // writer's open fails, and the victim keeps its bytes.
    ASSERT_EQ(0, ::symlink(victim.c_str(), Path(planted).c_str()));
    RestoreVectorFile file(m_dir, "rstVector_1");
    EXPECT_TRUE(file.InitializeRestoreVectorFile(true, nullptr).IsError());
    EXPECT_EQ(idxtest::Get(victim), "keep");
  }
}

}  // namespace
