// MemorySortIO: the back-end that keeps a sort's records in memory. Whenever
// the pool and the held records outgrow the memory limit it sorts what it
// holds and spills it as a sorted run through a FileSortIO, created at the
// first spill; SortKeys then writes the last run and has the file back-end
// merge them. Results: 0, -1 failure, -6 no such record.
//
// Memory accounting. The spill test is
//     memLimit < pool.MemoryConsumed() + 40 × held records,
// strict, so a consumption equal to the limit does not spill. Records are
// held in compact form (SortRecordTable.h): field bytes, values and a
// descriptor of 8 + 10 × fields bytes per record in the pool, and a 16-byte
// entry per record in one array, whose room (up to twice its entries while
// it grows) the 40 bytes cover. Besides the pool's block headers (0.4%),
// nothing a held record costs goes uncounted, so memory stays near the limit;
// a spill adds the run writer's 10 MiB buffer, and the merge 1 MiB per run
// merged at once (FileSortIO::kDefaultMaxFanIn) and the values array when the
// values are merged into memory (at most the limit).
//
// Where this back-end differs from its historical form:
//  - Records are kept compactly rather than as heap Pairs. Insert takes a
//    Pair, copies its field descriptors and deletes it; FirstPair and the
//    other record operations hand out a Pair owned by the back-end (one for
//    forward and one for backward iteration) that is rewritten by the next
//    call of the same direction. The bytes it points at stay valid as
//    before: until the next spill, compaction, Clear or destruction.
//  - A spill that fails refuses the record that triggered it (-1, not
//    counted, the caller keeps it), so a caller that retries stores it once;
//    the records held before stay held and the next insert tries again.
//  - After a merge SortKeys counts as done: a second call returns 0 instead
//    of failing for want of runs (so SortKeys followed by Close(true) works
//    now that Close reports a failed sort). Records inserted after it are
//    merged together with the earlier result; once the file back-end kept
//    only values, inserts are refused as for discarded keys.
//  - Initialize creates the sort's directory when missing and takes the
//    lock of the sort's name in it (SortNameLock.h), held until the sort
//    ends: by Clear, or when this back-end and the file back-end it created
//    are gone. A live sort therefore costs one open descriptor and the
//    "<name>_lock" entry. Where no lock file can be made or locked there at
//    all (SortNameLock::Outcome::kUnavailable: a read-only or full file
//    system, no permission, a directory that cannot be created or lies
//    below a file, no lock support) the sort starts without it, quietly,
//    and takes it at its first spill, before any file is written; a spill
//    that cannot take it fails (logged) as one whose run cannot be created
//    does, keeping every record held. Where flock gives no locks, the
//    empty "<name>_lock" opened for the try stays, even one this sort made
//    (SortNameLock.h). Initialize answers -1 for a value
//    size above kMaxValueSize, a name SortIO refuses, and (with a level -1
//    log line naming the entry, nothing touched) while another live sort
//    holds the name, for an entry at the lock's name that cannot be the
//    lock (a link, a directory, a FIFO), for a lock file that cannot be
//    opened or locked otherwise (no descriptor left, an I/O error), and
//    when, the lock taken, the directory cannot be listed or an entry under
//    one of the sort's file names is not a regular file a dead sort left
//    or cannot be removed. Files of the name that a dead sort left are
//    removed only once the lock is held. Initialize on a back-end whose
//    sort still runs ends that sort first.
//  - SortKeys releases the pool after writing the last run. Clear ends the
//    sort as destruction does: it deletes the file back-end with its files,
//    clears `persisted` and releases the name, so nothing of the sort stays
//    in the directory and the name is free at once. The first record
//    inserted after it starts a new sort, taking the name again (-1 while
//    another sort holds it). A file back-end handed over by SetFileSortIO
//    keeps the name until it ends: Clear then leaves the name to it.
//
// Thread contract: REQUIRES external synchronization.
//
// Ownership: the back-end owns its records, its pool and its file back-end
// (until SetFileSortIO hands the latter over); the progress object is
// borrowed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sort/FileSortIO.h"
#include "sort/SortIO.h"
#include "sort/SortNameLock.h"
#include "sort/SortRecordTable.h"

namespace I2 {

class MemorySortIO : public SortIO {
 public:
  MemorySortIO();
  ~MemorySortIO() override;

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
  int CopyValuesAndDiscardKeys() override;
  int Clear() override;
  int Initialize(uint32_t numKeyFields, uint64_t valueSize, std::string name, std::string dir,
                 uint64_t memLimit, bool ascending, bool discardKeys,
                 ProgressCallBack* progress) override;
  int Prune() override { return kOk; }
  int InsertRecord(const Key* keys, char* value) override;

  bool IsPersisted() const { return persisted; }
  FileSortIO* GetFileSortIO() const { return fileSortIO.get(); }
  // Forgets the file back-end without deleting it (the caller has taken it
  // over) and adopts `fileBackend` (usually null) in its place.
  void SetFileSortIO(FileSortIO* fileBackend);

  // Runs the file back-end merges at once (see FileSortIO::SetMaxFanIn).
  void SetMaxMergeFanIn(uint32_t fanIn);

  // Records held in memory now.
  size_t HeldRecords() const { return pairs.Size(); }
  // Whether this back-end holds the lock of its name now.
  bool HoldsName() const { return nameLock && nameLock->IsHeld(); }

 private:
  int Spill();
  // Starts a sort (Initialize, or the first record after Clear): takes the
  // name's lock, or goes without it where no lock file can be made there.
  int StartSort();
  // Takes the lock of the sort's name unless held (FileSortIO::TakeName); on
  // taking it, removes the files of the name a dead sort left behind.
  SortNameLock::Outcome TakeNameLock(FileSortIO::NameUse use);

  // Declared before the file back-end, so that the name is released only
  // after that back-end has removed its files.
  std::shared_ptr<SortNameLock> nameLock;
  // A sort runs (from Initialize or the first record after Clear, until
  // Clear), with its name or, until its first spill, without it.
  bool running = false;
  SortRecordTable pairs;  // held records, in insertion order until sorted
  uint64_t pairCursor = 0;
  bool pairCursorSet = false;
  uint64_t reversePairCursor = 0;
  bool reversePairCursorSet = false;
  std::unique_ptr<FileSortIO> fileSortIO;  // created at the first spill
  bool persisted = false;                  // at least one run was spilled
  Pair currentPair;                        // handed out by forward record iteration
  Pair reversePair;                        // handed out by backward record iteration
  uint32_t maxFanIn = FileSortIO::kDefaultMaxFanIn;
};

}  // namespace I2
