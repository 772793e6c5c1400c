// CNMessageBaseFileHandler: framed records in a file.
#include "platform/msg/CNMessageBaseFileHandler.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageCodec.h"

int CNMessageBaseFileHandler::Fail(int result, CZoError error) {
  m_lastError = std::move(error);
  return result;
}

int CNMessageBaseFileHandler::AddObjectToFile(const CNMessageBase* record, uint64_t* bytesWritten) {
  if (record == nullptr) {
    if (bytesWritten) *bytesWritten = 0;
    return Fail(kCNErrStructure, FXErrorUtil::ErrorErrNo(FXLOC, 22, "No record to write"));
  }
  return AddObjectToFile(*record, bytesWritten);
}

int CNMessageBaseFileHandler::AddObjectToFile(const CNMessageBase& record, uint64_t* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  if (file == nullptr || !file->IsValid()) {
    return Fail(kCNErrIO,
                FXErrorUtil::ErrorErrNo(FXLOC, 22, "No open file to write the record to"));
  }
  // The form is written straight into the buffer kept from the last frame,
  // in one pass over the record, the buffer growing only when the record
  // does not fit. The room offered is the last frame's size and an eighth
  // (what the string zero-fills beyond it is paid on every append), within
  // the capacity; a larger record grows it by doubling.
  std::string& frame = buffer.bytes();
  const size_t room = std::max(std::min(frame.capacity(), frame.size() + frame.size() / 8 + 4096),
                               kFrameHeaderBytes + 4096);
  size_t payload = 0;
  int encoded = kCNErrInternal;
  try {
    frame.resize(room);
    encoded = CNMessageCodec::WriteBinaryAt(record, frame, kFrameHeaderBytes,
                                            CNMessageBase::kMaxBinaryBytes, payload);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (encoded != kCNOk) {
    frame.clear();
    if (encoded == kCNErrTooLarge) {
      // Measured for the message; nesting too deep is told first, as a
      // record that cannot be encoded at all.
      const size_t size = CNMessageCodec::BinarySize(record);
      if (size == CNMessageCodec::kBinaryTooDeep) {
        encoded = kCNErrTooDeep;
      } else {
        return Fail(kCNErrTooLarge, FXErrorUtil::ErrorErrNo(
                                        FXLOC, 22, "The record %s takes %zu bytes, above the limit",
                                        record.getTagName().c_str(), size));
      }
    }
    return Fail(encoded, FXErrorUtil::ErrorErrNo(FXLOC, 22, "Cannot encode the record %s [%d]",
                                                 record.getTagName().c_str(), encoded));
  }
  frame.resize(kFrameHeaderBytes + payload);
  auto* head = reinterpret_cast<unsigned char*>(&frame[0]);
  ZoBytes::PutLittle32(head, kFrameMarker);
  ZoBytes::PutLittle32(head + 4, static_cast<uint32_t>(payload));
  // Checksummed while the frame is still in cache; the sum is kept only
  // when the write succeeds.
  CZoCRC64 sum;
  if (crc) {
    sum = *crc;
    sum.UpdateCRC64(head, static_cast<unsigned int>(frame.size()));
  }
  uint32_t written = 0;
  CZoError error = file->Write(frame.data(), static_cast<uint32_t>(frame.size()), &written);
  if (bytesWritten) *bytesWritten = written;
  if (error.IsError()) return Fail(kCNErrIO, error.Push(FXLOC));
  if (crc) *crc = sum;
  m_lastError = CZoError::Success();
  return kRecordRead;
}

int CNMessageBaseFileHandler::GetObjectFromFile(CNMessageBase*& record) {
  std::unique_ptr<CNMessageBase> owned;
  const int result = GetObjectFromFile(owned);
  record = owned.release();
  return result;
}

int CNMessageBaseFileHandler::GetObjectFromFile(std::unique_ptr<CNMessageBase>& record) {
  record.reset();
  if (file == nullptr || !file->IsValid()) {
    return Fail(kCNErrIO, FXErrorUtil::ErrorErrNo(FXLOC, 22, "No open file to read a record from"));
  }
  uint64_t size = 0;
  CZoError error = file->Size(size);
  if (error.IsError()) return Fail(kCNErrIO, error.Push(FXLOC));
  const CZoFile::offset start = file->Position();
  if (start < 0 || static_cast<uint64_t>(start) >= size) {
    m_lastError = CZoError::Success();
    return kEndOfFile;
  }
  const uint64_t left = size - static_cast<uint64_t>(start);
  // Every failure from here puts the position back at the frame's start.
  auto failAt = [&](int result, CZoError why) {
    (void)file->Seek(start, CZoFile::kFromStart);  // a seek to a known offset; nothing to add
    return Fail(result, std::move(why));
  };
  if (left < kFrameHeaderBytes) {
    return failAt(
        kCNErrMalformed,
        FXErrorUtil::ErrorErrNo(FXLOC, 22, "A record frame at offset %lld of [%s] is cut short",
                                static_cast<long long>(start), file->GetName()));
  }
  unsigned char head[kFrameHeaderBytes];
  error = file->ReadExact(head, sizeof(head));
  if (error.IsError()) return failAt(kCNErrIO, error.Push(FXLOC));
  const uint32_t marker = ZoBytes::GetLittle32(head);
  const uint32_t length = ZoBytes::GetLittle32(head + 4);
  if (marker != kFrameMarker) {
    return failAt(kCNErrMalformed,
                  FXErrorUtil::ErrorErrNo(FXLOC, 22, "No record frame at offset %lld of [%s]",
                                          static_cast<long long>(start), file->GetName()));
  }
  if (length > left - kFrameHeaderBytes || length > CNMessageBase::kMaxBinaryBytes) {
    return failAt(kCNErrMalformed, FXErrorUtil::ErrorErrNo(
                                       FXLOC, 22,
                                       "The record frame at offset %lld of [%s] claims %u bytes, "
                                       "more than the file holds",
                                       static_cast<long long>(start), file->GetName(), length));
  }
  // The length fits in what the file still holds (checked above), so the
  // frame is read whole at once; memory that cannot be had is a failed read,
  // never an exception out of the library. A reused buffer keeps its memory.
  std::string& frame = buffer.bytes();
  const size_t total = kFrameHeaderBytes + length;
  try {
    frame.resize(total);
  } catch (const std::bad_alloc&) {
    frame.clear();
    frame.shrink_to_fit();  // empty: nothing to allocate
    return failAt(kCNErrInternal,
                  FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM,
                                          "No memory for the record frame of %u bytes at offset "
                                          "%lld of [%s]",
                                          length, static_cast<long long>(start), file->GetName()));
  }
  std::copy(head, head + kFrameHeaderBytes, frame.begin());
  if (length > 0) {
    error = file->ReadExact(&frame[kFrameHeaderBytes], length);
    if (error.IsError()) return failAt(kCNErrIO, error.Push(FXLOC));
  }
  if (crc) {
    crc->UpdateCRC64(reinterpret_cast<const unsigned char*>(frame.data()),
                     static_cast<unsigned int>(frame.size()));
  }
  CNDecodeError why;
  record = CNMessageCodec::NewFromBinary(frame.data() + kFrameHeaderBytes, length, why);
  if (!record) {
    return failAt(why.result,
                  FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                          "The record frame at offset %lld of [%s] "
                                          "does not hold a record: %s [result %d]",
                                          static_cast<long long>(start), file->GetName(),
                                          why.text.c_str(), why.result));
  }
  m_lastError = CZoError::Success();
  return kRecordRead;
}
