#include "web/FileReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Utils/ConfigLoader.h"
#include "Utils/FileOperations.h"
#include "platform/base/FXCodeLocation.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoFile.h"
#include "platform/file/ZoFileSys.h"
#include "platform/settings/JXPI.h"
#include "web/ExportCsvFormat.h"

namespace {

// -1 until read; read again while negative. Any value but 0 allows removal.
std::atomic<int> cleanupExportResults{-1};

constexpr uint32_t kReadBlockBytes = 1u << 20;
constexpr size_t kMaxNameChars = 2047;

}  // namespace

// Reads one file in large blocks and cuts it into lines with the shared
// quote-aware scanner. A line is handed out as a view into the block buffer:
// the unread tail of a block moves to the buffer's front before the next
// read, so a line that crosses a block end is still contiguous and no line is
// copied. The buffer grows only for a line longer than about half of it.
class FileReader::LineStream {
 public:
  [[nodiscard]] CZoError Open(const std::string& path) {
    return file.Open(path.c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0);
  }
  [[nodiscard]] CZoError Rewind() {
    begin = end = 0;
    atEnd = false;
    return file.Seek(0, CZoFile::kFromStart);
  }

  // The next line into `line` (or skipped when null): a view valid until the
  // next call. False when nothing was left; a read error counts as the end,
  // as it does for a stream.
  bool Next(std::string_view* line) {
    bool inQuotes = false;
    bool skippedAny = false;
    size_t scanned = begin;  // the line's bytes before it hold no line feed
    for (;;) {
      if (scanned < end) {
        const char* base = buffer.data();
        const char* lineEnd = ExportCsv::FindLineEnd(base + scanned, base + end, inQuotes);
        if (lineEnd != nullptr) {
          if (line) {
            *line = std::string_view(base + begin, static_cast<size_t>(lineEnd - base) - begin);
          }
          begin = static_cast<size_t>(lineEnd - base) + 1;
          return true;
        }
        scanned = end;
      }
      // A skipped line keeps nothing of what it has scanned.
      if (line == nullptr && begin < end) {
        skippedAny = true;
        begin = scanned = end;
      }
      if (!Fill(scanned)) {
        if (begin == end) return skippedAny;
        if (line) *line = std::string_view(buffer.data() + begin, end - begin);
        begin = end;
        return true;
      }
    }
  }

 private:
  // Moves the unread bytes to the front and reads more after them; false at
  // the end of the file or on a read error. `scanned` moves with the bytes.
  bool Fill(size_t& scanned) {
    if (atEnd) return false;
    if (begin > 0) {
      std::memmove(&buffer[0], buffer.data() + begin, end - begin);
      scanned -= begin;
      end -= begin;
      begin = 0;
    }
    if (buffer.size() - end < kReadBlockBytes / 2) buffer.resize(end + kReadBlockBytes);
    const size_t room = std::min<size_t>(buffer.size() - end, UINT32_MAX);
    uint32_t got = 0;
    CZoError error = file.Read(&buffer[end], static_cast<uint32_t>(room), &got);
    if (error.IsError() || got == 0) {
      atEnd = true;
      return false;
    }
    end += got;
    return true;
  }

  CZoFile file;
  std::string buffer;  // [begin, end) is read and not yet handed out
  size_t begin = 0;
  size_t end = 0;
  bool atEnd = false;
};

FileReader::FileReader() = default;

FileReader::~FileReader() {
  std::string name = fileName;
  (void)deleteExportResultFile(0, name);  // always success
}

void FileReader::setFileName(std::string name) { fileName = std::move(name); }

void FileReader::ResetCleanupSettingForTesting() { cleanupExportResults.store(-1); }

bool FileReader::getLine(std::string& line) {
  std::string_view view;
  if (!stream || !stream->Next(&view)) {
    line.clear();
    return false;
  }
  line.assign(view.data(), view.size());
  return true;
}

bool FileReader::nextLine(std::string_view& line) {
  if (!stream || !stream->Next(&line)) {
    line = std::string_view();
    return false;
  }
  return true;
}

CZoError FileReader::FindTotalRecords(uint64_t& count) {
  uint64_t lines = 0;
  LineStream counter;
  if (!counter.Open(fileName).IsError()) {
    while (counter.Next(nullptr)) ++lines;
  }
  count = lines > 0 ? lines - 1 : 0;
  return CZoError::Success();
}

CZoError FileReader::OpenStream() {
  auto opened = std::make_unique<LineStream>();
  CZoError error = opened->Open(fileName);
  if (error.IsError()) return error;
  stream = std::move(opened);
  streamCreated = true;
  return CZoError::Success();
}

CZoError FileReader::GotoRecord(uint64_t record, std::string& header) {
  if (!stream && OpenStream().IsError()) {
    stream.reset();
    log.error("Error in going to record %" PRIu64 ", in file %s.", record, fileName.c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Error in Opening the staging file.");
  }
  header.clear();
  std::string_view headerLine;
  if (stream->Rewind().IsError() || !stream->Next(&headerLine)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Error in getting header.");
  }
  header.assign(headerLine.data(), headerLine.size());
  if (stream->Rewind().IsError()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Error in getting header.");
  }
  // Skipping one line past the last one reaches the end without failing;
  // a skip that starts at the end fails.
  for (uint64_t skipped = 0; skipped < record; ++skipped) {
    if (!stream->Next(nullptr)) {
      log.error("Error in going to record %" PRIu64 ", in file %s.", record, fileName.c_str());
      return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Error in going to record number.");
    }
  }
  return CZoError::Success();
}

CZoError FileReader::openForPage() {
  if (streamCreated && !stream) {
    log.error("FileStream is already created but the ifstream object is NULL.");
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22, "FileStream is already created but the ifstream object is NULL.");
  }
  if (!stream && OpenStream().IsError()) {
    stream.reset();
    log.error("Error in opening staging file %s.", fileName.c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Error in Opening the staging file.");
  }
  return CZoError::Success();
}

CZoError FileReader::readFromFile(int32_t count, std::vector<std::string>& lines, bool& more) {
  more = false;
  lines.clear();
  CZoError error = openForPage();
  if (error.IsError()) return error;
  std::string_view line;
  while (static_cast<int32_t>(lines.size()) < count) {
    if (!stream->Next(&line)) {
      more = false;
      break;
    }
    lines.emplace_back(line);
    more = true;
  }
  return CZoError::Success();
}

CZoError FileReader::getExportResultFileName(uint64_t requestId, std::string& name) {
  JXPI_Base base;
  const char* temp = base.getOrvexTempDirectory();
  char buffer[kMaxNameChars + 1];
  int written = std::snprintf(
      buffer, sizeof buffer, "%s/%" PRIu64 "_%d_%u_%" PRIu64 "_ExportResult.txt", temp ? temp : "",
      requestId, static_cast<int>(ZoFileSys::ProcessId()),
      static_cast<uint32_t>(ZoFileSys::ThreadId()), static_cast<uint64_t>(ZoClock::WallSeconds()));
  (void)written;  // a longer name is cut at 2047 characters, as the name's buffer holds
  name = buffer;
  return CZoError::Success();
}

CZoError FileReader::deleteExportResultFile(uint64_t /*requestId*/, std::string& name) {
  if (cleanupExportResults.load() < 0) {
    int value = 0;
    I2::Utils::ConfigLoader loader;
    // An unreadable setting leaves its default in value; the error adds nothing.
    (void)loader.GetProperty(CONFIGID_INDEXSERVER_EXCHANGE_CLEANUP_EXPORT_RESULTS, "", value);
    cleanupExportResults.store(value);
  }
  stream.reset();
  streamCreated = false;
  if (!name.empty() && cleanupExportResults.load() != 0 && deleteAfterUse) {
    struct stat st;
    if (!CZoFile::Stat(name.c_str(), st).IsError()) {
      (void)I2::Utils::safeRemove(name.c_str());  // a file that stays is only left behind
    }
  }
  return CZoError::Success();
}
