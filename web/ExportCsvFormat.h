// The text layout of a search-results export, as the web server writes it
// into the staging file, and the two scanners every reader of it shares.
//
// Lines. A line ends at a line feed (0x0A) that lies outside double quotes;
// the quote state flips at every '"' byte (a doubled quote flips it twice),
// so a quoted value may hold line feeds. A carriage return before the line
// feed stays part of the line. Bytes after the last line feed form a line of
// their own when there are any. Line 1 is the header (the column names);
// every further line is one record. Counting, positioning and reading all
// use FindLineEnd, so a record count and a restart position always agree
// with the lines handed out.
//
// Fields. Separator ',' and quote '"', with the export server's own rule (not
// RFC 4180 escaping): a quote toggles quoting and does not enter the field,
// except a quote right after a quote while quoting is on, which enters the
// field as one '"' and ends quoting. A comma while quoting is part of the
// field. After the last byte the current field is added when it is not empty
// or when the last byte was a comma, so an empty line has no field and "a,"
// has two. So `""` is one quote, `"a,b"` is a,b and `ab"c,d"e` is abc,de.
//
// Thread contract: stateless functions.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ExportCsv {

constexpr char kSeparator = ',';
constexpr char kQuote = '"';
constexpr char kLineFeed = '\n';

// The line feed that ends the line whose scan is at `p` (inside quotes when
// `inQuotes`), or null when [p, end) holds none; `inQuotes` is then the state
// at `end`, so a scan can go on in the next block of the same line.
inline const char* FindLineEnd(const char* p, const char* end, bool& inQuotes) {
  const char* lineFeed = nullptr;
  bool lineFeedKnown = false;
  while (p < end) {
    if (inQuotes) {
      const void* q = std::memchr(p, kQuote, static_cast<size_t>(end - p));
      if (q == nullptr) return nullptr;
      inQuotes = false;
      p = static_cast<const char*>(q) + 1;
      continue;
    }
    // The next line feed is looked up once and again only when a quoted
    // stretch ran past it, so a line of many quoted values is scanned once.
    if (!lineFeedKnown || (lineFeed != nullptr && lineFeed < p)) {
      lineFeed = static_cast<const char*>(std::memchr(p, kLineFeed, static_cast<size_t>(end - p)));
      lineFeedKnown = true;
    }
    const char* limit = lineFeed != nullptr ? lineFeed : end;
    const void* q = std::memchr(p, kQuote, static_cast<size_t>(limit - p));
    if (q == nullptr) return lineFeed;
    inQuotes = true;
    p = static_cast<const char*>(q) + 1;
  }
  return nullptr;
}

// Splits one line into fields by the rule above. The first `count` strings of
// `fields` receive the fields (strings beyond them are kept for reuse, so a
// caller splitting many lines of one shape allocates almost nothing).
inline void SplitFields(const char* line, size_t size, std::vector<std::string>& fields,
                        size_t& count) {
  count = 0;
  if (size == 0) return;
  auto next = [&]() -> std::string& {
    if (count == fields.size()) fields.emplace_back();
    std::string& f = fields[count++];
    f.clear();
    return f;
  };
  std::string* field = &next();
  bool quoting = false;
  bool previousQuote = false;
  const char* p = line;
  const char* end = line + size;
  while (p < end) {
    // Plain bytes go in as one run.
    const char* run = p;
    while (p < end && *p != kQuote && (*p != kSeparator || quoting)) ++p;
    if (p > run) {
      field->append(run, static_cast<size_t>(p - run));
      previousQuote = false;
    }
    if (p == end) break;
    if (*p == kQuote) {
      if (previousQuote && quoting) {
        field->push_back(kQuote);
        quoting = false;
      } else {
        quoting = !quoting;
      }
      previousQuote = true;
    } else {  // a separator outside quotes
      field = &next();
      previousQuote = false;
    }
    ++p;
  }
  // The field in progress was counted when it began; drop it when it is
  // empty and the line did not end with a separator.
  if (field->empty() && line[size - 1] != kSeparator) --count;
}

// The first separator or quote in [p, end), or end. Sixteen bytes are
// compared at a time where the machine allows.
inline const char* FindSeparatorOrQuote(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i separator = _mm_set1_epi8(kSeparator);
  const __m128i quote = _mm_set1_epi8(kQuote);
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, separator), _mm_cmpeq_epi8(block, quote)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != kSeparator && *p != kQuote) ++p;
  return p;
}

// SplitFields without copies: `fields` receives views. A field without a
// quote is a view into the line; the text of a field with quotes is rebuilt
// in `scratch` (grown to the line's size first, so it never moves while the
// line is split) and viewed there. The views stay valid while the line and
// `scratch` are unchanged.
inline void SplitFieldViews(const char* line, size_t size, std::vector<std::string_view>& fields,
                            std::string& scratch) {
  fields.clear();
  if (size == 0) return;
  if (scratch.size() < size) scratch.resize(size);
  char* out = &scratch[0];
  const char* p = line;
  const char* const end = line + size;
  // The field that reaches the end of the line is added when it is not empty
  // or when the line ends with a separator.
  const bool endsWithSeparator = line[size - 1] == kSeparator;
  for (;;) {
    const char* start = p;
    p = FindSeparatorOrQuote(p, end);
    if (p == end) {
      if (p > start || endsWithSeparator) {
        fields.emplace_back(start, static_cast<size_t>(p - start));
      }
      return;
    }
    if (*p == kSeparator) {
      fields.emplace_back(start, static_cast<size_t>(p - start));
      ++p;
      continue;
    }
    // A quote: the field's text is rebuilt from its start.
    char* const text = out;
    std::memcpy(out, start, static_cast<size_t>(p - start));
    out += p - start;
    bool quoting = false;
    bool previousQuote = false;
    while (p < end) {
      if (*p == kQuote) {
        if (previousQuote && quoting) {
          *out++ = kQuote;
          quoting = false;
        } else {
          quoting = !quoting;
        }
        previousQuote = true;
        ++p;
        continue;
      }
      if (*p == kSeparator && !quoting) break;
      // Plain bytes go in as one run.
      const char* run = p;
      if (quoting) {
        const void* q = std::memchr(p, kQuote, static_cast<size_t>(end - p));
        p = q != nullptr ? static_cast<const char*>(q) : end;
      } else {
        p = FindSeparatorOrQuote(p, end);
      }
      std::memcpy(out, run, static_cast<size_t>(p - run));
      out += p - run;
      previousQuote = false;
    }
    const size_t length = static_cast<size_t>(out - text);
    if (p == end) {
      if (length > 0 || endsWithSeparator) fields.emplace_back(text, length);
      return;
    }
    fields.emplace_back(text, length);
    ++p;
  }
}

}  // namespace ExportCsv
