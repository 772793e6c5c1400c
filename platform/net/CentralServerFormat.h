// Wire layout of a stored-procedure call to the central server.
//
// One call is one TCP connection: the client sends one request frame, the
// server answers with one answer frame, and the connection is closed.
// Every frame is a 24-byte header followed by the XML text; all integers
// are big-endian (network byte order):
//
//   offset  size  field
//        0     4  magic    kMagic, "IXSP"
//        4     2  kind     kKindRequest or kKindAnswer
//        6     2  flags    0; any other value is refused
//        8     8  tag      the procedure id; an answer echoes its request's
//       16     4  status   signed; 0 in a request; in an answer 0 means the
//                          procedure ran, anything else that it did not
//       20     4  length   bytes of XML text that follow, at most kMaxXmlBytes
//       24     -  XML text (UTF-8, no terminator; may be empty)
//
// The length is checked before anything is allocated, so a peer cannot make
// the reader reserve more than kMaxXmlBytes; the reader's buffer then grows as the
// bytes arrive, so an announced length costs nothing until it is sent.
//
// Internal to platform/ and not installed: callers use App_ExecuteSP.
//
// Thread contract: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/ByteOrder.h"

namespace CentralServerFormat {

constexpr uint32_t kMagic = 0x49585350;  // "IXSP"
constexpr uint16_t kKindRequest = 1;
constexpr uint16_t kKindAnswer = 2;
constexpr size_t kHeaderBytes = 24;
// Largest XML text either side accepts. The texts are whole records held in
// memory; the biggest answers (lists of backup sets or index servers) stay
// far below this.
constexpr uint32_t kMaxXmlBytes = 64u * 1024u * 1024u;

struct FrameHeader {
  uint16_t kind = 0;
  uint16_t flags = 0;
  uint64_t tag = 0;
  int32_t status = 0;
  uint32_t length = 0;
};

inline void EncodeHeader(const FrameHeader& header, unsigned char out[kHeaderBytes]) {
  ZoBytes::PutBig32(out, kMagic);
  ZoBytes::PutBig16(out + 4, header.kind);
  ZoBytes::PutBig16(out + 6, header.flags);
  ZoBytes::PutBig64(out + 8, header.tag);
  ZoBytes::PutBig32(out + 16, static_cast<uint32_t>(header.status));
  ZoBytes::PutBig32(out + 20, header.length);
}

// A header followed by its text, ready to send.
inline std::string EncodeFrame(uint16_t kind, uint64_t tag, int32_t status,
                               const std::string& xml) {
  FrameHeader header;
  header.kind = kind;
  header.tag = tag;
  header.status = status;
  header.length = static_cast<uint32_t>(xml.size());
  unsigned char bytes[kHeaderBytes];
  EncodeHeader(header, bytes);
  std::string frame(reinterpret_cast<const char*>(bytes), kHeaderBytes);
  frame += xml;
  return frame;
}

// Decodes and checks a header: magic, flags, a known kind and the length
// bound. On failure `why` names the first field that is wrong.
inline bool DecodeHeader(const unsigned char in[kHeaderBytes], FrameHeader* header,
                         const char** why) {
  if (ZoBytes::GetBig32(in) != kMagic) {
    *why = "bad magic";
    return false;
  }
  header->kind = ZoBytes::GetBig16(in + 4);
  header->flags = ZoBytes::GetBig16(in + 6);
  header->tag = ZoBytes::GetBig64(in + 8);
  header->status = static_cast<int32_t>(ZoBytes::GetBig32(in + 16));
  header->length = ZoBytes::GetBig32(in + 20);
  if (header->kind != kKindRequest && header->kind != kKindAnswer) {
    *why = "unknown frame kind";
    return false;
  }
  if (header->flags != 0) {
    *why = "unknown flags";
    return false;
  }
  if (header->length > kMaxXmlBytes) {
    *why = "XML length over the limit";
    return false;
  }
  return true;
}

}  // namespace CentralServerFormat
