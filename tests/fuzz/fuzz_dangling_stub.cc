// Fuzzes the dangling-stub record reader over a file holding the input: each
// record read is the 8-byte length and exactly three NUL-ended texts that
// fill it, and advances the file by its own size; a refused record leaves
// the object and the file position as they were; a record read writes back
// as the very bytes it came from. The walk always ends.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file/CZoFile.h"
#include "sort/PotentialDanglingStub.h"
#include "tests/fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = fuzzscratch::Scratch() + "/stubs";
  static const std::string output = fuzzscratch::Scratch() + "/stubs.out";
  fuzzscratch::PutFile(input, data, size);
  CZoFile file;
  if (file.Open(input.c_str(), "r").IsError()) std::abort();
  I2::TPotentialDanglingStub stub("before", "the", "first");
  for (size_t n = 0; n <= size; ++n) {  // each record takes at least 11 bytes
    const CZoFile::offset start = file.Position();
    const I2::TPotentialDanglingStub held = stub;
    if (stub.read(file).IsError()) {
      if (file.Position() != start) std::abort();
      if (!(stub == held) || stub.getComponentGuid() != held.getComponentGuid()) std::abort();
      return 0;
    }
    const std::string& a = stub.getDataGuid();
    const std::string& b = stub.getStubGuid();
    const std::string& c = stub.getComponentGuid();
    const size_t bytes = 8 + a.size() + b.size() + c.size() + 3;
    if (file.Position() != start + static_cast<CZoFile::offset>(bytes)) std::abort();
    if (static_cast<size_t>(start) + bytes > size) std::abort();
    uint64_t length = 0;
    std::memcpy(&length, data + start, sizeof(length));
    if (length != bytes - 8) std::abort();
    // The record written again is byte for byte the one read.
    CZoFile out;
    if (out.Open(output.c_str(), "w").IsError() || stub.write(out).IsError() ||
        out.Close().IsError()) {
      std::abort();
    }
    if (fuzzscratch::GetFile(output) !=
        std::string(reinterpret_cast<const char*>(data) + start, bytes)) {
      std::abort();
    }
  }
  std::abort();  // more records than bytes: the reader did not advance
}
