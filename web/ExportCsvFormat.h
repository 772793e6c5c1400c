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
#include <cstdint>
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

namespace detail {

// Bits of the 64 bytes at `p` that are a quote, a separator and a NUL
// (bit i for byte i).
struct BlockBits {
  uint64_t quotes;
  uint64_t separators;
  uint64_t nuls;
};

inline BlockBits Classify64(const char* p) {
  BlockBits bits{0, 0, 0};
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8(kQuote);
  const __m128i separator = _mm_set1_epi8(kSeparator);
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const int shift = 16 * i;
    bits.quotes |= static_cast<uint64_t>(
                       static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote))))
                   << shift;
    bits.separators |= static_cast<uint64_t>(static_cast<uint32_t>(
                           _mm_movemask_epi8(_mm_cmpeq_epi8(block, separator))))
                       << shift;
    bits.nuls |=
        static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero))))
        << shift;
  }
#else
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (p[i] == kQuote) bits.quotes |= bit;
    if (p[i] == kSeparator) bits.separators |= bit;
    if (p[i] == '\0') bits.nuls |= bit;
  }
#endif
  return bits;
}

// Bit i set when an odd number of the bits 0..i of `x` are set.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bits below bit `n` (0 to 64).
inline uint64_t Below(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// The text of one field that holds quotes, by the rule above, written at
// `out`; returns its length. Every separator in [p, end) lies inside quotes.
inline size_t Unquote(const char* p, const char* end, char* out) {
  char* const start = out;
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
    // Plain bytes go in as one run.
    const void* q = std::memchr(p, kQuote, static_cast<size_t>(end - p));
    const char* run = q != nullptr ? static_cast<const char*>(q) : end;
    std::memcpy(out, p, static_cast<size_t>(run - p));
    out += run - p;
    p = run;
    previousQuote = false;
  }
  return static_cast<size_t>(out - start);
}

}  // namespace detail

// SplitFields without copies: `fields` receives views. A field without a
// quote is a view into the line; the text of a field with quotes is rebuilt
// in `scratch` (grown to the line's size first, so it never moves while the
// line is split) and viewed there. The views stay valid while the line and
// `scratch` are unchanged. `hasNul` tells whether the line holds a NUL byte.
//
// The line is read in blocks of 64 bytes: the quote state before each byte
// is the parity of the quotes before it (every quote flips it, the doubled
// quote included), so the separators outside quotes are found for a whole
// block at once, and only fields that hold a quote are rebuilt byte by byte.
inline void SplitFieldViews(const char* line, size_t size, std::vector<std::string_view>& fields,
                            std::string& scratch, bool& hasNul) {
  fields.clear();
  hasNul = false;
  if (size == 0) return;
  if (scratch.size() < size) scratch.resize(size);
  char* out = &scratch[0];
  size_t fieldStart = 0;
  bool fieldQuoted = false;
  uint64_t inQuotes = 0;  // all ones when the block starts inside quotes
  uint64_t nuls = 0;
  auto add = [&](size_t end, bool quoted) {
    if (!quoted) {
      fields.emplace_back(line + fieldStart, end - fieldStart);
      return;
    }
    const size_t length = detail::Unquote(line + fieldStart, line + end, out);
    fields.emplace_back(out, length);
    out += length;
  };
  for (size_t base = 0; base < size; base += 64) {
    detail::BlockBits bits;
    if (size - base >= 64) {
      bits = detail::Classify64(line + base);
    } else {
      // The last bytes, in a block padded with bytes that are none of the
      // three.
      char tail[64];
      std::memset(tail, 'x', sizeof tail);
      std::memcpy(tail, line + base, size - base);
      bits = detail::Classify64(tail);
    }
    nuls |= bits.nuls;
    const uint64_t inside = detail::PrefixXor(bits.quotes) ^ inQuotes;
    inQuotes = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
    uint64_t separators = bits.separators & ~inside;
    while (separators != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(separators));
      const unsigned from = fieldStart > base ? static_cast<unsigned>(fieldStart - base) : 0;
      const bool quoted =
          fieldQuoted || (bits.quotes & detail::Below(k) & ~detail::Below(from)) != 0;
      add(base + k, quoted);
      fieldStart = base + k + 1;
      fieldQuoted = false;
      separators &= separators - 1;
    }
    const unsigned from = fieldStart > base ? static_cast<unsigned>(fieldStart - base) : 0;
    fieldQuoted = fieldQuoted || (bits.quotes & ~detail::Below(from)) != 0;
  }
  hasNul = nuls != 0;
  // The field that reaches the end of the line is added when it is not empty
  // or when the line ends with a separator.
  const size_t before = fields.size();
  add(size, fieldQuoted);
  if (fields.back().empty() && line[size - 1] != kSeparator) fields.resize(before);
}

inline void SplitFieldViews(const char* line, size_t size, std::vector<std::string_view>& fields,
                            std::string& scratch) {
  bool hasNul = false;
  SplitFieldViews(line, size, fields, scratch, hasNul);
}

}  // namespace ExportCsv
