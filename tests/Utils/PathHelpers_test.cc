/*
 * Exercises the path helpers through table-driven gtest cases: FixPath normalises separators,
 * EscapePath backslash-prefixes chosen characters, SplitParentBaseName and TokenizePath cut at
 * separators, IsRelevantMountPath compares a path with a mount, and MatchString and GetCRC32
 * compare or hash with optional case folding. Each table loop wraps its checks in SCOPED_TRACE so
 * a failure names the row's input. The tests share no state and may run in any order.
 */
#include "Utils/PathHelpers.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using namespace I2::Utils;

// Runs of the separator collapse to one, a trailing one is dropped and a leading one is added, so
// "//a//b//" becomes "/a/b"; the empty path stays empty instead of becoming a lone separator.
TEST(FixPath, Table) {
  const struct {
    const char* path;
    char separator;
    const char* fixed;
  } cases[] = {
      {"", '/', ""},
      {"/", '/', "/"},
      {"a", '/', "/a"},  // a lone name keeps its character
      {"//", '/', "/"},
      {"////", '/', "/"},
      {"//a//b//", '/', "/a/b"},
      {"a/b", '/', "/a/b"},
      {"ab", '/', "/ab"},
      {"/a/b", '/', "/a/b"},
      {"a\\b", '/', "/a\\b"},  // the other separator is an ordinary character
      {"\\\\a\\\\b\\\\", '\\', "\\a\\b"},
      {"a", '\\', "\\a"},
      {"\\", '\\', "\\"},
      {"/a/very/long/path/that/does/not/fit/inline///", '/',
       "/a/very/long/path/that/does/not/fit/inline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FixPath(c.path, c.separator), c.fixed);
  }
}

// Only the listed characters get a backslash, so in the set case "]" stays bare because the set is
// "*?["; an empty set or empty input comes back unchanged.
TEST(EscapePath, OneCharacterAndSet) {
  EXPECT_EQ(EscapePath("", '*'), "");
  EXPECT_EQ(EscapePath("a*b**", '*'), "a\\*b\\*\\*");
  EXPECT_EQ(EscapePath("plain", '*'), "plain");
  EXPECT_EQ(EscapePath("a*b?c[d]", std::string("*?[")), "a\\*b\\?c\\[d]");
  EXPECT_EQ(EscapePath("a*b", std::string()), "a*b");
  EXPECT_EQ(EscapePath("", std::string("*")), "");
}

// The split is at the last separator; when that separator is the first character the parent is the
// separator itself, so "/a" gives "/" and "a".
TEST(SplitParentBaseName, Table) {
  const struct {
    const char* path;
    bool found;
    const char* parent;
    const char* base;
  } cases[] = {
      {"/a/b", true, "/a", "b"},
      {"/a", true, "/", "a"},
      {"a/", true, "a", ""},
      {"/", true, "/", ""},
      {"//x", true, "/", "x"},
      {"/a/b/", true, "/a/b", ""},
      {"abc", false, "untouched", "abc"},
      {"", false, "untouched", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The sentinels show which outputs each call writes: without a separator the call returns
    // false and leaves parent alone, but still sets base to the whole path, even when that path is
    // empty.
    std::string parent = "untouched", base = "stale";
    EXPECT_EQ(SplitParentBaseName(c.path, '/', parent, base), c.found);
    EXPECT_EQ(parent, c.parent);
    EXPECT_EQ(base, c.base);
  }
  std::string parent, base;
  // The separator is a parameter, so a backslash splits a drive-letter path just as '/' splits a
  // POSIX one.
  EXPECT_TRUE(SplitParentBaseName("C:\\dir\\file", '\\', parent, base));
  EXPECT_EQ(parent, "C:\\dir");
  EXPECT_EQ(base, "file");
}

// The parent may be the path itself, as when a caller walks up a tree.
TEST(SplitParentBaseName, ParentMayBeThePath) {
  std::string path = "/a/b/c";
  std::string base;
  // Path and parent alias one string here, so the call must finish reading the path before it
  // assigns the parent.
  ASSERT_TRUE(SplitParentBaseName(path, '/', path, base));
  EXPECT_EQ(path, "/a/b");
  EXPECT_EQ(base, "c");
}

// Components are appended last to first, so asking for 2 from "/a/b/c" adds "c" then "b"; a count
// of 0 succeeds with nothing appended, and a trailing separator yields one empty component.
TEST(TokenizePath, FromTheEnd) {
  const struct {
    const char* path;
    uint32_t count;
    bool ok;
    std::list<std::string> appended;
  } cases[] = {
      {"/a/b/c", 0, true, {}},
      {"/a/b/c", 2, true, {"c", "b"}},
      {"/a/b/c", 3, true, {"c", "b", "a"}},
      {"/a/b/c", 4, false, {"c", "b", "a"}},  // three appended, then no separator
      {"a/b/", 1, true, {""}},
      {"abc", 1, false, {}},
      {"", 1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " x" << c.count);
    // The pre-seeded entry shows whether the call clears the list before appending.
    std::list<std::string> components = {"earlier"};
    const std::string path = c.path;
    const CZoError err = TokenizePath(path, c.count, '/', components);
    EXPECT_EQ(!err.IsError(), c.ok);
    if (err.IsError()) {
      // A failure keeps everything appended before it, as the count-4 row shows, and always
      // reports errno 1001.
      EXPECT_EQ(FXErrorUtil::GetErrNo(err), 1001);
      EXPECT_EQ(FXErrorUtil::GetMessage(err), "Delimiter not found.");
    }
    std::list<std::string> expected = c.appended;
    expected.push_front("earlier");  // never cleared: earlier entries stay ahead
    EXPECT_EQ(components, expected);
    EXPECT_EQ(path, c.path);
  }
}

// The paths are relevant when either is a prefix of the other ending at a separator, so "/data"
// and "/database" are unrelated; below is true only when the mount lies strictly deeper than the
// path, as "/" against "/data" shows.
TEST(IsRelevantMountPath, Table) {
  const struct {
    const char* path;
    const char* mount;
    bool caseSensitive;
    bool relevant;
    bool below;
  } cases[] = {
      {"/data", "/data", true, true, false},       {"/data", "/data/vol", true, true, true},
      {"/data/vol/x", "/data", true, true, false}, {"/data", "/database", true, false, false},
      {"/database", "/data", true, false, false},  {"/", "/data", true, true, true},
      {"/data", "/", true, true, false},           {"/Data", "/data", true, false, false},
      {"/Data", "/data", false, true, false},      {"/DATA", "/data/Vol", false, true, true},
      {"/data", "/datb", true, false, false},      {"/x", "/data/vol", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " vs " << c.mount);
    bool below = !c.below;  // always set by the call
    EXPECT_EQ(IsRelevantMountPath(c.path, c.mount, '/', c.caseSensitive, below), c.relevant);
    EXPECT_EQ(below, c.below);
  }
}

// Lengths must match, and folding touches only letters, so "a1-" matches "A1-" once case is
// ignored.
TEST(MatchString, Table) {
  const struct {
    const char* a;
    const char* b;
    bool caseSensitive;
    bool match;
  } cases[] = {
      {"abc", "ABC", false, true},   {"abc", "ABC", true, false},  {"abc", "abc", true, true},
      {"abc", "abcd", false, false}, {"", "", true, true},         {"", "", false, true},
      {"a1-", "A1-", false, true},   {"abc", "abd", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b << " " << c.caseSensitive);
    EXPECT_EQ(MatchString(c.a, c.b, c.caseSensitive), c.match);
  }
}

// The flag picks folding: false hashes the upper-cased text, so "abc" with false equals "ABC" with
// true, while "abc" with true does not; the empty string hashes to 0.
TEST(GetCRC32, CaseFolding) {
  EXPECT_EQ(GetCRC32("ABC", true), 0xa3830348u);  // zlib crc32 of "ABC"
  EXPECT_EQ(GetCRC32("abc", false), 0xa3830348u);
  EXPECT_NE(GetCRC32("abc", true), 0xa3830348u);
  EXPECT_EQ(GetCRC32("/data/Vol", false), 0x9e8d6305u);  // of "/DATA/VOL"
  EXPECT_EQ(GetCRC32("", false), 0u);
  // Longer than the folding buffer: the pieces give the CRC of the whole.
  std::string lower(1000, 'q');
  std::string upper(1000, 'Q');
  // The '/' in the middle checks that folding passes non-letters through unchanged.
  lower[500] = upper[500] = '/';
  EXPECT_EQ(GetCRC32(lower, false), GetCRC32(upper, true));
}

}  // namespace
