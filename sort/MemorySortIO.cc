#include "sort/MemorySortIO.h"

#include <new>

namespace I2 {

MemorySortIO::MemorySortIO() { type = kMemory; }

MemorySortIO::~MemorySortIO() = default;

int MemorySortIO::Initialize(uint32_t keyFields, uint64_t bytesPerValue, std::string sortName,
                             std::string sortDir, uint64_t limit, bool ascendingOrder, bool discard,
                             ProgressCallBack* progress) {
  if (!Acceptable(bytesPerValue, sortName)) return kFailed;
  // A back-end still running a sort ends it as on destruction before the
  // new one starts.
  if (running || HoldsName() || persisted || fileSortIO) (void)Clear();
  const int stored =
      SortIO::Initialize(keyFields, bytesPerValue, std::move(sortName), std::move(sortDir), limit,
                         ascendingOrder, discard, progress);
  if (stored != kOk) return kFailed;
  if (StartSort() != kOk) {
    initialised = false;
    return kFailed;
  }
  pairs.Initialize(numKeyFields, ascending, memLimit);
  return kOk;
}

int MemorySortIO::StartSort() {
  // The sort owns its name for its whole life. A live sort of the same name
  // and directory holds it, or an entry at the lock's name cannot serve as
  // a lock: this one does not start, and touches no file (the reason is
  // logged). Where no lock file can be made at all (a read-only or full
  // file system, a directory that cannot be created), the records may still
  // fit in memory: the sort starts without its name and takes it at its
  // first spill, before it writes any file.
  const SortNameLock::Outcome outcome = TakeNameLock(FileSortIO::NameUse::kStartInMemory);
  if (outcome != SortNameLock::Outcome::kTaken && outcome != SortNameLock::Outcome::kUnavailable) {
    return kFailed;
  }
  running = true;
  return kOk;
}

SortNameLock::Outcome MemorySortIO::TakeNameLock(FileSortIO::NameUse use) {
  if (HoldsName()) return SortNameLock::Outcome::kTaken;
  if (!initialised) return SortNameLock::Outcome::kNotTaken;
  return FileSortIO::TakeName(dir, name, nameLock, use);
}

void MemorySortIO::SetFileSortIO(FileSortIO* fileBackend) {
  // The previous back-end now belongs to the caller that took it.
  (void)fileSortIO.release();
  fileSortIO.reset(fileBackend);
}

void MemorySortIO::SetMaxMergeFanIn(uint32_t fanIn) {
  maxFanIn = fanIn;
  if (fileSortIO) fileSortIO->SetMaxFanIn(fanIn);
}

int MemorySortIO::Insert(Pair* pair) {
  if (pair == nullptr || keysDiscarded || pair->keys.size() != numKeyFields) return kFailed;
  if (InsertRecord(pair->keys.data(), pair->value) != kOk) return kFailed;
  delete pair;
  return kOk;
}

int MemorySortIO::InsertRecord(const Key* keys, char* value) {
  if (keysDiscarded) return kFailed;
  // The first record after Clear starts a new sort.
  if (!running && StartSort() != kOk) return kFailed;
  const char* descriptor = nullptr;
  try {
    descriptor = pairs.Append(memoryPool, keys, value);
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
  sorted = false;
  ++numRecords;
  const uint64_t held =
      memoryPool.MemoryConsumed() + SortRecordTable::kAccountedBytesPerRecord * pairs.Size();
  if (memLimit < held && Spill() != kOk) {
    // The record is refused, so a caller that tries again stores it once.
    pairs.Erase(descriptor);
    --numRecords;
    return kFailed;
  }
  return kOk;
}

int MemorySortIO::Spill() {
  pairs.Sort();
  if (!persisted && !fileSortIO) {
    // No file of the name is written without holding the name: a sort that
    // started without it takes it now, and without it fails as a spill
    // whose file cannot be created does, keeping every record it holds.
    if (TakeNameLock(FileSortIO::NameUse::kFirstFile) != SortNameLock::Outcome::kTaken) {
      return kFailed;
    }
    try {
      std::unique_ptr<FileSortIO> created(new FileSortIO());
      // The file back-end may outlive this one (the facade takes it over):
      // it shares the name, and keeps it until its files are gone.
      created->ShareNameLock(nameLock);
      if (created->Initialize(numKeyFields, valueSize, name, dir, ascending, memLimit, discardKeys,
                              progressCallback) != kOk) {
        created->ShareNameLock(nullptr);  // its end must not free this sort's name
        return kFailed;
      }
      created->SetMaxFanIn(maxFanIn);
      fileSortIO = std::move(created);
    } catch (const std::bad_alloc&) {
      return kFailed;
    }
  }
  if (!fileSortIO || fileSortIO->GeneratePartitionFile(pairs) != kOk) return kFailed;
  persisted = true;
  pairs.Clear(true);
  memoryPool.Recycle();
  pairCursorSet = reversePairCursorSet = false;
  return kOk;
}

int MemorySortIO::SortKeys() {
  if (sorted) return kOk;
  if (!persisted) {
    pairs.Sort();
    sorted = true;
    return kOk;
  }
  if (!fileSortIO) return kFailed;
  if (!pairs.Empty()) {
    pairs.Sort();
    if (fileSortIO->GeneratePartitionFile(pairs) != kOk) return kFailed;
  }
  // Everything held is on disk now: give the memory back before the merge.
  pairs.Clear(false);
  memoryPool.FreeAll();
  pairCursorSet = reversePairCursorSet = false;
  fileSortIO->SetNumRecords(numRecords);
  // Runs added after an earlier merge are merged together with its result.
  const int result =
      fileSortIO->MergedPath().empty() ? fileSortIO->MergePartitionFiles() : fileSortIO->SortKeys();
  if (result != kOk) return kFailed;
  // The sorted records live in the file back-end now; sorting again changes
  // nothing, and once only values remain no record can join them.
  sorted = true;
  keysDiscarded = fileSortIO->KeysDiscarded();
  return kOk;
}

int MemorySortIO::CopyValuesAndDiscardKeys() {
  if (keysDiscarded || pairs.Empty() || !discardKeys) return kOk;
  const size_t count = pairs.Size();
  try {
    values.resize(valueSize * count);
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
  if (valueSize != 0) {
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(values.data() + i * valueSize, pairs.Value(i), valueSize);
    }
  }
  pairs.Clear(false);
  memoryPool.FreeAll();
  pairCursorSet = reversePairCursorSet = false;
  valueCursorSet = reverseValueCursorSet = false;
  keysDiscarded = true;
  return kOk;
}

int MemorySortIO::Clear() {
  std::vector<char>().swap(values);
  pairs.Clear(false);
  memoryPool.FreeAll();
  sorted = false;
  keysDiscarded = false;
  numRecords = 0;
  pairCursorSet = reversePairCursorSet = false;
  valueCursorSet = reverseValueCursorSet = false;
  // Spilled runs belong to the sort being cleared: their files go too, and
  // then its name is free, as on destruction.
  fileSortIO.reset();
  persisted = false;
  running = false;
  if (nameLock.use_count() == 1) {
    nameLock->Release();
  } else {
    // A file back-end handed over (SetFileSortIO) still runs the sort on its
    // files: the name stays its own until it ends, and a new sort here takes
    // a lock of its own, refused meanwhile.
    nameLock.reset();
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Iteration

int MemorySortIO::FirstVal(uint64_t index, char*& value, bool copy) {
  if (index >= numRecords) return kNoRecord;
  if (keysDiscarded) return SortIO::FirstVal(index, value, copy);
  if (index >= pairs.Size()) return kNoRecord;
  pairCursor = index;
  pairCursorSet = true;
  value = pairs.Value(index);
  return kOk;
}

int MemorySortIO::NextVal(char*& value, bool copy) {
  if (keysDiscarded) return SortIO::NextVal(value, copy);
  const uint64_t held = pairs.Size();
  if (!pairCursorSet || pairCursor >= held) return kNoRecord;
  ++pairCursor;  // stays at the end once there
  if (pairCursor >= held) return kNoRecord;
  value = pairs.Value(pairCursor);
  return kOk;
}

int MemorySortIO::LastVal(uint64_t indexFromEnd, char*& value, bool copy) {
  if (indexFromEnd >= numRecords) return kNoRecord;
  if (keysDiscarded) return SortIO::LastVal(indexFromEnd, value, copy);
  const uint64_t held = pairs.Size();
  if (indexFromEnd >= held) return kNoRecord;
  reversePairCursor = held - 1 - indexFromEnd;
  reversePairCursorSet = true;
  value = pairs.Value(reversePairCursor);
  return kOk;
}

int MemorySortIO::PrevVal(char*& value, bool copy) {
  if (keysDiscarded) return SortIO::PrevVal(value, copy);
  if (!reversePairCursorSet || reversePairCursor == 0 || reversePairCursor > pairs.Size()) {
    return kNoRecord;
  }
  --reversePairCursor;
  value = pairs.Value(reversePairCursor);
  return kOk;
}

int MemorySortIO::FirstPair(uint64_t index, Pair*& pair) {
  if (index >= pairs.Size()) return kNoRecord;
  pairCursor = index;
  pairCursorSet = true;
  pairs.Fill(index, currentPair);
  pair = &currentPair;
  return kOk;
}

int MemorySortIO::NextPair(Pair*& pair) {
  const uint64_t held = pairs.Size();
  if (!pairCursorSet || pairCursor >= held) return kNoRecord;
  ++pairCursor;
  if (pairCursor >= held) return kNoRecord;
  pairs.Fill(pairCursor, currentPair);
  pair = &currentPair;
  return kOk;
}

int MemorySortIO::LastPair(uint64_t indexFromEnd, Pair*& pair) {
  const uint64_t held = pairs.Size();
  if (indexFromEnd >= held) return kNoRecord;
  reversePairCursor = held - 1 - indexFromEnd;
  reversePairCursorSet = true;
  pairs.Fill(reversePairCursor, reversePair);
  pair = &reversePair;
  return kOk;
}

int MemorySortIO::PrevPair(Pair*& pair) {
  if (!reversePairCursorSet || reversePairCursor == 0 || reversePairCursor > pairs.Size()) {
    return kNoRecord;
  }
  --reversePairCursor;
  pairs.Fill(reversePairCursor, reversePair);
  pair = &reversePair;
  return kOk;
}

}  // namespace I2
