// Helpers shared by the sort tests: a model of the record order, random
// records, the sort's files on disk, and a full disk.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sort/SortRecords.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace sorttest {

// A record as the model keeps it: fields as strings (std::string compares
// as unsigned bytes, then by length: the sort's field order) and a value.
struct Record {
  std::vector<std::string> fields;
  std::string value;
  bool operator<(const Record& other) const { return fields < other.fields; }
};

inline std::string BigEndian(uint64_t number, unsigned bytes) {
  std::string out(bytes, '\0');
  for (unsigned i = 0; i < bytes; ++i) out[i] = static_cast<char>(number >> (8 * (bytes - 1 - i)));
  return out;
}

// A key of the given fields pointing into `storage` (kept alive by the caller).
inline std::vector<I2::Key> KeysOf(std::vector<std::string>& storage) {
  std::vector<I2::Key> keys;
  for (std::string& field : storage) {
    keys.emplace_back(&field[0], static_cast<uint16_t>(field.size()));
  }
  return keys;
}

inline std::vector<std::string> FieldsOf(const std::vector<I2::Key>& keys) {
  std::vector<std::string> out;
  for (const I2::Key& key : keys) out.emplace_back(key.data, key.length);
  return out;
}

// Records of three fields: text sharing long prefixes, a 32-bit number, and
// bytes of mostly small sizes with some of 0, 200 and 40,000 bytes; the
// value (12 bytes) holds the record's number, so every output names its
// record.
inline std::vector<Record> RandomRecords(size_t count, uint32_t seed, bool bigFields) {
  std::mt19937 rng(seed);
  const std::string shared(60, 'p');
  std::vector<Record> out;
  for (size_t i = 0; i < count; ++i) {
    Record record;
    std::string text = shared.substr(0, rng() % 61);
    text += static_cast<char>('a' + rng() % 3);
    if (rng() % 4 == 0) text += static_cast<char>(rng() % 256);
    record.fields.push_back(text);
    record.fields.push_back(BigEndian(rng() % 50, 4));
    size_t size = rng() % 12;
    const uint32_t pick = rng() % 100;
    if (pick < 10) size = 0;
    if (bigFields && pick >= 90 && pick < 96) size = 200;
    if (bigFields && pick >= 96 && pick < 98) size = 40000;
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() % 4);
    record.fields.push_back(bytes);
    record.value = BigEndian(i, 8) + BigEndian(static_cast<uint32_t>(rng()), 4);
    out.push_back(record);
  }
  return out;
}

// Names of the sort's temporary files in `dir`.
inline std::vector<std::string> SortFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : idxtest::Names(dir)) {
    if (name.find("_part") != std::string::npos || name.find("_merged") != std::string::npos) {
      out.push_back(name);
    }
  }
  return out;
}

// A disk that fills: writes to files matching `pattern` fail with ENOSPC
// from the `nth` matching write on (all later ones too). Faults end with the
// object.
class DiskFull {
 public:
  explicit DiskFull(const std::string& pattern, unsigned nth = 1) {
    ZoFileFaults::Rule rule;
    rule.op = ZoFileFaults::Op::kWrite;
    rule.pathPattern = pattern;
    rule.nth = nth;
    rule.times = 0;
    rule.error = ENOSPC;
    m_rule = ZoFileFaults::Add(rule);
  }
  unsigned Fired() const { return ZoFileFaults::Fired(m_rule); }

 private:
  ZoFileFaults::Scope m_scope;
  int m_rule = 0;
};

}  // namespace sorttest
