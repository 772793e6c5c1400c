/*
 * Implements CZoString's assignment, appending and comparison over a CAutoMemory buffer that holds
 * the characters plus one NUL. Every change builds a whole new buffer and moves it in, and an
 * empty string keeps no buffer at all.
 */
#include "platform/base/CZoString.h"

#include <cstring>

CZoString::CZoString(const char* text) { *this = text; }

CZoString::CZoString(const char* text, size_t length) { Assign(text, length); }

CZoString::CZoString(const std::string& text) { Assign(text.data(), text.size()); }

CZoString& CZoString::operator=(const char* text) {
  Assign(text, text ? std::strlen(text) : 0);
  return *this;
}

CZoString& CZoString::operator=(const std::string& text) {
  Assign(text.data(), text.size());
  return *this;
}

// A null pointer or a zero length frees the buffer. Otherwise length + 1 value-initialised chars
// are allocated, so after `length` bytes are copied the last char is already the NUL terminator.
void CZoString::Assign(const char* text, size_t length) {
  if (text == nullptr || length == 0) {
    m_storage.Free();
    m_length = 0;
    return;
  }
  CAutoMemory<char> storage(length + 1);
  std::memcpy(storage.Ptr(), text, length);
  m_storage = std::move(storage);
  m_length = length;
}

// A new buffer of old + new + 1 chars is filled and then moved in; for example, "ab" plus "cde"
// gives a 6-char buffer holding "abcde" and its NUL. The old buffer is released only after the
// copy.
CZoString& CZoString::Append(const char* text, size_t length) {
  if (text == nullptr || length == 0) return *this;
  const size_t old_length = static_cast<size_t>(m_length);
  CAutoMemory<char> storage(old_length + length + 1);
  if (old_length) std::memcpy(storage.Ptr(), m_storage.Ptr_const(), old_length);
  std::memcpy(storage.Ptr() + old_length, text, length);
  m_storage = std::move(storage);
  m_length = old_length + length;
  return *this;
}

CZoString& CZoString::operator+=(const char* text) {
  return Append(text, text ? std::strlen(text) : 0);
}

// Lengths are compared first, so memcmp reads only within both buffers; two empty strings compare
// equal through their "" literals.
bool CZoString::operator==(const CZoString& other) const {
  return m_length == other.m_length &&
         std::memcmp(c_str(), other.c_str(), static_cast<size_t>(m_length)) == 0;
}
