// Wire layout of a network session (CJxNetwork) and of the launcher exchange.
//
// A session is a TCP connection carrying frames both ways. Every frame is a
// 24-byte header followed by its payload; all integers are big-endian:
//
//   offset  size  field
//        0     4  magic         kMagic, "IXN2"
//        4     2  kind          one of the kinds below
//        6     2  flags         kFlagAnswer or 0; any other bit is refused
//        8     8  messageType   the sender's message type (records: what the
//                               caller passed, 0 by default; kKindError: the
//                               error code, as a signed number)
//       16     4  length        payload bytes that follow, at most kMaxPayload
//       20     4  request       a request's own number, or with kFlagAnswer
//                               the number of the request it answers
//       24     -  payload
//
// Requests and answers. Every frame a side sends is a request numbered by
// the session's own count (1, 2, ... never 0), except the one frame that
// answers a request: it carries kFlagAnswer and the number of that request.
// Only the side whose peer connected answers (the first frame it sends after
// a request of the peer answers that request); the connecting side's frames
// are all requests, also when the other side spoke first. A receiver waiting
// for an answer takes only the answer to its last request, or a refusal
// (kKindError) answering any of its requests still in flight; any other
// answer (late, or repeated) is read and dropped whole, never handed to the
// caller, and so is, on the connecting side, a request of the peer that
// arrives while an answer is awaited. So an answer can never be returned for
// another request, also on a pooled session that a peer answered twice, and
// every request reaches the side that answers.
//
// Earlier builds framed with a 20-byte header under the magic "IXNF", and
// the earliest sent a pushed file whole in its kKindFile frame (name, then
// the content) where the announcement now carries the size: a peer of either
// meets a bad magic here, and this side there, so builds before and after
// these changes exchange no frames at all, pushed files included.
//
// Kinds and their payloads:
//   kKindRecord  u32 class tag of the record, then the record in its XML form
//                (CNMessageBase::serialize); the receiver makes a record of the
//                class the tag names (a class it does not know is kept whole)
//   kKindXdr     an XDR message: opaque bytes handed through unchanged
//   kKindFile    the announcement of one pushed file: u32 name length, the
//                name, u64 total size of its content (the name is the
//                sender's; receivers check it before use)
//   kKindError   a refusal: UTF-8 text of the reason; messageType holds the code
//   kKindFilePiece  content of the file announced last: the file travels as
//                ceil(total / kFilePieceBytes) pieces right after its
//                announcement, each of exactly kFilePieceBytes but the last,
//                which carries the rest (a file of 0 bytes has no piece)
//
// A file of any size thus travels in frames under the per-frame limit. The
// receiver refuses a piece that does not fit (longer or shorter than the
// rule above, or beyond the announced total) and any other frame before the
// total has arrived; it hands the content on as it arrives, through a buffer
// of at most kFileChunkBytes, so its memory does not grow with the file.
//
// The launcher (JXOnDemandSvcClient) opens one connection per call, sends
// one kKindRecord frame with a LaunchOnDemandServiceReq and reads one frame:
// kKindRecord with a LaunchOnDemandServiceDetails, or kKindError.
//
// The length is checked before anything is allocated, so a peer cannot make
// the reader reserve more than kMaxPayload; the reader's buffer then grows as the
// bytes arrive, so an announced length costs nothing until it is sent.
//
// Thread contract: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/ByteOrder.h"

namespace JxNetworkFormat {

constexpr uint32_t kMagic = 0x49584e32;  // "IXN2"
constexpr uint16_t kKindRecord = 1;
constexpr uint16_t kKindXdr = 2;
constexpr uint16_t kKindFile = 3;
constexpr uint16_t kKindError = 4;
constexpr uint16_t kKindFilePiece = 5;
constexpr size_t kHeaderBytes = 24;
// The frame answers the request its `request` field names.
constexpr uint16_t kFlagAnswer = 1;
// Largest payload either side accepts: records are held whole in memory.
constexpr uint32_t kMaxPayload = 64u * 1024u * 1024u;
// Content bytes of every piece of a pushed file but its last.
constexpr uint32_t kFilePieceBytes = 1024u * 1024u;
// The most content a receiver holds at once while it takes a pushed file.
constexpr uint32_t kFileChunkBytes = 256u * 1024u;
// The announcement of a pushed file: name length, name (at most
// kMaxFileNameBytes), total size.
constexpr uint32_t kMaxFileNameBytes = 4096;

struct FrameHeader {
  uint16_t kind = 0;
  uint16_t flags = 0;
  uint64_t messageType = 0;
  uint32_t length = 0;
  uint32_t request = 0;
};

inline void EncodeHeader(const FrameHeader& header, unsigned char out[kHeaderBytes]) {
  ZoBytes::PutBig32(out, kMagic);
  ZoBytes::PutBig16(out + 4, header.kind);
  ZoBytes::PutBig16(out + 6, header.flags);
  ZoBytes::PutBig64(out + 8, header.messageType);
  ZoBytes::PutBig32(out + 16, header.length);
  ZoBytes::PutBig32(out + 20, header.request);
}

// Decodes and checks a header; on failure `why` names the first bad field.
inline bool DecodeHeader(const unsigned char in[kHeaderBytes], FrameHeader* header,
                         const char** why) {
  if (ZoBytes::GetBig32(in) != kMagic) {
    *why = "bad magic";
    return false;
  }
  header->kind = ZoBytes::GetBig16(in + 4);
  header->flags = ZoBytes::GetBig16(in + 6);
  header->messageType = ZoBytes::GetBig64(in + 8);
  header->length = ZoBytes::GetBig32(in + 16);
  header->request = ZoBytes::GetBig32(in + 20);
  if (header->kind < kKindRecord || header->kind > kKindFilePiece) {
    *why = "unknown frame kind";
    return false;
  }
  if ((header->flags & ~kFlagAnswer) != 0) {
    *why = "unknown flags";
    return false;
  }
  if (header->length > kMaxPayload) {
    *why = "payload length over the limit";
    return false;
  }
  return true;
}

}  // namespace JxNetworkFormat
