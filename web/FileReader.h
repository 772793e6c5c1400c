// FileReader: the reader of a search export's staging file, the CSV text the
// export client (IdxJxSearchReqClient) downloads into the product's temporary
// directory (layout in ExportCsvFormat.h).
//
// It names the staging file, counts its records, positions it at a record
// for a restart, hands out its lines a page at a time, and closes and (when
// the configuration and its owner allow) removes it when done. The file is
// read in large blocks and never loaded whole; counting, positioning and
// reading share one quote-aware line scanner, so a value holding a line feed
// never shifts a record count or a restart position, and a last line without
// a line feed is a line like any other.
//
// The staging file's name is "<temp dir>/<request id>_<pid>_<thread id>_
// <seconds>_ExportResult.txt": the directory and the name are joined with
// "/", so the file lies inside the temporary directory (not beside it).
//
// Thread contract: REQUIRES external synchronization (its owning client's
// lock). The process-wide clean-up setting is read atomically.
// Ownership: the reader owns its open stream; the file itself is the owner's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/log/EvDebug.h"

class FileReader {
 public:
  FileReader();
  // Closes the stream and removes the file when allowed.
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Sets the file name only: a stream already open keeps reading its file.
  void setFileName(std::string name);
  const std::string& getFileName() const { return fileName; }
  void SetDeleteStagingFileAfterUseFlag(bool flag) { deleteAfterUse = flag; }
  bool getDeleteStagingFileAfterUseFlag() const { return deleteAfterUse; }

  // The next line (without its line feed). False when the stream is at the
  // end of the file and no byte was left, when it cannot be read (see
  // readFromFile), and when no stream is open.
  bool getLine(std::string& line);
  // Records in the file: its lines minus the header; 0 for a file that does
  // not open. A read error, or a line longer than the limit, is an error.
  [[nodiscard]] CZoError FindTotalRecords(uint64_t& count);
  // Reads the header line into `header` and positions the stream so that the
  // next line read is data record `record` (counting from 1).
  [[nodiscard]] CZoError GotoRecord(uint64_t record, std::string& header);
  // Up to `count` lines into `lines`; `more` is true when the page was filled.
  // A read error fails the page (the error of the read, with no lines), never
  // ends it as the end of the file would; so does a line longer than the
  // limit (error 22).
  [[nodiscard]] CZoError readFromFile(int32_t count, std::vector<std::string>& lines, bool& more);
  // readFromFile without copies, for a caller that uses each line at once:
  // openForPage fails as readFromFile does; then each nextLine gives a line
  // as a view into the reader's buffer, valid until the reader's next read.
  // False at the end of the file, and when the line cannot be read: `error`
  // then says why (left alone at the end of the file).
  [[nodiscard]] CZoError openForPage();
  bool nextLine(std::string_view& line, CZoError& error);

  // The longest line a staging file may hold, in bytes: the setting
  // kMaxLineSetting in "~Platform", read each time a file is opened (absent,
  // 0 or unreadable: kDefaultMaxLineBytes). A longer line (one stray quote
  // makes the rest of an export one line) refuses the file with error 22 "A
  // line of the staging file is longer than <n> bytes (exportMaxLineBytes).",
  // found as soon as the limit is passed, so memory stays near the limit
  // whatever the file's size.
  static constexpr const char* kMaxLineSetting = "exportMaxLineBytes";
  static constexpr uint64_t kDefaultMaxLineBytes = uint64_t{16} << 20;
  static uint64_t MaxLineBytes();

  static CZoError getExportResultFileName(uint64_t requestId, std::string& name);
  // Closes the stream; removes `name` when it is not empty, the clean-up
  // setting is not 0 and deleteAfterUse is set. Always success.
  CZoError deleteExportResultFile(uint64_t requestId, std::string& name);

  // Forgets the clean-up setting read so far (tests).
  static void ResetCleanupSettingForTesting();

  class LineStream;  // buffered, quote-aware reading of one file

 private:
  [[nodiscard]] CZoError OpenStream();
  // Logs a failed read of the file and returns it with this location.
  CZoError Failed(const CZoError& failure);

  std::string fileName;
  std::unique_ptr<LineStream> stream;
  bool streamCreated = false;
  EvDebug log;
  bool deleteAfterUse = true;
};
