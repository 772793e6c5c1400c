// The record writer's text against the text of the document-building writer
// it replaced: stored files and peers compare and parse these bytes, so they
// must not change. The old writer lives on here only, as the reference.
#include <charconv>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/base/Jxc.h"
#include "platform/msg/CNMessageBase.h"
#include "platform/records/ActionLogRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

// ---- The reference: a pugixml document, printed by pugixml.

class StringWriter : public pugi::xml_writer {
 public:
  // Gathers pugixml's save output into a string the caller owns; out must outlive the writer.
  explicit StringWriter(std::string& out) : m_out(out) {}
  // pugixml may call write many times with pieces of the text; each is appended in order.
  void write(const void* data, size_t size) override {
    m_out.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& m_out;
};

// Decides whether a string may go out as element text or must be base64. It is true only when each
// ASCII byte is tab, newline or 0x20..0x7e, and each other byte starts a shortest-form UTF-8
// sequence for a code point up to U+10FFFF. That code point must be neither a surrogate, U+FFFE
// nor U+FFFF. CR is refused, so 'a\rb' goes out base64.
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
    // end - p counts the lead byte, so a sequence of extra + 1 bytes needs end - p > extra. A
    // three-byte lead with two bytes left fails.
    if (end - p <= extra) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3f);
    }
    // Smallest code point each length may carry; below it the form is overlong. For example C0 AF
    // decodes to 0x2F, under 0x80, and is refused.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe ||
        cp == 0xffff) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

// An empty string adds nothing, leaving an element with no text. Plain text goes in as PCDATA for
// pugixml to escape; anything else goes in as base64 with enc="base64" on the same node.
void PutText(pugi::xml_node node, const std::string& text) {
  if (text.empty()) return;
  if (IsPlainText(text)) {
    node.append_child(pugi::node_pcdata).set_value(text.c_str());
  } else {
    node.append_attribute("enc").set_value("base64");
    node.append_child(pugi::node_pcdata).set_value(base64Encode(text).c_str());
  }
}

// Writes value as lower-case hex after '0x' with no padding, e.g. 0x9a9b8. The 16 bytes hold '0x',
// at most 8 digits and the terminator, which the end bound of to_chars leaves room for.
void PutHex(pugi::xml_node node, const char* name, uint32_t value) {
  char text[16] = {'0', 'x'};
  auto r = std::to_chars(text + 2, text + sizeof(text) - 1, value, 16);
  *r.ptr = '\0';
  node.append_attribute(name).set_value(text);
}

// Appends one record element under parent: the tag, class when the record has a class spec, then a
// field element per field in stored order. Each field element carries slot, hash, ord and kind and
// a body by kind; sub-records nest recursively as record children of their field.
void BuildRecord(const CNMessageBase& record, pugi::xml_node parent) {
  pugi::xml_node node = parent.append_child("record");
  PutHex(node, "tag", record.getTag());
  if (const CNClassSpec* spec = record.getClassSpec()) {
    node.append_attribute("class").set_value(spec->name);
  }
  for (size_t i = 0; i < record.fieldCount(); ++i) {
    const CNField& f = record.fieldAt(i);
    pugi::xml_node field = node.append_child("field");
    field.append_attribute("slot").set_value(f.slot);
    PutHex(field, "hash", f.hash);
    // The ordinal goes out as a signed int, so a negative ordinal keeps its sign.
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
        // Bytes always go out base64 and, unlike strings, carry no enc attribute; empty bytes
        // leave the field empty.
        if (!f.s.empty()) field.text().set(base64Encode(f.s).c_str());
        break;
      case CNFieldKind::kRecord:
        BuildRecord(*f.rec(), field);
        break;
      case CNFieldKind::kRecordList:
        for (const auto& element : f.recs()) BuildRecord(*element, field);
        break;
      case CNFieldKind::kStringList:
        // Each list element is its own v child; an empty string gives an empty v.
        for (const std::string& s : f.strs()) PutText(field.append_child("v"), s);
        break;
      case CNFieldKind::kUInt32List:
        for (uint32_t v : f.u32s()) field.append_child("v").text().set(v);
        break;
    }
  }
}

std::string DocumentText(const CNMessageBase& record, bool indent) {
  pugi::xml_document doc;
  BuildRecord(record, doc);
  std::string out;
  StringWriter writer(out);
  // Indented output keeps pugixml's declaration and uses two-space indent; compact output is raw
  // and has no declaration.
  const unsigned flags =
      indent ? pugi::format_indent : (pugi::format_raw | pugi::format_no_declaration);
  doc.save(writer, "  ", flags, pugi::encoding_utf8);
  return out;
}

// ---- The comparisons.

class CNMessageXmlTextTest : public idxtest::PlatformTest {
 protected:
  // In both modes, serialize must give exactly the bytes pugixml prints for the same record.
  static void ExpectSameText(const CNMessageBase& record, const std::string& what) {
    for (bool indent : {false, true}) {
      std::string text;
      ASSERT_EQ(kCNOk, record.serialize(text, indent)) << what;
      EXPECT_EQ(DocumentText(record, indent), text) << what << (indent ? " (indented)" : "");
    }
  }
};

TEST_F(CNMessageXmlTextTest, EveryRecordClassWritesTheDocumentWritersBytes) {
  const std::vector<const CNClassSpec*> classes = CNMessageRegistry::All();
  // An empty registry would let the loop pass without checking anything.
  ASSERT_FALSE(classes.empty());
  for (const CNClassSpec* spec : classes) {
    // Empty; every field at several seeds (markup, control bytes, invalid
    // UTF-8, NULs, extreme numbers, unknown fields of every kind); and
    // shallow, so that sub-records and lists are empty.
    std::unique_ptr<CNMessageBase> empty(spec->create());
    ExpectSameText(*empty, std::string(spec->name) + " empty");
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
      std::unique_ptr<CNMessageBase> full(spec->create());
      idxtest::FillRecord(*full, 3, true, seed);
      ExpectSameText(*full, std::string(spec->name) + " seed " + std::to_string(seed));
    }
    std::unique_ptr<CNMessageBase> shallow(spec->create());
    idxtest::FillRecord(*shallow, 0, false, 5);
    ExpectSameText(*shallow, std::string(spec->name) + " shallow");
  }
}

TEST_F(CNMessageXmlTextTest, EdgeValuesWriteTheDocumentWritersBytes) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each string goes into a path, an unknown string, unknown bytes and an unknown string list,
  // beside INT64_MIN and an empty uint32 list. A second, empty command follows, so one comparison
  // covers every place text can stand.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"one space", " "},
      {"white space only", " \t\n "},
      {"markup", "<a href=\"x\">&amp;'</a> ]]> >"},
      {"carriage return", "a\rb"},
      {"delete", "a\x7f"},
      {"NUL inside", std::string("a\0b", 3)},
      {"every ASCII byte",
       [] {
         std::string all;
         // Bytes 1 to 127; NUL has its own case.
         for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
         return all;
       }()},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80"},
      {"U+FFFF", "\xef\xbf\xbf"},
      {"surrogate bytes", "\xed\xa0\x80"},
      {"overlong", "\xc0\xaf"},
  };
  for (const Case& c : cases) {
    Indexing::IdxCommandList list;
    Indexing::IdxCommand& command = list.mutableCommands().appendNew();
    command.item().fsItem().setPath(c.text);
    command.item().fsItem().setSize(INT64_MIN);
    CNMessageBase* unknown = &command;
    unknown->setstring(7, 900, c.text, 0x123);
    unknown->setbytes(8, 901, c.text, 0x124);
    *unknown->getstringlist(9, 902, 0x125, true) = {c.text, "", c.text};
    *unknown->getuint32list(10, 903, 0x126, true) = {};
    list.mutableCommands().appendNew();  // an empty record in a list
    ExpectSameText(list, c.name);
  }
}

TEST_F(CNMessageXmlTextTest, TheWrittenTextReadsBackEqual) {
  for (const CNClassSpec* spec : CNMessageRegistry::All()) {
    std::unique_ptr<CNMessageBase> full(spec->create());
    idxtest::FillRecord(*full, 3, true, 7);
    for (bool indent : {false, true}) {
      std::string text;
      // What serialize writes must read back to an equal record in both modes.
      ASSERT_EQ(kCNOk, full->serialize(text, indent));
      std::unique_ptr<CNMessageBase> back(spec->create());
      ASSERT_EQ(kCNOk, back->unserialize(text)) << spec->name;
      EXPECT_EQ("", idxtest::RecordDiff(*full, *back)) << spec->name;
      // Read again into the same record: what is reused must not leak.
      std::unique_ptr<CNMessageBase> other(spec->create());
      idxtest::FillRecord(*other, 2, true, 9);
      std::string otherText;
      ASSERT_EQ(kCNOk, other->serialize(otherText, indent));
      ASSERT_EQ(kCNOk, back->unserialize(otherText)) << spec->name;
      EXPECT_EQ("", idxtest::RecordDiff(*other, *back)) << spec->name;
      ASSERT_EQ(kCNOk, back->unserialize(text)) << spec->name;
      EXPECT_EQ("", idxtest::RecordDiff(*full, *back)) << spec->name;
    }
  }
}

}  // namespace
