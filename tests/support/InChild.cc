/*
 * Runs test bodies in forked children and returns their verdict as text through a pipe. InChild
 * forks, the child writes the body's answer and exits, and the parent reads to end of file and
 * then reaps the child. InChildAsPidOne nests two InChild calls so that the inner child is pid 1
 * of a fresh pid namespace. The namespace helpers fall back to a user namespace that maps the
 * caller's ids to themselves.
 */
#include "tests/support/InChild.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace idxtest {

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Gives the calling process the namespaces of `flags`, within a user
// namespace of its own where it may not have them alone (it is not root),
// with the same ids inside so that the test's files stay its own. Empty,
// or why not.
std::string UnshareKeepingIds(int flags, const char* what) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // Root needs no user namespace; if even root is refused, the user-namespace path below is tried.
  if (uid == 0 && ::unshare(flags) == 0) return "";
  if (::unshare(CLONE_NEWUSER | flags) != 0) {
    return std::string("the kernel refuses a ") + what + ": " + std::strerror(errno);
  }
  // The kernel requires setgroups to be denied before an unprivileged process may write gid_map;
  // each map line maps the one id to itself.
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map",
                     std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    return "the user namespace's ids cannot be mapped";
  }
  return "";
}

}  // namespace

std::string InChild(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(out[0]);
    std::string said = body();
    // 4000 bytes stay under the pipe's atomic write size of 4096, so one write carries the whole
    // text.
    if (said.size() > 4000) said.resize(4000);
    const ssize_t written = ::write(out[1], said.data(), said.size());
    ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 3);
  }
  ::close(out[1]);
  // The parent closed its write end above, so the read sees end of file once the child exits.
  std::string said;
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) said.append(chunk, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return said + " (the child ended with status " + std::to_string(status) + ")";
  }
  return said;
}

std::string InChildAsPidOne(const std::function<std::string()>& body) {
  return InChild([&]() -> std::string {
    const std::string why = UnshareKeepingIds(CLONE_NEWPID, "pid namespace");
    if (!why.empty()) return "skip: " + why;
    // The next child is the new namespace's first process.
    return InChild([&]() -> std::string {
      if (::getpid() != 1) return "not pid 1 but " + std::to_string(::getpid());
      return body();
    });
  });
}

bool SaysSkip(const std::string& said) { return said.rfind("skip: ", 0) == 0; }

std::string OwnMountNamespace() {
  const std::string why = UnshareKeepingIds(CLONE_NEWNS, "mount namespace");
  if (!why.empty()) return why;
  // Marks every mount under / private, so mounts made in this namespace do not propagate to the
  // test runner's.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mounts cannot be made private: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace idxtest
