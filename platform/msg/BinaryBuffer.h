// BinaryBuffer: an owned, growable byte buffer that carries the binary form
// of a message record (CNMessageBase::SerializeBinary / UnserializeBinary)
// and the frames of CNMessageBaseFileHandler.
//
// Thread contract: REQUIRES external synchronization.
// Ownership: the buffer owns its bytes; getBuffer() lends them until the next
// change of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class BinaryBuffer {
 public:
  BinaryBuffer() = default;
  BinaryBuffer(const BinaryBuffer&) = default;
  BinaryBuffer& operator=(const BinaryBuffer&) = default;
  BinaryBuffer(BinaryBuffer&&) noexcept = default;
  BinaryBuffer& operator=(BinaryBuffer&&) noexcept = default;
  ~BinaryBuffer() = default;

  // Copies `length` bytes of `data` into the buffer. With `append` false the
  // copy replaces the previous content; with true it is added at the end.
  void deepCopyBuffer(const void* data, size_t length, bool append = false) {
    if (!append) m_bytes.clear();
    if (length) m_bytes.append(static_cast<const char*>(data), length);
  }

  // The bytes (never null; valid until the buffer changes).
  const char* getBuffer() const { return m_bytes.data(); }
  char* getBuffer() { return &m_bytes[0]; }
  size_t getBufferSize() const { return m_bytes.size(); }

  void clear() { m_bytes.clear(); }
  void reserve(size_t bytes) { m_bytes.reserve(bytes); }
  // Releases the memory too (clear() keeps it for reuse).
  void release() { std::string().swap(m_bytes); }

  // The content as a string, for writers that append to the buffer.
  std::string& bytes() { return m_bytes; }
  const std::string& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};
