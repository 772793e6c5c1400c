// ZoLargeMemory: large blocks of memory straight from the kernel, aligned to
// 2 MiB and offered to transparent huge pages.
//
// For bulk working memory that is touched at random (the external sort's
// record pools): with 4 KiB pages such access costs a TLB miss per record and
// a page fault per 4 KiB, which dominate the sort inside a virtual machine.
// The kernel backs the block with huge pages when its policy allows
// (madvise(MADV_HUGEPAGE), honoured in the "always" and "madvise" modes of
// /sys/kernel/mm/transparent_hugepage/enabled); otherwise the block is plain
// anonymous memory. The memory reads as zero at first.
//
// Thread contract: safe for concurrent access.
//
// Ownership: the caller owns each block and returns it with Free, giving the
// size it asked for.
#pragma once

#include <cstddef>

namespace ZoLargeMemory {

constexpr size_t kHugePageBytes = 2u << 20;

// `bytes` of memory aligned to kHugePageBytes, or null when the kernel has
// none to give.
void* Allocate(size_t bytes);
// Returns a block of Allocate; null is allowed.
void Free(void* block, size_t bytes);

}  // namespace ZoLargeMemory
