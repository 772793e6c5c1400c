// CNMessageBase's XML text form, through pugixml.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/Jxc.h"
#include "platform/msg/CNMessageCodec.h"

namespace {

constexpr const char* kRecordElement = "record";
constexpr const char* kFieldElement = "field";
constexpr const char* kValueElement = "v";

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : m_out(out) {}
  void write(const void* data, size_t size) override {
    m_out.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& m_out;
};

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
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) ||
        cp == 0xfffe || cp == 0xffff) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

void PutText(pugi::xml_node node, const std::string& text) {
  if (text.empty()) return;
  if (IsPlainText(text)) {
    node.append_child(pugi::node_pcdata).set_value(text.c_str());
  } else {
    node.append_attribute("enc").set_value("base64");
    node.append_child(pugi::node_pcdata).set_value(base64Encode(text).c_str());
  }
}

void PutHex(pugi::xml_node node, const char* name, uint32_t value) {
  char text[16] = {'0', 'x'};
  auto r = std::to_chars(text + 2, text + sizeof(text) - 1, value, 16);
  *r.ptr = '\0';
  node.append_attribute(name).set_value(text);
}

void BuildRecord(const CNMessageBase& record, pugi::xml_node parent) {
  pugi::xml_node node = parent.append_child(kRecordElement);
  PutHex(node, "tag", record.getTag());
  if (const CNClassSpec* spec = record.getClassSpec()) {
    node.append_attribute("class").set_value(spec->name);
  }
  for (const CNField& f : CNMessageCodec::Fields(record)) {
    pugi::xml_node field = node.append_child(kFieldElement);
    field.append_attribute("slot").set_value(f.slot);
    PutHex(field, "hash", f.hash);
    field.append_attribute("ord").set_value(static_cast<int>(f.ordinal));
    field.append_attribute("kind").set_value(CNFieldKindName(f.kind));
    switch (f.kind) {
      case CNFieldKind::kInt64:
        field.text().set(static_cast<long long>(f.i));
        break;
      case CNFieldKind::kString:
        PutText(field, f.s);
        break;
      case CNFieldKind::kBytes:
        if (!f.s.empty()) field.text().set(base64Encode(f.s).c_str());
        break;
      case CNFieldKind::kRecord:
        BuildRecord(*f.rec, field);
        break;
      case CNFieldKind::kRecordList:
        for (const auto& element : f.recs) BuildRecord(*element, field);
        break;
      case CNFieldKind::kStringList:
        for (const std::string& s : f.strs) PutText(field.append_child(kValueElement), s);
        break;
      case CNFieldKind::kUInt32List:
        for (uint32_t v : f.u32s) field.append_child(kValueElement).text().set(v);
        break;
    }
  }
}

// ---- Decoding.

class XmlDecoder {
 public:
  explicit XmlDecoder(CNDecodeError& error) : m_error(error) {}

  bool Fail(int result, const std::string& text) {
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

  // Decodes the record element `node` into `record`, whose tag it must have.
  bool DecodeRecord(pugi::xml_node node, CNMessageBase& record, int depth) {
    if (depth > CNMessageBase::kMaxRecordDepth) {
      return Fail(kCNErrTooDeep, "records nested deeper than the limit");
    }
    std::vector<CNField>& fields = CNMessageCodec::Fields(record);
    const CNClassSpec* spec = record.getClassSpec();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (!IsElement(child, kFieldElement)) {
        if (IsBlank(child)) continue;
        return Fail(kCNErrStructure, "a record holds something other than fields");
      }
      CNField f;
      if (!ReadFieldHeader(child, f)) return false;
      m_path.emplace_back(f.slot, f.hash);
      const CNFieldSpec* known = spec ? spec->FindField(f.slot, f.hash) : nullptr;
      if (known) {
        if (known->kind != f.kind) return Fail(kCNErrStructure, "the field has another kind");
        f.ordinal = known->ordinal;
      }
      if (!DecodeValue(child, f, known, depth)) return false;
      m_path.pop_back();
      fields.push_back(std::move(f));
    }
    auto less = [](const CNField& a, const CNField& b) {
      return a.slot < b.slot || (a.slot == b.slot && a.hash < b.hash);
    };
    // Our writer emits fields in order; other writers need not.
    if (!std::is_sorted(fields.begin(), fields.end(), less)) {
      std::sort(fields.begin(), fields.end(), less);
    }
    for (size_t i = 1; i < fields.size(); ++i) {
      if (fields[i].slot == fields[i - 1].slot && fields[i].hash == fields[i - 1].hash) {
        return Fail(kCNErrStructure, "a field appears twice");
      }
    }
    return true;
  }

  bool ReadTag(pugi::xml_node node, uint32_t& tag) {
    if (!IsElement(node, kRecordElement)) return Fail(kCNErrStructure, "a record was expected");
    if (!ParseHex(node.attribute("tag").value(), tag)) {
      return Fail(kCNErrStructure, "the record has no valid tag");
    }
    return true;
  }

 private:
  static bool IsElement(pugi::xml_node node, const char* name) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
  }
  static bool IsBlank(pugi::xml_node node) {
    if (node.type() != pugi::node_pcdata) return false;
    for (const char* p = node.value(); *p; ++p) {
      if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    }
    return true;
  }

  static bool ParseHex(const char* text, uint32_t& value) {
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X') || text[2] == 0) return false;
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text + 2, end, value, 16);
    return r.ec == std::errc() && r.ptr == end;
  }
  template <typename T>
  static bool ParseDecimal(const char* text, T& value) {
    const char* end = text + std::strlen(text);
    if (text == end) return false;
    auto r = std::from_chars(text, end, value, 10);
    return r.ec == std::errc() && r.ptr == end;
  }

  bool ReadFieldHeader(pugi::xml_node node, CNField& f) {
    const char* slot = "";
    const char* hash = "";
    const char* ord = "";
    const char* kind = "";
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      const char* name = a.name();
      if (std::strcmp(name, "slot") == 0) slot = a.value();
      else if (std::strcmp(name, "hash") == 0) hash = a.value();
      else if (std::strcmp(name, "ord") == 0) ord = a.value();
      else if (std::strcmp(name, "kind") == 0) kind = a.value();
    }
    int ordinal = 0;
    if (!ParseDecimal(slot, f.slot) || !ParseHex(hash, f.hash) || !ParseDecimal(ord, ordinal) ||
        ordinal < INT16_MIN || ordinal > INT16_MAX) {
      return Fail(kCNErrStructure, "a field lacks a valid slot, hash or ordinal");
    }
    f.ordinal = static_cast<int16_t>(ordinal);
    for (int k = 1; k <= 7; ++k) {
      if (std::strcmp(kind, CNFieldKindName(static_cast<CNFieldKind>(k))) == 0) {
        f.kind = static_cast<CNFieldKind>(k);
        return true;
      }
    }
    return Fail(kCNErrStructure, "a field has an unknown kind");
  }

  // The text content of a scalar element; false when it holds elements.
  bool TextOf(pugi::xml_node node, std::string& out) {
    pugi::xml_node first = node.first_child();
    if (first && !first.next_sibling() && first.type() == pugi::node_pcdata) {
      out.assign(first.value());  // the usual case: one text child
      return true;
    }
    out.clear();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) {
        return Fail(kCNErrStructure, "a value holds elements");
      }
      out += child.value();
    }
    return true;
  }

  bool TextValue(pugi::xml_node node, std::string& out) {
    if (!TextOf(node, out)) return false;
    const char* enc = node.attribute("enc").value();
    if (*enc == 0) return true;
    if (std::strcmp(enc, "base64") != 0) return Fail(kCNErrStructure, "unknown text encoding");
    std::string bytes;
    if (!base64Decode(out, bytes)) return Fail(kCNErrStructure, "bad base64 text");
    out.swap(bytes);
    return true;
  }

  // A new record for the element `node` inside a field: of the schema's class
  // for a known field, else of the tag's registered class, else generic.
  bool NewSubRecord(pugi::xml_node node, const CNFieldSpec* known,
                    std::unique_ptr<CNMessageBase>& out) {
    uint32_t tag = 0;
    if (!ReadTag(node, tag)) return false;
    if (known) {
      const CNClassSpec* sub = CNMessageRegistry::Find(known->subNamespace,
                                                       known->subClassNumber);
      if (!sub) return Fail(kCNErrUnknownTag, "the field's record class is not registered");
      if (sub->tag != tag) return Fail(kCNErrTagMismatch, "the field holds a record of another class");
      out.reset(sub->create());
    } else {
      out = CNMessageBase::CreateByTag(tag);
      if (!out) out.reset(CNMessageCodec::NewGeneric(tag));
    }
    return true;
  }

  bool DecodeValue(pugi::xml_node node, CNField& f, const CNFieldSpec* known, int depth) {
    switch (f.kind) {
      case CNFieldKind::kInt64: {
        std::string text;
        if (!TextOf(node, text)) return false;
        long long v = 0;
        if (!ParseDecimal(text.c_str(), v) || text.size() != std::strlen(text.c_str())) {
          return Fail(kCNErrStructure, "not a 64-bit integer");
        }
        f.i = v;
        return true;
      }
      case CNFieldKind::kString:
        return TextValue(node, f.s);
      case CNFieldKind::kBytes: {
        std::string text;
        if (!TextOf(node, text)) return false;
        if (!base64Decode(text, f.s)) return Fail(kCNErrStructure, "bad base64 bytes");
        return true;
      }
      case CNFieldKind::kRecord: {
        pugi::xml_node only;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
          if (IsBlank(child)) continue;
          if (only) return Fail(kCNErrStructure, "a record field holds more than one record");
          only = child;
        }
        if (!only) return Fail(kCNErrStructure, "a record field holds no record");
        if (!NewSubRecord(only, known, f.rec)) return false;
        return DecodeRecord(only, *f.rec, depth + 1);
      }
      case CNFieldKind::kRecordList:
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
          if (IsBlank(child)) continue;
          std::unique_ptr<CNMessageBase> element;
          if (!NewSubRecord(child, known, element)) return false;
          if (!DecodeRecord(child, *element, depth + 1)) return false;
          f.recs.push_back(std::move(element));
        }
        return true;
      case CNFieldKind::kStringList:
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
          if (IsBlank(child)) continue;
          if (!IsElement(child, kValueElement)) return Fail(kCNErrStructure, "a list holds something other than values");
          std::string value;
          if (!TextValue(child, value)) return false;
          f.strs.push_back(std::move(value));
        }
        return true;
      case CNFieldKind::kUInt32List:
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
          if (IsBlank(child)) continue;
          if (!IsElement(child, kValueElement)) return Fail(kCNErrStructure, "a list holds something other than values");
          std::string text;
          uint32_t v = 0;
          if (!TextOf(child, text) || !ParseDecimal(text.c_str(), v)) {
            return Fail(kCNErrStructure, "not an unsigned 32-bit number");
          }
          f.u32s.push_back(v);
        }
        return true;
    }
    return Fail(kCNErrStructure, "unknown kind");
  }

  CNDecodeError& m_error;
  std::vector<std::pair<uint32_t, uint32_t>> m_path;  // the fields being decoded
};

// True when sub-records nest deeper than the readers accept. Stops going
// down at the limit, so a pathological record cannot exhaust the stack here.
bool TooDeep(const CNMessageBase& record, int depth) {
  if (depth > CNMessageBase::kMaxRecordDepth) return true;
  for (const CNField& f : CNMessageCodec::Fields(record)) {
    if (f.kind == CNFieldKind::kRecord && TooDeep(*f.rec, depth + 1)) return true;
    for (const auto& element : f.recs) {
      if (TooDeep(*element, depth + 1)) return true;
    }
  }
  return false;
}

}  // namespace

bool CNMessageCodec::TooDeep(const CNMessageBase& record) { return ::TooDeep(record, 0); }

int CNMessageCodec::ToXml(const CNMessageBase& record, bool indent, std::string& out,
                          CNDecodeError& error) {
  // Never write what the reader would refuse.
  if (TooDeep(record)) {
    error = {kCNErrTooDeep, "records nested deeper than the limit"};
    return error.result;
  }
  try {
    pugi::xml_document doc;
    BuildRecord(record, doc);
    out.clear();
    StringWriter writer(out);
    const unsigned flags = indent ? pugi::format_indent : (pugi::format_raw | pugi::format_no_declaration);
    doc.save(writer, "  ", flags, pugi::encoding_utf8);
  } catch (const std::bad_alloc&) {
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
  fields.clear();
  if (size > CNMessageBase::kMaxXmlBytes) {
    error = {kCNErrTooLarge, "the text is larger than the limit"};
    return error.result;
  }
  try {
    pugi::xml_document doc;
    const unsigned flags = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_doctype |
                           pugi::parse_ws_pcdata_single;
    pugi::xml_parse_result parsed = doc.load_buffer(xml, size, flags, pugi::encoding_utf8);
    if (!parsed) {
      error = {kCNErrMalformed, std::string("not well-formed XML: ") + parsed.description() +
                                    " at offset " + std::to_string(parsed.offset)};
      return error.result;
    }
    pugi::xml_node root;
    for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_doctype) {
        error = {kCNErrStructure, "document type declarations are refused"};
        return error.result;
      }
      if (child.type() != pugi::node_element) continue;
      if (root) {
        error = {kCNErrStructure, "more than one top element"};
        return error.result;
      }
      root = child;
    }
    if (!root) {
      error = {kCNErrStructure, "no record"};
      return error.result;
    }
    XmlDecoder decoder(error);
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
      fields.clear();
      return error.result;
    }
  } catch (const std::bad_alloc&) {
    fields.clear();
    error = {kCNErrInternal, "out of memory"};
    return error.result;
  }
  return kCNOk;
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
