/*
 * Builds 7z archives in memory with libarchive's writer and reads and writes whole files as bytes
 * for tests. Make7z opens a writer whose output callback appends to a string. It then writes one
 * header per ArchiveEntry, with the type chosen by its kind, followed by that entry's data, and
 * closes the writer. Any libarchive refusal fails the current test and yields an empty string.
 */
#include "tests/support/SevenZipWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace idxtest {

namespace {

// Output callback: each block libarchive emits is appended to the std::string passed as context.
// Reporting the whole length means the writer never sees a short write.
la_ssize_t Append(struct archive*, void* context, const void* buffer, size_t length) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

std::string Make7z(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_new(),
                                                                   archive_write_free);
  // No padding of the last block: the bytes are exactly the archive.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  // The format must be chosen before open, and open must come before any header.
  if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
      archive_write_open(writer.get(), &out, nullptr, Append, nullptr) != ARCHIVE_OK) {
    ADD_FAILURE() << "7z writer: " << archive_error_string(writer.get());
    return "";
  }
  for (const ArchiveEntry& spec : entries) {
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(
        archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), spec.path.c_str());
    // The permission bits are set alone; the file type is set per kind below.
    archive_entry_set_perm(entry.get(), spec.permissions);
    switch (spec.kind) {
      case ArchiveEntry::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(spec.data.size()));
        break;
      case ArchiveEntry::kDirectory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ArchiveEntry::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), spec.target.c_str());
        break;
      case ArchiveEntry::kHardlink:
        // A hard link is a regular-file entry naming its target. Its data is normally empty, and
        // the size stays unset.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), spec.target.c_str());
        break;
      case ArchiveEntry::kCharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        // A fixed device number, so the character-device entry has one.
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
      case ArchiveEntry::kFifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    // Only results below ARCHIVE_WARN (failed or fatal) stop the build, so a header that draws a
    // warning is still written.
    if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) {
      ADD_FAILURE() << "7z header of " << spec.path << ": " << archive_error_string(writer.get());
      return "";
    }
    // Directories, links and empty files have no data, and no data call is made for them.
    if (!spec.data.empty() &&
        archive_write_data(writer.get(), spec.data.data(), spec.data.size()) < 0) {
      ADD_FAILURE() << "7z data of " << spec.path << ": " << archive_error_string(writer.get());
      return "";
    }
  }
  // Close finishes the archive. The string holds a complete archive only after close succeeds.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    ADD_FAILURE() << "7z close: " << archive_error_string(writer.get());
    return "";
  }
  return out;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // Opened in binary mode and truncated, so the file holds exactly these bytes. A failed open or
  // write fails the test with the path.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives an empty stream, and so "".
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace idxtest
