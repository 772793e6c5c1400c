// bstring: the platform's byte string, a blob of raw bytes kept in a
// std::string. Thread contract: REQUIRES external synchronization.
#pragma once

#include <cstddef>
#include <string>

class bstring {
 public:
  bstring() = default;
  bstring(const void* data, size_t size) : m_bytes(static_cast<const char*>(data), size) {}
  explicit bstring(std::string bytes) : m_bytes(std::move(bytes)) {}

  const char* c_str() const { return m_bytes.c_str(); }
  size_t size() const { return m_bytes.size(); }
  const std::string& str() const { return m_bytes; }
  std::string& str() { return m_bytes; }

  bool operator==(const bstring& other) const { return m_bytes == other.m_bytes; }
  bool operator!=(const bstring& other) const { return m_bytes != other.m_bytes; }

 private:
  std::string m_bytes;
};
