/*
 * Loads a cumulative block bitmap from a 7z archive and checks an index bitmap against it.
 * SendCumBmpBlob writes the received bytes into a fresh, uniquely named directory under the
 * platform temporary directory and extracts them there with an archiver capped at
 * m_maxBitmapBytes. It then lists the ".bmp" files through PopulateBitMapsFromFolder and loads the
 * first one listed through ReadBitMapFromFile into m_cumulative. ValidateSFExtents compares that
 * bitmap, eight bytes at a time, with a caller's index bitmap. The temporary directory is the
 * state carried between calls: each SendCumBmpBlob removes the previous one, and the destructor
 * removes the last.
 */
#include "sort/BlkLvlBitMapHelper.h"

#include <cerrno>
#include <new>

#include "platform/archive/C7zip.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/log/EvDebug.h"
#include "platform/settings/JXPI.h"

namespace I2 {
namespace Utils {

namespace {

constexpr unsigned kWin32OutOfMemory = 14;       // ERROR_OUTOFMEMORY
constexpr unsigned kWin32ShortRead = 774;        // a read that delivered less than asked
constexpr int kExtentMismatch = 774;             // an extent missing from the index bitmap
constexpr size_t kMaxTextChars = 64;             // of the caller's text in the directory name
constexpr uint32_t kWriteChunkBytes = 1u << 30;  // the file layer writes 32-bit counts

// The caller's text as a plain name part.
std::string SanitiseText(const std::string& text) {
  // Each input character yields exactly one output character, so the result is the first 64
  // characters of the text, mapped. For example, "a b/c" becomes "a_b_c", and an empty text gives
  // an empty part.
  std::string out;
  for (char c : text) {
    if (out.size() == kMaxTextChars) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

// Byte k of a bitmap of `bytes` bytes; bytes beyond it read as clear.
inline uint64_t Word(const unsigned char* bitmap, uint64_t bytes, uint64_t offset) {
  // Bytes are packed little-endian, so bit j of the word is bit (j mod 8) of byte offset + j/8.
  // That matches the bitmap layout, and a word's bit index maps straight to a bitmap bit. For
  // example, with bytes = 10 and offset = 8, only two bytes are read and the upper six stay zero.
  if (offset + 8 <= bytes) return ZoBytes::GetLittle64(bitmap + offset);
  uint64_t word = 0;
  for (uint64_t i = 0; i < 8 && offset + i < bytes; ++i)
    word |= uint64_t(bitmap[offset + i]) << (8 * i);
  return word;
}

}  // namespace

BlkLvlBitMapHelper::BlkLvlBitMapHelper() = default;

BlkLvlBitMapHelper::~BlkLvlBitMapHelper() {
  // Nothing to do when no directory was made or it is already gone. A destructor cannot return an
  // error, so a failed removal is only logged.
  if (m_tempDirectory.empty() || !CZoPath::Exists(m_tempDirectory.c_str())) return;
  CZoError error = CZoDirectory::Remove(m_tempDirectory.c_str(), true, false);
  if (error.IsError() && g_ptrLogWriter != nullptr && g_ptrLogWriter->GetLogLevel() >= 0) {
    g_ptrLogWriter->WriteLog(0, __PRETTY_FUNCTION__, __LINE__,
                             "Failed to remove directory=%s, error=%s", m_tempDirectory.c_str(),
                             error.AsString().c_str());
  }
}

CZoError BlkLvlBitMapHelper::SendCumBmpBlob(std::string& blob, int64_t number,
                                            const std::string& text) {
  JXPI_Base platformInfo;
  const char* home = platformInfo.getHomeDirectory();
  const char* tempRoot = platformInfo.getOrvexTempDirectory();
  // A null home directory is passed on as an empty string.
  C7zip archiver(home != nullptr ? home : "", C7zip::kFormat7z);
  (void)archiver.Initialize();  // the format is fixed; extraction checks it again
  // The extraction cap follows m_maxBitmapBytes, so SetMaxBitmapBytes must be called before
  // SendCumBmpBlob to lower it.
  archiver.SetMaxBytes(m_maxBitmapBytes);
  // A block bitmap is long runs of one bit and may shrink far beyond any
  // sane ratio; the bitmap cap alone bounds what it writes.
  archiver.SetMaxRatio(0);

  // A copy kept for the object; in this code it is only read by the debug log that follows.
  m_blob = blob;
  IDX_DEBUG_LOG(*this, 2, "Received Cumulative bitmap blob [%s]", m_blob.c_str());

  // The earlier directory holds nothing that is still used.
  if (!m_tempDirectory.empty() && CZoPath::Exists(m_tempDirectory.c_str())) {
    CZoError removed = CZoDirectory::Remove(m_tempDirectory.c_str(), true, false);
    if (removed.IsError()) {
      IDX_DEBUG_LOG(*this, 0, "Failed to remove directory=%s, error=%s", m_tempDirectory.c_str(),
                    removed.AsString().c_str());
    }
  }
  // Cleared before the new directory is created, so a failed CreateUnique leaves no old path for
  // the destructor to remove a second time.
  m_tempDirectory.clear();
  // For example, number 7, wall time 100 and text "a b" give the prefix "BlkLvlCum_7_100_a_b_";
  // CreateUnique adds the unique part.
  const std::string prefix =
      ZoFormat("BlkLvlCum_%lld_%ld_%s_", static_cast<long long>(number),
               static_cast<long>(ZoClock::WallSeconds()), SanitiseText(text).c_str());
  std::string directory;
  CZoError error =
      CZoDirectory::CreateUnique(tempRoot != nullptr ? tempRoot : "", prefix, directory);
  if (error.IsError()) return error.Push(FXLOC);
  m_tempDirectory = directory;
  IDX_DEBUG_LOG(*this, 0, "Using temp directory [%s]", m_tempDirectory.c_str());

  // The archive is written into the same directory it is extracted into, so removing the directory
  // removes both.
  const std::string archivePath(CZoPath::Append(m_tempDirectory, kArchiveName).c_str());
  {
    // The file lives in its own block so it is closed before the archiver reads it.
    CZoFile file;
    error = file.Open(archivePath.c_str(), "w");
    if (error.IsError()) {
      return error.Push(FXLOC, "failed to create write file %s, error=%s", archivePath.c_str(),
                        error.AsString().c_str());
    }
    // The blob is written in chunks of at most kWriteChunkBytes. A 3 GiB blob goes out as three 1
    // GiB writes; an empty blob writes nothing.
    for (size_t done = 0; done < blob.size();) {
      const size_t left = blob.size() - done;
      const uint32_t count = left > kWriteChunkBytes ? kWriteChunkBytes : uint32_t(left);
      error = file.Write(blob.data() + done, count);
      if (error.IsError()) break;
      done += count;
    }
    // Close runs only after every write succeeded, so the first error is the one reported. A
    // failing Close is reported as a write failure.
    if (!error.IsError()) error = file.Close();
    if (error.IsError()) {
      return error.Push(FXLOC, "failed to write to file %s, error=%s", archivePath.c_str(),
                        error.AsString().c_str());
    }
  }

  error = archiver.ExtractFilesFromArchive(archivePath.c_str(), m_tempDirectory.c_str());
  if (error.IsError()) return error.Push(FXLOC);

  std::list<std::string> names;
  error = PopulateBitMapsFromFolder(m_tempDirectory, names);
  if (error.IsError()) return error.Push(FXLOC);
  if (names.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "No bitmap file within directory=%s",
                                   m_tempDirectory.c_str());
  }

  // Only the first name the listing returned is loaded; any other ".bmp" files are ignored.
  const std::string bitmapPath(CZoPath::Append(m_tempDirectory, names.front()).c_str());
  std::unique_ptr<unsigned char[]> bitmap;
  uint64_t size = 0;
  error = ReadBitMapFromFile(bitmapPath, bitmap, size);
  if (error.IsError()) return error.Push(FXLOC);
  // The member bitmap and its size are replaced only here, after a complete read. A failure above
  // keeps the earlier bitmap, though the temporary directory has already been replaced.
  m_cumulative = std::move(bitmap);
  m_cumulativeBytes = size;
  IDX_DEBUG_LOG(*this, 0, "Read Cumulative bitmap from file[%s], BmpSize[%llu]", bitmapPath.c_str(),
                static_cast<unsigned long long>(size));
  return CZoError::Success();
}

CZoError BlkLvlBitMapHelper::PopulateBitMapsFromFolder(const std::string& directory,
                                                       std::list<std::string>& names) {
  names.clear();
  CZoDirectory listing;
  // The callee clears `names` first, so an error partway leaves only the names found so far.
  CZoError error = listing.Open(directory.c_str(), "*.bmp", true);
  if (error.IsError()) return error.Push(FXLOC, "Failed to open dir=%s", directory.c_str());
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    error = listing.GetEntry(entry, end);
    if (error.IsError()) return error.Push(FXLOC);
    if (end) break;
    const std::string name(entry.name.c_str());
    // Besides the listing's own "*.bmp" pattern, a name is kept only if it contains ".bmp"
    // somewhere.
    if (name.find(".bmp") == std::string::npos) continue;
    IDX_DEBUG_LOG(*this, 3, "Found bitmap file[%s] within directory[%s]", name.c_str(),
                  directory.c_str());
    names.push_back(name);
  }
  (void)listing.Close();  // a listing only read from loses nothing on close
  return CZoError::Success();
}

CZoError BlkLvlBitMapHelper::ReadBitMapFromFile(const std::string& path,
                                                std::unique_ptr<unsigned char[]>& buffer,
                                                uint64_t& size) {
  CZoFile file;
  CZoError error = file.Open(path.c_str(), CZoFile::kReadOnly, 0);
  if (error.IsError()) {
    return error.Push(FXLOC, "Failed to open the Bitmap File, File=%s", path.c_str());
  }
  uint64_t fileSize = 0;
  error = file.Size(fileSize);
  if (error.IsError()) {
    return error.Push(FXLOC, "Failed to get file size for File=%s", path.c_str());
  }
  // An empty file is refused with EINVAL before anything is allocated.
  if (fileSize == 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Bitmap File size is zero.File=%s", path.c_str());
  }
  // This limit is checked before allocating. With the default limit of 0xFFFFFFFF, every size it
  // allows survives the 32-bit cast of the read below.
  if (fileSize > m_maxBitmapBytes) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EFBIG, "Bitmap File size [%llu] is too large.File=%s",
                                   static_cast<unsigned long long>(fileSize), path.c_str());
  }
  size = fileSize;
  // The nothrow form turns an allocation failure into an error code rather than an exception.
  buffer.reset(new (std::nothrow) unsigned char[fileSize]);
  if (!buffer) return FXErrorUtil::ErrorWin32(FXLOC, kWin32OutOfMemory);

  uint32_t got = 0;
  error = file.Read(buffer.get(), uint32_t(fileSize), &got);
  if (error.IsError()) {
    return error.Push(FXLOC, "Failed to read from bitmap data, file=%s", path.c_str());
  }
  // For example, a 100-byte file that yields 60 bytes fails here. `buffer` and `size` are already
  // set at that point, which is why SendCumBmpBlob adopts them only on success.
  if (got != fileSize) {
    return FXErrorUtil::ErrorWin32(FXLOC, kWin32ShortRead,
                                   "Mismatch bitmap read, SizeToRead=%llu, SizeRead=%llu, file=%s",
                                   static_cast<unsigned long long>(fileSize),
                                   static_cast<unsigned long long>(got), path.c_str());
  }
  return CZoError::Success();
}

CZoError BlkLvlBitMapHelper::ValidateSFExtents(const std::string& /*unused*/,
                                               const unsigned char* indexBitmap,
                                               uint64_t indexBytes) {
  // m_cumulative stays null until SendCumBmpBlob has completed, so validating before a successful
  // load fails here.
  if (indexBitmap == nullptr || !m_cumulative) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "At least one of the input pointer is nullptr");
  }
  const unsigned char* cumulative = m_cumulative.get();
  // Eight bytes at a time; only a word with a missing bit is searched.
  for (uint64_t offset = 0; offset < m_cumulativeBytes; offset += 8) {
    // A bit is missing when it is set in the cumulative bitmap and clear in the index bitmap.
    // Index bytes beyond the cumulative length are never read, so extra index bits do not matter.
    const uint64_t missing =
        Word(cumulative, m_cumulativeBytes, offset) & ~Word(indexBitmap, indexBytes, offset);
    if (missing != 0) {
      // Only the lowest missing bit is reported. For example, a mismatch at offset 16 with missing
      // = 0x8 gives bit 16 * 8 + 3 = 131.
      const size_t bit = size_t(offset * 8) + size_t(__builtin_ctzll(missing));
      return FXErrorUtil::ErrorErrNo(FXLOC, kExtentMismatch,
                                     "Extent bit[%zu] is set in CumBmp, but not in IndexBmp", bit);
    }
  }
  return CZoError::Success();
}

bool BlkLvlBitMapHelper::test_bmp_bit(int64_t bit, const void* bitmap) {
  const unsigned char* bytes = static_cast<const unsigned char*>(bitmap);
  // For example, bit 10 reads byte 1 shifted right by 2. The caller must keep `bit` non-negative
  // and within the bitmap.
  return (bytes[uint64_t(bit) >> 3] >> (bit & 7)) & 1;
}

}  // namespace Utils
}  // namespace I2
