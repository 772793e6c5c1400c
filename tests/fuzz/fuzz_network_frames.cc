// Fuzzes the session frame reader: the input after its first byte is what a
// peer sent before closing its side of a socket pair; the first byte picks,
// call by call, which receive the session makes (any frame, a record, XDR
// bytes or a pushed file, announced and then streamed in pieces). Every call either takes one whole
// frame (and a frame's payload is exactly its stated length), fails leaving the session usable only
// after a whole refusal frame, or breaks the session; a broken session refuses every later call at
// once. The walk always ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/msg/CNMessageBase.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/JxNetworkFormat.h"
#include "tests/fuzz/FuzzScratch.h"

namespace {

// Sends all the bytes on a blocking socket; the pair's buffer holds far more
// than the longest input, so this never waits for the reader.
void SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t done = ::send(fd, data, size, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) std::abort();
    data += done;
    size -= static_cast<size_t>(done);
  }
}

// One receive of the kind `op` names; false when the call failed.
bool ReceiveOne(CJxNetwork& session, unsigned op, size_t& consumed) {
  constexpr int kTimeoutSec = 1;
  switch (op) {
    case 0: {
      jxsHostProtocolHeader header;
      std::string payload;
      if (session.ReceiveFrame(header, payload, kTimeoutSec).IsError()) return false;
      if (payload.size() != header.length) std::abort();
      if (header.kind < JxNetworkFormat::kKindRecord ||
          header.kind > JxNetworkFormat::kKindFilePiece)
        std::abort();
      consumed += JxNetworkFormat::kHeaderBytes + header.length;
      return true;
    }
    case 1: {
      CNMessageBase* record = nullptr;
      jxsHostProtocolHeader header;
      unsigned long messageType = 0;
      bool failed = false;
      const bool ok =
          !session.ReceiveXMLMessage(&messageType, record, &header, 0, kTimeoutSec, failed)
               .IsError();
      std::unique_ptr<CNMessageBase> owned(record);
      if (failed != session.IsBroken()) std::abort();
      if (ok != (record != nullptr)) std::abort();
      if (ok) consumed += JxNetworkFormat::kHeaderBytes + header.length;
      return ok;
    }
    case 2: {
      std::string bytes;
      uint64_t messageType = 0;
      if (session.ReceiveXdrMessage(bytes, &messageType, kTimeoutSec).IsError()) return false;
      consumed += JxNetworkFormat::kHeaderBytes + bytes.size();
      return true;
    }
    default: {
      std::string name;
      std::string content;
      if (session.ReceiveFile(name, content, kTimeoutSec).IsError()) return false;
      if (name.empty()) std::abort();
      // The announcement, then exactly ceil(size / piece size) pieces.
      const size_t pieces = (content.size() + JxNetworkFormat::kFilePieceBytes - 1) /
                            JxNetworkFormat::kFilePieceBytes;
      consumed += JxNetworkFormat::kHeaderBytes + 4 + name.size() + 8 + content.size() +
                  pieces * JxNetworkFormat::kHeaderBytes;
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzzscratch::Scratch();  // log lines dropped
  if (size == 0) return 0;
  const unsigned plan = data[0];
  ++data;
  --size;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  const int buffer = 1 << 20;
  (void)::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  SendAll(fds[1], data, size);
  ::shutdown(fds[1], SHUT_WR);  // the peer has said all it will
  {
    CJxNetwork session;
    if (session.Adopt(fds[0], "fuzz peer").IsError()) std::abort();  // it owns and closes it
    size_t consumed = 0;
    for (size_t call = 0;; ++call) {
      if (call > size / JxNetworkFormat::kHeaderBytes + 1) std::abort();  // a frame took no bytes
      const bool wasUsable = session.IsUsable();
      const bool ok = ReceiveOne(session, (plan >> (2 * (call % 4))) & 3, consumed);
      if (!wasUsable && ok) std::abort();  // a broken session answered
      if (ok && consumed > size) std::abort();
      if (!session.IsUsable()) {
        // Broken: the next call fails at once, whatever it asks for.
        std::string payload;
        jxsHostProtocolHeader header;
        if (!session.ReceiveFrame(header, payload, 1).IsError()) std::abort();
        break;
      }
    }
  }
  ::close(fds[1]);
  return 0;
}
