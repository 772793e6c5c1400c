/*
 * Checks the restore vector, which reads and writes a header file named "rstHeader" and numbered
 * vector files that hold records grouped by (afileId, secondKey) entries. Each fixture test first
 * writes a vector with the restoretest helpers. It then opens the vector with
 * InitializeRestoreVector, passing false to read and true to write. From there it seeks and reads
 * by key, reads a one-file vector as a stream from a subscript, or checks the errors and codes the
 * reader returns. A separate test covers the sorted-map key index that lookups by key go through.
 */
#include "sort/RestoreVector.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>

#include "platform/base/FXErrorUtil.h"
#include "sort/RestoreVectorKeyIndex.h"
#include "tests/sort/RestoreTestUtil.h"

namespace {

using I2::RestoreRecord;
using I2::RestoreVector;
using restoretest::Entry;
using restoretest::MakeRecord;
using restoretest::SameRecord;

// Reduces an error to its numeric code, so cases can compare codes such as 1001, 22 or 2 apart
// from the message text.
int Code(const CZoError& error) { return FXErrorUtil::GetErrNo(error); }

// Gives each test an "rv" directory under the platform root; mkdir must succeed, so the directory
// must not already exist.
class RestoreVectorTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    m_dir = root() + "/rv";
    ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  // Rewrites "rstHeader" with a changed copy of the header.
  void RewriteHeader(const Indexing::RestoreVectorInfo& header) {
    RestoreVector writer(m_dir);
    ASSERT_OK(writer.InitializeRestoreVector(true));
    ASSERT_OK(writer.WriteHeaderFile(&header));
  }

  std::string m_dir;
};

// Three files, 1,000 entries of 0 to 4 records, some with browse data.
std::vector<Entry> ThousandEntries() {
  std::vector<Entry> entries;
  for (uint64_t k = 0; k < 1000; ++k) {
    Entry e{100 + k / 3, k % 3, k % 5, static_cast<int>(k % 3) + 1, k % 7 == 0};
    entries.push_back(e);
  }
  return entries;
}

TEST_F(RestoreVectorTest, ThreeFilesReadBackPerEntryInAnyOrder) {
  std::vector<Entry> entries = ThousandEntries();
  restoretest::WriteVector(m_dir, 3, entries);

  RestoreVector vector(m_dir);
  ASSERT_OK(vector.InitializeRestoreVector(false));
  EXPECT_EQ(3u, vector.GetVectorFileCount());
  // Shuffled, and in key order (each entry found right after the one
  // before it); records copied out, and as views.
  std::vector<Entry> ordered = ThousandEntries();
  // The generated list is already in (afileId, secondKey) order, so this sort leaves it unchanged
  // and only states the order that the in-key-order pass and the per-file stream checks rely on.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Entry& a, const Entry& b) {
    return std::make_pair(a.afileId, a.secondKey) < std::make_pair(b.afileId, b.secondKey);
  });
  // Uses a fixed seed so that the shuffled order, and any failure, can be reproduced.
  std::mt19937 random(7);
  std::shuffle(entries.begin(), entries.end(), random);
  // Makes four passes over the same open vector without reopening it, so SeekToItem must
  // reposition correctly whatever key was read before.
  for (const std::vector<Entry>* order : {&entries, &ordered}) {
    for (const bool views : {false, true}) {
      SCOPED_TRACE(std::string(order == &entries ? "shuffled" : "in key order") +
                   (views ? ", views" : ", copies"));
      for (const Entry& e : *order) {
        SCOPED_TRACE(std::to_string(e.afileId) + "/" + std::to_string(e.secondKey));
        bool end = false;
        // Record index 0 positions at the entry's first record; for an entry with no records, end
        // is already true after the seek.
        ASSERT_OK(vector.SeekToItem(e.afileId, e.secondKey, 0, end));
        EXPECT_EQ(e.count == 0, end);
        for (uint64_t i = 0;; ++i) {
          RestoreRecord record;
          databrowse::BrowseDataList* browse = nullptr;
          if (views) {
            const RestoreRecord* view = nullptr;
            // Dereferences the view only when end is false; the copy lets both modes be checked
            // the same way below.
            ASSERT_OK(vector.GetNextRecordView(e.afileId, e.secondKey, view, browse, end));
            if (!end) record = *view;
          } else {
            ASSERT_OK(vector.GetNextRecord(e.afileId, e.secondKey, record, browse, end));
          }
          // Browse data, when present, becomes owned by the caller and is freed here; it is
          // non-null only for entries written with browse data.
          std::unique_ptr<databrowse::BrowseDataList> owned(browse);
          if (end) {
            EXPECT_EQ(e.count, i);
            break;
          }
          ASSERT_LT(i, e.count);
          EXPECT_TRUE(SameRecord(record, MakeRecord(e.afileId, e.secondKey, i)));
          EXPECT_EQ(e.withBrowse, owned != nullptr);
          if (owned) {
            // Expects the marker "b<afile>.<index>", for example "b102.1" for the second record of
            // afile 102.
            EXPECT_EQ("b" + std::to_string(e.afileId) + "." + std::to_string(i),
                      restoretest::BrowseMarker(*owned));
          }
        }
      }
    }
  }
  // A later record of an entry directly.
  bool end = false;
  // Uses the entry with k = 3, which is afile 101, key 0, with 3 records, so index 2 seeks
  // straight to its last record.
  ASSERT_OK(vector.SeekToItem(101, 0, 2, end));
  RestoreRecord record;
  databrowse::BrowseDataList* browse = nullptr;
  ASSERT_OK(vector.GetNextRecord(101, 0, record, browse, end));
  delete browse;
  EXPECT_FALSE(end);
  EXPECT_TRUE(SameRecord(record, MakeRecord(101, 0, 2)));
  ASSERT_OK(vector.Close());

  // Each file read as a stream holds its entries' records in key order.
  const Indexing::RestoreVectorInfo* header = vector.GetHeaderInfo();
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // Opens each numbered file on its own with the header taken from the vector, bypassing the key
    // lookup.
    I2::RestoreVectorFile file(m_dir, restoretest::VectorFileName(n));
    ASSERT_OK(file.InitializeRestoreVectorFile(false, header));
    ASSERT_OK(file.SeekToSubscript(0));
    // The records of file n appear back to back in key order, so walking the ordered list and
    // skipping other files predicts the stream exactly.
    for (const Entry& e : ordered) {
      if (e.file != n) continue;
      for (uint64_t i = 0; i < e.count; ++i) {
        RestoreRecord got;
        databrowse::BrowseDataList* data = nullptr;
        ASSERT_OK(file.GetNextRecordSingleStream(got, data, end));
        std::unique_ptr<databrowse::BrowseDataList> owned(data);
        ASSERT_FALSE(end);
        EXPECT_TRUE(SameRecord(got, MakeRecord(e.afileId, e.secondKey, i)));
      }
    }
    // One more read past the last record must report end rather than fail.
    RestoreRecord got;
    databrowse::BrowseDataList* data = nullptr;
    ASSERT_OK(file.GetNextRecordSingleStream(got, data, end));
    EXPECT_TRUE(end);
  }
}

// The index finds every key of its map at its place in key order, through
// the place after the last one found or through its table, and nothing for
// keys the map does not hold; keys spaced by powers of two share low bits.
TEST(RestoreVectorKeyIndexTest, FindsEveryKeyAtItsPlaceAndNothingElse) {
  typedef std::map<std::pair<uint64_t, uint64_t>, uint32_t> Map;
  typedef I2::RestoreVectorKeyIndex<Map> Index;
  Map map;
  // Gives 600 keys whose first parts are multiples of 2^20, so their low 20 bits are all zero.
  for (uint64_t k = 0; k < 600; ++k) map[{k << 20, k % 3}] = static_cast<uint32_t>(k);
  // For k below 400 the shift pair leaves k unchanged, so these are {7, 0} to {7, 399}; none
  // collides with the keys above, giving 1000 keys in all.
  for (uint64_t k = 0; k < 400; ++k) map[{7, k << 32 >> 32}] = static_cast<uint32_t>(k);
  Index index;
  EXPECT_EQ(Index::kNone, index.Find({7, 0}, Index::kNone));  // nothing built yet
  index.Build(map);
  size_t place = 0;
  for (auto& item : map) {
    EXPECT_EQ(place, index.Find(item.first, Index::kNone));
    // Tries three hints for each key: none, the previous place (the sequential case) and an
    // unrelated place. Each must give the same answer.
    EXPECT_EQ(place, index.Find(item.first, place == 0 ? Index::kNone : place - 1));
    EXPECT_EQ(place, index.Find(item.first, map.size() - 1 - place));  // a useless hint
    // At returns the map's own element, compared by address, so the index refers to the map's
    // items rather than copies.
    EXPECT_EQ(&item, &index.At(place));
    ++place;
  }
  // Covers an absent first part, a present first part (2^20) with an absent second part, one past
  // the last {7, n} key, and the largest possible key.
  for (const std::pair<uint64_t, uint64_t>& absent :
       {std::make_pair(uint64_t{1}, uint64_t{0}), std::make_pair(uint64_t{1} << 20, uint64_t{0}),
        std::make_pair(uint64_t{7}, uint64_t{400}), std::make_pair(~uint64_t{0}, ~uint64_t{0})}) {
    EXPECT_EQ(Index::kNone, index.Find(absent, Index::kNone));
    EXPECT_EQ(Index::kNone, index.Find(absent, 3));
  }
  // After the first key is erased and the index rebuilt, that key must vanish and every place must
  // shift down by one.
  map.erase(map.begin());
  index.Build(map);
  EXPECT_EQ(Index::kNone, index.Find({0, 0}, Index::kNone));
  EXPECT_EQ(0u, index.Find(map.begin()->first, Index::kNone));
  // Clear leaves the index empty, as it was before the first Build.
  index.Clear();
  EXPECT_EQ(Index::kNone, index.Find(map.begin()->first, Index::kNone));
}

TEST_F(RestoreVectorTest, RestartPointsOfAOneFileVector) {
  // Counts 3, 0, 2: points 1-3 are in the first entry, 4-5 in the third.
  restoretest::WriteVector(m_dir, 1, {{1, 0, 3, 1}, {2, 0, 0, 1}, {3, 0, 2, 1}});
  RestoreVector vector(m_dir);
  ASSERT_OK(vector.InitializeRestoreVector(false));
  std::vector<Indexing::RestoreVectorHeader> headers;
  for (const auto& h : vector.GetHeaderInfo()->headers()) headers.push_back(h);

  const struct {
    uint32_t point;
    int entry;  // index into headers, 3 = the end
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 2}, {5, 2}, {6, 3}};
  // The records of the file in order, as (afile, index).
  const std::vector<std::pair<uint64_t, uint64_t>> stream = {
      {1, 0}, {1, 1}, {1, 2}, {3, 0}, {3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    std::vector<Indexing::RestoreVectorHeader>::iterator it;
    // Sets the iterator to the header entry that owns the given point.
    ASSERT_OK(vector.GetAfileAtRestartPoint(it, headers, c.point));
    EXPECT_EQ(c.entry, it - headers.begin());

    bool end = false;
    ASSERT_OK(vector.SeekToSubscriptSingleStream(c.point, end));
    // Gives the index of the first record expected in the stream. Example: point 4 gives index 3,
    // which is record {3, 0}. Point 6 gives 5, which equals the size, so the seek reports end.
    const size_t first = c.point == 0 ? 0 : c.point - 1;
    EXPECT_EQ(first >= stream.size(), end);
    if (end) continue;
    for (size_t k = first;; ++k) {
      RestoreRecord record;
      databrowse::BrowseDataList* browse = nullptr;
      ASSERT_OK(vector.GetNextRecordSingleStream(record, browse, end));
      if (end) {
        EXPECT_EQ(stream.size(), k);
        break;
      }
      EXPECT_TRUE(SameRecord(record, MakeRecord(stream[k].first, 0, stream[k].second))) << k;
    }
  }
}

// With two files, a stream subscript cannot name a file, so each single-stream call fails with
// code 1001.
TEST_F(RestoreVectorTest, OneFileOperationsNeedExactlyOneFile) {
  restoretest::WriteVector(m_dir, 2, {{1, 0, 1, 1}, {2, 0, 1, 2}});
  RestoreVector vector(m_dir);
  ASSERT_OK(vector.InitializeRestoreVector(false));
  RestoreRecord record;
  databrowse::BrowseDataList* browse = nullptr;
  bool end = false;
  const std::string expected =
      "[code 1001] Number of restore vector files is [2]. Hence unable to determine the file to "
      "seek to the subscript";
  EXPECT_NE(std::string::npos,
            vector.GetNextRecordSingleStream(record, browse, end).AsString().find(expected));
  EXPECT_NE(std::string::npos,
            vector.SeekToSubscriptSingleStream(1, end).AsString().find(expected));
  // The empty headers are never read, because the file-count check fails first.
  std::vector<Indexing::RestoreVectorHeader> headers;
  std::vector<Indexing::RestoreVectorHeader>::iterator it;
  EXPECT_NE(std::string::npos,
            vector.GetAfileAtRestartPoint(it, headers, 1).AsString().find(expected));
}

TEST_F(RestoreVectorTest, HeadersTheReaderRefuses) {
  const Indexing::RestoreVectorInfo good =
      restoretest::WriteVector(m_dir, 2, {{1, 0, 2, 1}, {2, 0, 1, 2}});
  struct Case {
    const char* name;
    void (*change)(Indexing::RestoreVectorInfo&);
    int code;
    const char* text;
  };
  // File names must be "rstVector_" plus a number from 1 to the file count. A zero count rejects
  // even "rstVector_1", and a count that is valid but names an absent file fails with code 2 when
  // that file is opened.
  const Case cases[] = {
      {"file number above the count",
       [](Indexing::RestoreVectorInfo& h) { h.mutableHeaders()[1].setFileName("rstVector_3"); }, 22,
       "Unexpected Error: wrong restore vector file name format [rstVector_3]"},
      {"no underscore",
       [](Indexing::RestoreVectorInfo& h) { h.mutableHeaders()[1].setFileName("rstVector2"); }, 22,
       "Unexpected Error: wrong restore vector file name format [rstVector2]"},
      {"file number 0",
       [](Indexing::RestoreVectorInfo& h) { h.mutableHeaders()[1].setFileName("rstVector_0"); }, 22,
       "Unexpected Error: wrong restore vector file name format [rstVector_0]"},
      {"file number not a number",
       [](Indexing::RestoreVectorInfo& h) { h.mutableHeaders()[1].setFileName("rstVector_x"); }, 22,
       "Unexpected Error: wrong restore vector file name format [rstVector_x]"},
      {"file number beyond int",
       [](Indexing::RestoreVectorInfo& h) {
         h.mutableHeaders()[1].setFileName("rstVector_99999999999999999999");
       },
       22, "wrong restore vector file name format"},
      {"file count 0", [](Indexing::RestoreVectorInfo& h) { h.setVectorFileCount(0); }, 22,
       "Unexpected Error: wrong restore vector file name format [rstVector_1]"},
      {"negative file count", [](Indexing::RestoreVectorInfo& h) { h.setVectorFileCount(-1); }, 22,
       "Unexpected Error: wrong restore vector file count [-1]"},
      {"huge file count", [](Indexing::RestoreVectorInfo& h) { h.setVectorFileCount(INT64_MAX); },
       22, "wrong restore vector file count"},
      {"no entries", [](Indexing::RestoreVectorInfo& h) { h.clearHeaders(); }, 22,
       "Header Info is empty"},
      {"a file beyond those present",
       [](Indexing::RestoreVectorInfo& h) { h.setVectorFileCount(3); }, 2, "rstVector_3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a fresh copy of the good header, so each case applies exactly one
    // change.
    Indexing::RestoreVectorInfo header = good;
    c.change(header);
    RewriteHeader(header);
    RestoreVector vector(m_dir);
    const CZoError error = vector.InitializeRestoreVector(false);
    EXPECT_EQ(c.code, Code(error)) << error.AsString();
    EXPECT_NE(std::string::npos, error.AsString().find(c.text)) << error.AsString();
    // After any refused header the vector stays uninitialized.
    EXPECT_FALSE(vector.IsInitialized());
  }

  // Writes a header cut off mid-tag, so XML parsing fails with code 1001 and the message names the
  // path.
  restoretest::WriteAll(Path("rstHeader"), "<record tag=");
  RestoreVector garbage(m_dir);
  CZoError error = garbage.InitializeRestoreVector(false);
  EXPECT_EQ(1001, Code(error));
  EXPECT_NE(std::string::npos, error.AsString().find("Failed to read restore vector header xml "
                                                     "from file [" +
                                                     Path("rstHeader") + "]"));
  // With the header removed, initialization fails with code 2.
  ASSERT_EQ(0, ::unlink(Path("rstHeader").c_str()));
  RestoreVector missing(m_dir);
  EXPECT_EQ(2, Code(missing.InitializeRestoreVector(false)));
}

TEST_F(RestoreVectorTest, EntriesMapToTheNumberAfterTheLastUnderscore) {
  // Writes afile 1 in file 1, afile 2 in file 2 and afile 3 in file 1 with no records.
  Indexing::RestoreVectorInfo header =
      restoretest::WriteVector(m_dir, 2, {{1, 0, 1, 1}, {2, 0, 1, 2}, {3, 0, 0, 1}});
  // Listed twice: the first listing wins.
  Indexing::RestoreVectorHeader twice = header.headers()[0];
  twice.setFileName("rstVector_2");
  twice.setRecordCount(0);  // file 2 holds no records of it
  // The duplicate of afile 1 points at file 2 with no records; reading afile 1 still returns its
  // record, so the first listing is the one used.
  header.mutableHeaders().append(twice);
  // "rstVector_01" maps to file 1, whose own index matches names exactly.
  header.mutableHeaders()[2].setFileName("rstVector_01");
  RewriteHeader(header);
  RestoreVector vector(m_dir);
  ASSERT_OK(vector.InitializeRestoreVector(false));
  RestoreRecord record;
  databrowse::BrowseDataList* browse = nullptr;
  bool end = false;
  // Reads without a prior SeekToItem, which must start at the entry's first record.
  ASSERT_OK(vector.GetNextRecord(1, 0, record, browse, end));
  EXPECT_FALSE(end);
  ASSERT_OK(vector.GetNextRecord(2, 0, record, browse, end));
  EXPECT_TRUE(SameRecord(record, MakeRecord(2, 0, 0)));
  const CZoError error = vector.SeekToItem(3, 0, 0, end);
  EXPECT_EQ(1001, Code(error));
  EXPECT_NE(std::string::npos,
            error.AsString().find("No header Info  available for afileId [3] in the restore vector "
                                  "[rstVector_1]"))
      << error.AsString();
  // Afile 9 appears in no header, so the error comes from the vector-wide lookup rather than from
  // a file's index.
  const CZoError unknown = vector.SeekToItem(9, 0, 0, end);
  EXPECT_NE(std::string::npos,
            unknown.AsString().find("[code 1001] Unable to find any information for afile [9d] in "
                                    "the restore vector"));
  EXPECT_NE(std::string::npos, vector.GetNextRecord(9, 0, record, browse, end)
                                   .AsString()
                                   .find("Unable to find any information for afile [9] in the "
                                         "restore vector"));
}

TEST_F(RestoreVectorTest, HeaderWritesAreAtomicAndOwnerOnly) {
  Indexing::RestoreVectorInfo header = restoretest::WriteVector(m_dir, 1, {{1, 0, 1, 1}});
  const std::string before = restoretest::ReadAll(Path("rstHeader"));
  struct stat info;
  ASSERT_EQ(0, ::stat(Path("rstHeader").c_str(), &info));
  // Checks only the permission bits: the header must be readable and writable by its owner alone.
  EXPECT_EQ(0600u, info.st_mode & 0777);

  header.setRecordCount(42);
  RestoreVector writer(m_dir);
  ASSERT_OK(writer.InitializeRestoreVector(true));
  {
    // While the fault object is in scope, writes to any path ending in "/rstHeader" followed by
    // anything fail with ENOSPC.
    restoretest::InjectedFault fault(ZoFileFaults::Op::kWrite, "*/rstHeader*", ENOSPC);
    const CZoError error = writer.WriteHeaderFile(&header);
    EXPECT_EQ(1001, Code(error));
    EXPECT_NE(std::string::npos, error.AsString().find("Failed to write restore vector header xml "
                                                       "to file [" +
                                                       Path("rstHeader") + "]"));
  }
  // The failed write must leave the earlier header byte for byte.
  EXPECT_EQ(before, restoretest::ReadAll(Path("rstHeader")));
  // No temporary left beside it.
  DIR* listing = ::opendir(m_dir.c_str());
  ASSERT_NE(nullptr, listing);
  // Counts names that do not start with a dot; any file left behind by the failed write would
  // raise the count above three.
  int entries = 0;
  while (dirent* e = ::readdir(listing)) entries += e->d_name[0] != '.';
  ::closedir(listing);
  EXPECT_EQ(3, entries);

  // Without an argument a writer writes its own, empty, record.
  ASSERT_OK(writer.WriteHeaderFile());
  Indexing::RestoreVectorInfo empty;
  std::string text;
  ASSERT_EQ(0, empty.serialize(text, true));
  EXPECT_EQ(text, restoretest::ReadAll(Path("rstHeader")));

  RestoreVector closed(m_dir);
  // A vector that was never initialized refuses to write with code 1001, and closing it still
  // succeeds.
  EXPECT_EQ(1001, Code(closed.WriteHeaderFile(&header)));
  ASSERT_OK(closed.Close());
  // Initializing the writer again succeeds, and a null header is rejected with its own message.
  ASSERT_OK(writer.InitializeRestoreVector(true));
  const CZoError none = writer.WriteHeaderFile(nullptr);
  EXPECT_NE(std::string::npos, none.AsString().find("Unexpected error: Header Info is NULL"));
}

TEST_F(RestoreVectorTest, NotInitialisedAndReopened) {
  restoretest::WriteVector(m_dir, 1, {{1, 0, 2, 1}});
  RestoreVector vector(m_dir);
  RestoreRecord record;
  databrowse::BrowseDataList* browse = nullptr;
  bool end = false;
  // Every read or seek on an uninitialized vector fails with a message naming the call.
  EXPECT_NE(std::string::npos,
            vector.SeekToItem(1, 0, 0, end)
                .AsString()
                .find("Could not SeekToItem as the restore vector is not initialized"));
  EXPECT_NE(std::string::npos,
            vector.GetNextRecord(1, 0, record, browse, end)
                .AsString()
                .find("Could not GetNextRecord as the restore vector is not initialized"));
  EXPECT_NE(std::string::npos, vector.SeekToSubscriptSingleStream(1, end).AsString().find(
                                   "Could not SeekToSubscriptSingleStream as the restore vector "
                                   "is not initialized"));
  std::vector<Indexing::RestoreVectorHeader> headers;
  std::vector<Indexing::RestoreVectorHeader>::iterator it;
  EXPECT_NE(std::string::npos,
            vector.GetAfileAtRestartPoint(it, headers, 1)
                .AsString()
                .find("Could not GetAfileAtRestartPoint as the restore vector is not initialized"));
  ASSERT_OK(vector.Close());

  // Two rounds of open, read and close on one object show that Close allows a later open, and that
  // reading starts again from the first record.
  for (int round = 0; round < 2; ++round) {
    ASSERT_OK(vector.InitializeRestoreVector(false));
    ASSERT_OK(vector.GetNextRecord(1, 0, record, browse, end));
    EXPECT_TRUE(SameRecord(record, MakeRecord(1, 0, 0)));
    ASSERT_OK(vector.Close());
  }
}

}  // namespace
