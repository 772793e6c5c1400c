// I2::Utils::BlkLvlBitMapHelper: checks an index's block-level bitmap against
// a cumulative block-level bitmap handed over as a 7z archive. Every extent
// bit set in the cumulative bitmap must be set in the index bitmap.
//
// Calling order: construct, SendCumBmpBlob (writes the archive into a fresh
// temporary directory, extracts it there and loads the first ".bmp" file),
// ValidateSFExtents as often as needed, destroy (removes the directory).
//
// Bitmap layout, both bitmaps: bit i is bit (i mod 8) of byte (i div 8), bit
// 0 the least significant bit of its byte.
//
// Where this differs from the plain recipe, for safety:
//  - the temporary directory is made with mkdtemp under the product
//    temporary directory, named "BlkLvlCum_<number>_<seconds>_<text>_" and
//    six unique characters; the caller's text keeps only letters, digits,
//    '.', '-' and '_' (others become '_') and at most 64 characters, so it
//    can never name a path elsewhere, and two helpers never share a
//    directory;
//  - a second SendCumBmpBlob removes the directory of the first;
//  - the archive is extracted flattened, regular files only, at most
//    kMaxBitmapBytes in all; an archive with a link, a device, an unsafe path
//    or too much data fails;
//  - an archive without a ".bmp" file fails with 22;
//  - a bitmap file of kMaxBitmapBytes + 1 bytes (4 GiB) or more is refused
//    with 27 before anything is allocated; an empty one fails with 22;
//  - the bitmap and its size are replaced only by a complete read;
//  - ValidateSFExtents takes the index bitmap's length: bytes beyond it read
//    as clear, so a short index bitmap fails at the first cumulative bit it
//    lacks instead of being over-read.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Utils/DbgLogger.h"
#include "platform/base/CZoError.h"

namespace I2 {
namespace Utils {

class BlkLvlBitMapHelper : public IdxLogger {
 public:
  // The largest bitmap the helper holds: its size must fit 32 bits.
  static constexpr uint64_t kMaxBitmapBytes = 0xFFFFFFFFull;
  static constexpr const char* kArchiveName = "BlkLvlCum.bmp.7z";

  BlkLvlBitMapHelper();
  ~BlkLvlBitMapHelper();
  BlkLvlBitMapHelper(const BlkLvlBitMapHelper&) = delete;
  BlkLvlBitMapHelper& operator=(const BlkLvlBitMapHelper&) = delete;

  // `number` and `text` only name the temporary directory.
  CZoError SendCumBmpBlob(std::string& blob, int64_t number, const std::string& text);
  // The first string plays no part. `indexBytes` is the length of
  // `indexBitmap`.
  CZoError ValidateSFExtents(const std::string& unused, const unsigned char* indexBitmap,
                             uint64_t indexBytes);
  // The bare names of the ".bmp" files of a directory.
  CZoError PopulateBitMapsFromFolder(const std::string& directory, std::list<std::string>& names);
  // Reads a whole bitmap file; `size` is set once the file's size is known.
  CZoError ReadBitMapFromFile(const std::string& path, std::unique_ptr<unsigned char[]>& buffer,
                              uint64_t& size);
  static bool test_bmp_bit(int64_t bit, const void* bitmap);

  // Lowers the size limit of bitmap files and of the archive's data (tests).
  void SetMaxBitmapBytes(uint64_t maxBytes) { m_maxBitmapBytes = maxBytes; }
  const std::string& TempDirectory() const { return m_tempDirectory; }
  uint64_t CumulativeBytes() const { return m_cumulativeBytes; }

 private:
  std::unique_ptr<unsigned char[]> m_cumulative;  // the cumulative bitmap; null until loaded
  uint64_t m_cumulativeBytes = 0;
  std::string m_tempDirectory;  // empty until SendCumBmpBlob makes one
  std::string m_blob;           // the last blob received
  uint64_t m_maxBitmapBytes = kMaxBitmapBytes;
};

}  // namespace Utils
}  // namespace I2
