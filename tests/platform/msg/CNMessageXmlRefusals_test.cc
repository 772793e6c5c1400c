// The record XML reader against texts that pugixml alone would accept but a
// record text must not hold: bytes around the record, NULs and characters
// XML forbids (raw or by reference), undeclared entities, duplicate
// attributes, values a NUL would cut short; and against structure that can
// never be a record, which is refused before any document is built.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/msg/CNMessageBase.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/records/CommonRecords.h"
#include "platform/records/IndexingStateRecords.h"
#include "tests/platform/msg/RecordTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

// The record start tag every text here uses and its end tag; kRoot is the same record as one empty
// element with no fields. The accepting cases show StreamInfo reads a record with this tag.
const std::string kOpen = "<record tag=\"0x3096446e\">";
const std::string kClose = "</record>";
const std::string kRoot = "<record tag=\"0x3096446e\"/>";

// Builds a whole int64 field at slot 1, which StreamInfo reads as its job id (the number-form test
// checks jobId() is 42). extra is pasted as it is inside the start tag after the kind attribute,
// so cases pass a leading space and can add attributes or break the tag.
std::string IntField(const std::string& value, const std::string& extra = "") {
  return "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\"" + extra + ">" + value +
         "</field>";
}
// The same for a string field at slot 20, which StreamInfo reads as its client name. value goes in
// raw, so cases can put markup, references, CDATA or NULs into the element's text.
std::string TextField(const std::string& value, const std::string& extra = "") {
  return "<field slot=\"20\" hash=\"0xb304f6\" ord=\"11\" kind=\"string\"" + extra + ">" + value +
         "</field>";
}
// Wraps fields in the record's start and end tags; fields may be any markup, not only field
// elements.
std::string InRecord(const std::string& fields) { return kOpen + fields + kClose; }

// One text the reader must refuse: name labels the case in failure output, and result is the code
// unserialize must return for it.
struct Refused {
  const char* name;
  std::string text;
  int result;
};

class CNMessageXmlRefusalsTest : public idxtest::PlatformTest {
 protected:
  // Checks both entry points on one text. unserialize must return c.result and leave the record
  // empty, although the job id was set first, so a refusal must not leave the previous contents
  // behind. unserializeEx must report an error with errno 22 (EINVAL on Linux) and the reader's
  // message prefix.
  static void ExpectRefused(const Refused& c) {
    SCOPED_TRACE(c.name);
    Indexing::StreamInfo si;
    si.setJobId(5);
    EXPECT_EQ(c.result, si.unserialize(c.text));
    EXPECT_TRUE(si.empty());
    // Pointer and size are passed, so texts with embedded NULs reach the reader whole rather than
    // ending at the first NUL.
    const CZoError error = si.unserializeEx(c.text.data(), c.text.size());
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(22, FXErrorUtil::GetErrNo(error));
    EXPECT_NE(std::string::npos, error.AsString().find("Cannot read the record from XML: "))
        << error.AsString();
  }
};

// Only the one record element may stand in the text. The accepting test allows a declaration,
// comments and white space before it and white space after it. A comment or processing instruction
// after the record is refused even though XML allows one there. A NUL is refused as malformed even
// after a complete record.
TEST_F(CNMessageXmlRefusalsTest, BytesOutsideTheRecordAreRefused) {
  const std::vector<Refused> cases = {
      {"text before", "junk" + kRoot, kCNErrStructure},
      {"text after", kRoot + "junk", kCNErrStructure},
      {"reference after", kRoot + "&amp;", kCNErrStructure},
      {"NUL after", kRoot + std::string("\0junk", 5), kCNErrMalformed},
      {"NUL after a whole record", InRecord(IntField("1")) + std::string("\0", 1), kCNErrMalformed},
      {"comment after", kRoot + "<!-- x -->", kCNErrStructure},
      {"processing instruction after", kRoot + "<?pi x?>", kCNErrStructure},
      {"CDATA before", "<![CDATA[x]]>" + kRoot, kCNErrStructure},
      {"second record", kRoot + kRoot, kCNErrStructure},
      {"document type", "<!DOCTYPE record>" + kRoot, kCNErrStructure},
      {"entity declaration inside", kOpen + "<!ENTITY a \"b\">" + kClose, kCNErrStructure},
  };
  for (const Refused& c : cases) ExpectRefused(c);
}

// Characters outside what XML allows are refused both raw and as character references, in text,
// attributes, comments and the record's class attribute. This covers NUL, control characters such
// as U+0001, surrogates, U+FFFE, U+FFFF and values above U+10FFFF. References that are empty, lack
// the closing semicolon or overflow are refused too: 99999999999999999999 exceeds 2^64, about
// 1.8e19, so no 64-bit value holds it.
TEST_F(CNMessageXmlRefusalsTest, CharactersXmlForbidsAreRefusedWhereverTheyStand) {
  const std::vector<Refused> cases = {
      {"NUL in text", InRecord(TextField(std::string("ab\0cd", 5))), kCNErrMalformed},
      {"NUL in an attribute", InRecord(TextField("x", std::string(" a=\"\0\"", 6))),
       kCNErrMalformed},
      {"raw control character", InRecord(TextField("a\x01z")), kCNErrMalformed},
      {"raw control character in a comment", InRecord("<!-- \x02 -->"), kCNErrMalformed},
      {"reference to NUL", InRecord(TextField("a&#0;b")), kCNErrMalformed},
      {"hex reference to NUL", InRecord(TextField("a&#x0;b")), kCNErrMalformed},
      {"reference to a control character", InRecord(TextField("&#1;")), kCNErrMalformed},
      {"reference to a surrogate", InRecord(TextField("&#xD800;")), kCNErrMalformed},
      {"reference to U+FFFE", InRecord(TextField("&#xFFFE;")), kCNErrMalformed},
      {"reference to U+FFFF", InRecord(TextField("&#65535;")), kCNErrMalformed},
      {"reference above U+10FFFF", InRecord(TextField("&#x110000;")), kCNErrMalformed},
      {"huge reference", InRecord(TextField("&#99999999999999999999;")), kCNErrMalformed},
      {"reference to NUL in an attribute", InRecord(TextField("x", " a=\"&#0;\"")),
       kCNErrMalformed},
      {"reference to a surrogate in the class", "<record tag=\"0x3096446e\" class=\"&#xDFFF;\"/>",
       kCNErrMalformed},
      {"empty reference", InRecord(TextField("&#;")), kCNErrMalformed},
      {"unterminated reference", InRecord(TextField("&#65")), kCNErrMalformed},
  };
  for (const Refused& c : cases) ExpectRefused(c);
}

// Only the five predefined entities are known, and since a DOCTYPE is refused outright nothing can
// declare more. A bare '&', a raw '<' in an attribute value, a repeated attribute name and a
// mismatched end tag are all malformed. The repeated name may be one the reader uses (slot, kind,
// tag, enc) or one it ignores.
TEST_F(CNMessageXmlRefusalsTest, EntitiesAndAttributesXmlForbidsAreRefused) {
  const std::vector<Refused> cases = {
      {"undeclared entity", InRecord(TextField("&foo;")), kCNErrMalformed},
      {"undeclared entity in an attribute", InRecord(TextField("x", " a=\"&nbsp;\"")),
       kCNErrMalformed},
      {"bare ampersand", InRecord(TextField("a & b")), kCNErrMalformed},
      {"duplicate slot",
       InRecord("<field slot=\"1\" slot=\"2\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\">1</field>"),
       kCNErrMalformed},
      {"duplicate kind",
       InRecord(
           "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\" kind=\"string\">1</field>"),
       kCNErrMalformed},
      {"duplicate tag", "<record tag=\"0x3096446e\" tag=\"0x1\"/>", kCNErrMalformed},
      {"duplicate unknown attribute", InRecord(TextField("x", " a=\"1\" a=\"2\"")),
       kCNErrMalformed},
      {"duplicate encoding", InRecord(TextField("eA==", " enc=\"base64\" enc=\"base64\"")),
       kCNErrMalformed},
      {"'<' in an attribute", InRecord(TextField("x", " a=\"<\"")), kCNErrMalformed},
      {"end tag of another element",
       kOpen + "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" "
               "kind=\"int64\">1</record></field>",
       kCNErrMalformed},
  };
  for (const Refused& c : cases) ExpectRefused(c);
}

// A field carrying 200000 distinct empty attributes must still be read: the extra attributes are
// ignored and the client name is set. Appending a second a7, whose first copy sits near the start,
// must then be found as a duplicate, so duplicates are caught however far apart they stand.
TEST_F(CNMessageXmlRefusalsTest, ATagWithManyAttributesIsReadAndItsDuplicateFound) {
  std::string attributes;
  // Each pass adds five bytes plus the digits of i, so the loop builds about 2.1 MB of attributes
  // in all.
  for (int i = 0; i < 200000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  Indexing::StreamInfo si;
  ASSERT_EQ(kCNOk, si.unserialize(InRecord(TextField("x", attributes))));
  EXPECT_EQ("x", si.clientName());
  ExpectRefused({"a duplicate among many", InRecord(TextField("x", attributes + " a7=\"\"")),
                 kCNErrMalformed});
}

// A value must fill its whole text or attribute. Trailing space, letters or a character reference
// after a number, kind, hash, encoding or base64 text make the field unreadable (kCNErrStructure),
// so '12 ' and '12A' are not read as 12. A NUL, raw or by reference, that would cut a value short
// is malformed instead, so '12\0' + '34' is never taken as 12.
TEST_F(CNMessageXmlRefusalsTest, ValuesWithAnythingAfterThemAreRefused) {
  const std::vector<Refused> cases = {
      {"number and space", InRecord(IntField("12 ")), kCNErrStructure},
      {"number cut by a NUL reference", InRecord(IntField("12&#0;34")), kCNErrMalformed},
      {"number cut by a NUL",
       InRecord(IntField(std::string("12\0"
                                     "34",
                                     5))),
       kCNErrMalformed},
      {"number and a character reference", InRecord(IntField("12&#x41;")), kCNErrStructure},
      {"kind and space",
       InRecord("<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64 \">1</field>"),
       kCNErrStructure},
      {"kind cut by a NUL reference",
       InRecord("<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64&#0;x\">1</field>"),
       kCNErrMalformed},
      {"kind with a reference after it",
       InRecord("<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64&#x41;\">1</field>"),
       kCNErrStructure},
      {"slot cut by a NUL reference",
       InRecord("<field slot=\"1&#0;9\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\">1</field>"),
       kCNErrMalformed},
      {"hash and text",
       InRecord("<field slot=\"1\" hash=\"0x9a9b8g\" ord=\"1\" kind=\"int64\">1</field>"),
       kCNErrStructure},
      {"tag cut by a NUL reference", "<record tag=\"0x3096446e&#0;1\"/>", kCNErrMalformed},
      {"encoding and space", InRecord(TextField("eA==", " enc=\"base64 \"")), kCNErrStructure},
      {"encoding cut by a NUL reference", InRecord(TextField("eA==", " enc=\"base64&#0;x\"")),
       kCNErrMalformed},
      {"base64 and space", InRecord(TextField("eA== ", " enc=\"base64\"")), kCNErrStructure},
      {"base64 cut by a NUL reference", InRecord(TextField("eA==&#0;@@", " enc=\"base64\"")),
       kCNErrMalformed},
      {"base64 bytes and text",
       InRecord("<field slot=\"500\" hash=\"0x1\" ord=\"1\" kind=\"bytes\">eA==x</field>"),
       kCNErrStructure},
  };
  for (const Refused& c : cases) ExpectRefused(c);
}

// Well-formed XML that cannot be a record is refused. Examples are a top element other than
// record, children of record other than field, v elements where no list is, text where only
// elements belong, and a field or record missing a required attribute. Text cut off in a tag, or
// holding only a declaration, is malformed instead.
TEST_F(CNMessageXmlRefusalsTest, StructureThatCanNeverBeARecordIsRefused) {
  // Start tag of a field of kind record, left open so cases can put other content inside it.
  const std::string records = "<field slot=\"13\" hash=\"0x2c764c\" ord=\"7\" kind=\"record\">";
  const std::vector<Refused> cases = {
      {"foreign top element", "<a/>", kCNErrStructure},
      {"foreign element in a record", InRecord("<a/>"), kCNErrStructure},
      {"value in a record", InRecord("<v>1</v>"), kCNErrStructure},
      {"record in a record", InRecord(kRoot), kCNErrStructure},
      {"element in a number",
       InRecord("<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\" "
                "kind=\"int64\"><v>1</v></field>"),
       kCNErrStructure},
      {"value in a record field", InRecord(records + "<v/></field>"), kCNErrStructure},
      {"text in a record field", InRecord(records + "x</field>"), kCNErrStructure},
      {"text between fields", InRecord(IntField("1") + "x"), kCNErrStructure},
      {"field without kind", InRecord("<field slot=\"1\" hash=\"0x9a9b8\" ord=\"1\">1</field>"),
       kCNErrStructure},
      {"field without slot", InRecord("<field hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\">1</field>"),
       kCNErrStructure},
      {"record without tag", "<record/>", kCNErrStructure},
      {"cut inside a start tag", "<record tag=\"0x3096446e\"", kCNErrMalformed},
      {"cut inside the record", kOpen + IntField("1"), kCNErrMalformed},
      {"only a declaration", "<?xml version=\"1.0\"?>", kCNErrMalformed},
  };
  for (const Refused& c : cases) ExpectRefused(c);
}

// The counterpart: XML the reader must accept, each case naming the client name it yields.
// Comments and processing instructions are dropped and the text on both sides joins, so 'a<!--
// inner -->b' reads as 'ab'. References and CDATA are decoded, and a value of white space only is
// kept as is. Single quotes and spaces around '=' or before '>' are allowed.
TEST_F(CNMessageXmlRefusalsTest, WhatXmlAllowsAroundAndInsideARecordIsRead) {
  struct Accepted {
    const char* name;
    std::string text;
    std::string clientName;
  };
  const std::vector<Accepted> cases = {
      {"declaration and comment before",
       "<?xml version=\"1.0\"?>\n<!-- saved -->\n" + InRecord(TextField("a")) + "\n  ", "a"},
      {"comment and processing instruction inside",
       kOpen + "<!-- c --><?pi x?>" + TextField("a<!-- inner -->b") + kClose, "ab"},
      {"predefined entities", InRecord(TextField("&lt;&gt;&amp;&quot;&apos;")), "<>&\"'"},
      {"character references", InRecord(TextField("&#65;&#x42;&#x1F600;&#9;&#13;")),
       "AB\xf0\x9f\x98\x80\t\r"},
      {"CDATA", InRecord(TextField("<![CDATA[<&>]]>")), "<&>"},
      {"white space only", InRecord(TextField(" ")), " "},
      {"single quotes",
       "<record tag='0x3096446e'><field slot='20' hash='0xb304f6' ord='11' "
       "kind='string'>q</field></record>",
       "q"},
      {"spaces in tags",
       "<record  tag = \"0x3096446e\" ><field slot=\"20\" hash=\"0xb304f6\" "
       "ord=\"11\" kind=\"string\" >s</field ></record >",
       "s"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    Indexing::StreamInfo si;
    ASSERT_EQ(kCNOk, si.unserialize(c.text));
    EXPECT_EQ(c.clientName, si.clientName());
  }
}

// The reader takes our writer's own start tags from the scan and reads any
// other tag from the document: texts that mix both forms, in any proportion,
// must read as the writer's text does.
std::string Rewritten(const std::string& text, int every) {
  // Start-tag prefixes to look for; each match is copied, and some get two spaces inserted after
  // the element name.
  static const char* const kStarts[] = {"<field slot=", "<record tag=", "<v>", "<v/>", "<v enc="};
  std::string out;
  int seen = 0;
  for (size_t i = 0; i < text.size();) {
    bool rewritten = false;
    for (const char* start : kStarts) {
      const size_t n = std::strlen(start);
      if (text.compare(i, n, start) != 0) continue;
      // Length of the element name with its '<': 2 for the three v forms, otherwise the offset of
      // the first space, so 6 for '<field slot=' and 7 for '<record tag='.
      const size_t name = start[1] == 'v' ? 2 : std::strchr(start, ' ') - start;
      // seen counts every match, so with every 3 the 1st, 4th, 7th and later such matches are
      // rewritten and every 1 rewrites all. With every 0, seen is never incremented and no match
      // is rewritten.
      if (every != 0 && seen++ % every == 0) {
        out.append(text, i, name);
        out += "  ";  // a form the scan leaves to the document
        // The rest of the prefix follows the spaces, so '<field slot=' becomes '<field   slot='
        // and '<v/>' becomes '<v  />'.
        out.append(text, i + name, n - name);
      } else {
        out.append(text, i, n);
      }
      i += n;
      rewritten = true;
      break;
    }
    // Other bytes copy through one at a time. A matched prefix is skipped whole, so no match is
    // found again inside it.
    if (!rewritten) out += text[i++];
  }
  return out;
}

// Two registered classes are filled three levels deep with unknown fields and written compact and
// indented. Rewriting every 1st, 2nd, 3rd or 7th start tag must change the text; the ASSERT_NE
// proves at least one rewrite happened. The mixed text must still read back equal to the original.
TEST_F(CNMessageXmlRefusalsTest, TagsWrittenOtherwiseReadAsTheWritersTags) {
  for (const CNClassSpec* spec : {CNMessageRegistry::FindByTag(Indexing::IdxCommandList().getTag()),
                                  CNMessageRegistry::FindByTag(Indexing::StreamInfo().getTag())}) {
    std::unique_ptr<CNMessageBase> full(spec->create());
    idxtest::FillRecord(*full, 3, true, 5);
    for (bool indent : {false, true}) {
      std::string text;
      ASSERT_EQ(kCNOk, full->serialize(text, indent));
      for (int every : {1, 2, 3, 7}) {
        SCOPED_TRACE(std::string(spec->name) + " every " + std::to_string(every));
        const std::string mixed = Rewritten(text, every);
        ASSERT_NE(text, mixed);
        std::unique_ptr<CNMessageBase> back(spec->create());
        ASSERT_EQ(kCNOk, back->unserialize(mixed));
        EXPECT_EQ("", idxtest::RecordDiff(*full, *back));
      }
    }
  }
}

// Number attributes must read alike in the writer's form and the rewritten form. Leading zeros
// (even twenty digits for 1), upper-case 0X and digits, character references, -0 and -32768 are
// read, and the field then sets job id 42. A slot or hash above 32 bits and an ordinal outside
// -32768..32767 are structure errors.
TEST_F(CNMessageXmlRefusalsTest, NumbersInTagsReadAndRefusedAlikeInEveryForm) {
  struct Case {
    const char* name;
    std::string open;  // the field's start tag
    int result;
  };
  const std::vector<Case> cases = {
      {"leading zeros", "<field slot=\"0001\" hash=\"0x0009a9b8\" ord=\"007\" kind=\"int64\">",
       kCNOk},
      {"upper-case hex", "<field slot=\"1\" hash=\"0X9A9B8\" ord=\"1\" kind=\"int64\">", kCNOk},
      {"references", "<field slot=\"&#49;\" hash=\"0x9a9b&#56;\" ord=\"1\" kind=\"int64\">", kCNOk},
      {"negative zero ordinal", "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"-0\" kind=\"int64\">",
       kCNOk},
      {"lowest ordinal", "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"-32768\" kind=\"int64\">",
       kCNOk},
      {"slot above 32 bits",
       "<field slot=\"4294967296\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\">", kCNErrStructure},
      {"long slot",
       "<field slot=\"00000000000000000001\" hash=\"0x9a9b8\" ord=\"1\" kind=\"int64\">", kCNOk},
      {"hash above 32 bits", "<field slot=\"1\" hash=\"0x1000000000\" ord=\"1\" kind=\"int64\">",
       kCNErrStructure},
      {"ordinal above 16 bits", "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"32768\" kind=\"int64\">",
       kCNErrStructure},
      {"ordinal below 16 bits", "<field slot=\"1\" hash=\"0x9a9b8\" ord=\"-32769\" kind=\"int64\">",
       kCNErrStructure},
  };
  for (const Case& c : cases) {
    for (const std::string& open : {c.open, Rewritten(c.open, 1)}) {
      SCOPED_TRACE(std::string(c.name) + ": " + open);
      Indexing::StreamInfo si;
      ASSERT_EQ(c.result, si.unserialize(InRecord(open + "42</field>")));
      if (c.result == kCNOk) {
        EXPECT_EQ(42, si.jobId());
      }
    }
  }
  // The record tag obeys the same bounds: 0x13096446e has nine hex digits and needs 33 bits, while
  // '0x' has no digits. Both are refused with one space and with two after the element name.
  for (const std::string& tag : {std::string("0x13096446e"), std::string("0x")}) {
    for (const std::string& text :
         {"<record tag=\"" + tag + "\"/>", "<record  tag=\"" + tag + "\"/>"}) {
      SCOPED_TRACE(text);
      ExpectRefused({"tag", text, kCNErrStructure});
    }
  }
}

TEST_F(CNMessageXmlRefusalsTest, TheDensestRecordTextIsRead) {
  // Four bytes of text per element: the most document per byte a record
  // can need, which the parse's memory bound must allow.
  constexpr size_t kValues = 200000;
  // Opens a strings field at slot 500 inside the record, then drops kClose so the values go inside
  // the field.
  std::string text = InRecord("<field slot=\"500\" hash=\"0x1\" ord=\"1\" kind=\"strings\">");
  text.resize(text.size() - kClose.size());
  // Each <v/> is one empty string in the list, 4 bytes each, 800000 bytes of values in all.
  for (size_t i = 0; i < kValues; ++i) text += "<v/>";
  text += "</field>" + kClose;
  Indexing::StreamInfo si;
  ASSERT_EQ(kCNOk, si.unserialize(text));
  // The list is looked up by slot and hash; null would mean the field was not kept.
  const std::vector<std::string>* values = si.findstringlist(500, 0x1);
  ASSERT_NE(nullptr, values);
  EXPECT_EQ(kValues, values->size());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Set under AddressSanitizer or ThreadSanitizer, detected here through Clang's __has_feature.
#define IDX_NO_ADDRESS_LIMIT 1
#endif
#endif
#else
// Set when GCC's __SANITIZE_ADDRESS__ or __SANITIZE_THREAD__ macro is defined.
#define IDX_NO_ADDRESS_LIMIT 1
#endif

// Refused in a child whose address space is only a little larger than what
// it holds: before the scan, such a text cost pugixml about 16 bytes per
// byte before it was refused.
TEST_F(CNMessageXmlRefusalsTest, RefusingEmptyElementsCostsNoDocument) {
#ifdef IDX_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
  // 32 MiB of repeated units per text; the child's address-space limit leaves only twice that
  // above what it already maps.
  constexpr size_t kBytes = 32u << 20;
  struct Text {
    const char* name;
    std::string unit;
  };
  // Three structural refusals built from tiny elements; the v text opens with kOpen and never
  // closes the record.
  const std::vector<Text> texts = {{"foreign elements", "<a/>"},
                                   {"records side by side", kRoot},
                                   {"empty values in a record", "<v/>"}};
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    std::string text = t.unit == "<v/>" ? kOpen : "";
    text.reserve(kBytes + 64);
    while (text.size() < kBytes) text += t.unit;
    // Forking lets the limit bind only the child, and the parent reads the verdict from the exit
    // code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      long pages = 0;
      // The first number in /proc/self/statm is the process's total virtual size in pages.
      FILE* statm = std::fopen("/proc/self/statm", "r");
      // Codes 100 to 102 mark failures of the setup or of the check; _exit skips destructors and
      // atexit handlers, keeping test teardown out of the child.
      if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(100);
      std::fclose(statm);
      // For a child mapping 500 MB the limit is 500 MB plus 64 MiB, so a parse costing many bytes
      // of memory per input byte cannot fit.
      const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 2 * kBytes;
      const struct rlimit rl = {limit, limit};
      if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(101);
      Common::Ack ack;
      const CZoError error = ack.unserializeEx(text.data(), text.size());
      // Refused by the scan, which names the offset, not by running out of
      // memory in the parse.
      _exit(error.AsString().find("at offset") == std::string::npos ? 102 : ack.unserialize(text));
    }
    int status = 0;
    // The child must end by exiting, not by a signal. Its status, the low 8 bits of the exit
    // value, must equal the structure code.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(kCNErrStructure, WEXITSTATUS(status));
  }
#endif
}

}  // namespace
