// CJxNetwork: one network session to a service, over TCP.
//
// A session carries frames (JxNetworkFormat.h): message records in their XML
// form, XDR messages and pushed files, each as a frame kind of its own. Every
// send and receive takes a time-out in seconds; a time-out of 0 or less
// means the default of kDefaultTimeoutSec, never "wait forever".
//
// A session that timed out, broke mid-frame, met a peer that closed, or read
// a frame it could not take (bad magic, unknown kind, length over the limit,
// a record that does not parse, a frame of another kind than asked for) is
// broken: every later send or receive fails at once with EPIPE until Reset or
// a new Connect. The `failed` flag of the record calls is set true exactly
// when the call leaves the session broken. A refusal frame (kKindError) from
// the peer is a whole frame: the call fails with kPeerRefusedCode, the
// peer's value and text in the message ("<peer> refused with code <value>:
// <text>"), and the session stays usable. The peer never chooses the code:
// a value that happens to be one of the library's own (16 busy, 110 time-out)
// means nothing here. A send (a pushed file's piece included) that finds the
// peer taking no more bytes, or gone, while this side awaits an answer and a
// whole refusal that a receive would return has arrived fails at once with
// that refusal (121); the frame it was sending is cut, so the session is
// broken.
//
// A frame's payload is received into a buffer that grows as the bytes
// arrive, so a header that announces up to the 64 MiB limit and sends little
// costs little memory while the receive waits. The session keeps its record
// buffer between calls only up to kIdleBufferBytes: a record call that grew
// it further gives it back before it returns, so a session waiting for its
// next exchange (idle in a pool, or a server's session waiting for a
// request) holds no more than that, whatever frames it moved.
//
// One answer per request: every frame carries a request number
// (JxNetworkFormat.h). A session answers requests when its peer connected to
// it (Adopt): the first frame it sends after a request of the peer answers
// that request, and every other frame is a request of its own. A session
// that connected (Connect) only asks: each of its frames is a request,
// whoever spoke first. A receive that awaits an answer returns only the
// answer to this side's last request, or a refusal of any request still in
// flight (a sender that sent several at once learns of it at once); a late or
// repeated answer, and on a connecting session any frame the peer sent of
// its own while an answer is awaited, is read and dropped within the
// caller's time-out, never returned (DroppedAnswers counts them). With no
// answer awaited, the peer's own frames are taken. The deadline is checked at
// every frame and chunk dropped, so a peer that always has bytes ready holds
// no receive past it.
//
// Time-outs are real (kernel) waits and do not follow the clock hook. Tests
// shrink them with SetTimeoutUnitMs (milliseconds per second of time-out,
// process-wide, 1000 by default), so a 120 s wait lasts 120 ms there.
//
// Error codes: 110 (ETIMEDOUT) a time-out; 104 (ECONNRESET) the peer closed;
// 71 (EPROTO) a malformed frame or record; 32 (EPIPE) a broken or unconnected
// session; 113 (EHOSTUNREACH) an unknown host; 22 a bad argument; 121
// (EREMOTEIO, kPeerRefusedCode) a peer's refusal; other errno values as the
// kernel gives.
//
// Thread contract: a session is used by one thread at a time.
// Ownership: the session owns its socket and closes it on Reset and
// destruction. Records received are new heap objects owned by the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/base/CZoString.h"
#include "platform/net/JxNetworkFormat.h"

class CNMessageBase;

// The header of the last frame received, for callers that ask for it.
struct jxsHostProtocolHeader {
  uint16_t kind = 0;
  uint64_t messageType = 0;
  uint32_t length = 0;
};

// A request to load a library on a remote machine and talk to it.
struct jxsExecuteRemoteDllType {
  std::string libraryName;
};

namespace CNSession {
// A request to run a command on a remote machine and talk to it.
struct jxsExecuteRemoteCommandType {
  std::string command;
};
}  // namespace CNSession

class CJxNetwork {
 public:
  static constexpr int kDefaultTimeoutSec = 120;
  // The code of every refusal a peer sends (EREMOTEIO), whatever its value.
  static constexpr int kPeerRefusedCode = 121;
  // The most record buffer an idle session keeps (ReleaseIdleMemory).
  static constexpr size_t kIdleBufferBytes = 1024u * 1024u;

  CJxNetwork() = default;
  ~CJxNetwork();
  CJxNetwork(const CJxNetwork&) = delete;
  CJxNetwork& operator=(const CJxNetwork&) = delete;

  // Closes the connection; the session is unconnected and usable again.
  void Reset();
  // The same as Reset; kept for callers that re-initialise before an attach.
  CZoError Init();

  // Connects to `host` (a host name, an address, or a mangled host name whose
  // host part is used) at `port`, within the time-out. A connected session is
  // reset first.
  [[nodiscard]] CZoError Connect(const std::string& host, unsigned long port, int timeoutSec);
  // Attaches to a remote library or command: the machine's launcher starts
  // it (or finds it running) on the remote machine named by `remoteName` (a
  // mangled host name), as an on-demand service named after the library or
  // the command, with `commandLine` (and, for a command, `arguments` after a
  // TAB) and launch mode `mode`; the session is then connected to it.
  // `attached` tells whether the session is now attached.
  [[nodiscard]] CZoError Attach_RemoteDLL(const std::string& remoteName,
                                          jxsExecuteRemoteDllType& request,
                                          const std::string& commandLine, int mode, bool& attached);
  [[nodiscard]] CZoError Attach_RemoteCommand(const std::string& remoteName,
                                              CNSession::jxsExecuteRemoteCommandType& request,
                                              const std::string& commandLine,
                                              const std::string& arguments, int mode,
                                              bool& attached);
  // Takes over an already connected socket (a server's accepted connection)
  // and owns it from now on, whatever the result. The socket is made
  // non-blocking, so every time-out holds; when that cannot be done, the
  // error is returned and the session is broken (every call fails at once).
  // The peer connected: this session answers its requests.
  CZoError Adopt(int fd, const std::string& peerName);

  bool IsConnected() const { return m_fd >= 0; }
  // The socket, for peers that must write raw bytes (tests); -1 when unconnected.
  int fd() const { return m_fd; }
  bool IsBroken() const { return m_broken; }
  // Usable: connected and not broken.
  bool IsUsable() const { return m_fd >= 0 && !m_broken; }
  // "host:port" of the peer, or "not connected".
  std::string GetConnectionStr() const;

  // The client name of the other end, as the accepting server established
  // it (SetRemoteClientName); error 2 when none is known, leaving `name`
  // untouched. Reset forgets it.
  [[nodiscard]] CZoError GetRemoteClientName(CZoString& name) const;
  void SetRemoteClientName(const std::string& name) { m_remoteClient = name; }

  // Checks an idle session without waiting: true when it is still usable
  // (nothing pending, peer not gone). A session with unexpected bytes
  // pending or a closed peer becomes broken.
  bool Probe();

  // Forgets the requests in flight and the request to answer, keeping the
  // numbering: the pool calls it as a session goes idle, so its next user
  // starts with no answer awaited (a late one is still dropped by number).
  void ForgetExchange();
  // Gives back the record buffer when it holds more than kIdleBufferBytes
  // (the record calls and the pool's release call it).
  void ReleaseIdleMemory();
  // The memory the record buffer holds now, in bytes (for tests).
  size_t BufferCapacity() const;
  // Frames that receptions of this process dropped (answers to no request in
  // flight, and frames a connecting side's peer sent of its own while an
  // answer was awaited).
  static uint64_t DroppedAnswers();

  // Records (kKindRecord). `flags` is reserved (callers pass 0).
  [[nodiscard]] CZoError SendXMLMessage(const CNMessageBase& record, unsigned int flags,
                                        int timeoutSec, bool& failed, uint64_t messageType = 0);
  // On success `record` is a new heap record of the class the frame names
  // (whatever it held before is not freed: callers pass null). `messageType`
  // and `header` are filled when not null.
  [[nodiscard]] CZoError ReceiveXMLMessage(unsigned long* messageType, CNMessageBase*& record,
                                           jxsHostProtocolHeader* header, unsigned int flags,
                                           int timeoutSec, bool& failed);

  // XDR messages (kKindXdr): opaque bytes.
  [[nodiscard]] CZoError SendXdrMessage(const std::string& bytes, uint64_t messageType,
                                        int timeoutSec);
  [[nodiscard]] CZoError ReceiveXdrMessage(std::string& bytes, uint64_t* messageType,
                                           int timeoutSec);

  // Pushed files: an announcement (kKindFile: the name and the total size),
  // then the content in pieces (kKindFilePiece), so a file of any size
  // travels under the per-frame limit (JxNetworkFormat.h). Every frame has
  // the whole time-out to arrive. The name must be 1 to kMaxFileNameBytes
  // bytes (else 22).
  [[nodiscard]] CZoError PushFile(const std::string& name, const std::string& content,
                                  int timeoutSec);
  // Sends `size` bytes that `fill` produces in order, one piece at a time
  // (fill(buffer, n) puts exactly n bytes); the sender holds one piece. A
  // failure of `fill` is sent to the receiver as a refusal and returned.
  using FileSource = std::function<CZoError(char* buffer, size_t size)>;
  [[nodiscard]] CZoError PushFileStream(const std::string& name, uint64_t size,
                                        const FileSource& fill, int timeoutSec);
  // Receives one pushed file as it arrives: `begin` sees the sender's name
  // and the announced size before any content, `write` gets the content in
  // order, at most kFileChunkBytes at a time, so memory stays bounded
  // whatever the size. A malformed announcement, a piece that does not fit
  // (beyond the announced total, or not of the piece size), another frame
  // before the total has arrived, or a failure of `begin` or `write` ends the
  // reception and leaves the session broken (the rest is never read). A
  // refusal frame in place of the announcement or of a piece fails with
  // kPeerRefusedCode (121), like every refusal, the peer's value in the
  // message, and keeps the session in step.
  using FileBegin = std::function<CZoError(const std::string& name, uint64_t size)>;
  using FileWrite = std::function<CZoError(const char* data, size_t size)>;
  [[nodiscard]] CZoError ReceiveFileStream(const FileBegin& begin, const FileWrite& write,
                                           int timeoutSec);
  // Receives one pushed file whole into memory: a file announced larger than
  // `maxBytes` is refused with 27 (EFBIG) before any content is read.
  [[nodiscard]] CZoError ReceiveFile(std::string& name, std::string& content, int timeoutSec,
                                     uint64_t maxBytes = kMaxWholeFileBytes);
  static constexpr uint64_t kMaxWholeFileBytes = 64u * 1024u * 1024u;
  // The largest content buffer any pushed-file reception of this process has
  // held, in bytes (tests check that memory stays bounded).
  static size_t LargestFileBuffer();

  // A refusal frame (kKindError) with a code and a reason.
  [[nodiscard]] CZoError SendRefusal(int code, const std::string& reason, int timeoutSec);

  // One raw frame of any kind; for peers and tests.
  [[nodiscard]] CZoError SendFrame(uint16_t kind, uint64_t messageType, const std::string& payload,
                                   int timeoutSec);
  // One whole frame; a refusal frame is returned as a frame (kKindError).
  [[nodiscard]] CZoError ReceiveFrame(jxsHostProtocolHeader& header, std::string& payload,
                                      int timeoutSec);

  // Milliseconds per second of time-out (tests shrink it); 0 restores 1000.
  static void SetTimeoutUnitMs(unsigned long milliseconds);
  static unsigned long TimeoutUnitMs();

 private:
  [[nodiscard]] CZoError ReceiveKind(uint16_t kind, jxsHostProtocolHeader& header,
                                     std::string& payload, int timeoutSec);
  CZoError Broken(CZoError error);
  // Reads the next frame header that is for this side (see "One answer per
  // request" above); the others are dropped with their payload.
  [[nodiscard]] CZoError ReceiveHeader(JxNetworkFormat::FrameHeader& header,
                                       std::chrono::steady_clock::time_point deadline);
  // Whether `request` is one of this side's requests still in flight.
  bool InFlight(uint32_t request) const;
  // Sends all bytes within the deadline; a refusal of a request in flight
  // that is waiting whole when the peer takes no more bytes, or when the send
  // fails, is taken and returned (121) instead.
  [[nodiscard]] CZoError SendWatching(const char* data, size_t size,
                                      std::chrono::steady_clock::time_point deadline, int flags);
  // What waits to be received while a send waits for room.
  enum class Waiting {
    kRefusal,     // a refusal a receive would return, taken: `refusal` (121)
    kNothing,     // nothing (frames a receive would drop were dropped)
    kIncomplete,  // a frame still coming in
    kOther,       // a frame for the next receive, or the peer closed
  };
  // Takes a whole refusal that a receive would return and that was already
  // received, dropping whole frames before it that a receive would drop too.
  Waiting TakeWaitingRefusal(CZoError& refusal);
  // The longest frame looked at while sending.
  static constexpr uint32_t kMaxPeekedFrameBytes = 64 * 1024;
  [[nodiscard]] CZoError AnnounceFile(const std::string& name, uint64_t size, int timeoutSec);
  [[nodiscard]] CZoError SendParts(uint16_t kind, uint64_t messageType, const char* prefix,
                                   size_t prefixSize, const char* body, size_t bodySize,
                                   int timeoutSec);

  int m_fd = -1;
  bool m_broken = false;
  std::string m_peer;
  std::string m_remoteClient;  // "" when not known
  // The last record's text, kept so that a pooled session reuses its memory.
  std::string m_buffer;
  // Whether the peer connected to this side (Adopt): then a frame of the
  // peer's own is a request this side answers.
  bool m_answersRequests = false;
  // This side's numbering, the requests in flight (first and last sent since
  // an answer was taken; 0: none awaited), and the peer's request that this
  // side's next frame answers (0: none).
  uint32_t m_requestCount = 0;
  uint32_t m_firstInFlight = 0;
  uint32_t m_lastRequest = 0;
  uint32_t m_pendingRequest = 0;
};
