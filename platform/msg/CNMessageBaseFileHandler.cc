// CNMessageBaseFileHandler: framed records in a file.
#include "platform/msg/CNMessageBaseFileHandler.h"

#include <algorithm>
#include <new>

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
  // The buffer kept from the last frame usually has room for this one, so
  // the form is written straight into it in one pass over the record; the
  // room tried is bounded by the last frame's size so that a buffer grown by
  // a large read is not filled out on every append. Only when that fails is
  // the record measured (which also refuses nesting past 64) and written
  // into a buffer grown once, with an eighth more for the next frame.
  std::string& frame = buffer.bytes();
  size_t payload = CNMessageCodec::kBinaryNoRoom;
  const size_t room = std::min(frame.capacity(), 2 * frame.size() + 4096);
  if (room > kFrameHeaderBytes) {
    frame.resize(room);
    payload =
        CNMessageCodec::TryWriteBinary(record, &frame[kFrameHeaderBytes], room - kFrameHeaderBytes);
  }
  if (payload == CNMessageCodec::kBinaryNoRoom) {
    payload = CNMessageCodec::BinarySize(record);
    if (payload == CNMessageCodec::kBinaryTooDeep) {
      frame.clear();
      return Fail(kCNErrTooDeep,
                  FXErrorUtil::ErrorErrNo(FXLOC, 22, "Cannot encode the record %s [%d]",
                                          record.getTagName().c_str(), kCNErrTooDeep));
    }
    if (payload <= CNMessageBase::kMaxBinaryBytes) {
      try {
        frame.clear();
        frame.reserve(kFrameHeaderBytes + payload + payload / 8);
        frame.resize(kFrameHeaderBytes + payload);
      } catch (const std::bad_alloc&) {
        return Fail(kCNErrInternal,
                    FXErrorUtil::ErrorErrNo(FXLOC, 22, "Cannot encode the record %s [%d]",
                                            record.getTagName().c_str(), kCNErrInternal));
      }
      CNMessageCodec::WriteBinary(record, &frame[kFrameHeaderBytes]);
    }
  }
  if (payload > CNMessageBase::kMaxBinaryBytes) {
    frame.clear();
    return Fail(kCNErrTooLarge,
                FXErrorUtil::ErrorErrNo(FXLOC, 22, "The record %s takes %zu bytes, above the limit",
                                        record.getTagName().c_str(), payload));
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
  std::string& frame = buffer.bytes();
  frame.resize(kFrameHeaderBytes + length);
  std::copy(head, head + kFrameHeaderBytes, frame.begin());
  if (length) {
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
