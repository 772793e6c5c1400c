// CNXmlDecoder: the one decoder of a record's XML text, shared by the two
// readers behind CNMessageCodec::FromXml. Internal to platform/msg.
//
// The decoder is a template over the node type: the document reader
// (CNMessageXmlDocument.cc) hands it pugixml's nodes, the direct reader
// (CNMessageXmlDirect.cc) nodes over the scan's tags (CNXmlScan.h) that
// answer the same part of pugixml's interface. Both thus give the same
// result, error and record for every text, which tests and the XML fuzzer
// check. The decoder fills the target in place, reusing its fields,
// strings, lists and sub-records of the same class, so reading records of
// one shape again and again allocates almost nothing. The attributes of the
// start tags our writer makes are not read through the nodes: the scan
// already read them, and the decoder finds the scan's reading of an element
// by the offset of its name in the buffer parsed in place (see
// CNXmlTagInfo).
//
// Thread contract: a decoder serves one decode on one thread; the buffers
// and records passed REQUIRE external synchronization.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Jxc.h"
#include "platform/msg/CNMessageCodec.h"
#include "platform/msg/CNXmlScan.h"

namespace CNXmlRead {

inline bool IsBlankText(const char* p) {
  for (; *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

// Element and attribute names, compared without a call: they are short
// and most compare equal.
inline bool Is(const char* text, const char* name) {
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
inline constexpr HexDigits kHexDigits;

inline bool ParseHex(const char* text, uint32_t& value) {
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
inline bool ParseMagnitude(const char* p, uint64_t limit, uint64_t& value) {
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

inline bool ParseDecimal(const char* text, uint32_t& value) {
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
inline bool KindNamed(const char* text, CNFieldKind& kind) {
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

inline bool KeyLess(const CNField& a, const CNField& b) {
  return a.slot < b.slot || (a.slot == b.slot && a.hash < b.hash);
}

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

// The copy of a text the readers prepare or parse in place, and what the
// scan found in it; kept per thread (CNMessageXml.cc) so that reading
// records in a loop reuses one buffer. Released when it grew beyond what a
// usual record needs.
struct ParseBuffer {
  static constexpr size_t kKeepBytes = 1u << 20;
  std::string bytes;
  CNXmlScanFacts facts;
};

// Decodes the top element `root` of the text in `buffer` into `record`.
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

// The two readers of a text the scan accepted, copied into `buffer.bytes`
// (`size` bytes) with the scan's facts in `buffer.facts`. Each decodes into
// `record` and returns kCNOk, or a CNMessageResult with `error` set and the
// record emptied; either may throw std::bad_alloc.
// Without a document; only for a text with facts.direct.
int ReadDirect(ParseBuffer& buffer, size_t size, CNMessageBase& record, CNDecodeError& error);
// Through a pugixml document, for any text.
int ReadDocument(ParseBuffer& buffer, size_t size, CNMessageBase& record, CNDecodeError& error);

}  // namespace CNXmlRead
