// File transfers on a network session: the put-begin request a sender opens
// a transfer with (jxsFilexferRequest, message JXS_PM_FILEXFER_PUT_BEGIN_REQ)
// and the reception of a pushed file into a local path (PutFileResponse).
//
// The request's wire body (an XDR message frame, JxNetworkFormat.h) is
// exactly kFilexferRequestBytes long: the fields in order, integers
// big-endian, character arrays as their bytes, padding as zeros:
//
//   offset  size  field
//        0  1024  fileName        char array
//     1024  1024  remotePath      char array
//     2048     8  fileSize        u64
//     2056     4  fileMode        4 bytes
//     2060     4  fileOwner       4 bytes
//     2064     4  fileGroup       4 bytes
//     2068  1024  options         char array
//     3092     4  padding
//     3096     8  modifiedTime    u64
//     3104     8  transferId      u64
//     3112     4  flags           u32
//     3116     4  padding         (3120 bytes)
//
// Decoding refuses a body of any other length (nothing is written past the
// request), and ends every character array with a NUL, so a sender cannot
// leave an unterminated text in it.
//
// PutFileResponse receives one pushed file (an announcement and its pieces,
// JxNetworkFormat.h) and writes its bytes, as they arrive, to the
// receiver's own local path (replaced atomically, 0600), so memory stays
// bounded whatever the size. Before any content is written it refuses:
//  - a sender's name that is not one path component (not empty, no '/', not
//    "." or ".."): 22; the name never decides where the file goes and is
//    recorded in the request's fileName;
//  - an announced size that differs from the request's non-zero fileSize
//    (the size a put-begin request promised): 22;
//  - an announced size above `maxBytes`: 27 (EFBIG).
// The bytes received are checked against the announced size at the end; a
// transfer that fails at any point leaves the local path as it was.
//
// Thread contract: stateless functions; the session REQUIRES external
// synchronization as always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

class CJxNetwork;

constexpr uint64_t JXS_PM_FILEXFER_PUT_BEGIN_REQ = 0x9000308;
constexpr size_t kFilexferRequestBytes = 3120;

struct jxsFilexferRequest {
  char fileName[1024];
  char remotePath[1024];
  uint64_t fileSize;
  unsigned char fileMode[4];
  unsigned char fileOwner[4];
  unsigned char fileGroup[4];
  char options[1024];
  unsigned char pad1[4];
  uint64_t modifiedTime;
  uint64_t transferId;
  uint32_t flags;
  unsigned char pad2[4];

  jxsFilexferRequest();
};
static_assert(sizeof(jxsFilexferRequest) == kFilexferRequestBytes, "wire size");

// The wire body of a request.
std::string EncodeFilexferRequest(const jxsFilexferRequest& request);
// Fills `request` from a wire body; on failure (71 for a short body, 90 for a
// longer one) the request is unchanged.
CZoError DecodeFilexferRequest(const std::string& body, jxsFilexferRequest& request);

// Receives one pushed file on `session` (each frame within `timeoutSec`; 0 or
// less: the session default) and writes it to `localPath`. `flag` is kept for
// callers and changes nothing.
CZoError PutFileResponse(CJxNetwork& session, bool flag, jxsFilexferRequest& request,
                         const char* localPath, int timeoutSec, uint64_t maxBytes = UINT64_MAX);
