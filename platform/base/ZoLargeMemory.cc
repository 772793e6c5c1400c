#include "platform/base/ZoLargeMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace ZoLargeMemory {

void* Allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  // Map one huge page more than asked, then unmap the unaligned head and tail.
  const size_t mapped = bytes + kHugePageBytes;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  const size_t head = aligned - start;
  const size_t tail = mapped - head - bytes;
  // Ignored: a head or tail that stays mapped only wastes address space.
  if (head != 0) (void)::munmap(raw, head);
  if (tail != 0) (void)::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  // Ignored: without huge pages the block works the same, only slower.
  (void)::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void Free(void* block, size_t bytes) {
  // Ignored: unmapping a block this module mapped fails only on a caller's
  // wrong size, and there is nothing to recover then.
  if (block != nullptr && bytes != 0) (void)::munmap(block, bytes);
}

}  // namespace ZoLargeMemory
