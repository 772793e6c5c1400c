/*
 * Reads a file into a string with repeated reads of at most 4096 bytes, stopping at end of file or
 * at maxBytes. It then closes the file and moves the bytes into the caller's string. Open and read
 * failures become errno-style CZoError values that name the path.
 */
#include "platform/base/JxTextFile.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/ZoFileSys.h"

CZoError JxReadTextFile(const std::string& path, size_t maxBytes, std::string* text) {
  const int fd = ZoFileSys::Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot open file [%s]", path.c_str());
  }
  std::string content;
  char buffer[4096];
  while (content.size() < maxBytes) {
    size_t want = maxBytes - content.size();
    if (want > sizeof(buffer)) want = sizeof(buffer);
    const ssize_t n = ZoFileSys::Read(fd, buffer, want, path.c_str());
    if (n < 0) {
      // An interrupted read is retried and does not count as a failure.
      if (errno == EINTR) continue;
      // errno is saved before Close, which may overwrite it.
      const int code = errno;
      (void)ZoFileSys::Close(fd, path.c_str());  // the read error is the one to report
      return FXErrorUtil::ErrorErrNo(FXLOC, code, "Cannot read file [%s]", path.c_str());
    }
    // A read of zero bytes means end of file, the only stop other than reaching maxBytes.
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  (void)ZoFileSys::Close(fd, path.c_str());  // read-only: nothing can be lost at close
  *text = std::move(content);
  return CZoError::Success();
}
