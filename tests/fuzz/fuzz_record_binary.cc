// Fuzzes the binary form: any input either fails (and leaves the record
// empty) or gives a record whose own bytes read back equal and are stable
// (a known field's ordinal is taken from the schema, so the first write may
// differ from the input there).
#include <cstdlib>
#include <string>

#include "platform/records/ActionLogRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::unique_ptr<CNMessageBase> any = CNMessageBase::FromBinary(bytes, size);
  if (any) {
    BinaryBuffer buffer;
    if (any->SerializeBinary(buffer) != 0) std::abort();
    if (buffer.getBufferSize() != size) std::abort();  // only ordinals may change
    std::unique_ptr<CNMessageBase> again =
        CNMessageBase::FromBinary(buffer.getBuffer(), buffer.getBufferSize());
    if (!again || !(*again == *any)) std::abort();
    BinaryBuffer second;
    if (again->SerializeBinary(second) != 0 || second.bytes() != buffer.bytes()) std::abort();
  }
  Indexing::IdxCommandList list;
  if (list.UnserializeBinary(bytes, size) != 0 && !list.empty()) std::abort();
  return 0;
}
