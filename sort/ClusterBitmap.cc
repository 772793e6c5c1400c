/*
 * Implements a sparse cluster bitmap. Cluster i belongs to chunk i / kChunkClusters in the ordered
 * map m_chunks. A chunk is either flagged full with no words, or holds a word vector whose missing
 * trailing words read as clear, plus a count of its set clusters; a chunk is erased once that
 * count drops to 0. Set and Reset turn byte ranges into clusters through m_clusterSize and go
 * through MarkClusters and MarkInChunk. Loads go through Load and Append; serialisation goes
 * through AppendBitmapBytes and base64. Chunk memory is charged against a process-wide limit kept
 * in the atomics s_limit and s_held, with each object's share in m_held. A mark that runs out of
 * memory or range records m_error, and later marks, blobs, run lists and comparisons honour it.
 */
#include "sort/ClusterBitmap.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "Utils/DbgLogger.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/Jxc.h"
#include "sort/ClusterBitmapFormat.h"

namespace I2 {

// Shared by every instance: SetMemoryLimit changes the limit for all bitmaps at once.
std::atomic<uint64_t> ClusterBitmap::s_limit{ClusterBitmap::kDefaultMemoryLimit};
// The bytes all bitmaps together are charged for. It changes through Reserve, Release and the
// fetch_add corrections made after actual allocations are known.
std::atomic<uint64_t> ClusterBitmap::s_held{0};

namespace {

constexpr unsigned kErrorInvalidData = 13;  // Windows-style ERROR_INVALID_DATA
constexpr unsigned kErrorNoMemory = 8;      // Windows-style ERROR_NOT_ENOUGH_MEMORY
constexpr int kErrInvalid = 22;
// kChunkWords and kChunkBytes assume K is a multiple of 64. For example, K = 4096 would give 64
// words and 512 bytes per chunk.
constexpr uint64_t K = ClusterBitmap::kChunkClusters;
constexpr uint64_t kChunkWords = K / 64;
constexpr uint64_t kChunkBytes = K / 8;
// A dump lists one character per cluster; larger bitmaps are summarised.
constexpr uint64_t kMaxDumpClusters = uint64_t(1) << 26;

// The first set bit of `bits` at or after `position`, if at most `last`.
uint64_t FindNext(uint64_t position, uint64_t last, const ClusterBitmap::Bits& bits) {
  // kNotFound passes straight through, so chained calls stop once nothing is found.
  if (position == ClusterBitmap::kNotFound) return ClusterBitmap::kNotFound;
  // find_next(p - 1) returns the first set bit after p - 1, that is at or after p. Position 0 uses
  // find_first instead, because p - 1 would wrap.
  const size_t found = position == 0 ? bits.find_first() : bits.find_next(position - 1);
  if (found == ClusterBitmap::Bits::npos || found > last) return ClusterBitmap::kNotFound;
  return found;
}

// Bits from..to (inclusive) of one word.
uint64_t WordMask(unsigned from, unsigned to) {
  // Shifting a 64-bit value by 64 is undefined, so to == 63 takes the all-ones mask. For example,
  // from 4 and to 7 give 0xF0.
  const uint64_t upper = to == 63 ? ~uint64_t(0) : (uint64_t(1) << (to + 1)) - 1;
  return upper & ~((uint64_t(1) << from) - 1);
}

// Sets or clears bits from..to of `words` (all within it); returns the
// number of bits that changed.
uint64_t ChangeBits(std::vector<uint64_t>& words, uint64_t from, uint64_t to, bool value) {
  uint64_t changed = 0;
  for (uint64_t w = from / 64; w <= to / 64; ++w) {
    const unsigned lo = w == from / 64 ? unsigned(from % 64) : 0;
    const unsigned hi = w == to / 64 ? unsigned(to % 64) : 63;
    const uint64_t mask = WordMask(lo, hi);
    const uint64_t before = words[w];
    words[w] = value ? before | mask : before & ~mask;
    // Only bits that actually flip are counted. For example, setting bits 0..3 of 0b0011 changes
    // 2, so a chunk's count never includes bits that were already set.
    changed += uint64_t(__builtin_popcountll(before ^ words[w]));
  }
  return changed;
}

CZoError NoMemory(const FXCodeLocation& location) {
  return FXErrorUtil::ErrorWin32(location, kErrorNoMemory,
                                 "Cluster bitmap needs more than its memory limit of [%llu] bytes",
                                 static_cast<unsigned long long>(ClusterBitmap::GetMemoryLimit()));
}

}  // namespace

void ClusterBitmap::SetMemoryLimit(uint64_t bytes) { s_limit.store(bytes); }
uint64_t ClusterBitmap::GetMemoryLimit() { return s_limit.load(); }
uint64_t ClusterBitmap::MemoryHeld() { return s_held.load(); }

// The test is written as held > limit - bytes so held + bytes cannot overflow. For example, with
// limit 100 and held 90, 20 more bytes are refused. A failed compare_exchange_weak, spurious or
// not, reloads `held` and the limit is checked again.
bool ClusterBitmap::Reserve(uint64_t bytes) {
  uint64_t held = s_held.load();
  for (;;) {
    const uint64_t limit = s_limit.load();
    if (bytes > limit || held > limit - bytes) return false;
    if (s_held.compare_exchange_weak(held, held + bytes)) return true;
  }
}

// No check is made here; each caller releases exactly what it reserved earlier.
void ClusterBitmap::Release(uint64_t bytes) { s_held.fetch_sub(bytes); }

// What the allocator really takes for an allocation: its usable size and the
// header word in front of it.
uint64_t ClusterBitmap::WordsBytes(const std::vector<uint64_t>& words) {
  // A vector with no capacity owns no allocation and is charged nothing.
  if (words.capacity() == 0) return 0;
  return malloc_usable_size(const_cast<uint64_t*>(words.data())) + sizeof(size_t);
}

uint64_t ClusterBitmap::NodeBytes() {
  // A map node holds the tree's links (a colour and three pointers) and the
  // entry; measured once, as the allocator rounds it.
  static const uint64_t bytes = [] {
    // The probe measures how the allocator rounds a node-sized request. If malloc fails, the raw
    // request size is used instead. The static makes this happen once per process.
    const size_t request = 4 * sizeof(void*) + sizeof(Chunks::value_type);
    void* probe = std::malloc(request);
    const uint64_t taken = probe == nullptr ? request : malloc_usable_size(probe);
    std::free(probe);
    return taken + sizeof(size_t);
  }();
  return bytes;
}

uint64_t ClusterBitmap::HeldBy(const Chunk& chunk) { return NodeBytes() + WordsBytes(chunk.words); }

bool ClusterBitmap::FitsByteSpace(ClusterCount clusters, uint32_t clusterSize) {
  // The start of the last cluster, (clusters - 1) * clusterSize, must fit 64 bits. For example, a
  // cluster size of 4096 allows at most 2^52 clusters.
  return clusterSize == 0 || clusters == 0 || clusters - 1 <= UINT64_MAX / clusterSize;
}

ClusterBitmap::Range ClusterBitmap::RunOf(uint64_t first, ClusterCount end, bool isSet) const {
  const ClusterCount space = ClusterCount(UINT64_MAX) + 1;
  // Computed in the wide ClusterCount, so first * size cannot wrap before the end is capped at
  // 2^64.
  const ClusterCount start = ClusterCount(first) * m_clusterSize;
  const ClusterCount stop = std::min(end * m_clusterSize, space);
  // Only the run of the whole byte space wraps, to the length 0.
  return Range(static_cast<uint64_t>(start), static_cast<uint64_t>(stop - start), isSet);
}

// With a zero cluster size the object is invalid from the start; otherwise it starts empty.
ClusterBitmap::ClusterBitmap(uint32_t clusterSize)
    : m_clusterSize(clusterSize), m_valid(clusterSize != 0) {}

ClusterBitmap::ClusterBitmap(uint32_t clusterSize, const std::string& bitmapBlob, CZoError& error)
    : m_clusterSize(clusterSize) {
  if (clusterSize == 0) {
    error = FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
    return;
  }
  // The bytes are raw bitmap bytes with no cluster-size header, so reading starts at offset 0.
  error = InitializeBitmapFromBlob(bitmapBlob, 0);
  m_valid = !error.IsError();
}

ClusterBitmap::ClusterBitmap(const std::string& blob, CZoError& error) : m_clusterSize(0) {
  // The cluster size comes from the blob's header; m_clusterSize stays 0 if the load fails.
  error = InitializeFromBlob(blob);
  m_valid = !error.IsError();
}

ClusterBitmap::ClusterBitmap(const std::string& blob) : m_clusterSize(0) {
  // The error itself is dropped; only validity records the outcome.
  m_valid = !InitializeFromBlob(blob).IsError();
}

ClusterBitmap::~ClusterBitmap() { ReleaseAll(); }

ClusterBitmap::ClusterBitmap(const ClusterBitmap& other)
    : m_clusterSize(other.m_clusterSize),
      m_size(other.m_size),
      m_ranges(other.m_ranges),
      m_valid(other.m_valid),
      m_error(other.m_error) {
  // The copy reserves the source's whole charge up front. If that is refused, the copy holds no
  // chunks and carries a no-memory error.
  if (!Reserve(other.m_held)) {
    Fail(NoMemory(FXLOC));
    return;
  }
  m_held = other.m_held;
  // m_held is already set, so ReleaseAll in the handler returns the reservation made above.
  try {
    m_chunks = other.m_chunks;
  } catch (const std::bad_alloc&) {
    ReleaseAll();
    Fail(NoMemory(FXLOC));
    return;
  }
  // Copied words take room for their size only: count what the copy holds.
  uint64_t actual = 0;
  // Copied vectors may have less capacity than the originals, so the actual charge can differ from
  // the reservation. An increase is added without a limit check because that memory is already
  // allocated; a decrease is released.
  for (const auto& entry : m_chunks) actual += HeldBy(entry.second);
  if (actual > m_held) s_held.fetch_add(actual - m_held);
  if (actual < m_held) Release(m_held - actual);
  m_held = actual;
}

ClusterBitmap& ClusterBitmap::operator=(const ClusterBitmap& other) {
  if (this != &other) {
    // The copy is made before the old chunks are released. A copy that ran out of memory hands its
    // failed state to this object.
    ClusterBitmap copy(other);
    // After ReleaseAll, m_held is 0, so after the swaps the temporary's destructor returns nothing
    // twice.
    ReleaseAll();
    m_clusterSize = copy.m_clusterSize;
    m_chunks.swap(copy.m_chunks);
    std::swap(m_held, copy.m_held);
    m_size = copy.m_size;
    m_ranges.swap(copy.m_ranges);
    m_valid = copy.m_valid;
    m_error = copy.m_error;
  }
  return *this;
}

void ClusterBitmap::ReleaseAll() {
  // The chunks are freed before their charge is returned.
  Chunks().swap(m_chunks);
  Release(m_held);
  m_held = 0;
}

void ClusterBitmap::Fail(const CZoError& error) {
  // The first error wins: later errors neither replace it nor log again.
  if (m_error.IsError()) return;
  m_error = error;
  Utils::DbgLogger logger;
  IDX_ERROR_LOG(logger, "Cluster bitmap failed; its marks are no longer complete. Error [%s]",
                error.AsString().c_str());
}

CZoError ClusterBitmap::InitializeFromBlob(const std::string& blob) {
  if (blob.empty()) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  std::string bytes;
  if (!base64Decode(blob, bytes) || bytes.size() < ClusterBitmapFormat::kClusterSizeBytes) {
    return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  }
  // Blob layout: a big-endian 32-bit cluster size, then the bitmap bytes from kClusterSizeBytes
  // onward.
  const uint32_t clusterSize =
      ZoBytes::GetBig32(reinterpret_cast<const unsigned char*>(bytes.data()));
  if (clusterSize == 0) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  CZoError error = Load(clusterSize, bytes, ClusterBitmapFormat::kClusterSizeBytes);
  return error.Push(FXLOC);
}

CZoError ClusterBitmap::InitializeBitmapFromBlob(const std::string& bytes, uint64_t start) {
  return Load(m_clusterSize, bytes, start);
}

CZoError ClusterBitmap::Load(uint32_t clusterSize, const std::string& bytes, uint64_t start) {
  // A start equal to the size is allowed and adds no bytes. A failed bitmap returns its stored
  // error unchanged.
  if (bytes.empty() || start > bytes.size()) {
    return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  }
  if (m_error.IsError()) return m_error;
  if (m_size == 0 && m_chunks.empty()) {
    // Nothing to lose: loaded in place, and undone whole when refused.
    const uint32_t before = m_clusterSize;
    m_clusterSize = clusterSize;
    CZoError error = Append(bytes, start);
    if (error.IsError()) {
      ReleaseAll();
      m_clusterSize = before;
      m_size = 0;
      m_ranges.clear();
    }
    return error;
  }
  // Appended to marks already held: the load works on a copy, so that a
  // refused one leaves this bitmap as it was.
  ClusterBitmap loaded(*this);
  // The source has no error here (checked above), so an error in the copy can only come from its
  // memory reservation.
  if (loaded.m_error.IsError()) return NoMemory(FXLOC);
  loaded.m_clusterSize = clusterSize;
  CZoError error = loaded.Append(bytes, start);
  if (error.IsError()) return error;
  m_clusterSize = loaded.m_clusterSize;
  // The old chunks move into `loaded`, whose destructor releases them and their charge.
  m_chunks.swap(loaded.m_chunks);
  std::swap(m_held, loaded.m_held);
  m_size = loaded.m_size;
  m_ranges.swap(loaded.m_ranges);
  return error;
}

CZoError ClusterBitmap::Append(const std::string& bytes, uint64_t start) {
  // Appended clusters start at the whole-byte boundary after the bytes the current clusters
  // occupy, so unused bits of a partial last byte become clear clusters.
  const ClusterCount added =
      ClusterCount(bytes.size() - start) * ClusterBitmapFormat::kClustersPerByte;
  // The loaded bytes stand at block boundaries.
  const ClusterCount base = ClusterCount(BlobBytes()) * ClusterBitmapFormat::kClustersPerByte;
  // Two limits apply: the total cluster count may not exceed 2^64, and the start of the last
  // cluster must fit the byte space for this cluster size.
  if (!FitsByteSpace(base + added, m_clusterSize) || base + added > ClusterCount(UINT64_MAX) + 1) {
    return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData);
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data()) + start;
  const uint64_t length = bytes.size() - start;
  bool ok = true;
  // When the appended clusters begin on a chunk boundary, whole chunk windows are built directly;
  // otherwise each set run is marked through MarkClusters.
  if (base % K == 0) {
    // Whole chunks at once: all-set and all-clear windows take no bits.
    for (uint64_t at = 0; ok && at < length; at += kChunkBytes) {
      // Only the last window can be shorter than a chunk.
      const uint64_t window = std::min<uint64_t>(kChunkBytes, length - at);
      const unsigned char* bytesOf = in + at;
      const uint64_t chunkIndex = static_cast<uint64_t>((base + at * 8) / K);
      // Only a complete window of 0xFF bytes becomes a full chunk; a short last window always gets
      // words.
      if (window == kChunkBytes &&
          std::all_of(bytesOf, bytesOf + window, [](unsigned char b) { return b == 0xFF; })) {
        ok = MarkInChunk(chunkIndex, 0, K - 1, true);
        continue;
      }
      uint64_t used = window;
      while (used != 0 && bytesOf[used - 1] == 0) --used;
      if (used == 0) continue;
      Chunk chunk;
      const uint64_t wordCount = (used + 7) / 8;
      try {
        // Reserving first catches the allocation failure; assign then fills the reserved space
        // without allocating again.
        chunk.words.reserve(wordCount);
      } catch (const std::bad_alloc&) {
        ok = false;
        break;
      }
      chunk.words.assign(wordCount, 0);
      for (uint64_t b = 0; b < used; ++b) {
        // Byte b goes to bits 8 * (b % 8) of word b / 8, so bit j of byte b becomes cluster 8b + j
        // of the chunk.
        chunk.words[b / 8] |= uint64_t(bytesOf[b]) << (8 * (b % 8));
      }
      for (uint64_t word : chunk.words) chunk.count += uint64_t(__builtin_popcountll(word));
      const uint64_t held = HeldBy(chunk);
      // The charge is taken once the chunk is built. A refused chunk is simply discarded, since
      // nothing was charged for it.
      if (!Reserve(held)) {
        ok = false;
        break;
      }
      m_held += held;
      try {
        m_chunks.emplace(chunkIndex, std::move(chunk));
      } catch (const std::bad_alloc&) {
        m_held -= held;
        Release(held);
        ok = false;
      }
    }
  } else {
    // Bit by bit, in runs of set clusters.
    const uint64_t first = static_cast<uint64_t>(base);
    uint64_t runStart = 0;
    bool inRun = false;
    // The loop runs one bit past the end so that a run reaching the last bit is closed. For
    // example, byte 0x06 marks clusters first + 1 through first + 2.
    for (uint64_t bit = 0; ok && bit <= length * 8; ++bit) {
      const bool set = bit < length * 8 && (in[bit / 8] >> (bit % 8)) & 1;
      if (set && !inRun) {
        runStart = bit;
        inRun = true;
      } else if (!set && inRun) {
        ok = MarkClusters(first + runStart, first + bit - 1, true);
        inRun = false;
      }
    }
  }
  // A load that finds no memory is refused; the caller undoes what it added.
  if (!ok) return NoMemory(FXLOC);
  // The size grows by every appended cluster, trailing clear ones included, and the run cache is
  // rebuilt.
  m_size = base + added;
  m_ranges = getRanges();
  return CZoError::Success();
}

bool ClusterBitmap::Clusters(uint64_t offset, uint64_t length, uint64_t& first,
                             uint64_t& last) const {
  // Lengths that would end past byte 2^64 - 1 are refused. For example, offset 10, length 6 and
  // cluster size 4 give clusters 2..3.
  if (m_clusterSize == 0 || length == 0 || length - 1 > UINT64_MAX - offset) return false;
  first = offset / m_clusterSize;
  last = (offset + length - 1) / m_clusterSize;
  return true;
}

std::pair<uint64_t, uint64_t> ClusterBitmap::getStartEndIndex(uint64_t offset,
                                                              uint64_t length) const {
  // Unlike Clusters, a zero or overflowing length is not refused here; it yields the single
  // cluster holding `offset`.
  if (m_clusterSize == 0) return std::make_pair(uint64_t(0), uint64_t(0));
  const uint64_t first = offset / m_clusterSize;
  if (length == 0 || length - 1 > UINT64_MAX - offset) return std::make_pair(first, first);
  return std::make_pair(first, (offset + length - 1) / m_clusterSize);
}

bool ClusterBitmap::Test(uint64_t cluster) const {
  // A missing chunk reads as all clear, a full chunk as all set, and words past the vector as
  // clear.
  auto it = m_chunks.find(cluster / K);
  if (it == m_chunks.end()) return false;
  if (it->second.full) return true;
  const uint64_t local = cluster % K;
  const std::vector<uint64_t>& words = it->second.words;
  return local / 64 < words.size() && (words[local / 64] >> (local % 64)) & 1;
}

bool ClusterBitmap::NextSet(uint64_t position, uint64_t last, uint64_t& found) const {
  if (position > last) return false;
  // Missing chunks hold no set cluster, so the search jumps from one existing chunk to the next at
  // or after position's chunk.
  for (auto it = m_chunks.lower_bound(position / K); it != m_chunks.end(); ++it) {
    const uint64_t base = it->first * K;
    if (base > last) return false;
    const uint64_t from = std::max(position, base) - base;
    if (it->second.full) {
      // In a full chunk the first set cluster is the search start itself.
      found = base + from;
      return found <= last;
    }
    const std::vector<uint64_t>& words = it->second.words;
    for (uint64_t w = from / 64; w < words.size(); ++w) {
      uint64_t word = words[w];
      // Bits below `from` in the first word are masked off.
      if (w == from / 64) word &= ~((uint64_t(1) << (from % 64)) - 1);
      if (word != 0) {
        found = base + w * 64 + uint64_t(__builtin_ctzll(word));
        return found <= last;
      }
    }
  }
  return false;
}

bool ClusterBitmap::NextUnset(uint64_t position, uint64_t last, uint64_t& found) const {
  uint64_t p = position;
  while (p <= last) {
    const uint64_t c = p / K;
    const uint64_t base = c * K;
    auto it = m_chunks.find(c);
    // A missing chunk is all clear, so p itself is the answer.
    if (it == m_chunks.end()) {
      found = p;
      return true;
    }
    if (!it->second.full) {
      const std::vector<uint64_t>& words = it->second.words;
      const uint64_t local = p - base;
      for (uint64_t w = local / 64;; ++w) {
        if (w >= words.size()) {
          // Words past the vector are clear. The first clear cluster is therefore at max(local, w
          // * 64), if that still lies inside the chunk.
          const uint64_t at = base + std::max(local, w * 64);
          if (at - base < K) {
            found = at;
            return found <= last;
          }
          break;
        }
        uint64_t word = ~words[w];
        if (w == local / 64) word &= ~((uint64_t(1) << (local % 64)) - 1);
        if (word != 0) {
          found = base + w * 64 + uint64_t(__builtin_ctzll(word));
          return found <= last;
        }
      }
    }
    // Stops rather than wrapping past the last chunk of the 64-bit cluster space.
    if (base > UINT64_MAX - K) return false;
    p = base + K;
  }
  return false;
}

bool ClusterBitmap::IsSet(uint64_t offset, uint64_t length, Flags flags) {
  uint64_t first = 0;
  uint64_t last = 0;
  if (!IsValidBitmap() || !Clusters(offset, length, first, last)) return false;
  switch (flags) {
    case AnyClusterSet: {
      // Clusters at or beyond m_size count as unset, so the search is cut off at m_size - 1.
      if (first >= m_size) return false;
      uint64_t found = 0;
      return NextSet(first, static_cast<uint64_t>(std::min<ClusterCount>(last, m_size - 1)), found);
    }
    case AllClustersSet: {
      // Any cluster beyond m_size is unset, so such a range fails at once; otherwise the range is
      // all set exactly when no unset cluster is found.
      if (last >= m_size) return false;
      uint64_t found = 0;
      return !NextUnset(first, last, found);
    }
  }
  return false;
}

bool ClusterBitmap::GrowWords(Chunk& chunk, uint64_t needed) {
  if (chunk.words.size() >= needed) return true;
  const uint64_t capacity = chunk.words.capacity();
  if (capacity < needed) {
    // Capacity doubles, but never beyond a whole chunk. For example, capacity 4 with 5 words
    // needed grows to 8.
    const uint64_t grown = std::min<uint64_t>(kChunkWords, std::max(needed, 2 * capacity));
    const uint64_t before = WordsBytes(chunk.words);
    // The words and the allocator's header and rounding; what it really gave
    // is counted once known.
    const uint64_t estimate = 8 * grown + 2 * sizeof(size_t);
    const uint64_t extra = estimate > before ? estimate - before : 0;
    if (!Reserve(extra)) return false;
    try {
      chunk.words.reserve(grown);
    } catch (const std::bad_alloc&) {
      Release(extra);
      return false;
    }
    // m_held takes the exact growth, while s_held is corrected from the estimate to the actual
    // figure.
    const uint64_t after = WordsBytes(chunk.words);
    s_held.fetch_add(after - before - extra);  // modulo 2^64: adds or takes the difference
    m_held += after - before;
  }
  // New words start as zero, that is, as clear clusters.
  chunk.words.resize(needed, 0);
  return true;
}

void ClusterBitmap::DropWords(Chunk& chunk) {
  const uint64_t bytes = WordsBytes(chunk.words);
  std::vector<uint64_t>().swap(chunk.words);
  Release(bytes);
  m_held -= bytes;
}

bool ClusterBitmap::MarkInChunk(uint64_t c, uint64_t from, uint64_t to, bool value) {
  auto it = m_chunks.find(c);
  const bool whole = from == 0 && to == K - 1;
  if (value) {
    if (it != m_chunks.end() && it->second.full) return true;
    if (it == m_chunks.end()) {
      // The node is reserved before insertion and released if the insertion throws.
      if (!Reserve(NodeBytes())) return false;
      try {
        it = m_chunks.emplace(c, Chunk()).first;
      } catch (const std::bad_alloc&) {
        Release(NodeBytes());
        return false;
      }
      m_held += NodeBytes();
    }
    Chunk& chunk = it->second;
    if (!whole) {
      if (!GrowWords(chunk, to / 64 + 1)) {
        // A chunk just created with nothing set is removed again, so no chunk is left holding no
        // set cluster.
        if (chunk.count == 0) EraseChunk(it);
        return false;
      }
      chunk.count += ChangeBits(chunk.words, from, to, true);
    }
    // A chunk whose count reaches K becomes full and drops its words. For example, setting the
    // last clear cluster of a chunk frees its whole vector.
    if (whole || chunk.count == K) {
      DropWords(chunk);
      chunk.full = true;
      chunk.count = K;
    }
    return true;
  }
  // Clearing.
  if (it == m_chunks.end()) return true;
  Chunk& chunk = it->second;
  if (whole) {
    EraseChunk(it);
    return true;
  }
  if (chunk.full) {
    // A full chunk that loses part of its clusters needs its bits.
    if (!GrowWords(chunk, kChunkWords)) return false;
    std::fill(chunk.words.begin(), chunk.words.end(), ~uint64_t(0));
    chunk.full = false;
    chunk.count = K;
  }
  // Bits past the vector are already clear, so only the part inside it is changed.
  if (from < chunk.words.size() * 64) {
    const uint64_t end = std::min<uint64_t>(to, chunk.words.size() * 64 - 1);
    chunk.count -= ChangeBits(chunk.words, from, end, false);
  }
  if (chunk.count == 0) EraseChunk(it);
  return true;
}

void ClusterBitmap::EraseChunk(Chunks::iterator it) {
  const uint64_t held = HeldBy(it->second);
  m_chunks.erase(it);
  Release(held);
  m_held -= held;
}

bool ClusterBitmap::MarkClusters(uint64_t first, uint64_t last, bool value) {
  if (!value) {
    // Only chunks that exist hold set clusters.
    for (auto it = m_chunks.lower_bound(first / K);
         it != m_chunks.end() && it->first <= last / K;) {
      const uint64_t c = it->first;
      ++it;  // the chunk may be erased
      const uint64_t from = c == first / K ? first % K : 0;
      const uint64_t to = c == last / K ? last % K : K - 1;
      if (!MarkInChunk(c, from, to, false)) return false;
    }
    return true;
  }
  // Every chunk from first / K to last / K is visited and created if needed. The loop returns at
  // the last chunk, so c never steps past it and wraps.
  for (uint64_t c = first / K;; ++c) {
    const uint64_t from = c == first / K ? first % K : 0;
    const uint64_t to = c == last / K ? last % K : K - 1;
    if (!MarkInChunk(c, from, to, true)) return false;
    if (c == last / K) return true;
  }
}

void ClusterBitmap::Mark(uint64_t offset, uint64_t length, bool value) {
  // A failed bitmap ignores further marks, and a zero length changes nothing.
  if (m_clusterSize == 0 || length == 0 || m_error.IsError()) return;
  uint64_t first = 0;
  uint64_t last = 0;
  // Every range that ends at or before 2^64 - 1 has its clusters, the last
  // one of the byte space included.
  if (!Clusters(offset, length, first, last)) {
    Fail(FXErrorUtil::ErrorErrNo(
        FXLOC, kErrInvalid, "Cluster range offset [%llu] length [%llu] is beyond the byte space",
        static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length)));
    return;
  }
  // The run cache is cleared before marking, so a failure partway never leaves stale runs.
  m_ranges.clear();
  // On failure the chunks already marked stay marked, and m_size is not grown.
  if (!MarkClusters(first, last, value)) {
    Fail(NoMemory(FXLOC));
    return;
  }
  // Reset also grows m_size when it reaches past the current last cluster.
  if (last >= m_size) m_size = ClusterCount(last) + 1;
}

void ClusterBitmap::Set(uint64_t offset, uint64_t length) { Mark(offset, length, true); }

void ClusterBitmap::Reset(uint64_t offset, uint64_t length) { Mark(offset, length, false); }

void ClusterBitmap::setClusterSize(uint32_t clusterSize) {
  // A zero size, or one for which the current clusters would not fit the byte space, is ignored
  // without an error.
  if (clusterSize == 0 || !FitsByteSpace(m_size, clusterSize)) return;
  m_clusterSize = clusterSize;
  m_ranges.clear();
}

void ClusterBitmap::AppendBitmapBytes(std::string& out) const {
  const uint64_t bytes = BlobBytes();
  const size_t start = out.size();
  // Zero-filled, so clusters of missing chunks come out clear.
  out.resize(start + bytes, '\0');
  unsigned char* to = reinterpret_cast<unsigned char*>(&out[start]);
  for (const auto& entry : m_chunks) {
    const uint64_t at = entry.first * kChunkBytes;
    // Chunks are ordered, so the first one past the blob ends the loop.
    if (at >= bytes) break;
    const uint64_t window = std::min<uint64_t>(kChunkBytes, bytes - at);
    const Chunk& chunk = entry.second;
    if (chunk.full) {
      std::fill(to + at, to + at + window, static_cast<unsigned char>(0xFF));
      continue;
    }
    const uint64_t limit = std::min<uint64_t>(window, 8 * chunk.words.size());
    for (uint64_t b = 0; b < limit; ++b) {
      to[at + b] = static_cast<unsigned char>(chunk.words[b / 8] >> (8 * (b % 8)));
    }
  }
  // The bits of the last byte beyond the last cluster are 0.
  const unsigned tail = static_cast<unsigned>(m_size % 8);
  if (tail != 0) to[bytes - 1] &= static_cast<unsigned char>((1u << tail) - 1);
}

CZoError ClusterBitmap::TryGetBitmapBlob(std::string& out) const {
  // A failed bitmap has lost marks: it is never handed on as a valid one.
  if (m_error.IsError()) return CZoError(m_error).Push(FXLOC);
  // Both limits are checked before anything is allocated; the second keeps the resize from
  // exceeding the string's maximum size.
  if (BlobBytes() > GetMemoryLimit() || BlobBytes() > out.max_size() - out.size()) {
    return NoMemory(FXLOC);
  }
  try {
    AppendBitmapBytes(out);
  } catch (const std::bad_alloc&) {
    return NoMemory(FXLOC);
  }
  return CZoError::Success();
}

CZoError ClusterBitmap::TryGetBlob(std::string& out) const {
  if (m_error.IsError()) return CZoError(m_error).Push(FXLOC);
  // Builds the same header-then-bitmap layout that InitializeFromBlob reads, then base64-encodes
  // it.
  std::string bytes(ClusterBitmapFormat::kClusterSizeBytes, '\0');
  ZoBytes::PutBig32(reinterpret_cast<unsigned char*>(&bytes[0]), m_clusterSize);
  CZoError error = TryGetBitmapBlob(bytes);
  if (error.IsError()) return error.Push(FXLOC);
  try {
    out = base64Encode(bytes);
  } catch (const std::bad_alloc&) {
    return NoMemory(FXLOC);
  }
  return CZoError::Success();
}

void ClusterBitmap::getBitmapBlob(std::string& out) const {
  // Ignored here: a blob beyond the memory limit is not made; TryGetBitmapBlob
  // reports it.
  (void)TryGetBitmapBlob(out);
}

std::string ClusterBitmap::getBitmapBlob() const {
  std::string out;
  getBitmapBlob(out);
  return out;
}

void ClusterBitmap::getBlob(std::string& out) const {
  if (TryGetBlob(out).IsError()) out.clear();  // an empty blob, which loaders refuse
}

std::string ClusterBitmap::getBlob() const {
  std::string out;
  getBlob(out);
  return out;
}

std::string ClusterBitmap::dump() const {
  std::string text;
  if (m_size <= kMaxDumpClusters) {
    const uint64_t size = static_cast<uint64_t>(m_size);
    // Cluster 0 is the last character. For example, size 4 with cluster 1 set shows "0010".
    text.assign(size, '0');
    uint64_t at = 0;
    for (bool more = size != 0 && NextSet(0, size - 1, at); more;) {
      uint64_t end = 0;
      const uint64_t stop = NextUnset(at, size - 1, end) ? end : size;
      for (uint64_t i = at; i < stop; ++i) text[size - 1 - i] = '1';
      more = stop < size && NextSet(stop, size - 1, at);
    }
  } else {
    text = "[too many clusters to show]";
  }
  // 2^64 clusters (a cluster size of 1 up to the last byte) in decimal.
  const std::string bits = m_size > UINT64_MAX
                               ? std::string("18446744073709551616")
                               : std::to_string(static_cast<unsigned long long>(m_size));
  // num_blocks is the number of bitmap bytes, BlobBytes.
  text += ZoFormat(" (cluster_size [%u], num_blocks [%lu], num_bits [%s])", m_clusterSize,
                   static_cast<unsigned long>(BlobBytes()), bits.c_str());
  return text;
}

bool ClusterBitmap::operator==(const ClusterBitmap& other) const {
  // A failed bitmap has lost marks and stands for no known set of clusters:
  // like a NaN it equals nothing, itself and its copies included. Validity
  // alone (never loaded, no cluster size) is not compared.
  if (m_error.IsError() || other.m_error.IsError()) return false;
  if (m_clusterSize != other.m_clusterSize) return false;
  // A chunk is held only while it has a set cluster, and a chunk with every
  // cluster set is always held as full; so equal bitmaps hold the same
  // chunks, whatever their sizes.
  if (m_chunks.size() != other.m_chunks.size()) return false;
  for (auto a = m_chunks.begin(), b = other.m_chunks.begin(); a != m_chunks.end(); ++a, ++b) {
    // Counts are compared first; only equal counts reach the word comparison.
    if (a->first != b->first || a->second.count != b->second.count) return false;
    if (a->second.full || b->second.full) {
      if (a->second.full != b->second.full) return false;
      continue;
    }
    const std::vector<uint64_t>& x = a->second.words;
    const std::vector<uint64_t>& y = b->second.words;
    const size_t n = std::max(x.size(), y.size());
    // Vectors can differ in length, and missing words compare as zero.
    for (size_t w = 0; w < n; ++w) {
      if ((w < x.size() ? x[w] : 0) != (w < y.size() ? y[w] : 0)) return false;
    }
  }
  return true;
}

uint64_t ClusterBitmap::find_next(uint64_t position, uint64_t last, Bits& bits) {
  return FindNext(position, last, bits);
}

template <typename Change>
void ClusterBitmap::WalkChanges(Change change) const {
  // One pass over the chunks, finding the changes of state a word at a time;
  // `change` gets each cluster whose state differs from the one before.
  const ClusterCount n = m_size;
  // The walk starts in the state of cluster 0, so a change is reported only where a cluster
  // differs from the one before it.
  bool state = Test(0);
  // Clusters before pos are walked. Only a walk through cluster 2^64 - 1
  // (n = 2^64) takes it past 64 bits, to 0; a walk that reaches no cluster
  // also leaves it 0, but then cluster 0 is unset, so `state` is false.
  uint64_t pos = 0;
  auto flip = [&](uint64_t at) {
    change(at);
    state = !state;
  };
  for (const auto& entry : m_chunks) {
    const uint64_t base = entry.first * K;
    if (base >= n) break;
    // Missing chunks are clear, so a set state before such a gap changes at its first cluster.
    if (state && pos < base) flip(pos);  // the unset gap before the chunk
    const Chunk& chunk = entry.second;
    // Clusters of the chunk to walk.
    const uint64_t end = static_cast<uint64_t>(std::min<ClusterCount>(n - base, K));
    if (chunk.full) {
      if (!state) flip(base);
      pos = base + end;
      continue;
    }
    pos = base;
    const uint64_t words = std::min<uint64_t>(chunk.words.size(), (end + 63) / 64);
    for (uint64_t w = 0; w < words; ++w) {
      const uint64_t valid = std::min<uint64_t>(64, end - 64 * w);
      const uint64_t mask = valid == 64 ? ~uint64_t(0) : (uint64_t(1) << valid) - 1;
      const uint64_t x = chunk.words[w] & mask;
      // Bit i of diff is set where cluster i differs from cluster i - 1, because the previous
      // state is shifted into bit 0. For example, state false and x = 0b0110 give diff 0b1010,
      // that is, changes at 1 and 3.
      uint64_t diff = (x ^ ((x << 1) | (state ? 1 : 0))) & mask;
      while (diff != 0) {
        change(base + 64 * w + uint64_t(__builtin_ctzll(diff)));
        diff &= diff - 1;
      }
      // The state carried forward is that of the last walked cluster of the word.
      state = (x >> (valid - 1)) & 1;
      pos = base + 64 * w + valid;
    }
  }
  // Closes the clear tail after the last chunk; pos != 0 excludes the walk that wrapped at 2^64.
  if (state && pos != 0 && pos < n) flip(pos);
}

std::vector<ClusterBitmap::Range> ClusterBitmap::getRanges() const {
  std::vector<Range> ranges;
  const ClusterCount n = m_size;
  // A failed bitmap has lost marks: its runs would show them as unset.
  if (n == 0 || m_clusterSize == 0 || m_error.IsError()) return ranges;
  // A first pass counts the changes so the vector is reserved exactly once; the second pass then
  // never reallocates.
  size_t changes = 0;
  WalkChanges([&](uint64_t) { ++changes; });
  ranges.reserve(changes + 1);
  // Must start from the same state that WalkChanges starts from.
  bool state = Test(0);
  uint64_t runStart = 0;
  const uint64_t size = m_clusterSize;
  // A run that another follows ends before cluster `at`, which starts within the byte space, so
  // its bytes fit 64 bits.
  WalkChanges([&](uint64_t at) {
    // A run that another follows ends before cluster `at`, which starts
    // within the byte space: its bytes fit 64 bits.
    ranges.emplace_back(runStart * size, (at - runStart) * size, state);
    runStart = at;
    state = !state;
  });
  // The last run goes through RunOf, which caps its end at the byte space.
  ranges.push_back(RunOf(runStart, n, state));
  return ranges;
}

std::vector<ClusterBitmap::Range> ClusterBitmap::getRanges(uint64_t offset, uint64_t length) {
  std::vector<Range> result;
  // A failed bitmap, an empty window or one past the byte space yields no runs. The cached runs
  // are built on the first call after any change.
  if (length == 0 || length - 1 > UINT64_MAX - offset || m_error.IsError()) return result;
  if (m_ranges.empty()) m_ranges = getRanges();
  const uint64_t windowStart = offset;
  const uint64_t windowEnd = offset + length - 1;
  // The runs are in order: start at the first that can reach the window.
  auto first =
      std::lower_bound(m_ranges.begin(), m_ranges.end(), windowStart,
                       [](const Range& run, uint64_t start) { return run.endOffset() < start; });
  for (auto it = first; it != m_ranges.end(); ++it) {
    const Range& run = *it;
    const uint64_t runStart = run.startOffset();
    const uint64_t runEnd = run.endOffset();
    if (runStart > windowEnd) break;
    if (runEnd < windowStart) continue;
    const uint64_t from = runStart > windowStart ? runStart : windowStart;
    const uint64_t to = runEnd < windowEnd ? runEnd : windowEnd;
    result.push_back(Range::getRange(from, to, run.isSet));
  }
  if (result.empty()) {
    // A window beyond all runs is reported as one clear run. A window reaching past the last run
    // gets a clear tail; for example, runs ending at 99 with window 50..150 end in a clear
    // 100..150.
    result.push_back(Range::getRange(windowStart, windowEnd, false));
  } else if (result.back().endOffset() < windowEnd) {
    result.push_back(Range::getRange(result.back().endOffset() + 1, windowEnd, false));
  }
  return result;
}

}  // namespace I2
