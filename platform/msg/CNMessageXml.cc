// CNMessageBase's XML text form.
//
// Writing: the text is written directly, element by element, with the same
// bytes pugixml's printer gives for the equivalent document (raw form with no
// declaration; indented form with the declaration, two spaces per level,
// " />" for an empty element, a closing line feed). Stored files and peers
// compare and parse that text, so the writer must never drift from it; a
// test holds both writers side by side.
//
// Reading: pugixml builds the document; before it does, one pass over the
// bytes (CNXmlScan.h) refuses what pugixml would accept but a record text
// must not hold, and refuses structure that can never be a record before any
// memory is spent on it. pugixml's allocations while it parses a record are
// bounded per thread (CNXmlParseBudgetFactor x the text +
// CNXmlParseBudgetSlack), so a document that slipped past the scan still
// fails early instead of growing without bound. The decoder then fills the target in place,
// reusing its fields, strings, lists and sub-records of the same class, so
// reading records of one shape again and again allocates almost nothing.
// The attributes of the start tags our writer makes are not read through
// the document: the scan already read them, and the decoder finds the
// scan's reading of an element by the offset of its name in the buffer
// pugixml parsed in place (see CNXmlTagInfo).
//
// Most texts need no document at all: when the scan read every start tag in
// our writer's form and saw no comment, CDATA section or instruction besides
// our declaration (CNXmlScanFacts::direct), the decoder walks the scan's
// tags over a copy of the text prepared as pugixml's in-place parse would
// leave it; the decoder's code is the same for both (a template over the
// node type), so every result, error and record is the same as through the
// document, which tests and the XML fuzzer check on every input.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <pugixml.hpp>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/Jxc.h"
#include "platform/msg/CNMessageCodec.h"
#include "platform/msg/CNXmlScan.h"

namespace {

// ---- pugixml's memory: bounded while a record is parsed, and its pages
// kept per thread.
//
// pugixml takes its memory in pages of about 32 KiB and gives them all back
// when a document goes. Handed straight to malloc, a parse of a few hundred
// KiB frees the top of the heap, malloc returns it to the system, and the
// next parse faults every page in again, which costs more than the parse.
// So freed blocks up to kCachedBlockBytes are kept, up to kCachedBytes per
// thread, for the next document of the same thread; each block carries its
// size in a header before it.

struct ParseBudget {
  bool active = false;
  bool exhausted = false;  // a refusal came from the bound, not from malloc
  size_t left = 0;
};
thread_local ParseBudget t_budget;

constexpr size_t kBlockHeader = 16;  // keeps malloc's alignment
constexpr size_t kCachedBlockBytes = 64u << 10;
constexpr size_t kCachedBytes = 2u << 20;

// Set when the thread's cache is gone (at thread exit), so that documents
// freed later by other thread-exit code go straight to free().
thread_local bool t_blocksGone = false;

class BlockCache {
 public:
  ~BlockCache() {
    t_blocksGone = true;
    for (const Block& block : m_blocks) std::free(block.base);
  }
  void* Take(size_t size) {
    for (size_t i = m_blocks.size(); i-- > 0;) {
      if (m_blocks[i].size == size) {
        void* base = m_blocks[i].base;
        m_held -= size;
        m_blocks[i] = m_blocks.back();
        m_blocks.pop_back();
        return base;
      }
    }
    return nullptr;
  }
  bool Keep(void* base, size_t size) {
    if (size > kCachedBlockBytes || m_held + size > kCachedBytes || m_blocks.size() == kSlots) {
      return false;
    }
    m_blocks.push_back({base, size});
    m_held += size;
    return true;
  }

 private:
  static constexpr size_t kSlots = 128;
  struct Block {
    void* base;
    size_t size;
  };
  std::vector<Block> m_blocks;
  size_t m_held = 0;
};
thread_local BlockCache t_blocks;

void* BudgetedAllocate(size_t size) {
  ParseBudget& budget = t_budget;
  if (budget.active) {
    if (size > budget.left) {
      budget.exhausted = true;
      return nullptr;  // pugixml reports out of memory
    }
    budget.left -= size;
  }
  void* base = t_blocksGone ? nullptr : t_blocks.Take(size);
  if (base == nullptr) {
    if (size > SIZE_MAX - kBlockHeader) return nullptr;
    base = std::malloc(kBlockHeader + size);
    if (base == nullptr) return nullptr;
  }
  std::memcpy(base, &size, sizeof(size));
  return static_cast<char*>(base) + kBlockHeader;
}

void BudgetedFree(void* p) {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - kBlockHeader;
  size_t size;
  std::memcpy(&size, base, sizeof(size));
  bool kept = false;
  try {
    kept = !t_blocksGone && t_blocks.Keep(base, size);
  } catch (const std::bad_alloc&) {
    kept = false;  // not kept, then: freed
  }
  if (!kept) std::free(base);
}

// Installed at load, before any document exists (only this library uses
// pugixml, and it makes no document while it loads).
const bool g_budgetInstalled = [] {
  pugi::set_memory_management_functions(BudgetedAllocate, BudgetedFree);
  return true;
}();

class BudgetScope {
 public:
  explicit BudgetScope(size_t bytes) {
    t_budget.active = true;
    t_budget.exhausted = false;
    t_budget.left = bytes;
  }
  ~BudgetScope() { t_budget.active = false; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;
};

// ---- Writing.

constexpr char kIndent[] = "  ";

// Appends to a string through a raw cursor: the string is grown ahead and
// cut to the written length at the end.
class TextOut {
 public:
  // Writes over whatever `out` held, so that a string kept across calls is
  // reused without being cleared and refilled first.
  explicit TextOut(std::string& out) : m_out(out) {
    if (m_out.size() < 4096) m_out.resize(4096);
    m_p = &m_out[0];
    m_end = m_p + m_out.size();
  }
  void Finish() { m_out.resize(static_cast<size_t>(m_p - m_out.data())); }

  void Reserve(size_t n) {
    if (static_cast<size_t>(m_end - m_p) >= n) return;
    const size_t used = static_cast<size_t>(m_p - m_out.data());
    m_out.resize(std::max(m_out.size() * 2, used + n + 4096));
    m_p = &m_out[0] + used;
    m_end = m_out.data() + m_out.size();
  }
  void Put(const char* text, size_t n) {
    Reserve(n);
    std::memcpy(m_p, text, n);
    m_p += n;
  }
  template <size_t N>
  void Lit(const char (&text)[N]) {
    Put(text, N - 1);
  }
  void Char(char c) {
    Reserve(1);
    *m_p++ = c;
  }
  void Hex(uint32_t value) {
    Reserve(12);
    *m_p++ = '0';
    *m_p++ = 'x';
    m_p = std::to_chars(m_p, m_end, value, 16).ptr;
  }
  template <typename T>
  void Decimal(T value) {
    Reserve(24);
    m_p = std::to_chars(m_p, m_end, value).ptr;
  }
  // A new line and the indentation of `depth`, in the indented form.
  void Line(bool indent, int depth) {
    if (!indent) return;
    Reserve(1 + 2 * static_cast<size_t>(depth));
    *m_p++ = '\n';
    for (int i = 0; i < depth; ++i) {
      *m_p++ = kIndent[0];
      *m_p++ = kIndent[1];
    }
  }

  // Text content, with the escapes pugixml's printer uses for it: &, < and
  // > in element text; in attribute values also " and every control
  // character (as &#N;).
  void Escaped(const std::string& text, bool attribute);

 private:
  std::string& m_out;
  char* m_p;
  char* m_end;
};

void TextOut::Escaped(const std::string& text, bool attribute) {
  Reserve(text.size());
  const char* s = text.data();
  const char* end = s + text.size();
  while (s < end) {
    const char* start = s;
    while (s < end) {
      const unsigned char c = static_cast<unsigned char>(*s);
      if (c == '&' || c == '<' || c == '>' || (attribute && (c == '"' || c < 0x20))) break;
      ++s;
    }
    Put(start, static_cast<size_t>(s - start));
    if (s == end) break;
    const unsigned char c = static_cast<unsigned char>(*s++);
    switch (c) {
      case '&':
        Lit("&amp;");
        break;
      case '<':
        Lit("&lt;");
        break;
      case '>':
        Lit("&gt;");
        break;
      case '"':
        Lit("&quot;");
        break;
      default: {
        const char ref[] = {'&', '#', static_cast<char>('0' + c / 10),
                            static_cast<char>('0' + c % 10), ';'};
        Put(ref, sizeof(ref));
      }
    }
  }
}

// True when the eight bytes are printable ASCII other than &, < and >:
// text that is plain and needs no escape.
bool PlainAsciiWord(const unsigned char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  uint64_t w;
  std::memcpy(&w, p, 8);
  auto zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t stop = (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) |
                        zero(w ^ (0x7f * kOnes)) | zero(w ^ ('&' * kOnes)) |
                        zero(w ^ ('<' * kOnes)) | zero(w ^ ('>' * kOnes));
  return stop == 0;
}

// Text that XML carries unchanged: valid UTF-8, no control character but tab
// and line feed, no U+FFFE/U+FFFF. Everything else travels as base64, so any
// byte string survives the round trip.
bool IsPlainText(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return false;
      ++p;
      continue;
    }
    int extra;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe ||
        cp == 0xffff) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

class XmlWriter {
 public:
  XmlWriter(std::string& out, bool indent) : m_out(out), m_indent(indent) {}

  void Finish() { m_out.Finish(); }
  TextOut& out() { return m_out; }

  // False when records nest deeper than the readers accept.
  bool Record(const CNMessageBase& record, int depth) {
    if (depth > CNMessageBase::kMaxRecordDepth) return false;
    m_out.Lit("<record tag=\"");
    m_out.Hex(record.getTag());
    m_out.Char('"');
    if (const CNClassSpec* spec = record.getClassSpec()) {
      m_out.Lit(" class=\"");
      m_out.Escaped(spec->name, true);
      m_out.Char('"');
    }
    const std::vector<CNField>& fields = CNMessageCodec::Fields(record);
    if (fields.empty()) {
      EmptyEnd();
      return true;
    }
    m_out.Char('>');
    const int level = 2 * depth + 1;  // the fields' indentation
    for (const CNField& f : fields) {
      if (!Field(f, depth, level)) return false;
    }
    m_out.Line(m_indent, level - 1);
    m_out.Lit("</record>");
    return true;
  }

 private:
  void EmptyEnd() {
    if (m_indent) m_out.Char(' ');
    m_out.Lit("/>");
  }

  // A string or list value: plain text, or base64 with enc="base64".
  void TextElementBody(const std::string& text, const char* close, size_t closeLength) {
    if (text.empty()) {
      EmptyEnd();
      return;
    }
    // Most text is printable ASCII needing no escape: copied as it is.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t plain = 0;
    while (plain + 8 <= text.size() && PlainAsciiWord(bytes + plain)) plain += 8;
    while (plain < text.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x7f &&
           bytes[plain] != '&' && bytes[plain] != '<' && bytes[plain] != '>') {
      ++plain;
    }
    if (plain == text.size()) {
      m_out.Char('>');
      m_out.Put(text.data(), text.size());
    } else if (IsPlainText(text)) {
      m_out.Char('>');
      m_out.Escaped(text, false);
    } else {
      m_out.Lit(" enc=\"base64\">");
      const std::string encoded = base64Encode(text);
      m_out.Put(encoded.data(), encoded.size());
    }
    m_out.Put(close, closeLength);
  }

  bool Field(const CNField& f, int depth, int level) {
    m_out.Line(m_indent, level);
    m_out.Lit("<field slot=\"");
    m_out.Decimal(f.slot);
    m_out.Lit("\" hash=\"");
    m_out.Hex(f.hash);
    m_out.Lit("\" ord=\"");
    m_out.Decimal(static_cast<int>(f.ordinal));
    m_out.Lit("\" kind=\"");
    const char* kind = CNFieldKindName(f.kind);
    m_out.Put(kind, std::strlen(kind));
    m_out.Char('"');
    static constexpr char kClose[] = "</field>";
    static constexpr char kCloseValue[] = "</v>";
    switch (f.kind) {
      case CNFieldKind::kInt64:
        m_out.Char('>');
        m_out.Decimal(static_cast<long long>(f.i));
        m_out.Lit(kClose);
        return true;
      case CNFieldKind::kString:
        TextElementBody(f.s, kClose, sizeof(kClose) - 1);
        return true;
      case CNFieldKind::kBytes:
        if (f.s.empty()) {
          EmptyEnd();
        } else {
          m_out.Char('>');
          const std::string encoded = base64Encode(f.s);
          m_out.Put(encoded.data(), encoded.size());
          m_out.Lit(kClose);
        }
        return true;
      case CNFieldKind::kRecord:
        m_out.Char('>');
        m_out.Line(m_indent, level + 1);
        if (!Record(*f.rec(), depth + 1)) return false;
        break;
      case CNFieldKind::kRecordList:
        if (f.recs().empty()) {
          EmptyEnd();
          return true;
        }
        m_out.Char('>');
        for (const auto& element : f.recs()) {
          m_out.Line(m_indent, level + 1);
          if (!Record(*element, depth + 1)) return false;
        }
        break;
      case CNFieldKind::kStringList:
        if (f.strs().empty()) {
          EmptyEnd();
          return true;
        }
        m_out.Char('>');
        for (const std::string& s : f.strs()) {
          m_out.Line(m_indent, level + 1);
          m_out.Lit("<v");
          TextElementBody(s, kCloseValue, sizeof(kCloseValue) - 1);
        }
        break;
      case CNFieldKind::kUInt32List:
        if (f.u32s().empty()) {
          EmptyEnd();
          return true;
        }
        m_out.Char('>');
        for (uint32_t v : f.u32s()) {
          m_out.Line(m_indent, level + 1);
          m_out.Lit("<v>");
          m_out.Decimal(v);
          m_out.Lit(kCloseValue);
        }
        break;
    }
    m_out.Line(m_indent, level);
    m_out.Lit(kClose);
    return true;
  }

  TextOut m_out;
  bool m_indent;
};

// ---- Decoding.

bool IsBlankText(const char* p) {
  for (; *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

// Element and attribute names, compared without a call: they are short
// and most compare equal.
bool Is(const char* text, const char* name) {
  for (; *name; ++text, ++name) {
    if (*text != *name) return false;
  }
  return *text == 0;
}

template <typename Node>
bool NameIs(Node node, const char* name) {
  return Is(node.name(), name);
}

// Numbers, the whole text or nothing: digits only (and a leading '-' for the
// signed ones), within the type's range.
// Hex digit values, 16 for anything else: hashes are random hex, and a
// lookup does not mispredict between digits and letters as a chain of
// range tests does.
struct HexDigits {
  uint8_t of[256];
  constexpr HexDigits() : of() {
    for (int c = 0; c < 256; ++c) of[c] = 16;
    for (int c = '0'; c <= '9'; ++c) of[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) of[c] = static_cast<uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) of[c] = static_cast<uint8_t>(c - 'A' + 10);
  }
};
constexpr HexDigits kHexDigits;

bool ParseHex(const char* text, uint32_t& value) {
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X') || text[2] == 0) return false;
  uint64_t v = 0;
  for (const char* p = text + 2; *p; ++p) {
    const unsigned d = kHexDigits.of[static_cast<unsigned char>(*p)];
    if (d > 15) return false;
    v = (v << 4) | d;
    if (v > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

// The magnitude of a decimal number up to `limit`.
bool ParseMagnitude(const char* p, uint64_t limit, uint64_t& value) {
  if (*p == 0) return false;
  // Up to nineteen digits cannot overflow 64 bits: checked against the
  // limit once. A longer text, or one with anything but digits, takes the
  // loop below.
  uint64_t quick = 0;
  const char* q = p;
  while (q - p < 19 && static_cast<unsigned>(*q - '0') <= 9) {
    quick = quick * 10 + static_cast<unsigned>(*q - '0');
    ++q;
  }
  if (*q == 0) {
    if (quick > limit) return false;
    value = quick;
    return true;
  }
  const uint64_t cutoff = limit / 10;
  const unsigned lastDigit = static_cast<unsigned>(limit % 10);
  uint64_t v = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (v > cutoff || (v == cutoff && d > lastDigit)) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

bool ParseDecimal(const char* text, uint32_t& value) {
  uint64_t v = 0;
  if (!ParseMagnitude(text, UINT32_MAX, v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

template <typename T>
bool ParseSigned(const char* text, T& value) {
  const bool negative = *text == '-';
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + negative;
  uint64_t v = 0;
  if (!ParseMagnitude(text + negative, limit, v)) return false;
  value = negative ? static_cast<T>(0 - v) : static_cast<T>(v);
  return true;
}

// The kind named by a field's kind attribute.
bool KindNamed(const char* text, CNFieldKind& kind) {
  static const struct {
    const char* name;
    CNFieldKind kind;
  } kKinds[] = {{"int64", CNFieldKind::kInt64},        {"string", CNFieldKind::kString},
                {"record", CNFieldKind::kRecord},      {"records", CNFieldKind::kRecordList},
                {"strings", CNFieldKind::kStringList}, {"uint32s", CNFieldKind::kUInt32List},
                {"bytes", CNFieldKind::kBytes}};
  for (const auto& k : kKinds) {
    if (text[0] == k.name[0] && Is(text, k.name)) {
      kind = k.kind;
      return true;
    }
  }
  return false;
}

bool KeyLess(const CNField& a, const CNField& b) {
  return a.slot < b.slot || (a.slot == b.slot && a.hash < b.hash);
}

// ---- The direct read: a text the scan found written as our writer writes
// it (CNXmlScanFacts::direct) is read without a document. The scan's tags
// stand for its elements; the text, copied, is prepared as pugixml would
// leave it after an in-place parse (names and values ended by a NUL,
// references decoded), so that the decoder's code runs unchanged over it.
//
// Under the parse flags used (parse_ws_pcdata_single | parse_embed_pcdata,
// no trimming, no end-of-line normalisation) and in such a text, an element
// without elements holds its content as its value, white space alone
// included (the only text before its end tag); an element with elements
// holds only white space (the scan refuses other text there), which pugixml
// drops, so its value is empty and its children are elements only.

// Appends the UTF-8 form of `cp` (a character XML allows) at `out`.
char* PutUtf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xc0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xe0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out++ = static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *out++ = static_cast<char>(0xf0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out++ = static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

// Decodes the references in [p, end) in place and ends the result with a
// NUL. The scan has checked every reference (one of the five predefined
// entities, or a character XML allows, ended by ';'); anything else would
// be kept as written, as pugixml keeps it.
void DecodeReferences(char* p, char* const end) {
  char* out = p;
  while (p < end) {
    char* amp = static_cast<char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    if (amp == nullptr) amp = end;
    if (out != p) std::memmove(out, p, static_cast<size_t>(amp - p));
    out += amp - p;
    p = amp;
    if (p == end) break;
    const char* q = p + 1;
    if (q < end && *q == '#') {
      ++q;
      const bool hex = q < end && *q == 'x';
      if (hex) ++q;
      const char* digits = q;
      uint32_t cp = 0;
      for (; q < end; ++q) {
        const unsigned d = kHexDigits.of[static_cast<unsigned char>(*q)];
        if (d > (hex ? 15u : 9u)) break;
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10ffff) cp = 0x110000;
      }
      if (q != digits && q < end && *q == ';' && cp <= 0x10ffff) {
        out = PutUtf8(out, cp);
        p = const_cast<char*>(q) + 1;
        continue;
      }
    } else {
      static const struct {
        const char* name;
        size_t length;
        char c;
      } kEntities[] = {{"lt;", 3, '<'},
                       {"gt;", 3, '>'},
                       {"amp;", 4, '&'},
                       {"quot;", 5, '"'},
                       {"apos;", 5, '\''}};
      bool matched = false;
      for (const auto& e : kEntities) {
        if (static_cast<size_t>(end - q) >= e.length && std::memcmp(q, e.name, e.length) == 0) {
          *out++ = e.c;
          p = const_cast<char*>(q) + e.length;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    *out++ = *p++;
  }
  *out = 0;
}

// Prepares `text` (the copy of a text with facts.direct) as described
// above.
void PrepareDirect(char* text, const CNXmlScanFacts& facts) {
  const std::vector<CNXmlTagInfo>& tags = facts.tags;
  for (size_t i = 0; i < tags.size(); ++i) {
    const CNXmlTagInfo& t = tags[i];
    const size_t nameLength = t.what == CNXmlTagInfo::kRecord  ? 6
                              : t.what == CNXmlTagInfo::kField ? 5
                                                               : 1;
    text[t.offset + 1 + nameLength] = 0;
    if (t.after == i + 1 && t.contentEnd != t.contentBegin) {
      if (facts.references) {
        DecodeReferences(text + t.contentBegin, text + t.contentEnd);
      } else {
        text[t.contentEnd] = 0;
      }
    }
  }
}

// The part of pugixml's node interface the decoder uses, over the prepared
// text and the scan's tags. Every element's tag was read by the scan, so
// attributes are never asked for; they read as absent.
struct DirectAttribute {
  const char* name() const { return ""; }
  const char* value() const { return ""; }
  DirectAttribute next_attribute() const { return {}; }
};

class DirectNode {
 public:
  DirectNode() = default;
  DirectNode(const char* text, const CNXmlTagInfo* tags, uint32_t index, uint32_t limit)
      : m_text(text), m_tags(tags), m_index(index), m_limit(limit) {}
  explicit operator bool() const { return m_text != nullptr; }
  pugi::xml_node_type type() const { return pugi::node_element; }
  const char* name() const { return m_text + Tag().offset + 1; }
  const char* value() const {
    const CNXmlTagInfo& t = Tag();
    if (t.after != m_index + 1 || t.contentEnd == t.contentBegin) return "";
    return m_text + t.contentBegin;
  }
  DirectNode first_child() const {
    const uint32_t after = Tag().after;
    if (after == m_index + 1) return {};
    return DirectNode(m_text, m_tags, m_index + 1, after);
  }
  DirectNode next_sibling() const {
    const uint32_t after = Tag().after;
    if (after >= m_limit) return {};
    return DirectNode(m_text, m_tags, after, m_limit);
  }
  DirectAttribute first_attribute() const { return {}; }
  DirectAttribute attribute(const char*) const { return {}; }

 private:
  const CNXmlTagInfo& Tag() const { return m_tags[m_index]; }
  const char* m_text = nullptr;
  const CNXmlTagInfo* m_tags = nullptr;
  uint32_t m_index = 0;
  uint32_t m_limit = 0;  // the index after the parent's subtree
};

// Whether texts the scan found in our writer's form are read directly.
constexpr bool kReadDirect = true;
// Set by tests to read every text through a document.
thread_local bool t_documentOnly = false;

class XmlDecoder {
 public:
  // `text` (`size` bytes) is the buffer the document was parsed from in
  // place, `tags` what the scan read of its start tags.
  XmlDecoder(CNDecodeError& error, const char* text, size_t size,
             const std::vector<CNXmlTagInfo>& tags)
      : m_error(error),
        m_textAt(reinterpret_cast<uintptr_t>(text)),
        m_textSize(size),
        m_tags(tags) {}

  bool Fail(int result, const char* text) {
    m_error.result = result;
    m_error.text = text;
    if (!m_path.empty()) {
      m_error.text += " (at";
      for (const auto& key : m_path) {
        char where[40];
        std::snprintf(where, sizeof(where), " /field %u:0x%x", key.first, key.second);
        m_error.text += where;
      }
      m_error.text += ")";
    }
    return false;
  }

  template <typename Node>
  bool ReadTag(Node node, uint32_t& tag) {
    // Only a <record> element's name stands where the scan read a record's
    // start tag, so a tag the scan read needs no look at the node's type.
    const char* name = node.name();
    if (const CNXmlTagInfo* info = TagOf(name, CNXmlTagInfo::kRecord)) {
      tag = info->number;
      return true;
    }
    if (node.type() != pugi::node_element || !Is(name, "record")) {
      return Fail(kCNErrStructure, "a record was expected");
    }
    if (!ParseHex(node.attribute("tag").value(), tag)) {
      return Fail(kCNErrStructure, "the record has no valid tag");
    }
    return true;
  }

  // Decodes the record element `node` into `record`, whose tag it has. The
  // record's fields are overwritten in place and the surplus dropped.
  // `expected` is how many fields the record likely holds (its list
  // neighbour's count), room made at once in a new record rather than
  // grown field by field.
  template <typename Node>
  bool DecodeRecord(Node node, CNMessageBase& record, int depth, size_t expected = 0) {
    if (depth > CNMessageBase::kMaxRecordDepth) {
      return Fail(kCNErrTooDeep, "records nested deeper than the limit");
    }
    if (!IsBlankText(node.value())) {
      return Fail(kCNErrStructure, "a record holds something other than fields");
    }
    std::vector<CNField>& fields = CNMessageCodec::Fields(record);
    if (fields.capacity() < expected) fields.reserve(std::min<size_t>(expected, 64));
    const CNClassSpec* spec = record.getClassSpec();
    const CNFieldSpec* const table = spec ? spec->fields : nullptr;
    const size_t tableSize = spec ? spec->fieldCount : 0;
    size_t count = 0;
    size_t hint = 0;
    bool sorted = true;
    for (Node child = node.first_child(); child; child = child.next_sibling()) {
      // A <field> the scan read is known by its name's place alone; other
      // nodes (text, or tags written otherwise) are looked at whole.
      const char* name = child.name();
      const CNXmlTagInfo* info = TagOf(name, CNXmlTagInfo::kField);
      if (info == nullptr) {
        const pugi::xml_node_type type = child.type();
        if (type != pugi::node_element || !Is(name, "field")) {
          if (type == pugi::node_pcdata && IsBlankText(child.value())) continue;
          return Fail(kCNErrStructure, "a record holds something other than fields");
        }
      }
      uint32_t slot = 0;
      uint32_t hash = 0;
      int16_t ordinal = 0;
      CNFieldKind kind = CNFieldKind::kInt64;
      const char* encoding = "";
      if (info != nullptr) {
        slot = info->number;
        hash = info->hash;
        ordinal = info->ordinal;
        kind = info->kind;
        if (info->base64) encoding = "base64";
      } else if (!ReadFieldHeader(child, slot, hash, ordinal, kind, encoding)) {
        return false;
      }
      if (count == fields.size()) fields.emplace_back();
      CNField& f = fields[count++];
      if (f.kind != kind) {
        f = CNField();
        f.kind = kind;
      }
      f.slot = slot;
      f.hash = hash;
      f.ordinal = ordinal;
      if (count > 1 && sorted) {
        const CNField& last = fields[count - 2];
        if (!KeyLess(last, f)) {
          if (last.slot == slot && last.hash == hash) {
            return Fail(kCNErrStructure, "a field appears twice");
          }
          sorted = false;  // our writer emits fields in order; others need not
        }
      }
      m_path.emplace_back(slot, hash);
      const CNFieldSpec* known = CNFindKnownField(table, tableSize, slot, hash, hint);
      if (known) {
        if (known->kind != kind) return Fail(kCNErrStructure, "the field has another kind");
        f.ordinal = known->ordinal;
      }
      if (!DecodeValue(child, f, known, encoding, depth)) return false;
      m_path.pop_back();
    }
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(count), fields.end());
    if (!sorted) {
      std::sort(fields.begin(), fields.end(), KeyLess);
      for (size_t i = 1; i < fields.size(); ++i) {
        if (fields[i].slot == fields[i - 1].slot && fields[i].hash == fields[i - 1].hash) {
          return Fail(kCNErrStructure, "a field appears twice");
        }
      }
    }
    return true;
  }

 private:
  // What the scan read of the start tag of the element named `name`, when
  // it read it as `what`; null when the tag is to be read from the
  // document. Elements come in text order, so the next info is tried first.
  const CNXmlTagInfo* TagOf(const char* name, CNXmlTagInfo::What what) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(name);
    if (at <= m_textAt || at - m_textAt >= m_textSize) return nullptr;
    const uint64_t offset = at - m_textAt - 1;  // the '<' before the name
    const CNXmlTagInfo* info = nullptr;
    if (m_next < m_tags.size() && m_tags[m_next].offset == offset) {
      info = &m_tags[m_next++];
    } else {
      auto found = std::lower_bound(
          m_tags.begin(), m_tags.end(), offset,
          [](const CNXmlTagInfo& tag, uint64_t value) { return tag.offset < value; });
      if (found == m_tags.end() || found->offset != offset) return nullptr;
      info = &*found;
      m_next = static_cast<size_t>(found - m_tags.begin()) + 1;
    }
    return info->what == what ? info : nullptr;
  }

  // Also gives the enc attribute's value ("" when absent), which a string
  // field needs, from the same walk over the attributes.
  template <typename Node>
  bool ReadFieldHeader(Node node, uint32_t& slot, uint32_t& hash, int16_t& ordinal,
                       CNFieldKind& kind, const char*& encoding) {
    const char* slotText = "";
    const char* hashText = "";
    const char* ordText = "";
    const char* kindText = "";
    // An absent attribute's name is "", and no parsed attribute has that name.
    // The first letter tells the four names apart, so each attribute costs
    // one jump and one comparison, whatever their order.
    for (auto a = node.first_attribute();; a = a.next_attribute()) {
      const char* name = a.name();
      switch (*name) {
        case 0:
          break;
        case 's':
          if (Is(name + 1, "lot")) slotText = a.value();
          continue;
        case 'h':
          if (Is(name + 1, "ash")) hashText = a.value();
          continue;
        case 'o':
          if (Is(name + 1, "rd")) ordText = a.value();
          continue;
        case 'k':
          if (Is(name + 1, "ind")) kindText = a.value();
          continue;
        case 'e':
          if (Is(name + 1, "nc")) encoding = a.value();
          continue;
        default:
          continue;
      }
      break;
    }
    int16_t ord = 0;
    if (!ParseDecimal(slotText, slot) || !ParseHex(hashText, hash) || !ParseSigned(ordText, ord)) {
      return Fail(kCNErrStructure, "a field lacks a valid slot, hash or ordinal");
    }
    ordinal = ord;
    if (!KindNamed(kindText, kind)) return Fail(kCNErrStructure, "a field has an unknown kind");
    return true;
  }

  // The text content of a scalar element, in place when it is one piece (the
  // usual case); false when the element holds elements.
  template <typename Node>
  bool TextOf(Node node, const char*& text) {
    Node first = node.first_child();
    if (!first) {
      text = node.value();  // the text kept in the element itself, or ""
      return true;
    }
    m_text.assign(node.value());
    for (Node child = first; child; child = child.next_sibling()) {
      if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) {
        return Fail(kCNErrStructure, "a value holds elements");
      }
      m_text += child.value();
    }
    text = m_text.c_str();
    return true;
  }

  bool Base64(const char* text, std::string& out, const char* what) {
    m_scratch.assign(text);
    if (!base64Decode(m_scratch, out)) return Fail(kCNErrStructure, what);
    return true;
  }

  // The text of `node`, whose enc attribute is `enc` ("" when absent).
  template <typename Node>
  bool TextValue(Node node, const char* enc, std::string& out) {
    const char* text = nullptr;
    if (!TextOf(node, text)) return false;
    if (*enc == 0) {
      out.clear();
      out.append(text);
      return true;
    }
    if (!Is(enc, "base64")) return Fail(kCNErrStructure, "unknown text encoding");
    return Base64(text, out, "bad base64 text");
  }

  // Makes `out` a record for the element `node` inside a field: of the
  // schema's class for a known field, else of the tag's registered class,
  // else generic. A record already there of that class is kept (and
  // overwritten by the caller).
  template <typename Node>
  bool SubRecord(Node node, const CNFieldSpec* known, std::unique_ptr<CNMessageBase>& out) {
    uint32_t tag = 0;
    if (!ReadTag(node, tag)) return false;
    const CNClassSpec* spec;
    if (known) {
      spec = m_specs.OfClass(known->subNamespace, known->subClassNumber);
      if (!spec) return Fail(kCNErrUnknownTag, "the field's record class is not registered");
      if (spec->tag != tag) {
        return Fail(kCNErrTagMismatch, "the field holds a record of another class");
      }
    } else {
      spec = m_specs.OfTag(tag);
    }
    CNReuseOrCreate(spec, tag, out);
    return true;
  }

  template <typename Node>
  bool OnlyBlankText(Node node, const char* what) {
    if (!IsBlankText(node.value())) return Fail(kCNErrStructure, what);
    return true;
  }

  template <typename Node>
  bool DecodeValue(Node node, CNField& f, const CNFieldSpec* known, const char* encoding,
                   int depth) {
    switch (f.kind) {
      case CNFieldKind::kInt64: {
        const char* text = nullptr;
        if (!TextOf(node, text)) return false;
        int64_t v = 0;
        if (!ParseSigned(text, v)) return Fail(kCNErrStructure, "not a 64-bit integer");
        f.i = v;
        return true;
      }
      case CNFieldKind::kString:
        return TextValue(node, encoding, f.s);
      case CNFieldKind::kBytes: {
        const char* text = nullptr;
        if (!TextOf(node, text)) return false;
        return Base64(text, f.s, "bad base64 bytes");
      }
      case CNFieldKind::kRecord: {
        if (!OnlyBlankText(node, "a record field holds text")) return false;
        Node only;
        for (Node child = node.first_child(); child; child = child.next_sibling()) {
          if (child.type() == pugi::node_pcdata && IsBlankText(child.value())) continue;
          if (only) return Fail(kCNErrStructure, "a record field holds more than one record");
          only = child;
        }
        if (!only) return Fail(kCNErrStructure, "a record field holds no record");
        // The record the field holds is kept when it is of the class read.
        std::unique_ptr<CNMessageBase> sub = f.takeRec();
        const bool made = SubRecord(only, known, sub);
        CNMessageBase* const record = sub.get();
        f.setRec(std::move(sub));
        return made && DecodeRecord(only, *record, depth + 1);
      }
      case CNFieldKind::kRecordList: {
        if (!OnlyBlankText(node, "a record list holds text")) return false;
        CNRecordVector& recs = f.recs();
        size_t n = 0;
        for (Node child = node.first_child(); child; child = child.next_sibling()) {
          if (child.type() == pugi::node_pcdata && IsBlankText(child.value())) continue;
          // The elements kept from the last decode lie apart on the heap:
          // the next one's record and its fields are fetched while this one
          // is decoded.
          if (n + 2 < recs.size()) __builtin_prefetch(recs[n + 2].get());
          if (n + 1 < recs.size() && recs[n + 1]) {
            __builtin_prefetch(CNMessageCodec::Fields(*recs[n + 1]).data());
          }
          if (n == recs.size()) recs.emplace_back();
          std::unique_ptr<CNMessageBase>& element = recs[n++];
          if (!SubRecord(child, known, element)) return false;
          const size_t neighbour = n > 1 ? recs[n - 2]->fieldCount() : 0;
          if (!DecodeRecord(child, *element, depth + 1, neighbour)) return false;
        }
        recs.erase(recs.begin() + static_cast<std::ptrdiff_t>(n), recs.end());
        return true;
      }
      case CNFieldKind::kStringList: {
        if (!OnlyBlankText(node, "a list holds something other than values")) return false;
        std::vector<std::string>& strs = f.strs();
        size_t n = 0;
        for (Node child = node.first_child(); child; child = child.next_sibling()) {
          if (child.type() == pugi::node_pcdata && IsBlankText(child.value())) continue;
          const char* name = child.type() == pugi::node_element ? child.name() : "";
          if (!Is(name, "v")) {
            return Fail(kCNErrStructure, "a list holds something other than values");
          }
          if (n == strs.size()) strs.emplace_back();
          const CNXmlTagInfo* info = TagOf(name, CNXmlTagInfo::kValue);
          const char* enc =
              info != nullptr ? (info->base64 ? "base64" : "") : child.attribute("enc").value();
          if (!TextValue(child, enc, strs[n++])) return false;
        }
        strs.resize(n);
        return true;
      }
      case CNFieldKind::kUInt32List: {
        if (!OnlyBlankText(node, "a list holds something other than values")) return false;
        std::vector<uint32_t>& u32s = f.u32s();
        u32s.clear();
        for (Node child = node.first_child(); child; child = child.next_sibling()) {
          if (child.type() == pugi::node_pcdata && IsBlankText(child.value())) continue;
          if (child.type() != pugi::node_element || !NameIs(child, "v")) {
            return Fail(kCNErrStructure, "a list holds something other than values");
          }
          const char* text = nullptr;
          uint32_t v = 0;
          if (!TextOf(child, text) || !ParseDecimal(text, v)) {
            return Fail(kCNErrStructure, "not an unsigned 32-bit number");
          }
          u32s.push_back(v);
        }
        return true;
      }
    }
    return Fail(kCNErrStructure, "unknown kind");
  }

  CNDecodeError& m_error;
  const uintptr_t m_textAt;
  const size_t m_textSize;
  const std::vector<CNXmlTagInfo>& m_tags;
  size_t m_next = 0;                                  // the info tried first
  std::vector<std::pair<uint32_t, uint32_t>> m_path;  // the fields being decoded
  std::string m_text;                                 // a value in several pieces, joined
  std::string m_scratch;                              // base64 text being decoded
  CNSpecCache m_specs;
};

// The copy pugixml parses in place, kept per thread so that reading records
// in a loop reuses one buffer. Released when it grew beyond what a usual
// record needs.
struct ParseBuffer {
  static constexpr size_t kKeepBytes = 1u << 20;
  std::string bytes;
  CNXmlScanFacts facts;
};
thread_local ParseBuffer t_parseBuffer;

// Gives a large buffer back when the parse is over (declared before the
// document, so the document is gone first).
class ParseBufferLease {
 public:
  explicit ParseBufferLease(ParseBuffer& buffer) : m_buffer(buffer) {}
  ~ParseBufferLease() {
    if (m_buffer.bytes.capacity() > ParseBuffer::kKeepBytes) std::string().swap(m_buffer.bytes);
    if (m_buffer.facts.tags.capacity() * sizeof(CNXmlTagInfo) > ParseBuffer::kKeepBytes) {
      std::vector<CNXmlTagInfo>().swap(m_buffer.facts.tags);
    }
  }
  ParseBufferLease(const ParseBufferLease&) = delete;
  ParseBufferLease& operator=(const ParseBufferLease&) = delete;

 private:
  ParseBuffer& m_buffer;
};

constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_cdata |
                                 pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;
// For a text without references: the same document, without pugixml looking
// for them.
constexpr unsigned kParseFlagsNoReferences = kParseFlags & ~pugi::parse_escapes;

// Decodes the document element `root` of the text in `buffer` into `record`.
template <typename Node>
int DecodeRoot(Node root, const ParseBuffer& buffer, size_t size, CNMessageBase& record,
               CNDecodeError& error) {
  XmlDecoder decoder(error, buffer.bytes.data(), size, buffer.facts.tags);
  uint32_t tag = 0;
  bool ok = decoder.ReadTag(root, tag);
  if (ok && tag != record.getTag()) {
    char text[96];
    std::snprintf(text, sizeof(text), "a record of tag 0x%08x where 0x%08x was expected", tag,
                  record.getTag());
    ok = decoder.Fail(kCNErrTagMismatch, text);
  }
  if (ok) ok = decoder.DecodeRecord(root, record, 0);
  if (!ok) {
    CNMessageCodec::Fields(record).clear();
    return error.result;
  }
  return kCNOk;
}

}  // namespace

void CNMessageCodec::ReadXmlThroughDocument(bool on) { t_documentOnly = on; }

bool CNMessageCodec::TooDeep(const CNMessageBase& record) {
  struct Walk {
    static bool Deep(const CNMessageBase& r, int depth) {
      if (depth > CNMessageBase::kMaxRecordDepth) return true;
      for (const CNField& f : CNMessageCodec::Fields(r)) {
        if (f.kind == CNFieldKind::kRecord && Deep(*f.rec(), depth + 1)) return true;
        for (const auto& element : f.recs()) {
          if (Deep(*element, depth + 1)) return true;
        }
      }
      return false;
    }
  };
  return Walk::Deep(record, 0);
}

int CNMessageCodec::ToXml(const CNMessageBase& record, bool indent, std::string& out,
                          CNDecodeError& error) {
  try {
    XmlWriter writer(out, indent);
    if (indent) writer.out().Lit("<?xml version=\"1.0\"?>\n");
    const bool ok = writer.Record(record, 0);
    if (ok && indent) writer.out().Char('\n');
    writer.Finish();
    if (!ok) {
      // Never write what the reader would refuse.
      out.clear();
      error = {kCNErrTooDeep, "records nested deeper than the limit"};
      return error.result;
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    error = {kCNErrInternal, "out of memory"};
    return error.result;
  }
  if (out.size() > CNMessageBase::kMaxXmlBytes) {
    error = {kCNErrTooLarge, "the record's text is larger than the reader accepts"};
    return error.result;
  }
  return kCNOk;
}

int CNMessageCodec::FromXml(const char* xml, size_t size, CNMessageBase& record,
                            CNDecodeError& error) {
  std::vector<CNField>& fields = Fields(record);
  if (size > CNMessageBase::kMaxXmlBytes) {
    fields.clear();
    error = {kCNErrTooLarge, "the text is larger than the limit"};
    return error.result;
  }
  ParseBuffer& buffer = t_parseBuffer;
  ParseBufferLease lease(buffer);
  try {
    if (!CNXmlScan(xml, size, error, &buffer.facts)) {
      fields.clear();
      return error.result;
    }
    buffer.bytes.assign(xml, size);
    if (kReadDirect && buffer.facts.direct && !t_documentOnly) {
      PrepareDirect(&buffer.bytes[0], buffer.facts);
      const CNXmlTagInfo* tags = buffer.facts.tags.data();
      const DirectNode root(buffer.bytes.data(), tags, 0, tags[0].after);
      return DecodeRoot(root, buffer, size, record, error);
    }
    pugi::xml_document doc;
    pugi::xml_parse_result parsed;
    {
      BudgetScope budget(size * CNXmlParseBudgetFactor + CNXmlParseBudgetSlack);
      parsed = doc.load_buffer_inplace(
          &buffer.bytes[0], size, buffer.facts.references ? kParseFlags : kParseFlagsNoReferences,
          pugi::encoding_utf8);
    }
    if (!parsed) {
      fields.clear();
      if (parsed.status == pugi::status_out_of_memory && t_budget.exhausted) {
        error = {kCNErrStructure, "the text holds more structure than a record can"};
      } else if (parsed.status == pugi::status_out_of_memory) {
        error = {kCNErrInternal, "out of memory"};
      } else {
        error = {kCNErrMalformed, std::string("not well-formed XML: ") + parsed.description() +
                                      " at offset " + std::to_string(parsed.offset)};
      }
      return error.result;
    }
    pugi::xml_node root;
    for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_doctype) {
        fields.clear();
        error = {kCNErrStructure, "document type declarations are refused"};
        return error.result;
      }
      if (child.type() != pugi::node_element) continue;
      if (root) {
        fields.clear();
        error = {kCNErrStructure, "more than one top element"};
        return error.result;
      }
      root = child;
    }
    if (!root) {
      fields.clear();
      error = {kCNErrStructure, "no record"};
      return error.result;
    }
    return DecodeRoot(root, buffer, size, record, error);
  } catch (const std::bad_alloc&) {
    std::string().swap(buffer.bytes);
    std::vector<CNXmlTagInfo>().swap(buffer.facts.tags);
    fields.clear();
    error = {kCNErrInternal, "out of memory"};
    return error.result;
  }
}

CZoError CNDecodeErrorToZo(const FXCodeLocation& location, const char* what,
                           const CNDecodeError& error) {
  return FXErrorUtil::ErrorErrNo(location, 22, "%s: %s [result %d]", what, error.text.c_str(),
                                 error.result);
}

// ---- CNMessageBase's XML members.

int CNMessageBase::serialize(std::string& out, bool indent) const {
  CNDecodeError error;
  return CNMessageCodec::ToXml(*this, indent, out, error);
}

CZoError CNMessageBase::serializeEx(std::string& out, bool indent) const {
  CNDecodeError error;
  if (CNMessageCodec::ToXml(*this, indent, out, error) != kCNOk) {
    return CNDecodeErrorToZo(FXLOC, "Cannot write the record as XML", error);
  }
  return CZoError::Success();
}

int CNMessageBase::unserialize(const std::string& xml) {
  return unserialize(xml.data(), xml.size());
}

int CNMessageBase::unserialize(const char* xml, size_t size) {
  CNDecodeError error;
  return CNMessageCodec::FromXml(xml, size, *this, error);
}

CZoError CNMessageBase::unserializeEx(const char* xml, size_t size) {
  CNDecodeError error;
  if (CNMessageCodec::FromXml(xml, size, *this, error) != kCNOk) {
    return CNDecodeErrorToZo(FXLOC, "Cannot read the record from XML", error);
  }
  return CZoError::Success();
}
