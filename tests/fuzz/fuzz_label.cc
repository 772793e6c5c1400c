// Fuzzes the cache label: a label file holding the input reads as its first
// 1024 bytes up to the first NUL; a label written with the input as its text
// reads back as that text (cut the same way) and leaves no other file.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "storage/CatalogMigrationUtils.h"
#include "tests/fuzz/FuzzScratch.h"

namespace {

const std::string& LabelDir() {
  static const std::string dir = [] {
    const std::string path = fuzzscratch::Scratch() + "/labels";
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

std::string Expected(const std::string& content) {
  const std::string head = content.substr(0, I2::Utils::TCacheGuidHelper::kLabelReadBytes);
  return head.substr(0, head.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  I2::Utils::TCacheGuidHelper helper;
  fuzzscratch::PutFile(LabelDir() + "/L.conf", data, size);
  if (helper.readLabel(LabelDir(), "L").IsError()) std::abort();
  if (helper.getCacheGuid() != Expected(content)) std::abort();

  if (helper.writeLabel(LabelDir(), "W", content).IsError()) std::abort();
  if (fuzzscratch::GetFile(LabelDir() + "/W.conf") != content) std::abort();
  if (helper.readLabel(LabelDir(), "W").IsError()) std::abort();
  if (helper.getCacheGuid() != Expected(content)) std::abort();
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(LabelDir())) {
    (void)entry;
    ++entries;
  }
  if (entries != 2) std::abort();  // no temporary file left beside them
  return 0;
}
