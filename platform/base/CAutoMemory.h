// CAutoMemory<T>: an owned heap buffer of T with its allocated size.
// Thread contract: REQUIRES external synchronization.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

template <typename T>
class CAutoMemory {
 public:
  CAutoMemory() = default;
  explicit CAutoMemory(size_t count) { Allocate(count); }
  CAutoMemory(const CAutoMemory& other) { *this = other; }
  CAutoMemory& operator=(const CAutoMemory& other) {
    if (this != &other) {
      Allocate(other.m_size);
      if (m_size) std::memcpy(m_buffer.get(), other.m_buffer.get(), m_size * sizeof(T));
    }
    return *this;
  }
  CAutoMemory(CAutoMemory&& other) noexcept
      : m_buffer(std::move(other.m_buffer)), m_size(other.m_size) {
    other.m_size = 0;
  }
  CAutoMemory& operator=(CAutoMemory&& other) noexcept {
    m_buffer = std::move(other.m_buffer);
    m_size = other.m_size;
    other.m_size = 0;
    return *this;
  }

  // Replaces the buffer by one of `count` value-initialised elements.
  void Allocate(size_t count) {
    m_buffer.reset(count ? new T[count]() : nullptr);
    m_size = count;
  }
  void Free() {
    m_buffer.reset();
    m_size = 0;
  }

  // Null when no size has been allocated.
  const T* Ptr_const() const { return m_size ? m_buffer.get() : nullptr; }
  T* Ptr() { return m_size ? m_buffer.get() : nullptr; }
  size_t Size() const { return m_size; }

 private:
  std::unique_ptr<T[]> m_buffer;
  size_t m_size = 0;
};
