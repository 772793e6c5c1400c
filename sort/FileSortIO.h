// FileSortIO: the back-end that keeps a sort's records on disk. The
// in-memory back-end creates one at its first spill and hands it every sorted
// run, which it writes as a partition file (SortFileFormat.h); at the end of
// the sort it merges the runs through a priority queue, either into the
// values-only array of SortIO (keys discarded and all values within the
// memory limit) or into the merged file, and then serves value and record
// iteration over the result. The facade takes it over as its back-end when
// the memory side has spilled; records inserted after that are sorted in runs
// of their own and merged together with the earlier merged file.
//
// Results: 0, -1 failure, -6 no such record. Nothing here logs, except the
// buffered writer's own level -1 line when bytes it holds for a temporary
// file cannot be written (a full disk).
//
// Where this back-end is stricter than its historical form:
//  - The merge has a bounded fan-in (kDefaultMaxFanIn runs, each with a 1 MiB
//    reader): with more runs, groups of runs are first merged into new
//    partition files, so memory and descriptors stay bounded whatever the
//    number of runs.
//  - Files are created exclusively, without following links, and owner-only
//    (0600): nothing planted under a file's name is written through, a
//    longer file left under the same name cannot add its tail, and no other
//    user can read or change the sort's data. A new sort takes the lock of
//    its name (SortNameLock.h), and only then removes the files an earlier,
//    dead sort of the same name left behind (RemoveStaleFiles): regular
//    files only. A link, a directory or a FIFO under one of its files' names
//    is no sort's: it stays as it is and the sort does not start (-1,
//    logged), and so when the directory cannot be listed.
//  - A back-end used on its own (Initialize, InsertRecord, SortKeys) is a
//    sort like any other: Initialize creates the directory and takes the
//    name's lock itself. It answers -1 for a value size or a name SortIO
//    refuses, and (logged, naming the entry) for every reason the memory
//    back-end refuses a start (MemorySortIO.h) and also where no lock file
//    can be made at all, since its records go to files; under a memory
//    back-end it shares the lock that one holds. Either way the lock is held for the sort's life
//    (one descriptor and the "<name>_lock" entry) and released by Clear or destruction once the
//    files are gone; a record inserted after Clear takes it again. SortKeys on a back-end with runs
//    and no merged file writes the pending records as a last run and merges them all.
//  - Each partition's record count and byte size are remembered; a partition
//    or merged file whose size differs, or whose records end early or run
//    past its size (a torn or changed file), fails the merge or the read
//    with -1 instead of ending the data silently.
//  - Every temporary file is removed on success, on failure and by Clear: a
//    run that fails to be written, a partly written merged file, and the
//    partitions of a failed merge. Clear also forgets the partitions and
//    restarts their numbering, and frees the name: the sort has ended as on
//    destruction.
//  - Records read from a merged file with keys come from a pool of their own
//    (released when both pools together exceed the memory limit), so reading
//    between an Insert and the next SortKeys never frees pending records.
//  - Insert's spill test counts the held records as the memory back-end does
//    (pool + 40 bytes per record), since both keep records in the same form.
//  - Progress is reported during the last merge pass (the one that produces
//    the result), counting the records output.
//  - Records output by the merge are ordered by a cached 8-byte prefix of
//    their first field before the whole comparison (same order).
//  - Backward value iteration reads the values-only file in blocks of up to
//    1 MiB, so each step does not re-read a whole buffer.
//
// Validity of what iteration hands out: a value or record read from the
// merged file stays valid until the record pool is released (before a read
// when the pools exceed the memory limit), Clear or destruction; a value read
// from a values-only file stays valid until the next read of the same
// direction. Records handed out by NextPair are written into one Pair object
// owned by the back-end.
//
// Thread contract: REQUIRES external synchronization.
//
// Ownership: the back-end owns its files, its pools and its pending records;
// the progress object is borrowed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Utils/CachedZoFile.h"
#include "sort/SortFileFormat.h"
#include "sort/SortIO.h"
#include "sort/SortNameLock.h"
#include "sort/SortRecordTable.h"

namespace I2 {

// Read state of one partition during a merge.
class PartFileStreamInfo {
 public:
  PartFileStreamInfo() : reader(SortFileFormat::kReaderBytes) {}
  // A copy has a new, unopened reader with its own buffer.
  PartFileStreamInfo(const PartFileStreamInfo& other)
      : reader(other.reader.BufferSize()),
        keyBufSize(other.keyBufSize),
        merged(other.merged),
        remaining(other.remaining) {}
  PartFileStreamInfo& operator=(const PartFileStreamInfo&) = delete;
  ~PartFileStreamInfo();

  void setMerged() { merged = true; }

  TCachedCZoFileReader reader;
  uint16_t keyBufSize = SortFileFormat::kInitialKeyBufBytes;  // size of each field buffer
  bool merged = false;                                        // exhausted
  uint64_t remaining = 0;                                     // records not yet read
};

class FileSortIO : public SortIO {
 public:
  // Runs merged at once; more are merged in several passes.
  static constexpr uint32_t kDefaultMaxFanIn = 16;

  FileSortIO();
  ~FileSortIO() override;

  int FirstVal(uint64_t index, char*& value, bool copy) override;
  int NextVal(char*& value, bool copy) override;
  int LastVal(uint64_t indexFromEnd, char*& value, bool copy) override;
  int PrevVal(char*& value, bool copy) override;
  int FirstPair(uint64_t index, Pair*& pair) override;
  int NextPair(Pair*& pair) override;
  int LastPair(uint64_t indexFromEnd, Pair*& pair) override;
  int PrevPair(Pair*& pair) override;
  int Insert(Pair* pair) override;
  int SortKeys() override;
  int CopyValuesAndDiscardKeys() override { return kOk; }
  int Clear() override;
  int Prune() override { return kOk; }
  int InsertRecord(const Key* keys, char* value) override;

  using SortIO::Initialize;
  // The shared Initialize (note the argument order) plus the value buffer,
  // and the name: a back-end that runs under a memory back-end shares the
  // lock that one holds (ShareNameLock before Initialize); one used on its
  // own takes the lock itself (TakeName), creating the directory, and
  // refuses (-1, logged) when it cannot. A back-end still running a sort of
  // its own ends it first, as Clear does.
  int Initialize(uint32_t numKeyFields, uint64_t valueSize, std::string name, std::string dir,
                 bool ascending, uint64_t memLimit, bool discardKeys, ProgressCallBack* progress);

  void SetNumRecords(uint64_t count) { numRecords = count; }
  // Runs under the memory back-end that holds `lock` (SortNameLock.h): this
  // back-end keeps it until its files are removed, by Clear or destruction,
  // and then releases it. Null detaches it again, releasing nothing.
  void ShareNameLock(std::shared_ptr<SortNameLock> lock) { nameLock = std::move(lock); }
  // Whether this back-end holds the lock of its name now.
  bool HoldsName() const { return nameLock && nameLock->IsHeld(); }

  // What the name's lock is taken for: starting a sort (refused without
  // it), starting one that may run in memory without it (only where no lock
  // file can be made, SortNameLock::Outcome::kUnavailable), or writing a
  // sort's first file.
  enum class NameUse { kStart, kStartInMemory, kFirstFile };
  // Takes the lock of `sortName` in `sortDir` into `lock` (made when null),
  // creating the directory first. On taking it, removes the files a dead
  // sort of the name left (RemoveStaleFiles). Anything else is logged at
  // level -1 naming the lock's entry: a live sort holding it, or an entry
  // that cannot serve as the lock (a link, a directory, a FIFO, a lock file
  // that cannot be opened for want of descriptors); such an entry is never
  // followed or removed. kUnavailable is not logged for kStartInMemory: the
  // caller starts without the name and takes it before its first file.
  static SortNameLock::Outcome TakeName(const std::string& sortDir, const std::string& sortName,
                                        std::shared_ptr<SortNameLock>& lock,
                                        NameUse use = NameUse::kStart);
  // At least 2.
  void SetMaxFanIn(uint32_t fanIn) { maxFanIn = fanIn < 2 ? 2 : fanIn; }

  // The next partition path; advances the counter.
  int GeneratePartitionFileName(std::string& path);
  // Writes records already in order as the next partition file.
  int GeneratePartitionFile(const std::vector<Pair*>& records);
  int GeneratePartitionFile(const SortRecordTable& records);
  int DumptoPartitionFile(const std::string& path, const std::vector<Pair*>& records);
  int WritePairtoStream(SeqBufferedFileWriter& writer, const Pair& pair, bool valuesOnly);
  // One record of a merged file with keys, into record-pool memory. 0, -6 at
  // the end of the file (no byte left), -1 for an error or a torn record.
  int ReadPairFromStream(TCachedCZoFileReader& stream, Pair& pair, bool withKeys);
  // One partition record into the partition's field buffers (grown from the
  // pool when a longer field arrives). 0, or -1 for an error or a torn record.
  int ReadPairFromStream(PartFileStreamInfo& stream, Pair& pair);
  int MergePartitionFiles();

  // Removes what an earlier sort of `sortName` left in `sortDir` (a process
  // killed during a sort leaves its partition and merged files): every
  // "<sortName>_part<digits>" and "<sortName>_merged" that is a regular
  // file. Anything else under such a name (a link, a directory, a FIFO) is
  // no sort's file and is neither followed nor removed. False, with `kept`
  // naming it, when an entry of the name stays (not a regular file, or not
  // removable) or the directory cannot be listed whole (`kept` is then the
  // directory): a run could collide with it, so the sort must not start.
  // Only the holder of the name's lock (SortNameLock) calls it, before it
  // writes any file, since its files are created exclusively: the files it
  // finds belong to no live sort.
  static bool RemoveStaleFiles(const std::string& sortDir, const std::string& sortName,
                               std::string& kept);
  // Whether `entry` is the name of a partition or merged file of `sortName`.
  static bool IsFileOfSort(const std::string& entry, const std::string& sortName);

  size_t PartitionCount() const { return partitionPaths.size(); }
  const std::vector<std::string>& PartitionPaths() const { return partitionPaths; }
  const std::string& MergedPath() const { return mergedPath; }
  // Bytes written to and read from the sort's files since construction.
  uint64_t BytesWritten() const { return bytesWritten; }
  uint64_t BytesRead() const { return bytesRead; }

 private:
  struct RunExtent {
    uint64_t records = 0;
    uint64_t bytes = 0;
  };
  enum class MergeTarget { kValues, kValuesFile, kRecordsFile };

  template <typename Records>
  int WriteRun(const Records& records);
  template <typename Records>
  int DumpRecords(const std::string& path, const Records& records, RunExtent& extent);
  int WriteRecord(SeqBufferedFileWriter& writer, const Key* keys, const char* value,
                  bool valuesOnly);
  // Merges the first `count` partitions into `outPath` or `values`; -1 also
  // when memory runs out.
  int MergeRuns(size_t count, MergeTarget target, const std::string& outPath, bool finalPass,
                RunExtent& produced);
  int MergeRunsOrThrow(size_t count, MergeTarget target, const std::string& outPath, bool finalPass,
                       RunExtent& produced);
  template <typename Compare>
  int MergeLoop(std::vector<PartFileStreamInfo>& streams, std::vector<Pair>& records,
                MergeTarget target, SeqBufferedFileWriter* writer, bool finalPass,
                RunExtent& produced, Compare compare);
  void DeletePartitions();
  void DeleteMerged();
  void ResetIteration();
  int OpenMerged();
  void ReleaseRecordPoolIfFull();
  int ReadForwardValue(uint64_t index, char*& value, bool copy);
  int ReadBackwardValue(int64_t offset, char*& value, bool copy);
  int ReadRecordsUpTo(uint64_t index);
  // Holds the name before a record is taken or a file written: a back-end
  // whose sort Clear ended takes it again (-1 when it cannot).
  int HoldName();

  std::vector<std::string> partitionPaths;  // written and not yet merged, in order
  std::vector<RunExtent> partitionExtents;  // beside partitionPaths
  uint32_t partitionCounter = 0;            // number of the next partition file
  std::string mergedPath;                   // empty while no merged file exists
  RunExtent mergedExtent;
  TCachedCZoFileReader reader;  // of the merged file
  std::vector<char> valueBuffer;
  Pair currentPair;
  int64_t mergedStart = 0;
  int64_t mergedEnd = 0;
  int64_t mergedCursor = 0;  // offset of the value last read backwards
  SortRecordTable pending;   // inserted here and not yet written
  MemoryPool recordPool;     // records read from the merged file
  uint32_t maxFanIn = kDefaultMaxFanIn;

  // Forward iteration over the merged file: the record last read and the
  // offset just past it.
  uint64_t forwardIndex = 0;
  bool forwardSet = false;
  int64_t forwardOffset = 0;
  // Backward iteration block of a values-only file: bytes [backStart, backEnd).
  std::vector<char> backBuffer;
  int64_t backStart = 0;
  int64_t backEnd = 0;

  uint64_t bytesWritten = 0;
  uint64_t bytesRead = 0;
  // The last merge pass created its output file (a failed exclusive open
  // leaves whatever holds the name alone).
  bool outputCreated = false;
  // Writer of the runs, kept between runs; released before a merge.
  std::unique_ptr<SeqBufferedFileWriter> runWriter;
  // The name's lock, this back-end's own or shared with the memory back-end
  // that created this one; released by Clear (and so by destruction) once
  // the files are removed.
  std::shared_ptr<SortNameLock> nameLock;
};

}  // namespace I2
