// BitMappedValue: a set of small ids kept as one bit per id.
//
// Bit i of m_validIds set means that id i is valid. Users fill the vector
// themselves; the class only reads it out.
//
// Thread contract: const methods only; concurrent reads are safe, a writer
// needs external synchronization.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace I2 {
namespace Utils {

class BitMappedValue {
 public:
  // The ids of the set bits in increasing order, in decimal, separated by
  // `delimiter` (none leading or trailing); "" when no bit is set.
  std::string getValidIds(char delimiter) const;

  // Inserts the ids of the set bits into `ids`; ids already there stay.
  void getValidIds(std::set<uint64_t>& ids) const;

  std::vector<bool> m_validIds;
};

}  // namespace Utils
}  // namespace I2
