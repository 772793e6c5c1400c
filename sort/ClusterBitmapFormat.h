// The cluster-bitmap blob: the text form in which a ClusterBitmap is handed
// between processes.
//
//   blob   = base64( size ‖ bitmap )       standard alphabet, '=' filler
//   size   = cluster size in bytes, unsigned 32-bit, big-endian (4 bytes)
//   bitmap = ceil(n / 8) bytes for n clusters; byte k holds clusters 8k to
//            8k + 7, cluster 8k in the least significant bit; the unused
//            high bits of the last byte are 0
//
// A bitmap read from b bytes has exactly 8b clusters. The "bitmap blob" is
// the bitmap bytes alone, not encoded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace I2 {
namespace ClusterBitmapFormat {

constexpr size_t kClusterSizeBytes = 4;  // the big-endian size field
constexpr unsigned kClustersPerByte = 8;

}  // namespace ClusterBitmapFormat
}  // namespace I2
