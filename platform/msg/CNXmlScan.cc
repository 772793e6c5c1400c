// CNXmlScan: see CNXmlScan.h.
#include "platform/msg/CNXmlScan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// What may stand in text: kOrdinary bytes pass, the others stop the run.
enum : uint8_t { kOrdinary = 0, kMarkup = 1, kReference = 2, kForbidden = 3 };

struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 0x20; ++c) of[c] = kForbidden;
    of[static_cast<int>('\t')] = kOrdinary;
    of[static_cast<int>('\n')] = kOrdinary;
    of[static_cast<int>('\r')] = kOrdinary;
    of[static_cast<int>('<')] = kMarkup;
    of[static_cast<int>('&')] = kReference;
  }
};
constexpr ByteClasses kClasses;

// Bytes of the numbers and kind names in our writer's start tags, looked up
// rather than range-tested: hash digits are random, and a chain of tests
// mispredicts between digits and letters.
enum : uint8_t { kDecimal = 1, kLowerHex = 2, kKindByte = 4 };
struct TagBytes {
  uint8_t of[256];
  uint8_t value[256];  // of a digit
  constexpr TagBytes() : of(), value() {
    for (int c = '0'; c <= '9'; ++c) {
      of[c] = kDecimal | kLowerHex | kKindByte;
      value[c] = static_cast<uint8_t>(c - '0');
    }
    for (int c = 'a'; c <= 'z'; ++c) of[c] = kKindByte;
    for (int c = 'a'; c <= 'f'; ++c) {
      of[c] |= kLowerHex;
      value[c] = static_cast<uint8_t>(c - 'a' + 10);
    }
  }
};
constexpr TagBytes kTagBytes;

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The n bytes at `p` and at `text` (n from sizeof(Word) to 2 * sizeof(Word)),
// compared as the first and the last word.
template <typename Word>
__attribute__((always_inline)) inline bool SameByWords(const unsigned char* p, const char* text,
                                                       size_t n) {
  Word a, b, c, d;
  std::memcpy(&a, p, sizeof(Word));
  std::memcpy(&b, text, sizeof(Word));
  std::memcpy(&c, p + n - sizeof(Word), sizeof(Word));
  std::memcpy(&d, text + n - sizeof(Word), sizeof(Word));
  return ((a ^ b) | (c ^ d)) == 0;
}

// The N - 1 bytes at `p` equal the literal `text` (of 1 to 16 bytes), which
// the caller knows are there. Compared as two overlapping words, so that a
// literal costs two loads and no call.
template <size_t N>
__attribute__((always_inline)) inline bool SameBytes(const unsigned char* p,
                                                     const char (&text)[N]) {
  constexpr size_t n = N - 1;
  static_assert(n >= 1 && n <= 16, "literals of 1 to 16 bytes");
  if constexpr (n >= 8) {
    return SameByWords<uint64_t>(p, text, n);
  } else if constexpr (n >= 4) {
    return SameByWords<uint32_t>(p, text, n);
  } else if constexpr (n >= 2) {
    return SameByWords<uint16_t>(p, text, n);
  } else {
    return p[0] == static_cast<unsigned char>(text[0]);
  }
}

// Past the bytes of a text that need no look: sixteen at a time where the
// processor can, stopping at '<', '&' and every control character (the
// caller takes tab, line feed and carriage return one by one).
const unsigned char* SkipOrdinary(const unsigned char* p, const unsigned char* end) {
#ifdef __SSE2__
  const __m128i less = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i control = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, less), _mm_cmpeq_epi8(x, amp)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && kClasses.of[*p] == kOrdinary) ++p;
  return p;
}

// A character XML 1.0 allows.
bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xa || cp == 0xd || (cp >= 0x20 && cp <= 0xd7ff) ||
         (cp >= 0xe000 && cp <= 0xfffd) || (cp >= 0x10000 && cp <= 0x10ffff);
}

// What an open element may hold.
enum class Holds : uint8_t {
  kFields,   // <record>
  kText,     // a scalar field, <v>
  kRecords,  // a record or records field
  kValues,   // a strings or uint32s field
};

enum class Name : uint8_t { kRecord, kField, kValue, kOther };  // EndTag indexes by these

// No CNXmlTagInfo: the tag was not read in our writer's form.
constexpr uint32_t kNoInfo = UINT32_MAX;

struct Open {
  Name name;
  Holds holds;
  uint32_t info = kNoInfo;  // the index of the element's CNXmlTagInfo
};

// Enough for the deepest record the decoder accepts: records alternate
// with fields, and a field holds at most a value element more.
constexpr size_t kMaxOpen = 2 * (CNMessageBase::kMaxRecordDepth + 1) + 2;

class Scanner {
 public:
  Scanner(const char* text, size_t size, CNDecodeError& error, CNXmlScanFacts* facts)
      : m_begin(reinterpret_cast<const unsigned char*>(text)),
        m_p(m_begin),
        m_end(m_begin + size),
        m_error(error),
        m_facts(facts) {}

  bool Run() {
    while (m_p < m_end) {
      if (m_depth > 0 && m_open[m_depth - 1].holds == Holds::kText) {
        // The usual run of value text.
        m_p = SkipOrdinary(m_p, m_end);
        if (m_p == m_end) break;
      }
      const unsigned char c = *m_p;
      switch (kClasses.of[c]) {
        case kMarkup:
          if (!Markup()) return false;
          continue;
        case kReference:
          if (!TextAllowed()) return false;
          if (!Reference()) return false;
          continue;
        case kForbidden:
          return ForbiddenByte();
        default:
          if (!IsSpace(c) && !TextAllowed()) return false;
          ++m_p;
      }
    }
    if (m_depth > 0) return Fail(kCNErrMalformed, "the text ends inside the record");
    if (!m_rootSeen) return Fail(kCNErrMalformed, "no record");
    return true;
  }

  bool ReadReferences() const { return m_references; }
  bool Direct() const { return m_direct; }

 private:
  bool Fail(int result, const char* what) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s at offset %zu", what, static_cast<size_t>(m_p - m_begin));
    m_error.result = result;
    m_error.text = text;
    return false;
  }

  bool ForbiddenByte() {
    return Fail(kCNErrMalformed,
                *m_p == 0 ? "a NUL byte in the text" : "a control character XML does not allow");
  }

  // Text (other than white space) is allowed only inside a value.
  bool TextAllowed() {
    if (m_depth == 0) return Fail(kCNErrStructure, "text outside the record");
    switch (m_open[m_depth - 1].holds) {
      case Holds::kText:
        return true;
      case Holds::kFields:
        return Fail(kCNErrStructure, "a record holds something other than fields");
      case Holds::kRecords:
        return Fail(kCNErrStructure, "a record field holds text");
      case Holds::kValues:
        return Fail(kCNErrStructure, "a list holds something other than values");
    }
    return true;
  }

  // m_p at '&': one of the five predefined entities or a reference to a
  // character XML allows.
  bool Reference() {
    m_references = true;
    const unsigned char* q = m_p + 1;
    if (q < m_end && *q == '#') {
      ++q;
      const bool hex = q < m_end && *q == 'x';
      if (hex) ++q;
      uint32_t value = 0;
      const unsigned char* digits = q;
      for (; q < m_end; ++q) {
        uint32_t d;
        if (*q >= '0' && *q <= '9')
          d = *q - '0';
        else if (hex && *q >= 'a' && *q <= 'f')
          d = *q - 'a' + 10;
        else if (hex && *q >= 'A' && *q <= 'F')
          d = *q - 'A' + 10;
        else
          break;
        value = value * (hex ? 16 : 10) + d;
        if (value > 0x10ffff) value = 0x110000;  // stays out of range
      }
      if (q == digits || q == m_end || *q != ';') {
        return Fail(kCNErrMalformed, "a malformed character reference");
      }
      if (!IsXmlChar(value)) {
        return Fail(kCNErrMalformed, "a character reference to a character XML does not allow");
      }
      m_p = q + 1;
      return true;
    }
    static const char* const kPredefined[] = {"lt;", "gt;", "amp;", "quot;", "apos;"};
    for (const char* name : kPredefined) {
      const size_t n = std::strlen(name);
      if (static_cast<size_t>(m_end - q) >= n && std::memcmp(q, name, n) == 0) {
        m_p = q + n;
        return true;
      }
    }
    return Fail(kCNErrMalformed, "an undeclared entity or a bare '&'");
  }

  // Skips to just after `close`, refusing characters XML does not allow.
  bool SkipTo(const char* close, const char* what) {
    const size_t n = std::strlen(close);
    const void* found = memmem(m_p, static_cast<size_t>(m_end - m_p), close, n);
    if (found == nullptr) return Fail(kCNErrMalformed, what);
    const auto* stop = static_cast<const unsigned char*>(found);
    for (; m_p < stop; ++m_p) {
      if (kClasses.of[*m_p] == kForbidden) return ForbiddenByte();
    }
    m_p = stop + n;
    return true;
  }

  bool StartsWith(const char* prefix) const {
    const size_t n = std::strlen(prefix);
    return static_cast<size_t>(m_end - m_p) >= n && std::memcmp(m_p, prefix, n) == 0;
  }

  // m_p at '<'.
  bool Markup() {
    if (m_end - m_p < 2) return Fail(kCNErrMalformed, "the text ends inside markup");
    if (m_depth == 0 && m_rootSeen && m_p[1] != '/') {
      return Fail(kCNErrStructure, "markup after the record");
    }
    switch (m_p[1]) {
      case '?':
        // Our writer's declaration is the only instruction a direct read
        // passes over.
        if (m_p != m_begin || !StartsWith("<?xml version=\"1.0\"?>")) m_direct = false;
        m_p += 2;
        return SkipTo("?>", "an unterminated processing instruction");
      case '!':
        if (StartsWith("<!--")) {
          m_direct = false;
          m_p += 4;
          return SkipTo("-->", "an unterminated comment");
        }
        if (StartsWith("<![CDATA[")) {
          m_direct = false;
          if (!TextAllowed()) return false;
          m_p += 9;
          return SkipTo("]]>", "an unterminated CDATA section");
        }
        return Fail(kCNErrStructure, "document type declarations are refused");
      case '/':
        return EndTag();
      default:
        if (FastStartTag()) return !m_failed;
        return StartTag();
    }
  }

  // ---- The start tags our own writer makes, read without the general
  // lexer. Each either takes a whole tag (true; m_failed says whether it
  // was refused) or takes nothing (false) and leaves it to StartTag.

  // Compared with the literal's length known to the compiler, so that the
  // comparison is a load or two, not a call.
  template <size_t N>
  __attribute__((always_inline)) bool Literal(const unsigned char*& q,
                                              const char (&text)[N]) const {
    constexpr size_t n = N - 1;
    if (static_cast<size_t>(m_end - q) < n || !SameBytes(q, text)) return false;
    q += n;
    return true;
  }
  // A run of digits and its value, which saturates above 32 bits. The value
  // grows with every digit and cannot wrap before it passes 2^33, so a flag
  // set off the value's chain tells the saturated case once at the end.
  static constexpr uint64_t kSaturated = uint64_t{1} << 33;
  bool Digits(const unsigned char*& q, bool hex, uint64_t& value) const {
    const unsigned char* start = q;
    uint64_t v = 0;
    uint64_t over = 0;
    if (hex) {
      for (; q < m_end && (kTagBytes.of[*q] & kLowerHex) != 0; ++q) {
        v = (v << 4) | kTagBytes.value[*q];
        over |= v >> 33;
      }
    } else {
      for (; q < m_end && (kTagBytes.of[*q] & kDecimal) != 0; ++q) {
        v = v * 10 + kTagBytes.value[*q];
        over |= v >> 33;
      }
    }
    value = over != 0 ? kSaturated : v;
    return q != start && q - start <= 20;
  }
  // The end of a start tag: '>' (opens), "/>" or " />" (closes at once).
  bool TagEnd(const unsigned char*& q, bool& opens) const {
    if (q < m_end && *q == '>') {
      ++q;
      opens = true;
      return true;
    }
    opens = false;
    return Literal(q, "/>") || Literal(q, " />");
  }

  bool FastStartTag() {
    const unsigned char* q = m_p;
    Open open{Name::kOther, Holds::kText};
    bool opens = false;
    // What is read goes into separate locals and from them straight into
    // the list: a record filled member by member and then copied whole is
    // reloaded before its stores complete, which stalls every tag.
    CNXmlTagInfo::What what = CNXmlTagInfo::kUnread;
    uint32_t number = 0;
    uint32_t hash32 = 0;
    int16_t ordinal16 = 0;
    CNFieldKind fieldKind{};
    bool base64 = false;
    const auto offset = static_cast<uint32_t>(m_p - m_begin);
    if (Literal(q, "<field slot=\"")) {
      open.name = Name::kField;
      uint64_t slot = 0;
      uint64_t hash = 0;
      uint64_t ordinal = 0;
      if (!Digits(q, false, slot) || !Literal(q, "\" hash=\"0x") || !Digits(q, true, hash) ||
          !Literal(q, "\" ord=\"")) {
        return false;
      }
      const bool negative = q < m_end && *q == '-';
      if (negative) ++q;
      if (!Digits(q, false, ordinal) || !Literal(q, "\" kind=\"")) return false;
      const unsigned char* kind = q;
      while (q < m_end && (kTagBytes.of[*q] & kKindByte) != 0) ++q;
      if (!WrittenKind(kind, static_cast<size_t>(q - kind), open.holds, fieldKind) ||
          !Literal(q, "\"")) {
        return false;
      }
      if (!TagEnd(q, opens)) {
        if (!Literal(q, " enc=\"base64\">")) return false;
        opens = true;
        base64 = true;
      }
      // Numbers out of range are left for the decoder to refuse.
      if (slot <= UINT32_MAX && hash <= UINT32_MAX && ordinal <= 32767u + negative) {
        what = CNXmlTagInfo::kField;
        number = static_cast<uint32_t>(slot);
        hash32 = static_cast<uint32_t>(hash);
        ordinal16 = static_cast<int16_t>(negative ? -static_cast<int32_t>(ordinal)
                                                  : static_cast<int32_t>(ordinal));
      }
    } else if (Literal(q, "<record tag=\"0x")) {
      open = Open{Name::kRecord, Holds::kFields};
      uint64_t tag = 0;
      if (!Digits(q, true, tag) || !Literal(q, "\"")) return false;
      if (Literal(q, " class=\"")) {
        while (q < m_end && kClasses.of[*q] == kOrdinary && *q != '"') ++q;
        if (!Literal(q, "\"")) return false;
      }
      if (!TagEnd(q, opens)) return false;
      if (tag <= UINT32_MAX) {
        what = CNXmlTagInfo::kRecord;
        number = static_cast<uint32_t>(tag);
      }
    } else if (Literal(q, "<v")) {
      open.name = Name::kValue;
      if (!TagEnd(q, opens)) {
        if (!Literal(q, " enc=\"base64\">")) return false;
        opens = true;
        base64 = true;
      }
      what = CNXmlTagInfo::kValue;
    } else {
      return false;
    }
    const bool recorded = m_facts != nullptr && what != CNXmlTagInfo::kUnread;
    if (!recorded) m_direct = false;
    const auto index = recorded ? static_cast<uint32_t>(m_facts->tags.size()) : kNoInfo;
    open.info = index;
    m_failed = !Enter(open, opens);
    if (!m_failed) {
      m_p = q;
      if (recorded) {
        CNXmlTagInfo& info =
            m_facts->tags.emplace_back(offset, number, hash32, static_cast<uint32_t>(q - m_begin),
                                       ordinal16, what, fieldKind, base64);
        if (!opens) info.after = index + 1;
      }
    }
    return true;
  }

  // Takes an element whose start tag was read: placed where it stands, and
  // opened unless its tag closed it.
  bool Enter(const Open& open, bool opens) {
    if (!Placed(open.name)) return false;
    if (open.name == Name::kRecord && m_records > CNMessageBase::kMaxRecordDepth) {
      return Fail(kCNErrTooDeep, "records nested deeper than the limit");
    }
    if (m_depth == 0) m_rootSeen = true;
    if (!opens) return true;
    if (open.name == Name::kRecord) ++m_records;
    m_open[m_depth++] = open;
    return true;
  }

  static bool IsNameEnd(unsigned char c) { return IsSpace(c) || c == '/' || c == '>' || c == '='; }

  Name ReadName(size_t& length) {
    const unsigned char* start = m_p;
    while (m_p < m_end && !IsNameEnd(*m_p) && *m_p != '<') ++m_p;
    length = static_cast<size_t>(m_p - start);
    if (length == 6 && SameBytes(start, "record")) return Name::kRecord;
    if (length == 5 && SameBytes(start, "field")) return Name::kField;
    if (length == 1 && *start == 'v') return Name::kValue;
    return Name::kOther;
  }

  bool EndTag() {
    const unsigned char* const start = m_p;
    // The end tag our writer puts after the open element, taken whole.
    if (m_depth > 0) {
      const unsigned char* q = m_p;
      bool whole = false;
      switch (m_open[m_depth - 1].name) {
        case Name::kRecord:
          whole = Literal(q, "</record>");
          break;
        case Name::kField:
          whole = Literal(q, "</field>");
          break;
        case Name::kValue:
          whole = Literal(q, "</v>");
          break;
        case Name::kOther:
          break;
      }
      if (whole) {
        m_p = q;
        Close(start);
        return true;
      }
    }
    m_p += 2;
    size_t length = 0;
    const Name name = ReadName(length);
    while (m_p < m_end && IsSpace(*m_p)) ++m_p;
    if (m_p == m_end || *m_p != '>') return Fail(kCNErrMalformed, "a malformed end tag");
    if (m_depth == 0 || name == Name::kOther || m_open[m_depth - 1].name != name) {
      return Fail(kCNErrMalformed, "an end tag that closes no open element");
    }
    ++m_p;
    Close(start);
    return true;
  }

  // `end` is the end tag's '<'.
  void Close(const unsigned char* end) {
    const Open& open = m_open[--m_depth];
    if (open.name == Name::kRecord) --m_records;
    if (open.info != kNoInfo) {
      CNXmlTagInfo& info = m_facts->tags[open.info];
      info.contentEnd = static_cast<uint32_t>(end - m_begin);
      info.after = static_cast<uint32_t>(m_facts->tags.size());
    }
  }

  // Where the element may stand, given what its parent holds.
  bool Placed(Name name) {
    if (m_depth == 0) {
      if (m_rootSeen) return Fail(kCNErrStructure, "more than one top element");
      if (name != Name::kRecord) return Fail(kCNErrStructure, "a record was expected");
      return true;
    }
    switch (m_open[m_depth - 1].holds) {
      case Holds::kFields:
        if (name != Name::kField) {
          return Fail(kCNErrStructure, "a record holds something other than fields");
        }
        return true;
      case Holds::kText:
        return Fail(kCNErrStructure, "a value holds elements");
      case Holds::kRecords:
        if (name != Name::kRecord) return Fail(kCNErrStructure, "a record was expected");
        return true;
      case Holds::kValues:
        if (name != Name::kValue) {
          return Fail(kCNErrStructure, "a list holds something other than values");
        }
        return true;
    }
    return true;
  }

  static bool Same(const unsigned char* a, size_t n, const char* b) {
    return std::strlen(b) == n && std::memcmp(a, b, n) == 0;
  }

  // What a field of the kind written in `value` holds; false for no kind
  // this system knows. A kind written with references is left to the
  // decoder (it holds anything here).
  // A kind name as our writer writes it (letters and digits only): told
  // apart by length, then compared whole.
  static bool WrittenKind(const unsigned char* value, size_t n, Holds& holds, CNFieldKind& kind) {
    auto named = [&](Holds h, CNFieldKind k) {
      holds = h;
      kind = k;
      return true;
    };
    switch (n) {
      case 5:
        if (SameBytes(value, "int64")) return named(Holds::kText, CNFieldKind::kInt64);
        if (SameBytes(value, "bytes")) return named(Holds::kText, CNFieldKind::kBytes);
        return false;
      case 6:
        if (SameBytes(value, "string")) return named(Holds::kText, CNFieldKind::kString);
        if (SameBytes(value, "record")) {
          return named(Holds::kRecords, CNFieldKind::kRecord);
        }
        return false;
      case 7:
        if (SameBytes(value, "records")) {
          return named(Holds::kRecords, CNFieldKind::kRecordList);
        }
        if (SameBytes(value, "strings")) {
          return named(Holds::kValues, CNFieldKind::kStringList);
        }
        if (SameBytes(value, "uint32s")) {
          return named(Holds::kValues, CNFieldKind::kUInt32List);
        }
        return false;
      default:
        return false;
    }
  }

  static bool KindHolds(const unsigned char* value, size_t n, Holds& holds) {
    if (std::memchr(value, '&', n) != nullptr) {
      holds = Holds::kText;
      return true;
    }
    static const struct {
      const char* kind;
      Holds holds;
    } kKinds[] = {{"int64", Holds::kText},      {"string", Holds::kText},
                  {"bytes", Holds::kText},      {"record", Holds::kRecords},
                  {"records", Holds::kRecords}, {"strings", Holds::kValues},
                  {"uint32s", Holds::kValues}};
    for (const auto& k : kKinds) {
      if (Same(value, n, k.kind)) {
        holds = k.holds;
        return true;
      }
    }
    return false;
  }

  bool StartTag() {
    m_direct = false;
    ++m_p;
    size_t length = 0;
    const Name name = ReadName(length);
    if (length == 0) return Fail(kCNErrMalformed, "a malformed start tag");
    if (!Placed(name)) return false;
    Open open{name, Holds::kText};
    if (name == Name::kRecord) open.holds = Holds::kFields;
    bool kindKnown = false;
    unsigned seen = 0;  // of slot, hash, ord, kind, tag
    m_attributes.clear();
    for (;;) {
      while (m_p < m_end && IsSpace(*m_p)) ++m_p;
      if (m_p == m_end) return Fail(kCNErrMalformed, "the text ends inside a start tag");
      if (*m_p == '>' || *m_p == '/') break;
      const unsigned char* attribute = m_p;
      while (m_p < m_end && !IsNameEnd(*m_p) && *m_p != '<' && *m_p != '"' && *m_p != '\'') {
        ++m_p;
      }
      const size_t attributeLength = static_cast<size_t>(m_p - attribute);
      if (attributeLength == 0) return Fail(kCNErrMalformed, "a malformed attribute");
      // Compared as they come while few; a tag with many is checked once
      // sorted, so that no tag costs time growing with its square.
      if (m_attributes.size() < kFewAttributes) {
        for (const auto& other : m_attributes) {
          if (other.second == attributeLength &&
              std::memcmp(other.first, attribute, attributeLength) == 0) {
            return Fail(kCNErrMalformed, "an attribute appears twice");
          }
        }
      }
      m_attributes.emplace_back(attribute, attributeLength);
      while (m_p < m_end && IsSpace(*m_p)) ++m_p;
      if (m_p == m_end || *m_p != '=') return Fail(kCNErrMalformed, "a malformed attribute");
      ++m_p;
      while (m_p < m_end && IsSpace(*m_p)) ++m_p;
      if (m_p == m_end || (*m_p != '"' && *m_p != '\'')) {
        return Fail(kCNErrMalformed, "a malformed attribute");
      }
      const unsigned char quote = *m_p++;
      const unsigned char* value = m_p;
      while (m_p < m_end && *m_p != quote) {
        switch (kClasses.of[*m_p]) {
          case kMarkup:
            return Fail(kCNErrMalformed, "a '<' in an attribute value");
          case kReference:
            if (!Reference()) return false;
            continue;
          case kForbidden:
            return ForbiddenByte();
          default:
            ++m_p;
        }
      }
      if (m_p == m_end) return Fail(kCNErrMalformed, "the text ends inside an attribute value");
      const size_t valueLength = static_cast<size_t>(m_p - value);
      ++m_p;
      if (name == Name::kField) {
        if (Same(attribute, attributeLength, "slot"))
          seen |= 1;
        else if (Same(attribute, attributeLength, "hash"))
          seen |= 2;
        else if (Same(attribute, attributeLength, "ord"))
          seen |= 4;
        else if (Same(attribute, attributeLength, "kind")) {
          seen |= 8;
          kindKnown = KindHolds(value, valueLength, open.holds);
        }
      } else if (name == Name::kRecord && Same(attribute, attributeLength, "tag")) {
        seen |= 16;
      }
    }
    if (m_attributes.size() > kFewAttributes && !DistinctAttributes()) {
      return Fail(kCNErrMalformed, "an attribute appears twice");
    }
    if (name == Name::kField && (seen & 7) != 7) {
      return Fail(kCNErrStructure, "a field lacks a valid slot, hash or ordinal");
    }
    if (name == Name::kField && !kindKnown)
      return Fail(kCNErrStructure, "a field has an unknown kind");
    if (name == Name::kRecord && !(seen & 16)) {
      return Fail(kCNErrStructure, "the record has no valid tag");
    }
    const bool opens = *m_p == '>';
    if (!opens && (m_end - m_p < 2 || m_p[1] != '>')) {
      return Fail(kCNErrMalformed, "a malformed start tag");
    }
    m_p += opens ? 1 : 2;
    return Enter(open, opens);
  }

  static constexpr size_t kFewAttributes = 16;

  bool DistinctAttributes() {
    auto less = [](const std::pair<const unsigned char*, size_t>& a,
                   const std::pair<const unsigned char*, size_t>& b) {
      const int order = std::memcmp(a.first, b.first, std::min(a.second, b.second));
      return order < 0 || (order == 0 && a.second < b.second);
    };
    std::sort(m_attributes.begin(), m_attributes.end(), less);
    for (size_t i = 1; i < m_attributes.size(); ++i) {
      if (!less(m_attributes[i - 1], m_attributes[i])) return false;
    }
    return true;
  }

  const unsigned char* const m_begin;
  const unsigned char* m_p;
  const unsigned char* const m_end;
  CNDecodeError& m_error;
  CNXmlScanFacts* const m_facts;
  Open m_open[kMaxOpen];
  size_t m_depth = 0;
  int m_records = 0;
  bool m_rootSeen = false;
  bool m_failed = false;      // the last fast start tag was refused
  bool m_references = false;  // a reference was read
  bool m_direct = true;       // see CNXmlScanFacts::direct
  std::vector<std::pair<const unsigned char*, size_t>> m_attributes;
};

}  // namespace

bool CNXmlScan(const char* text, size_t size, CNDecodeError& error, CNXmlScanFacts* facts) {
  if (facts != nullptr) {
    facts->tags.clear();
    facts->references = false;
    facts->direct = false;
    // Offsets are kept in 32 bits; a longer text is scanned without facts.
    if (size > UINT32_MAX) facts = nullptr;
  }
  Scanner scanner(text, size, error, facts);
  const bool accepted = scanner.Run();
  if (facts != nullptr) {
    facts->references = scanner.ReadReferences();
    facts->direct = accepted && scanner.Direct();
  }
  return accepted;
}
