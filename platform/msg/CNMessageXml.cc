// CNMessageBase's XML text form.
//
// Writing: the text is written directly, element by element, with the same
// bytes pugixml's printer gives for the equivalent document (raw form with no
// declaration; indented form with the declaration, two spaces per level,
// " />" for an empty element, a closing line feed). Stored files and peers
// compare and parse that text, so the writer must never drift from it; a
// test holds both writers side by side.
//
// Reading: one pass over the bytes (CNXmlScan.h) refuses what pugixml would
// accept but a record text must not hold, and refuses structure that can
// never be a record before any memory is spent on it. Most texts then need
// no document at all: when the scan read every start tag in our writer's
// form and saw no comment, CDATA section or instruction besides our
// declaration (CNXmlScanFacts::direct), the direct reader
// (CNMessageXmlDirect.cc) walks the scan's tags over a copy of the text
// prepared as pugixml's in-place parse would leave it. Any other text goes
// to the document reader (CNMessageXmlDocument.cc). Both hand their nodes
// to the one decoder (CNXmlDecoder.h), so every result, error and record is
// the same either way.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/Jxc.h"
#include "platform/msg/CNMessageCodec.h"
#include "platform/msg/CNXmlDecoder.h"
#include "platform/msg/CNXmlScan.h"

namespace {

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

// Whether texts the scan found in our writer's form are read directly.
constexpr bool kReadDirect = true;
// Set by tests to read every text through a document.
thread_local bool t_documentOnly = false;

using CNXmlRead::ParseBuffer;

// The reading buffer of this thread.
thread_local ParseBuffer t_parseBuffer;

// Gives a large buffer back when the read is over (a document made of it
// is gone by then).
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
      return CNXmlRead::ReadDirect(buffer, size, record, error);
    }
    return CNXmlRead::ReadDocument(buffer, size, record, error);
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
