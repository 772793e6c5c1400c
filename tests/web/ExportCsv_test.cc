// The staging-file reader and the CSV-to-results converter of search
// exports: line scanning (quote-aware, final line), counting and restart
// positions, the field-splitting rule, the column table and the number rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Utils/ConfigLoader.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"
#include "web/ExportCsvFormat.h"
#include "web/FileReader.h"
#include "web/IdxCSVToSearchResp.h"

namespace idxtest {
namespace {

using DM2ContentIndexing::GResultItem;
using DM2ContentIndexing::JXSearchResp;

// Splits with both splitters, which must agree.
std::vector<std::string> Split(const std::string& line) {
  // SplitFields reuses the strings in `fields` and reports the number of fields in `count`, so the
  // vector may be longer than the line's field count; the resize drops those leftovers before the
  // comparison.
  std::vector<std::string> fields;
  size_t count = 0;
  ExportCsv::SplitFields(line.data(), line.size(), fields, count);
  fields.resize(count);
  std::vector<std::string_view> views;
  // The scratch string already holds text, so a view that showed stale scratch bytes instead of
  // this line's fields would make the two splitters disagree.
  std::string scratch = "left from an earlier line";
  ExportCsv::SplitFieldViews(line.data(), line.size(), views, scratch);
  EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), fields);
  return fields;
}

// The table is the rule itself, and it departs from RFC 4180 in several rows. For example,
// ab"c,d"e is one field abc,de, because a quote anywhere switches separators off until the next
// quote. "a""b" gives ab, a lone quote gives no field, and a,"  gives only a.
TEST(ExportCsvSplit, FollowsTheExportServersQuoteRule) {
  const std::string Q = "\"";
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,c", {"a", "", "c"}},
      {"a,b,", {"a", "b", ""}},
      {",", {"", ""}},
      {"", {}},
      {" ", {" "}},
      {"a," + Q + "b,c" + Q + ",d", {"a", "b,c", "d"}},
      {"ab" + Q + "c,d" + Q + "e", {"abc,de"}},
      {Q + "a" + Q + Q + "b" + Q, {"ab"}},
      {Q + Q + Q + "a" + Q + Q + Q, {Q + "a" + Q}},
      {Q + "a" + Q + Q + Q, {"a" + Q}},
      {Q + Q, {Q}},
      {"x," + Q + Q + ",y", {"x", Q, "y"}},
      {"a\r", {"a\r"}},
      {Q, {}},
      {Q + "a\nb" + Q + ",c", {"a\nb", "c"}},
      {"a,b" + Q, {"a", "b"}},
      {"a," + Q, {"a"}},
      {"a," + Q + ",", {"a", ","}},
      {"0123456789abcdefghij,0123456789abcdefghij" + Q + "x,y" + Q + "z,",
       {"0123456789abcdefghij", "0123456789abcdefghijx,yz", ""}},
      // Long fields, and quoted stretches of many separators.
      {std::string(63, 'a') + ",b", {std::string(63, 'a'), "b"}},
      {std::string(62, 'a') + "," + Q + std::string(70, 'b') + ",c" + Q + ",d",
       {std::string(62, 'a'), std::string(70, 'b') + ",c", "d"}},
      {Q + std::string(130, ',') + Q + Q + Q + ",", {std::string(130, ',') + Q, ""}},
      {std::string(127, 'a') + Q, {std::string(127, 'a')}},
  };
  for (const Case& c : cases) {
    // The line is traced so that a failing row names its input.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Split(c.line), c.fields);
  }
}

TEST(ExportCsvSplit, ReusesFieldStringsAcrossLines) {
  std::vector<std::string> fields;
  size_t count = 0;
  // A three-field line fills three strings; the one-field line after it reports count 1 and
  // overwrites the first string in place.
  ExportCsv::SplitFields("aaaa,bbbb,cccc", 14, fields, count);
  ExportCsv::SplitFields("x", 1, fields, count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(fields[0], "x");
}

// The converter is shared by the helpers; it keeps the header it has read until reInitialize, so
// helpers that expect a new header reset it first.
class ExportConverterTest : public PlatformTest {
 protected:
  // Converts a header and data lines; returns the response's items.
  std::vector<GResultItem> Convert(const std::vector<std::string>& lines) {
    // A new response per call, so the returned items are only those made from these lines.
    JXSearchResp response;
    EXPECT_OK(converter.convert(lines, response));
    std::vector<GResultItem> items;
    for (const GResultItem& item : response.resultSet().items()) items.push_back(item);
    return items;
  }
  GResultItem One(const std::string& header, const std::string& data) {
    // Dropping the kept header makes the first of the two lines the header again.
    converter.reInitialize();
    std::vector<GResultItem> items = Convert({header, data});
    EXPECT_EQ(items.size(), 1u);
    // A default item instead of indexing an empty vector when the count check has already failed.
    return items.empty() ? GResultItem() : items[0];
  }
  static std::vector<std::pair<std::string, std::string>> Extras(const GResultItem& item) {
    // The item's extra name/value pairs in stored order; empty when the item has no extra-field
    // list.
    std::vector<std::pair<std::string, std::string>> out;
    if (const auto* list = item.findExtraFields()) {
      for (const auto& entry : list->nameValueMaps()) out.emplace_back(entry.name(), entry.value());
    }
    return out;
  }
  CSVToSearchResp converter;
};

// CONTENTID and FOLDER are known columns and fill their fields; CUSTOM is not, and becomes a
// name/value pair. Details and AFILEID stay unset when no column of theirs is present.
TEST_F(ExportConverterTest, KnownColumnsFillFieldsAndOthersBecomeNameValues) {
  GResultItem item = One("CONTENTID,FOLDER,CUSTOM", "c1,d1,x1");
  EXPECT_EQ(item.contentId(), "c1");
  EXPECT_EQ(item.folder(), "d1");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Extras(item), (Pairs{{"CUSTOM", "x1"}}));
  EXPECT_FALSE(item.hasDetails());
  EXPECT_FALSE(item.hasAfileId());
}

TEST_F(ExportConverterTest, EveryFixedColumnReachesItsField) {
  const std::string header =
      "CONTENTID,TESSELNO,AFILEID,AFILEOFFSET,BACKUPTIME,DATE_DELETED,SIZEINKB,MODIFIEDTIME,LINKS,"
      "EMAIL_SUBJECT,FROM_DISPLAY,TO_DISPLAY,FOLDER,EMAIL_IMPORTANCE,CUSTODIAN,OWNER,JXSTUB,"
      "DATA_TYPE,APPID,PARENT_GUID,EMAIL_ATTACHMENTS,HAS_ATTACHMENT,EMAIL_MODIFIED_TIME,"
      "JX_TURBO_GUID,EXCH_MIGRATED,EXCH_MBX_PROPERTY_TYPE,SRC_APP_GUID,FAST_URL,TEAMS_GUID,"
      "TEAMS_ITEM_ID,TEAMS_ITEM_NAME,JX_OBJECT_GUID";
  const std::string data =
      "cid,7,8,9,10,11,12,13,lnk,subj,from,to,fold,2,cust,own,1,"
      "3,4,pg,att,yes,14,"
      "tg,5,6,sag,url,tguid,"
      "tid,tname,og";
  // Every column is known, so no extras are expected. EXCH_MIGRATED's value 5 comes out as 1 under
  // the flag rule, and the numeric texts fill the integer fields.
  GResultItem item = One(header, data);
  EXPECT_EQ(item.contentId(), "cid");
  EXPECT_EQ(item.tesselNumber(), 7);
  EXPECT_EQ(item.afileId(), 8);
  EXPECT_EQ(item.afileOffset(), 9);
  EXPECT_EQ(item.backupTime(), 10);
  EXPECT_EQ(item.dateDeleted(), 11);
  EXPECT_EQ(item.sizeInKB(), 12);
  EXPECT_EQ(item.modifiedTime(), 13);
  const auto& p = item.details().properties();
  EXPECT_EQ(p.links(), "lnk");
  EXPECT_EQ(p.subject(), "subj");
  EXPECT_EQ(p.fromDisplay(), "from");
  EXPECT_EQ(p.toDisplay(), "to");
  EXPECT_EQ(item.folder(), "fold");
  EXPECT_EQ(p.importance(), 2);
  EXPECT_EQ(p.custodian(), "cust");
  EXPECT_EQ(p.owner(), "own");
  EXPECT_EQ(item.details().flags().isStub(), 1);
  EXPECT_EQ(item.dataType(), 3);
  EXPECT_EQ(item.appId(), 4);
  EXPECT_EQ(item.parentGuid(), "pg");
  EXPECT_EQ(p.attachments(), "att");
  EXPECT_EQ(p.hasAttachment(), "yes");
  EXPECT_EQ(p.emailModifiedTime(), 14);
  EXPECT_EQ(item.turboGuid(), "tg");
  EXPECT_EQ(p.exchMigrated(), 1);
  EXPECT_EQ(p.mailboxPropertyType(), 6);
  EXPECT_EQ(p.sourceAppGuid(), "sag");
  EXPECT_EQ(item.fastUrl(), "url");
  EXPECT_EQ(item.details().teamsItem().teams().teamsGuid(), "tguid");
  EXPECT_EQ(item.details().teamsItem().itemId(), "tid");
  EXPECT_EQ(item.details().teamsItem().itemName(), "tname");
  EXPECT_EQ(item.objectGuid(), "og");
  EXPECT_TRUE(Extras(item).empty());
}

// The expected values spell out the number rules. Leading digits are read and trailing junk is
// ignored (12abc gives 12). Leading blanks and a plus sign are accepted. True and FALSE in any
// case give 1 and 0, and any other text gives 0. BACKUPTIME saturates at the 32-bit bounds, so
// 4294967296 gives 2147483647; AFILEID and SIZEINKB saturate at the 64-bit bounds.
TEST_F(ExportConverterTest, NumberRules) {
  struct Case {
    std::string column, text;
    int64_t expected;
  } cases[] = {
      {"TESSELNO", "12abc", 12},
      {"TESSELNO", "-5", -5},
      {"TESSELNO", "True", 1},
      {"TESSELNO", "FALSE", 0},
      {"TESSELNO", "", 0},
      {"TESSELNO", "  +42", 42},
      {"TESSELNO", "abc", 0},
      {"BACKUPTIME", "4294967296", 2147483647},
      {"BACKUPTIME", "-4294967296", -2147483648LL},
      {"AFILEID", "4294967296", 4294967296LL},
      {"AFILEID", "99999999999999999999", INT64_MAX},
      {"AFILEID", "-99999999999999999999", INT64_MIN},
      {"SIZEINKB", "-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + "=" + c.text);
    // The extra X column keeps the empty-text case a line of two fields (",x") rather than an
    // empty line, which would give an empty item.
    GResultItem item = One(c.column + ",X", c.text + ",x");
    int64_t got = c.column == "TESSELNO"     ? item.tesselNumber()
                  : c.column == "BACKUPTIME" ? item.backupTime()
                  : c.column == "AFILEID"    ? item.afileId()
                                             : item.sizeInKB();
    EXPECT_EQ(got, c.expected);
  }
  // stringToInt saturates to the int range as BACKUPTIME does, and stringToLL reads TRUE as 1.
  EXPECT_EQ(stringToInt("4294967296"), 2147483647);
  EXPECT_EQ(stringToLL("TRUE"), 1);
}

TEST_F(ExportConverterTest, FlagColumns) {
  struct Case {
    std::string text;
    int64_t stub;
  } cases[] = {{"true", 1}, {"TrUe", 1}, {"2", 1}, {"0", 0}, {"false", 0}, {"abc", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(One("JXSTUB", c.text).details().flags().isStub(), c.stub);
    EXPECT_EQ(One("EXCH_MIGRATED", c.text).details().properties().exchMigrated(), c.stub);
  }
}

TEST_F(ExportConverterTest, CiStateSetsTheFlagOnlyForItsTwoTexts) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Only the exact texts 3334 and 3335 set ciStateFlag. The value is kept as a name/value pair
  // even when the flag is set.
  for (const char* text : {"3334", "3335"}) {
    GResultItem item = One("CISTATE", text);
    EXPECT_EQ(item.details().flags().ciStateFlag(), 1);
    EXPECT_EQ(Extras(item), (Pairs{{"CISTATE", text}}));
  }
  // A leading blank or an extra digit sets no flag and creates no details at all.
  for (const char* text : {"3336", " 3334", "33345"}) {
    GResultItem item = One("CISTATE", text);
    EXPECT_FALSE(item.hasDetails()) << text;
    EXPECT_EQ(Extras(item), (Pairs{{"CISTATE", text}}));
  }
}

TEST_F(ExportConverterTest, ShortLongAndEmptyLines) {
  converter.reInitialize();
  // Four data lines give four items. The short line leaves FOLDER and OWNER unset, the empty line
  // gives an empty item, and values beyond the three columns are dropped rather than kept as
  // extras.
  std::vector<GResultItem> items =
      Convert({"CONTENTID,FOLDER,OWNER", "c1", "", "c3,f3,o3,extra1,extra2", "c4,f4"});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].contentId(), "c1");
  EXPECT_FALSE(items[0].hasFolder());
  EXPECT_FALSE(items[0].hasDetails());
  EXPECT_TRUE(items[1].empty());
  EXPECT_EQ(items[2].details().properties().owner(), "o3");
  EXPECT_TRUE(Extras(items[2]).empty());
  EXPECT_EQ(items[3].folder(), "f4");
}

TEST_F(ExportConverterTest, HeaderEdgeCases) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A trailing comma gives a column with an empty name.
  EXPECT_EQ(Extras(One("CONTENTID,", "c,v")), (Pairs{{"", "v"}}));
  // A carriage return stays on the last name and the last value.
  GResultItem item = One("CONTENTID,OWNER\r", "c,o\r");
  EXPECT_EQ(item.contentId(), "c");
  EXPECT_EQ(Extras(item), (Pairs{{"OWNER\r", "o\r"}}));
  // An empty first line holds no column: the next line is the header.
  converter.reInitialize();
  // The empty first line is skipped as a header, so CONTENTID becomes the header and c1 the only
  // data line.
  std::vector<GResultItem> items = Convert({"", "CONTENTID", "c1"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].contentId(), "c1");
  // A NUL cuts both the column name and the value.
  item = One(std::string("FOLDER\0junk", 11), std::string("f\0rest", 6));
  EXPECT_EQ(item.folder(), "f");
}

TEST_F(ExportConverterTest, HeaderIsKeptAcrossCallsUntilDropped) {
  converter.reInitialize();
  JXSearchResp response;
  // No lines leave the response without a result set. A call holding only the header gives no
  // item, and the data lines of later calls append to the same response: a, b, c.
  ASSERT_OK(converter.convert({}, response));
  EXPECT_FALSE(response.hasResultSet());
  ASSERT_OK(converter.convert({"CONTENTID"}, response));
  ASSERT_OK(converter.convert({"a", "b"}, response));
  ASSERT_OK(converter.convert({"c"}, response));
  EXPECT_EQ(response.resultSet().items().size(), 3u);
  // After reInitialize, FOLDER is read as the new header and d is appended as the fourth item,
  // keeping the three before it.
  converter.reInitialize();
  ASSERT_OK(converter.convert({"FOLDER", "d"}, response));
  ASSERT_EQ(response.resultSet().items().size(), 4u);
  EXPECT_EQ(response.resultSet().items()[3].folder(), "d");
}

// A line with a value for every column is converted from a copy of the
// header's empty item; it must give the very item that storing each value
// into a new item gives.
TEST_F(ExportConverterTest, ALineWithEveryValueGivesTheItemBuiltFieldByField) {
  const std::string Q = "\"";
  struct Case {
    const char* name;
    std::string header, line;
  } cases[] = {
      {"fixed and extra columns", "CONTENTID,FOLDER,CUSTOM,OWNER,OTHER", "c,f,x,o,y"},
      {"flags", "JXSTUB,CISTATE,EXCH_MIGRATED,X", "1,3334,true,x"},
      {"ci state without its text", "CISTATE,CONTENTID", "3336,c"},
      {"ci state without other details", "CONTENTID,CISTATE", "c,3335"},
      {"repeated columns", "FOLDER,X,FOLDER,X,CISTATE,CISTATE", "f1,x1,f2,x2,3334,1"},
      {"values beyond the header", "CONTENTID,X", "c,x,more,more"},
      {"empty values", "CONTENTID,TESSELNO,X,TEAMS_ITEM_ID", ",,,"},
      {"quoted values", "FOLDER,X,SIZEINKB", Q + "a,b" + Q + "," + Q + Q + ",1" + Q + "2" + Q},
      {"a NUL in a value", "FOLDER,X,APPID",
       std::string("f\0g,x\0y,4\0"
                   "5",
                   11)},
      {"every fixed column",
       "CONTENTID,TESSELNO,AFILEID,AFILEOFFSET,BACKUPTIME,DATE_DELETED,SIZEINKB,MODIFIEDTIME,"
       "LINKS,EMAIL_SUBJECT,FROM_DISPLAY,TO_DISPLAY,FOLDER,EMAIL_IMPORTANCE,CUSTODIAN,OWNER,"
       "JXSTUB,DATA_TYPE,APPID,PARENT_GUID,EMAIL_ATTACHMENTS,HAS_ATTACHMENT,EMAIL_MODIFIED_TIME,"
       "JX_TURBO_GUID,EXCH_MIGRATED,EXCH_MBX_PROPERTY_TYPE,SRC_APP_GUID,FAST_URL,TEAMS_GUID,"
       "TEAMS_ITEM_ID,TEAMS_ITEM_NAME,JX_OBJECT_GUID,CISTATE,Z",
       "cid,7,8,9,10,11,12,13,lnk,subj,from,to,fold,2,cust,own,1,3,4,pg,att,yes,14,tg,5,6,sag,"
       "url,tguid,tid,tname,og,3334,z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two lines, so the second item is made after the first has been
    // changed by its own values.
    converter.reInitialize();
    // The same line twice, so the second item comes from the copied empty item after the first
    // item has taken its own values.
    std::vector<GResultItem> items = Convert({c.header, c.line, c.line});
    ASSERT_EQ(items.size(), 2u);
    // The expected item is built with the same splitter and populateGResultItem, pair by pair, up
    // to the shorter of the two lists, so values beyond the header are dropped just as convert
    // drops them.
    std::vector<std::string> columns = Split(c.header);
    std::vector<std::string> values = Split(c.line);
    GResultItem expected;
    for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
      // The value is cut at its first NUL, as the converter cuts it; with no NUL, find gives npos
      // and substr keeps the whole value.
      const std::string value = values[i].substr(0, values[i].find('\0'));
      ASSERT_OK(converter.populateGResultItem(columns[i], value, expected));
    }
    for (const GResultItem& item : items) {
      std::string got, want;
      // The serialized texts only feed the failure message; operator== decides the check.
      EXPECT_EQ(item.serialize(got, false), 0);
      EXPECT_EQ(expected.serialize(want, false), 0);
      EXPECT_TRUE(item == expected) << got << "\n" << want;
    }
  }
}

// A page converted into a response that still holds an earlier page's items
// (refilled in place) must give what a new, empty response gets, whatever
// the pages before it looked like and whatever the response's owner did to
// its items in between.
TEST_F(ExportConverterTest, ARefilledPageEqualsThePageInANewResponse) {
  const std::string Q = "\"";
  const std::string longText(40, 'v');
  using Mutation = void (*)(JXSearchResp&);
  struct Step {
    const char* name;
    std::vector<std::string> lines;
    Mutation change = nullptr;  // applied to the kept response before the page
  };
  struct Header {
    const char* name;
    std::string header;
    // Lines of every column: long, empty and quoted values, the CISTATE texts.
    std::vector<std::string> full;
    std::string shortLine;
  } headers[] = {
      {"flags and extras",
       "CONTENTID,FOLDER,JXSTUB,CISTATE,CUSTOM,SIZEINKB,OWNER,TEAMS_GUID",
       {"c1," + longText + ",1,3334," + longText + ",12,o1,t1", "c2,,0,3336,,x,," + longText,
        "c3," + Q + "a,b" + Q + ",true,3335,y,-5,o3,", ",,,,,,,"},
       "c9,f9"},
      {"ci state without other details",
       "CONTENTID,CISTATE,X",
       {"c1,3334,x1", "c2,3336," + longText, "c3,3335,", "c4,,x4"},
       "c9"},
      {"extras only", "A,B,C", {"a,b,c", longText + ",,", ",," + longText, "a,b,c,beyond"}, ","},
  };
  for (const Header& h : headers) {
    SCOPED_TRACE(h.name);
    const auto& f = h.full;
    // The steps run in order on one kept response, so each page refills the items the step before
    // left: longer, shorter and empty pages, then pages after the owner changed or cleared items.
    Step steps[] = {
        {"first page", {f[0], f[1], f[2]}},
        {"longer page", {f[3], f[2], f[1], f[0], f[0]}},
        {"shorter page", {f[1], f[0]}},
        {"short and empty lines", {h.shortLine, "", f[0]}},
        {"full lines over short ones", {f[2], f[3], f[1], f[0]}},
        {"an empty page", {}},
        {"after the empty page", {f[0], f[3]}},
        {"values changed by the owner",
         {f[0], f[1]},
         [](JXSearchResp& r) {
           GResultItem& item = r.resultSet().mutableItems()[0];
           item.setContentId("changed");
           item.setFolder(std::string(100, 'f'));
           if (item.hasExtraFields() && !item.extraFields().nameValueMaps().empty()) {
             item.extraFields().mutableNameValueMaps()[0].setName("renamed");
           }
         }},
        {"layout changed by the owner",
         {f[1], f[2], f[3]},
         [](JXSearchResp& r) {
           auto items = r.resultSet().mutableItems();
           items[0].clearContentId();
           items[0].setAppId(5);
           items[1].extraFields().mutableNameValueMaps().appendNew().setName("added");
           items[1].details().flags().setCiStateFlag(1);
           items[1].details().teamsItem().setItemId("id");
         }},
        {"an item of the response replaced",
         {f[0], f[0]},
         [](JXSearchResp& r) { r.resultSet().mutableItems()[1].clear(); }},
    };
    // The header is converted as a page of its own into the kept response and yields no item. The
    // reference converter gets the same header through populateHeader, and then converts each step
    // into a new response.
    converter.reInitialize();
    JXSearchResp kept;
    CSVToSearchResp::Page headerPage = converter.beginPage(kept, true);
    ASSERT_OK(converter.convertLine(h.header, headerPage));
    converter.endPage(headerPage);
    EXPECT_TRUE(kept.empty());
    CSVToSearchResp fresh;
    ASSERT_OK(fresh.populateHeader(h.header));
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      // The change runs only when the kept response has a result set to change.
      if (step.change != nullptr && kept.findResultSet() != nullptr) step.change(kept);
      JXSearchResp expected;
      ASSERT_OK(fresh.convert(step.lines, expected));
      // The second argument true refills the response's items in place; false, as in the next
      // test, appends after them.
      CSVToSearchResp::Page page = converter.beginPage(kept, true);
      for (const std::string& line : step.lines) ASSERT_OK(converter.convertLine(line, page));
      converter.endPage(page);
      std::string got, want;
      EXPECT_EQ(kept.serialize(got, false), 0);
      EXPECT_EQ(expected.serialize(want, false), 0);
      EXPECT_EQ(got, want);
      EXPECT_TRUE(kept == expected);
    }
  }
}

// Pages that append (the default) keep what the response held.
TEST_F(ExportConverterTest, AnAppendingPageKeepsTheItemsBeforeIt) {
  JXSearchResp response;
  // convert reads the header and makes a and b. The page begun with false then uses that kept
  // header and appends c after them.
  ASSERT_OK(converter.convert({"CONTENTID", "a", "b"}, response));
  CSVToSearchResp::Page page = converter.beginPage(response, false);
  ASSERT_OK(converter.convertLine("c", page));
  converter.endPage(page);
  std::vector<std::string> ids;
  for (const GResultItem& item : response.resultSet().items()) ids.push_back(item.contentId());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ExportUrlDecode, DecodesPercentPairsAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  } cases[] = {{"a%20b%2Fc", "a b/c"}, {"a+b", "a+b"}, {"100%", "100%"}, {"%4", "%4"},
               {"%zz1", "%zz1"},       {"%41%", "A%"}, {"", ""},         {"%2f", "/"}};
  for (const Case& c : cases) EXPECT_EQ(urlDecode(c.in), c.out) << c.in;
}

class StagingFileReaderTest : public PlatformTest {
 protected:
  // A binary, truncating stream writes exactly the given bytes over any earlier test file,
  // carriage returns included.
  std::string Write(const std::string& content) {
    std::string path = root() + "/staging.csv";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
  }
  // Pages are read until `more` is false. The empty-page check also ends the loop if `more` stays
  // true while nothing comes back.
  static std::vector<std::string> ReadAll(FileReader& reader, int32_t page) {
    std::vector<std::string> all, lines;
    bool more = true;
    while (more) {
      EXPECT_OK(reader.readFromFile(page, lines, more));
      all.insert(all.end(), lines.begin(), lines.end());
      if (lines.empty()) break;
    }
    return all;
  }
};

// FindTotalRecords counts data lines without the header. A final line without a line feed counts,
// a quoted line feed stays inside its record, and the two empty lines of H\n\n\n are two records.
// The count starts at 99 to show that it is overwritten.
TEST_F(StagingFileReaderTest, CountsAndReadsTheSameLines) {
  const std::string Q = "\"";
  struct Case {
    const char* name;
    std::string content;
    uint64_t records;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", 0, {}},
      {"header only", "H\n", 0, {"H"}},
      {"header without line feed", "H", 0, {"H"}},
      {"last line without line feed", "H\nr1\nr2", 2, {"H", "r1", "r2"}},
      {"carriage returns stay", "H\r\nr1\r\n", 1, {"H\r", "r1\r"}},
      {"quoted line feed",
       "H\n" + Q + "a\nb" + Q + ",c\nr2\n",
       2,
       {"H", Q + "a\nb" + Q + ",c", "r2"}},
      {"doubled quotes", "H\n" + Q + Q + "\nr2\n", 2, {"H", Q + Q, "r2"}},
      {"empty lines count", "H\n\n\n", 2, {"H", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileReader reader;
    // The reader is told not to remove the file after use, so the file stays in place for the
    // checks.
    reader.SetDeleteStagingFileAfterUseFlag(false);
    reader.setFileName(Write(c.content));
    uint64_t records = 99;
    ASSERT_OK(reader.FindTotalRecords(records));
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(ReadAll(reader, 2), c.lines);
  }
}

TEST_F(StagingFileReaderTest, LinesLongerThanOneReadBlock) {
  // A 3 MiB line, and a quoted line of just over 2 MiB holding a line feed, must each come out
  // whole; the three records are those two and end.
  std::string big(3u << 20, 'x');
  std::string quoted = "\"" + std::string(1u << 20, 'y') + "\n" + std::string(1u << 20, 'z') + "\"";
  FileReader reader;
  reader.SetDeleteStagingFileAfterUseFlag(false);
  reader.setFileName(Write("H\n" + big + "\n" + quoted + "\nend"));
  uint64_t records = 0;
  ASSERT_OK(reader.FindTotalRecords(records));
  EXPECT_EQ(records, 3u);
  std::vector<std::string> lines = ReadAll(reader, 10);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], big);
  EXPECT_EQ(lines[2], quoted);
  EXPECT_EQ(lines[3], "end");
}

// Lines of many lengths, some with quoted line feeds, over several read
// blocks: every block end falls inside some line, and some inside quotes.
TEST_F(StagingFileReaderTest, LinesAcrossReadBlockEnds) {
  std::vector<std::string> lines = {"H"};
  std::string content = "H\n";
  for (int i = 1; content.size() < (3u << 20); ++i) {
    // Line lengths cycle through 0 to 3000 by steps of 37, every third line holds two quoted line
    // feeds, and lines are added until the content reaches 3 MiB.
    std::string line = "r" + std::to_string(i) + ",\"" + std::string(i * 37 % 3001, 'a') +
                       (i % 3 == 0 ? "\n\n" : "") + "\"," + std::string(i % 7, 'b');
    lines.push_back(line);
    content += line + "\n";
  }
  content.pop_back();  // the last line ends without a line feed
  const std::string file = Write(content);
  FileReader reader;
  reader.SetDeleteStagingFileAfterUseFlag(false);
  reader.setFileName(file);
  uint64_t records = 0;
  ASSERT_OK(reader.FindTotalRecords(records));
  EXPECT_EQ(records, lines.size() - 1);
  // A page size of 333 lines makes page ends fall at uneven places.
  EXPECT_TRUE(ReadAll(reader, 333) == lines);
  // The views of nextLine, from a fresh reader and after a restart position.
  for (uint64_t record : {uint64_t{0}, uint64_t{1}, records / 2, records}) {
    SCOPED_TRACE(record);
    FileReader views;
    views.SetDeleteStagingFileAfterUseFlag(false);
    views.setFileName(file);
    std::string header;
    if (record > 0) {
      ASSERT_OK(views.GotoRecord(record, header));
      EXPECT_EQ(header, "H");
    }
    ASSERT_OK(views.openForPage());
    std::vector<std::string> got;
    std::string_view line;
    CZoError failed;
    while (views.nextLine(line, failed)) got.emplace_back(line);
    // nextLine returns false both at the end and on an error; `failed` tells the two apart.
    ASSERT_OK(failed);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), lines.begin() + record, lines.end()));
    EXPECT_EQ(got.size(), lines.size() - record);
  }
}

// A line longer than the limit refuses the file in the count, in a restart
// position and in a page read, wherever the line lies and however it is
// made long (a quote that never closes); a line at the limit is a line.
TEST_F(StagingFileReaderTest, ALineLongerThanTheLimitIsRefused) {
  JXPlatformInfo store;
  // The limit setting is stored as 3000 bytes, and the test requires setString to return nonzero.
  ASSERT_NE(store.setString("~Platform", FileReader::kMaxLineSetting, "3000", 4), 0);
  const std::string atLimit(3000, 'a');
  const std::string Q = "\"";
  struct Case {
    const char* name;
    std::string content;
    bool refused;
  } cases[] = {
      {"a line at the limit", "H\nr1\n" + atLimit + "\nr3\n", false},
      {"one byte more", "H\nr1\n" + atLimit + "b\nr3\n", true},
      {"longer than a read block", "H\nr1\n" + std::string(3u << 20, 'c') + "\nr3\n", true},
      {"a quote that never closes",
       "H\nr1\n" + Q + "x\n" + std::string(400, 'd') + "\n" + std::string(3000, 'e') + "\n", true},
      {"the last line, without a line feed", "H\nr1\nr2\n" + atLimit + "f", true},
      {"a long header", atLimit + "H\nr1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write(c.content);
    FileReader reader;
    reader.SetDeleteStagingFileAfterUseFlag(false);
    reader.setFileName(file);
    uint64_t records = 0;
    CZoError counted = reader.FindTotalRecords(records);
    std::vector<std::string> lines;
    bool more = true;
    // All three calls run on one reader, one after another, and are checked only afterwards. Under
    // the limit, the file gives three records, four lines with the header, and record 4 as one
    // past the last.
    CZoError read = reader.readFromFile(10, lines, more);
    std::string header;
    CZoError positioned = reader.GotoRecord(4, header);
    if (!c.refused) {
      ASSERT_OK(counted);
      EXPECT_EQ(records, 3u);
      ASSERT_OK(read);
      EXPECT_EQ(lines.size(), 4u);
      ASSERT_OK(positioned);
      continue;
    }
    for (const CZoError* error : {&counted, &read, &positioned}) {
      EXPECT_NE(error->AsString().find("A line of the staging file is longer than 3000 bytes "
                                       "(exportMaxLineBytes)."),
                std::string::npos)
          << error->AsString();
    }
    // A refused page hands out no line and reports no more.
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(more);
  }
}

TEST_F(StagingFileReaderTest, PagesReportMoreWhenFilled) {
  FileReader reader;
  reader.SetDeleteStagingFileAfterUseFlag(false);
  reader.setFileName(Write("H\nr1\nr2\n"));
  std::vector<std::string> lines;
  bool more = false;
  // Three lines fill a page of 3, so `more` is true even though nothing is left. Only the next,
  // empty page reports false, and a page size of 0 reports false as well.
  ASSERT_OK(reader.readFromFile(3, lines, more));
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(more);
  ASSERT_OK(reader.readFromFile(3, lines, more));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(more);
  ASSERT_OK(reader.readFromFile(0, lines, more));
  EXPECT_FALSE(more);
}

TEST_F(StagingFileReaderTest, GotoRecordPositionsBeforeTheRecord) {
  const std::string file = Write("H\nr1\n\"q\nq\"\nr3\n");
  struct Case {
    uint64_t record;
    bool ok;
    std::string next;
  } cases[] = {
      {1, true, "r1"}, {2, true, "\"q\nq\""}, {3, true, "r3"}, {4, true, ""}, {5, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    FileReader reader;
    reader.SetDeleteStagingFileAfterUseFlag(false);
    reader.setFileName(file);
    std::string header;
    CZoError error = reader.GotoRecord(c.record, header);
    ASSERT_EQ(error.IsError(), !c.ok) << error.AsString();
    if (!c.ok) {
      EXPECT_NE(error.AsString().find("Error in going to record number."), std::string::npos);
      continue;
    }
    EXPECT_EQ(header, "H");
    std::vector<std::string> lines;
    bool more = false;
    ASSERT_OK(reader.readFromFile(1, lines, more));
    EXPECT_EQ(lines.empty() ? std::string() : lines[0], c.next);
  }
}

// For a missing file, GotoRecord and readFromFile fail with the open error and log it, while
// FindTotalRecords succeeds with 0. On an empty file, GotoRecord(0) fails to get the header.
TEST_F(StagingFileReaderTest, OpenFailures) {
  FileReader reader;
  reader.setFileName(root() + "/missing.csv");
  std::string header;
  CZoError error = reader.GotoRecord(1, header);
  EXPECT_NE(error.AsString().find("Error in Opening the staging file."), std::string::npos);
  std::vector<std::string> lines;
  bool more = true;
  error = reader.readFromFile(5, lines, more);
  EXPECT_NE(error.AsString().find("Error in Opening the staging file."), std::string::npos);
  EXPECT_FALSE(more);
  EXPECT_TRUE(m_log->Contains("Error in opening staging file"));
  uint64_t records = 7;
  ASSERT_OK(reader.FindTotalRecords(records));
  EXPECT_EQ(records, 0u);
  reader.setFileName(Write(""));
  error = reader.GotoRecord(0, header);
  EXPECT_NE(error.AsString().find("Error in getting header."), std::string::npos);
}

TEST_F(StagingFileReaderTest, RemovalFollowsTheSettingAndTheFlag) {
  struct Case {
    const char* setting;  // null: not stored (default 1)
    bool deleteAfterUse;
    bool removed;
  } cases[] = {{nullptr, true, true}, {"0", true, false}, {"1", false, false}, {"-3", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "default");
    // Resetting before each case, and again after the loop, keeps one case's stored setting from
    // carrying over into the next case or later tests.
    FileReader::ResetCleanupSettingForTesting();
    JXPlatformInfo store;
    if (c.setting) {
      ASSERT_NE(
          store.setRegString("~Indexing", "INDEXSERVER_EXCHANGE_CLEANUP_EXPORT_RESULTS", c.setting),
          0);
    } else {
      (void)store.delRegField("~Indexing", "INDEXSERVER_EXCHANGE_CLEANUP_EXPORT_RESULTS");
    }
    std::string path = Write("H\nr\n");
    FileReader reader;
    reader.SetDeleteStagingFileAfterUseFlag(c.deleteAfterUse);
    reader.setFileName(path);
    std::vector<std::string> lines;
    bool more = false;
    ASSERT_OK(reader.readFromFile(1, lines, more));
    ASSERT_OK(reader.deleteExportResultFile(0, path));
    EXPECT_EQ(std::ifstream(path).good(), !c.removed);
    // The stream is closed: the next read starts again at the header.
    if (!c.removed) {
      ASSERT_OK(reader.readFromFile(1, lines, more));
      EXPECT_EQ(lines, std::vector<std::string>{"H"});
    }
  }
  FileReader::ResetCleanupSettingForTesting();
}

TEST_F(StagingFileReaderTest, NameLiesInsideTheTemporaryDirectory) {
  // The name must end with the clock's WallSeconds, so it is built from that clock's wall time.
  ManualClock clock;
  std::string name;
  ASSERT_OK(FileReader::getExportResultFileName(42, name));
  JXPI_Base base;
  const std::string temp = base.getOrvexTempDirectory();
  // The name starts with the temporary directory, then /42_, where 42 is the number passed in, and
  // it holds no backslash.
  ASSERT_EQ(name.compare(0, temp.size() + 4, temp + "/42_"), 0) << name;
  EXPECT_EQ(name.find('\\'), std::string::npos);
  const std::string suffix = "_" + std::to_string(clock.WallSeconds()) + "_ExportResult.txt";
  EXPECT_EQ(name.compare(name.size() - suffix.size(), suffix.size(), suffix), 0) << name;
}

}  // namespace
}  // namespace idxtest
