// I2::ClusterBitmap: which clusters of a byte space are in use, one bit per
// cluster of a fixed size. Callers speak in bytes: a byte range covers every
// cluster it touches (rounded outward at both ends). The bitmap grows when a
// range beyond it is marked; clusters beyond it count as unset. It travels as
// a base64 blob (ClusterBitmapFormat.h).
//
// Reach. The bitmap covers the whole 64-bit byte space at any cluster size (a
// PiB volume at 512-byte clusters is 2^41 clusters), its last cluster
// included: every range that ends at or before byte 2^64 - 1 can be marked.
// Runs are told in bytes and end at 2^64 - 1 at the latest (a last cluster
// that reaches past the byte space is cut there); a run that covers the
// whole byte space, 2^64 bytes, has the length 0 (2^64 modulo 2^64), and its
// endOffset() is 2^64 - 1 as for any other run. It is held sparsely: in
// chunks of kChunkClusters clusters, where a chunk with no set cluster takes
// no memory, a chunk whose clusters are all set takes no bit storage, and any
// other chunk holds its bits up to its highest set cluster. Memory therefore
// follows the clusters that are set in partly used chunks, not the size of
// the space.
//
// Memory limit. The storage of all bitmaps of the process counts against one
// setting, SetMemoryLimit (default kDefaultMemoryLimit, 1 GiB): it is read
// when a bitmap grows. What counts is what the allocator really hands out
// for each chunk (its map node and its words, as malloc_usable_size tells,
// plus the allocator's header word), so the limit bounds the memory the
// bitmaps take. A mark (Set or Reset) or a load that would need more fails
// loudly: the bitmap enters a failed state in which IsValidBitmap() answers
// false, GetError() returns the failure (Windows-style 8, not enough
// memory), IsSet answers false and Set and Reset do nothing, so no later
// query can mistake a dropped mark for an unset cluster. A mark of a range
// that ends beyond the byte space (offset + length - 1 > 2^64 - 1) fails the
// same way with 22.
//
// A failed bitmap never travels as a valid one: in the failed state
// TryGetBlob and TryGetBitmapBlob return the failure (`out` unchanged),
// getBlob and getBitmapBlob give an empty text (getBitmapBlob(out) appends
// nothing), and both getRanges give an empty list. A blob taken before the
// failure is a copy and still loads as the bitmap was then.
//
// Equality. operator== compares cluster sizes and marks (trailing unset
// clusters aside); validity is not compared, so bitmaps that are merely not
// valid (never loaded, a refused load at construction, no cluster size)
// compare by size and marks like any other. A bitmap in the failed state has
// lost marks and stands for no known set of clusters: like a NaN it compares
// unequal to every bitmap, valid or failed, itself and its copies included.
// So a bitmap that dropped a mark never equals the copy taken before the
// failure, whichever side is asked.
//
// Loads are all or nothing. A refused InitializeFromBlob or
// InitializeBitmapFromBlob (bad input, 13; bytes beyond the byte space at the
// blob's cluster size, 13; no memory, 8) leaves the object as it was: its
// cluster size, its marks, its validity and its failed state. A load that
// finds no memory is refused; it does not put the bitmap in the failed state.
//
// Blobs hold the bitmap densely (one bit per cluster up to the bitmap's
// size). A blob larger than the memory limit is not made: TryGetBlob and
// TryGetBitmapBlob return Windows-style 8 and leave `out` unchanged, and
// getBlob and getBitmapBlob give an empty text then (which every loader
// refuses).
//
// Guarded input, where a plain division or growth would crash or exhaust
// memory:
//  - a cluster size of 0 is refused: a blob that holds one fails with
//    Windows-style 13, the size constructor leaves the object not valid, and
//    setClusterSize(0) keeps the size it had; without a size, IsSet answers
//    false, Set and Reset do nothing and there are no runs;
//  - a blob that is not base64, or decodes to fewer than the 4 size bytes,
//    fails with Windows-style 13;
//  - a range of length 0 marks nothing and touches no cluster.
//
// Thread contract: REQUIRES external synchronization. getRanges(offset,
// length) fills a cache, so even that query is not for two threads at once.
// The memory limit and the count of bytes held are process-wide atomics.
#pragma once

#include <atomic>
#include <boost/dynamic_bitset.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/CZoError.h"

namespace I2 {

class ClusterBitmap {
 public:
  // Clusters per chunk of the sparse storage (2 MiB of bits when partly used).
  static constexpr uint64_t kChunkClusters = uint64_t(1) << 24;
  static constexpr uint64_t kDefaultMemoryLimit = uint64_t(1) << 30;  // 1 GiB
  static constexpr uint64_t kNotFound = UINT64_MAX;

  // A fixed underlying type: any int a caller passes is a value of it.
  enum Flags : int { AnyClusterSet = 0, AllClustersSet = 1 };

  struct Range {
    uint64_t start = 0;   // byte offset
    uint64_t length = 0;  // bytes
    bool isSet = false;

    Range() = default;
    Range(uint64_t s, uint64_t l, bool set) : start(s), length(l), isSet(set) {}

    uint64_t startOffset() const { return start; }
    // Inclusive.
    uint64_t endOffset() const { return start + length - 1; }
    bool contains(uint64_t offset) const { return start <= offset && offset <= endOffset(); }
    bool contains(const Range& other) const {
      return start <= other.start && other.endOffset() <= endOffset();
    }
    bool operator==(const Range& other) const {
      return start == other.start && length == other.length && isSet == other.isSet;
    }
    // {first, last - first + 1, isSet}.
    static Range getRange(uint64_t first, uint64_t last, bool isSet) {
      return Range(first, last - first + 1, isSet);
    }
  };

  typedef boost::dynamic_bitset<uint8_t> Bits;

  explicit ClusterBitmap(uint32_t clusterSize);
  // From raw bitmap bytes (not encoded).
  ClusterBitmap(uint32_t clusterSize, const std::string& bitmapBlob, CZoError& error);
  ClusterBitmap(const std::string& blob, CZoError& error);
  explicit ClusterBitmap(const std::string& blob);
  ~ClusterBitmap();
  ClusterBitmap(const ClusterBitmap& other);
  ClusterBitmap& operator=(const ClusterBitmap& other);

  CZoError InitializeFromBlob(const std::string& blob);
  // Appends the bytes from position `start` on as bitmap blocks.
  CZoError InitializeBitmapFromBlob(const std::string& bytes, uint64_t start);

  bool IsSet(uint64_t offset, uint64_t length, Flags flags);
  void Set(uint64_t offset, uint64_t length);
  void Reset(uint64_t offset, uint64_t length);

  uint32_t getClusterSize() const { return m_clusterSize; }
  void setClusterSize(uint32_t clusterSize);
  // True when the bitmap has at least one cluster.
  bool IsBitmapSet() const { return m_size != 0; }
  // False without a cluster size, after a failed load and in the failed
  // state.
  bool IsValidBitmap() const { return m_valid && !m_error.IsError(); }
  // The failure that put the bitmap in the failed state; success otherwise.
  CZoError GetError() const { return m_error; }

  void getBitmapBlob(std::string& out) const;
  std::string getBitmapBlob() const;
  void getBlob(std::string& out) const;
  std::string getBlob() const;
  // The same, or Windows-style 8 when the blob would exceed the memory limit,
  // or the failure of a failed bitmap (`out` unchanged either way).
  CZoError TryGetBitmapBlob(std::string& out) const;
  CZoError TryGetBlob(std::string& out) const;
  std::string dump() const;
  bool operator==(const ClusterBitmap& other) const;

  // The alternating set and unset runs of the whole bitmap, as byte ranges;
  // empty for a failed bitmap.
  std::vector<Range> getRanges() const;
  // The runs within a byte range, covering it exactly (unset beyond the
  // bitmap); empty for a failed bitmap.
  std::vector<Range> getRanges(uint64_t offset, uint64_t length);
  // First and last cluster of a byte range.
  std::pair<uint64_t, uint64_t> getStartEndIndex(uint64_t offset, uint64_t length) const;

  // The first set bit at or after `position` if it is at most `last`, else
  // kNotFound.
  static uint64_t find_next(uint64_t position, uint64_t last, Bits& bits);

  // The process-wide memory limit of the bits of all bitmaps, and what they
  // hold now.
  static void SetMemoryLimit(uint64_t bytes);
  static uint64_t GetMemoryLimit();
  static uint64_t MemoryHeld();

 private:
  // One chunk: `full` (every cluster set, no words), or bits in `words` (bit
  // i of the chunk is bit i % 64 of words[i / 64]; words beyond the vector
  // are 0), `count` of them set.
  struct Chunk {
    bool full = false;
    uint64_t count = 0;
    std::vector<uint64_t> words;
  };
  typedef std::map<uint64_t, Chunk> Chunks;
  // A number of clusters: up to 2^64 at a cluster size of 1.
  __extension__ typedef unsigned __int128 ClusterCount;

  // First and last cluster, or false when the range is empty, overflows or
  // there is no cluster size.
  bool Clusters(uint64_t offset, uint64_t length, uint64_t& first, uint64_t& last) const;
  void Mark(uint64_t offset, uint64_t length, bool value);
  // Sets or clears clusters first..last; false (nothing changed in the
  // chunk that failed) when memory is refused.
  bool MarkClusters(uint64_t first, uint64_t last, bool value);
  bool MarkInChunk(uint64_t chunk, uint64_t from, uint64_t to, bool value);
  // Makes the chunk's words cover `needed` words, counting the memory; false
  // when the limit refuses it (nothing changed).
  bool GrowWords(Chunk& chunk, uint64_t needed);
  void DropWords(Chunk& chunk);
  void EraseChunk(Chunks::iterator it);
  bool Test(uint64_t cluster) const;
  // Whether a set (unset) cluster lies at or after `position` and at most
  // at `last`; `found` receives the first. Every cluster index is an answer,
  // 2^64 - 1 included, so no index stands for "none".
  bool NextSet(uint64_t position, uint64_t last, uint64_t& found) const;
  bool NextUnset(uint64_t position, uint64_t last, uint64_t& found) const;
  // Grows the held count by `bytes`, or false when the limit refuses them.
  static bool Reserve(uint64_t bytes);
  static void Release(uint64_t bytes);
  static uint64_t HeldBy(const Chunk& chunk);
  // What the allocator takes for one map node, and for a chunk's words.
  static uint64_t NodeBytes();
  static uint64_t WordsBytes(const std::vector<uint64_t>& words);
  // The run of clusters [first, end) in bytes, cut at the end of the byte
  // space.
  Range RunOf(uint64_t first, ClusterCount end, bool isSet) const;
  // Whether `clusters` clusters of `clusterSize` bytes all start within
  // 64-bit byte offsets.
  static bool FitsByteSpace(ClusterCount clusters, uint32_t clusterSize);
  // Loads bitmap bytes from `start` on with `clusterSize`, all or nothing:
  // a refused load leaves the object as it was.
  CZoError Load(uint32_t clusterSize, const std::string& bytes, uint64_t start);
  // Appends the bytes as blocks; on a refusal what it added stays for the
  // caller to undo.
  CZoError Append(const std::string& bytes, uint64_t start);
  void Fail(const CZoError& error);
  void ReleaseAll();
  template <typename Change>
  void WalkChanges(Change change) const;
  uint64_t BlobBytes() const { return static_cast<uint64_t>((m_size + 7) / 8); }
  void AppendBitmapBytes(std::string& out) const;

  uint32_t m_clusterSize;
  Chunks m_chunks;
  ClusterCount m_size = 0;      // clusters
  uint64_t m_held = 0;          // bytes of m_chunks counted in the process-wide total
  std::vector<Range> m_ranges;  // cached runs of the whole bitmap; empty when not computed
  bool m_valid = false;
  CZoError m_error;  // the failed state's cause

  static std::atomic<uint64_t> s_limit;
  static std::atomic<uint64_t> s_held;
};

}  // namespace I2
