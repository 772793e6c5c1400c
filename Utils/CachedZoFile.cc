#include "Utils/CachedZoFile.h"

#include <cerrno>
#include <cstdlib>

#include "Utils/DbgLogger.h"

namespace I2 {

namespace {

// malloc(0) may give null; a zero capacity still gets a real block.
char* AllocateBuffer(unsigned int capacity) {
  return static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity));
}

CZoError NoBuffer(const FXCodeLocation& location, const char* what) {
  return FXErrorUtil::ErrorErrNo(
      location, EINVAL, "%s has no buffer: it was not initialised or its allocation failed", what);
}

}  // namespace

// ---------------------------------------------------------------------------
// SeqBufferedFileWriter

SeqBufferedFileWriter::~SeqBufferedFileWriter() {
  // Only a writer that still holds bytes touches its file: a caller that
  // flushed may already have closed (or destroyed) it.
  if (m_used > 0 && m_file != nullptr) {
    const uint32_t pending = m_used;
    CZoError error = Flush();
    if (error.IsError()) {
      I2::Utils::DbgLogger logger;
      IDX_ERROR_LOG(logger, "[%u] buffered bytes for [%s] could not be written: %s", pending,
                    m_file->GetName(), error.AsString().c_str());
    }
  }
  std::free(m_buffer);
}

CZoError SeqBufferedFileWriter::Initialize(CZoFile* file, unsigned int capacity) {
  if (file == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "SeqBufferedFileWriter bound to no file");
  }
  if (m_used > 0 && m_file != nullptr) {
    // Bytes of the earlier file are written before the writer moves on.
    CZoError error = WriteToDisk();
    if (error.IsError()) return error.Push(FXLOC);
  }
  if (m_buffer != nullptr && m_capacity != capacity) {
    std::free(m_buffer);
    m_buffer = nullptr;
  }
  m_file = file;
  m_used = 0;
  m_capacity = capacity;
  m_lastError = CZoError::Success();
  if (m_buffer == nullptr) m_buffer = AllocateBuffer(capacity);
  CZoError position = file->Tell(m_bytesWritten);
  if (m_buffer == nullptr) {
    // No room at all, so that Write never reaches the missing buffer.
    m_capacity = 0;
    return FXErrorUtil::LibraryError(
        FXLOC, "Can't allocate memory for SeqBufferedWriter while compaction");
  }
  return position;
}

CZoError SeqBufferedFileWriter::WriteSlow(const char* data, unsigned int length) {
  if (length == 0) return CZoError::Success();
  if (m_buffer == nullptr || m_file == nullptr) return NoBuffer(FXLOC, "SeqBufferedFileWriter");
  CZoError error = WriteToDisk();
  if (error.IsError()) return error.Push(FXLOC);
  if (length < m_capacity) {
    std::memcpy(m_buffer, data, length);
    m_used = length;
    return CZoError::Success();
  }
  // A piece at least as large as the buffer goes straight to the file.
  uint32_t written = 0;
  error = m_file->Write(data, length, &written);
  m_bytesWritten += written;
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

char* SeqBufferedFileWriter::GetWriteBuffer(unsigned int length) {
  if (m_buffer == nullptr || m_file == nullptr) {
    m_lastError = NoBuffer(FXLOC, "SeqBufferedFileWriter");
    return nullptr;
  }
  if (length > m_capacity) {
    m_lastError = FXErrorUtil::InvalidArgument(
        FXLOC, "Reservation of [%u] bytes exceeds the buffer of [%u]", length, m_capacity);
    return nullptr;
  }
  if (length > m_capacity - m_used) {
    CZoError error = WriteToDisk();
    if (error.IsError()) {
      m_lastError = error.Push(FXLOC);
      return nullptr;
    }
  }
  char* reserved = m_buffer + m_used;
  m_used += length;
  return reserved;
}

// ---------------------------------------------------------------------------
// SeqBufferedFileReader

SeqBufferedFileReader::~SeqBufferedFileReader() { std::free(m_buffer); }

CZoError SeqBufferedFileReader::Initialize(CZoFile* file, unsigned int capacity) {
  if (file == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "SeqBufferedFileReader bound to no file");
  }
  if (m_buffer != nullptr && m_capacity != capacity) {
    std::free(m_buffer);
    m_buffer = nullptr;
  }
  m_file = file;
  m_eof = false;
  m_offset = file->Position();
  m_pos = 0;
  m_avail = 0;
  m_capacity = capacity;
  m_lastError = CZoError::Success();
  if (m_buffer == nullptr) {
    m_buffer = AllocateBuffer(capacity);
    if (m_buffer == nullptr) {
      return FXErrorUtil::LibraryError(FXLOC, "Can't allocate memory for SeqBufferedFileReader");
    }
  }
  return CZoError::Success();
}

void SeqBufferedFileReader::setOffset(long offset) {
  m_offset = offset;
  m_pos = 0;
  m_avail = 0;
  m_eof = false;
}

const char* SeqBufferedFileReader::ReadSlow(unsigned int length, unsigned int& got, bool& end) {
  if (m_buffer == nullptr || m_file == nullptr) {
    m_lastError = NoBuffer(FXLOC, "SeqBufferedFileReader");
    end = true;
    return nullptr;
  }
  if (length == 0) {
    got = 0;
    return m_buffer + m_pos;
  }
  if (!m_eof) {
    // Keep the unread tail and fill the whole free part in one read.
    if (m_pos != 0) {
      if (m_avail > 0) std::memmove(m_buffer, m_buffer + m_pos, m_avail);
      m_offset += m_pos;
      m_pos = 0;
    }
    const uint32_t wanted = m_capacity - m_avail;
    uint32_t count = 0;
    CZoError error = m_file->Read(m_buffer + m_avail, wanted, &count);
    // Bytes read before a failure are kept: the file's position has moved
    // past them.
    m_avail += count;
    if (error.IsError()) {
      m_lastError = error.Push(FXLOC);
      end = true;
      return nullptr;
    }
    if (count < wanted) m_eof = true;
  }
  const char* data = m_buffer + m_pos;
  if (length <= m_avail) {
    m_pos += length;
    m_avail -= length;
    got = length;
  } else {
    end = true;
    got = m_avail;
    m_pos += m_avail;
    m_avail = 0;
  }
  return data;
}

// ---------------------------------------------------------------------------
// TCachedCZoFileReader

TCachedCZoFileReader::TCachedCZoFileReader(unsigned int bufferSize) : m_bufSize(bufferSize) {}

template <typename OpenFn>
CZoError TCachedCZoFileReader::OpenWith(OpenFn open) {
  CZoError error = open();
  if (error.IsError()) return error;
  uint64_t size = 0;
  error = CZoFile::Size(size);
  if (error.IsError()) {
    (void)CZoFile::Close();  // the size failure is what we report; nothing was written
    return error;
  }
  m_fileSize = size;
  error = m_reader.Initialize(this, m_bufSize);
  if (error.IsError()) {
    (void)CZoFile::Close();  // the allocation failure is what we report
    return error;
  }
  return CZoError::Success();
}

CZoError TCachedCZoFileReader::Open(const char* path, int flags, int mode) {
  CZoError error = OpenWith([&] { return CZoFile::Open(path, flags, mode); });
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError TCachedCZoFileReader::Open(const char* path, int flags, int mode, int reserved) {
  CZoError error = OpenWith([&] { return CZoFile::Open(path, flags, mode, reserved); });
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError TCachedCZoFileReader::Open(const char* path, const char* modeText) {
  CZoError error = OpenWith([&] { return CZoFile::Open(path, modeText); });
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError TCachedCZoFileReader::ReadSlow(void* destination, unsigned int length, unsigned int* got) {
  if (got != nullptr) *got = 0;
  if (!IsValid()) return NotOpen("Read");
  if (length == 0) return CZoError::Success();
  if (length > m_bufSize) return ReadDirect(static_cast<char*>(destination), length, got);
  if (!m_reader.HasBuffer()) return NoBuffer(FXLOC, "TCachedCZoFileReader");
  unsigned int count = 0;
  bool end = false;
  const char* data = m_reader.Read(length, count, end);
  if (data == nullptr) {
    CZoError error = m_reader.LastError();
    return error.Push(FXLOC);
  }
  std::memcpy(destination, data, count);
  if (got != nullptr) *got = count;
  return CZoError::Success();
}

CZoError TCachedCZoFileReader::ReadDirect(char* destination, unsigned int length,
                                          unsigned int* got) {
  // The file object stands past the buffered bytes: hand those out first,
  // then read the rest from where the file stands.
  const offset start = m_reader.Position();
  const uint32_t fromBuffer = m_reader.m_avail;  // below length: avail <= bufSize < length
  if (fromBuffer > 0) std::memcpy(destination, m_reader.m_buffer + m_reader.m_pos, fromBuffer);
  uint32_t direct = 0;
  CZoError error = CZoFile::Read(destination + fromBuffer, length - fromBuffer, &direct);
  if (error.IsError()) {
    // Back to where the call started; the buffered bytes are read again.
    // A seek of an open file to a non-negative offset cannot fail.
    (void)CZoFile::Seek(start, kFromStart);
    m_reader.setOffset(start);
    return error.Push(FXLOC);
  }
  m_reader.setOffset(CZoFile::Position());
  if (got != nullptr) *got = fromBuffer + direct;
  return CZoError::Success();
}

CZoError TCachedCZoFileReader::Read(void* destination, unsigned int length) {
  const offset start = Position();
  unsigned int got = 0;
  CZoError error = Read(destination, length, &got);
  if (error.IsError()) return error.Push(FXLOC);
  if (got < length) {
    error = Seek(start, kFromStart);
    if (error.IsError()) return error.Push(FXLOC);
    return FXErrorUtil::ErrorErrNo(FXLOC, ENODATA,
                                   "Read of [%u] bytes at [%lld] from [%s] found only [%u]", length,
                                   static_cast<long long>(start), GetName(), got);
  }
  return CZoError::Success();
}

CZoError TCachedCZoFileReader::ReadNoCopySlow(void** out, unsigned int length, unsigned int* got) {
  if (length > m_bufSize) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 7,
                                   "Buffer [%u] is too smal for reading [%u] bytes from [%s]",
                                   m_bufSize, length, GetName());
  }
  if (got != nullptr) *got = 0;
  if (!IsValid()) return NotOpen("ReadNoCopy");
  if (!m_reader.HasBuffer()) return NoBuffer(FXLOC, "TCachedCZoFileReader");
  unsigned int count = 0;
  bool end = false;
  const char* data = m_reader.Read(length, count, end);
  if (data == nullptr) {
    CZoError error = m_reader.LastError();
    return error.Push(FXLOC);
  }
  *out = const_cast<char*>(data);
  if (got != nullptr) *got = count;
  return CZoError::Success();
}

CZoError TCachedCZoFileReader::Seek(offset off, int origin, offset* result) {
  if (!IsValid()) return NotOpen("Seek");
  offset target = 0;
  CZoError error;
  if (origin == kFromCurrent) {
    // From the next byte a read returns, not from the file object's position.
    offset from = 0;
    if (__builtin_add_overflow(m_reader.Position(), off, &from) || from < 0) {
      return FXErrorUtil::InvalidArgument(
          FXLOC, "Seek by [%lld] from [%lld] in [%s] leaves the file", static_cast<long long>(off),
          static_cast<long long>(m_reader.Position()), GetName());
    }
    error = CZoFile::Seek(from, kFromStart, &target);
  } else {
    error = CZoFile::Seek(off, origin, &target);
  }
  if (error.IsError()) return error.Push(FXLOC);
  m_reader.setOffset(target);
  if (result != nullptr) *result = target;
  return CZoError::Success();
}

void TCachedCZoFileReader::setEOF() {
  m_reader.m_avail = 0;
  m_reader.m_eof = true;
  if (m_reader.m_file != nullptr && IsValid()) {
    // The caller ends the reading on purpose; nothing was written, so a
    // failed close loses nothing.
    (void)CZoFile::Close();
  }
}

CZoError TCachedCZoFileReader::Close() {
  CZoError error = CZoFile::Close();
  // Nothing buffered survives the file: a later read must not hand out bytes
  // of a closed (or replaced) file.
  m_reader.setOffset(0);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

}  // namespace I2
