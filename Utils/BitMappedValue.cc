/*
 * Reads the set bits of m_validIds back out as ids, either as delimited decimal text or into a
 * set.
 */
#include "Utils/BitMappedValue.h"

#include "Utils/DecimalText.h"

namespace I2 {
namespace Utils {

std::string BitMappedValue::getValidIds(char delimiter) const {
  std::string ids;
  char buffer[decimal::kMaxDigits];
  char* const end = buffer + sizeof(buffer);
  for (size_t i = 0; i < m_validIds.size(); ++i) {
    if (!m_validIds[i]) continue;
    if (!ids.empty()) ids.push_back(delimiter);
    // The digits end at `end` and start at the returned pointer, so one buffer serves every id.
    // Example: bits 1 and 4 with ',' give "1,4".
    char* begin = decimal::WriteUnsigned(i, end);
    ids.append(begin, end);
  }
  return ids;
}

void BitMappedValue::getValidIds(std::set<uint64_t>& ids) const {
  for (size_t i = 0; i < m_validIds.size(); ++i) {
    if (m_validIds[i]) ids.insert(i);
  }
}

}  // namespace Utils
}  // namespace I2
