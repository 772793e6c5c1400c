/*
 * Tests how an index cache directory is measured: files are summed by the class of the top-level
 * entry they sit under, and a chosen location-table file name is counted inside the database
 * class. Each test builds sparse files under its own cache directory and measures them with
 * getIndexCacheDiskUsage, or it calls the lower-level walkers directly with a TIndexCacheSize
 * accumulator and a depth limit. ZoFileFaults makes chosen stat calls fail, which simulates
 * entries that vanish mid-walk. The tests also check the CSV and debug log output. StoreStatsTest
 * adds a fake central server that records each stored-procedure request, so the one report that
 * storeStats sends can be decoded and checked.
 */
#include "storage/IndexCacheStats.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/log/EvDebug.h"
#include "platform/records/AppRecords.h"
#include "platform/records/CommonRecords.h"
#include "storage/CatalogMigrationUtils.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/ZoFileFaults.h"

namespace {

namespace fs = std::filesystem;
using I2::Utils::TCacheGuidHelper;
using I2::Utils::TIndexCacheSize;
using I2::Utils::TIndexCacheStats;

// Every size below is in bytes, so 4 * kMiB appears as 4194304 in the CSV lines.
constexpr uint64_t kMiB = 1024 * 1024;

class IndexCacheStatsTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Each test gets a fresh cache directory, so Measure always has an existing root; only
    // MissingRootFails measures a path that is not there.
    m_cache = root() + "/cache";
    fs::create_directories(m_cache);
  }

  // Joins a relative name to the cache directory with "/"; every helper and expectation builds its
  // paths through it.
  std::string P(const std::string& rel) const { return m_cache + "/" + rel; }
  // A file of `bytes` apparent bytes (sparse: nothing is written).
  void File(const std::string& rel, uint64_t bytes) const {
    // Parents are created first so that nested names such as "JxIdxDB/G1/db1/data" work. The
    // truncating open makes a re-created file start at zero before it is resized.
    fs::create_directories(fs::path(P(rel)).parent_path());
    std::ofstream(P(rel), std::ios::binary | std::ios::trunc).close();
    fs::resize_file(P(rel), bytes);
  }
  void Link(const std::string& target, const std::string& rel) const {
    // The target string is stored verbatim in the link. A symlink's own size is the length of that
    // target, which SymbolicLinksAreNotFollowed counts.
    ASSERT_EQ(::symlink(target.c_str(), P(rel).c_str()), 0) << rel;
  }
  // A chain of `levels` directories "d" below `top`; returns its last one.
  std::string Chain(const std::string& top, int levels) const {
    // With top "JxIdxLogs" and 100 levels, the result is "JxIdxLogs" followed by 100 "/d" parts,
    // and every level is created in one call.
    std::string rel = top;
    for (int i = 0; i < levels; ++i) rel += "/d";
    fs::create_directories(P(rel));
    return rel;
  }

  // The cache of the usual example: 4 MiB of database (1 MiB of it location
  // table, in a subdirectory), 2 MiB of logs, 1 MiB legacy, a 10-byte file.
  void BuildExampleCache() const {
    // Expected classes: the two JxIdxDB files give 3 + 1 = 4 MiB of database, and the location
    // table is 1 MiB of that. JxIdxLogs gives 2 MiB, JX_Index gives 1 MiB legacy, and the
    // top-level file gives 10 bytes of other.
    File("JxIdxDB/G1/db1/data", 3 * kMiB);
    File("JxIdxDB/G1/LocationTable.dat", 1 * kMiB);
    File("JxIdxLogs/2/G1/J45/00000001.al", 2 * kMiB);
    File("JX_Index/old.idx", 1 * kMiB);
    File("top.txt", 10);
  }

  TIndexCacheStats Measure() const {
    TIndexCacheStats stats;
    // EXPECT rather than ASSERT lets the helper return a value. A failed measurement is recorded
    // and whatever the stats hold is returned.
    EXPECT_OK(TCacheGuidHelper::getIndexCacheDiskUsage(m_cache.c_str(), stats));
    return stats;
  }

  std::string m_cache;
  EvDebug m_logger;
};

TEST_F(IndexCacheStatsTest, ExampleCacheByClass) {
  BuildExampleCache();
  const TIndexCacheStats stats = Measure();
  // The location table's 1 MiB is part of this 4 MiB, not added to it.
  EXPECT_EQ(stats.getV2_DB(), 4 * kMiB);
  EXPECT_EQ(stats.getV2_LocationTable(), 1 * kMiB);
  EXPECT_EQ(stats.getV2_Logs(), 2 * kMiB);
  // No JxIdxReports directory exists here, so the reports class stays zero.
  EXPECT_EQ(stats.getV2_Reports(), 0u);
  EXPECT_EQ(stats.getV1(), 1 * kMiB);
  EXPECT_EQ(stats.getOther(), 10u);
  // 5 MiB equals DB plus V1 (4 + 1), and 2 MiB + 10 equals Logs plus Reports plus Other in this
  // example.
  EXPECT_EQ(stats.getTotalSize(), 5 * kMiB);
  EXPECT_EQ(stats.getTotalPayloadSize(), 2 * kMiB + 10);
}

TEST_F(IndexCacheStatsTest, CsvLine) {
  // The manual clock fixes the first CSV field at 1700000000 for every line this test prints.
  idxtest::ManualClock clock;  // wall time 1,700,000,000 s
  BuildExampleCache();
  TIndexCacheStats stats = Measure();
  // The columns follow the header checked below. The location table gets no column of its own, and
  // the disk columns are 0 with the alert "NO" until setDiskStats is called.
  EXPECT_EQ(stats.getCSVLine(), "1700000000, 4194304, 2097152, 0, 1048576, 10, 0, 0, NO");
  // The CSV shows the disk figures in bytes: 1000 * 1048576 = 1048576000 and 300 * 1048576 =
  // 314572800. The true alert prints "YES".
  stats.setDiskStats(1000 * kMiB, 300 * kMiB, true, 7, 0);
  EXPECT_EQ(stats.getCSVLine(),
            "1700000000, 4194304, 2097152, 0, 1048576, "
            "10, 1048576000, 314572800, YES");
  // hasExtraStat1 is true after a call with 7 as the fourth argument and false after the call
  // below with 0 there, even though that call passes 5 as the fifth.
  EXPECT_TRUE(stats.hasExtraStat1);

  // A default-constructed stats object prints zeros in all size columns, but the time still comes
  // from the clock.
  TIndexCacheStats zero;
  zero.setDiskStats(0, 0, true, 0, 5);
  EXPECT_FALSE(zero.hasExtraStat1);
  EXPECT_EQ(zero.getCSVLine(), "1700000000, 0, 0, 0, 0, 0, 0, 0, YES");
  EXPECT_EQ(zero.getCSVHeader(), "Time, DB, Logs, Reports, V1, Other, DiskSize, DiskFree, Alert");
  EXPECT_EQ(TIndexCacheStats::formatString, "%llu, %llu, %llu, %llu, %llu, %llu, %llu, %llu, %s");
}

TEST_F(IndexCacheStatsTest, TopLevelNamesAreClassifiedExactly) {
  const struct {
    const char* name;
    // A pointer to member lets each row name the field that must receive the file's bytes.
    uint64_t TIndexCacheStats::*member;
  } cases[] = {
      {"JxIdxDB", &TIndexCacheStats::v2_DB},
      {"JxIndexCheckPoint", &TIndexCacheStats::v2_DB},
      {"JxIdxDBForCheckPoint", &TIndexCacheStats::other},
      {"JxIdxLuceneDB", &TIndexCacheStats::other},
      {"jxidxdb", &TIndexCacheStats::other},
      {"JxIdxLogs", &TIndexCacheStats::v2_Logs},
      {"JxIdxLiveLogs", &TIndexCacheStats::v2_Logs},
      {"JxIdxExLiveLogs", &TIndexCacheStats::v2_Logs},
      {"JxIdxReports", &TIndexCacheStats::v2_Reports},
      {"JxIdxMaintenance", &TIndexCacheStats::other},
      {"RemoteFileCache", &TIndexCacheStats::other},
      {"JX_FcsIndex", &TIndexCacheStats::v1_Legacy},
      {"RunningJobs", &TIndexCacheStats::v1_Legacy},
      {"JX_SIDB", &TIndexCacheStats::v1_Legacy},
      {"Temp", &TIndexCacheStats::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes the cache directory itself; File's create_directories recreates it, so
    // each name is measured alone.
    fs::remove_all(m_cache);
    // One 1234-byte file two levels down makes the class depend only on the top-level name. The
    // names are matched exactly: "jxidxdb" and "JxIdxDBForCheckPoint" both fall to other.
    File(std::string(c.name) + "/sub/f", 1234);
    const TIndexCacheStats stats = Measure();
    EXPECT_EQ(stats.*c.member, 1234u);
    // The sum proves that the file is counted in exactly one class, never twice and never dropped.
    EXPECT_EQ(stats.v2_DB + stats.v2_Logs + stats.v2_Reports + stats.v1_Legacy + stats.other,
              1234u);
  }
}

TEST_F(IndexCacheStatsTest, LocationTableFilesAddUpAcrossSubdirectories) {
  File("JxIdxDB/A/LocationTable.idx", 100);
  File("JxIdxDB/B/C/LocationTable.idx", 200);
  File("JxIdxDB/B/LocationTable.dat", 50);
  File("JxIdxDB/B/LocationTable.bak", 7);
  // Only under the database directory.
  File("JxIdxLogs/LocationTable.dat", 1000);

  // With true, the accumulator also keeps totals per file name (see AccumulatorOfOneTotal). Depth
  // 100 reaches every file here.
  TIndexCacheSize sizes("JxIdxDB", true);
  ASSERT_OK(
      TCacheGuidHelper::WalkDirectory_IgnoreErrors(P("JxIdxDB").c_str(), &sizes, 100, m_logger));
  // Totals are keyed by the bare file name, so the files in A and B/C add up: 100 + 200 = 300.
  EXPECT_EQ(sizes.getFileSize("LocationTable.idx"), 300u);
  // 100 + 200 + 50 + 7 = 357: the full size includes every file, the .bak file too.
  EXPECT_EQ(sizes.getFullSize(), 357u);

  const TIndexCacheStats stats = Measure();
  // 350 = 300 from LocationTable.idx plus 50 from LocationTable.dat. The 7-byte .bak file and the
  // 1000-byte file under JxIdxLogs are not counted.
  EXPECT_EQ(stats.v2_LocationTable, 350u);
  EXPECT_EQ(stats.v2_DB, 357u);
}

TEST_F(IndexCacheStatsTest, AccumulatorOfOneTotal) {
  TIndexCacheSize sizes("X", false);
  EXPECT_EQ(sizes.getFullSize(), 0u);
  sizes.addFileSize("a", 5);
  sizes.addFileSize("b", 6);
  EXPECT_EQ(sizes.getFullSize(), 11u);
  // Without per-file totals, a name lookup gives 0 for any name, "all" included, while the full
  // size still adds up to 5 + 6 = 11.
  EXPECT_EQ(sizes.getFileSize("a"), 0u);
  EXPECT_EQ(sizes.getFileSize("all"), 0u);

  TIndexCacheSize perFile("Y", true);
  EXPECT_EQ(perFile.getFullSize(), 0u);
  perFile.addFileSize("a", 5);
  // Repeated names add up (5 + 6 = 11), and a name never added reads as 0.
  perFile.addFileSize("a", 6);
  EXPECT_EQ(perFile.getFileSize("a"), 11u);
  EXPECT_EQ(perFile.getFileSize("b"), 0u);
}

// From a top-level directory the walk goes 100 levels down and no further.
TEST_F(IndexCacheStatsTest, DepthLimitBelowTopLevelDirectories) {
  // "counted" lies in the 100th "d" directory and "not-counted" one level deeper, so only 10 bytes
  // reach v2_Logs.
  const std::string level100 = Chain("JxIdxLogs", 100);
  File(level100 + "/counted", 10);
  File(level100 + "/d/not-counted", 1000);
  const TIndexCacheStats stats = Measure();
  EXPECT_EQ(stats.v2_Logs, 10u);
}

TEST_F(IndexCacheStatsTest, WalkDepthZeroAndUnlimited) {
  File("top/a", 1);
  File("top/sub/b", 10);
  File("top/sub/deeper/c", 100);
  const struct {
    int depth;
    uint64_t expected;
  } cases[] = {{0, 1}, {1, 11}, {2, 111}, {-1, 111}, {-100, 111}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    TIndexCacheSize sizes("top", false);
    ASSERT_OK(
        TCacheGuidHelper::WalkDirectory_IgnoreErrors(P("top").c_str(), &sizes, c.depth, m_logger));
    EXPECT_EQ(sizes.getFullSize(), c.expected);
  }
}

TEST_F(IndexCacheStatsTest, EmptyPathIsRefusedSilently) {
  // A high debug level makes any log output of the rejection visible, and the check below expects
  // none.
  EvDebug::setDebugLevel(9);
  TIndexCacheSize sizes("x", false);
  // The cast makes the initializer list a list of const char*, so both the null pointer and the
  // empty string are tried.
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    const CZoError error = TCacheGuidHelper::WalkDirectory_IgnoreErrors(path, &sizes, 1, m_logger);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(error), "Rejecting because of empty parameter");
  }
  EXPECT_TRUE(m_log->Records().empty());
}

TEST_F(IndexCacheStatsTest, MissingRootFails) {
  TIndexCacheStats stats;
  const CZoError error = TCacheGuidHelper::getIndexCacheDiskUsage(P("absent").c_str(), stats);
  ASSERT_TRUE(error.IsError());
  // A missing root makes the whole measurement fail with ENOENT, unlike files that vanish below
  // the root.
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOENT);
}

// A file that vanishes between the listing and its status: the rest of the
// directory is still counted, the walk reports the error, the cache
// measurement still succeeds.
TEST_F(IndexCacheStatsTest, FileVanishingDuringTheWalk) {
  File("JxIdxLogs/a", 1);
  File("JxIdxLogs/victim", 1000);
  File("JxIdxLogs/z", 100);
  ZoFileFaults::Scope faults;
  // The stat of the victim alone fails with ENOENT; the leading "*" matches the cache prefix.
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kStat, "*/JxIdxLogs/victim", ENOENT, 0);

  TIndexCacheSize sizes("JxIdxLogs", false);
  const CZoError error =
      TCacheGuidHelper::WalkDirectory_IgnoreErrors(P("JxIdxLogs").c_str(), &sizes, 100, m_logger);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOENT);
  // 101 = 1 from "a" + 100 from "z"; the victim's 1000 bytes are lost, but the entries after it
  // are still counted.
  EXPECT_EQ(sizes.getFullSize(), 101u);

  const TIndexCacheStats stats = Measure();
  // Measure still expects success here: the walk's error does not fail the cache measurement.
  EXPECT_EQ(stats.v2_Logs, 101u);
}

// A directory that vanishes during its own walk ends that walk quietly.
TEST_F(IndexCacheStatsTest, DirectoryVanishingDuringItsWalk) {
  File("JxIdxLogs/gone/f1", 1000);
  File("JxIdxLogs/gone/f2", 1000);
  File("JxIdxLogs/kept", 5);
  ZoFileFaults::Scope faults;
  // Two rules: every stat below "gone" fails, and the stat of "gone" itself fails from its second
  // call on, after the walk has already decided to enter it.
  ZoFileFaults::Rule rule;
  rule.op = ZoFileFaults::Op::kStat;
  rule.pathPattern = "*/gone/*";
  rule.times = 0;
  rule.error = ENOENT;
  ZoFileFaults::Add(rule);
  rule.pathPattern = "*/gone";
  rule.nth = 2;  // the walk's own status of "gone" succeeds, later ones fail
  ZoFileFaults::Add(rule);

  // Level 7 is enough for the "Done folder" lines checked below; LogLinesOfTheWalk shows that
  // level 6 logs nothing.
  EvDebug::setDebugLevel(7);
  TIndexCacheSize sizes("JxIdxLogs", false);
  ASSERT_OK(
      TCacheGuidHelper::WalkDirectory_IgnoreErrors(P("JxIdxLogs").c_str(), &sizes, 100, m_logger));
  // Only the 5 bytes of "kept" count; the 2000 bytes inside "gone" are dropped without an error.
  EXPECT_EQ(sizes.getFullSize(), 5u);
  // The vanished directory's walk ends without its closing log line, while the parent still
  // finishes and logs its own.
  EXPECT_FALSE(m_log->Contains("Done folder " + P("JxIdxLogs/gone") + "."));
  EXPECT_TRUE(m_log->Contains("Done folder " + P("JxIdxLogs") + "."));
}

// Links are never followed: a link counts as itself, a linked directory is
// not entered, and a link cycle cannot multiply the walk.
TEST_F(IndexCacheStatsTest, SymbolicLinksAreNotFollowed) {
  const std::string outside = root() + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/big").close();
  fs::resize_file(outside + "/big", 50 * kMiB);
  File("JxIdxDB/G1/data", 100);
  Link(outside, "JxIdxDB/G1/toOutside");
  Link(outside + "/big", "JxIdxDB/G1/toBig");
  Link(m_cache, "JxIdxDB/G1/loop");
  Link(outside, "JxIdxLogs");

  const TIndexCacheStats stats = Measure();
  // A link's size is the length of its target. Two links (toOutside and the top-level JxIdxLogs)
  // point at outside, one points at outside/big and one at the cache.
  const uint64_t linkBytes = outside.size() * 2 + (outside + "/big").size() + m_cache.size();
  // The database gets its 100-byte file plus the three links under G1. The 50 MiB behind toBig and
  // the tree behind loop are never read.
  EXPECT_EQ(stats.v2_DB, 100u + outside.size() + (outside + "/big").size() + m_cache.size());
  // A top-level link named JxIdxLogs is not a directory, so it does not land in the logs class.
  EXPECT_EQ(stats.v2_Logs, 0u);
  EXPECT_EQ(stats.other, outside.size());  // the top-level link, as a file
  EXPECT_EQ(stats.v2_DB + stats.other, 100u + linkBytes);
}

TEST_F(IndexCacheStatsTest, FolderSizeWalkerPassesOverNonFiles) {
  File("dir/f", 42);
  TIndexCacheSize sizes("x", true);
  const std::string dir = P("dir");
  // ".", "..", "" and a call with true as the third argument all add nothing; only the plain call
  // below counts the file.
  ASSERT_OK(I2::Utils::folderSizeWalker(dir.c_str(), ".", false, &sizes, m_logger));
  ASSERT_OK(I2::Utils::folderSizeWalker(dir.c_str(), "..", false, &sizes, m_logger));
  ASSERT_OK(I2::Utils::folderSizeWalker(dir.c_str(), "", false, &sizes, m_logger));
  ASSERT_OK(I2::Utils::folderSizeWalker(dir.c_str(), "f", true, &sizes, m_logger));
  EXPECT_EQ(sizes.getFullSize(), 0u);

  ASSERT_OK(I2::Utils::folderSizeWalker(dir.c_str(), "f", false, &sizes, m_logger));
  EXPECT_EQ(sizes.getFileSize("f"), 42u);

  const CZoError missing =
      I2::Utils::folderSizeWalker(dir.c_str(), "absent", false, &sizes, m_logger);
  // A missing entry fails with ENOENT and leaves the 42 bytes already added unchanged.
  ASSERT_TRUE(missing.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(missing), ENOENT);
  EXPECT_EQ(sizes.getFullSize(), 42u);
}

TEST_F(IndexCacheStatsTest, LogLinesOfTheWalk) {
  idxtest::ManualClock clock;
  File("JxIdxLogs/a", 3);
  File("top.txt", 10);
  EvDebug::setDebugLevel(9);
  (void)Measure();

  const std::string logs = P("JxIdxLogs");
  const auto records = m_log->Records();
  ASSERT_FALSE(records.empty());
  // Every record carries the same function tag, "DEBUG CACHE SIZE".
  for (const auto& record : records) EXPECT_EQ(record.function, "DEBUG CACHE SIZE");
  EXPECT_EQ(m_log->Count("    Enterfolder " + logs + ". Current size is [0]"), 1u);
  EXPECT_EQ(m_log->Count("    Added [3] bytes from file " + logs + "/a"), 1u);
  EXPECT_EQ(m_log->Count("    Done folder " + logs + ". CurrentSize [3]"), 1u);
  EXPECT_EQ(m_log->Count("    Added [10] bytes from file " + m_cache + "/top.txt"), 1u);
  // The running totals follow the listing's order of the two entries.
  const std::string afterDir = " running totals after dir  [JxIdxLogs]: ";
  const std::string afterFile = " running totals after file [top.txt]: ";
  // The value is a full CSV line: 3 bytes of logs and 10 bytes of other after both entries are
  // done.
  const std::string both = "1700000000, 0, 3, 0, 0, 10, 0, 0, NO";
  // Whichever entry the listing gives last prints the line with both totals, so exactly one of the
  // two "after" lines carries it and exactly one carries a single total.
  EXPECT_EQ(m_log->Count(afterDir + both) + m_log->Count(afterFile + both), 1u);
  EXPECT_EQ(m_log->Count(afterDir + "1700000000, 0, 3, 0, 0, 0, 0, 0, NO") +
                m_log->Count(afterFile + "1700000000, 0, 0, 0, 0, 10, 0, 0, NO"),
            1u);

  m_log->Clear();
  EvDebug::setDebugLevel(6);
  (void)Measure();
  // At level 6 the walk logs nothing at all.
  EXPECT_TRUE(m_log->Records().empty());
}

// ---- The report to the central server

class StoreStatsTest : public IndexCacheStatsTest {
 protected:
  void SetUp() override {
    // The base setup runs first so that the cache directory exists before the fake server is
    // created; the client timeouts are set for the requests sent to it.
    IndexCacheStatsTest::SetUp();
    m_server = std::make_unique<idxtest::FakeCentralServer>();
    idxtest::FakeCentralServer::SetClientTimeouts();
  }
  void TearDown() override {
    // The server is released before the base teardown, the reverse of the setup order.
    m_server.reset();
    IndexCacheStatsTest::TearDown();
  }

  App::IndexCacheStats OnlyReport() const {
    // Exactly one kIndexCacheStats request is expected. Its XML is decoded into the record; with
    // no request, a default record is returned.
    const auto requests = m_server->RequestsFor(I2::Utils::StoredProcId::kIndexCacheStats);
    EXPECT_EQ(requests.size(), 1u);
    App::IndexCacheStats received;
    if (!requests.empty()) {
      EXPECT_EQ(received.unserialize(requests[0].xml), kCNOk);
    }
    return received;
  }

  std::unique_ptr<idxtest::FakeCentralServer> m_server;
};

TEST_F(StoreStatsTest, ReportCarriesMiB) {
  std::string ack;
  // The serialized Ack is the answer the fake server returns for the procedure.
  ASSERT_EQ(Common::Ack().serialize(ack, false), kCNOk);
  m_server->Answer(I2::Utils::StoredProcId::kIndexCacheStats, ack);
  BuildExampleCache();
  File("JxIdxReports/r", kMiB - 1);
  File("JxIdxMaintenance/m", 3 * kMiB + 5);
  const TIndexCacheStats stats = Measure();

  ASSERT_OK(TCacheGuidHelper::storeStats(42, m_cache, stats));
  const App::IndexCacheStats report = OnlyReport();
  EXPECT_EQ(report.clientId(), 42);
  EXPECT_EQ(report.path(), m_cache);
  // The report is in whole MiB, rounded down: 4194304 bytes give 4.
  EXPECT_EQ(report.dbSizeMB(), 4);
  EXPECT_EQ(report.logsSizeMB(), 2);
  EXPECT_EQ(report.reportsSizeMB(), 0);  // 1,048,575 bytes round down
  EXPECT_EQ(report.v1SizeMB(), 1);
  // Other holds 3 MiB + 5 from JxIdxMaintenance plus 10 bytes from top.txt, 3145743 bytes, which
  // rounds down to 3.
  EXPECT_EQ(report.otherSizeMB(), 3);
  EXPECT_EQ(report.locationTableSizeMB(), 1);
}

TEST_F(StoreStatsTest, LargeClientIdsStayPositive) {
  m_server->AnswerEmpty(I2::Utils::StoredProcId::kIndexCacheStats);
  // 3000000000 exceeds the signed 32-bit maximum of 2147483647; the client id must still read back
  // unchanged.
  ASSERT_OK(TCacheGuidHelper::storeStats(3000000000u, "/c", TIndexCacheStats()));
  EXPECT_EQ(OnlyReport().clientId(), 3000000000);
}

TEST_F(StoreStatsTest, FailedProcedureIsReported) {
  // A status of 5 from the procedure turns into error 22 with a fixed message.
  m_server->AnswerStatus(I2::Utils::StoredProcId::kIndexCacheStats, 5);
  const CZoError error = TCacheGuidHelper::storeStats(1, "/c", TIndexCacheStats());
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to execute stored procedure.");
}

}  // namespace
