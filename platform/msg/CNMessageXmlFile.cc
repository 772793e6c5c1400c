// CNMessageBase's whole-file XML reader and writer.
#include <algorithm>
#include <new>

#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageCodec.h"

int CNMessageBase::dumpXmlToFile(CZoFile& file) const {
  std::string text;
  const int result = serialize(text, true);
  if (result != kCNOk) return result;
  // The text is bounded by kMaxXmlBytes, so one 32-bit write carries it.
  CZoError error = file.Write(text.data(), static_cast<uint32_t>(text.size()));
  return error.IsError() ? kCNErrIO : kCNOk;
}

int CNMessageBase::readXmlFromFile(CZoFile& file) {
  clear();
  uint64_t size = 0;
  if (file.Size(size).IsError()) return kCNErrIO;
  const uint64_t position = static_cast<uint64_t>(std::max<CZoFile::offset>(file.Position(), 0));
  const uint64_t left = size > position ? size - position : 0;
  if (left > kMaxXmlBytes) return kCNErrTooLarge;
  // The size is what the file holds now, within the limit: the text is read
  // whole at once; memory that cannot be had is an error, never an exception
  // out of the library.
  std::string text;
  try {
    text.resize(static_cast<size_t>(left));
  } catch (const std::bad_alloc&) {
    return kCNErrInternal;
  }
  uint32_t got = 0;
  if (left > 0 && file.Read(&text[0], static_cast<uint32_t>(left), &got).IsError()) {
    return kCNErrIO;
  }
  text.resize(got);  // the file may have shrunk meanwhile
  return unserialize(text);
}
