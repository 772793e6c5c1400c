#include "sort/SortRecordTable.h"

#include <algorithm>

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
  if (fields == 0) return;  // every record is equal to every other
  if (m_ascending) {
    std::sort(m_entries.begin(), m_entries.end(), [fields](const Entry& a, const Entry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return CompareDescriptors(a.descriptor, b.descriptor, fields) < 0;
    });
  } else {
    std::sort(m_entries.begin(), m_entries.end(), [fields](const Entry& a, const Entry& b) {
      if (a.prefix != b.prefix) return a.prefix > b.prefix;
      return CompareDescriptors(a.descriptor, b.descriptor, fields) > 0;
    });
  }
}

void SortRecordTable::Clear(bool keepCapacity) {
  if (keepCapacity) {
    m_entries.clear();
  } else {
    std::vector<Entry>().swap(m_entries);
  }
}

}  // namespace I2
