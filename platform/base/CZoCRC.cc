#include "platform/base/CZoCRC.h"

#include <lzma.h>
#include <zlib.h>

// Both libraries take and return the finished (complemented) value, so the
// running state is complemented on the way in and out.
void CZoCRC64::UpdateCRC64(const unsigned char* data, unsigned int length) {
  if (length == 0) return;
  m_state = ~lzma_crc64(data, length, ~m_state);
}

void CZoCRC32::UpdateCRC32(const unsigned char* data, unsigned int length) {
  if (length == 0) return;
  m_state = ~static_cast<uint32_t>(crc32(~m_state, data, length));
}
