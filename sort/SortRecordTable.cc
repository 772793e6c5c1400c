#include "sort/SortRecordTable.h"

#include <algorithm>
#include <array>

namespace I2 {

namespace {

uint64_t PrefixOf(const Key& field) { return KeyPrefix(field.data, field.length); }

}  // namespace

const char* SortRecordTable::Append(MemoryPool& pool, const Key* keys, char* value) {
  if (m_entries.size() == m_entries.capacity()) {
    m_entries.reserve(m_entries.size() < m_reserve ? m_reserve : 2 * m_entries.size());
  }
  char* descriptor = pool.AllocateMemory(kValueBytes + m_numKeyFields * kFieldBytes);
  std::memcpy(descriptor, &value, sizeof(value));
  for (uint32_t i = 0; i < m_numKeyFields; ++i) {
    char* field = descriptor + kValueBytes + i * kFieldBytes;
    std::memcpy(field, &keys[i].data, sizeof(keys[i].data));
    std::memcpy(field + sizeof(keys[i].data), &keys[i].length, sizeof(keys[i].length));
  }
  m_entries.push_back(Entry{m_numKeyFields == 0 ? 0 : PrefixOf(keys[0]), descriptor});
  return descriptor;
}

void SortRecordTable::Erase(const char* descriptor) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->descriptor == descriptor) {
      m_entries.erase(it);
      return;
    }
  }
}

int SortRecordTable::CompareDescriptors(const char* a, const char* b, uint32_t fields) {
  for (uint32_t i = 0; i < fields; ++i) {
    const char* fa = a + kValueBytes + i * kFieldBytes;
    const char* fb = b + kValueBytes + i * kFieldBytes;
    const char* da;
    const char* db;
    uint16_t la;
    uint16_t lb;
    std::memcpy(&da, fa, sizeof(da));
    std::memcpy(&db, fb, sizeof(db));
    std::memcpy(&la, fa + sizeof(da), sizeof(la));
    std::memcpy(&lb, fb + sizeof(db), sizeof(lb));
    const int diff = CompareKeyField(da, la, db, lb);
    if (diff != 0) return diff;
  }
  return 0;
}

void SortRecordTable::Sort() {
  const uint32_t fields = m_numKeyFields;
  const size_t count = m_entries.size();
  if (fields == 0 || count < 2) return;  // with no fields every record equals every other
  auto wholeLess = [fields](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return CompareDescriptors(a.descriptor, b.descriptor, fields) < 0;
  };
  if (count < kRadixMinEntries) {
    std::sort(m_entries.begin(), m_entries.end(), wholeLess);
  } else {
    RadixSortByPrefix();
    // Entries with equal prefixes are ordered by the whole comparison.
    Entry* entries = m_entries.data();
    for (size_t first = 0; first < count;) {
      size_t end = first + 1;
      while (end < count && entries[end].prefix == entries[first].prefix) ++end;
      if (end - first > 1) std::sort(entries + first, entries + end, wholeLess);
      first = end;
    }
  }
  // Equal records have no order among themselves, so the descending order is
  // the ascending one reversed.
  if (!m_ascending) std::reverse(m_entries.begin(), m_entries.end());
}

void SortRecordTable::RadixSortByPrefix() {
  // Least significant byte first, one counting pass for all eight bytes; a
  // byte that is the same in every entry costs no pass.
  const size_t count = m_entries.size();
  std::vector<std::array<size_t, 256>> histogram(8);
  for (auto& bins : histogram) bins.fill(0);
  for (const Entry& entry : m_entries) {
    for (unsigned byte = 0; byte < 8; ++byte)
      ++histogram[byte][(entry.prefix >> (8 * byte)) & 0xFF];
  }
  m_scratch.resize(count);
  Entry* source = m_entries.data();
  Entry* target = m_scratch.data();
  for (unsigned byte = 0; byte < 8; ++byte) {
    std::array<size_t, 256>& bins = histogram[byte];
    const unsigned shift = 8 * byte;
    if (bins[(source[0].prefix >> shift) & 0xFF] == count) continue;
    size_t offset = 0;
    for (size_t& bin : bins) {
      const size_t size = bin;
      bin = offset;
      offset += size;
    }
    for (size_t i = 0; i < count; ++i)
      target[bins[(source[i].prefix >> shift) & 0xFF]++] = source[i];
    std::swap(source, target);
  }
  if (source != m_entries.data()) std::memcpy(m_entries.data(), source, count * sizeof(Entry));
  // Released at once: a spill writes its run next, and the writer's buffer
  // should not come on top of this array.
  std::vector<Entry>().swap(m_scratch);
}

void SortRecordTable::Clear(bool keepCapacity) {
  if (keepCapacity) {
    m_entries.clear();
  } else {
    std::vector<Entry>().swap(m_entries);
  }
}

}  // namespace I2
