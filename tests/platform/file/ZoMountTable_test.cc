/*
 * Tests the mount-table reader. ZoSetMountTablePath points reading at a file written by the test,
 * and TearDown resets it to the system table. ZoReadMountTable keeps device, mount point and type,
 * decodes octal escapes and skips lines with too few fields. ZoFindMount resolves the path, then
 * picks the longest mount point that matches whole components, preferring the later of equal
 * entries. Every failure leaves the entry untouched.
 */
#include "platform/file/ZoMountTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "tests/support/PlatformTest.h"

namespace {

class ZoMountTableTest : public idxtest::PlatformTest {
 protected:
  // Restores the system table so later tests do not read a file from this root.
  void TearDown() override {
    ZoSetMountTablePath(nullptr);
    PlatformTest::TearDown();
  }
  void WriteTable(const std::string& lines) {
    const std::string table = root() + "/mounts";
    std::ofstream(table) << lines;
    ZoSetMountTablePath(table.c_str());
  }
  std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    // Mount points are compared in resolved form, so expected paths are resolved too. A path that
    // cannot be resolved is returned as given.
    return ::realpath(path.c_str(), buffer) ? buffer : path;
  }
  std::string MakeDir(const std::string& name) {
    const std::string dir = root() + "/" + name;
    EXPECT_OK(CZoDirectory::Create(dir.c_str(), true));
    return Resolved(dir);
  }
};

TEST_F(ZoMountTableTest, DecodesTheKernelsEscapes) {
  // \040, \011 and \134 decode to a space, a tab and a backslash. "short line" is skipped, and the
  // last line is read even without a line feed.
  WriteTable(
      "/dev/sda1 /mnt/a\\040b\\011c\\134d ext4 rw 0 0\n"
      "short line\n"
      "tmpfs /run tmpfs rw 0 0");  // no final line feed
  std::vector<ZoMountEntry> entries;
  ASSERT_OK(ZoReadMountTable(entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].device, "/dev/sda1");
  EXPECT_EQ(entries[0].mountPoint, "/mnt/a b\tc\\d");
  EXPECT_EQ(entries[0].type, "ext4");
  EXPECT_EQ(entries[1].mountPoint, "/run");
}

TEST_F(ZoMountTableTest, FindsTheLongestWholeComponentPrefix) {
  const std::string data = MakeDir("data");
  const std::string database = MakeDir("database/x y");
  WriteTable(
      "/dev/root / ext4 rw 0 0\n"
      "/dev/sdb1 " +
      data +
      " ext4 rw 0 0\n"
      "/dev/sdc1 " +
      data + " ext4 rw 0 0\n");  // mounted over the first
  ZoMountEntry entry;
  ASSERT_OK(ZoFindMount(data.c_str(), entry));
  EXPECT_EQ(entry.device, "/dev/sdc1");
  // The ".." resolves to "database/x y", which "/data" does not cover as a whole component, so
  // only "/" matches.
  ASSERT_OK(ZoFindMount((root() + "/data/../database/x y").c_str(), entry));
  EXPECT_EQ(entry.device, "/dev/root");  // "/data" does not hold "/database"
}

TEST_F(ZoMountTableTest, MissingPathsAndTablesFail) {
  WriteTable("/dev/root / ext4 rw 0 0\n");
  ZoMountEntry entry;
  entry.device = "untouched";
  // Both a missing path and an empty path fail with an errno.
  EXPECT_EQ(FXErrorUtil::GetErrNo(ZoFindMount((root() + "/missing").c_str(), entry)), 2);
  EXPECT_EQ(FXErrorUtil::GetErrNo(ZoFindMount("", entry)), 22);
  WriteTable("tmpfs /nowhere tmpfs rw 0 0\n");
  // A table with no mount covering the path fails just as a missing path does, and so does a table
  // file that does not exist.
  EXPECT_EQ(FXErrorUtil::GetErrNo(ZoFindMount(root().c_str(), entry)), 2);
  ZoSetMountTablePath((root() + "/no-table").c_str());
  EXPECT_EQ(FXErrorUtil::GetErrNo(ZoFindMount(root().c_str(), entry)), 2);
  EXPECT_EQ(entry.device, "untouched");
}

// Reads the real system table, which must list a mount at "/".
TEST_F(ZoMountTableTest, TheSystemTableHoldsTheRoot) {
  ZoMountEntry entry;
  ASSERT_OK(ZoFindMount("/", entry));
  EXPECT_EQ(entry.mountPoint, "/");
}

}  // namespace
