// CZoString: the platform's string object: a NUL-terminated character buffer
// and a 64-bit length. c_str() never returns null.
// Thread contract: REQUIRES external synchronization.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CAutoMemory.h"

class CZoString {
 public:
  CZoString() = default;
  CZoString(const char* text);  // NOLINT: implicit, as the platform's
  CZoString(const char* text, size_t length);
  CZoString(const std::string& text);  // NOLINT
  CZoString(const CZoString&) = default;
  CZoString& operator=(const CZoString&) = default;
  CZoString(CZoString&&) noexcept = default;
  CZoString& operator=(CZoString&&) noexcept = default;
  CZoString& operator=(const char* text);
  CZoString& operator=(const std::string& text);

  // "" (a static literal) when empty, else the character storage.
  const char* c_str() const { return m_length == 0 ? "" : m_storage.Ptr_const(); }
  operator const char*() const { return c_str(); }  // NOLINT

  uint64_t length() const { return m_length; }
  bool empty() const { return m_length == 0; }
  std::string str() const { return std::string(c_str(), static_cast<size_t>(m_length)); }

  CZoString& Append(const char* text, size_t length);
  CZoString& operator+=(const char* text);
  CZoString& operator+=(const CZoString& text) { return Append(text.c_str(), text.m_length); }

  bool operator==(const CZoString& other) const;
  bool operator!=(const CZoString& other) const { return !(*this == other); }

 private:
  void Assign(const char* text, size_t length);

  CAutoMemory<char> m_storage;  // holds m_length characters and a NUL
  uint64_t m_length = 0;
};
