// Fuzzes the machine-state reader over a state file holding the input: a
// file of exactly 16 bytes is read as it is; any other is replaced by a
// fresh "on" state of 16 bytes. Either way the call succeeds and leaves a
// 16-byte file.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Utils/MachineState.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/fuzz/FuzzScratch.h"

namespace {

const std::string& StateFile() {
  static const std::string path = [] {
    const std::string cache = fuzzscratch::Scratch() + "/cache";
    std::filesystem::create_directories(cache + "/Temp");
    JXPlatformInfo store;
    if (!store.setRegString("~Machines\\fuzz", "INDEXCACHE", cache.c_str())) std::abort();
    return cache + "/Temp/.machineStateFile";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzscratch::PutFile(StateFile(), data, size);
  I2::MachineStateInfo info = {-7, -7};
  if (I2::Utils::GetMachineState("fuzz", info).IsError()) std::abort();
  const std::string after = fuzzscratch::GetFile(StateFile());
  if (after.size() != 16) std::abort();
  if (size == 16) {
    int32_t state;
    int64_t time;
    std::memcpy(&state, data, 4);
    std::memcpy(&time, data + 8, 8);
    if (info.state != state || info.time != time) std::abort();
    if (after != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  } else if (info.state != 0) {
    std::abort();
  }
  return 0;
}
