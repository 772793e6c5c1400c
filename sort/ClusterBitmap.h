// I2::ClusterBitmap: which clusters of a byte space are in use, one bit per
// cluster of a fixed size. Callers speak in bytes: a byte range covers every
// cluster it touches (rounded outward at both ends). The bitmap grows when a
// range beyond it is marked; clusters beyond it count as unset. It travels as
// a base64 blob (ClusterBitmapFormat.h).
//
// Guarded input, where a plain division or growth would crash or exhaust
// memory:
//  - a cluster size of 0 is refused: a blob that holds one fails with
//    Windows-style 13, the size constructor leaves the object not valid, and
//    setClusterSize(0) keeps the size it had; without a size, IsSet answers
//    false, Set and Reset do nothing and there are no runs;
//  - a blob that is not base64, or decodes to fewer than the 4 size bytes,
//    fails with Windows-style 13;
//  - a range of length 0 marks nothing and touches no cluster; a range whose
//    end lies beyond 2^64 - 1 is refused the same way;
//  - the bitmap never grows past kMaxClusters: Set and Reset of a range
//    beyond it change nothing and write an error line.
//
// Thread contract: REQUIRES external synchronization. getRanges(offset,
// length) fills a cache, so even that query is not for two threads at once.
#pragma once

#include <boost/dynamic_bitset.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/CZoError.h"

namespace I2 {

class ClusterBitmap {
 public:
  // 2^34 clusters: a bitmap of 2 GiB, 64 TiB of 4 KiB clusters.
  static constexpr uint64_t kMaxClusters = uint64_t(1) << 34;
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

  CZoError InitializeFromBlob(const std::string& blob);
  // Appends the bytes from position `start` on as bitmap blocks.
  CZoError InitializeBitmapFromBlob(const std::string& bytes, uint64_t start);

  bool IsSet(uint64_t offset, uint64_t length, Flags flags);
  void Set(uint64_t offset, uint64_t length);
  void Reset(uint64_t offset, uint64_t length);

  uint32_t getClusterSize() const { return m_clusterSize; }
  void setClusterSize(uint32_t clusterSize);
  // True when the bitmap has at least one cluster.
  bool IsBitmapSet() const { return m_bitmap.size() != 0; }
  bool IsValidBitmap() const { return m_valid; }

  void getBitmapBlob(std::string& out) const;
  std::string getBitmapBlob() const;
  void getBlob(std::string& out) const;
  std::string getBlob() const;
  std::string dump() const;
  bool operator==(const ClusterBitmap& other) const;

  // The alternating set and unset runs of the whole bitmap, as byte ranges.
  std::vector<Range> getRanges() const;
  // The runs within a byte range, covering it exactly (unset beyond the
  // bitmap).
  std::vector<Range> getRanges(uint64_t offset, uint64_t length);
  // First and last cluster of a byte range.
  std::pair<uint64_t, uint64_t> getStartEndIndex(uint64_t offset, uint64_t length) const;

  // The first set bit at or after `position` if it is at most `last`, else
  // kNotFound.
  static uint64_t find_next(uint64_t position, uint64_t last, Bits& bits);

 private:
  // First and last cluster, or false when the range is empty, overflows or
  // there is no cluster size.
  bool Clusters(uint64_t offset, uint64_t length, uint64_t& first, uint64_t& last) const;
  void Mark(uint64_t offset, uint64_t length, bool value);

  uint32_t m_clusterSize;
  Bits m_bitmap;
  std::vector<Range> m_ranges;  // cached runs of the whole bitmap; empty when not computed
  bool m_valid = false;
};

}  // namespace I2
