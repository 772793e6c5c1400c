// Wire layout of a network session (CJxNetwork) and of the launcher exchange.
//
// A session is a TCP connection carrying frames both ways. Every frame is a
// 20-byte header followed by its payload; all integers are big-endian:
//
//   offset  size  field
//        0     4  magic         kMagic, "IXNF"
//        4     2  kind          one of the kinds below
//        6     2  flags         0; any other value is refused
//        8     8  messageType   the sender's message type (records: what the
//                               caller passed, 0 by default; kKindError: the
//                               error code, as a signed number)
//       16     4  length        payload bytes that follow, at most kMaxPayload
//       20     -  payload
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

constexpr uint32_t kMagic = 0x49584e46;  // "IXNF"
constexpr uint16_t kKindRecord = 1;
constexpr uint16_t kKindXdr = 2;
constexpr uint16_t kKindFile = 3;
constexpr uint16_t kKindError = 4;
constexpr uint16_t kKindFilePiece = 5;
constexpr size_t kHeaderBytes = 20;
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
};

inline void EncodeHeader(const FrameHeader& header, unsigned char out[kHeaderBytes]) {
  ZoBytes::PutBig32(out, kMagic);
  ZoBytes::PutBig16(out + 4, header.kind);
  ZoBytes::PutBig16(out + 6, header.flags);
  ZoBytes::PutBig64(out + 8, header.messageType);
  ZoBytes::PutBig32(out + 16, header.length);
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
  if (header->kind < kKindRecord || header->kind > kKindFilePiece) {
    *why = "unknown frame kind";
    return false;
  }
  if (header->flags != 0) {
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
