// Fuzzes the export scanners against plain byte-by-byte models of their
// rules: lines end at a line feed outside quotes (every '"' flips the quote
// state; bytes after the last line feed are one more line), and fields split
// by the export server's quote rule (both splitters). Every line then goes
// through the converter (the first as the header), which must not fail or
// crash and must give the items that storing value by value gives, also
// when its pages refill the items of one kept response.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "web/ExportCsvFormat.h"
#include "web/IdxCSVToSearchResp.h"

namespace {

std::vector<std::string> ModelLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  bool quoted = false;
  bool pending = false;
  for (char c : text) {
    if (c == '\n' && !quoted) {
      lines.push_back(line);
      line.clear();
      pending = false;
      continue;
    }
    if (c == '"') quoted = !quoted;
    line.push_back(c);
    pending = true;
  }
  if (pending) lines.push_back(line);
  return lines;
}

std::vector<std::string> ModelFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoting = false;
  char previous = ' ';
  for (char c : line) {
    if (c == '"') {
      if (previous == '"' && quoting) {
        field.push_back('"');
        quoting = false;
      } else {
        quoting = !quoting;
      }
    } else if (c == ',' && !quoting) {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
    previous = c;
  }
  if (!field.empty() || (!line.empty() && line.back() == ',')) fields.push_back(field);
  return fields;
}

std::vector<std::string> ScannedLines(const std::string& text) {
  std::vector<std::string> lines;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    bool inQuotes = false;
    // Scan in small steps so that a line's scan resumes across blocks, as
    // the staging-file reader does at its block ends.
    std::string line;
    const char* found = nullptr;
    while (p < end) {
      const char* stop = p + 7 < end ? p + 7 : end;
      found = ExportCsv::FindLineEnd(p, stop, inQuotes);
      if (found) {
        line.append(p, static_cast<size_t>(found - p));
        p = found + 1;
        break;
      }
      line.append(p, static_cast<size_t>(stop - p));
      p = stop;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = ScannedLines(text);
  if (lines != ModelLines(text)) std::abort();
  std::vector<std::string> fields;
  std::vector<std::string_view> views;
  std::string scratch;
  for (const std::string& line : lines) {
    size_t count = 0;
    ExportCsv::SplitFields(line.data(), line.size(), fields, count);
    fields.resize(count);
    const std::vector<std::string> model = ModelFields(line);
    if (fields != model) std::abort();
    ExportCsv::SplitFieldViews(line.data(), line.size(), views, scratch);
    if (!std::equal(views.begin(), views.end(), model.begin(), model.end())) std::abort();
  }
  CSVToSearchResp converter;
  DM2ContentIndexing::JXSearchResp response;
  if (converter.convert(lines, response).IsError()) std::abort();
  // Every item equals the one made by storing each value into a new item
  // (names and values cut at a NUL, as the converter cuts them). The header
  // is the first line that has a field.
  size_t first = 0;
  while (first < lines.size() && ModelFields(lines[first]).empty()) ++first;
  const auto items = response.resultSet().items();
  if (items.size() != (first < lines.size() ? lines.size() - first - 1 : 0)) std::abort();
  if (first < lines.size()) {
    const std::vector<std::string> header = ModelFields(lines[first]);
    for (size_t l = first + 1; l < lines.size(); ++l) {
      DM2ContentIndexing::GResultItem expected;
      const std::vector<std::string> values = ModelFields(lines[l]);
      for (size_t i = 0; i < header.size() && i < values.size(); ++i) {
        (void)converter.populateGResultItem(header[i].substr(0, header[i].find('\0')),
                                            values[i].substr(0, values[i].find('\0')), expected);
      }
      if (!(items[l - first - 1] == expected)) std::abort();
    }
  }
  // Pages of three lines refilled into one kept response give what each page
  // gives in a new response.
  CSVToSearchResp refilling;
  CSVToSearchResp appending;
  DM2ContentIndexing::JXSearchResp kept;
  for (size_t start = 0; start < lines.size(); start += 3) {
    const std::vector<std::string> page(
        lines.begin() + static_cast<std::ptrdiff_t>(start),
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(start + 3, lines.size())));
    DM2ContentIndexing::JXSearchResp fresh;
    if (appending.convert(page, fresh).IsError()) std::abort();
    CSVToSearchResp::Page refill = refilling.beginPage(kept, true);
    for (const std::string& line : page) {
      if (refilling.convertLine(line, refill).IsError()) std::abort();
    }
    refilling.endPage(refill);
    if (!(kept == fresh)) std::abort();
  }
  (void)urlDecode(text);
  (void)stringToInt(text);
  (void)stringToLL(text);
  return 0;
}
