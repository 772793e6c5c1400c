// Fuzzes the binary form: any input either fails (and leaves the record
// empty) or gives a record whose own bytes read back equal and are stable
// (a known field's ordinal is taken from the schema, so the first write may
// differ from the input there); the same input read into a record that held
// other content gives the same result, an equal record and the same bytes in
// both forms.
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
  const int fresh = list.UnserializeBinary(bytes, size);
  if (fresh != 0 && !list.empty()) std::abort();
  // Reading into a record that holds the last input's content (which the
  // reader reuses) gives what reading into an empty one gives.
  static Indexing::IdxCommandList* reused = new Indexing::IdxCommandList();
  if (reused->UnserializeBinary(bytes, size) != fresh || !(*reused == list)) std::abort();
  if (fresh == 0) {
    std::string freshBytes, reusedBytes, freshText, reusedText;
    if (list.AppendBinary(freshBytes) != 0 || reused->AppendBinary(reusedBytes) != 0 ||
        freshBytes != reusedBytes) {
      std::abort();
    }
    if (list.serialize(freshText, false) != reused->serialize(reusedText, false) ||
        freshText != reusedText) {
      std::abort();
    }
  }
  if (fresh != 0) {
    static const std::string kept = [] {
      Indexing::IdxCommandList full;
      for (int i = 0; i < 3; ++i) {
        Indexing::IdxCommand& command = full.mutableCommands().appendNew();
        command.item().fsItem().setPath("kept " + std::to_string(i));
        command.setCmdType(i);
      }
      std::string out;
      (void)full.AppendBinary(out);
      return out;
    }();
    (void)reused->UnserializeBinary(kept.data(), kept.size());
  }
  return 0;
}
