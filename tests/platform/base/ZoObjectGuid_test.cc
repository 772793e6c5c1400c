/*
 * Tests GetObjectGuid, which turns a path into a 36-character GUID that repeats for the same path,
 * differs for other paths and other case unless case-insensitive, and carries 5 at the version
 * position.
 */
#include "platform/base/ZoObjectGuid.h"

#include <gtest/gtest.h>

namespace {

std::string Guid(const std::string& path, bool caseInsensitive) {
  std::string guid;
  EXPECT_EQ(GetObjectGuid(path, caseInsensitive, '/', guid), 0);
  return guid;
}

TEST(ZoObjectGuidTest, IsAStableNameBasedGuid) {
  const std::string guid = Guid("/a/b", false);
  ASSERT_EQ(guid.size(), 36u);
  EXPECT_EQ(guid[14], '5');  // version 5
  EXPECT_EQ(guid, Guid("/a/b", false));
  EXPECT_NE(guid, Guid("/a/c", false));
  EXPECT_NE(guid, Guid("/A/B", false));
  EXPECT_EQ(Guid("\\C:\\Dir", true), Guid("\\c:\\dir", true));
  // Pinned: GUIDs already stored must keep matching their paths.
  EXPECT_EQ(guid, "255ee50f-124e-5307-8296-7b9b994d043e");
}

}  // namespace
