// Readers overwrite what a record already holds (its field array, strings,
// lists and sub-records of the same class) instead of building it anew. A
// handler that reads message after message into one record must still get,
// each time, exactly what a read into a new record gives: each case reads
// A and then B into one record, in both forms, with and without a refused
// read in between, and compares the outcome with B read into a new record
// (equality and the bytes of both forms).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/msg/CNMessageBase.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/records/IndexingStateRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using List = Indexing::IdxCommandList;
using Build = std::function<void(List&)>;

// A field none of the classes knows, on the list itself and on commands.
constexpr uint32_t kUnknownSlot = 900;
constexpr uint32_t kUnknownHash = 0x901;
// A tag no class is registered for: read as a record kept only to be
// written again.
constexpr uint32_t kUnregisteredTag = 0x14010069;

// `count` commands of file-system items, with texts `textBytes` long and
// values that differ with `seed`. With `full` false only the inode is set.
Build Commands(int count, size_t textBytes, int seed, bool full = true) {
  return [=](List& list) {
    for (int i = 0; i < count; ++i) {
      Indexing::IdxCommand& command = list.mutableCommands().appendNew();
      Indexing::FSItem& fs = command.item().fsItem();
      fs.setInode(1000 * seed + i);
      if (!full) continue;
      command.setCmdType(seed);
      fs.setSize(seed * 17 + i);
      fs.setFlags(0x80000001u + static_cast<uint32_t>(seed));
      fs.setPath(std::string(textBytes, static_cast<char>('a' + (seed + i) % 26)));
      fs.setObjectGuid(std::string(textBytes, static_cast<char>('A' + (seed + i) % 26)));
      fs.setVersionGuid(std::to_string(seed) + "-" + std::to_string(i));
    }
  };
}

Build Both(Build first, Build second) {
  return [=](List& list) {
    first(list);
    second(list);
  };
}

// What the unknown field holds, one builder per kind.
Build UnknownOfKind(CNFieldKind kind, int seed) {
  return [=](List& list) {
    CNMessageBase& record = list;
    switch (kind) {
      case CNFieldKind::kInt64:
        record.setint64(40, kUnknownSlot, -seed, kUnknownHash);
        break;
      case CNFieldKind::kString:
        record.setstring(40, kUnknownSlot, std::string(seed * 9, 's'), kUnknownHash);
        break;
      case CNFieldKind::kBytes:
        record.setbytes(40, kUnknownSlot, std::string(seed * 5, '\0'), kUnknownHash);
        break;
      case CNFieldKind::kRecord: {
        Indexing::StreamInfo inner;
        inner.setJobId(seed);
        record.setObjectAccessor(40, kUnknownSlot, kUnknownHash, inner);
        break;
      }
      case CNFieldKind::kRecordList: {
        CNRecordVector* recs = record.getlistobject(40, kUnknownSlot, 0, kUnknownHash, true);
        for (int i = 0; i < seed; ++i) {
          auto element = std::make_unique<Indexing::StreamInfo>();
          element->setClientName("client " + std::to_string(i));
          recs->push_back(std::move(element));
        }
        break;
      }
      case CNFieldKind::kStringList:
        *record.getstringlist(40, kUnknownSlot, kUnknownHash, true) =
            std::vector<std::string>(static_cast<size_t>(seed), std::string(seed * 7, 'v'));
        break;
      case CNFieldKind::kUInt32List:
        *record.getuint32list(40, kUnknownSlot, kUnknownHash, true) =
            std::vector<uint32_t>(static_cast<size_t>(seed), 0xfffffff0u);
        break;
    }
  };
}

// Sub-records of other classes in the unknown field: `tags` lists the
// classes of a records field's elements, or of the one record of a record
// field (`single`).
Build UnknownRecords(std::vector<uint32_t> tags, bool single) {
  return [=](List& list) {
    CNMessageBase& record = list;
    std::vector<std::unique_ptr<CNMessageBase>> made;
    for (uint32_t tag : tags) {
      std::unique_ptr<CNMessageBase> sub;
      if (tag == kUnregisteredTag) {
        // Only a reader makes a record of an unregistered class.
        const std::string text =
            "<record tag=\"0x14010069\"><field slot=\"3\" hash=\"0x3\" ord=\"3\" "
            "kind=\"string\">kept whole</field></record>";
        std::unique_ptr<List> holder = std::make_unique<List>();
        const std::string wrapper =
            "<record tag=\"0x30ff9bac\"><field slot=\"900\" hash=\"0x901\" "
            "ord=\"40\" kind=\"record\">" +
            text + "</field></record>";
        EXPECT_EQ(kCNOk, holder->unserialize(wrapper));
        const CNMessageBase* generic = holder->findObject(kUnknownSlot, kUnknownHash);
        EXPECT_NE(nullptr, generic);
        if (generic) sub = generic->Clone();
      } else {
        sub = CNMessageBase::CreateByTag(tag);
        EXPECT_NE(nullptr, sub);
        if (sub) sub->setstring(1, 1, "inner " + std::to_string(tag), 0x1);
      }
      if (sub) made.push_back(std::move(sub));
    }
    if (single) {
      ASSERT_EQ(1u, made.size());
      record.setObjectAccessor(40, kUnknownSlot, kUnknownHash, *made[0]);
    } else {
      CNRecordVector* recs = record.getlistobject(40, kUnknownSlot, 0, kUnknownHash, true);
      for (auto& sub : made) recs->push_back(std::move(sub));
    }
  };
}

// An empty command list that still holds its (empty) list field.
void EmptyList(List& list) { (void)list.mutableCommands(); }
void Nothing(List&) {}

struct Shape {
  std::string name;
  Build a;
  Build b;
};

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes = {
      {"same shape, other values", Commands(3, 20, 1), Commands(3, 20, 2)},
      {"fewer fields", Commands(3, 20, 1), Commands(3, 20, 2, false)},
      {"more fields", Commands(3, 20, 1, false), Commands(3, 20, 2)},
      {"list shorter", Commands(6, 20, 1), Commands(2, 20, 2)},
      {"list longer", Commands(2, 20, 1), Commands(6, 20, 2)},
      {"list emptied", Commands(3, 20, 1), EmptyList},
      {"list from empty", EmptyList, Commands(3, 20, 2)},
      {"record emptied", Commands(3, 20, 1), Nothing},
      {"record from empty", Nothing, Commands(3, 20, 2)},
      {"texts grow past the inline size", Commands(3, 3, 1), Commands(3, 100, 2)},
      {"texts shrink into the inline size", Commands(3, 100, 1), Commands(3, 3, 2)},
      {"texts of the same length", Commands(3, 36, 1), Commands(3, 36, 2)},
      {"texts emptied", Commands(3, 36, 1), Commands(3, 0, 2)},
      {"unknown field's ordinal changes", UnknownOfKind(CNFieldKind::kInt64, 1),
       [](List& list) {
         static_cast<CNMessageBase&>(list).setint64(41, kUnknownSlot, -1, kUnknownHash);
       }},
      {"unknown record of another class", UnknownRecords({Indexing::StreamInfo::kTag}, true),
       UnknownRecords({Indexing::FSItem::kTag}, true)},
      {"unknown record of an unregistered class",
       UnknownRecords({Indexing::StreamInfo::kTag}, true),
       UnknownRecords({kUnregisteredTag}, true)},
      {"unregistered record becomes a registered one", UnknownRecords({kUnregisteredTag}, true),
       UnknownRecords({Indexing::StreamInfo::kTag}, true)},
      {"list elements change class",
       UnknownRecords({Indexing::StreamInfo::kTag, Indexing::FSItem::kTag}, false),
       UnknownRecords({Indexing::FSItem::kTag, kUnregisteredTag, Indexing::StreamInfo::kTag},
                      false)},
      {"commands beside an unknown field that changes kind",
       Both(Commands(2, 20, 1), UnknownOfKind(CNFieldKind::kStringList, 2)),
       Both(Commands(3, 20, 2), UnknownOfKind(CNFieldKind::kRecordList, 2))},
  };
  // The unknown field, from every kind to every kind (the same kind with
  // other contents too).
  const CNFieldKind kinds[] = {CNFieldKind::kInt64,      CNFieldKind::kString,
                               CNFieldKind::kBytes,      CNFieldKind::kRecord,
                               CNFieldKind::kRecordList, CNFieldKind::kStringList,
                               CNFieldKind::kUInt32List};
  for (CNFieldKind from : kinds) {
    for (CNFieldKind to : kinds) {
      shapes.push_back(
          {std::string("unknown field ") + CNFieldKindName(from) + " to " + CNFieldKindName(to),
           UnknownOfKind(from, 3), UnknownOfKind(to, from == to ? 1 : 2)});
    }
  }
  return shapes;
}

// One form of a record: write, read and cut short.
struct Form {
  const char* name;
  std::function<std::string(const CNMessageBase&)> write;
  std::function<int(CNMessageBase&, const std::string&)> read;
};

std::vector<Form> Forms() {
  return {
      {"xml",
       [](const CNMessageBase& r) {
         std::string text;
         EXPECT_EQ(kCNOk, r.serialize(text, false));
         return text;
       },
       [](CNMessageBase& r, const std::string& text) { return r.unserialize(text); }},
      {"binary",
       [](const CNMessageBase& r) {
         std::string bytes;
         EXPECT_EQ(kCNOk, r.AppendBinary(bytes));
         return bytes;
       },
       [](CNMessageBase& r, const std::string& bytes) {
         return r.UnserializeBinary(bytes.data(), bytes.size());
       }},
  };
}

std::string Xml(const CNMessageBase& record, bool indent) {
  std::string text;
  EXPECT_EQ(kCNOk, record.serialize(text, indent));
  return text;
}

std::string Binary(const CNMessageBase& record) {
  std::string bytes;
  EXPECT_EQ(kCNOk, record.AppendBinary(bytes));
  return bytes;
}

// `reused`, read from `input`, equals a new record read from it.
void ExpectSameAsFresh(const Form& form, const std::string& input, List& reused) {
  List fresh;
  const int expected = form.read(fresh, input);
  ASSERT_EQ(expected, form.read(reused, input));
  EXPECT_EQ("", idxtest::RecordDiff(fresh, reused));
  EXPECT_TRUE(fresh == reused);
  EXPECT_EQ(Xml(fresh, false), Xml(reused, false));
  EXPECT_EQ(Xml(fresh, true), Xml(reused, true));
  EXPECT_EQ(Binary(fresh), Binary(reused));
}

class CNMessageReuseTest : public idxtest::PlatformTest {};

TEST_F(CNMessageReuseTest, ReadingBAfterAGivesBAsReadFresh) {
  for (const Form& form : Forms()) {
    for (const Shape& shape : Shapes()) {
      SCOPED_TRACE(std::string(form.name) + ": " + shape.name);
      List a;
      List b;
      shape.a(a);
      shape.b(b);
      const std::string inputA = form.write(a);
      const std::string inputB = form.write(b);
      {
        SCOPED_TRACE("A then B");
        List reused;
        ASSERT_EQ(kCNOk, form.read(reused, inputA));
        EXPECT_TRUE(reused == a);
        ExpectSameAsFresh(form, inputB, reused);
        EXPECT_TRUE(reused == b);
        // And back: what B left behind serves A again.
        ExpectSameAsFresh(form, inputA, reused);
      }
      for (const std::string* cut : {&inputA, &inputB}) {
        SCOPED_TRACE(cut == &inputA ? "A, A refused, B" : "A, B refused, B");
        List reused;
        ASSERT_EQ(kCNOk, form.read(reused, inputA));
        const std::string broken = cut->substr(0, cut->size() / 2 + 1);
        EXPECT_NE(kCNOk, form.read(reused, broken));
        EXPECT_TRUE(reused.empty());
        ExpectSameAsFresh(form, inputB, reused);
      }
    }
  }
}

// A known field whose ordinal on the wire is not its schema's is stored
// with the schema's: reading it after a record that held the field with the
// schema's ordinal, and the other way round, gives the same.
TEST_F(CNMessageReuseTest, AKnownFieldSentWithAnotherOrdinal) {
  List list;
  Commands(2, 20, 1)(list);
  // The list's only field (commands, ordinal 1) opens both forms' bodies.
  std::string xml = Xml(list, false);
  const std::string xmlOrdinal = "ord=\"1\"";
  const size_t at = xml.find(xmlOrdinal);
  ASSERT_NE(std::string::npos, at);
  std::string otherXml = xml;
  otherXml.replace(at, xmlOrdinal.size(), "ord=\"9\"");
  std::string binary = Binary(list);
  ASSERT_EQ(1, static_cast<unsigned char>(binary[16]));  // tag, count, slot, hash, ordinal
  std::string otherBinary = binary;
  otherBinary[16] = 9;

  const std::vector<Form> forms = Forms();
  const std::pair<std::string, std::string> inputs[] = {{xml, otherXml}, {binary, otherBinary}};
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i].name);
    const std::string& schema = inputs[i].first;
    const std::string& other = inputs[i].second;
    List reused;
    ASSERT_EQ(kCNOk, forms[i].read(reused, schema));
    ExpectSameAsFresh(forms[i], other, reused);
    EXPECT_TRUE(reused == list);  // stored with the schema's ordinal
    ExpectSameAsFresh(forms[i], other, reused);
    ExpectSameAsFresh(forms[i], schema, reused);
  }
}

// Texts from other writers may list fields out of order; the reader sorts
// them, over fields it reuses.
TEST_F(CNMessageReuseTest, XmlFieldsOutOfOrderOverAUsedRecord) {
  const Form xml = Forms()[0];
  const std::string inOrder =
      "<record tag=\"0x30ff9bac\">"
      "<field slot=\"900\" hash=\"0x901\" ord=\"40\" kind=\"int64\">5</field>"
      "<field slot=\"901\" hash=\"0x902\" ord=\"41\" kind=\"string\">a text of some length</field>"
      "<field slot=\"902\" hash=\"0x903\" ord=\"42\" kind=\"uint32s\"><v>1</v><v>2</v></field>"
      "</record>";
  const std::string reversed =
      "<record tag=\"0x30ff9bac\">"
      "<field slot=\"902\" hash=\"0x903\" ord=\"42\" kind=\"string\">x</field>"
      "<field slot=\"901\" hash=\"0x902\" ord=\"41\" kind=\"int64\">-7</field>"
      "<field slot=\"900\" hash=\"0x901\" ord=\"40\" kind=\"strings\"><v>a</v></field>"
      "</record>";
  List reused;
  ASSERT_EQ(kCNOk, xml.read(reused, inOrder));
  ExpectSameAsFresh(xml, reversed, reused);
  ExpectSameAsFresh(xml, inOrder, reused);
  ExpectSameAsFresh(xml, reversed, reused);
}

}  // namespace
