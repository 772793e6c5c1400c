// TVarlenSortCache: the external sort. A caller initialises a cache with the
// number of key fields, the value size, a name and a directory for the
// sort's files, the order, whether only the values are kept after sorting,
// and an optional progress object; builds each record's key one field at a
// time (16-, 32- or 64-bit numbers, byte strings, or text folded to lower
// case); stores the key with its value; sorts; and reads the values or keys
// back in order, or copies a range of records into another cache.
//
// Up to the memory limit (100 MiB unless the constructor is given another)
// of records are held in memory (MemorySortIO); beyond it sorted runs are
// spilled to "<dir>/<name>_part<n>" files and merged (FileSortIO). After a
// spill, Close(true) makes the file back-end the cache's back-end, from which
// the sorted records are read.
//
// Results: 0 success, -1 failure, -2 the cache was not initialised, -6 no
// such record (passed through from the back-end). Only a refused Initialize
// logs (its reason, at level -1).
//
// Key encoding: a number becomes a field of 2, 4 or 8 bytes holding it most
// significant byte first, so that the byte-wise record order (SortRecords.h)
// is its unsigned order; a byte string is kept unchanged; text given to
// AddFieldToKey_IgnoreCase is lower-cased byte by byte (tolower of the
// unsigned byte), up to the given length or its terminating NUL.
//
// Order of calls: Initialize; per record PrepareKey, one AddFieldToKey per
// field, optionally FinishKey and GetValBuffer, then StoreCurrentKeywithVal;
// then Close(true) (or SortKeys when nothing was spilled); then the reads;
// Clear at the end.
//
// Where this cache is stricter than its historical form:
//  - Close(true) returns -1 when the sort fails (it used to report success).
//  - AddFieldToKey_IgnoreCase zero-fills the field past a text shorter than
//    the given length, so equal texts always compare equal.
//  - A second Initialize of the same cache is refused while its sort runs,
//    instead of leaking the first back-end, and starts a new sort once Clear
//    ended the earlier one; AddFieldToKey refuses null bytes with a non-zero
//    length.
//  - Destruction deletes the back-end, which removes every file of the sort
//    and then its lock. Clear ends the sort the same way: afterwards the
//    directory holds nothing of it and its name is free at once. A record
//    stored after Clear starts a new sort on the same back-end, which takes
//    the name again (the store is -1 while another sort holds it).
//  - A sort owns its name in its directory for its whole life: Initialize
//    creates the directory (with its parents, owner-only) when missing and
//    takes an exclusive lock on "<dir>/<name>_lock" (deleted at the sort's
//    end), so a live sort costs one open descriptor and that one directory
//    entry. Holding it, the sort removes the partition and merged files a
//    dead sort of the name left (a process killed with -9 leaves them; the
//    kernel frees its lock). The sort's files are created exclusively and
//    never through a link.
//    Where no lock file can be made or locked there at all (a read-only or
//    full file system, no permission, a directory that cannot be created or
//    lies below a file, no lock support) the sort starts without its name:
//    records that fit in memory sort as ever, and the name is taken at the
//    first spill, before any file is written. A spill that cannot take it
//    fails as one that cannot create its run does: StoreCurrentKeywithVal
//    answers -1 and keeps that record's key, and every record held before
//    stays. Where flock gives no locks, the empty "<name>_lock" the sort
//    opened stays after it, even one it made: a sort elsewhere may have
//    opened the same file and hold its lock (SortNameLock.h).
//  - Initialize answers -1, and starts nothing, for these reasons only:
//     * the cache's sort still runs (no Clear since its Initialize or its
//       last stored record);
//     * a value size above 4 GiB - 1 (values are written with 32-bit
//       lengths);
//     * a name that is not one plain path component ("/", NUL, "." or
//       "..") or that is longer than 240 bytes (its files' names would pass
//       the file-name limit);
//     * another live sort of the name in the directory, in this process or
//       another;
//     * an entry at "<name>_lock" that cannot be the lock (a link, dangling
//       or not, a directory, a FIFO or another file that is not regular),
//       which is never followed or removed;
//     * the lock file cannot be opened or locked for another reason than
//       those above that start the sort without it: no descriptor left
//       (EMFILE, ENFILE), an I/O error;
//     * with the lock taken, the directory cannot be listed (no descriptor
//       left), or an entry under the name of one of the sort's files
//       ("<name>_part<n>", "<name>_merged") is not a regular file a dead
//       sort left, or cannot be removed; it stays as it is;
//     * no memory for the back-end.
//    Every reason but the first two and the last is logged at level -1,
//    naming the entry concerned. Nothing is created or removed but the
//    directory, the lock while it is tried, and the regular files a dead
//    sort of the name left.
//  - GetValBuffer hands out a buffer the cache owns, not pool bytes, and
//    StoreCurrentKeywithVal copies the value into the pool, so a caller may
//    fill one buffer for record after record. Buffers held at once are
//    distinct; a buffer is free for a later GetValBuffer once a value was
//    stored from it. A buffer stays valid, whatever spills happen, through
//    the sort that handed it out and the next sort of the cache (started
//    after Clear, by Initialize or by a stored record), and no longer: when
//    that next sort ends (Clear) or the cache is destroyed, it may be given
//    back. A next sort of the same value size hands the same buffers out
//    again; one of another value size hands out buffers of its own. So a
//    cache reused for many sorts holds the buffers of two sorts at most. A
//    caller holding 16 buffers gets pool bytes for the next, valid until the
//    next spill or the end of the sort.
//
// Thread contract: REQUIRES external synchronization; a cache, its back-end
// and its progress object are used by one thread at a time.
//
// Ownership: the cache owns its back-end; the progress object is borrowed.
// Keys read with GetFirstKeys/GetNextKeys point at the back-end's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sort/SortIO.h"
#include "sort/SortRecords.h"

namespace I2 {

class FileSortIO;

class TVarlenSortCache {
 public:
  static constexpr int kNotInitialised = -2;

  // `memLimitBytes` is the memory limit of a run; `maxMergeFanIn` the runs
  // merged at once (tests make both small).
  explicit TVarlenSortCache(uint64_t memLimitBytes = SortIO::kDefaultMemLimit,
                            uint32_t maxMergeFanIn = 16);
  ~TVarlenSortCache();
  TVarlenSortCache(const TVarlenSortCache&) = delete;
  TVarlenSortCache& operator=(const TVarlenSortCache&) = delete;

  // Set-up.
  int Initialize(uint64_t, uint64_t) { return 0; }  // leaves the cache uninitialised
  int Initialize(uint32_t numKeyFields, uint64_t valueSize, const std::string& name,
                 const std::string& dir, bool ascending, bool discardKeys,
                 ProgressCallBack* progress);
  void setPRogressCallBack(ProgressCallBack* progress);
  int Open() { return 0; }

  // Building and storing a record.
  int PrepareKey();
  int AddFieldToKey(const uint16_t& number);
  int AddFieldToKey(const uint32_t& number);
  int AddFieldToKey(const uint64_t& number);
  int AddFieldToKey(const char* bytes, uint16_t length);
  int AddFieldToKey_IgnoreCase(const char* text, uint16_t length);
  int FinishKey();
  int GetValBuffer(char*& buffer);
  int StoreCurrentKeywithVal(const char* value);

  // Sorting and reading.
  int SortKeys();
  int Close(bool sort);
  int CopyRecords(TVarlenSortCache* target, uint64_t firstIndex, uint64_t count);
  int CopyValuesAndDiscardKeys();
  uint64_t GetNumRecords();
  int Clear(bool force);
  int PruneCache();

  int GetFirstVal(uint64_t index, int unused, char*& value, bool copy);
  int GetNextVal(int unused, char*& value, bool copy);
  int GetLastVal(uint64_t indexFromEnd, int unused, char*& value, bool copy);
  int GetPrevVal(int unused, char*& value, bool copy);
  int FirstPair(uint64_t index, Pair*& pair);
  int NextPair(Pair*& pair);
  int GetFirstKeys(uint64_t index, std::vector<Key>& keys);
  int GetNextKeys(std::vector<Key>& keys);

  // The current back-end (null before Initialize), and the file back-end's
  // traffic (bytes written to and read from the sort's files).
  const SortIO* Backend() const { return backend.get(); }
  void GetFileTraffic(uint64_t& written, uint64_t& read) const;

 private:
  // Pool memory, or null when none can be had.
  char* Allocate(uint64_t bytes);
  int AddNumber(uint64_t number, unsigned bytes);
  const FileSortIO* FileBackend() const;

  uint64_t valueSize = 0;
  std::vector<Key> key;  // fields of the record being built
  uint32_t numKeyFields = 0;
  std::string dir;
  std::string name;
  std::unique_ptr<SortIO> backend;
  bool initialised = false;
  bool ended = false;  // Clear ended the sort, and no record was stored since
  // GetValBuffer's buffers, owned by the cache.
  struct Scratch {
    std::unique_ptr<char[]> bytes;  // valueSize bytes (and one more, so never empty)
    bool out;                       // handed out and not yet stored from
  };
  static constexpr size_t kMaxScratchBuffers = 16;
  std::vector<Scratch> scratch;
  // Buffers of the sort before this one, of another value size: never
  // handed out again, given back when this sort ends.
  std::vector<Scratch> retired;
  uint64_t memLimit;
  uint32_t maxFanIn;
};

}  // namespace I2
