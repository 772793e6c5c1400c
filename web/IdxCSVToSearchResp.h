// CSVToSearchResp: turns the lines of a search-results export into search
// result items. The first line given while no header is held names the
// columns; every later line becomes one DM2ContentIndexing::GResultItem
// appended to the result list of a DM2ContentIndexing::JXSearchResp.
// Thirty-two known columns fill fixed fields of the item (numbers converted
// with stringToInt / stringToLL); every other column, "CISTATE" included,
// becomes a name/value entry of the item's extraFields.
//
// The header is resolved once into a column-to-field table and into an item
// that holds every column with an empty value (the template), whose layout
// (RecordShape) gives, for each column, the field its value lands in. A data
// line with a value for every column starts as a deep copy of the template
// and has its values stored straight into those fields; a shorter line is
// built field by field. Either way the item is the same. A data line with
// fewer values than the header has columns leaves the missing columns unset
// (an empty line gives an item with no field); values beyond the last column
// are ignored. Field splitting follows ExportCsvFormat.h.
//
// Pages. convert and convertLine append items to the response. A page
// started with beginPage(response, refill = true) instead replaces the
// response's items by the page's: the items already in the response are
// reused as storage (texts assigned into the room they have, sub-records and
// lists kept), so a caller that hands the same response to every page
// allocates nothing once the items have grown to their size. The result is
// the one a new, empty response would get: an item whose layout is no longer
// the template's (changed by its owner, or left by a shorter line) is
// rebuilt, items beyond the page's are removed, and a page without items
// leaves no item list (and no empty result set).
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
#include "web/RecordShape.h"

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

  // One page of items; see Pages above. The response is borrowed for the
  // page and must outlive it.
  struct Page {
    DM2ContentIndexing::JXSearchResp* response = nullptr;
    CNRecordVector* items = nullptr;  // the result list, once a data line needed it
    size_t next = 0;                  // refill: the next item to reuse
    bool refill = false;
  };
  Page beginPage(DM2ContentIndexing::JXSearchResp& response, bool refill);
  // convertLine into the page.
  [[nodiscard]] CZoError convertLine(std::string_view line, Page& page);
  // convertLine of a line already split by ExportCsv's rule into `fields`
  // (views that stay valid during the call).
  [[nodiscard]] CZoError convertFields(std::string_view line,
                                       const std::vector<std::string_view>& fields, Page& page);
  // Removes what a refilled page did not reuse. Nothing for an appending page.
  void endPage(Page& page);

  const std::vector<std::string>& getHeaderTokens() const { return headerTokens; }

 private:
  // How a column's value is stored into its field of the template's layout.
  enum class Write : uint8_t { kText, kInt32, kInt64, kFlag, kCiState };
  struct ColumnWrite {
    Write write;
    uint32_t leaf;  // index into the template's leaves
  };

  void ResolveColumns();
  void ResolveLayout();
  void Store(int column, const std::string& name, const char* text, size_t size,
             DM2ContentIndexing::GResultItem& item);
  void AddItem(std::string_view line, const std::vector<std::string_view>& fields, Page& page);
  // Stores the values into the leaves of an item of the template's layout.
  // True when a CISTATE value asks for the item's flag.
  bool Fill(const std::vector<std::string_view>& fields, bool cutValues, CNField** leaves);
  void DropCiStateFlag(DM2ContentIndexing::GResultItem& item) const;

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
  // The template's layout and, per column, where its value goes; empty when
  // the layout could not be resolved (every line is then built field by
  // field). The name/value entries' names, which a reused item gets again
  // (leaf, column).
  RecordShape shape;
  std::vector<ColumnWrite> columnWrites;
  std::vector<std::pair<uint32_t, uint32_t>> entryNames;
  bool hasCiStateColumn = false;
  bool templateHasFlags = false;
  bool templateHasDetails = false;
  std::vector<CNField*> leaves;
  // Fields of the line being converted and the text of its quoted fields,
  // kept for reuse.
  std::vector<std::string_view> values;
  std::string quotedText;
};

int32_t stringToInt(std::string text);
int64_t stringToLL(std::string text);
std::string urlDecode(const std::string& text);
