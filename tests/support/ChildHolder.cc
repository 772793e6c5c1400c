/*
 * Forks a child that runs a lock-taking function, sends one verdict byte over a pipe and then
 * sleeps until Kill sends SIGKILL and reaps it; Start kills any earlier child first.
 */
#include "tests/support/ChildHolder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace idxtest {

bool ChildHolder::Start(const std::function<bool()>& take) {
  Kill();
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(fds[0]);
    const char result = take() ? '1' : '0';
    (void)!::write(fds[1], &result, 1);
    for (;;) ::pause();  // until the parent kills us
  }
  ::close(fds[1]);
  m_pid = pid;
  char result = '0';
  ssize_t got;
  do {
    got = ::read(fds[0], &result, 1);
  } while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  // A child that dies before writing closes the pipe, so read returns 0 and Start reports false
  // while m_pid still names the child for Kill.
  return got == 1 && result == '1';
}

void ChildHolder::Kill() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

}  // namespace idxtest
