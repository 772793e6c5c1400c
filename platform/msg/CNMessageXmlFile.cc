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
  // The text grows as it is read, not as the file's size claims (a sparse
  // file claims any size for free); memory that cannot be had is an error,
  // never an exception out of the library.
  std::string text;
  try {
    for (size_t have = 0; have < left;) {
      const size_t step = std::min(static_cast<size_t>(left) - have,
                                   std::max(have, static_cast<size_t>(64 * 1024)));
      text.resize(have + step);
      uint32_t got = 0;
      if (file.Read(&text[have], static_cast<uint32_t>(step), &got).IsError()) return kCNErrIO;
      have += got;
      text.resize(have);
      if (got < step) break;  // the file may have shrunk meanwhile
    }
  } catch (const std::bad_alloc&) {
    return kCNErrInternal;
  }
  return unserialize(text);
}
