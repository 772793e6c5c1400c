// Fuzzes the readers of ".dbInfo" and ".dbViewProps" over files holding the
// input: a read either fails and leaves the caller's record as it was, or
// gives a record that writes and reads back equal; the directory's lock is
// free after every call.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Utils/IdxNamedMutex.h"
#include "storage/IdxDbPropsFile.h"
#include "tests/fuzz/FuzzScratch.h"

namespace {

const std::string& DbDir() {
  static const std::string dir = [] {
    const std::string path = fuzzscratch::Scratch() + "/cache/JxIdxDB/db";
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

template <typename T>
void Check(const uint8_t* data, size_t size, const std::string& fileName,
           CZoError (*read)(const std::string&, T&), CZoError (*dump)(const std::string&, T&)) {
  fuzzscratch::PutFile(DbDir() + "/" + fileName, data, size);
  T record;
  if (!record.setstring(1, 1, "sentinel", 0x111111)) std::abort();
  const T before = record;
  if (read(DbDir(), record).IsError()) {
    if (!(record == before)) std::abort();
    return;
  }
  if (dump(DbDir(), record).IsError()) std::abort();
  T again;
  if (read(DbDir(), again).IsError() || !(again == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check<Indexing::DbProps>(data, size, ".dbInfo", I2::Utils::ReadDbPropsFromDisk,
                           I2::Utils::DumpDbPropsToDisk);
  Check<Indexing::DbViewProps>(data, size, ".dbViewProps", I2::Utils::ReadDbViewPropsFromDisk,
                               I2::Utils::DumpDbViewPropsToDisk);
  I2::Utils::IdxNamedMutex lock(I2::Utils::DbDirLockName(DbDir()));
  if (!lock.lock(0)) std::abort();  // no call left the lock held
  return 0;
}
