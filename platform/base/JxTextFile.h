// JxReadTextFile: reads a small file whole, for the library's few reads of
// system information files such as "/proc/meminfo".
//
// The file is read until its end, not by its size, so files of the proc file
// system (whose size reads as 0) work. At most `maxBytes` are read; a longer
// file gives its first `maxBytes`.
//
// Thread contract: stateless, safe for concurrent access.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/CZoError.h"

// Replaces *text with the file's bytes. A file that cannot be opened or read
// fails with errno as the code (2 for a missing file); *text is then left
// unchanged. Only a regular file is read: a FIFO, device or socket, and a
// path holding a NUL, are refused with 22 at once.
CZoError JxReadTextFile(const std::string& path, size_t maxBytes, std::string* text);
