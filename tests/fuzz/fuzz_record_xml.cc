// Fuzzes CNMessageBase::unserialize: any input either fails and leaves the
// record empty, or gives a record whose own text reads back equal; the
// same input read into a record that held other content gives the same
// result, an equal record and the same bytes in both forms. Every input is
// also read through a pugixml document, the path texts not written as our
// writer writes them take, and must give the same result, the same error
// text, an equal record and the same bytes as the direct read.
#include <cstdlib>
#include <string>

#include "platform/msg/CNMessageCodec.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/records/AppRecords.h"

template <typename T>
static std::string ErrorText(const uint8_t* data, size_t size) {
  T record;
  const CZoError error = record.unserializeEx(reinterpret_cast<const char*>(data), size);
  return error.IsError() ? error.AsString() : std::string();
}

template <typename T>
static void Check(const uint8_t* data, size_t size) {
  T record;
  const int result = record.unserialize(reinterpret_cast<const char*>(data), size);
  CNMessageCodec::ReadXmlThroughDocument(true);
  T byDocument;
  const int documentResult = byDocument.unserialize(reinterpret_cast<const char*>(data), size);
  const std::string documentError = ErrorText<T>(data, size);
  CNMessageCodec::ReadXmlThroughDocument(false);
  if (documentResult != result || !(byDocument == record) ||
      documentError != ErrorText<T>(data, size)) {
    std::abort();
  }
  // Reading into a record that holds the last input's content (which the
  // reader reuses) gives what reading into an empty one gives.
  static T* reused = new T();
  if (reused->unserialize(reinterpret_cast<const char*>(data), size) != result ||
      !(*reused == record)) {
    std::abort();
  }
  if (result != 0) {
    if (!record.empty()) std::abort();
    return;
  }
  std::string text;
  if (record.serialize(text, false) != 0) std::abort();
  std::string documentText;
  if (byDocument.serialize(documentText, false) != 0 || documentText != text) std::abort();
  std::string reusedText;
  if (reused->serialize(reusedText, false) != 0 || reusedText != text) std::abort();
  std::string bytes, reusedBytes;
  if (record.AppendBinary(bytes) != reused->AppendBinary(reusedBytes) || bytes != reusedBytes) {
    std::abort();
  }
  T again;
  if (again.unserialize(text) != 0 || !(again == record)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check<Indexing::IdxCommandList>(data, size);
  Check<Indexing::StreamInfo>(data, size);
  Check<App::BackupsetsInIndexDBListResp>(data, size);
  return 0;
}
