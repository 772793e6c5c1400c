// CNMessageBaseFileHandler: appends message records to a binary file and
// reads them back, one frame per record:
//
//   frame := u32 marker 0x314d4e43 ("CNM1"), u32 length, binary form
//
// little-endian, the length counting the binary form (CNMessageBase.h) only.
// A frame is self-delimiting: a reader placed where a frame begins reads that
// record and stops right after it. Bytes written to the file outside the
// handler are neither framed nor checksummed.
//
// Checksum: when `crc` is set, every byte of every frame written (on
// success) or read (a whole frame, before it is decoded) passes through it.
//
// GetObjectFromFile results: 0 with a new record of the class its tag names
// (the caller owns it); 2 when the position is at (or past) the end of the
// file; otherwise a CNMessageResult (never 0 or 2): a frame cut short, a bad
// marker, a length running past the end of the file or above
// CNMessageBase::kMaxBinaryBytes, a corrupt record, a tag no class is
// registered for, a failed read, or no memory for the frame (kCNErrInternal;
// a frame is read whole at its length only once that length is known to fit
// in what the file still holds, and a failed allocation is returned, never
// thrown). After a failure the position
// is back at the start of the frame and GetLastError() says what went wrong.
//
// Ownership: `file` and `crc` are borrowed (set by the user, who keeps them
// alive and closes the file); the handler owns only its buffer, which the
// destructor releases.
// Thread contract: REQUIRES external synchronization (and so does the file).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/CZoCRC.h"
#include "platform/base/CZoError.h"
#include "platform/msg/BinaryBuffer.h"
#include "platform/msg/CNMessageBase.h"

class CZoFile;

class CNMessageBaseFileHandler {
 public:
  static constexpr uint32_t kFrameMarker = 0x314d4e43;  // "CNM1" read as bytes
  static constexpr size_t kFrameHeaderBytes = 8;
  // Results besides CNMessageResult.
  static constexpr int kRecordRead = 0;
  static constexpr int kEndOfFile = 2;

  CNMessageBaseFileHandler() = default;
  explicit CNMessageBaseFileHandler(CZoFile* f, CZoCRC64* c = nullptr) : file(f), crc(c) {}
  ~CNMessageBaseFileHandler() = default;
  CNMessageBaseFileHandler(const CNMessageBaseFileHandler&) = delete;
  CNMessageBaseFileHandler& operator=(const CNMessageBaseFileHandler&) = delete;

  // Appends the record, framed, at the file's position. `bytesWritten` (when
  // given) is set to exactly the bytes added to the file, also on failure.
  int AddObjectToFile(const CNMessageBase& record, uint64_t* bytesWritten = nullptr);
  int AddObjectToFile(const CNMessageBase* record, uint64_t* bytesWritten = nullptr);

  // Reads the frame at the file's position; see the results above. `record`
  // is set only with result 0 (null otherwise).
  int GetObjectFromFile(CNMessageBase*& record);
  int GetObjectFromFile(std::unique_ptr<CNMessageBase>& record);

  // Why the last call failed (success after a call that did not).
  const CZoError& GetLastError() const { return m_lastError; }

  CZoFile* file = nullptr;  // borrowed
  BinaryBuffer buffer;      // the frame being written or read
  CZoCRC64* crc = nullptr;  // borrowed; null when no checksum is kept

 private:
  int Fail(int result, CZoError error);

  CZoError m_lastError;
};
