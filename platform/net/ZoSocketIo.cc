/*
 * Moves a fixed number of bytes over a non-blocking socket before a deadline. Each loop calls send
 * or recv through ZoSocketSys, retries on EINTR and, on EAGAIN, waits in WaitReady for the time
 * RemainingMs leaves. ReceiveGrowing grows its string step by step and fills each step with
 * ReceiveExactly.
 */
#include "platform/net/ZoSocketIo.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "platform/net/ZoSocketSys.h"

namespace ZoSocketIo {

// Rounds up, so 1.2 ms left gives 2 and 0 means the deadline has passed; longer spans are capped
// at INT_MAX to fit poll's int.
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Outcome WaitReady(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so an EINTR retry never extends the deadline; a poll that returns 0
    // loops once more and then stops as kTimedOut.
    const int waitMs = RemainingMs(deadline);
    if (waitMs == 0) return Outcome{Stop::kTimedOut, ETIMEDOUT, 0};
    pollfd entry{fd, events, 0};
    const int ready = ZoSocketSys::Poll(&entry, 1, waitMs);
    if (ready > 0) return Outcome{};
    if (ready < 0 && errno != EINTR) return Outcome{Stop::kWaitFailed, errno, 0};
  }
}

Outcome SendAll(int fd, const char* data, size_t size, SteadyClock::time_point deadline,
                int flags) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t done = ZoSocketSys::Send(fd, data + sent, size - sent, MSG_NOSIGNAL | flags);
    if (done > 0) {
      sent += static_cast<size_t>(done);
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Outcome waited = WaitReady(fd, POLLOUT, deadline);
      waited.moved = sent;
      if (!waited.Ok()) return waited;
      continue;
    }
    // A send that returns 0 sets no errno, so EPIPE is reported.
    return Outcome{Stop::kFailed, done < 0 ? errno : EPIPE, sent};
  }
  return Outcome{Stop::kDone, 0, sent};
}

Outcome ReceiveExactly(int fd, char* buffer, size_t size, SteadyClock::time_point deadline) {
  size_t received = 0;
  while (received < size) {
    const ssize_t done = ZoSocketSys::Recv(fd, buffer + received, size - received, 0);
    if (done > 0) {
      received += static_cast<size_t>(done);
      continue;
    }
    // A zero return is the peer closing.
    if (done == 0) return Outcome{Stop::kClosed, ECONNRESET, received};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      Outcome waited = WaitReady(fd, POLLIN, deadline);
      waited.moved = received;
      if (!waited.Ok()) return waited;
      continue;
    }
    return Outcome{Stop::kFailed, errno, received};
  }
  return Outcome{Stop::kDone, 0, received};
}

Outcome ReceiveGrowing(int fd, std::string& out, size_t size, SteadyClock::time_point deadline) {
  // Memory the string owns already (a reused buffer) costs nothing more, and
  // bytes it holds are overwritten, not cleared first.
  const size_t owned = out.capacity();
  size_t received = 0;
  while (received < size) {
    // Each step is the larger of kFirstGrowStep, the bytes received and the owned capacity not yet
    // filled, capped at what remains: with no owned memory and size 200000, the steps are 65536,
    // 65536, then 68928.
    size_t step = std::max({kFirstGrowStep, received, owned > received ? owned - received : 0});
    step = std::min(step, size - received);
    if (out.size() < received + step) {
      try {
        out.resize(received + step);
      } catch (const std::bad_alloc&) {
        out.resize(received);  // shrinking never allocates
        return Outcome{Stop::kFailed, ENOMEM, received};
      }
    }
    Outcome part = ReceiveExactly(fd, &out[received], step, deadline);
    received += part.moved;
    if (!part.Ok()) {
      // Trims to the bytes that arrived and reports their total, not just this step's count.
      out.resize(received);
      part.moved = received;
      return part;
    }
  }
  out.resize(size);
  return Outcome{Stop::kDone, 0, received};
}

}  // namespace ZoSocketIo
