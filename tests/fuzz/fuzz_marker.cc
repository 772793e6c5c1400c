// Fuzzes the migration-marker reader against a plain model of its rules:
// lines end at a line feed or the end; a NUL, an empty line, a line without
// "=" or one of 9,999 bytes or more is an error; "source"/"target" keys set
// their value (the last wins) unless it is empty; other lines with a value
// are kept in order.
#include <cstdlib>
#include <list>
#include <string>

#include "storage/CatalogMigrationUtils.h"
#include "tests/fuzz/FuzzScratch.h"

namespace {

struct Outcome {
  bool ok = true;
  std::list<std::string> other;
  std::string source = "S0";
  std::string target = "T0";
};

Outcome Model(const std::string& content) {
  Outcome out;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    const size_t nul = line.find('\0');
    if (nul != std::string::npos && nul < 9999) return out.ok = false, out;
    if (line.size() >= 9999) return out.ok = false, out;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return out.ok = false, out;
    const std::string value = line.substr(equals + 1);
    if (value.empty()) continue;
    if (line.compare(0, 6, "source") == 0) {
      out.source = value;
    } else if (line.compare(0, 6, "target") == 0) {
      out.target = value;
    } else {
      out.other.push_back(line);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzscratch::Scratch() + "/disabled.dbs";
  const std::string content(reinterpret_cast<const char*>(data), size);
  fuzzscratch::PutFile(path, data, size);
  Outcome got;
  got.other.push_back("stale");
  const CZoError error =
      I2::Utils::TCacheGuidHelper::readMigrationMarkerFile(path, got.other, got.source, got.target);
  const Outcome expected = Model(content);
  if (error.IsError() == expected.ok) std::abort();
  if (!expected.ok) return 0;  // the outputs then hold what the lines before stored
  if (got.other != expected.other || got.source != expected.source ||
      got.target != expected.target) {
    std::abort();
  }
  return 0;
}
