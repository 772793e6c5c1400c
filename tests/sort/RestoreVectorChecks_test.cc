/*
 * Tests the restore checks: IsRstVectorValid and IsRstResultCacheValid on vector and result-cache
 * directories, and SetIdxRestoreAfiles, which stores an archive-file list as a component property.
 * A check that proves a directory damaged removes it, returns success, clears the flag and logs
 * kInvalidLine with a reason. A check that cannot look (a failed open, read or stat, or a database
 * lock held elsewhere) returns the error and keeps the directory. Each test starts from a two-file
 * vector that RestoreTestUtil writes, and reads the platform log through m_log to see which reason
 * was given.
 */
#include "sort/RestoreVectorChecks.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>

#include "Utils/IdxNamedMutex.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/ComponentLookup.h"
#include "platform/records/IndexingStateRecords.h"
#include "platform/settings/JXGlobalParam.h"
#include "storage/IdxDbPropsFile.h"
#include "tests/sort/RestoreTestUtil.h"
#include "tests/support/ChildHolder.h"

namespace {

using I2::Utils::IsRstResultCacheValid;
using I2::Utils::IsRstVectorValid;
using I2::Utils::SetIdxRestoreAfiles;

// Logged only when a directory is judged invalid. Tests that expect the vector to be kept assert
// that it is absent.
const char kInvalidLine[] = "Invalid Restore vector found. Clearing and Continuining. Error [";

// The errno carried by an error. The tests compare it with errno values and with the check's own
// codes.
int Code(const CZoError& error) { return FXErrorUtil::GetErrNo(error); }

// lstat, so a symlink counts as present by itself, not through its target. The removal tests rely
// on this.
bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Each test gets a fresh vector under root()/rv and an empty database directory under root()/db.
class RestoreVectorChecksTest : public idxtest::PlatformTest {
 public:
  void SetUp() override {
    PlatformTest::SetUp();
    m_dir = root() + "/rv";
    ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
    // File 1 holds afile 1's 3 records (3 × 128 = 384 bytes) with browse data, so rstVector_1_extd
    // holds frames. File 2 holds afile 2's 2 records (256 bytes) and no browse data.
    m_header = restoretest::WriteVector(m_dir, 2, {{1, 0, 3, 1, true}, {2, 0, 2, 2}});
    m_dbDir = root() + "/db";
    ASSERT_EQ(0, ::mkdir(m_dbDir.c_str(), 0700));
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // Writes a changed header over rstHeader and leaves the vector files alone. This lets a test
  // damage only the header.
  void RewriteHeader(const Indexing::RestoreVectorInfo& header) {
    I2::RestoreVector writer(m_dir);
    ASSERT_OK(writer.InitializeRestoreVector(true));
    ASSERT_OK(writer.WriteHeaderFile(&header));
  }
  // Sets both access and modification time of rstHeader. The age check reports that time as the
  // vector's creation time, as the 1700000000 message below shows.
  void SetHeaderTime(time_t seconds) {
    struct utimbuf times = {seconds, seconds};
    ASSERT_EQ(0, ::utime(Path("rstHeader").c_str(), &times));
  }
  // Stores a stamp in the database property file of m_dbDir. The cases below show the check taking
  // the digits after the last dash as the database's creation time.
  void WriteDbStamp(const std::string& stamp) {
    Indexing::DbProps props;
    ASSERT_TRUE(props.setstring(14, 20, stamp, 0xe13c5a));
    ASSERT_OK(I2::Utils::DumpDbPropsToDisk(m_dbDir, props));
  }
  // Runs the check; returns its error text ("" for success).
  std::string Check(bool& valid, const std::string& dbDir = "") {
    // Check always resets the flag to true, so a test sees false only when the check itself clears
    // it.
    valid = true;
    const CZoError error = IsRstVectorValid(m_dir, valid, dbDir);
    return error.IsError() ? error.AsString() : "";
  }

  std::string m_dir;
  std::string m_dbDir;
  Indexing::RestoreVectorInfo m_header;
};

// A directory that does not exist is reported as not valid with success. Neither check creates it.
TEST_F(RestoreVectorChecksTest, AMissingDirectoryIsNotValidAndStaysMissing) {
  const std::string absent = root() + "/absent";
  bool valid = true;
  ASSERT_OK(IsRstVectorValid(absent, valid, ""));
  EXPECT_FALSE(valid);
  valid = true;
  ASSERT_OK(IsRstResultCacheValid(absent, valid, ""));
  EXPECT_FALSE(valid);
  EXPECT_FALSE(Exists(absent));
}

TEST_F(RestoreVectorChecksTest, AVectorAsWrittenIsValidAndKept) {
  bool valid = false;
  EXPECT_EQ("", Check(valid));
  EXPECT_TRUE(valid);
  EXPECT_TRUE(Exists(Path("rstHeader")));
}

// Each damage the checks prove: the directory is removed, success, not valid.
TEST_F(RestoreVectorChecksTest, ProvedInvalidDirectoriesAreRemoved) {
  using Damage = std::function<void(RestoreVectorChecksTest&)>;
  // One damage: its name for the trace, the change to the fresh vector, and a text the log must
  // then contain.
  struct Case {
    const char* name;
    Damage damage;
    std::string logged;
  };
  // Builds a damage that copies the header as written, applies one change and rewrites rstHeader.
  auto withHeader = [](std::function<void(Indexing::RestoreVectorInfo&)> change) {
    return [change](RestoreVectorChecksTest& t) {
      Indexing::RestoreVectorInfo header = t.m_header;
      change(header);
      t.RewriteHeader(header);
    };
  };
  const Case cases[] = {
      {"header missing", [](RestoreVectorChecksTest& t) { ::unlink(t.Path("rstHeader").c_str()); },
       "[code 2]"},
      {"header empty",
       [](RestoreVectorChecksTest& t) { restoretest::WriteAll(t.Path("rstHeader"), ""); },
       "ERROR: Unable to read xml from file ["},
      {"header not XML",
       [](RestoreVectorChecksTest& t) { restoretest::WriteAll(t.Path("rstHeader"), "<rec"); },
       "ERROR: Unable to read xml from file ["},
      {"header a directory",
       [](RestoreVectorChecksTest& t) {
         ::unlink(t.Path("rstHeader").c_str());
         ::mkdir(t.Path("rstHeader").c_str(), 0700);
       },
       "is not a regular file."},
      {"incomplete", withHeader([](Indexing::RestoreVectorInfo& h) { h.setVectorFileCount(0); }),
       "Incomplete restore vector"},
      {"negative count",
       withHeader([](Indexing::RestoreVectorInfo& h) { h.setVectorFileCount(-3); }),
       "Restore vector file count [-3] is not valid."},
      {"one byte longer",
       [](RestoreVectorChecksTest& t) {
         // File 2 holds 2 × 128 = 256 bytes, and one more byte makes 257. The logged numbers are
         // byte sizes.
         restoretest::WriteAll(t.Path("rstVector_2"),
                               restoretest::ReadAll(t.Path("rstVector_2")) + "x");
       },
       "Records count not matching. Restore vector [257]. Restore XML [256]."},
      {"one byte shorter",
       [](RestoreVectorChecksTest& t) { ::truncate(t.Path("rstVector_1").c_str(), 383); },
       "Records count not matching. Restore vector [383]. Restore XML [384]."},
      {"vector file missing",
       [](RestoreVectorChecksTest& t) { ::unlink(t.Path("rstVector_2").c_str()); },
       "Restore vector [" + std::string("ROOT/rv/rstVector_2") + "] missing."},
      {"extd missing",
       [](RestoreVectorChecksTest& t) { ::unlink(t.Path("rstVector_1_extd").c_str()); },
       "Restore vector Extended Property file [ROOT/rv/rstVector_1_extd] is missing."},
      {"sizes list empty, a file absent",
       [withHeader](RestoreVectorChecksTest& t) {
         // The header lists no sizes, yet a file it names is still missed because it is absent.
         withHeader([](Indexing::RestoreVectorInfo& h) { h.clearFileSizes(); })(t);
         ::unlink(t.Path("rstVector_2").c_str());
       },
       "Restore vector [ROOT/rv/rstVector_2] missing."},
      {"sizes list empty, a companion absent",
       [withHeader](RestoreVectorChecksTest& t) {
         withHeader([](Indexing::RestoreVectorInfo& h) { h.clearFileSizes(); })(t);
         ::unlink(t.Path("rstVector_1_extd").c_str());
       },
       "Restore vector Extended Property file [ROOT/rv/rstVector_1_extd] is missing."},
      {"a file not listed",
       withHeader([](Indexing::RestoreVectorInfo& h) { h.setVectorFileCount(3); }),
       "Restore vector [ROOT/rv/rstVector_3] missing."},
      {"a name outside the directory", withHeader([](Indexing::RestoreVectorInfo& h) {
         // Entry 1 of the size list is rstVector_2's. A path that leaves the directory is refused
         // as a name.
         h.mutableFileSizes()[1].setFileName("../rstVector_2");
       }),
       "Restore vector file name [../rstVector_2] is not valid."},
      {"a name with a leading zero", withHeader([](Indexing::RestoreVectorInfo& h) {
         // "rstVector_02" is a plain name inside the directory, but the check refuses it because
         // of the leading zero.
         h.mutableFileSizes()[1].setFileName("rstVector_02");
       }),
       "Restore vector file name [rstVector_02] is not valid."},
      {"a vector file that is a FIFO",
       [](RestoreVectorChecksTest& t) {
         ::unlink(t.Path("rstVector_1").c_str());
         ::mkfifo(t.Path("rstVector_1").c_str(), 0600);
       },
       "rstVector_1] is not a regular file."},
  };
  // Every case rebuilds the vector, because a check that proves damage removes the whole
  // directory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, ::system(("rm -rf '" + m_dir + "'").c_str()));
    ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
    m_header = restoretest::WriteVector(m_dir, 2, {{1, 0, 3, 1, true}, {2, 0, 2, 2}});
    c.damage(*this);
    // Cleared after the damage, so only the check's own messages are matched.
    m_log->Clear();
    bool valid = true;
    EXPECT_EQ("", Check(valid));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(Exists(m_dir));
    std::string logged = c.logged;
    // Expected texts write the absolute root as ROOT. Only the first occurrence is replaced, which
    // is enough because each text holds at most one.
    const size_t at = logged.find("ROOT");
    if (at != std::string::npos) logged.replace(at, 4, root());
    EXPECT_TRUE(m_log->Contains(kInvalidLine)) << ::testing::PrintToString(m_log->Messages());
    EXPECT_TRUE(m_log->Contains(logged)) << ::testing::PrintToString(m_log->Messages());
  }
}

// Files the header gives no size for are checked for presence only: a
// header with an empty size list is valid while its files are there.
TEST_F(RestoreVectorChecksTest, AHeaderWithoutSizesIsValidWhileItsFilesAreThere) {
  // With the size list cleared, a file count of 1 or 2 names only files that exist, so neither run
  // logs a missing file.
  for (const int64_t count : {int64_t(1), int64_t(2)}) {
    SCOPED_TRACE(count);
    Indexing::RestoreVectorInfo header = m_header;
    header.setVectorFileCount(count);
    header.clearFileSizes();
    RewriteHeader(header);
    m_log->Clear();
    bool valid = false;
    EXPECT_EQ("", Check(valid));
    EXPECT_TRUE(valid);
    EXPECT_TRUE(Exists(Path("rstHeader")));
    EXPECT_FALSE(m_log->Contains("missing")) << ::testing::PrintToString(m_log->Messages());
  }
}

// A companion holding nothing at all, not even the marker the writer puts there, still passes.
TEST_F(RestoreVectorChecksTest, AnEmptyExtdFilePasses) {
  restoretest::WriteAll(Path("rstVector_2_extd"), "");
  bool valid = false;
  EXPECT_EQ("", Check(valid));
  EXPECT_TRUE(valid);
}

// The header is stamped 1700000000. A database created at the same second or earlier passes. One
// created a second later is newer than the vector, which is proof of a stale vector, so the
// directory goes.
TEST_F(RestoreVectorChecksTest, TheVectorMustNotBeOlderThanItsDatabase) {
  SetHeaderTime(1700000000);
  struct Case {
    const char* stamp;
    bool valid;
  };
  const Case cases[] = {
      {"abc-1700000000", true},  // equal times pass
      {"x-y-1699999999", true},
      {"no dash at all", true},   // creation time 0
      {"abc-", true},             // no digits: 0
      {"abc-1700000001", false},  // one second later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    WriteDbStamp(c.stamp);
    m_log->Clear();
    bool valid = !c.valid;
    EXPECT_EQ("", Check(valid, m_dbDir));
    EXPECT_EQ(c.valid, valid);
    // The directory survives exactly when it is judged valid.
    EXPECT_EQ(c.valid, Exists(m_dir));
    if (!c.valid) {
      EXPECT_TRUE(
          m_log->Contains("Restore vector created [1700000000] after DB created "
                          "[1700000001]."));
    }
  }
}

// The header (1000) is older than the database stamp (2000). The check still passes because an
// empty database argument skips the age test entirely.
TEST_F(RestoreVectorChecksTest, AnEmptyDatabaseArgumentReadsNoPropertyFile) {
  SetHeaderTime(1000);
  WriteDbStamp("abc-2000");
  bool valid = false;
  EXPECT_EQ("", Check(valid, ""));
  EXPECT_TRUE(valid);
}

// m_dbDir exists but holds no property file. The check counts that as proof of an invalid vector,
// not as a failure to look.
TEST_F(RestoreVectorChecksTest, AnUnreadableDatabasePropertyFileIsProof) {
  // No ".dbInfo" at all.
  bool valid = true;
  EXPECT_EQ("", Check(valid, m_dbDir));
  EXPECT_FALSE(valid);
  EXPECT_FALSE(Exists(m_dir));
}

// A second process holds the database's lock: nothing is known about the
// vector, so it stays, and the caller hears why.
TEST_F(RestoreVectorChecksTest, AHeldDatabaseLockKeepsTheVector) {
  // An early stamp, so if the age test were reached it would pass. The outcome below comes from
  // the lock alone.
  WriteDbStamp("abc-1");
  idxtest::ChildHolder child;
  const std::string lockName = I2::Utils::DbDirLockName(m_dbDir);
  // The child takes the lock named for m_dbDir and never deletes the mutex, so the lock is still
  // held when the parent checks.
  ASSERT_TRUE(
      child.Start([lockName] { return (new I2::Utils::IdxNamedMutex(lockName))->lock(0); }));
  idxtest::ManualClock clock;
  bool valid = true;
  const CZoError error = IsRstVectorValid(m_dir, valid, m_dbDir);
  // Code 11 comes back with the flag false and the directory untouched. The log explains that the
  // vector is kept without the invalid line.
  EXPECT_EQ(11, Code(error)) << error.AsString();
  EXPECT_FALSE(valid);
  EXPECT_TRUE(Exists(Path("rstHeader")));
  EXPECT_FALSE(m_log->Contains(kInvalidLine));
  EXPECT_TRUE(m_log->Contains("could not be checked and is kept"));
}

// A disk that fails a read or an open proves nothing either.
TEST_F(RestoreVectorChecksTest, FailuresToLookKeepTheVector) {
  // Each fault hits one file the check opens, reads or stats. The code column is what the check
  // returns.
  const struct {
    const char* name;
    ZoFileFaults::Op op;
    const char* pattern;
    int error;
    int code;  // the error returned
  } cases[] = {
      // The XML reader reports an unreadable file, not its errno.
      {"header read fails", ZoFileFaults::Op::kRead, "*/rstHeader", EIO, 22},
      {"header open fails", ZoFileFaults::Op::kOpen, "*/rstHeader", EMFILE, EMFILE},
      {"vector file open fails", ZoFileFaults::Op::kOpen, "*/rstVector_2", EACCES, EACCES},
      {"vector file stat fails", ZoFileFaults::Op::kStat, "*/rstVector_1", EIO, EIO},
      {"extd open fails", ZoFileFaults::Op::kOpen, "*/rstVector_1_extd", EIO, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_log->Clear();
    bool valid = true;
    CZoError error;
    {
      // Scoped so the fault's destructor clears every rule before the second check below.
      restoretest::InjectedFault fault(c.op, c.pattern, c.error);
      error = IsRstVectorValid(m_dir, valid, "");
      // Proves the check reached the faulted file rather than stopping earlier.
      EXPECT_GE(fault.Fired(), 1u);
    }
    EXPECT_EQ(c.code, Code(error)) << error.AsString();
    EXPECT_FALSE(valid);
    EXPECT_FALSE(m_log->Contains(kInvalidLine));
    // Without the fault the same directory is judged whole, so the failed check removed nothing.
    bool again = false;
    ASSERT_OK(IsRstVectorValid(m_dir, again, ""));
    EXPECT_TRUE(again) << "the vector is whole";
  }
}

// Removing rstVector_2 proves the vector invalid. The injected unlink failure on rstVector_1's
// files then makes removal fail, and that EIO is returned even though the invalid line was already
// logged.
TEST_F(RestoreVectorChecksTest, AFailedRemovalIsReturned) {
  ::unlink(Path("rstVector_2").c_str());
  bool valid = true;
  CZoError error;
  {
    restoretest::InjectedFault fault(ZoFileFaults::Op::kUnlink, "*rstVector_1*", EIO);
    error = IsRstVectorValid(m_dir, valid, "");
  }
  EXPECT_EQ(EIO, Code(error)) << error.AsString();
  EXPECT_FALSE(valid);
  EXPECT_TRUE(m_log->Contains(kInvalidLine));
}

// A link inside the vector directory points at a directory outside it. Deleting the header forces
// removal, which takes the link but not the outside file.
TEST_F(RestoreVectorChecksTest, RemovalDoesNotFollowLinks) {
  const std::string outside = root() + "/outside";
  ASSERT_EQ(0, ::mkdir(outside.c_str(), 0700));
  restoretest::WriteAll(outside + "/keep", "keep");
  ASSERT_EQ(0, ::symlink(outside.c_str(), Path("link").c_str()));
  ::unlink(Path("rstHeader").c_str());
  bool valid = true;
  EXPECT_EQ("", Check(valid));
  EXPECT_FALSE(Exists(m_dir));
  EXPECT_EQ("keep", restoretest::ReadAll(outside + "/keep"));
}

// A vector file or companion that is a link is not a file of the vector,
// whether or not the header lists its size, even when it points at the very
// bytes the vector held: the vector is not valid, the directory goes (the
// link with it), and the file it points at is left as it was. Readers refuse
// the link as well.
TEST_F(RestoreVectorChecksTest, ALinkInPlaceOfAVectorFileIsNotValid) {
  const std::string outside = root() + "/outside";
  ASSERT_EQ(0, ::mkdir(outside.c_str(), 0700));
  // Both the vector file and its companion are tried, each with its size listed in the header and
  // with the size list cleared.
  for (const char* name : {"rstVector_1", "rstVector_1_extd"}) {
    for (const bool listed : {true, false}) {
      SCOPED_TRACE(std::string(name) + (listed ? ", size listed" : ", sizes not listed"));
      ASSERT_EQ(0, ::system(("rm -rf '" + m_dir + "'").c_str()));
      ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
      m_header = restoretest::WriteVector(m_dir, 2, {{1, 0, 3, 1, true}, {2, 0, 2, 2}});
      if (!listed) {
        Indexing::RestoreVectorInfo header = m_header;
        header.clearFileSizes();
        RewriteHeader(header);
      }
      const std::string target = outside + "/" + name;
      // The real file moves outside and a link takes its place, so the bytes reached through the
      // link are the vector's own.
      ASSERT_EQ(0, ::rename(Path(name).c_str(), target.c_str()));
      const std::string bytes = restoretest::ReadAll(target);
      ASSERT_EQ(0, ::symlink(target.c_str(), Path(name).c_str()));

      I2::RestoreVectorFile reader(m_dir, "rstVector_1");
      // A reader opening rstVector_1 is refused with code 40 in all four cases, including when
      // only the companion is the link.
      EXPECT_EQ(40, Code(reader.InitializeRestoreVectorFile(false, nullptr)));

      m_log->Clear();
      bool valid = true;
      EXPECT_EQ("", Check(valid));
      EXPECT_FALSE(valid);
      EXPECT_FALSE(Exists(m_dir));
      EXPECT_TRUE(m_log->Contains("is not a regular file."))
          << ::testing::PrintToString(m_log->Messages());
      // Removing the directory left the link's target byte for byte as it was.
      EXPECT_EQ(bytes, restoretest::ReadAll(target));
    }
  }
}

// A result cache holds data, a dump and a map. The map's resultSize must equal the data file's
// byte size.
class ResultCacheChecksTest : public idxtest::PlatformTest {
 public:
  void SetUp() override {
    PlatformTest::SetUp();
    m_dir = root() + "/cache";
    Build();
  }
  // A whole cache, whatever was there before.
  void Build() {
    ASSERT_EQ(0, ::system(("rm -rf '" + m_dir + "'").c_str()));
    ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
    restoretest::WriteAll(Path("RstResult"), std::string(1000, 'r'));
    restoretest::WriteAll(Path("RstCacheItemDump"), "dump");
    WriteMap(1000);
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // Serializes a map naming the given size, which lets a test make the size disagree with the
  // 1000-byte data file.
  void WriteMap(int64_t size) {
    Indexing::RestoreCache map;
    map.setResultSize(size);
    std::string xml;
    ASSERT_EQ(0, map.serialize(xml, true));
    restoretest::WriteAll(Path("RstResultMap"), xml);
  }
  std::string m_dir;
};

TEST_F(ResultCacheChecksTest, ValidAndInvalidCaches) {
  struct Case {
    const char* name;
    std::function<void(ResultCacheChecksTest&)> damage;
    bool valid;
    const char* logged;
  };
  const Case cases[] = {
      {"whole", [](ResultCacheChecksTest&) {}, true, ""},
      {"dump missing",
       [](ResultCacheChecksTest& t) { ::unlink(t.Path("RstCacheItemDump").c_str()); }, false,
       "Some files missing in Restore Vector directory."},
      {"data missing", [](ResultCacheChecksTest& t) { ::unlink(t.Path("RstResult").c_str()); },
       false, "Some files missing in Restore Vector directory."},
      {"size differs", [](ResultCacheChecksTest& t) { t.WriteMap(999); }, false,
       "Records count not matching. Restore vector [1000]. Restore XML [999]."},
      {"map not XML",
       [](ResultCacheChecksTest& t) { restoretest::WriteAll(t.Path("RstResultMap"), "x"); }, false,
       "Unable to read xml from file ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    c.damage(*this);
    m_log->Clear();
    // Preset to the opposite of the expected value, so the check must set the flag in every case.
    bool valid = !c.valid;
    // The database argument names nothing, yet the whole cache is valid, so this check does not
    // read it.
    ASSERT_OK(IsRstResultCacheValid(m_dir, valid, "unused"));
    EXPECT_EQ(c.valid, valid);
    EXPECT_EQ(c.valid, Exists(m_dir));
    if (!c.valid) {
      EXPECT_TRUE(m_log->Contains(kInvalidLine));
      EXPECT_TRUE(m_log->Contains(c.logged)) << ::testing::PrintToString(m_log->Messages());
    }
  }
  // A failed open of the map proves nothing. EIO is returned and the data file stays.
  Build();
  bool valid = true;
  {
    restoretest::InjectedFault fault(ZoFileFaults::Op::kOpen, "*/RstResultMap", EIO);
    EXPECT_EQ(EIO, Code(IsRstResultCacheValid(m_dir, valid, "")));
  }
  EXPECT_FALSE(valid);
  EXPECT_TRUE(Exists(Path("RstResult")));
}

// Clears any recorded property stores and injected store failures before and after each test, so
// one test's calls do not reach the next.
class RestoreAfilesTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ComponentLookup::ClearRecordedCalls();
    ComponentLookup::SetFailureForTesting(0, "");
    EvDebug::setDebugLevel(3);
  }
  void TearDown() override {
    ComponentLookup::SetFailureForTesting(0, "");
    ComponentLookup::ClearRecordedCalls();
    PlatformTest::TearDown();
  }
  // The third element repeats the first. The stored list keeps duplicates, which is why the log
  // counts 3.
  static std::vector<ArchiveFileId_t> Afiles() {
    return {{7, 100, 11}, {8, 200, 12}, {7, 100, 11}};
  }
};

// The recall runs when the parameter is absent or exactly "true". "TRUE", an empty value and
// "false" each turn it off and log that, so the comparison is case-sensitive.
TEST_F(RestoreAfilesTest, TheGlobalParameterSwitchesTheRecall) {
  const struct {
    const char* value;  // null: the parameter is absent
    bool stored;
  } cases[] = {{nullptr, true}, {"true", true}, {"TRUE", false}, {"", false}, {"false", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    ComponentLookup::ClearRecordedCalls();
    m_log->Clear();
    if (c.value) {
      ASSERT_EQ(0, JXGlobalParam::set("EnableAutoCloudIndexRecall", c.value));
    } else {
      ASSERT_EQ(0, JXGlobalParam::remove("EnableAutoCloudIndexRecall"));
    }
    SetIdxRestoreAfiles(55, Afiles());
    EXPECT_EQ(c.stored ? 1u : 0u, ComponentLookup::RecordedCalls().size());
    EXPECT_EQ(!c.stored, m_log->Contains("Auto Cloud Index Recall is disabled"));
  }
}

// One store for job 55. Each stored entry keeps the first and third values of its archive-file id,
// in the given order, with no job id.
TEST_F(RestoreAfilesTest, TheListIsStoredForTheJobsComponent) {
  SetIdxRestoreAfiles(55, Afiles());
  const auto calls = ComponentLookup::RecordedCalls();
  ASSERT_EQ(1u, calls.size());
  const ComponentLookup::Call& call = calls[0];
  EXPECT_EQ(3801, call.propertyId);
  EXPECT_EQ(22, call.componentType);
  EXPECT_EQ(55, call.jobId);
  EXPECT_EQ(PROPERTY_ENUM, call.propertyKind);
  EXPECT_EQ(0, call.number1);
  EXPECT_EQ(0, call.number2);
  EXPECT_FALSE(call.flag);
  EXPECT_TRUE(m_log->Contains("Total archive files needed for index : [3]"));
  EXPECT_TRUE(
      m_log->Contains("Storing the failed archive files string for index restore job "
                      "[55] as [" +
                      call.value + "]"));

  // The value read back through getComponentProp is the same text the store received.
  std::string stored;
  ASSERT_TRUE(
      ComponentLookup::getComponentProp(3801, static_cast<ComponentTypeEnum>(22), 55, stored));
  EXPECT_EQ(call.value, stored);
  Indexing::IdxAfileInfoToRecall recall;
  ASSERT_EQ(0, recall.unserialize(stored));
  ASSERT_EQ(3u, recall.afileInfo().size());
  const int64_t expected[][2] = {{7, 11}, {8, 12}, {7, 11}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i][0], recall.afileInfo()[i].afileTesselId());
    EXPECT_EQ(expected[i][1], recall.afileInfo()[i].afileNumber());
    EXPECT_FALSE(recall.afileInfo()[i].hasJobId());
  }

  ComponentLookup::ClearRecordedCalls();
  // An empty list still makes one store, and the text it stores carries an empty afile list.
  SetIdxRestoreAfiles(56, {});
  ASSERT_EQ(1u, ComponentLookup::RecordedCalls().size());
  ASSERT_EQ(0, recall.unserialize(ComponentLookup::RecordedCalls()[0].value));
  EXPECT_TRUE(recall.hasAfileInfo()) << "an empty list is still stored";
  EXPECT_EQ(0u, recall.afileInfo().size());
}

TEST_F(RestoreAfilesTest, BadJobIdsAndFailedStoresAreOnlyLogged) {
  // Job ids 0 and -4 are refused before any store. The log prints them as unsigned, so -4 shows as
  // 18446744073709551612.
  for (JXJobID job : {0LL, -4LL}) {
    m_log->Clear();
    SetIdxRestoreAfiles(job, Afiles());
    EXPECT_TRUE(m_log->Contains("Failed set component property due to Job Id [" +
                                std::to_string(static_cast<unsigned long long>(job)) + "]"));
  }
  EXPECT_EQ(0u, ComponentLookup::RecordedCalls().size());

  // A store that fails with code 5 is logged with its message and not returned.
  ComponentLookup::SetFailureForTesting(5, "no central server");
  SetIdxRestoreAfiles(9, Afiles());
  EXPECT_TRUE(m_log->Contains("Failed set component property. Error [no central server]"));
}

}  // namespace
