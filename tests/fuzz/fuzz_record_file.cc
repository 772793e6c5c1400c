// Fuzzes CNMessageBaseFileHandler::GetObjectFromFile over a file holding the
// input: every call ends in 0 with a record, 2 at the end, or a failure
// without a record, and the walk always ends.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageBaseFileHandler.h"
#include "platform/records/ActionLogRecords.h"

static const std::string& ScratchPath() {
  static const std::string path = [] {
    char name[] = "/tmp/idx_fuzz_frames_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CZoFile file;
  if (file.Open(ScratchPath().c_str(), "w+").IsError()) std::abort();
  if (size && file.Write(data, static_cast<uint32_t>(size)).IsError()) std::abort();
  if (file.Seek(0, CZoFile::kFromStart).IsError()) std::abort();
  CZoCRC64 crc;
  CNMessageBaseFileHandler handler(&file, &crc);
  for (size_t n = 0; n <= size; ++n) {  // each record takes at least one byte
    std::unique_ptr<CNMessageBase> record;
    const int result = handler.GetObjectFromFile(record);
    if ((result == 0) != (record != nullptr)) std::abort();
    if (result != 0) return 0;
  }
  std::abort();  // more records than bytes: the reader did not advance
}
