/*
 * Tests ZoLargeMemory::Allocate and Free: blocks of one byte, one huge page, and three huge pages
 * plus five bytes are each aligned to kHugePageBytes, start zeroed and are writable to their last
 * byte; size zero gives null and freeing null is accepted.
 */
#include "platform/base/ZoLargeMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(ZoLargeMemoryTest, AlignedZeroedWritableBlocks) {
  const size_t sizes[] = {1, ZoLargeMemory::kHugePageBytes, 3 * ZoLargeMemory::kHugePageBytes + 5};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    char* block = static_cast<char*>(ZoLargeMemory::Allocate(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % ZoLargeMemory::kHugePageBytes, 0u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[size - 1], 0);
    std::memset(block, 0x5a, size);
    EXPECT_EQ(block[size - 1], 0x5a);
    ZoLargeMemory::Free(block, size);
  }
  EXPECT_EQ(ZoLargeMemory::Allocate(0), nullptr);
  ZoLargeMemory::Free(nullptr, 0);
}

}  // namespace
