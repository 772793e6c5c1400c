/*
 * Tests TCacheGuidHelper against a "cache" directory made under the test root. It covers label
 * files "<name>.conf" written and read back, the table of known directories, and GUIDs and the
 * index cache location kept through JXPlatformInfo. It also covers the "disabled.dbs" migration
 * marker, split into source, target and other lines, and the key/value and path splitting helpers.
 * The fixture's helpers read and write plain files with the standard library, so what the helper
 * writes is checked apart from its own reading code. ZoFileFaults rules make chosen file
 * operations fail on matching paths, and ManualClock records the pauses the helper asks for, read
 * back through Sleeps().
 */
#include "storage/CatalogMigrationUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

namespace fs = std::filesystem;
using I2::Utils::TCacheGuidHelper;
using Strings = std::list<std::string>;

class CacheGuidHelperTest : public idxtest::PlatformTest {
 protected:
  // m_dir is the "cache" directory under the test root; Entries() lists it, so tests that expect
  // an exact listing rely on nothing else being created there.
  void SetUp() override {
    PlatformTest::SetUp();
    m_dir = root() + "/cache";
    fs::create_directories(m_dir);
  }

  std::string P(const std::string& name) const { return m_dir + "/" + name; }
  // Binary and truncating, so embedded NUL and carriage-return bytes reach the file unchanged and
  // a shorter content fully replaces a longer one; ASSERT_TRUE in a void helper ends only this
  // helper, not the calling test.
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream out(P(name), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << name;
  }
  // Reads the whole file as bytes, NULs included; a file that cannot be opened yields an empty
  // string because the stream supplies no characters.
  std::string Get(const std::string& name) const {
    std::ifstream in(P(name), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so a label can be compared with 0600 directly.
  unsigned Mode(const std::string& name) const {
    struct stat st;
    EXPECT_EQ(::stat(P(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  // Every entry of the cache directory, so that stray temporary files show.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
      names.push_back(entry.path().filename().string());
    // Sorted so the comparison with an expected vector does not depend on the order the directory
    // is read in.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string m_dir;
};

// ---- Labels

TEST_F(CacheGuidHelperTest, LabelWrittenThenReadGivesTheSameText) {
  // Upper-case hex, so the lower-case form checked at the end shows that isLabelEqual compares
  // case-sensitively.
  const std::string guid = "5A1B2C3D-0000-4E5F-8899-AABBCCDDEEFF";
  TCacheGuidHelper writer;
  ASSERT_OK(writer.writeLabel(m_dir, "IdxCache", guid));
  // writeLabel keeps the path it built, "<dir>/<name>.conf", for getLabelPath to return
  // afterwards.
  EXPECT_EQ(writer.getLabelPath(), m_dir + "/IdxCache.conf");
  EXPECT_EQ(Get("IdxCache.conf"), guid);  // the text alone, no line feed
  // The label is created owner read/write only, and the listing holds the label alone, so nothing
  // temporary is left beside it.
  EXPECT_EQ(Mode("IdxCache.conf"), 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"IdxCache.conf"});

  // A second helper, so the GUID it reports can only have come from the file and not from the
  // writer's state.
  TCacheGuidHelper reader;
  ASSERT_OK(reader.readLabel(m_dir, "IdxCache"));
  EXPECT_EQ(reader.getCacheGuid(), guid);
  EXPECT_TRUE(reader.isLabelEqual(guid));
  EXPECT_FALSE(reader.isLabelEqual("5a1b2c3d-0000-4e5f-8899-aabbccddeeff"));
}

TEST_F(CacheGuidHelperTest, LabelPathKeepsTheDirectoryAsGiven) {
  TCacheGuidHelper helper;
  // The path is built by plain concatenation: the trailing slash of "/x/" is kept, giving a double
  // slash, and the call also stores the path for the no-argument form.
  EXPECT_EQ(helper.getLabelPath("/x/", "L"), "/x//L.conf");
  EXPECT_EQ(helper.getLabelPath(), "/x//L.conf");
}

TEST_F(CacheGuidHelperTest, RewriteReplacesAReadOnlyLabelWithAnOwnerOnlyOne) {
  // The old label is made read-only (0444) first; the rewrite must still succeed, and the new
  // label ends with mode 0600, not 0444.
  Put("L.conf", "old-guid");
  ASSERT_EQ(::chmod(P("L.conf").c_str(), 0444), 0);
  TCacheGuidHelper helper;
  ASSERT_OK(helper.writeLabel(m_dir, "L", "new"));
  EXPECT_EQ(Get("L.conf"), "new");
  EXPECT_EQ(Mode("L.conf"), 0600u);
}

TEST_F(CacheGuidHelperTest, EmptyLabelReadsAsEmptyText) {
  TCacheGuidHelper helper;
  ASSERT_OK(helper.writeLabel(m_dir, "L", ""));
  EXPECT_EQ(fs::file_size(P("L.conf")), 0u);
  // getCacheGuid returns a modifiable reference; seeding it shows that a successful read of a
  // zero-byte label clears the stored GUID instead of leaving it.
  helper.getCacheGuid() = "before";
  ASSERT_OK(helper.readLabel(m_dir, "L"));
  EXPECT_EQ(helper.getCacheGuid(), "");
}

TEST_F(CacheGuidHelperTest, WriteIntoMissingDirectoryFailsWithoutWaiting) {
  // No pause is recorded: a missing directory fails with ENOENT at the first attempt without
  // retrying, and the attempted path is still recorded.
  idxtest::ManualClock clock;
  TCacheGuidHelper helper;
  const CZoError error = helper.writeLabel(m_dir + "/absent", "L", "g");
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOENT);
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(helper.getLabelPath(), m_dir + "/absent/L.conf");
}

// A rewrite that keeps failing (a full disk, say) must leave the old label
// whole, whichever step fails, and must not leave temporary files behind.
TEST_F(CacheGuidHelperTest, FailedRewriteLeavesTheOldLabel) {
  // Each case makes one step of the rewrite fail on every attempt with its own errno, which the
  // returned error must carry.
  const struct {
    ZoFileFaults::Op op;
    int error;
  } cases[] = {
      {ZoFileFaults::Op::kOpen, EACCES},  {ZoFileFaults::Op::kWrite, ENOSPC},
      {ZoFileFaults::Op::kFsync, EIO},    {ZoFileFaults::Op::kClose, EIO},
      {ZoFileFaults::Op::kRename, EBUSY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    Put("L.conf", "old-guid");
    // Made inside the loop so each case starts with its own rules and a clock with no recorded
    // pauses.
    ZoFileFaults::Scope faults;
    idxtest::ManualClock clock;
    ZoFileFaults::Rule rule;
    rule.op = c.op;
    // The trailing '*' matches any name that begins with "L.conf" in any directory, not only the
    // label itself.
    rule.pathPattern = "*/L.conf*";
    rule.times = 0;  // every attempt
    rule.error = c.error;
    ZoFileFaults::Add(rule);

    TCacheGuidHelper helper;
    const CZoError error = helper.writeLabel(m_dir, "L", "new-guid");
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.error);
    EXPECT_EQ(Get("L.conf"), "old-guid");
    EXPECT_EQ(Entries(), std::vector<std::string>{"L.conf"});
    // Exactly ten pauses of 1000 each are recorded for a failure that never clears: the pause does
    // not grow between attempts and the retrying stops after that many.
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned long>(10, 1000));
  }
}

TEST_F(CacheGuidHelperTest, RewriteThatFailsOnceSucceedsAfterOnePause) {
  Put("L.conf", "old-guid");
  ZoFileFaults::Scope faults;
  idxtest::ManualClock clock;
  // The write on the label fails only once here, so one pause of 1000 is followed by a successful
  // write of the new GUID.
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kWrite, "*/L.conf*", ENOSPC);

  TCacheGuidHelper helper;
  ASSERT_OK(helper.writeLabel(m_dir, "L", "new-guid"));
  EXPECT_EQ(Get("L.conf"), "new-guid");
  EXPECT_EQ(clock.Sleeps(), std::vector<unsigned long>{1000});
}

TEST_F(CacheGuidHelperTest, LabelNameMustBeOnePathComponent) {
  // Empty names, "." and "..", and names holding a slash are all refused with error number 22 by
  // both writeLabel and readLabel.
  for (const std::string name : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(name);
    TCacheGuidHelper helper;
    const CZoError written = helper.writeLabel(m_dir, name, "g");
    ASSERT_TRUE(written.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(written), 22);
    const CZoError read = helper.readLabel(m_dir, name);
    ASSERT_TRUE(read.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(read), 22);
  }
  // Nothing is created in m_dir, nor one level up through "../escape".
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(fs::exists(root() + "/escape.conf"));
}

// A NUL in the name or the directory would cut the path short: the label
// would be written over the directory's own name or beside it.
TEST_F(CacheGuidHelperTest, NulInTheLabelNameOrDirectoryIsRefused) {
  // The first two cases put the NUL in the name, the last two in the directory; cut at its NUL the
  // last directory names the regular file "plain", which must keep its content.
  const struct {
    std::string directory;
    std::string name;
  } cases[] = {
      {m_dir, std::string("L\0x", 3)},
      {m_dir, std::string("..\0x", 4)},
      {m_dir + std::string("/sub\0", 5), "L"},
      {P("plain") + std::string("\0/d", 3), "L"},
  };
  Put("plain", "keep");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory + "|" + c.name);
    TCacheGuidHelper helper;
    EXPECT_EQ(FXErrorUtil::GetErrNo(helper.writeLabel(c.directory, c.name, "g")), 22);
    EXPECT_EQ(FXErrorUtil::GetErrNo(helper.readLabel(c.directory, c.name)), 22);
  }
  // Only "plain" is left in the directory after both calls of every case, unchanged.
  EXPECT_EQ(Entries(), std::vector<std::string>{"plain"});
  EXPECT_EQ(Get("plain"), "keep");
}

// A FIFO, socket or device in the label's place is refused at once.
TEST_F(CacheGuidHelperTest, LabelThatIsNoFileIsRefused) {
  ASSERT_TRUE(idxtest::MakeFifo(P("F.conf")));
  ASSERT_TRUE(idxtest::MakeSocketFile(P("S.conf")));
  for (const char* name : {"F", "S"}) {
    SCOPED_TRACE(name);
    TCacheGuidHelper helper;
    // Seeded so a refused read is shown to leave the stored GUID as it was.
    helper.getCacheGuid() = "before";
    EXPECT_EQ(FXErrorUtil::GetErrNo(helper.readLabel(m_dir, name)), 22);
    EXPECT_EQ(helper.getCacheGuid(), "before");
  }
  TCacheGuidHelper device;
  // Directory "/dev" and name "null" give the path "/dev/null.conf", so the result is ENOENT, not
  // the refusal of a device.
  EXPECT_EQ(FXErrorUtil::GetErrNo(device.readLabel("/dev", "null")), ENOENT);
  // A symbolic link to /dev/null standing where the label goes is refused with 22 as well.
  ASSERT_EQ(::symlink("/dev/null", P("D.conf").c_str()), 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(device.readLabel(m_dir, "D")), 22);
}

TEST_F(CacheGuidHelperTest, FailedReadKeepsThePreviousGuid) {
  Put("L.conf", "ABC");
  TCacheGuidHelper helper;
  ASSERT_OK(helper.readLabel(m_dir, "L"));

  // A missing label fails with ENOENT; the label path is still updated to the attempted one, while
  // the GUID from the last successful read stays.
  const CZoError missing = helper.readLabel(m_dir, "Other");
  ASSERT_TRUE(missing.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(missing), ENOENT);
  EXPECT_EQ(helper.getLabelPath(), m_dir + "/Other.conf");
  EXPECT_EQ(helper.getCacheGuid(), "ABC");
  // The comparison is case-sensitive, so "abc" does not match the stored "ABC".
  EXPECT_FALSE(helper.isLabelEqual("abc"));

  Put("L.conf", "DEF");
  ZoFileFaults::Scope faults;
  // Here the open succeeds and the read call fails with EIO; the new content "DEF" must not
  // replace the stored "ABC".
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kRead, "*/L.conf");
  const CZoError failedRead = helper.readLabel(m_dir, "L");
  ASSERT_TRUE(failedRead.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(failedRead), EIO);
  EXPECT_EQ(helper.getCacheGuid(), "ABC");
}

TEST_F(CacheGuidHelperTest, ReadTakesAtMost1024BytesUpToTheFirstNul) {
  // The GUID is the file's bytes up to the first NUL, capped at 1024: 1500 'g' give 1024; exactly
  // 1024 'h' stay whole; "abc\0def" gives "abc"; in the last case the NUL sits at offset 1024,
  // just past the cap, so 1024 'k' remain.
  const struct {
    std::string content;
    std::string expected;
  } cases[] = {
      {std::string(1500, 'g'), std::string(1024, 'g')},
      {std::string(1024, 'h'), std::string(1024, 'h')},
      {std::string("abc\0def", 7), "abc"},
      {std::string(1030, 'k').replace(1024, 1, 1, '\0'), std::string(1024, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    Put("L.conf", c.content);
    TCacheGuidHelper helper;
    ASSERT_OK(helper.readLabel(m_dir, "L"));
    EXPECT_EQ(helper.getCacheGuid(), c.expected);
  }
}

// ---- Known directories

TEST_F(CacheGuidHelperTest, KnownDirectoryTable) {
  // 16 known directories, 8 of which are counted as legacy; an index outside 0..15 gives nullptr
  // rather than an error.
  EXPECT_EQ(TCacheGuidHelper::getNumberOfKnownDirs(), 16);
  EXPECT_EQ(TCacheGuidHelper::getNumberOfKnownLegacyDirs(), 8);
  EXPECT_EQ(TCacheGuidHelper::getKnownDirectory(-1), nullptr);
  EXPECT_EQ(TCacheGuidHelper::getKnownDirectory(16), nullptr);
  EXPECT_STREQ(TCacheGuidHelper::getKnownDirectory(0), "JX_FcsIndex");
  EXPECT_STREQ(TCacheGuidHelper::getKnownDirectory(7), "RunningJobs");
  EXPECT_STREQ(TCacheGuidHelper::getKnownDirectory(8), "JxIdxLogs");
  EXPECT_STREQ(TCacheGuidHelper::getKnownDirectory(10), "JxIndexCheckPoint");
  EXPECT_STREQ(TCacheGuidHelper::getKnownDirectory(15), "JxIdxExLiveLogs");
}

// ---- Settings store

TEST_F(CacheGuidHelperTest, RegistryGuidsAbsentGiveEmptyStrings) {
  // Both outputs are seeded, showing that a machine with no entry still succeeds and clears them
  // to empty strings.
  std::string ma = "stale-ma";
  std::string cache = "stale-cache";
  ASSERT_OK(TCacheGuidHelper::readMaAndCacheGuidFromRegistry("x", "m1", ma, cache));
  EXPECT_EQ(ma, "");
  EXPECT_EQ(cache, "");
}

TEST_F(CacheGuidHelperTest, RegistryGuidsSavedThenRead) {
  // The GUIDs are stored under "Machines\\<machine>" with the names checked below; getString
  // returns nonzero when the value exists.
  ASSERT_OK(TCacheGuidHelper::saveMaAndCacheGuidToRegistry("", "m1", "MA-1", "CACHE-1"));
  JXPlatformInfo store;
  std::string value;
  ASSERT_NE(store.getString("Machines\\m1", "sFSINDEXCACHEGUID", &value), 0);
  EXPECT_EQ(value, "CACHE-1");
  ASSERT_NE(store.getString("Machines\\m1", "sFSINDEXCACHEMAGUID", &value), 0);
  EXPECT_EQ(value, "MA-1");

  std::string ma;
  std::string cache;
  ASSERT_OK(TCacheGuidHelper::readMaAndCacheGuidFromRegistry("", "m1", ma, cache));
  EXPECT_EQ(ma, "MA-1");
  EXPECT_EQ(cache, "CACHE-1");
  // Reading another machine after a save gives empty strings, so the values are kept per machine.
  ASSERT_OK(TCacheGuidHelper::readMaAndCacheGuidFromRegistry("", "m2", ma, cache));
  EXPECT_EQ(ma, "");
  EXPECT_EQ(cache, "");
}

TEST_F(CacheGuidHelperTest, IndexCacheDirectoryOfAClient) {
  TCacheGuidHelper helper;
  std::string dir = "stale";
  // With no INDEXCACHE value for the client the read fails with 22, its message names the VM and
  // the client, and the output is cleared rather than left as "stale".
  const CZoError missing = helper.readIcdPathFromRegistry("vm1", "c1", dir);
  ASSERT_TRUE(missing.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(missing), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(missing),
            "Unable to read index cache location for VM [vm1] CN [c1]");
  EXPECT_EQ(dir, "");

  JXPlatformInfo store;
  const std::string cacheDir = "/idx/cache1";
  // setString takes the value with its length; once it is set under the client's machine key, the
  // same read returns exactly that path.
  ASSERT_NE(store.setString("Machines\\c1", "INDEXCACHE", cacheDir.c_str(),
                            static_cast<int>(cacheDir.size())),
            0);
  ASSERT_OK(helper.readIcdPathFromRegistry("vm1", "c1", dir));
  EXPECT_EQ(dir, cacheDir);
}

// ---- Migration marker

class MigrationMarkerTest : public CacheGuidHelperTest {
 protected:
  // Writes the content into disabled.dbs under m_dir, then parses it into the three fixture
  // members through the path from makeMarkerFilePath.
  CZoError Read(const std::string& content) {
    Put("disabled.dbs", content);
    return TCacheGuidHelper::readMigrationMarkerFile(TCacheGuidHelper::makeMarkerFilePath(m_dir),
                                                     m_other, m_source, m_target);
  }
  // Seeded with non-empty values so a test can tell whether a read replaced, cleared or left each
  // output.
  Strings m_other{"left from before"};
  std::string m_source = "S0";
  std::string m_target = "T0";
};

TEST_F(MigrationMarkerTest, MarkerFilePath) {
  EXPECT_EQ(TCacheGuidHelper::makeMarkerFilePath("/c"), "/c/disabled.dbs");
}

TEST_F(MigrationMarkerTest, LinesAreSetApart) {
  // Keys beginning with "source" or "target" set those outputs ("sourceDir", "targetX"), "sourc"
  // does not; the last one wins; lines with an empty value are dropped everywhere; carriage
  // returns stay in the text; anything else goes to the other list, which each read clears first.
  const struct {
    std::string content;
    std::string source;
    std::string target;
    Strings other;
  } cases[] = {
      {"source=/a\ntarget=/b\nx=1\ny=", "/a", "/b", {"x=1"}},
      {"source=/a\ntarget=/b\nx=1\ny=\n", "/a", "/b", {"x=1"}},
      {"sourceDir=/c\nk=v=w\nsource=\n", "/c", "T0", {"k=v=w"}},
      {"source=/1\nsource=/2\ntargetX=/t\n", "/2", "/t", {}},
      {"a=1\r\nb=2\r\n", "S0", "T0", {"a=1\r", "b=2\r"}},
      {"first=" + std::string(200, 'x') + "\nz=1",
       "S0",
       "T0",
       {"first=" + std::string(200, 'x'), "z=1"}},
      {"sourc=/no\n=v\n", "S0", "T0", {"sourc=/no", "=v"}},
      {"", "S0", "T0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    m_source = "S0";
    m_target = "T0";
    ASSERT_OK(Read(c.content));
    EXPECT_EQ(m_source, c.source);
    EXPECT_EQ(m_target, c.target);
    EXPECT_EQ(m_other, c.other);
  }
}

TEST_F(MigrationMarkerTest, MissingFileLeavesTheCallersValues) {
  // A missing marker is no error: the other list is cleared while source and target keep the
  // caller's values.
  ASSERT_OK(
      TCacheGuidHelper::readMigrationMarkerFile(P("disabled.dbs"), m_other, m_source, m_target));
  EXPECT_TRUE(m_other.empty());
  EXPECT_EQ(m_source, "S0");
  EXPECT_EQ(m_target, "T0");
}

TEST_F(MigrationMarkerTest, LineWithoutEqualsEndsTheReading) {
  // A line with no '=' stops the parse with error number 5, whether it is an empty line, a plain
  // word, or a last line without a line feed, and the values from earlier lines stay.
  for (const std::string content :
       {"target=/t\na=1\n\nb=2\n", "target=/t\na=1\nabc\nb=2\n", "target=/t\na=1\nabc"}) {
    SCOPED_TRACE(content);
    m_target = "T0";
    const CZoError error = Read(content);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 5);
    EXPECT_EQ(FXErrorUtil::GetMessage(error),
              "Unable to read next line from file [" + P("disabled.dbs") + "]");
    EXPECT_EQ(m_target, "/t");
    EXPECT_EQ(m_other, Strings{"a=1"});
  }
}

TEST_F(MigrationMarkerTest, LongestLineIs9998Bytes) {
  // The accepted maximum is 9998 bytes, "k=" and 9996 'v'; one byte more fails with 12 whether or
  // not a line feed follows, and the message quotes the whole line.
  const std::string longest = "k=" + std::string(9996, 'v');
  ASSERT_OK(Read(longest + "\nb=2\n"));
  EXPECT_EQ(m_other, (Strings{longest, "b=2"}));

  const std::string tooLong = longest + "v";  // 9,999 bytes
  for (const std::string& content : {tooLong + "\n", tooLong}) {
    const CZoError error = Read(content);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 12);
    EXPECT_EQ(FXErrorUtil::GetMessage(error), "Buffer is too small during reading line [" +
                                                  tooLong + "] from file [" + P("disabled.dbs") +
                                                  "]");
  }
}

TEST_F(MigrationMarkerTest, ReadFailureIsReported) {
  ZoFileFaults::Scope faults;
  ZoFileFaults::Rule rule;
  rule.op = ZoFileFaults::Op::kRead;
  rule.pathPattern = "*/disabled.dbs";
  rule.nth = 12;  // inside the second line
  ZoFileFaults::Add(rule);
  // The first line's source survives the failed read, while the second line's target is never set.
  const CZoError error = Read("source=/a\ntarget=/b\n");
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EIO);
  EXPECT_EQ(m_source, "/a");
  EXPECT_EQ(m_target, "T0");
}

// A NUL would end a line early for every later test of it: it is an error
// like any other malformed line, wherever it stands.
TEST_F(MigrationMarkerTest, NulInALineIsAnError) {
  // A NUL anywhere in a line, even as its first byte or in the last line, fails with 5 and a
  // message about the NUL; lines before it keep their values, and the line holding it sets
  // nothing.
  const struct {
    std::string content;
    std::string target;
  } cases[] = {
      {std::string("target=/t\nsource=/s\0/x\nb=2\n", 27), "/t"},
      {std::string("target=/t\n\0\n", 12), "/t"},
      {std::string("\0target=/u\n", 11), "T0"},
      {std::string("target=/t\nk=\0", 13), "/t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    m_target = "T0";
    m_source = "S0";
    const CZoError error = Read(c.content);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 5);
    EXPECT_NE(FXErrorUtil::GetMessage(error).find("holds a NUL character"), std::string::npos)
        << FXErrorUtil::GetMessage(error);
    EXPECT_EQ(m_target, c.target);
    EXPECT_EQ(m_source, "S0");
  }
}

TEST_F(MigrationMarkerTest, MarkerThatIsNoFileOrHasANulInItsPath) {
  // A FIFO in the marker's place is refused with 22 and leaves the outputs alone.
  ASSERT_TRUE(idxtest::MakeFifo(P("disabled.dbs")));
  EXPECT_EQ(FXErrorUtil::GetErrNo(TCacheGuidHelper::readMigrationMarkerFile(
                P("disabled.dbs"), m_other, m_source, m_target)),
            22);
  EXPECT_EQ(m_source, "S0");
  // Cut at its NUL this path names the FIFO above.
  EXPECT_EQ(FXErrorUtil::GetErrNo(TCacheGuidHelper::readMigrationMarkerFile(
                P("disabled.dbs") + std::string("\0.old", 5), m_other, m_source, m_target)),
            22);
}

// readMarkerFileLine takes the buffer size: 0 succeeds without touching the buffer, 1 fails with
// 12 after writing only the terminating NUL, and neither uses up input.
TEST_F(MigrationMarkerTest, LineReaderAtItsSmallestBuffers) {
  Put("f", "abc\n");
  CZoFile file;
  ASSERT_OK(file.Open(P("f").c_str(), CZoFile::kReadOnly, 0400));
  // Filled with 'x' so that any byte the reader writes shows.
  char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
  ASSERT_OK(I2::Utils::readMarkerFileLine(file, buffer, 0));
  EXPECT_EQ(buffer[0], 'x');
  const CZoError one = I2::Utils::readMarkerFileLine(file, buffer, 1);
  ASSERT_TRUE(one.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(one), 12);
  EXPECT_EQ(buffer[0], '\0');
  // Nothing was read by either call: the line is still whole.
  ASSERT_OK(I2::Utils::readMarkerFileLine(file, buffer, 5));
  EXPECT_STREQ(buffer, "abc");
  bool atEnd = false;
  ASSERT_OK(file.IsEOF(atEnd));
  EXPECT_TRUE(atEnd);  // the position stands right behind the line feed
}

// ---- Splitting

TEST_F(CacheGuidHelperTest, SplitKeyVal) {
  // The line splits at the first '=', key and value may be empty, and a line without '=' fails
  // with 22 and a message quoting it, leaving both outputs unchanged.
  const struct {
    std::string line;
    bool ok;
    std::string key;
    std::string value;
  } cases[] = {
      {"k=v", true, "k", "v"},     {"k=", true, "k", ""},      {"=v", true, "", "v"},
      {"k=v=w", true, "k", "v=w"}, {"k", false, "old", "old"}, {"", false, "old", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string key = "old";
    std::string value = "old";
    const CZoError error = TCacheGuidHelper::splitKeyVal(c.line, key, value);
    EXPECT_EQ(error.IsError(), !c.ok);
    if (!c.ok) {
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
      EXPECT_EQ(FXErrorUtil::GetMessage(error), "Unable to parse line [" + c.line + "].");
    }
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(CacheGuidHelperTest, TokenizePathTakesTokensFromTheStart) {
  // TokenizePath appends up to count tokens to the list it is given, each token ending at a
  // delimiter, and drops the text after the last one taken. When a delimiter is missing, the
  // tokens found so far stay appended and it fails with 22: "a/b" with count 2 appends "a", then
  // finds no second '/'. A leading or doubled delimiter gives an empty token.
  const struct {
    std::string path;
    uint32_t count;
    bool ok;
    Strings tokens;
  } cases[] = {
      {"/a/b/c", 2, true, {"pre", "", "a"}},
      {"a/b/c", 2, true, {"pre", "a", "b"}},
      {"a/b", 2, false, {"pre", "a"}},
      {"a", 1, false, {"pre"}},
      {"a/b", 0, true, {"pre"}},
      {"a//b/", 3, true, {"pre", "a", "", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Strings tokens{"pre"};
    const CZoError error = TCacheGuidHelper::TokenizePath(c.path, c.count, '/', tokens);
    EXPECT_EQ(error.IsError(), !c.ok);
    if (!c.ok) {
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
      EXPECT_EQ(FXErrorUtil::GetMessage(error), "Delimiter not found.");
    }
    EXPECT_EQ(tokens, c.tokens);
  }
}

}  // namespace
