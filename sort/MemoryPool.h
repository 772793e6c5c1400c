// MemoryPool: the bump allocator from which a sort back-end takes every key
// byte and value of the records it holds. Its consumption decides when a run
// is spilled, and it is released all at once after each run.
//
// Allocation. Requests are served at byte granularity, without alignment:
//  - a request that fits the rest of the current block comes from it;
//  - otherwise a request of at most 1024 bytes opens a new 4096-byte block,
//    which becomes current (the rest of the old block is not used again);
//  - a larger request gets a block of exactly its size, and the current block
//    stays current;
//  - a request of 0 bytes returns the current position (null while no block
//    is current).
// MemoryConsumed is the bytes of every block plus 8 bytes for each entry the
// block list has room for; the list grows as a std::vector does (doubling).
// Blocks of 4096 bytes are carved from 2 MiB slabs taken from the kernel
// (ZoLargeMemory, huge pages where the kernel allows), so a run of 100 MiB
// costs fifty allocations rather than 25,600 and, with huge pages, neither a
// page fault per block nor a TLB miss per record when the sorted records are
// written out. Larger blocks are allocated one by one.
//
// What the pool holds beside what it counts. MemoryConsumed counts the blocks
// handed out; the pool also holds the unused rest of its last slab (under
// 2 MiB) and, after Recycle, the spare slabs kept for the next run, which
// are carved again before any new slab is taken. So the memory held
// (HeldBytes) never exceeds the largest MemoryConsumed since the last FreeAll
// plus one slab: a back-end that spills when the count passes its limit
// holds at most its limit, one record and 2 MiB in its pool.
//
// A block that cannot be obtained throws std::bad_alloc; the pool never
// returns null for a request of at least one byte.
//
// Thread contract: REQUIRES external synchronization; a pool belongs to one
// back-end, used by one thread at a time.
//
// Ownership: the pool owns its blocks. Every pointer it handed out becomes
// invalid at FreeAll and at destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace I2 {

class MemoryPool {
 public:
  static constexpr uint64_t kBlockBytes = 4096;
  static constexpr uint64_t kLargeRequestBytes = 1024;       // larger requests get their own block
  static constexpr uint64_t kSlabBytes = 512 * kBlockBytes;  // 2 MiB

  MemoryPool() = default;
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  char* AllocateMemory(uint64_t size) {
    if (size <= freeInBlock) {
      char* result = current;
      current += size;
      freeInBlock -= size;
      return result;
    }
    return AllocateBlock(size);
  }
  char* AllocateBlock(uint64_t size);
  char* AllocateNewBlock(uint64_t size);
  void FreeAll();
  // FreeAll for a pool that is about to fill again (the next run of a sort):
  // the slabs are kept, uncounted, and carved again before any new one is
  // taken, so the next run neither waits for the kernel to map and zero its
  // memory nor holds more than the larger of the two runs.
  void Recycle();
  uint64_t MemoryConsumed() const { return totalBytes + 8 * blocks.capacity(); }

  size_t BlockCount() const { return blocks.size(); }
  // Bytes the pool holds: its slabs (spares included), its large blocks and
  // its block list.
  uint64_t HeldBytes() const {
    return (slabs.size() + spareSlabs.size()) * kSlabBytes + largeBytes + 8 * blocks.capacity();
  }

 private:
  void FreeAll(bool releaseSpares);

  uint64_t totalBytes = 0;    // bytes of every block since construction or FreeAll
  std::vector<char*> blocks;  // every block, in allocation order; owned
  uint64_t freeInBlock = 0;   // bytes still free at the end of the current block
  char* current = nullptr;    // next free byte of the current block

  std::vector<char*> slabs;        // owned; kSlabBytes each
  std::vector<char*> spareSlabs;   // owned; kept by Recycle for the next run
  std::vector<char*> largeBlocks;  // owned; blocks not carved from a slab
  uint64_t slabUsed = kSlabBytes;  // bytes of the last slab handed out as blocks
  uint64_t largeBytes = 0;         // bytes of largeBlocks
};

}  // namespace I2
