// Fuzzes C7zip in both extraction forms, into a fresh directory inside a
// scratch parent. Extraction must end (success or a negative error) without
// crashing, and must never put anything into the parent beside its target.
//
// The first input byte picks the archive: even, the rest of the input is the
// archive file itself; odd, the rest describes entries that libarchive's
// writer turns into a valid 7z archive, so that hostile names and entry
// kinds reach the extractor's own checks:
//   entry = kind (1 byte: file, directory, symlink, hard link, device, fifo)
//           name length (1 byte), name, data length (1 byte), data
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/archive/C7zip.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoFile.h"

static const std::string& ScratchDir() {
  static const std::string path = [] {
    char name[] = "/tmp/idx_fuzz_archive_XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return path;
}

static bool IsEmptyBesides(const std::string& dir, const std::string& allowedA,
                           const std::string& allowedB) {
  CZoDirectory listing;
  if (listing.Open(dir.c_str(), "*", true).IsError()) return false;
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    if (listing.GetEntry(entry, end).IsError()) return false;
    if (end) return true;
    const std::string name(entry.name.c_str());
    if (name != allowedA && name != allowedB) return false;
  }
}

static la_ssize_t Append(struct archive*, void* context, const void* buffer, size_t length) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// A 7z archive of the entries the input describes.
static std::string Build(const uint8_t* data, size_t size) {
  std::string out;
  struct archive* writer = archive_write_new();
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_set_format_7zip(writer);
  archive_write_open(writer, &out, nullptr, Append, nullptr);
  size_t at = 0;
  auto take = [&](size_t n) {
    std::string bytes(reinterpret_cast<const char*>(data) + at, n < size - at ? n : size - at);
    at += bytes.size();
    return bytes;
  };
  while (at + 2 < size) {
    const uint8_t kind = data[at++] % 6;
    const std::string name = take(data[at++]);
    const std::string body = at < size ? take(data[at++]) : std::string();
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_perm(entry, 0644);
    static const unsigned kTypes[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFREG, AE_IFCHR, AE_IFIFO};
    archive_entry_set_filetype(entry, kTypes[kind]);
    if (kind == 0) archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
    if (kind == 2) archive_entry_set_symlink(entry, body.c_str());
    if (kind == 3) archive_entry_set_hardlink(entry, body.c_str());
    if (kind == 4) archive_entry_set_rdev(entry, makedev(1, 3));
    if (archive_write_header(writer, entry) >= ARCHIVE_WARN && kind == 0 && !body.empty()) {
      archive_write_data(writer, body.data(), body.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string scratch = ScratchDir();
  const std::string archive = scratch + "/in.7z";
  const std::string target = scratch + "/out";
  const std::string bytes = data[0] % 2
                                ? Build(data + 1, size - 1)
                                : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    CZoFile file;
    if (file.Open(archive.c_str(), "w").IsError()) std::abort();
    if (!bytes.empty() && file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())).IsError()) {
      std::abort();
    }
    if (file.Close().IsError()) std::abort();
  }
  for (bool flatten : {true, false}) {
    if (CZoDirectory::Create(target.c_str(), false).IsError()) std::abort();
    C7zip zip(scratch, C7zip::kFormat7z);
    zip.SetMaxBytes(1 << 20);
    const CZoError error =
        flatten ? zip.ExtractFilesFromArchive(archive.c_str(), target.c_str())
                : zip.ExtractFilesWithFullPathsFromArchive(archive.c_str(), target.c_str());
    if (error.IsError() && error.Status() >= 0) std::abort();
    if (!IsEmptyBesides(scratch, "in.7z", "out")) std::abort();
    if (CZoDirectory::Remove(target.c_str(), true, false).IsError()) std::abort();
  }
  return 0;
}
