// SortIO: the abstract back-end of the external sort. It holds the sort's
// parameters, the memory pool that key bytes and values come from, and the
// values-only array (the values of all records back to back, in sorted order,
// once the keys are discarded), and implements value iteration over that
// array. MemorySortIO keeps records in memory and spills sorted runs;
// FileSortIO writes the runs and merges them.
//
// Results of every operation: 0 success, -1 failure, -6 no such record (an
// index out of range, or a step past either end). Only a refused Initialize
// logs (its reason, at level -1).
//
// Iteration. NextVal/NextPair continue from the last FirstVal/FirstPair, and
// PrevVal/PrevPair from the last LastVal/LastPair; the value and record
// operations share these two positions. A continuing call before any
// positioning answers -6.
//
// The copy flag of the value operations: false sets the caller's pointer to
// the value in the back-end's own memory; true means the pointer already
// points at a buffer of valueSize bytes, into which the file back-end copies
// the value. SortIO and MemorySortIO always set the pointer to their copy.
//
// The back-ends keep held records in compact form (SortRecordTable.h) and
// order them by the ascending flag with the record order of SortRecords.h,
// so there is no comparator pointer; Insert(Pair*) is kept, and the facade
// uses InsertRecord, which needs no heap record. Initialize refuses a value
// size above kMaxValueSize.
//
// Thread contract: REQUIRES external synchronization; a back-end is used by
// one thread at a time, and calls its progress object on that thread.
//
// Ownership: a back-end owns its pool, its records and its files; the
// progress object is borrowed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sort/MemoryPool.h"
#include "sort/SortRecords.h"

namespace I2 {

class SortIO {
 public:
  static constexpr uint64_t kDefaultMemLimit = 104857600;  // 100 MiB
  // Values are written and read with 32-bit lengths.
  static constexpr uint64_t kMaxValueSize = 0xFFFFFFFFull;

  static constexpr int kOk = 0;
  static constexpr int kFailed = -1;
  static constexpr int kNoRecord = -6;

  enum Type { kMemory = 0, kFile = 1 };

  SortIO() = default;
  virtual ~SortIO();
  SortIO(const SortIO&) = delete;
  SortIO& operator=(const SortIO&) = delete;

  virtual int FirstVal(uint64_t index, char*& value, bool copy);
  virtual int NextVal(char*& value, bool copy);
  virtual int LastVal(uint64_t indexFromEnd, char*& value, bool copy);
  virtual int PrevVal(char*& value, bool copy);
  virtual int FirstPair(uint64_t index, Pair*& pair) = 0;
  virtual int NextPair(Pair*& pair) = 0;
  virtual int LastPair(uint64_t indexFromEnd, Pair*& pair) = 0;
  virtual int PrevPair(Pair*& pair) = 0;
  // Takes the record on 0 (it is deleted at once: its fields are kept in the
  // back-end's compact form). On -1 the record is not taken: the caller
  // still owns it, and nothing of it is stored or counted.
  virtual int Insert(Pair* pair) = 0;
  virtual int SortKeys() = 0;
  virtual int CopyValuesAndDiscardKeys() = 0;
  virtual int Clear() = 0;
  // Stores the parameters; "*" in the name becomes "_". -1 for a value size
  // above kMaxValueSize, and -1 with a level -1 log line naming the reason
  // for a name that is not one plain path component (holding "/" or NUL, or
  // "." or "..") or that is longer than SortFileFormat::kMaxNameBytes (240,
  // so that "_part<n>" fits the file-name limit). Nothing is stored on a
  // refusal. An empty name is accepted.
  virtual int Initialize(uint32_t numKeyFields, uint64_t valueSize, std::string name,
                         std::string dir, uint64_t memLimit, bool ascending, bool discardKeys,
                         ProgressCallBack* progress);
  virtual int Prune() = 0;
  // Insert without a heap record: `keys` holds numKeyFields fields whose
  // bytes, like the value, live in this back-end's pool (or outlive the
  // sort). 0, or -1 with nothing stored or counted.
  virtual int InsertRecord(const Key* keys, char* value) = 0;

  void SetProgressCallback(ProgressCallBack* progress) { progressCallback = progress; }
  uint64_t NumRecords() const { return numRecords; }
  MemoryPool* GetmemoryPool() { return &memoryPool; }
  int GetType() const { return type; }

  uint32_t GetNumKeyFields() const { return numKeyFields; }
  uint64_t GetValueSize() const { return valueSize; }
  bool IsAscending() const { return ascending; }
  bool KeysDiscarded() const { return keysDiscarded; }
  const std::string& GetName() const { return name; }
  const std::string& GetDir() const { return dir; }
  uint64_t GetMemLimit() const { return memLimit; }

 protected:
  // Whether Initialize would take these parameters; a refused name is
  // logged as Initialize describes.
  static bool Acceptable(uint64_t valueSize, std::string name);

  // Number of values in `values`.
  uint64_t ValueCount() const { return valueSize == 0 ? 0 : values.size() / valueSize; }

  std::vector<char> values;     // values-only array, valueSize bytes each
  uint64_t valueCursor = 0;     // index of the value of forward iteration
  bool valueCursorSet = false;  // forward iteration was positioned
  uint64_t reverseValueCursor = 0;
  bool reverseValueCursorSet = false;
  uint64_t numRecords = 0;  // inserted since Initialize or Clear, spilled ones included
  bool keysDiscarded = false;
  uint32_t numKeyFields = 0;
  uint64_t valueSize = 0;
  MemoryPool memoryPool;
  int type = kMemory;
  bool ascending = true;
  bool sorted = false;
  std::string dir;
  std::string name;
  uint64_t memLimit = kDefaultMemLimit;
  bool discardKeys = true;
  ProgressCallBack* progressCallback = nullptr;  // borrowed
  bool initialised = false;                      // parameters stored by Initialize
};

}  // namespace I2
