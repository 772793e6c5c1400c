// Shared set-up of the small-file fuzz targets: one scratch directory per
// process, made the platform root (settings store, lock files), with log
// lines dropped, and a plain writer of the file under test.
//
// Thread contract: libFuzzer calls a target from one thread; Scratch() is
// built once on the first call.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/PlatformRoot.h"
#include "platform/log/EvDebug.h"

namespace fuzzscratch {

class DropLines : public EvLogSink {
 public:
  void Write(const EvLogRecord&) override {}
};

// The scratch directory; the platform root lies below it.
inline const std::string& Scratch() {
  static const std::string dir = [] {
    // In memory where the machine has it: the writers sync every file, and
    // on a disk the syncs would dominate each run.
    char inMemory[] = "/dev/shm/idx_fuzz_files_XXXXXX";
    char onDisk[] = "/tmp/idx_fuzz_files_XXXXXX";
    char* name = ::mkdtemp(inMemory);
    if (name == nullptr) name = ::mkdtemp(onDisk);
    if (name == nullptr) std::abort();
    static const std::string made = name;
    std::atexit([] {
      std::error_code ignored;  // best effort: the run is over
      std::filesystem::remove_all(made, ignored);
    });
    static DropLines sink;
    EvDebug::SetSink(&sink);
    PlatformRoot::SetForTesting(std::string(name) + "/root");
    if (PlatformRoot::Ensure().IsError()) std::abort();
    return std::string(name);
  }();
  return dir;
}

// Replaces the file at `path` with exactly these bytes.
inline void PutFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.good()) std::abort();
}

inline std::string GetFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzzscratch
