#include "sort/TVarlenSortCache.h"

#include <cctype>
#include <cstring>
#include <new>

#include "sort/FileSortIO.h"
#include "sort/MemorySortIO.h"

namespace I2 {

TVarlenSortCache::TVarlenSortCache(uint64_t memLimitBytes, uint32_t maxMergeFanIn)
    : memLimit(memLimitBytes), maxFanIn(maxMergeFanIn) {}

TVarlenSortCache::~TVarlenSortCache() = default;

int TVarlenSortCache::Initialize(uint32_t keyFields, uint64_t bytesPerValue,
                                 const std::string& sortName, const std::string& sortDir,
                                 bool ascending, bool discardKeys, ProgressCallBack* progress) {
  // One sort at a time: a cache starts another only once Clear ended the
  // one it ran (and nothing was stored since).
  if (initialised && !ended) return -1;
  std::unique_ptr<MemorySortIO> memory;
  try {
    memory.reset(new MemorySortIO());
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const int started = memory->Initialize(keyFields, bytesPerValue, sortName, sortDir, memLimit,
                                         ascending, discardKeys, progress);
  if (started != 0) return -1;
  memory->SetMaxMergeFanIn(maxFanIn);
  // GetValBuffer's buffers fit the value size they were made for. Those of
  // another size are handed out no more, but a caller may still hold them:
  // they stay until this new sort ends (Clear or destruction). Only the
  // last sort's are kept so: a cache reused for many sorts holds buffers
  // of two sorts at most.
  if (bytesPerValue != valueSize && !scratch.empty()) {
    retired.clear();
    retired.swap(scratch);
  }
  for (Scratch& held : scratch) held.out = false;
  ended = false;
  valueSize = bytesPerValue;
  numKeyFields = keyFields;
  backend = std::move(memory);
  dir = sortDir;
  name = sortName;
  key.clear();
  key.reserve(numKeyFields);
  initialised = true;
  return 0;
}

void TVarlenSortCache::setPRogressCallBack(ProgressCallBack* progress) {
  if (backend) backend->SetProgressCallback(progress);
}

int TVarlenSortCache::PrepareKey() {
  key.clear();
  return 0;
}

char* TVarlenSortCache::Allocate(uint64_t bytes) {
  try {
    return backend->GetmemoryPool()->AllocateMemory(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int TVarlenSortCache::AddNumber(uint64_t number, unsigned bytes) {
  if (!initialised) return kNotInitialised;
  char* field = Allocate(bytes);
  if (field == nullptr) return -1;
  for (unsigned i = 0; i < bytes; ++i) {
    field[i] = static_cast<char>(number >> (8 * (bytes - 1 - i)));
  }
  key.emplace_back(field, static_cast<uint16_t>(bytes));
  return 0;
}

int TVarlenSortCache::AddFieldToKey(const uint16_t& number) { return AddNumber(number, 2); }
int TVarlenSortCache::AddFieldToKey(const uint32_t& number) { return AddNumber(number, 4); }
int TVarlenSortCache::AddFieldToKey(const uint64_t& number) { return AddNumber(number, 8); }

int TVarlenSortCache::AddFieldToKey(const char* bytes, uint16_t length) {
  if (!initialised) return kNotInitialised;
  if (bytes == nullptr && length != 0) return -1;
  char* field = Allocate(length);
  if (field == nullptr && length != 0) return -1;
  if (length != 0) std::memcpy(field, bytes, length);
  key.emplace_back(field, length);
  return 0;
}

int TVarlenSortCache::AddFieldToKey_IgnoreCase(const char* text, uint16_t length) {
  if (!initialised) return kNotInitialised;
  if (text == nullptr && length != 0) return -1;
  char* field = Allocate(static_cast<uint64_t>(length) + 1);
  if (field == nullptr) return -1;
  uint16_t copied = 0;
  for (; copied < length && text[copied] != '\0'; ++copied) {
    field[copied] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[copied])));
  }
  // A shorter text keeps the given length; its tail is zeroed so that equal
  // texts compare equal.
  std::memset(field + copied, 0, static_cast<size_t>(length - copied) + 1);
  key.emplace_back(field, length);
  return 0;
}

int TVarlenSortCache::FinishKey() { return key.size() == numKeyFields ? 0 : -1; }

int TVarlenSortCache::GetValBuffer(char*& buffer) {
  if (!initialised) return kNotInitialised;
  // A buffer the cache owns, not pool bytes: a caller that keeps filling it
  // for record after record writes into nothing the sort holds, also after
  // a spill has released the pool, and through the next sort. Buffers held
  // at once are distinct; one is free again once a value was stored from
  // it.
  for (Scratch& held : scratch) {
    if (!held.out) {
      held.out = true;
      buffer = held.bytes.get();
      return 0;
    }
  }
  if (scratch.size() < kMaxScratchBuffers) {
    try {
      scratch.push_back(Scratch{std::unique_ptr<char[]>(new char[valueSize + 1]), true});
    } catch (const std::bad_alloc&) {
      return -1;
    }
    buffer = scratch.back().bytes.get();
    // Zeroed at once (not byte by byte as a value-initialised array may be).
    std::memset(buffer, 0, valueSize + 1);
    return 0;
  }
  // A caller holding this many buffers gets pool bytes, valid until the next
  // spill.
  buffer = Allocate(valueSize);
  if (buffer == nullptr && valueSize != 0) return -1;
  return 0;
}

int TVarlenSortCache::StoreCurrentKeywithVal(const char* value) {
  if (!initialised) return kNotInitialised;
  if ((valueSize != 0 && value == nullptr) || key.size() != numKeyFields) return -1;
  // The value is copied into the pool as it is now: whatever buffer it came
  // from (the caller's, or one GetValBuffer handed out), the caller may fill
  // it again for the next record.
  char* copy = Allocate(valueSize);
  if (valueSize != 0) {
    if (copy == nullptr) return -1;
    std::memcpy(copy, value, valueSize);
  }
  if (backend->InsertRecord(key.data(), copy) != 0) return -1;
  ended = false;  // a record after Clear starts a new sort on the same back-end
  for (Scratch& held : scratch) {
    if (held.bytes.get() == value) held.out = false;
  }
  key.clear();
  return 0;
}

int TVarlenSortCache::SortKeys() {
  if (!initialised) return kNotInitialised;
  return backend->SortKeys() == 0 ? 0 : -1;
}

int TVarlenSortCache::Close(bool sort) {
  if (!initialised) return kNotInitialised;
  if (!sort) return 0;
  if (SortKeys() != 0) return -1;
  if (backend->GetType() == SortIO::kMemory) {
    MemorySortIO* memory = dynamic_cast<MemorySortIO*>(backend.get());
    if (memory != nullptr && memory->IsPersisted()) {
      FileSortIO* file = memory->GetFileSortIO();
      if (file == nullptr) return -1;
      memory->SetFileSortIO(nullptr);
      backend.reset(file);  // deletes the memory back-end
    }
  }
  return 0;
}

int TVarlenSortCache::CopyRecords(TVarlenSortCache* target, uint64_t firstIndex, uint64_t count) {
  if (!initialised) return kNotInitialised;
  if (target == nullptr) return -1;
  Pair* pair = nullptr;
  int result = backend->FirstPair(firstIndex, pair);
  if (result < 0) return result;
  for (;;) {
    if (target->PrepareKey() != 0) return -1;
    for (const Key& field : pair->keys) {
      if (target->AddFieldToKey(field.data, field.length) != 0) return -1;
    }
    if (target->FinishKey() != 0) return -1;
    char* buffer = nullptr;
    if (target->GetValBuffer(buffer) != 0) return -1;
    if (valueSize != 0) std::memcpy(buffer, pair->value, valueSize);
    if (target->StoreCurrentKeywithVal(buffer) != 0) return -1;
    // A count of 0 wraps around and so copies every record to the end.
    if (--count == 0) return 0;
    result = backend->NextPair(pair);
    if (result < 0) return result;
  }
}

int TVarlenSortCache::CopyValuesAndDiscardKeys() {
  if (!initialised) return kNotInitialised;
  return backend->CopyValuesAndDiscardKeys() == 0 ? 0 : -1;
}

uint64_t TVarlenSortCache::GetNumRecords() {
  if (!initialised) return static_cast<uint64_t>(static_cast<int64_t>(kNotInitialised));
  return backend->NumRecords();
}

int TVarlenSortCache::Clear(bool force) {
  if (!initialised) return kNotInitialised;
  key.clear();
  for (Scratch& held : scratch) held.out = false;
  if (backend->Clear() != 0 && !force) return -1;
  // The sort has ended as on destruction: no file and no lock of it remain,
  // and the buffers of the sort before it go. Its own stay for the next
  // sort's life, for a caller that fills one buffer for every sort.
  retired.clear();
  ended = true;
  return 0;
}

int TVarlenSortCache::PruneCache() {
  // Ignored: Prune of the memory back-end does nothing and always succeeds.
  if (backend && backend->GetType() == SortIO::kMemory) (void)backend->Prune();
  return 0;
}

int TVarlenSortCache::GetFirstVal(uint64_t index, int, char*& value, bool copy) {
  if (!initialised) return kNotInitialised;
  return backend->FirstVal(index, value, copy);
}

int TVarlenSortCache::GetNextVal(int, char*& value, bool copy) {
  if (!initialised) return kNotInitialised;
  return backend->NextVal(value, copy);
}

int TVarlenSortCache::GetLastVal(uint64_t indexFromEnd, int, char*& value, bool copy) {
  if (!initialised) return kNotInitialised;
  return backend->LastVal(indexFromEnd, value, copy);
}

int TVarlenSortCache::GetPrevVal(int, char*& value, bool copy) {
  if (!initialised) return kNotInitialised;
  return backend->PrevVal(value, copy);
}

int TVarlenSortCache::FirstPair(uint64_t index, Pair*& pair) {
  if (!initialised) return kNotInitialised;
  return backend->FirstPair(index, pair);
}

int TVarlenSortCache::NextPair(Pair*& pair) {
  if (!initialised) return kNotInitialised;
  return backend->NextPair(pair);
}

int TVarlenSortCache::GetFirstKeys(uint64_t index, std::vector<Key>& keys) {
  if (!initialised) return kNotInitialised;
  Pair* pair = nullptr;
  if (backend->FirstPair(index, pair) != 0) return -1;
  keys = pair->keys;
  return 0;
}

int TVarlenSortCache::GetNextKeys(std::vector<Key>& keys) {
  if (!initialised) return kNotInitialised;
  Pair* pair = nullptr;
  if (backend->NextPair(pair) != 0) return -1;
  keys = pair->keys;
  return 0;
}

const FileSortIO* TVarlenSortCache::FileBackend() const {
  if (!backend) return nullptr;
  if (const auto* memory = dynamic_cast<const MemorySortIO*>(backend.get())) {
    return memory->GetFileSortIO();
  }
  return dynamic_cast<const FileSortIO*>(backend.get());
}

void TVarlenSortCache::GetFileTraffic(uint64_t& written, uint64_t& read) const {
  const FileSortIO* file = FileBackend();
  written = file != nullptr ? file->BytesWritten() : 0;
  read = file != nullptr ? file->BytesRead() : 0;
}

}  // namespace I2
