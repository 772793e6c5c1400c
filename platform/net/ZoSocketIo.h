// ZoSocketIo: the byte-moving loops of a non-blocking socket, bounded by a
// deadline, shared by the network session (CJxNetwork) and the central-server
// transport (App_ExecuteSP).
//
// The loops retry on EINTR and wait with poll on EAGAIN; every call goes
// through ZoSocketSys, so tests can fail or shorten them. Each caller words
// its own errors (its peers and messages differ), so the loops report what
// stopped them as a plain Outcome instead of an error object.
//
// Internal to platform/ and not installed.
//
// Thread contract: stateless; one socket must not be driven by two threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace ZoSocketIo {

using SteadyClock = std::chrono::steady_clock;

enum class Stop {
  kDone,        // every byte moved, or the socket became ready
  kTimedOut,    // the deadline passed first
  kWaitFailed,  // poll failed; `error` holds its errno
  kClosed,      // the peer closed the connection before all bytes arrived
  kFailed,      // send or receive failed; `error` holds its errno
};

struct Outcome {
  Stop stop = Stop::kDone;
  int error = 0;
  size_t moved = 0;  // bytes moved before the loop stopped

  bool Ok() const { return stop == Stop::kDone; }
  // A wait that ended the loop: a time-out or a failed poll.
  bool WaitEnded() const { return stop == Stop::kTimedOut || stop == Stop::kWaitFailed; }
};

// Milliseconds left until `deadline`, rounded up so that a poll never wakes
// just before it; 0 once it has passed.
int RemainingMs(SteadyClock::time_point deadline);

// Waits until `fd` is ready for `events` or the deadline passes. Errors and
// hang-ups count as ready: they show in the next call on the socket.
Outcome WaitReady(int fd, short events, SteadyClock::time_point deadline);

// Sends all `size` bytes (MSG_NOSIGNAL is always added to `flags`). A send
// that moves nothing fails with EPIPE.
Outcome SendAll(int fd, const char* data, size_t size, SteadyClock::time_point deadline,
                int flags = 0);

// Receives exactly `size` bytes into `buffer`.
Outcome ReceiveExactly(int fd, char* buffer, size_t size, SteadyClock::time_point deadline);

// Bytes a growing receive asks for before any arrived.
constexpr size_t kFirstGrowStep = 64 * 1024;

// Receives exactly `size` bytes into `out` (replacing what it held), growing
// it as the bytes arrive: never more than twice what has arrived plus
// kFirstGrowStep beyond the memory `out` already owns, so a length that a
// peer announces and never sends costs nothing. On failure `out` holds the
// bytes that did arrive; memory that cannot be had stops it as kFailed with
// ENOMEM (nothing is thrown).
Outcome ReceiveGrowing(int fd, std::string& out, size_t size, SteadyClock::time_point deadline);

}  // namespace ZoSocketIo
