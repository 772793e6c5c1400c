#include "platform/base/CZoCRC.h"

#include <isa-l/crc64.h>
#include <lzma.h>
#include <zlib.h>

namespace {

// ISA-L folds with carry-less multiplies and runs about ten times faster
// than liblzma on the buffers a framed record feeds (tens of KiB); below
// about 256 bytes its set-up costs more than liblzma's table walk. Both
// compute CRC-64/XZ, so the split changes speed only, never a value.
constexpr unsigned int kFoldFrom = 256;

}  // namespace

// Both libraries take and return the finished (complemented) value, so the
// running state is complemented on the way in and out.
void CZoCRC64::UpdateCRC64(const unsigned char* data, unsigned int length) {
  if (length == 0) return;
  if (length >= kFoldFrom) {
    m_state = ~crc64_ecma_refl(~m_state, data, length);
  } else {
    m_state = ~lzma_crc64(data, length, ~m_state);
  }
}

void CZoCRC32::UpdateCRC32(const unsigned char* data, unsigned int length) {
  if (length == 0) return;
  m_state = ~static_cast<uint32_t>(crc32(~m_state, data, length));
}
