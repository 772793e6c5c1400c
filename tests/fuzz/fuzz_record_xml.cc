// Fuzzes CNMessageBase::unserialize: any input either fails and leaves the
// record empty, or gives a record whose own text reads back equal.
#include <cstdlib>
#include <string>

#include "platform/records/ActionLogRecords.h"
#include "platform/records/AppRecords.h"

template <typename T>
static void Check(const uint8_t* data, size_t size) {
  T record;
  if (record.unserialize(reinterpret_cast<const char*>(data), size) != 0) {
    if (!record.empty()) std::abort();
    return;
  }
  std::string text;
  if (record.serialize(text, false) != 0) std::abort();
  T again;
  if (again.unserialize(text) != 0 || !(again == record)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check<Indexing::IdxCommandList>(data, size);
  Check<Indexing::StreamInfo>(data, size);
  Check<App::BackupsetsInIndexDBListResp>(data, size);
  return 0;
}
