#include "sort/FileSortIO.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "Utils/DbgLogger.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoUTFOSAPI.h"

namespace I2 {

namespace {

// Every file of a sort is new: created exclusively, so that nothing planted
// under its name (a link above all) is ever written through.
constexpr int kCreateFlags =
    CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kExclusive | CZoFile::kNoFollow;
constexpr time_t kProgressIntervalSeconds = 55;

// Reads exactly `length` bytes; a short read (the file ends) is a torn record.
int ReadExactly(TCachedCZoFileReader& reader, void* destination, unsigned int length) {
  unsigned int got = 0;
  CZoError error = reader.Read(destination, length, &got);
  if (error.IsError() || got != length) return SortIO::kFailed;
  return SortIO::kOk;
}

// A temporary file that may already be gone; nothing to report either way.
void RemoveFile(const std::string& path) {
  // Ignored: the file may never have been created, and a file that cannot be
  // removed leaves nothing this back-end still reads.
  (void)CZoFile::Delete(path.c_str());
}

// Replaces the top of a binary heap ordered by `compare` (top = greatest) and
// restores the order: one sift instead of a pop and a push.
template <typename Compare>
void SiftDownTop(std::vector<MergePartitions>& heap, Compare compare) {
  const size_t size = heap.size();
  const MergePartitions moving = heap[0];
  size_t hole = 0;
  for (;;) {
    size_t child = 2 * hole + 1;
    if (child >= size) break;
    if (child + 1 < size && compare(heap[child], heap[child + 1])) ++child;
    if (!compare(moving, heap[child])) break;
    heap[hole] = heap[child];
    hole = child;
  }
  heap[hole] = moving;
}

// Records written in sorted order are scattered over the pool: fetch them a
// few records ahead, so that the writer does not wait for memory (two lines
// per record and ten records ahead fit the processor's outstanding misses).
void Prefetch(const std::vector<Pair*>&, size_t) {}
void Prefetch(const SortRecordTable& records, size_t index) { records.Prefetch(index + 10); }

// Writes one whole record (fields with their lengths, then the value) through
// one reservation of the writer's buffer: a run's records are gathered with
// one call each rather than one per piece. The bytes are those WriteRecord
// writes. Records too large for a quarter of the buffer return kTooLarge for
// the piecewise path.
constexpr int kTooLarge = 1;

int GatherRecord(SeqBufferedFileWriter& writer, const Key* keys, uint32_t fields, const char* value,
                 uint64_t valueSize) {
  uint64_t bytes = valueSize;
  for (uint32_t i = 0; i < fields; ++i) bytes += SortFileFormat::kFieldLengthBytes + keys[i].length;
  if (bytes > writer.Capacity() / 4) return kTooLarge;
  char* out = writer.GetWriteBuffer(static_cast<unsigned int>(bytes));
  if (out == nullptr) return SortIO::kFailed;
  for (uint32_t i = 0; i < fields; ++i) {
    const uint16_t length = keys[i].length;
    std::memcpy(out, &length, SortFileFormat::kFieldLengthBytes);
    out += SortFileFormat::kFieldLengthBytes;
    if (length != 0) std::memcpy(out, keys[i].data, length);
    out += length;
  }
  if (valueSize != 0) std::memcpy(out, value, valueSize);
  return SortIO::kOk;
}

uint64_t PrefixOfFirstField(const Pair& pair) {
  return pair.keys.empty() ? 0 : KeyPrefix(pair.keys[0].data, pair.keys[0].length);
}

size_t RecordCount(const std::vector<Pair*>& records) { return records.size(); }
size_t RecordCount(const SortRecordTable& records) { return records.Size(); }

const char* RecordAt(const std::vector<Pair*>& records, size_t index, std::vector<Key>& keys,
                     const Key*& fields) {
  (void)keys;  // the record's own fields are used
  fields = records[index]->keys.data();
  return records[index]->value;
}
const char* RecordAt(const SortRecordTable& records, size_t index, std::vector<Key>& keys,
                     const Key*& fields) {
  fields = keys.data();
  return records.Fields(index, keys.data());
}

}  // namespace

PartFileStreamInfo::~PartFileStreamInfo() = default;

bool FileSortIO::IsFileOfSort(const std::string& entry, const std::string& sortName) {
  if (entry.compare(0, sortName.size(), sortName) != 0) return false;
  const std::string rest = entry.substr(sortName.size());
  if (rest == SortFileFormat::kMergedSuffix) return true;
  const std::string part = SortFileFormat::kPartitionSuffix;
  if (rest.size() <= part.size() || rest.compare(0, part.size(), part) != 0) return false;
  for (size_t i = part.size(); i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  return true;
}

bool FileSortIO::RemoveStaleFiles(const std::string& sortDir, const std::string& sortName,
                                  std::string& kept) {
  kept.clear();
  CZoDirectory listing;
  // A directory that cannot be listed (out of descriptors) may hold files of
  // the name that a run would collide with: nothing is decided unseen.
  if (listing.Open(sortDir.c_str(), "*", true).IsError()) {
    kept = sortDir;
    return false;
  }
  std::vector<std::string> stale;
  bool listed = false;
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    if (listing.GetEntry(entry, end).IsError()) break;
    if (end) {
      listed = true;
      break;
    }
    const std::string entryName = entry.name.c_str();
    if (IsFileOfSort(entryName, sortName)) stale.push_back(entryName);
  }
  // Ignored: a listing that fails to close has read everything it needs.
  (void)listing.Close();
  if (!listed) {
    kept = sortDir;
    return false;
  }
  // A dead sort leaves regular files only (its files are created exclusively
  // and never through a link): those go. Anything else under a file's name
  // (a link, a directory, a FIFO) is no sort's and stays as it is; the name
  // is then not free for a run.
  for (const std::string& entryName : stale) {
    const std::string path = sortDir + "/" + entryName;
    struct stat st;
    CZoError error = CZoUTFOSAPI::lstat(path.c_str(), st);
    if (!error.IsError()) {
      error = S_ISREG(st.st_mode) ? CZoFile::Delete(path.c_str())
                                  : FXErrorUtil::ErrorErrNo(FXLOC, EEXIST, "Not a sort's file");
    }
    // An entry that is gone (meanwhile) is free.
    if (error.IsError() && FXErrorUtil::GetErrNo(error) != ENOENT) kept = path;
  }
  return kept.empty();
}

FileSortIO::FileSortIO() : reader(SortFileFormat::kReaderBytes) { type = kFile; }

FileSortIO::~FileSortIO() {
  // Ignored: destruction removes what it can; nothing is left to report to.
  (void)Clear();
}

SortNameLock::Outcome FileSortIO::TakeName(const std::string& sortDir, const std::string& sortName,
                                           std::shared_ptr<SortNameLock>& lock, NameUse use) {
  try {
    if (!lock) lock = std::make_shared<SortNameLock>();
  } catch (const std::bad_alloc&) {
    return SortNameLock::Outcome::kNotTaken;
  }
  // Ignored: a directory that cannot be made shows as a lock not taken.
  (void)CZoDirectory::Create(sortDir.c_str(), true);
  CZoError error;
  const SortNameLock::Outcome outcome = lock->Take(sortDir, sortName, error);
  Utils::DbgLogger logger;
  const char* consequence =
      use == NameUse::kFirstFile ? "no run of this sort is written" : "the sort is not started";
  if (outcome == SortNameLock::Outcome::kTaken) {
    // Whatever files of the name are there now were left by a sort that
    // died (its lock is free): only the holder of the lock removes them.
    std::string kept;
    if (RemoveStaleFiles(sortDir, sortName, kept)) return outcome;
    // A run could collide with what stays: the sort does not start.
    lock->Release();
    IDX_ERROR_LOG(logger,
                  "Sort [%s] in [%s] finds [%s], which is not a file a sort left or cannot be "
                  "listed or removed; it is left as it is and %s.",
                  sortName.c_str(), sortDir.c_str(), kept.c_str(), consequence);
    return SortNameLock::Outcome::kNotTaken;
  }
  // Where no lock file can be made, a sort needs none until it writes a
  // file: one that may run in memory starts without it.
  if (outcome == SortNameLock::Outcome::kUnavailable && use == NameUse::kStartInMemory) {
    return outcome;
  }
  if (outcome == SortNameLock::Outcome::kHeldByAnother) {
    IDX_ERROR_LOG(
        logger,
        "Sort [%s] in [%s] is in use by another sort that is still running; "
        "%s. Error [%s]",
        sortName.c_str(), sortDir.c_str(),
        use == NameUse::kFirstFile ? "no run of this one is written" : "this one is not started",
        error.AsString().c_str());
  } else {
    IDX_ERROR_LOG(logger,
                  "Sort [%s] in [%s] cannot take its lock [%s], which is left as it is; "
                  "%s. Error [%s]",
                  sortName.c_str(), sortDir.c_str(), lock->Path().c_str(), consequence,
                  error.AsString().c_str());
  }
  return outcome;
}

int FileSortIO::HoldName() {
  if (HoldsName()) return kOk;
  if (!initialised) return kFailed;
  return TakeName(dir, name, nameLock) == SortNameLock::Outcome::kTaken ? kOk : kFailed;
}

int FileSortIO::Initialize(uint32_t keyFields, uint64_t bytesPerValue, std::string sortName,
                           std::string sortDir, bool ascendingOrder, uint64_t limit, bool discard,
                           ProgressCallBack* progress) {
  if (!Acceptable(bytesPerValue, sortName)) return kFailed;
  // A lock held here and not by a memory back-end is an earlier sort of
  // this back-end's own: it ends as on destruction before the new one.
  const bool shared = nameLock && nameLock.use_count() > 1;
  if (HoldsName() && !shared) (void)Clear();
  const int stored =
      SortIO::Initialize(keyFields, bytesPerValue, std::move(sortName), std::move(sortDir), limit,
                         ascendingOrder, discard, progress);
  if (stored != kOk) return kFailed;
  if (!HoldsName() && TakeName(dir, name, nameLock) != SortNameLock::Outcome::kTaken) {
    initialised = false;
    return kFailed;
  }
  pending.Initialize(numKeyFields, ascending, memLimit);
  valueBuffer.assign(valueSize, 0);
  return kOk;
}

int FileSortIO::GeneratePartitionFileName(std::string& path) {
  path = dir + "/" + name + SortFileFormat::kPartitionSuffix + std::to_string(partitionCounter);
  ++partitionCounter;
  return kOk;
}

// ---------------------------------------------------------------------------
// Writing runs

int FileSortIO::WriteRecord(SeqBufferedFileWriter& writer, const Key* keys, const char* value,
                            bool valuesOnly) {
  if (!valuesOnly) {
    for (uint32_t i = 0; i < numKeyFields; ++i) {
      const uint16_t length = keys[i].length;
      if (writer.Write(reinterpret_cast<const char*>(&length), SortFileFormat::kFieldLengthBytes)
              .IsError()) {
        return kFailed;
      }
      if (length != 0 && writer.Write(keys[i].data, length).IsError()) return kFailed;
    }
  }
  if (valueSize != 0 && writer.Write(value, static_cast<unsigned int>(valueSize)).IsError()) {
    return kFailed;
  }
  return kOk;
}

int FileSortIO::WritePairtoStream(SeqBufferedFileWriter& writer, const Pair& pair,
                                  bool valuesOnly) {
  if (!valuesOnly && pair.keys.size() != numKeyFields) return kFailed;
  return WriteRecord(writer, pair.keys.data(), pair.value, valuesOnly);
}

template <typename Records>
int FileSortIO::DumpRecords(const std::string& path, const Records& records, RunExtent& extent) {
  CZoFile file;
  // A failed open created nothing: whatever holds the name is not ours.
  if (file.Open(path.c_str(), kCreateFlags, SortFileFormat::kFileMode).IsError()) return kFailed;
  int result = kOk;
  uint64_t written = 0;
  {
    // One writer serves every run, so its 10 MiB buffer is mapped once.
    if (!runWriter) runWriter.reset(new SeqBufferedFileWriter());
    SeqBufferedFileWriter& writer = *runWriter;
    if (writer.Initialize(&file, SortFileFormat::kPartitionWriterBytes).IsError()) {
      result = kFailed;
    }
    std::vector<Key> scratch(numKeyFields);
    const size_t count = RecordCount(records);
    for (size_t i = 0; result == kOk && i < count; ++i) {
      Prefetch(records, i);
      const Key* fields = nullptr;
      const char* value = RecordAt(records, i, scratch, fields);
      result = GatherRecord(writer, fields, numKeyFields, value, valueSize);
      if (result == kTooLarge) result = WriteRecord(writer, fields, value, false);
    }
    if (result == kOk && writer.Flush().IsError()) result = kFailed;
    written = writer.BytesWritten();
    // A writer left holding bytes of this file would write them into the
    // next one: it goes, with what it holds, while the file is still open.
    if (result != kOk) runWriter.reset();
  }
  if (file.Close().IsError()) result = kFailed;
  if (result != kOk) {
    RemoveFile(path);
    return kFailed;
  }
  extent.records = RecordCount(records);
  extent.bytes = written;
  bytesWritten += written;
  return kOk;
}

int FileSortIO::DumptoPartitionFile(const std::string& path, const std::vector<Pair*>& records) {
  for (const Pair* pair : records) {
    if (pair == nullptr || pair->keys.size() != numKeyFields) return kFailed;
  }
  RunExtent extent;
  return DumpRecords(path, records, extent);
}

template <typename Records>
int FileSortIO::WriteRun(const Records& records) {
  // Ignored: a directory that cannot be made shows as a failed open below.
  (void)CZoDirectory::Create(dir.c_str(), true);
  const std::string path =
      dir + "/" + name + SortFileFormat::kPartitionSuffix + std::to_string(partitionCounter);
  RunExtent extent;
  if (DumpRecords(path, records, extent) != kOk) return kFailed;
  partitionPaths.push_back(path);
  partitionExtents.push_back(extent);
  ++partitionCounter;
  sorted = false;  // a run waits for the next merge
  return kOk;
}

int FileSortIO::GeneratePartitionFile(const std::vector<Pair*>& records) {
  for (const Pair* pair : records) {
    if (pair == nullptr || pair->keys.size() != numKeyFields) return kFailed;
  }
  // No file of the name is written without holding the name.
  if (HoldName() != kOk) return kFailed;
  return WriteRun(records);
}

int FileSortIO::GeneratePartitionFile(const SortRecordTable& records) {
  if (HoldName() != kOk) return kFailed;
  return WriteRun(records);
}

// ---------------------------------------------------------------------------
// Inserting after the take-over

int FileSortIO::Insert(Pair* pair) {
  if (pair == nullptr || keysDiscarded || pair->keys.size() != numKeyFields) return kFailed;
  if (InsertRecord(pair->keys.data(), pair->value) != kOk) return kFailed;
  delete pair;
  return kOk;
}

int FileSortIO::InsertRecord(const Key* keys, char* value) {
  if (keysDiscarded) return kFailed;
  // A sort holds its name for its whole life: the first record after Clear
  // starts a new one.
  if (!HoldsName() && HoldName() != kOk) return kFailed;
  const char* descriptor = nullptr;
  try {
    descriptor = pending.Append(memoryPool, keys, value);
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
  sorted = false;
  ++numRecords;
  const uint64_t held =
      memoryPool.MemoryConsumed() + SortRecordTable::kAccountedBytesPerRecord * pending.Size();
  if (memLimit < held) {
    pending.Sort();
    if (GeneratePartitionFile(pending) != kOk) {
      // The record is refused, so a caller that tries again stores it once.
      pending.Erase(descriptor);
      --numRecords;
      return kFailed;
    }
    pending.Clear(true);
    memoryPool.Recycle();
  }
  return kOk;
}

int FileSortIO::SortKeys() {
  if (sorted) {
    memoryPool.FreeAll();
    return kOk;
  }
  // Only a merged file with keys can be merged again.
  if (keysDiscarded) return kFailed;
  if (!pending.Empty()) {
    pending.Sort();
    if (GeneratePartitionFile(pending) != kOk) return kFailed;
    pending.Clear(false);
  }
  if (mergedPath.empty()) {
    // A back-end used on its own sorts as the memory back-end does: its
    // runs, the last one just written, are merged for the first time.
    if (!partitionPaths.empty()) return MergePartitionFiles() == kOk ? kOk : kFailed;
    if (numRecords != 0) return kFailed;
    memoryPool.FreeAll();
    sorted = true;  // an empty sort
    return kOk;
  }
  memoryPool.FreeAll();
  // The merged file becomes a partition: close the reader and drop what was
  // read from it.
  // Ignored: a reader that fails to close holds nothing this back-end needs.
  (void)reader.Close();
  recordPool.FreeAll();
  ResetIteration();
  std::string path;
  GeneratePartitionFileName(path);
  if (CZoUTFOSAPI::rename(mergedPath.c_str(), path.c_str()).IsError()) return kFailed;
  partitionPaths.push_back(path);
  partitionExtents.push_back(mergedExtent);
  mergedPath.clear();
  mergedExtent = RunExtent();
  return MergePartitionFiles() == kOk ? kOk : kFailed;
}

// ---------------------------------------------------------------------------
// Merging

int FileSortIO::ReadPairFromStream(PartFileStreamInfo& stream, Pair& pair) {
  TCachedCZoFileReader& in = stream.reader;
  if (pair.keys.size() != numKeyFields) return kFailed;
  for (uint32_t i = 0; i < numKeyFields; ++i) {
    uint16_t length = 0;
    if (ReadExactly(in, &length, SortFileFormat::kFieldLengthBytes) != kOk) return kFailed;
    if (length > stream.keyBufSize) {
      const uint32_t grown = length >= SortFileFormat::kKeyBufGrowCapFrom
                                 ? SortFileFormat::kMaxKeyBufBytes
                                 : 2u * static_cast<uint32_t>(length);
      for (uint32_t j = 0; j < numKeyFields; ++j) {
        char* buffer = memoryPool.AllocateMemory(grown);
        if (j < i && pair.keys[j].length != 0) {
          std::memcpy(buffer, pair.keys[j].data, pair.keys[j].length);
        }
        pair.keys[j].data = buffer;
      }
      stream.keyBufSize = static_cast<uint16_t>(grown);
    }
    if (length != 0 && ReadExactly(in, pair.keys[i].data, length) != kOk) return kFailed;
    pair.keys[i].length = length;
  }
  if (valueSize != 0 && ReadExactly(in, pair.value, static_cast<unsigned int>(valueSize)) != kOk) {
    return kFailed;
  }
  return kOk;
}

template <typename Compare>
int FileSortIO::MergeLoop(std::vector<PartFileStreamInfo>& streams, std::vector<Pair>& records,
                          MergeTarget target, SeqBufferedFileWriter* writer, bool finalPass,
                          RunExtent& produced, Compare compare) {
  const size_t count = streams.size();
  std::vector<MergePartitions> heap;
  heap.reserve(count);
  for (size_t p = 0; p < count; ++p) {
    PartFileStreamInfo& stream = streams[p];
    if (stream.remaining == 0) {
      stream.setMerged();
      if (static_cast<uint64_t>(stream.reader.Position()) != partitionExtents[p].bytes) {
        return kFailed;
      }
      continue;
    }
    if (ReadPairFromStream(stream, records[p]) != kOk) return kFailed;
    --stream.remaining;
    heap.emplace_back(&records[p], static_cast<uint32_t>(p));
    heap.back().prefix = PrefixOfFirstField(records[p]);
  }
  std::make_heap(heap.begin(), heap.end(), compare);

  const uint64_t callbackAt =
      finalPass && progressCallback != nullptr ? progressCallback->GetCallbackAt() : 0;
  const time_t start = callbackAt != 0 ? ZoClock::WallSeconds() : 0;
  time_t lastBucket = 0;
  uint64_t merged = 0;
  char* valuesOut = target == MergeTarget::kValues ? values.data() : nullptr;
  const bool valuesOnly = target != MergeTarget::kRecordsFile;

  while (!heap.empty()) {
    ++merged;
    if (callbackAt != 0 && merged % callbackAt == 0) {
      const time_t bucket = (ZoClock::WallSeconds() - start) / kProgressIntervalSeconds;
      if (bucket != lastBucket) {
        // Ignored: progress is informational; its failure does not stop the sort.
        (void)progressCallback->ReportProgress(merged);
        lastBucket = bucket;
      }
    }
    const MergePartitions& top = heap.front();
    if (valuesOut != nullptr) {
      if (valueSize != 0) {
        std::memcpy(valuesOut, top.pair->value, valueSize);
        valuesOut += valueSize;
      }
    } else if (WriteRecord(*writer, top.pair->keys.data(), top.pair->value, valuesOnly) != kOk) {
      return kFailed;
    }
    const uint32_t p = top.partition;
    PartFileStreamInfo& stream = streams[p];
    if (stream.remaining == 0) {
      stream.setMerged();
      // Every byte of the partition must have been a record.
      if (static_cast<uint64_t>(stream.reader.Position()) != partitionExtents[p].bytes) {
        return kFailed;
      }
      std::pop_heap(heap.begin(), heap.end(), compare);
      heap.pop_back();
    } else {
      if (ReadPairFromStream(stream, records[p]) != kOk) return kFailed;
      --stream.remaining;
      heap.front().prefix = PrefixOfFirstField(records[p]);
      SiftDownTop(heap, compare);
    }
  }
  produced.records = merged;
  return kOk;
}

int FileSortIO::MergeRuns(size_t count, MergeTarget target, const std::string& outPath,
                          bool finalPass, RunExtent& produced) {
  try {
    return MergeRunsOrThrow(count, target, outPath, finalPass, produced);
  } catch (const std::bad_alloc&) {
    memoryPool.FreeAll();
    return kFailed;
  }
}

int FileSortIO::MergeRunsOrThrow(size_t count, MergeTarget target, const std::string& outPath,
                                 bool finalPass, RunExtent& produced) {
  memoryPool.FreeAll();
  std::vector<PartFileStreamInfo> streams(count);
  std::vector<Pair> records(count);
  int result = kOk;
  uint64_t inputBytes = 0;
  for (size_t p = 0; result == kOk && p < count; ++p) {
    PartFileStreamInfo& stream = streams[p];
    if (stream.reader.Open(partitionPaths[p].c_str(), CZoFile::kReadOnly, 0).IsError() ||
        stream.reader.FileSizeAtOpen() != partitionExtents[p].bytes) {
      result = kFailed;
      break;
    }
    stream.remaining = partitionExtents[p].records;
    inputBytes += partitionExtents[p].bytes;
    records[p].keys.assign(numKeyFields, Key());
    for (Key& field : records[p].keys) {
      field.data = memoryPool.AllocateMemory(SortFileFormat::kInitialKeyBufBytes);
    }
    records[p].value = memoryPool.AllocateMemory(valueSize);
  }

  CZoFile outFile;
  const bool toFile = target != MergeTarget::kValues;
  outputCreated = false;
  if (result == kOk && toFile) {
    if (outFile.Open(outPath.c_str(), kCreateFlags, SortFileFormat::kFileMode).IsError()) {
      result = kFailed;
    } else {
      outputCreated = true;
    }
  }
  {
    // Scoped so that the writer is gone before its file is closed.
    SeqBufferedFileWriter writer;
    if (result == kOk && toFile &&
        writer.Initialize(&outFile, SortFileFormat::kMergedWriterBytes).IsError()) {
      result = kFailed;
    }
    if (result == kOk && !toFile) {
      values.clear();
      values.resize(valueSize * numRecords);  // the caller checked that it fits the limit
    }
    if (result == kOk) {
      // The queue's order, deciding on the cached prefixes where they differ.
      auto ascendingOrder = [](const MergePartitions& a, const MergePartitions& b) {
        if (a.prefix != b.prefix) return a.prefix > b.prefix;
        return compareMergePartitionAsc(a, b);
      };
      auto descendingOrder = [](const MergePartitions& a, const MergePartitions& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return compareMergePartitionDes(a, b);
      };
      result =
          ascending
              ? MergeLoop(streams, records, target, &writer, finalPass, produced, ascendingOrder)
              : MergeLoop(streams, records, target, &writer, finalPass, produced, descendingOrder);
    }
    for (PartFileStreamInfo& stream : streams) {
      // Ignored: a read-only descriptor that fails to close loses no data.
      (void)stream.reader.Close();
    }
    if (toFile && outFile.IsValid()) {
      if (result == kOk && writer.Flush().IsError()) result = kFailed;
      produced.bytes = writer.BytesWritten();
      bytesWritten += writer.BytesWritten();
    }
  }
  if (outFile.IsValid() && outFile.Close().IsError()) result = kFailed;
  memoryPool.FreeAll();
  if (result == kOk) bytesRead += inputBytes;
  return result;
}

void FileSortIO::DeletePartitions() {
  for (const std::string& path : partitionPaths) RemoveFile(path);
  partitionPaths.clear();
  partitionExtents.clear();
}

int FileSortIO::MergePartitionFiles() {
  memoryPool.FreeAll();
  runWriter.reset();  // no run is written while merging
  if (partitionPaths.empty()) return kFailed;
  uint64_t total = 0;
  for (const RunExtent& extent : partitionExtents) total += extent.records;
  if (total != numRecords) {
    // The runs do not hold the records this sort counted: merging them would
    // lose or invent records.
    DeletePartitions();
    return kFailed;
  }
  // Earlier passes: merge the oldest runs into one new run until the last
  // pass can take every run at once. The first group is cut so that the last
  // pass gets exactly maxFanIn runs.
  while (partitionPaths.size() > maxFanIn) {
    const size_t group = std::min<size_t>(maxFanIn, partitionPaths.size() - maxFanIn + 1);
    std::string path;
    GeneratePartitionFileName(path);
    RunExtent produced;
    const int result = MergeRuns(group, MergeTarget::kRecordsFile, path, false, produced);
    for (size_t i = 0; i < group; ++i) RemoveFile(partitionPaths[i]);
    partitionPaths.erase(partitionPaths.begin(), partitionPaths.begin() + group);
    partitionExtents.erase(partitionExtents.begin(), partitionExtents.begin() + group);
    if (result != kOk) {
      if (outputCreated) RemoveFile(path);
      DeletePartitions();
      return kFailed;
    }
    partitionPaths.push_back(path);
    partitionExtents.push_back(produced);
  }

  uint64_t valueBytes = 0;
  const bool toMemory = discardKeys &&
                        !__builtin_mul_overflow(valueSize, numRecords, &valueBytes) &&
                        valueBytes <= memLimit;
  const MergeTarget target = toMemory      ? MergeTarget::kValues
                             : discardKeys ? MergeTarget::kValuesFile
                                           : MergeTarget::kRecordsFile;
  const std::string path =
      toMemory ? std::string() : dir + "/" + name + SortFileFormat::kMergedSuffix;
  RunExtent produced;
  int result = MergeRuns(partitionPaths.size(), target, path, true, produced);
  DeletePartitions();
  if (result == kOk && !toMemory) {
    mergedPath = path;
    mergedExtent = produced;
    if (reader.Open(path.c_str(), CZoFile::kReadOnly, 0).IsError()) {
      result = kFailed;
    } else {
      mergedStart = 0;
      mergedEnd = static_cast<int64_t>(reader.FileSizeAtOpen());
      if (static_cast<uint64_t>(mergedEnd) != produced.bytes) result = kFailed;
      // Ignored: the file is reopened for reading when iteration starts.
      (void)reader.Close();
    }
  }
  if (result != kOk) {
    if (!toMemory && outputCreated) RemoveFile(path);
    mergedPath.clear();
    mergedExtent = RunExtent();
    std::vector<char>().swap(values);
    return kFailed;
  }
  if (toMemory) type = kMemory;
  if (discardKeys) keysDiscarded = true;
  sorted = true;
  partitionCounter = 0;
  ResetIteration();
  return kOk;
}

// ---------------------------------------------------------------------------
// Iteration over the merge result

void FileSortIO::ResetIteration() {
  forwardIndex = 0;
  forwardSet = false;
  forwardOffset = 0;
  mergedCursor = 0;
  backStart = backEnd = 0;
  std::vector<char>().swap(backBuffer);
  valueCursorSet = reverseValueCursorSet = false;
}

int FileSortIO::OpenMerged() {
  if (reader.IsValid()) return kOk;
  if (mergedPath.empty()) return kFailed;
  if (reader.Open(mergedPath.c_str(), CZoFile::kReadOnly, 0).IsError()) return kFailed;
  if (reader.FileSizeAtOpen() != mergedExtent.bytes) {
    // Ignored: the file is refused whatever the close says.
    (void)reader.Close();
    return kFailed;
  }
  mergedStart = 0;
  mergedEnd = static_cast<int64_t>(mergedExtent.bytes);
  return kOk;
}

void FileSortIO::ReleaseRecordPoolIfFull() {
  if (recordPool.MemoryConsumed() + memoryPool.MemoryConsumed() > memLimit) recordPool.FreeAll();
}

int FileSortIO::ReadPairFromStream(TCachedCZoFileReader& stream, Pair& pair, bool withKeys) {
  pair.keys.resize(withKeys ? numKeyFields : 0);
  for (uint32_t i = 0; withKeys && i < numKeyFields; ++i) {
    uint16_t length = 0;
    unsigned int got = 0;
    if (stream.Read(&length, SortFileFormat::kFieldLengthBytes, &got).IsError()) return kFailed;
    if (got == 0 && i == 0) return kNoRecord;
    if (got != SortFileFormat::kFieldLengthBytes) return kFailed;
    char* data = recordPool.AllocateMemory(length);
    if (length != 0 && ReadExactly(stream, data, length) != kOk) return kFailed;
    pair.keys[i] = Key(data, length);
  }
  pair.value = recordPool.AllocateMemory(valueSize);
  if (valueSize != 0) {
    unsigned int got = 0;
    if (stream.Read(pair.value, static_cast<unsigned int>(valueSize), &got).IsError()) {
      return kFailed;
    }
    if (got == 0 && (!withKeys || numKeyFields == 0)) return kNoRecord;
    if (got != valueSize) return kFailed;
  }
  return kOk;
}

int FileSortIO::ReadRecordsUpTo(uint64_t index) {
  uint64_t next = 0;
  int64_t offset = mergedStart;
  if (forwardSet && forwardIndex < index) {
    next = forwardIndex + 1;
    offset = forwardOffset;
  }
  if (reader.Position() != offset && reader.Seek(offset, CZoFile::kFromStart).IsError()) {
    return kFailed;
  }
  forwardSet = false;
  for (; next <= index; ++next) {
    ReleaseRecordPoolIfFull();
    // The count says a record is there: an early end is a torn file.
    if (ReadPairFromStream(reader, currentPair, true) != kOk) return kFailed;
  }
  forwardIndex = index;
  forwardSet = true;
  bytesRead += static_cast<uint64_t>(reader.Position() - offset);
  forwardOffset = reader.Position();
  return kOk;
}

int FileSortIO::ReadForwardValue(uint64_t index, char*& value, bool copy) {
  const int64_t offset = static_cast<int64_t>(index * valueSize);
  if (reader.Position() != offset && reader.Seek(offset, CZoFile::kFromStart).IsError()) {
    return kFailed;
  }
  char* destination = copy ? value : valueBuffer.data();
  if (valueSize != 0 && reader.Read(destination, static_cast<unsigned int>(valueSize)).IsError()) {
    return kFailed;
  }
  bytesRead += valueSize;
  forwardIndex = index;
  forwardSet = true;
  forwardOffset = offset + static_cast<int64_t>(valueSize);
  if (!copy) value = destination;
  return kOk;
}

int FileSortIO::ReadBackwardValue(int64_t offset, char*& value, bool copy) {
  const int64_t size = static_cast<int64_t>(valueSize);
  if (offset < backStart || offset + size > backEnd) {
    // Load a block of whole values that ends with this one.
    const int64_t end = offset + size;
    const int64_t perBlock = std::max<int64_t>(1, SortFileFormat::kReaderBytes / size);
    const int64_t start = std::max<int64_t>(mergedStart, end - perBlock * size);
    backBuffer.resize(static_cast<size_t>(end - start));
    if (reader.Seek(start, CZoFile::kFromStart).IsError() ||
        reader.Read(backBuffer.data(), static_cast<unsigned int>(end - start)).IsError()) {
      backStart = backEnd = 0;
      return kFailed;
    }
    bytesRead += static_cast<uint64_t>(end - start);
    backStart = start;
    backEnd = end;
  }
  char* source = backBuffer.data() + (offset - backStart);
  if (copy) {
    std::memcpy(value, source, valueSize);
  } else {
    value = source;
  }
  return kOk;
}

int FileSortIO::FirstVal(uint64_t index, char*& value, bool copy) {
  if (keysDiscarded && mergedPath.empty()) return SortIO::FirstVal(index, value, copy);
  if (index >= numRecords || index >= mergedExtent.records) return kNoRecord;
  if (OpenMerged() != kOk) return kFailed;
  if (keysDiscarded) return ReadForwardValue(index, value, copy);
  if (ReadRecordsUpTo(index) != kOk) return kFailed;
  if (copy) {
    if (valueSize != 0) std::memcpy(value, currentPair.value, valueSize);
  } else {
    value = currentPair.value;
  }
  return kOk;
}

int FileSortIO::NextVal(char*& value, bool copy) {
  if (keysDiscarded && mergedPath.empty()) return SortIO::NextVal(value, copy);
  if (!reader.IsValid()) return kFailed;
  if (!forwardSet || forwardIndex + 1 >= mergedExtent.records) return kNoRecord;
  if (keysDiscarded) return ReadForwardValue(forwardIndex + 1, value, copy);
  if (ReadRecordsUpTo(forwardIndex + 1) != kOk) return kFailed;
  if (copy) {
    if (valueSize != 0) std::memcpy(value, currentPair.value, valueSize);
  } else {
    value = currentPair.value;
  }
  return kOk;
}

int FileSortIO::LastVal(uint64_t indexFromEnd, char*& value, bool copy) {
  if (keysDiscarded && mergedPath.empty()) return SortIO::LastVal(indexFromEnd, value, copy);
  if (indexFromEnd >= numRecords) return kNoRecord;
  if (!keysDiscarded) return kFailed;  // no backward reading of records
  if (OpenMerged() != kOk) return kFailed;
  const int64_t size = static_cast<int64_t>(valueSize);
  if (indexFromEnd >= mergedExtent.records) return kNoRecord;
  const int64_t cursor = mergedEnd - static_cast<int64_t>(indexFromEnd + 1) * size;
  if (size == 0 || cursor < mergedStart) return kNoRecord;
  mergedCursor = cursor;
  return ReadBackwardValue(mergedCursor, value, copy);
}

int FileSortIO::PrevVal(char*& value, bool copy) {
  if (keysDiscarded && mergedPath.empty()) return SortIO::PrevVal(value, copy);
  if (!reader.IsValid() || !keysDiscarded) return kFailed;
  const int64_t size = static_cast<int64_t>(valueSize);
  if (size == 0 || mergedCursor - size < mergedStart) return kNoRecord;
  mergedCursor -= size;
  return ReadBackwardValue(mergedCursor, value, copy);
}

int FileSortIO::FirstPair(uint64_t index, Pair*& pair) {
  if (keysDiscarded) return kFailed;  // the keys are gone
  if (index >= numRecords || index >= mergedExtent.records) return kNoRecord;
  if (OpenMerged() != kOk) return kFailed;
  if (ReadRecordsUpTo(index) != kOk) return kFailed;
  pair = &currentPair;
  return kOk;
}

int FileSortIO::NextPair(Pair*& pair) {
  if (keysDiscarded || !reader.IsValid()) return kFailed;
  if (!forwardSet || forwardIndex + 1 >= mergedExtent.records) return kNoRecord;
  if (ReadRecordsUpTo(forwardIndex + 1) != kOk) return kFailed;
  pair = &currentPair;
  return kOk;
}

int FileSortIO::LastPair(uint64_t /*indexFromEnd*/, Pair*& /*pair*/) { return kFailed; }

int FileSortIO::PrevPair(Pair*& /*pair*/) { return kFailed; }

// ---------------------------------------------------------------------------
// Clearing

void FileSortIO::DeleteMerged() {
  // Ignored: the reader is dropped with the file.
  (void)reader.Close();
  if (!mergedPath.empty()) RemoveFile(mergedPath);
  mergedPath.clear();
  mergedExtent = RunExtent();
}

int FileSortIO::Clear() {
  runWriter.reset();
  DeletePartitions();
  DeleteMerged();
  partitionCounter = 0;
  pending.Clear(false);
  std::vector<char>().swap(values);
  memoryPool.FreeAll();
  recordPool.FreeAll();
  currentPair = Pair();
  ResetIteration();
  sorted = false;
  keysDiscarded = false;
  numRecords = 0;
  type = kFile;
  // The sort has ended as on destruction: its files are gone, and so its
  // name is free at once, also for a memory back-end that shared it.
  if (nameLock) nameLock->Release();
  return kOk;
}

}  // namespace I2
