/*
 * Converts a file-transfer put-begin request to and from its fixed 3120-byte big-endian wire body,
 * and receives one pushed file into a local path. Encoding writes each field at a fixed offset
 * into a zero-filled string, and decoding reads them back from the same offsets after an exact
 * length check. PutFileResponse drives the session's file stream with two callbacks: the
 * announcement callback checks the sender's name and size and then starts the atomic replacement,
 * and the piece callback counts and writes content. Only after the stream ends with exactly the
 * announced byte count is the replacement committed and the request updated with the received name
 * and size.
 */
#include "platform/net/JxFileTransfer.h"

#include <algorithm>
#include <cstring>

#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoAtomicReplace.h"
#include "platform/file/CZoPath.h"
#include "platform/net/CJxNetwork.h"

namespace {

// Each offset is the previous one plus that field's size. For example, options at 2068 plus 1024
// ends at 3092, and the 4 padding bytes that follow put modifiedTime at 3096.
constexpr size_t kNameOffset = 0;
constexpr size_t kRemotePathOffset = 1024;
constexpr size_t kSizeOffset = 2048;
constexpr size_t kModeOffset = 2056;
constexpr size_t kOwnerOffset = 2060;
constexpr size_t kGroupOffset = 2064;
constexpr size_t kOptionsOffset = 2068;
constexpr size_t kTimeOffset = 3096;
constexpr size_t kIdOffset = 3104;
constexpr size_t kFlagsOffset = 3112;

// Copies all N bytes of a character array from the body and then forces the last byte to NUL. A
// 1024-byte name sent with no terminator therefore reads as at most 1023 characters.
template <size_t N>
void CopyText(char (&to)[N], const unsigned char* from) {
  std::memcpy(to, from, N);
  to[N - 1] = '\0';
}

}  // namespace

// Zeroes the whole object, padding included, so a default-constructed request has every field at
// zero.
jxsFilexferRequest::jxsFilexferRequest() { std::memset(this, 0, sizeof(*this)); }

std::string EncodeFilexferRequest(const jxsFilexferRequest& r) {
  // The body starts as 3120 zero bytes; the padding at 3092 and 3116 is never written, so it goes
  // out as zeros.
  std::string body(kFilexferRequestBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(&body[0]);
  std::memcpy(out + kNameOffset, r.fileName, sizeof(r.fileName));
  std::memcpy(out + kRemotePathOffset, r.remotePath, sizeof(r.remotePath));
  // Integers are written big-endian whatever the host byte order; mode, owner and group below are
  // copied as raw bytes, not converted.
  ZoBytes::PutBig64(out + kSizeOffset, r.fileSize);
  std::memcpy(out + kModeOffset, r.fileMode, 4);
  std::memcpy(out + kOwnerOffset, r.fileOwner, 4);
  std::memcpy(out + kGroupOffset, r.fileGroup, 4);
  std::memcpy(out + kOptionsOffset, r.options, sizeof(r.options));
  ZoBytes::PutBig64(out + kTimeOffset, r.modifiedTime);
  ZoBytes::PutBig64(out + kIdOffset, r.transferId);
  ZoBytes::PutBig32(out + kFlagsOffset, r.flags);
  return body;
}

CZoError DecodeFilexferRequest(const std::string& body, jxsFilexferRequest& request) {
  // Both length checks run before any byte is read, so a short body is never read past its end.
  if (body.size() < kFilexferRequestBytes) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 71, "File-transfer request of %zu bytes is short of %zu",
                                   body.size(), kFilexferRequestBytes);
  }
  if (body.size() > kFilexferRequestBytes) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 90,
                                   "File-transfer request of %zu bytes is larger than %zu",
                                   body.size(), kFilexferRequestBytes);
  }
  const auto* in = reinterpret_cast<const unsigned char*>(body.data());
  // Fields are gathered in a local copy and assigned only at the end, so a failed call leaves the
  // caller's request untouched.
  jxsFilexferRequest r;
  CopyText(r.fileName, in + kNameOffset);
  CopyText(r.remotePath, in + kRemotePathOffset);
  r.fileSize = ZoBytes::GetBig64(in + kSizeOffset);
  std::memcpy(r.fileMode, in + kModeOffset, 4);
  std::memcpy(r.fileOwner, in + kOwnerOffset, 4);
  std::memcpy(r.fileGroup, in + kGroupOffset, 4);
  CopyText(r.options, in + kOptionsOffset);
  r.modifiedTime = ZoBytes::GetBig64(in + kTimeOffset);
  r.transferId = ZoBytes::GetBig64(in + kIdOffset);
  r.flags = ZoBytes::GetBig32(in + kFlagsOffset);
  request = r;
  return CZoError::Success();
}

CZoError PutFileResponse(CJxNetwork& session, bool flag, jxsFilexferRequest& request,
                         const char* localPath, int timeoutSec, uint64_t maxBytes) {
  (void)flag;
  // A null or empty local path is refused with 22 before the session is read.
  if (localPath == nullptr || *localPath == '\0') {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "No local path for the pushed file");
  }
  CZoAtomicReplace replace(localPath);
  std::string name;
  uint64_t announced = 0;
  uint64_t written = 0;
  CZoError error = session.ReceiveFileStream(
      [&](const std::string& sent, uint64_t size) {
        CZoError refused = CZoPath::CheckComponent(sent);
        if (refused.IsError()) {
          return refused.Push(FXLOC, "Pushed file name refused (connection %s)",
                              session.GetConnectionStr().c_str());
        }
        if (request.fileSize != 0 && size != request.fileSize) {
          return FXErrorUtil::ErrorErrNo(
              FXLOC, 22, "Pushed file [%s] announces %llu bytes where %llu were requested",
              sent.c_str(), static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(request.fileSize));
        }
        if (size > maxBytes) {
          return FXErrorUtil::ErrorErrNo(
              FXLOC, EFBIG, "Pushed file [%s] of %llu bytes is over the limit of %llu bytes",
              sent.c_str(), static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(maxBytes));
        }
        // The name and size are kept for the count check and for the request update after the
        // stream ends.
        name = sent;
        announced = size;
        return replace.Begin();
      },
      [&](const char* bytes, size_t size) {
        // Counts bytes as they are handed over, so a stream that stops early shows up in the
        // comparison below.
        written += size;
        return replace.File().Write(bytes, static_cast<uint32_t>(size));
      },
      timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  // For example, 500 bytes written of 1000 announced is refused here, and Commit is never reached.
  if (written != announced) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EPROTO, "Pushed file [%s] brought %llu of its %llu bytes",
                                   name.c_str(), static_cast<unsigned long long>(written),
                                   static_cast<unsigned long long>(announced));
  }
  error = replace.Commit();
  if (error.IsError()) return error.Push(FXLOC);
  // The old fileName is cleared and the sender's name is copied in, cut to 1023 bytes so the array
  // stays NUL-terminated.
  std::memset(request.fileName, 0, sizeof(request.fileName));
  std::memcpy(request.fileName, name.data(), std::min(name.size(), sizeof(request.fileName) - 1));
  request.fileSize = announced;
  return CZoError::Success();
}
