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
#include "platform/settings/JXPlatformInfo.h"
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
// copied. The buffer grows only for a line longer than about half of it, and
// never much past the line-length limit: a longer line (one stray quote makes
// the rest of a file one line) is refused as soon as the limit is passed,
// before its bytes are all read. A failed read is an error, never an end.
class FileReader::LineStream {
 public:
  enum Result { kLine, kEnd, kFailed };

  explicit LineStream(uint64_t maxLine) : maxLineBytes(maxLine) {}

  [[nodiscard]] CZoError Open(const std::string& path) {
    return file.Open(path.c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0);
  }
  [[nodiscard]] CZoError Rewind() {
    begin = end = 0;
    atEnd = false;
    failure = CZoError::Success();
    return file.Seek(0, CZoFile::kFromStart);
  }
  // Why the last Next gave kFailed.
  const CZoError& Failure() const { return failure; }

  // The next line into `line` (or skipped when null): a view valid until the
  // next call. kEnd when nothing was left; kFailed (Failure() says why) on a
  // read error or a line longer than the limit; a failure stays.
  Result Next(std::string_view* line) {
    if (failure.IsError()) return kFailed;
    bool inQuotes = false;
    bool skippedAny = false;
    uint64_t skipped = 0;    // bytes of this line already dropped (skips)
    size_t scanned = begin;  // the line's bytes before it hold no line feed
    for (;;) {
      if (scanned < end) {
        const char* base = buffer.data();
        const char* lineEnd = ExportCsv::FindLineEnd(base + scanned, base + end, inQuotes);
        if (lineEnd != nullptr) {
          const size_t length = static_cast<size_t>(lineEnd - base) - begin;
          if (skipped + length > maxLineBytes) return TooLong();
          if (line) *line = std::string_view(base + begin, length);
          begin = static_cast<size_t>(lineEnd - base) + 1;
          return kLine;
        }
        scanned = end;
        if (skipped + (end - begin) > maxLineBytes) return TooLong();
      }
      // A skipped line keeps nothing of what it has scanned.
      if (line == nullptr && begin < end) {
        skippedAny = true;
        skipped += end - begin;
        begin = scanned = end;
      }
      if (!Fill(scanned)) {
        if (failure.IsError()) return kFailed;
        if (begin == end) return skippedAny ? kLine : kEnd;
        if (line) *line = std::string_view(buffer.data() + begin, end - begin);
        begin = end;
        return kLine;
      }
    }
  }

 private:
  Result TooLong() {
    failure = FXErrorUtil::ErrorErrNo(
        FXLOC, 22, "A line of the staging file is longer than %" PRIu64 " bytes (%s).",
        maxLineBytes, FileReader::kMaxLineSetting);
    return kFailed;
  }

  // Moves the unread bytes to the front and reads more after them; false at
  // the end of the file or on a read error (kept in `failure`). `scanned`
  // moves with the bytes.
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
    if (error.IsError()) {
      atEnd = true;
      failure = error.Push(FXLOC);
      return false;
    }
    if (got == 0) {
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
  uint64_t maxLineBytes;
  CZoError failure = CZoError::Success();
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
  if (!stream || stream->Next(&view) != LineStream::kLine) {
    line.clear();
    return false;
  }
  line.assign(view.data(), view.size());
  return true;
}

bool FileReader::nextLine(std::string_view& line, CZoError& error) {
  const LineStream::Result result = stream ? stream->Next(&line) : LineStream::kEnd;
  if (result == LineStream::kLine) return true;
  line = std::string_view();
  if (result == LineStream::kFailed) error = Failed(stream->Failure());
  return false;
}

CZoError FileReader::Failed(const CZoError& failure) {
  log.error("Error in reading the staging file %s: %s", fileName.c_str(),
            failure.AsString().c_str());
  CZoError error = failure;
  return error.Push(FXLOC);
}

uint64_t FileReader::MaxLineBytes() {
  JXPlatformInfo store;
  unsigned long value = 0;
  if (store.getNumber("~Platform", kMaxLineSetting, &value) != 0 && value > 0) return value;
  return kDefaultMaxLineBytes;
}

CZoError FileReader::FindTotalRecords(uint64_t& count) {
  uint64_t lines = 0;
  LineStream counter(MaxLineBytes());
  if (!counter.Open(fileName).IsError()) {
    LineStream::Result result;
    while ((result = counter.Next(nullptr)) == LineStream::kLine) ++lines;
    if (result == LineStream::kFailed) return Failed(counter.Failure());
  }
  count = lines > 0 ? lines - 1 : 0;
  return CZoError::Success();
}

CZoError FileReader::OpenStream() {
  auto opened = std::make_unique<LineStream>(MaxLineBytes());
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
  if (stream->Rewind().IsError()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Error in getting header.");
  }
  LineStream::Result result = stream->Next(&headerLine);
  if (result == LineStream::kFailed) return Failed(stream->Failure());
  if (result == LineStream::kEnd) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Error in getting header.");
  }
  header.assign(headerLine.data(), headerLine.size());
  if (stream->Rewind().IsError()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Error in getting header.");
  }
  // Skipping one line past the last one reaches the end without failing;
  // a skip that starts at the end fails.
  for (uint64_t skipped = 0; skipped < record; ++skipped) {
    result = stream->Next(nullptr);
    if (result == LineStream::kFailed) return Failed(stream->Failure());
    if (result == LineStream::kEnd) {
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
    const LineStream::Result result = stream->Next(&line);
    if (result == LineStream::kFailed) {
      more = false;
      lines.clear();
      return Failed(stream->Failure());
    }
    if (result == LineStream::kEnd) {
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
