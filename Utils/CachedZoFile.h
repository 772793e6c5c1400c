// Buffered sequential file reading and writing for long runs of small
// records (the external sort's partition and merge files).
//
//  - SeqBufferedFileWriter collects writes in a heap buffer and writes it to
//    its file in large pieces; GetWriteBuffer lets a caller build a record in
//    place.
//  - SeqBufferedFileReader reads ahead into a heap buffer and hands out
//    pointers into it, so a small read costs neither a copy nor a system call.
//  - TCachedCZoFileReader is a file object that owns such a reader and offers
//    the platform file's operations with buffered reads, and zero-copy reads
//    (ReadNoCopy).
//
// Reader invariants: the next byte handed out lies at file offset
// offset + pos; the file object's own position is offset + pos + avail (it
// stands past the bytes read ahead); pos + avail <= capacity.
//
// Failures, long reads and seeks:
//  - A refill that fails is an error, never an end of file: the reader's Read
//    returns null (see LastError()), the cached reader's Read and ReadNoCopy
//    return the platform's error, and the next call tries the file again.
//    Bytes read before the failure stay buffered, so no byte is lost or read
//    twice.
//  - A read longer than the buffer first hands out the bytes still buffered,
//    then reads the rest straight from the file; it never skips them.
//  - Seek with origin 1 moves from the reader's position (the next byte a
//    read returns), not from the file object's, which stands past the bytes
//    read ahead. Seek stores the resulting position when given a pointer.
//  - A failed read leaves the reader's position where it was.
//  - A writer whose file write fails keeps every byte not yet written (only
//    the prefix the file took is dropped, so a retried Flush neither loses
//    nor repeats a byte); its destructor logs, at level -1, bytes it could
//    not write. Callers that care call Flush and check it.
//  - A writer or reader without a buffer (never initialised, or its
//    allocation failed) refuses with error 22 instead of touching memory.
//  - TCachedCZoFileReader::Open closes the file again when a step after the
//    platform's open fails, so a failed Open leaves the object closed.
//  - The reader starts at the file's current position (0 for a file just
//    opened), so Tell stays exact for a file that was positioned before.
//
// Reads through TCachedCZoFileReader follow the platform file's convention:
// Read(buffer, n, &got) is counted (got < n only at the end of the file, and
// got may be null); Read(buffer, n) is strict (fewer than n bytes is error 61
// and the position does not move).
//
// Thread contract: REQUIRES external synchronization: each object, with its
// file, is used by one thread at a time.
//
// Ownership: the writer and the reader own their buffers and borrow their
// CZoFile, which must stay alive (and, for the writer, open) while they hold
// bytes for it. The writer never opens or closes its file. A pointer handed
// out by SeqBufferedFileReader::Read or ReadNoCopy stays valid until the next
// read, seek, open, close or destruction of the object that gave it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/base/CZoError.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"

namespace I2 {

class TCachedCZoFileReader;

class SeqBufferedFileWriter {
 public:
  SeqBufferedFileWriter() = default;
  ~SeqBufferedFileWriter();
  SeqBufferedFileWriter(const SeqBufferedFileWriter&) = delete;
  SeqBufferedFileWriter& operator=(const SeqBufferedFileWriter&) = delete;

  // Binds the open file and allocates `capacity` bytes; bytesWritten starts
  // at the file's position. 1001 "Can't allocate memory for SeqBufferedWriter
  // while compaction" when the buffer cannot be had. A writer that already
  // holds bytes writes them to its earlier file first.
  CZoError Initialize(CZoFile* file, unsigned int capacity);

  // Copies a piece smaller than the free room into the buffer. A piece that
  // does not fit first makes the buffered bytes go to the file; then it is
  // buffered when smaller than the capacity, or written straight to the file.
  // Because the comparisons are strict, Write never fills the buffer to its
  // last byte.
  CZoError Write(const char* data, unsigned int length) {
    if (length < m_capacity - m_used && length != 0) {
      std::memcpy(m_buffer + m_used, data, length);
      m_used += length;
      return CZoError::Success();
    }
    return WriteSlow(data, length);
  }

  // Reserves `length` bytes for the caller to fill before its next call on
  // the writer; null when `length` exceeds the capacity or the buffered bytes
  // cannot be written to make room (LastError() says why). A reservation may
  // end exactly at the capacity.
  char* GetWriteBuffer(unsigned int length);

  // Writes the buffered bytes to the file.
  CZoError WriteToDisk() {
    if (m_used == 0) return CZoError::Success();
    uint32_t written = 0;
    CZoError error = m_file->Write(m_buffer, m_used, &written);
    if (written > 0) {
      // The file took these bytes whatever else happened: drop them, so that
      // a retry continues where the file stopped.
      m_bytesWritten += written;
      m_used -= written;
      if (m_used > 0) std::memmove(m_buffer, m_buffer + written, m_used);
    }
    if (error.IsError()) return error.Push(FXLOC);
    return CZoError::Success();
  }

  // WriteToDisk, then the file's own Flush. Success when no file is bound.
  CZoError Flush() {
    if (m_file == nullptr) return CZoError::Success();
    CZoError error = WriteToDisk();
    if (error.IsError()) return error.Push(FXLOC);
    error = m_file->Flush();
    if (error.IsError()) return error.Push(FXLOC);
    return CZoError::Success();
  }

  // The file's position at Initialize plus every byte written to it since.
  uint64_t BytesWritten() const { return m_bytesWritten; }
  // Bytes waiting in the buffer.
  uint32_t Buffered() const { return m_used; }
  uint32_t Capacity() const { return m_capacity; }
  // Why the last GetWriteBuffer returned null.
  const CZoError& LastError() const { return m_lastError; }

 private:
  CZoError WriteSlow(const char* data, unsigned int length);

  CZoFile* m_file = nullptr;  // borrowed; set by Initialize
  char* m_buffer = nullptr;   // m_capacity bytes from malloc; owned
  uint32_t m_used = 0;        // bytes at the start of m_buffer not yet written
  uint32_t m_capacity = 0;
  uint64_t m_bytesWritten = 0;
  CZoError m_lastError;
};

class SeqBufferedFileReader {
 public:
  SeqBufferedFileReader() = default;
  ~SeqBufferedFileReader();
  SeqBufferedFileReader(const SeqBufferedFileReader&) = delete;
  SeqBufferedFileReader& operator=(const SeqBufferedFileReader&) = delete;

  // Binds the open file, empties the reader and allocates `capacity` bytes
  // (a buffer of the same size is kept from an earlier Initialize). 1001
  // "Can't allocate memory for SeqBufferedFileReader" when it cannot be had.
  CZoError Initialize(CZoFile* file, unsigned int capacity);

  // Hands out the next `length` bytes as a pointer into the buffer, refilling
  // it when they are not all buffered. Fewer bytes (got < length) with `end`
  // set to true at the end of the file, and for a request longer than the
  // capacity, which never gets more than the capacity. Null with `end` true
  // when the refill failed (LastError() holds the error; nothing is handed
  // out and the next call tries again) or the reader has no buffer. `end` is
  // only ever set to true; callers clear it before the call.
  const char* Read(unsigned int length, unsigned int& got, bool& end) {
    if (length <= m_avail && length != 0) {
      const char* data = m_buffer + m_pos;
      m_pos += length;
      m_avail -= length;
      got = length;
      return data;
    }
    return ReadSlow(length, got, end);
  }

  // The file has been positioned at `offset`: the reader starts there, with
  // nothing buffered.
  void setOffset(long offset);

  // True once a refill reached the end of the file and every byte read has
  // been handed out.
  bool isEof() const { return m_avail == 0 && m_eof; }

  // The file offset of the next byte a read hands out.
  int64_t Position() const { return m_offset + static_cast<int64_t>(m_pos); }
  // Bytes read ahead and not yet handed out.
  uint32_t Available() const { return m_avail; }
  bool HasBuffer() const { return m_buffer != nullptr; }
  // The error of the last read that returned null.
  const CZoError& LastError() const { return m_lastError; }

 private:
  friend class TCachedCZoFileReader;

  const char* ReadSlow(unsigned int length, unsigned int& got, bool& end);

  CZoFile* m_file = nullptr;  // borrowed; set by Initialize
  char* m_buffer = nullptr;   // m_capacity bytes from malloc; owned
  bool m_eof = false;         // the last refill reached the end of the file
  int64_t m_offset = 0;       // file offset of m_buffer[0]
  uint32_t m_pos = 0;         // index of the next byte to hand out
  uint32_t m_avail = 0;       // bytes from m_pos on, read and not handed out
  uint32_t m_capacity = 0;
  CZoError m_lastError;
};

class TCachedCZoFileReader : public CZoFile {
 public:
  explicit TCachedCZoFileReader(unsigned int bufferSize);
  ~TCachedCZoFileReader() override = default;

  // The platform's Open, then the file's size, then the reader over this
  // file with the buffer size given at construction. A failure after the
  // platform's open closes the file again.
  CZoError Open(const char* path, int flags, int mode);
  CZoError Open(const char* path, int flags, int mode, int reserved);
  CZoError Open(const char* path, const char* modeText);

  // Copies the next `length` bytes into `destination`; *got (when given)
  // gets the count, short only at the end of the file. A length above the
  // buffer size takes the buffered bytes and reads the rest straight from
  // the file.
  CZoError Read(void* destination, unsigned int length, unsigned int* got) {
    if (length <= m_reader.m_avail && length != 0) {
      std::memcpy(destination, m_reader.m_buffer + m_reader.m_pos, length);
      m_reader.m_pos += length;
      m_reader.m_avail -= length;
      if (got != nullptr) *got = length;
      return CZoError::Success();
    }
    return ReadSlow(destination, length, got);
  }
  // Strict: all `length` bytes or error 61 with the position unchanged.
  CZoError Read(void* destination, unsigned int length);
  CZoError ReadExact(void* destination, unsigned int length) { return Read(destination, length); }

  // Stores through `out` a pointer into the buffer holding the next bytes
  // (valid until the next read, seek, open or close of this object); the
  // count through `got` when given, short only at the end of the file.
  // Error 7 "Buffer [%u] is too smal for reading [%u] bytes from [%s]" when
  // `length` exceeds the buffer size; nothing changes then.
  CZoError ReadNoCopy(void** out, unsigned int length, unsigned int* got) {
    if (length <= m_reader.m_avail && length != 0) {
      *out = m_reader.m_buffer + m_reader.m_pos;
      m_reader.m_pos += length;
      m_reader.m_avail -= length;
      if (got != nullptr) *got = length;
      return CZoError::Success();
    }
    return ReadNoCopySlow(out, length, got);
  }

  // Origin 0 from the start, 1 from the reader's position, 2 from the end.
  // The buffer is emptied and reading goes on at the new position; a failed
  // seek changes nothing.
  CZoError Seek(offset off, int origin, offset* result = nullptr);

  // The offset of the next byte a read returns. Always success.
  template <typename T>
  CZoError Tell(T& position) const {
    static_assert(std::is_integral<T>::value && sizeof(T) == 8, "Tell needs a 64-bit integer");
    position = static_cast<T>(m_reader.Position());
    return CZoError::Success();
  }
  // The same as a plain value (the base's Position is the file object's own
  // position, which stands past the bytes read ahead).
  offset Position() const { return m_reader.Position(); }

  // The file's size now (the base's Size, inherited).
  using CZoFile::Size;

  // True when a refill reached the end and every byte has been handed out.
  // Always success.
  CZoError IsEOF(bool& end) const {
    end = m_reader.isEof();
    return CZoError::Success();
  }

  // Marks the end: nothing more is handed out, and the file is closed.
  void setEOF();

  // Closes the file; the buffer is kept for a later Open of the same size.
  CZoError Close();

  // The file's size when it was last opened.
  uint64_t FileSizeAtOpen() const { return m_fileSize; }
  unsigned int BufferSize() const { return m_bufSize; }

 private:
  template <typename OpenFn>
  CZoError OpenWith(OpenFn open);
  CZoError ReadSlow(void* destination, unsigned int length, unsigned int* got);
  CZoError ReadNoCopySlow(void** out, unsigned int length, unsigned int* got);
  CZoError ReadDirect(char* destination, unsigned int length, unsigned int* got);

  SeqBufferedFileReader m_reader;  // bound to this object's own file by Open
  unsigned int m_bufSize;
  uint64_t m_fileSize = 0;
};

}  // namespace I2
