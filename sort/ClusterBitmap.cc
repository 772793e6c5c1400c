#include "sort/ClusterBitmap.h"

#include "Utils/DbgLogger.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/Jxc.h"
#include "sort/ClusterBitmapFormat.h"

namespace I2 {

namespace {

constexpr unsigned kErrorInvalidData = 13;  // Windows-style ERROR_INVALID_DATA

// The first set bit of `bits` at or after `position`, if at most `last`.
uint64_t FindNext(uint64_t position, uint64_t last, const ClusterBitmap::Bits& bits) {
  if (position == ClusterBitmap::kNotFound) return ClusterBitmap::kNotFound;
  const size_t found = position == 0 ? bits.find_first() : bits.find_next(position - 1);
  if (found == ClusterBitmap::Bits::npos || found > last) return ClusterBitmap::kNotFound;
  return found;
}

// Whether `clusters` clusters of `clusterSize` bytes end within 64-bit byte
// offsets, so that every run's start and length can be told in bytes.
bool FitsByteSpace(uint64_t clusters, uint32_t clusterSize) {
  return clusterSize == 0 || clusters <= UINT64_MAX / clusterSize;
}

}  // namespace

ClusterBitmap::ClusterBitmap(uint32_t clusterSize)
    : m_clusterSize(clusterSize), m_valid(clusterSize != 0) {}

ClusterBitmap::ClusterBitmap(uint32_t clusterSize, const std::string& bitmapBlob, CZoError& error)
    : m_clusterSize(clusterSize) {
  if (clusterSize == 0) {
    error = FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
    return;
  }
  error = InitializeBitmapFromBlob(bitmapBlob, 0);
  m_valid = !error.IsError();
}

ClusterBitmap::ClusterBitmap(const std::string& blob, CZoError& error) : m_clusterSize(0) {
  error = InitializeFromBlob(blob);
  m_valid = !error.IsError();
}

ClusterBitmap::ClusterBitmap(const std::string& blob) : m_clusterSize(0) {
  m_valid = !InitializeFromBlob(blob).IsError();
}

CZoError ClusterBitmap::InitializeFromBlob(const std::string& blob) {
  if (blob.empty()) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  std::string bytes;
  if (!base64Decode(blob, bytes) || bytes.size() < ClusterBitmapFormat::kClusterSizeBytes) {
    return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  }
  const uint32_t clusterSize =
      ZoBytes::GetBig32(reinterpret_cast<const unsigned char*>(bytes.data()));
  if (clusterSize == 0) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  m_clusterSize = clusterSize;
  CZoError error = InitializeBitmapFromBlob(bytes, ClusterBitmapFormat::kClusterSizeBytes);
  return error.Push(FXLOC);
}

CZoError ClusterBitmap::InitializeBitmapFromBlob(const std::string& bytes, uint64_t start) {
  if (bytes.empty() || start > bytes.size()) {
    return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  }
  const uint64_t added = (bytes.size() - start) * ClusterBitmapFormat::kClustersPerByte;
  const uint64_t clusters = m_bitmap.size() + added;
  if (clusters > kMaxClusters || !FitsByteSpace(clusters, m_clusterSize)) {
    return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  }
  const uint8_t* first = reinterpret_cast<const uint8_t*>(bytes.data()) + start;
  const uint8_t* last = reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size();
  // Appending whole blocks to a bitmap whose size is not a multiple of 8
  // would shift them; the loaded bytes stand at block boundaries.
  if (m_bitmap.size() % ClusterBitmapFormat::kClustersPerByte != 0) {
    m_bitmap.resize(m_bitmap.num_blocks() * ClusterBitmapFormat::kClustersPerByte, false);
  }
  m_bitmap.append(first, last);
  m_ranges = getRanges();
  return CZoError::Success();
}

bool ClusterBitmap::Clusters(uint64_t offset, uint64_t length, uint64_t& first,
                             uint64_t& last) const {
  if (m_clusterSize == 0 || length == 0 || length - 1 > UINT64_MAX - offset) return false;
  first = offset / m_clusterSize;
  last = (offset + length - 1) / m_clusterSize;
  return true;
}

std::pair<uint64_t, uint64_t> ClusterBitmap::getStartEndIndex(uint64_t offset,
                                                              uint64_t length) const {
  if (m_clusterSize == 0) return std::make_pair(uint64_t(0), uint64_t(0));
  const uint64_t first = offset / m_clusterSize;
  if (length == 0 || length - 1 > UINT64_MAX - offset) return std::make_pair(first, first);
  return std::make_pair(first, (offset + length - 1) / m_clusterSize);
}

bool ClusterBitmap::IsSet(uint64_t offset, uint64_t length, Flags flags) {
  uint64_t first = 0;
  uint64_t last = 0;
  if (!m_valid || !Clusters(offset, length, first, last)) return false;
  const uint64_t size = m_bitmap.size();
  switch (flags) {
    case AnyClusterSet:
      if (first >= size) return false;
      return FindNext(first, last < size ? last : size - 1, m_bitmap) != kNotFound;
    case AllClustersSet:
      if (last >= size) return false;
      for (uint64_t i = first; i <= last; ++i) {
        if (!m_bitmap.test(i)) return false;
      }
      return true;
  }
  return false;
}

void ClusterBitmap::Mark(uint64_t offset, uint64_t length, bool value) {
  uint64_t first = 0;
  uint64_t last = 0;
  if (!Clusters(offset, length, first, last)) return;
  if (last >= m_bitmap.size()) {
    if (last >= kMaxClusters || !FitsByteSpace(last + 1, m_clusterSize)) {
      Utils::DbgLogger logger;
      IDX_ERROR_LOG(
          logger, "Cluster range offset [%llu] length [%llu] is beyond the bitmap's limit",
          static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length));
      return;
    }
    m_bitmap.resize(last + 1, false);
  }
  m_bitmap.set(first, last - first + 1, value);
  m_ranges.clear();
}

void ClusterBitmap::Set(uint64_t offset, uint64_t length) { Mark(offset, length, true); }

void ClusterBitmap::Reset(uint64_t offset, uint64_t length) { Mark(offset, length, false); }

void ClusterBitmap::setClusterSize(uint32_t clusterSize) {
  if (clusterSize == 0 || !FitsByteSpace(m_bitmap.size(), clusterSize)) return;
  m_clusterSize = clusterSize;
  m_ranges.clear();
}

void ClusterBitmap::getBitmapBlob(std::string& out) const {
  const size_t start = out.size();
  out.resize(start + m_bitmap.num_blocks());
  boost::to_block_range(m_bitmap, reinterpret_cast<uint8_t*>(&out[start]));
}

std::string ClusterBitmap::getBitmapBlob() const {
  std::string out;
  getBitmapBlob(out);
  return out;
}

void ClusterBitmap::getBlob(std::string& out) const {
  std::string bytes(ClusterBitmapFormat::kClusterSizeBytes, '\0');
  ZoBytes::PutBig32(reinterpret_cast<unsigned char*>(&bytes[0]), m_clusterSize);
  getBitmapBlob(bytes);
  out = base64Encode(bytes);
}

std::string ClusterBitmap::getBlob() const {
  std::string out;
  getBlob(out);
  return out;
}

std::string ClusterBitmap::dump() const {
  std::string text;
  boost::to_string(m_bitmap, text);
  text += ZoFormat(" (cluster_size [%u], num_blocks [%lu], num_bits [%lu])", m_clusterSize,
                   static_cast<unsigned long>(m_bitmap.num_blocks()),
                   static_cast<unsigned long>(m_bitmap.size()));
  return text;
}

bool ClusterBitmap::operator==(const ClusterBitmap& other) const {
  if (m_clusterSize != other.m_clusterSize) return false;
  if (m_bitmap.count() != other.m_bitmap.count()) return false;
  if (m_bitmap.size() == other.m_bitmap.size()) return m_bitmap == other.m_bitmap;
  // Clusters beyond a bitmap count as unset: compare over the longer size.
  const Bits& longer = m_bitmap.size() > other.m_bitmap.size() ? m_bitmap : other.m_bitmap;
  Bits shorter = m_bitmap.size() > other.m_bitmap.size() ? other.m_bitmap : m_bitmap;
  shorter.resize(longer.size(), false);
  return shorter == longer;
}

uint64_t ClusterBitmap::find_next(uint64_t position, uint64_t last, Bits& bits) {
  return FindNext(position, last, bits);
}

std::vector<ClusterBitmap::Range> ClusterBitmap::getRanges() const {
  std::vector<Range> ranges;
  const uint64_t n = m_bitmap.size();
  if (n == 0 || m_clusterSize == 0) return ranges;
  // One inverted copy per call: unset runs are found as set bits of it.
  const Bits inverted = ~m_bitmap;
  bool state = m_bitmap.test(0);
  uint64_t position = 0;
  std::vector<uint64_t> starts;
  for (;;) {
    const uint64_t next = FindNext(position, n - 1, state ? m_bitmap : inverted);
    if (next == kNotFound) break;
    starts.push_back(next);
    state = !state;
    position = next;
  }
  ranges.reserve(starts.size());
  bool runState = m_bitmap.test(0);
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : n;
    ranges.emplace_back(starts[i] * m_clusterSize, (end - starts[i]) * m_clusterSize, runState);
    runState = !runState;
  }
  return ranges;
}

std::vector<ClusterBitmap::Range> ClusterBitmap::getRanges(uint64_t offset, uint64_t length) {
  std::vector<Range> result;
  if (length == 0 || length - 1 > UINT64_MAX - offset) return result;
  if (m_ranges.empty()) m_ranges = getRanges();
  const uint64_t windowStart = offset;
  const uint64_t windowEnd = offset + length - 1;
  for (const Range& run : m_ranges) {
    const uint64_t runStart = run.startOffset();
    const uint64_t runEnd = run.endOffset();
    if (runEnd < windowStart || runStart > windowEnd) continue;
    const uint64_t from = runStart > windowStart ? runStart : windowStart;
    const uint64_t to = runEnd < windowEnd ? runEnd : windowEnd;
    result.push_back(Range::getRange(from, to, run.isSet));
  }
  if (result.empty()) {
    result.push_back(Range::getRange(windowStart, windowEnd, false));
  } else if (result.back().endOffset() < windowEnd) {
    result.push_back(Range::getRange(result.back().endOffset() + 1, windowEnd, false));
  }
  return result;
}

}  // namespace I2
