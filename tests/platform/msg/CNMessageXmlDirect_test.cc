// The record XML reader's two paths: a text written as our writer writes it
// is read straight from the scan's findings, any other through a pugixml
// document. Each text here is read both ways, and both must give the same
// result code, the same error text, an equal record and the same bytes
// written back; the scan must also choose the path the case expects.
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/msg/CNMessageBase.h"
#include "platform/msg/CNMessageCodec.h"
#include "platform/msg/CNXmlScan.h"
#include "platform/records/ActionLogRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

// The tag opening every outer record here is the one the tests read as Indexing::StreamInfo, so
// fields built by IntField and TextField meet a schema that knows them.
const std::string kOpen = "<record tag=\"0x3096446e\">";
const std::string kClose = "</record>";

// Nothing is added between kOpen, the fields and kClose, so blanks or faults placed in `fields`
// reach the reader exactly as written.
std::string InRecord(const std::string& fields) { return kOpen + fields + kClose; }

// Known to the stream record's schema.
std::string IntField(const std::string& content) {
  // The content goes in raw, with no escaping, so cases can pass bad numbers, blanks, character
  // references or an empty value straight to the int64 reader.
  return "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\">" + content + "</field>";
}
// `extra` is pasted after the kind attribute inside the start tag, so it must begin with a blank,
// as in " enc=\"base64\"".
std::string TextField(const std::string& content, const std::string& extra = "") {
  return "<field slot=\"20\" hash=\"0xb304f6\" ord=\"11\" kind=\"string\"" + extra + ">" + content +
         "</field>";
}
// Unknown to every schema, so of any kind.
std::string Unknown(const std::string& kind, const std::string& content,
                    const std::string& extra = "", int slot = 900) {
  // The fixed ord -3 and default slot 900 match no schema entry, so the reader keeps the field as
  // unknown and takes its kind from the text alone.
  return "<field slot=\"" + std::to_string(slot) + "\" hash=\"0xabc\" ord=\"-3\" kind=\"" + kind +
         "\"" + extra + ">" + content + "</field>";
}
// The default tag differs from kOpen's, so by default a nested record is of another class than the
// outer one.
std::string Sub(const std::string& fields, const std::string& tag = "0x12345678") {
  return "<record tag=\"" + tag + "\">" + fields + "</record>";
}
// Records nested `depth` levels below a stream record.
std::string Nested(int depth) {
  // Each loop pass wraps the text in one more record field; for depth 2 this gives
  // InRecord(Unknown(record, Sub(Unknown(record, Sub(Unknown(int64, "1")))))), two records below
  // the outer one.
  std::string text = Unknown("int64", "1");
  for (int i = 0; i < depth; ++i) text = Unknown("record", Sub(text));
  return InRecord(text);
}

// `direct` false also covers texts the scan refuses outright, as ExpectSameBothWays accepts a
// refusal only when direct is false.
struct Case {
  const char* name;
  std::string text;
  bool direct;  // the scan hands the text to the direct path
};

// Everything one reading path yields, kept so the direct and document paths can be compared field
// by field.
template <typename T>
struct Read {
  int result = 0;
  std::string error;  // of the *Ex form
  T record;
  std::string xml;
  std::string binary;
};

template <typename T>
Read<T> ReadOneWay(const std::string& text, bool throughDocument) {
  // The path switch is set before any read and put back to false only after all three reads, so
  // every read in this call takes the chosen path.
  CNMessageCodec::ReadXmlThroughDocument(throughDocument);
  Read<T> read;
  read.result = read.record.unserialize(text);
  T again;
  // The *Ex form reads into a separate new record; error stays empty unless IsError, so two clean
  // reads compare equal on it.
  const CZoError error = again.unserializeEx(text.data(), text.size());
  if (error.IsError()) read.error = error.AsString();
  // Over a record that held other content, too.
  T used;
  // FillRecord gives `used` parts the reader overwrites, so this read checks that reuse gives the
  // same result code and no difference from the read into a new record.
  idxtest::FillRecord(used);
  EXPECT_EQ(read.result, used.unserialize(text));
  EXPECT_EQ("", idxtest::RecordDiff(read.record, used));
  // Put back to false here so later reads, in this test or others, take the default path; the
  // writes below do not read.
  CNMessageCodec::ReadXmlThroughDocument(false);
  // On success the record is written in both forms for byte comparison; on failure xml and binary
  // stay empty and the record must have been emptied.
  if (read.result == kCNOk) {
    EXPECT_EQ(kCNOk, read.record.serialize(read.xml, false));
    EXPECT_EQ(kCNOk, read.record.AppendBinary(read.binary));
  } else {
    EXPECT_TRUE(read.record.empty());
  }
  return read;
}

template <typename T>
void ExpectSameBothWays(const Case& c) {
  SCOPED_TRACE(c.name);
  CNDecodeError scanError;
  CNXmlScanFacts facts;
  // CNXmlScan returns false when it refuses the text; the case must then expect the document path,
  // and scanError.text says why.
  if (CNXmlScan(c.text.data(), c.text.size(), scanError, &facts)) {
    EXPECT_EQ(c.direct, facts.direct);
  } else {
    EXPECT_FALSE(c.direct) << "refused by the scan: " << scanError.text;
  }
  // The same text is read once per path; a fault found on one path only shows up as a differing
  // result, error text, record or written bytes.
  const Read<T> direct = ReadOneWay<T>(c.text, false);
  const Read<T> document = ReadOneWay<T>(c.text, true);
  EXPECT_EQ(document.result, direct.result);
  EXPECT_EQ(document.error, direct.error);
  EXPECT_EQ("", idxtest::RecordDiff(document.record, direct.record));
  EXPECT_TRUE(document.record == direct.record);
  EXPECT_EQ(document.xml, direct.xml);
  EXPECT_EQ(document.binary, direct.binary);
}

using CNMessageXmlDirectTest = idxtest::PlatformTest;

// Bad values such as a too-large integer, letters in a number or bad base64 still keep direct
// true: the scan picks the path, and the value faults come out of the reading, where both paths
// must report them alike.
TEST_F(CNMessageXmlDirectTest, ValuesOfEveryKindReadTheSameBothWays) {
  const std::vector<Case> cases = {
      {"integers", InRecord(IntField("-42") + TextField("x") + Unknown("int64", "9")), true},
      {"integer extremes", InRecord(IntField("-9223372036854775808")), true},
      {"integer too large", InRecord(IntField("9223372036854775808")), true},
      {"integer with letters", InRecord(IntField("12a")), true},
      {"integer with blanks", InRecord(IntField(" 5")), true},
      {"integer blank", InRecord(IntField(" \t\r\n")), true},
      {"integer empty", InRecord(IntField("")), true},
      {"integer element closed at once",
       InRecord("<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\"/>"), true},
      {"integer by reference", InRecord(IntField("&#52;&#x32;")), true},
      {"predefined entities", InRecord(TextField("a&lt;b&gt;c&amp;d&quot;e&apos;f")), true},
      {"character references with an upper-case X, refused",
       InRecord(TextField("&#65;&#x42;&#xe9;&#X20AC;&#x20ac;&#x1F600;&#10;&#13;&#9;&#0065;")),
       false},
      {"character references",
       InRecord(TextField("&#65;&#x42;&#xe9;&#x20AC;&#x20ac;&#x1F600;&#10;&#13;&#9;&#0065;")),
       true},
      {"references at the UTF-8 length bounds",
       InRecord(TextField("&#x7f;&#x80;&#x7ff;&#x800;&#xfffd;&#x10000;&#x10ffff;&#0000000065;")),
       true},
      {"references only", InRecord(TextField("&amp;")), true},
      {"references at both ends", InRecord(TextField("&lt;x&gt;")), true},
      {"blank text", InRecord(TextField("  \r\n\t ")), true},
      {"empty text", InRecord(TextField("")), true},
      {"text closed at once",
       InRecord("<field slot=\"20\" hash=\"0xb304f6\" ord=\"11\" "
                "kind=\"string\" />"),
       true},
      {"markup-like text", InRecord(TextField("a>b]]>c\rd\xc3\xa9\xff")), true},
      {"base64 text", InRecord(TextField("aGVsbG8=", " enc=\"base64\"")), true},
      {"base64 text with references", InRecord(TextField("aGVs&#98;G8=", " enc=\"base64\"")), true},
      {"bad base64 text", InRecord(TextField("a$", " enc=\"base64\"")), true},
      {"blank base64 text", InRecord(TextField("  ", " enc=\"base64\"")), true},
      {"bytes", InRecord(Unknown("bytes", "aGk=")), true},
      {"bad bytes", InRecord(Unknown("bytes", "###")), true},
      {"empty bytes", InRecord(Unknown("bytes", "")), true},
      {"bytes closed at once",
       InRecord("<field slot=\"900\" hash=\"0xabc\" ord=\"-3\" kind=\"bytes\"/>"), true},
      {"string list",
       InRecord(Unknown("strings",
                        "\n  <v>a</v><v/> <v enc=\"base64\">aGk=</v><v>  </v>"
                        "<v>&amp;&#x41;</v><v></v><v />\n")),
       true},
      {"empty string list", InRecord(Unknown("strings", "")), true},
      {"blank string list", InRecord(Unknown("strings", " \n ")), true},
      {"string list closed at once",
       InRecord("<field slot=\"900\" hash=\"0xabc\" ord=\"-3\" kind=\"strings\"/>"), true},
      {"bad base64 in a list", InRecord(Unknown("strings", "<v enc=\"base64\">%%</v>")), true},
      {"number list", InRecord(Unknown("uint32s", "<v>1</v> <v>4294967295</v>\n<v>&#48;</v>")),
       true},
      {"number too large in a list", InRecord(Unknown("uint32s", "<v>4294967296</v>")), true},
      {"negative number in a list", InRecord(Unknown("uint32s", "<v>-1</v>")), true},
      {"empty number in a list", InRecord(Unknown("uint32s", "<v/>")), true},
      {"blank number in a list", InRecord(Unknown("uint32s", "<v> </v>")), true},
      {"base64 number in a list", InRecord(Unknown("uint32s", "<v enc=\"base64\">1</v>")), true},
      {"record field", InRecord(Unknown("record", "\n " + Sub(Unknown("int64", "3")) + "\n")),
       true},
      {"record field of an empty record",
       InRecord(Unknown("record", "<record tag=\"0x12345678\"/>")), true},
      {"record field of a blank record", InRecord(Unknown("record", Sub("  "))), true},
      {"record field with two records", InRecord(Unknown("record", Sub("") + Sub(""))), true},
      {"record field without a record", InRecord(Unknown("record", "")), true},
      {"blank record field", InRecord(Unknown("record", "  ")), true},
      {"record field closed at once",
       InRecord("<field slot=\"900\" hash=\"0xabc\" ord=\"-3\" kind=\"record\"/>"), true},
      {"record list",
       InRecord(Unknown("records", "\n" + Sub(Unknown("string", "a")) + "\n" +
                                       Sub(Unknown("strings", "<v>b</v>")) + Sub(""))),
       true},
      {"empty record list", InRecord(Unknown("records", "")), true},
      {"blank record list", InRecord(Unknown("records", "\n\n")), true},
      {"record list of a registered class",
       InRecord(Unknown("records", Sub(TextField("z"), "0x3096446e"))), true},
      {"a bad value deep in a list",
       InRecord(Unknown("records", Sub("") + Sub(Unknown("uint32s", "<v>x</v>")))), true},
      {"an empty record", "<record tag=\"0x3096446e\"/>", true},
      {"a record with a class name",
       "<record tag=\"0x3096446e\" class=\"Stream'Info>\">" + IntField("1") + kClose, true},
      {"blank around the record", " \n" + InRecord(IntField("1")) + "\n\t ", true},
  };
  for (const Case& c : cases) ExpectSameBothWays<Indexing::StreamInfo>(c);
}

// Structure faults split by path: a wrong kind, a repeated field, fields out of order or another
// record's tag still read directly. A tag, slot or ordinal out of range, or nesting past
// kMaxRecordDepth, must not be marked direct.
TEST_F(CNMessageXmlDirectTest, StructureFaultsReadTheSameBothWays) {
  const std::vector<Case> cases = {
      {"a known field of another kind",
       InRecord("<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"string\">1</field>"), true},
      {"a field twice", InRecord(IntField("1") + IntField("2")), true},
      {"fields out of order", InRecord(TextField("a") + IntField("2")), true},
      {"fields out of order, twice", InRecord(TextField("a") + IntField("2") + TextField("b")),
       true},
      {"another record's tag", Sub(IntField("1")), true},
      {"a tag out of range", "<record tag=\"0x1234567890\"/>", false},
      {"a slot out of range",
       InRecord("<field slot=\"99999999999\" hash=\"0xabc\" ord=\"1\" kind=\"int64\">1</field>"),
       false},
      {"an ordinal out of range",
       InRecord("<field slot=\"9\" hash=\"0xabc\" ord=\"-32769\" kind=\"int64\">1</field>"), false},
      {"records nested to the limit", Nested(CNMessageBase::kMaxRecordDepth), true},
      {"records nested beyond the limit", Nested(CNMessageBase::kMaxRecordDepth + 1), false},
      {"unknown class inside a known one",
       InRecord(Unknown("records", Sub(Unknown("record", Sub(IntField("1"), "0x3096446e"))))),
       true},
  };
  for (const Case& c : cases) ExpectSameBothWays<Indexing::StreamInfo>(c);
}

TEST_F(CNMessageXmlDirectTest, TextsWrittenOtherwiseTakeTheDocument) {
  // Only this exact declaration, double-quoted and right at the start, keeps a text on the direct
  // path; other quoting or a leading blank sends it to the document.
  const std::string declaration = "<?xml version=\"1.0\"?>\n";
  // Any markup the writer never emits sends the text to the document: comments, instructions,
  // CDATA, single quotes, reordered or extra attributes, upper-case hex and a blank inside a value
  // start tag. Blanks before the closing angle bracket of an end tag still read directly.
  const std::vector<Case> cases = {
      {"our declaration", declaration + InRecord(IntField("1")), true},
      {"declaration quoted otherwise", "<?xml version='1.0'?>" + InRecord(IntField("1")), false},
      {"declaration after blanks", " " + declaration + InRecord(IntField("1")), false},
      {"instruction inside", InRecord("<?pi x?>" + IntField("1")), false},
      {"instruction in a value", InRecord(TextField("a<?pi x?>b")), false},
      {"comment before", "<!-- c -->" + InRecord(IntField("1")), false},
      {"comment inside", InRecord(IntField("1") + "<!-- c -->"), false},
      {"comment in a value", InRecord(TextField("a<!-- c -->b")), false},
      {"comment in a blank value", InRecord(TextField(" <!-- c --> ")), false},
      {"CDATA in a value", InRecord(TextField("a<![CDATA[<&>]]>b")), false},
      {"CDATA alone", InRecord(TextField("<![CDATA[ ]]>")), false},
      {"attributes in another order",
       InRecord("<field hash=\"0x9a9b8\" slot=\"1\" ord=\"1\" kind=\"int64\">1</field>"), false},
      {"single quotes", InRecord("<field slot='1' hash='0x9a9b8' ord='1' kind='int64'>1</field>"),
       false},
      {"an extra attribute",
       InRecord("<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\" x=\"y\">1</field>"),
       false},
      {"upper-case hash",
       InRecord("<field slot=\"1\" hash=\"0x9A9B8\" ord=\"1\" kind=\"int64\">1</field>"), false},
      {"upper-case tag", "<record tag=\"0x3096446E\"/>", false},
      {"blank before the end of a value tag", InRecord(Unknown("strings", "<v >a</v>")), false},
      {"end tags written otherwise",
       kOpen + "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\">1</field >" +
           "</record\t>",
       true},
      {"end tag written otherwise in a list", InRecord(Unknown("strings", "<v>a</v\n><v>b</v>")),
       true},
  };
  for (const Case& c : cases) ExpectSameBothWays<Indexing::StreamInfo>(c);
}

// Texts from the writer itself, with and without indenting, must all take the direct path and read
// back alike on both paths.
TEST_F(CNMessageXmlDirectTest, WrittenRecordsReadTheSameBothWays) {
  Indexing::StreamInfo filled;
  idxtest::FillRecord(filled);
  const auto commands = idxtest::FileItemCommands(20, 30);
  for (const bool indent : {false, true}) {
    std::string text;
    ASSERT_EQ(kCNOk, filled.serialize(text, indent));
    ExpectSameBothWays<Indexing::StreamInfo>({"a filled stream record", text, true});
    ASSERT_EQ(kCNOk, commands->serialize(text, indent));
    ExpectSameBothWays<Indexing::IdxCommandList>({"a command list", text, true});
  }
}

}  // namespace
