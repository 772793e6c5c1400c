/*
 * Obtains the pool's blocks. 4096-byte blocks are carved in order from 2 MiB slabs taken through
 * ZoLargeMemory, and other sizes come from new[]. Every block is listed in blocks. Recycle moves
 * live slabs to the spare list before a partial FreeAll, so the next run carves them first, and
 * FreeAll(true) also returns the spares.
 */
#include "sort/MemoryPool.h"

#include <new>

#include "platform/base/ZoLargeMemory.h"

namespace I2 {

MemoryPool::~MemoryPool() { FreeAll(); }

char* MemoryPool::AllocateBlock(uint64_t size) {
  // A large block leaves current and freeInBlock as they were, so small requests keep filling the
  // old block.
  if (size > kLargeRequestBytes) return AllocateNewBlock(size);
  char* block = AllocateNewBlock(kBlockBytes);
  current = block + size;
  freeInBlock = kBlockBytes - size;
  return block;
}

char* MemoryPool::AllocateNewBlock(uint64_t size) {
  // Reserve the list entries first, so that a failure leaves no block unlisted.
  if (blocks.size() == blocks.capacity()) blocks.reserve(blocks.empty() ? 1 : 2 * blocks.size());
  char* block;
  // Only blocks of exactly kBlockBytes come from a slab.
  if (size == kBlockBytes) {
    // slabUsed starts at kSlabBytes, so the first block takes a slab; after 512 blocks of 4096
    // bytes the next takes another.
    if (slabUsed + kBlockBytes > kSlabBytes) {
      if (slabs.size() == slabs.capacity()) slabs.reserve(slabs.empty() ? 8 : 2 * slabs.size());
      char* slab = nullptr;
      if (!spareSlabs.empty()) {
        slab = spareSlabs.back();
        spareSlabs.pop_back();
      } else {
        slab = static_cast<char*>(ZoLargeMemory::Allocate(kSlabBytes));
        if (slab == nullptr) throw std::bad_alloc();
      }
      slabs.push_back(slab);
      slabUsed = 0;
    }
    block = slabs.back() + slabUsed;
    slabUsed += kBlockBytes;
  } else {
    if (largeBlocks.size() == largeBlocks.capacity()) {
      largeBlocks.reserve(largeBlocks.empty() ? 8 : 2 * largeBlocks.size());
    }
    block = new char[size];
    largeBlocks.push_back(block);
    largeBytes += size;
  }
  blocks.push_back(block);
  totalBytes += size;
  return block;
}

void MemoryPool::Recycle() {
  // The room for the spares was reserved with the slabs' own list.
  spareSlabs.reserve(spareSlabs.size() + slabs.size());
  // Slabs move to the spares before FreeAll(false), which frees only what is left in slabs.
  spareSlabs.insert(spareSlabs.end(), slabs.begin(), slabs.end());
  slabs.clear();
  FreeAll(false);
}

void MemoryPool::FreeAll() { FreeAll(true); }

void MemoryPool::FreeAll(bool releaseSpares) {
  if (releaseSpares) {
    for (char* slab : spareSlabs) ZoLargeMemory::Free(slab, kSlabBytes);
    std::vector<char*>().swap(spareSlabs);
  }
  for (char* slab : slabs) ZoLargeMemory::Free(slab, kSlabBytes);
  for (char* block : largeBlocks) delete[] block;
  std::vector<char*>().swap(slabs);
  std::vector<char*>().swap(largeBlocks);
  largeBytes = 0;
  // A full slabUsed makes the next block take a spare or new slab, never carve from a freed one.
  slabUsed = kSlabBytes;
  std::vector<char*>().swap(blocks);
  totalBytes = 0;
  freeInBlock = 0;
  current = nullptr;
}

}  // namespace I2
