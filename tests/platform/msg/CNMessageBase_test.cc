/*
 * Exercises the record layer: typed and generic field access, deep copies, the class registry, and
 * the XML and binary forms. Each form is read from good input and from malformed, truncated, too
 * deep or randomly damaged input. The fixture builds a sample StreamInfo and turns records into
 * XML or binary text. Most tests read that text back and compare with RecordDiff or operator==.
 * One rule is checked throughout: any refused read leaves the target record empty, whatever it
 * held before.
 */
#include "platform/msg/CNMessageBase.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/records/AppRecords.h"
#include "platform/records/CommonRecords.h"
#include "platform/records/IndexingStateRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

class CNMessageBaseTest : public idxtest::PlatformTest {
 protected:
  // A StreamInfo with a job id, client name, backup-set GUID and a database sub-record; later
  // tests rely on exactly these values, e.g. 77 read back through slot 1 and "db-1" through the
  // sub-record.
  static Indexing::StreamInfo SampleStream() {
    Indexing::StreamInfo si;
    si.setJobId(77);
    si.setClientName("client1");
    si.setBackupSetGUID("guid-1");
    // dbInfo() creates the sub-record on first use, unlike findDbInfo(), which returns null while
    // it is unset.
    si.dbInfo().setDbId("db-1");
    si.dbInfo().setViewName("default");
    return si;
  }
  // A failed write is recorded as a test failure, but the text is still returned, so callers go on
  // to compare or parse it.
  static std::string Xml(const CNMessageBase& record, bool indent = false) {
    std::string text;
    EXPECT_EQ(kCNOk, record.serialize(text, indent));
    return text;
  }
  // Returns the binary form as a byte string, with the same failure handling as Xml.
  static std::string Binary(const CNMessageBase& record) {
    BinaryBuffer buffer;
    EXPECT_EQ(kCNOk, record.SerializeBinary(buffer));
    return buffer.bytes();
  }
  // A chain of records `levels` deep inside fields unknown to each class.
  static std::string NestedXml(int levels) {
    // For levels 1 the text is record, field, empty record, closing field, closing record: levels
    // wrappers plus one innermost record, so levels+1 records in all.
    std::string text;
    for (int i = 0; i < levels; ++i) {
      text +=
          "<record tag=\"0x14010069\"><field slot=\"7\" hash=\"0x7\" ord=\"7\" kind=\"record\">";
    }
    text += "<record tag=\"0x14010069\"/>";
    for (int i = 0; i < levels; ++i) text += "</field></record>";
    return text;
  }
};

// A fresh record reports zero, empty text and no sub-record for every accessor kind, and counts as
// empty.
TEST_F(CNMessageBaseTest, UnsetFieldsReadAsZeroAndEmpty) {
  Indexing::StreamInfo si;
  EXPECT_EQ(0, si.jobId());
  EXPECT_EQ("", si.clientName());
  EXPECT_FALSE(si.hasJobId());
  EXPECT_EQ(nullptr, si.findDbInfo());
  // The generic readers, with the class tag passed explicitly, give the same defaults as the named
  // ones.
  EXPECT_EQ(0, si.getint64(1, Indexing::StreamInfo::kTag, 0x9a9b8));
  EXPECT_EQ("", si.getstring(11, 20, Indexing::StreamInfo::kTag, 0xb304f6));
  EXPECT_TRUE(si.empty());
}

// The generic call reads the slot and hash a named field lives at, e.g. jobId 77 comes back from
// slot 1 and clientName from slot 20.
TEST_F(CNMessageBaseTest, NamedAccessorsUseTheTableNumbers) {
  Indexing::StreamInfo si = SampleStream();
  EXPECT_EQ(77, si.getint64(1, 0x9a9b8));
  EXPECT_EQ("client1", si.getstring(20, 0xb304f6));
  EXPECT_TRUE(si.isSet(11, Indexing::StreamInfo::kTag, 0xb304f6));
  // findObject returns a read-only pointer typed as the base class; getTag shows the sub-record is
  // an IdxDbInfo.
  const CNMessageBase* db = si.findObject(13, 0x2c764c);
  ASSERT_NE(nullptr, db);
  EXPECT_EQ(IdxMetadata::IdxDbInfo::kTag, db->getTag());
  EXPECT_EQ("db-1", db->getstring(1, 0x74597c));
  // Clearing removes the field, so has* turns false rather than the field reading as an empty
  // string.
  si.clearClientName();
  EXPECT_FALSE(si.hasClientName());
}

// 0x80000001 read as int64 must be 2147483649; sign extension from 32 bits would give -2147483647
// instead.
TEST_F(CNMessageBaseTest, UnsignedFieldsAreZeroExtended) {
  Indexing::FSItem item;
  item.setFlags(0x80000001u);
  EXPECT_EQ(0x80000001u, item.flags());
  EXPECT_EQ(int64_t{0x80000001}, item.getint64(9, 0xcfee87));
}

TEST_F(CNMessageBaseTest, GenericSettersRefuseAnotherKindForAKnownField) {
  Indexing::StreamInfo si = SampleStream();
  // Slot 1 holds the int64 jobId, so writing a string there fails and 77 survives.
  EXPECT_FALSE(si.setstring(1, 1, "text", 0x9a9b8));
  EXPECT_EQ(77, si.jobId());
  // Asking slot 1 for a sub-record, even with the create flag true, yields null rather than
  // replacing the int64.
  EXPECT_EQ(nullptr, si.getObjectAccessor(1, 1, 0, 0x9a9b8, 20, 15, true));
  // The sub-record of a known field must be of the schema's class.
  EXPECT_FALSE(si.setObjectAccessor(7, 13, 0x2c764c, Common::Ack()));
  // With create set, the class pair 20, 15 does not match the schema's class for slot 13, so
  // nothing is made.
  EXPECT_EQ(nullptr, si.getObjectAccessor(7, 13, 0, 0x2c764c, 20, 15, true));
  // The pair 101, 0, which Create maps to IdxDbInfo, matches the schema and finds the existing
  // sub-record without creating.
  EXPECT_EQ(si.findDbInfo(), si.getObjectAccessor(7, 13, 0, 0x2c764c, 101, 0, false));
}

// For a slot outside the schema the last setter decides the kind: the int replaces the string, the
// string reader then sees nothing, and one field remains.
TEST_F(CNMessageBaseTest, UnknownFieldsAreKeptWithTheirKind) {
  Indexing::StreamInfo si;
  EXPECT_TRUE(si.setstring(40, 500, "x", 0x123456));
  EXPECT_TRUE(si.setint64(40, 500, 5, 0x123456));  // an unknown field may change kind
  EXPECT_EQ(5, si.getint64(500, 0x123456));
  EXPECT_EQ("", si.getstring(500, 0x123456));
  EXPECT_EQ(1u, si.fieldCount());
}

// append stores a copy of cmd, so changing cmd afterwards does not reach the list; appendNew adds
// a default element and returns it for in-place setting.
TEST_F(CNMessageBaseTest, ListsHoldCopies) {
  Indexing::IdxCommandList list;
  Indexing::IdxCommand cmd;
  cmd.setCmdType(3);
  cmd.afileInfo().setAfileNumber(9);
  list.mutableCommands().append(cmd);
  cmd.setCmdType(4);
  list.mutableCommands().appendNew().setCmdType(0);
  ASSERT_EQ(2u, list.commands().size());
  EXPECT_EQ(3, list.commands()[0].cmdType());
  EXPECT_EQ(9, list.commands()[0].findAfileInfo()->afileNumber());
  std::vector<int64_t> types;
  // Range-for over commands() yields the elements in append order.
  for (const Indexing::IdxCommand& c : list.commands()) types.push_back(c.cmdType());
  EXPECT_EQ((std::vector<int64_t>{3, 0}), types);
  // Reading a list through a view does not create the field.
  Indexing::IdxCommandList empty;
  EXPECT_EQ(0u, empty.mutableCommands().size());
  EXPECT_FALSE(empty.hasCommands());
}

// Copy construction, assignment, Clone and CopyFrom each copy sub-records too, so later writes on
// either side stay on that side.
TEST_F(CNMessageBaseTest, CopiesAreDeep) {
  Indexing::StreamInfo a = SampleStream();
  Indexing::StreamInfo b(a);
  b.dbInfo().setDbId("changed");
  EXPECT_EQ("db-1", a.findDbInfo()->dbId());
  Indexing::StreamInfo c;
  c = a;
  EXPECT_TRUE(c == a);
  a.dbInfo().setViewName("v2");
  EXPECT_EQ("default", c.findDbInfo()->viewName());

  // Clone keeps the dynamic type, here StreamInfo, behind the base-class pointer.
  std::unique_ptr<CNMessageBase> clone = a.Clone();
  EXPECT_NE(nullptr, dynamic_cast<Indexing::StreamInfo*>(clone.get()));
  EXPECT_TRUE(*clone == a);

  Indexing::LogHeader header;
  // CopyFrom refuses a record of another class and leaves the target as it was, here empty.
  EXPECT_FALSE(header.CopyFrom(a));
  EXPECT_TRUE(header.empty());
  Indexing::StreamInfo d;
  EXPECT_TRUE(d.CopyFrom(a));
  EXPECT_TRUE(d == a);
}

// Sub-records and lists live apart from the field: every kind, empty lists
// too, must come through a copy whole and independent of the original.
TEST_F(CNMessageBaseTest, CopiesHoldEveryKindApartFromTheOriginal) {
  // A slot and hash outside StreamInfo's schema, so all four kinds can be placed in the same
  // field.
  const uint32_t kSlot = 900;
  const uint32_t kHash = 0x901;
  // fill puts the kind into the field, empty or with values; change alters that field on a copy so
  // the test can see whether the original moved.
  struct Case {
    const char* name;
    void (*fill)(CNMessageBase& record, bool withValues);
    void (*change)(CNMessageBase& record);
  };
  const Case cases[] = {
      {"record",
       [](CNMessageBase& r, bool) { r.setObjectAccessor(40, kSlot, kHash, SampleStream()); },
       [](CNMessageBase& r) {
         // Reaches the stored sub-record without creating it, by the class pair Create maps to
         // StreamInfo, then changes its int64 in slot 1.
         r.getObjectAccessor(40, kSlot, 0, kHash, 48, 0xd6, false)->setint64(1, 1, 5, 0x9a9b8);
       }},
      {"records",
       [](CNMessageBase& r, bool withValues) {
         // true creates the list field; with withValues false it stays an empty list, which must
         // still copy as a present field.
         CNRecordVector* list = r.getlistobject(40, kSlot, 0, kHash, true);
         if (withValues) list->push_back(SampleStream().Clone());
       },
       [](CNMessageBase& r) {
         r.getlistobject(40, kSlot, 0, kHash, false)->push_back(SampleStream().Clone());
       }},
      {"strings",
       [](CNMessageBase& r, bool withValues) {
         std::vector<std::string>* list = r.getstringlist(40, kSlot, kHash, true);
         if (withValues) *list = {"x", std::string(40, 'y')};
       },
       [](CNMessageBase& r) { r.getstringlist(40, kSlot, kHash, false)->push_back("z"); }},
      {"uint32s",
       [](CNMessageBase& r, bool withValues) {
         std::vector<uint32_t>* list = r.getuint32list(40, kSlot, kHash, true);
         // 0xffffffff checks that the largest uint32 survives copying and both encodings.
         if (withValues) *list = {1, 0xffffffff};
       },
       [](CNMessageBase& r) { r.getuint32list(40, kSlot, kHash, false)->push_back(3); }},
  };
  // 4 kinds times 2 fillings give 8 originals, each copied three ways.
  for (const Case& c : cases) {
    for (bool withValues : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withValues ? ", with values" : ", empty"));
      Indexing::StreamInfo original = SampleStream();
      c.fill(original, withValues);
      const std::string bytes = Binary(original);

      Indexing::StreamInfo constructed(original);
      Indexing::StreamInfo assigned;
      assigned.setint64(40, kSlot, 1, kHash);  // the field held another kind before
      assigned = original;
      std::unique_ptr<CNMessageBase> cloned = original.Clone();
      // Each copy must equal the original in value and in both forms; once changed, it must differ
      // from the original while the original's bytes stay as before.
      for (CNMessageBase* copy : {static_cast<CNMessageBase*>(&constructed),
                                  static_cast<CNMessageBase*>(&assigned), cloned.get()}) {
        EXPECT_TRUE(*copy == original);
        EXPECT_EQ(bytes, Binary(*copy));
        EXPECT_EQ(Xml(original), Xml(*copy));
        c.change(*copy);
        EXPECT_FALSE(*copy == original);
        EXPECT_EQ(bytes, Binary(original));
      }
    }
  }
}

// isSet(ordinal, isSet, name) reports whether an ordinal exists and, if so, whether it is set and
// what its field is named.
TEST_F(CNMessageBaseTest, OrdinalWalkFindsSetFieldsByName) {
  Indexing::RunningActivity ra;
  ra.setProcessId("123");
  ASSERT_EQ(3, ra.getNumberOfFields());  // ordinals 1 and 2
  std::vector<std::string> set;
  // The loop starts at 0, which isSet refuses, so only ordinals 1 and 2 can add names.
  for (int16_t ord = 0; ord < ra.getNumberOfFields(); ++ord) {
    bool isSet = false;
    std::string name;
    if (ra.isSet(ord, isSet, name) && isSet) set.push_back(name);
  }
  EXPECT_EQ(std::vector<std::string>{"processId"}, set);
  bool isSet = true;
  std::string name;
  // Ordinal 2 exists but is unset: the call succeeds, turns isSet from true to false and still
  // gives the name.
  EXPECT_TRUE(ra.isSet(2, isSet, name));
  EXPECT_FALSE(isSet);
  EXPECT_EQ("activity", name);
  EXPECT_FALSE(ra.isSet(0, isSet, name));
}

// Create takes the pair of numbers naming a class and CreateByTag its 32-bit tag; unknown pairs
// and tags give null.
TEST_F(CNMessageBaseTest, RegistryCreatesTheRegisteredType) {
  std::unique_ptr<CNMessageBase> r = CNMessageBase::Create(48, 0xd6);
  ASSERT_NE(nullptr, r);
  EXPECT_NE(nullptr, dynamic_cast<Indexing::StreamInfo*>(r.get()));
  EXPECT_EQ("Indexing::StreamInfo", r->getTagName());
  EXPECT_EQ(0xd6u, r->getClassNumber());
  // The first number alone does not pick a class: 48 with 0 and 48 with 0xd6 create different
  // types.
  EXPECT_NE(nullptr, dynamic_cast<IdxMetadata::IdxDbInfo*>(CNMessageBase::Create(101, 0).get()));
  EXPECT_NE(nullptr,
            dynamic_cast<Indexing::ExtendedTableViewItem*>(CNMessageBase::Create(48, 0).get()));
  EXPECT_NE(nullptr,
            dynamic_cast<Indexing::LogFooter*>(CNMessageBase::CreateByTag(0x3058e1df).get()));
  EXPECT_EQ(nullptr, CNMessageBase::Create(48, 0xeeeee));
  EXPECT_EQ(nullptr, CNMessageBase::CreateByTag(0x30000001));
}

// Register refuses a spec whose number pair or tag is already taken, and the existing lookups
// still return StreamInfo's spec.
TEST_F(CNMessageBaseTest, RegistryRefusesAClashingClass) {
  // A one-element array because C++ allows no zero-length array; the specs give a field count of
  // 0.
  static const CNFieldSpec kNoFields[] = {CNFieldSpec{}};
  static const CNClassSpec kClash = {"Test::Clash", 48, 0xd6, 0x30ffffff, kNoFields, 0, nullptr};
  static const CNClassSpec kTagClash = {"Test::TagClash", 48, 0xfff0, 0x3096446e,
                                        kNoFields,        0,  nullptr};
  // A new pair and a new tag, yet refused, so Register also turns away a tag that clashes with
  // nothing.
  static const CNClassSpec kOutside = {"Test::Outside", 48, 0xfff1, 0x31000001,
                                       kNoFields,       0,  nullptr};
  EXPECT_FALSE(CNMessageRegistry::Register(&kClash));
  EXPECT_FALSE(CNMessageRegistry::Register(&kTagClash));
  EXPECT_FALSE(CNMessageRegistry::Register(&kOutside));
  EXPECT_EQ(&Indexing::StreamInfo::kSpec, CNMessageRegistry::Find(48, 0xd6));
  EXPECT_EQ(&Indexing::StreamInfo::kSpec, CNMessageRegistry::FindByTag(0x3096446e));
  // Registering the same class again is harmless.
  EXPECT_TRUE(CNMessageRegistry::Register(&Indexing::StreamInfo::kSpec));
}

// Compact output has no newlines and begins with the root record carrying StreamInfo's tag;
// indented output adds newlines; both read back to the same record.
TEST_F(CNMessageBaseTest, XmlFormsRoundTrip) {
  Indexing::StreamInfo si = SampleStream();
  const std::string compact = Xml(si, false);
  EXPECT_EQ(std::string::npos, compact.find('\n'));
  EXPECT_EQ(0u, compact.find("<record tag=\"0x3096446e\""));
  const std::string indented = Xml(si, true);
  EXPECT_NE(std::string::npos, indented.find('\n'));
  for (const std::string& text : {compact, indented}) {
    Indexing::StreamInfo back;
    ASSERT_EQ(kCNOk, back.unserialize(text)) << text;
    EXPECT_EQ("", idxtest::RecordDiff(si, back));
  }
}

// unserialize does not merge: fields the target held that the text lacks, such as streamName and
// dbInfo, are gone afterwards.
TEST_F(CNMessageBaseTest, UnserializeReplacesTheWholeContent) {
  Indexing::StreamInfo target = SampleStream();
  target.setStreamName("old");
  Indexing::StreamInfo source;
  source.setJobId(5);
  ASSERT_EQ(kCNOk, target.unserialize(Xml(source)));
  EXPECT_TRUE(target == source);
  EXPECT_FALSE(target.hasStreamName());
  EXPECT_FALSE(target.hasDbInfo());
}

TEST_F(CNMessageBaseTest, FieldsOfUnknownClassesPassThroughWhole) {
  // A field StreamInfo does not know, holding a record of a class no one
  // registered, with a string list inside.
  const std::string text =
      "<record tag=\"0x3096446e\">"
      "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\">-9</field>"
      "<field slot=\"77\" hash=\"0x111\" ord=\"30\" kind=\"record\">"
      "<record tag=\"0x30abcdef\" class=\"Other::Thing\">"
      "<field slot=\"2\" hash=\"0x22\" ord=\"2\" kind=\"strings\"><v>a</v><v "
      "enc=\"base64\">AAE=</v><v/></field>"
      "</record></field></record>";
  Indexing::StreamInfo si;
  ASSERT_EQ(kCNOk, si.unserialize(text));
  EXPECT_EQ(-9, si.jobId());
  const CNMessageBase* inner = si.findObject(77, 0x111);
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ(0x30abcdefu, inner->getTag());
  // The class attribute in the text is not used as the name; an unregistered class names itself by
  // its tag in hex.
  EXPECT_EQ("0x30abcdef", inner->getTagName());
  const std::vector<std::string>* strs = inner->findstringlist(2, 0x22);
  ASSERT_NE(nullptr, strs);
  // The plain value, the base64 value and the empty element come back in order, the last as an
  // empty string.
  EXPECT_EQ((std::vector<std::string>{"a", std::string("\0\1", 2), ""}), *strs);

  Indexing::StreamInfo again;
  ASSERT_EQ(kCNOk, again.unserialize(Xml(si)));
  EXPECT_EQ("", idxtest::RecordDiff(si, again));
  Indexing::StreamInfo fromBinary;
  // Binary(si) is called twice; each temporary string lives to the end of the full expression, so
  // data() stays valid during the call.
  ASSERT_EQ(kCNOk, fromBinary.UnserializeBinary(Binary(si).data(), Binary(si).size()));
  EXPECT_EQ("", idxtest::RecordDiff(si, fromBinary));
  // The unknown record survives XML, binary and Clone unchanged.
  std::unique_ptr<CNMessageBase> copy = si.Clone();
  EXPECT_TRUE(*copy == si);
}

// One refused XML input: a label for the trace, the text, and the code unserialize must return.
struct BadXml {
  const char* name;
  std::string text;
  int result;
};

// kCNErrMalformed marks text that is not complete XML, kCNErrTagMismatch a record with another
// class's tag, and kCNErrStructure well-formed XML that breaks the record rules.
TEST_F(CNMessageBaseTest, MalformedXmlFailsAndLeavesTheRecordEmpty) {
  // Opening tags reused by the cases: the int64 field at slot 1 that StreamInfo knows, and
  // StreamInfo's root.
  const std::string f = "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\">";
  const std::string open = "<record tag=\"0x3096446e\">";
  // 99999999999999999999 exceeds the int64 maximum 9223372036854775807, 4294967296 is one past the
  // uint32 maximum, and 0x13096446e needs 33 bits. The too-deep case is StreamInfo plus the
  // kMaxRecordDepth+1 records of NestedXml, one record more than the nesting test accepts.
  const std::vector<BadXml> cases = {
      {"empty", "", kCNErrMalformed},
      {"cut short", open + f + "12", kCNErrMalformed},
      {"unclosed field", open + f + "</record>", kCNErrMalformed},
      {"not a record", "<foo/>", kCNErrStructure},
      {"another class", "<record tag=\"0x302f0ed1\"/>", kCNErrTagMismatch},
      {"no tag", "<record/>", kCNErrStructure},
      {"bad tag", "<record tag=\"0xZZ\"/>", kCNErrStructure},
      {"tag too wide", "<record tag=\"0x13096446e\"/>", kCNErrStructure},
      {"two roots", open + "</record>" + open + "</record>", kCNErrStructure},
      {"text in record", open + "hello</record>", kCNErrStructure},
      {"field without slot",
       open + "<field hash=\"0x1\" ord=\"1\" kind=\"int64\">1</field></record>", kCNErrStructure},
      {"ordinal out of range",
       open + "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"40000\" kind=\"int64\">1</field></record>",
       kCNErrStructure},
      {"unknown kind",
       open + "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"float\">1</field></record>",
       kCNErrStructure},
      {"known field of another kind",
       open + "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"string\">1</field></record>",
       kCNErrStructure},
      {"not a number", open + f + "12abc</field></record>", kCNErrStructure},
      {"empty number", open + f + "</field></record>", kCNErrStructure},
      {"number too large", open + f + "99999999999999999999</field></record>", kCNErrStructure},
      {"element in a number", open + f + "<v>1</v></field></record>", kCNErrStructure},
      {"duplicate field", open + f + "1</field>" + f + "2</field></record>", kCNErrStructure},
      {"bad base64",
       open + "<field slot=\"500\" hash=\"0x1\" ord=\"1\" kind=\"bytes\">@@@</field></record>",
       kCNErrStructure},
      {"unknown text encoding",
       open + "<field slot=\"20\" hash=\"0xb304f6\" ord=\"11\" kind=\"string\" "
              "enc=\"rot13\">x</field></record>",
       kCNErrStructure},
      {"two records in a record field",
       open + "<field slot=\"13\" hash=\"0x2c764c\" ord=\"7\" kind=\"record\">"
              "<record tag=\"0x65f65749\"/><record tag=\"0x65f65749\"/></field></record>",
       kCNErrStructure},
      {"empty record field",
       open + "<field slot=\"13\" hash=\"0x2c764c\" ord=\"7\" kind=\"record\"/></record>",
       kCNErrStructure},
      {"sub-record of another class",
       open + "<field slot=\"13\" hash=\"0x2c764c\" ord=\"7\" kind=\"record\">"
              "<record tag=\"0x14010069\"/></field></record>",
       kCNErrTagMismatch},
      {"number list value out of range",
       open + "<field slot=\"500\" hash=\"0x1\" ord=\"1\" "
              "kind=\"uint32s\"><v>4294967296</v></field></record>",
       kCNErrStructure},
      {"negative number list value",
       open +
           "<field slot=\"500\" hash=\"0x1\" ord=\"1\" kind=\"uint32s\"><v>-1</v></field></record>",
       kCNErrStructure},
      {"string list with a foreign element",
       open + "<field slot=\"500\" hash=\"0x1\" ord=\"1\" kind=\"strings\"><x/></field></record>",
       kCNErrStructure},
      {"document type with an external entity",
       "<!DOCTYPE record [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>" + open +
           "<field slot=\"20\" hash=\"0xb304f6\" ord=\"11\" kind=\"string\">&xxe;</field></record>",
       kCNErrStructure},
      {"too deep",
       "<record tag=\"0x3096446e\"><field slot=\"9\" hash=\"0x9\" ord=\"9\" kind=\"record\">" +
           NestedXml(CNMessageBase::kMaxRecordDepth) + "</field></record>",
       kCNErrTooDeep},
  };
  // SampleStream gives the target content, so empty() shows the failed read cleared it;
  // unserializeEx reports the same inputs as an error object carrying error number 22 in every
  // case.
  for (const BadXml& c : cases) {
    SCOPED_TRACE(c.name);
    Indexing::StreamInfo si = SampleStream();
    EXPECT_EQ(c.result, si.unserialize(c.text));
    EXPECT_TRUE(si.empty());
    CZoError error = si.unserializeEx(c.text.data(), c.text.size());
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(22, FXErrorUtil::GetErrNo(error));
  }
}

// NestedXml(kMaxRecordDepth) is the outer record plus kMaxRecordDepth nested ones; that is
// accepted and written back, while one more level is refused.
TEST_F(CNMessageBaseTest, NestingUpToTheLimitIsAccepted) {
  Common::Ack ack;
  ASSERT_EQ(kCNOk, ack.unserialize(NestedXml(CNMessageBase::kMaxRecordDepth)));
  std::string text;
  EXPECT_EQ(kCNOk, ack.serialize(text, false));
  EXPECT_EQ(kCNErrTooDeep, ack.unserialize(NestedXml(CNMessageBase::kMaxRecordDepth + 1)));
}

// The depth limit counts records; 100000 nested plain elements are not records, and the read must
// still end with a structure error.
TEST_F(CNMessageBaseTest, DeepElementsWithoutRecordsDoNotCrash) {
  std::string text = "<record tag=\"0x14010069\">";
  for (int i = 0; i < 100000; ++i) text += "<a>";
  for (int i = 0; i < 100000; ++i) text += "</a>";
  text += "</record>";
  Common::Ack ack;
  EXPECT_EQ(kCNErrStructure, ack.unserialize(text));
}

TEST_F(CNMessageBaseTest, RecordsTooDeepOrTooLargeAreRefused) {
  // Built through the API, a chain deeper than the readers accept is not written.
  Common::Ack top;
  // Each pass creates a sub-record in slot 1 of the one before; kMaxRecordDepth+1 passes give
  // kMaxRecordDepth+2 records, one past the deepest chain that reads back.
  CNMessageBase* at = &top;
  for (int i = 0; i <= CNMessageBase::kMaxRecordDepth; ++i) {
    at = at->getObjectAccessor(1, 1, 0, 0x1, 20, 15, true);
    ASSERT_NE(nullptr, at);
  }
  std::string text;
  EXPECT_EQ(kCNErrTooDeep, top.serialize(text, false));
  BinaryBuffer buffer;
  EXPECT_EQ(kCNErrTooDeep, top.SerializeBinary(buffer));

  // The expected code is kCNErrTooLarge, not a malformed-text code, so the size is checked before
  // the text is parsed.
  const std::string huge(CNMessageBase::kMaxXmlBytes + 1, ' ');
  Common::Ack ack;
  EXPECT_EQ(kCNErrTooLarge, ack.unserialize(huge));
}

TEST_F(CNMessageBaseTest, BinaryFormIsDeterministicAndLittleEndian) {
  Indexing::LogFooter footer;
  footer.setCrc(0x0102030405060708LL);
  const std::string bytes = Binary(footer);
  // Every field is little-endian: 4 bytes tag, 4 bytes count, 4 bytes slot, 4 bytes hash, 2 bytes
  // ordinal, 1 byte kind and 8 bytes value make 27. The explicit length keeps the embedded zero
  // bytes.
  const std::string expected(
      "\xdf\xe1\x58\x30"  // tag
      "\x01\x00\x00\x00"  // one field
      "\x05\x00\x00\x00"  // slot 5
      "\x92\x63\xa8\x00"  // hash
      "\x02\x00"          // ordinal 2
      "\x01"              // int64
      "\x08\x07\x06\x05\x04\x03\x02\x01",
      27);
  EXPECT_EQ(expected, bytes);

  // The same fields set in another order give the same bytes.
  Indexing::StreamInfo a, b;
  // Setters called in opposite orders; equal bytes mean fields are written in a fixed order, not
  // the order they were set.
  a.setJobId(1);
  a.setClientName("c");
  a.setStreamName("s");
  b.setStreamName("s");
  b.setClientName("c");
  b.setJobId(1);
  EXPECT_EQ(Binary(a), Binary(b));
}

// The binary form is written straight into whatever room the output has
// and the output grows when that is short, so the bytes must not depend on
// the room: for records from empty to larger than any first room, appended
// after other bytes and with no, little or much spare capacity, the output
// is those bytes followed by the same form, which reads back as the record.
// A record that cannot be encoded leaves the output as it was.
TEST_F(CNMessageBaseTest, BinaryFormIsTheSameInAnyRoom) {
  const auto commands = idxtest::FileItemCommands;
  // One record with every kind in slots 900 to 904: an int64, 3000 bytes, three strings up to 5000
  // long, 700 uint32s and a StreamInfo sub-record.
  auto everyKind = [] {
    auto ack = std::make_unique<Common::Ack>();
    ack->setint64(1, 900, -5, 0x123);
    ack->setbytes(2, 901, std::string(3000, '\x01'), 0x124);
    *ack->getstringlist(3, 902, 0x125, true) = {"", std::string(17, 's'), std::string(5000, 't')};
    *ack->getuint32list(4, 903, 0x126, true) = std::vector<uint32_t>(700, 0xa1b2c3d4);
    ack->setObjectAccessor(5, 904, 0x127, SampleStream());
    return ack;
  };
  struct Sample {
    const char* what;
    std::unique_ptr<CNMessageBase> record;
  };
  std::vector<Sample> samples;
  samples.push_back({"no fields", std::make_unique<Indexing::ExtraLogRecord1>()});
  samples.push_back({"small", commands(2, 5)});
  samples.push_back({"every kind, past the first room", everyKind()});
  samples.push_back({"many records", commands(60, 300)});
  samples.push_back({"one text larger than the room", commands(2, 70000)});
  struct Room {
    const char* what;
    std::string before;
    size_t spare;
  };
  // Output that starts empty or with a prefix, with no spare capacity, 30 bytes of it, or 1 MiB.
  const Room rooms[] = {{"empty, no room", "", 0},
                        {"after bytes, no room", "head", 0},
                        {"after bytes, a little room", "head", 30},
                        {"after bytes, much room", std::string(100, 'h'), 1u << 20}};
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.what);
    // The form from an empty BinaryBuffer is the reference; FromBinary picks the class from the
    // tag and must rebuild the record.
    const std::string form = Binary(*sample.record);
    std::unique_ptr<CNMessageBase> back = CNMessageBase::FromBinary(form.data(), form.size());
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("", idxtest::RecordDiff(*sample.record, *back));
    for (const Room& room : rooms) {
      SCOPED_TRACE(room.what);
      std::string out = room.before;
      // shrink_to_fit and then reserve ask for exactly this room's spare capacity past the prefix
      // before appending.
      out.shrink_to_fit();
      out.reserve(out.size() + room.spare);
      ASSERT_EQ(kCNOk, sample.record->AppendBinary(out));
      // The prefix must be kept and the appended bytes must equal the reference form.
      EXPECT_TRUE(out == room.before + form);
    }
    // Into a caller's fixed room: exactly the form's size fits, one byte
    // less does not.
    std::string fixed(form.size() + 1, 'x');
    // The trailing 'x' shows nothing is written past the given size.
    EXPECT_EQ(form.size(), sample.record->WriteBinary(&fixed[0], form.size()));
    EXPECT_TRUE(fixed == form + "x");
    // For the sample with no fields the form is 8 bytes, tag and zero count, so this offers 7.
    EXPECT_EQ(0u, sample.record->WriteBinary(&fixed[0], form.size() - 1));
  }

  Common::Ack top;
  CNMessageBase* at = &top;
  // The same over-deep chain as in RecordsTooDeepOrTooLargeAreRefused, here written into each
  // room.
  for (int i = 0; i <= CNMessageBase::kMaxRecordDepth; ++i) {
    at = at->getObjectAccessor(1, 1, 0, 0x1, 20, 15, true);
  }
  for (const Room& room : rooms) {
    SCOPED_TRACE(room.what);
    std::string out = room.before;
    out.reserve(out.size() + room.spare);
    EXPECT_EQ(kCNErrTooDeep, top.AppendBinary(out));
    // A refused write must leave the prefix exactly as it was, with nothing partial appended.
    EXPECT_EQ(room.before, out);
  }
  std::string fixed(1u << 16, 'x');
  EXPECT_EQ(0u, top.WriteBinary(&fixed[0], fixed.size()));
}

TEST_F(CNMessageBaseTest, BinaryRoundTripAndMalformedInput) {
  Indexing::StreamInfo si;
  idxtest::FillRecord(si);
  const std::string bytes = Binary(si);
  Indexing::StreamInfo back;
  ASSERT_EQ(kCNOk, back.UnserializeBinary(bytes.data(), bytes.size()));
  EXPECT_EQ("", idxtest::RecordDiff(si, back));
  EXPECT_EQ(bytes, Binary(back));

  // Every proper prefix fails and leaves the record empty.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Indexing::StreamInfo r = si;
    ASSERT_NE(kCNOk, r.UnserializeBinary(bytes.data(), cut)) << cut;
    ASSERT_TRUE(r.empty());
  }
  Indexing::StreamInfo r;
  // One extra trailing byte is refused as malformed, so the input must end exactly where the
  // record does.
  EXPECT_EQ(kCNErrMalformed, r.UnserializeBinary((bytes + "x").data(), bytes.size() + 1));
  Indexing::LogHeader other;
  // LogHeader reading StreamInfo's bytes fails on the tag.
  EXPECT_EQ(kCNErrTagMismatch, other.UnserializeBinary(bytes.data(), bytes.size()));
  CZoError why;
  // FromBinary needs no target class; it creates one from the tag and can report failures through
  // why.
  EXPECT_NE(nullptr, CNMessageBase::FromBinary(bytes.data(), bytes.size(), &why));
}

TEST_F(CNMessageBaseTest, BinaryStructureErrors) {
  // Writes v as four little-endian bytes, matching the layout pinned above.
  auto put32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  // Writes a field header: slot, hash, ordinal 1 as two bytes, then the kind byte; the value
  // follows separately.
  auto field = [&](std::string& s, uint32_t slot, uint32_t hash, uint8_t kind) {
    put32(s, slot);
    put32(s, hash);
    s.push_back(1);
    s.push_back(0);
    s.push_back(static_cast<char>(kind));
  };
  const uint32_t tag = Indexing::StreamInfo::kTag;
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  {
    std::string s;
    put32(s, tag);
    put32(s, 0xffffffffu);  // a field count the input cannot hold
    cases.push_back({"huge field count", s});
  }
  {
    std::string s;
    put32(s, tag);
    put32(s, 2);
    field(s, 5, 1, 1);
    // Eight zero bytes form the value of kind 1, the int64.
    s.append(8, '\0');
    field(s, 4, 1, 1);  // out of order
    s.append(8, '\0');
    cases.push_back({"fields out of order", s});
  }
  {
    std::string s;
    put32(s, tag);
    put32(s, 2);
    field(s, 5, 1, 1);
    s.append(8, '\0');
    field(s, 5, 1, 1);  // repeated
    s.append(8, '\0');
    cases.push_back({"repeated field", s});
  }
  {
    std::string s;
    put32(s, tag);
    put32(s, 1);
    field(s, 5, 1, 9);  // no such kind
    s.append(8, '\0');
    cases.push_back({"unknown kind", s});
  }
  {
    std::string s;
    put32(s, tag);
    put32(s, 1);
    // Kind 2 is text: a four-byte length then the bytes; 1000 are claimed and 10 are present.
    field(s, 500, 1, 2);
    put32(s, 1000);  // a text longer than the rest
    s.append(10, 'a');
    cases.push_back({"text past the end", s});
  }
  {
    std::string s;
    put32(s, tag);
    put32(s, 1);
    field(s, 500, 1, 5);
    // Kind 5 has a four-byte count; 0x10000000 entries cannot fit in the 16 bytes that follow.
    put32(s, 0x10000000);  // a list longer than the rest
    s.append(16, '\0');
    cases.push_back({"list past the end", s});
  }
  {
    std::string s;
    put32(s, tag);
    put32(s, 1);
    field(s, 1, 0x9a9b8, 2);  // known int64 field sent as a string
    put32(s, 0);
    cases.push_back({"known field of another kind", s});
  }
  {
    // Records nested past the limit inside unknown fields.
    std::string s;
    put32(s, tag);
    // Each pass opens a kind-4 record field in slot 500 whose value starts with the nested tag;
    // kMaxRecordDepth+1 passes plus StreamInfo give kMaxRecordDepth+2 records, and the final zero
    // count ends the innermost one.
    for (int i = 0; i <= CNMessageBase::kMaxRecordDepth; ++i) {
      put32(s, 1);
      field(s, 500, 1, 4);
      put32(s, 0x14010069);
    }
    put32(s, 0);
    cases.push_back({"too deep", s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Indexing::StreamInfo si;
    // setJobId gives the target content for the failure to clear.
    si.setJobId(1);
    EXPECT_NE(kCNOk, si.UnserializeBinary(c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(si.empty());
    EXPECT_TRUE(si.UnserializeBinaryEx(c.bytes.data(), c.bytes.size()).IsError());
  }
}

// Readers reuse the fields, strings, lists and sub-records a record already
// holds: whatever it held before, a read must give what a read into a new
// record gives, and a refused read must leave nothing behind for the next.
TEST_F(CNMessageBaseTest, BinaryReadIntoAUsedRecordGivesAFreshRead) {
  // An unknown field (slot 900) that changes kind from one record to the
  // next, and strings of the same length with other bytes.
  auto withUnknown = [](CNMessageBase& record, int variant) {
    // Variants 1 and 2 differ only in bytes of equal length, so a reused string must still take
    // the new bytes.
    switch (variant) {
      case 0:
        record.setint64(40, 900, -5, 0x901);
        break;
      case 1:
        record.setstring(40, 900, "same-length-text-a", 0x901);
        break;
      case 2:
        record.setstring(40, 900, "same-length-text-b", 0x901);
        break;
      case 3:
        *record.getstringlist(40, 900, 0x901, true) = {"x", "yz"};
        break;
      case 4:
        record.setObjectAccessor(40, 900, 0x901, Indexing::StreamInfo());
        break;
    }
  };
  // Runs for each registered class, creating records through its spec.
  for (const CNClassSpec* spec : CNMessageRegistry::All()) {
    SCOPED_TRACE(spec->name);
    struct Content {
      const char* name;
      std::unique_ptr<CNMessageBase> record;
    };
    std::vector<Content> contents;
    auto add = [&](const char* name, int depth, uint32_t seed, int variant) {
      std::unique_ptr<CNMessageBase> record(spec->create());
      if (depth >= 0) idxtest::FillRecord(*record, depth, true, seed);
      if (variant >= 0) withUnknown(*record, variant);
      contents.push_back({name, std::move(record)});
    };
    // Depth and unknown-field kind change from one content to the next, so every read lands on a
    // target left by a different record.
    add("full", 3, 7, 0);
    add("shallower, other values", 1, 9, 1);
    add("empty", -1, 0, -1);
    add("deeper again", 3, 11, 2);
    add("unknown field as a list", 2, 7, 3);
    add("unknown field as a record", 0, 5, 4);
    add("full again", 3, 7, 0);

    std::unique_ptr<CNMessageBase> target(spec->create());
    for (const Content& c : contents) {
      SCOPED_TRACE(c.name);
      const std::string bytes = Binary(*c.record);
      ASSERT_EQ(kCNOk, target->UnserializeBinary(bytes.data(), bytes.size()));
      EXPECT_EQ("", idxtest::RecordDiff(*c.record, *target));
      EXPECT_EQ(bytes, Binary(*target));
      // Refused half-way: empty, and the next read is whole again.
      ASSERT_NE(kCNOk, target->UnserializeBinary(bytes.data(), bytes.size() / 2 + 1));
      EXPECT_TRUE(target->empty());
      ASSERT_EQ(kCNOk, target->UnserializeBinary(bytes.data(), bytes.size()));
      EXPECT_EQ("", idxtest::RecordDiff(*c.record, *target));
    }
  }
}

// The readers find a field's schema line by (slot, hash) starting where the
// last match was; that gives the one right line only if no table holds a
// (slot, hash) twice.
TEST_F(CNMessageBaseTest, NoClassTableHoldsAFieldTwice) {
  for (const CNClassSpec* spec : CNMessageRegistry::All()) {
    for (size_t i = 0; i < spec->fieldCount; ++i) {
      for (size_t j = i + 1; j < spec->fieldCount; ++j) {
        EXPECT_FALSE(spec->fields[i].slot == spec->fields[j].slot &&
                     spec->fields[i].hash == spec->fields[j].hash)
            << spec->name << " " << spec->fields[i].name << " " << spec->fields[j].name;
      }
    }
  }
}

TEST_F(CNMessageBaseTest, BinaryBufferCopies) {
  BinaryBuffer buffer;
  // A false third argument replaces the buffer's contents and true appends, as "abcde" and then
  // "xy" show.
  buffer.deepCopyBuffer("abc", 3, false);
  buffer.deepCopyBuffer("de", 2, true);
  EXPECT_EQ("abcde", std::string(buffer.getBuffer(), buffer.getBufferSize()));
  buffer.deepCopyBuffer("xy", 2, false);
  EXPECT_EQ("xy", buffer.bytes());

  Indexing::StreamInfo si = SampleStream();
  BinaryBuffer out;
  ASSERT_EQ(kCNOk, si.SerializeBinary(out));
  BinaryBuffer copy;
  copy.deepCopyBuffer(out.getBuffer(), out.getBufferSize(), false);
  Indexing::StreamInfo back;
  // UnserializeBinary also takes a BinaryBuffer directly.
  ASSERT_EQ(kCNOk, back.UnserializeBinary(copy));
  EXPECT_TRUE(back == si);
}

TEST_F(CNMessageBaseTest, XmlFileRoundTripFromThePosition) {
  App::BackupsetsInIndexDBListResp resp;
  for (int i = 0; i < 3; ++i) {
    // Three entries, so the read must keep their order; the last is checked by its GUID.
    App::BackupsetsInIndexDB& entry = resp.mutableBackupsets().appendNew();
    entry.setClientName("c" + std::to_string(i));
    entry.setBackupsetGUID("g" + std::to_string(i));
  }
  const std::string path = root() + "/resp.xml";
  {
    CZoFile file;
    ASSERT_OK(file.Open(path.c_str(), "w"));
    ASSERT_EQ(kCNOk, resp.dumpXmlToFile(file));
    ASSERT_OK(file.Close());
  }
  CZoFile file;
  ASSERT_OK(file.Open(path.c_str(), "r"));
  App::BackupsetsInIndexDBListResp back;
  // Reads from the file's current position, its start after reopening.
  ASSERT_EQ(kCNOk, back.readXmlFromFile(file));
  EXPECT_EQ("", idxtest::RecordDiff(resp, back));
  ASSERT_EQ(3u, back.backupsets().size());
  EXPECT_EQ("g2", back.backupsets()[2].backupsetGUID());
  ASSERT_OK(file.Close());

  // A file that does not hold the record leaves it empty.
  {
    CZoFile bad;
    ASSERT_OK(bad.Open(path.c_str(), "w"));
    // Only the first 12 bytes of a root tag, which cannot be complete XML.
    ASSERT_OK(bad.Write("<record tag=", 12));
    ASSERT_OK(bad.Close());
  }
  ASSERT_OK(file.Open(path.c_str(), "r"));
  // back still holds the three entries from the good read, so empty() shows the failed read
  // cleared them.
  EXPECT_EQ(kCNErrMalformed, back.readXmlFromFile(file));
  EXPECT_TRUE(back.empty());
}

// Random damage to valid text and bytes: every result is either a record
// that writes itself back readably, or a failure with an empty record.
TEST_F(CNMessageBaseTest, RandomMutationsNeverCrash) {
  Indexing::IdxCommandList list;
  idxtest::FillRecord(list, 3, true, 7);
  const std::string xml = Xml(list);
  const std::string bin = Binary(list);
  // A fixed seed makes the damage the same on every run, so any failure reproduces.
  std::mt19937 rng(12345);
  auto mutate = [&](std::string s) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Stops once the string is empty, since rng() % s.size() would otherwise divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      // Five edits: overwrite a byte, erase 1 to 8 bytes, insert a byte, cut the tail at the
      // position, or insert a copy of up to 16 bytes from elsewhere.
      switch (rng() % 5) {
        case 0:
          s[at] = static_cast<char>(rng());
          break;
        case 1:
          s.erase(at, 1 + rng() % 8);
          break;
        case 2:
          s.insert(at, 1, static_cast<char>(rng()));
          break;
        case 3:
          s.resize(at);
          break;
        default:
          s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 16));
          break;
      }
    }
    return s;
  };
  // 1500 rounds over both forms give 3000 damaged inputs.
  for (int i = 0; i < 1500; ++i) {
    for (const std::string* original : {&xml, &bin}) {
      const std::string input = mutate(*original);
      Indexing::IdxCommandList r;
      const int result =
          original == &xml ? r.unserialize(input) : r.UnserializeBinary(input.data(), input.size());
      if (result != kCNOk) {
        ASSERT_TRUE(r.empty());
        continue;
      }
      // An accepted input must give a record whose XML and binary forms both read back to an equal
      // record.
      Indexing::IdxCommandList again;
      ASSERT_EQ(kCNOk, again.unserialize(Xml(r)));
      ASSERT_EQ("", idxtest::RecordDiff(r, again));
      std::string b = Binary(r);
      ASSERT_EQ(kCNOk, again.UnserializeBinary(b.data(), b.size()));
      ASSERT_TRUE(again == r);
    }
  }
}

}  // namespace
