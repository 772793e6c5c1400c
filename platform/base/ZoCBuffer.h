// Copying a text into a caller's fixed-size C buffer, whole or not at all:
// a value that does not fit is refused rather than cut short, since a
// shortened host name or path would name something else.
// Thread contract: stateless.
#pragma once

#include <cstring>
#include <string>

// False (buffer untouched) for a null or non-positive buffer, or a text that
// with its NUL does not fit.
inline bool ZoCopyToBuffer(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0 || text.size() >= static_cast<size_t>(size)) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}
