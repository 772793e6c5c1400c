// CSVToSearchResp: turns the lines of a search-results export into search
// result items. The first line given while no header is held names the
// columns; every later line becomes one DM2ContentIndexing::GResultItem
// appended to the result list of a DM2ContentIndexing::JXSearchResp.
// Thirty-two known columns fill fixed fields of the item (numbers converted
// with stringToInt / stringToLL); every other column, "CISTATE" included,
// becomes a name/value entry of the item's extraFields.
//
// The header is resolved once into a column-to-field table and into an item
// that holds every column with an empty value. A data line with a value for
// every column starts as a deep copy of that item (one pass, allocations of
// their final size) and then stores its values over the empty ones; a
// shorter line is built field by field. Either way the item is the same. A
// data line with fewer values than the header has columns leaves the missing
// columns unset (an empty line gives an item with no field); values beyond
// the last column are ignored. Field splitting follows ExportCsvFormat.h.
//
// Thread contract: REQUIRES external synchronization (its owning export
// client calls it under the client's lock). Holds no lock, starts no thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/log/EvDebug.h"
#include "platform/records/WebRecords.h"

class CSVToSearchResp {
 public:
  CSVToSearchResp() = default;
  ~CSVToSearchResp() = default;
  CSVToSearchResp(const CSVToSearchResp&) = delete;
  CSVToSearchResp& operator=(const CSVToSearchResp&) = delete;

  // Drops the header: the next line given to convert is a header again.
  void reInitialize();
  [[nodiscard]] CZoError generateTokens(const std::string& line, std::vector<std::string>& tokens);
  // Replaces the held column names by the fields of `line`.
  [[nodiscard]] CZoError populateHeader(const std::string& line);
  [[nodiscard]] CZoError populateDocument(const std::string& line,
                                          DM2ContentIndexing::JXSearchResp& response);
  // Stores one column's text into `item`. Always success.
  [[nodiscard]] CZoError populateGResultItem(const std::string& columnName, const std::string& text,
                                             DM2ContentIndexing::GResultItem& item);
  // Converts the lines in order (a header first while none is held).
  [[nodiscard]] CZoError convert(const std::vector<std::string>& lines,
                                 DM2ContentIndexing::JXSearchResp& response);
  // Converts one line, as convert does; `line` is only read during the call.
  [[nodiscard]] CZoError convertLine(std::string_view line,
                                     DM2ContentIndexing::JXSearchResp& response);

  const std::vector<std::string>& getHeaderTokens() const { return headerTokens; }

 private:
  void ResolveColumns();
  void Store(int column, const std::string& name, const char* text, size_t size,
             DM2ContentIndexing::GResultItem& item);
  void PopulateDocument(std::string_view line, DM2ContentIndexing::JXSearchResp& response);

  std::vector<std::string> headerTokens;
  EvDebug log;
  // The field each column fills (an index into the column table), and the
  // column names cut at their first NUL; rebuilt with the header.
  std::vector<int> columnField;
  std::vector<std::string> columnNames;
  // For each column, the index of its entry in the item's name/value list,
  // or -1 for a column with a field of its own.
  std::vector<int> columnEntry;
  // The item of a line whose values are all empty; null without columns.
  std::unique_ptr<DM2ContentIndexing::GResultItem> emptyItem;
  // Fields of the line being converted and the text of its quoted fields,
  // kept for reuse.
  std::vector<std::string_view> values;
  std::string quotedText;
};

int32_t stringToInt(std::string text);
int64_t stringToLL(std::string text);
std::string urlDecode(const std::string& text);
