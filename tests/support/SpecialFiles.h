// Objects that are not regular files, for tests of readers that must refuse
// them at once: a FIFO (whose open would wait for its other end), a bound
// UNIX socket, and a dead process id for files named after their writer.
//
// Thread contract: stateless helpers, safe for concurrent access.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace idxtest {

// A FIFO at `path`, mode 0600; false when it cannot be made.
inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// A UNIX socket bound at `path` (the socket itself is closed again; the
// file stays). False when the path is too long or the bind fails.
inline bool MakeSocketFile(const std::string& path) {
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A process id that no process can have: above the kernel's largest.
inline long DeadProcessId() {
  long pidMax = 4194304;  // the kernel's ceiling
  if (FILE* file = std::fopen("/proc/sys/kernel/pid_max", "r")) {
    if (std::fscanf(file, "%ld", &pidMax) != 1) pidMax = 4194304;
    std::fclose(file);
  }
  return pidMax + 7;
}

}  // namespace idxtest
