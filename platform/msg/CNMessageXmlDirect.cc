// The direct reader: a text the scan found written as our writer writes it
// (CNXmlScanFacts::direct) is read without a document. The scan's tags
// stand for its elements; the text, copied, is prepared as pugixml would
// leave it after an in-place parse (names and values ended by a NUL,
// references decoded), so that the decoder's code runs unchanged over it.
//
// Under the document reader's parse flags (parse_ws_pcdata_single |
// parse_embed_pcdata, no trimming, no end-of-line normalisation) and in such a text, an element
// without elements holds its content as its value, white space alone
// included (the only text before its end tag); an element with elements
// holds only white space (the scan refuses other text there), which pugixml
// drops, so its value is empty and its children are elements only.
#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "platform/msg/CNXmlDecoder.h"
#include "platform/msg/CNXmlScan.h"

namespace CNXmlRead {

namespace {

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

}  // namespace

int ReadDirect(ParseBuffer& buffer, size_t size, CNMessageBase& record, CNDecodeError& error) {
  PrepareDirect(&buffer.bytes[0], buffer.facts);
  const CNXmlTagInfo* tags = buffer.facts.tags.data();
  const DirectNode root(buffer.bytes.data(), tags, 0, tags[0].after);
  return DecodeRoot(root, buffer, size, record, error);
}

}  // namespace CNXmlRead
