#include "sort/MemoryPool.h"

namespace I2 {

MemoryPool::~MemoryPool() { FreeAll(); }

char* MemoryPool::AllocateBlock(uint64_t size) {
  if (size > kLargeRequestBytes) return AllocateNewBlock(size);
  char* block = AllocateNewBlock(kBlockBytes);
  current = block + size;
  freeInBlock = kBlockBytes - size;
  return block;
}

char* MemoryPool::AllocateNewBlock(uint64_t size) {
  // Reserve the list entry first, so that a failure leaves no block unlisted.
  if (blocks.size() == blocks.capacity()) blocks.reserve(blocks.empty() ? 1 : 2 * blocks.size());
  char* block = new char[size];
  blocks.push_back(block);
  totalBytes += size;
  return block;
}

void MemoryPool::FreeAll() {
  for (char* block : blocks) delete[] block;
  std::vector<char*>().swap(blocks);
  totalBytes = 0;
  freeInBlock = 0;
  current = nullptr;
}

}  // namespace I2
