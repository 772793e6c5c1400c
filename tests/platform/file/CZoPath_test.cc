/*
 * Tests the path helpers in CZoPath and the single-call wrappers in CZoUTFOSAPI. Append joins a
 * directory and a name with one slash, collapsing slashes at the seam and treating null as empty.
 * CheckComponent and IsPlainComponent accept only a single plain name, judged on the whole string
 * including any embedded NUL, while CheckPath rejects only a NUL. Exists and IsDirectory look at
 * the entry itself, not at a link's target. The wrapper calls report failures as a CZoError that
 * carries the errno and a message naming the path.
 */
#include "platform/file/CZoPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoUTFOSAPI.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using idxtest::Exists;
using idxtest::Perms;
using idxtest::Put;

class CZoPathTest : public idxtest::PlatformTest {
 protected:
  // Builds every test path under the fixture's root(), so each test works only inside that
  // directory.
  std::string Path(const std::string& name) const { return root() + "/" + name; }
  // Kept as a member so it lives for the whole test, including the stat fault that
  // ExistsAndIsDirectoryDoNotFollowLinks injects.
  ZoFileFaults::Scope m_faults;
};

// Slashes at the seam collapse to one, e.g. "a/" + "//b" gives "a/b". A root made only of slashes
// stays "/", so "//" + "b" gives "/b". An empty or null side yields the other side, except that a
// name of only "/" adds nothing.
TEST(CZoPathAppend, JoinRule) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"a", "b", "a/b"},    {"a/", "b", "a/b"},
      {"a//", "b", "a/b"},  {"a", "/b", "a/b"},
      {"a/", "//b", "a/b"}, {"/", "b", "/b"},
      {"//", "b", "/b"},    {"", "b", "b"},
      {"", "/b", "/b"},     {"a", "", "a"},
      {"a/", "", "a"},      {"a", "/", "a"},
      {"", "", ""},         {"/x/y", "c/d", "/x/y/c/d"},
      {nullptr, "b", "b"},  {"a", nullptr, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(CZoPath::Append(c.dir, c.name).c_str(), c.joined)
        << (c.dir ? c.dir : "null") << " + " << (c.name ? c.name : "null");
  }
  // The std::string overload follows the same rule.
  EXPECT_STREQ(CZoPath::Append(std::string("x"), std::string("y")).c_str(), "x/y");
}

// Leading dots are allowed unless the whole text is "." or "..". Any slash or any NUL rejects the
// component.
TEST(CZoPathComponent, CheckTable) {
  const struct {
    std::string component;
    bool accepted;
  } cases[] = {
      {"name", true},
      {"a.b", true},
      {"...", true},
      {".hidden", true},
      {"..x", true},
      {"with space", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {"/abs", false},
      {"../up", false},
      {"trail/", false},
      {std::string("a\0b", 3), false},
      // Cut at the NUL these would be "..", "." or "": the whole text counts.
      {std::string("..\0x", 4), false},
      {std::string(".\0", 2), false},
      {std::string("\0", 1), false},
      {std::string("ok\0/..", 6), false},
  };
  for (const auto& c : cases) {
    // The brackets make an empty component visible in the trace.
    SCOPED_TRACE("[" + c.component + "]");
    const CZoError error = CZoPath::CheckComponent(c.component);
    EXPECT_EQ(error.IsError(), !c.accepted);
    EXPECT_EQ(CZoPath::IsPlainComponent(c.component), c.accepted);
    // A CZoString is checked whole too, not through its C string.
    EXPECT_EQ(CZoPath::CheckComponent(CZoString(c.component)).IsError(), !c.accepted);
    // Any component holding a NUL must say so in its message.
    if (c.component.find('\0') != std::string::npos) {
      EXPECT_NE(FXErrorUtil::GetMessage(error).find("NUL"), std::string::npos);
    }
    if (c.accepted) continue;
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL);
    // The message names the component.
    const std::string shown = c.component.substr(0, c.component.find('\0'));
    EXPECT_NE(FXErrorUtil::GetMessage(error).find("[" + shown + "]"), std::string::npos)
        << FXErrorUtil::GetMessage(error);
  }
  // A null C string is rejected with EINVAL, like an empty name.
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoPath::CheckComponent(static_cast<const char*>(nullptr))),
            EINVAL);

  // The marker text proves that a rejected AppendComponent leaves out untouched.
  CZoString out("unchanged");
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoPath::AppendComponent("/base", "..", out)), EINVAL);
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoPath::AppendComponent("/base", std::string("..\0x", 4), out)),
            EINVAL);
  EXPECT_STREQ(out.c_str(), "unchanged");
  // On success, out holds the base and the component joined by one slash.
  ASSERT_OK(CZoPath::AppendComponent("/base", "guid", out));
  EXPECT_STREQ(out.c_str(), "/base/guid");
}

// CheckPath allows slashes, "..", and the empty string. The label passed as its second argument
// appears in the message, with the path cut at the NUL.
TEST(CZoPathComponent, WholePathCheck) {
  EXPECT_OK(CZoPath::CheckPath("/a/b/../c"));
  EXPECT_OK(CZoPath::CheckPath(""));
  const CZoError error = CZoPath::CheckPath(std::string("/a/b\0/c", 7), "lock directory");
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL);
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("Invalid lock directory [/a/b]: it holds a NUL"),
            std::string::npos)
      << FXErrorUtil::GetMessage(error);
}

// dlink points at a directory but is not reported as one, because links are not followed. dangling
// exists because the link itself exists. "f/below" lies under a plain file and counts as missing.
TEST_F(CZoPathTest, ExistsAndIsDirectoryDoNotFollowLinks) {
  ASSERT_EQ(::mkdir(Path("d").c_str(), 0700), 0);
  Put(Path("f"), "x");
  ASSERT_EQ(::symlink(Path("d").c_str(), Path("dlink").c_str()), 0);
  ASSERT_EQ(::symlink(Path("none").c_str(), Path("dangling").c_str()), 0);
  const struct {
    const char* name;
    bool exists;
    bool isDirectory;
  } cases[] = {
      {"d", true, true},         {"f", true, false},     {"dlink", true, false},
      {"dangling", true, false}, {"none", false, false}, {"f/below", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    EXPECT_EQ(CZoPath::Exists(path.c_str()), c.exists);
    // Seeding each out-parameter with the opposite value proves the call writes it.
    bool exists = !c.exists;
    ASSERT_OK(CZoPath::Exists(path.c_str(), exists));
    EXPECT_EQ(exists, c.exists);
    ASSERT_OK(CZoPath(path).Exists(exists));
    EXPECT_EQ(exists, c.exists);
    EXPECT_EQ(CZoPath::IsDirectory(path.c_str()), c.isDirectory);
    bool isDirectory = !c.isDirectory;
    const CZoError error = CZoPath(path).IsDirectory(isDirectory);
    // The static IsDirectory just returns false for a missing entry, while the member form returns
    // an error.
    if (c.exists) {
      ASSERT_OK(error);
      EXPECT_EQ(isDirectory, c.isDirectory);
    } else {
      EXPECT_TRUE(error.IsError());  // a vanished entry cannot be told
    }
  }

  // A status that cannot be read is an error, not "missing".
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kStat, "*/d", EACCES);
  bool exists = false;
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoPath::Exists(Path("d").c_str(), exists)), EACCES);
}

TEST_F(CZoPathTest, SingleEntryCalls) {
  // mkdir with mode 0 gives a directory its owner can write into.
  ASSERT_OK(CZoUTFOSAPI::mkdir(Path("m").c_str(), 0));
  EXPECT_EQ(Perms(Path("m")), 0700);
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoUTFOSAPI::mkdir(Path("m").c_str(), 0)), EEXIST);
  Put(Path("m/f"), "12");

  struct stat st;
  ASSERT_OK(CZoUTFOSAPI::stat(Path("m/f").c_str(), st));
  EXPECT_EQ(st.st_size, 2);
  // The overload without a stat buffer only checks that the entry can be read.
  ASSERT_OK(CZoUTFOSAPI::stat(Path("m/f").c_str()));
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoUTFOSAPI::stat(Path("m/none").c_str())), ENOENT);
  ASSERT_EQ(::symlink(Path("none").c_str(), Path("dangling").c_str()), 0);
  // stat follows the dangling link and fails, while lstat reads the link itself.
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoUTFOSAPI::stat(Path("dangling").c_str(), st)), ENOENT);
  ASSERT_OK(CZoUTFOSAPI::lstat(Path("dangling").c_str(), st));

  // remove takes files only; rmdir takes empty directories only.
  EXPECT_TRUE(CZoUTFOSAPI::remove(Path("m").c_str()).IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoUTFOSAPI::rmdir(Path("m").c_str())), ENOTEMPTY);
  // Moving the only file out leaves "m" empty, so the rmdir that follows succeeds.
  ASSERT_OK(CZoUTFOSAPI::rename(Path("m/f").c_str(), Path("g").c_str()));
  ASSERT_OK(CZoUTFOSAPI::rmdir(Path("m").c_str()));
  ASSERT_OK(CZoUTFOSAPI::remove(Path("g").c_str()));
  EXPECT_FALSE(Exists(Path("g")));
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoUTFOSAPI::remove(Path("g").c_str())), ENOENT);
  const CZoError error = CZoUTFOSAPI::rename(Path("g").c_str(), Path("h").c_str());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOENT);
  // A failed rename names the destination path in its message.
  EXPECT_NE(FXErrorUtil::GetMessage(error).find(Path("h")), std::string::npos);
}

}  // namespace
