#include "storage/IdxPathParser.h"

#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::DbIdentifier;
using I2::GetIdsFromPath;
using I2::IdxV2PathType;

// Every field set to a value no parse produces, so that a field the layout
// does not name shows as untouched.
DbIdentifier Marked() {
  DbIdentifier ids;
  ids.number = 4242;
  ids.id1 = "~1";
  ids.id2 = "~2";
  ids.id3 = "~3";
  ids.id4 = "~4";
  ids.id5 = "~5";
  ids.id6 = "~6";
  return ids;
}

std::vector<std::string> Fields(const DbIdentifier& ids) {
  return {std::to_string(ids.number), ids.id1, ids.id2, ids.id3, ids.id4, ids.id5, ids.id6};
}

struct ParseCase {
  const char* path;
  int type;
  // number, id1 .. id6 after the parse
  std::vector<std::string> expected;
};

TEST(IdxPathParserTest, EveryLayoutGivesItsIds) {
  const ParseCase cases[] = {
      // One-level database paths put the backup set into id2, not id1.
      {"/c/JxIdxDB/G", I2::DB_PATH_LEVEL1, {"4242", "~1", "G", "~3", "~4", "~5", "~6"}},
      {"/JxIdxDB/G", I2::DB_PATH_LEVEL1, {"4242", "~1", "G", "~3", "~4", "~5", "~6"}},
      {"/c/JxIdxDB/", I2::DB_PATH_LEVEL1, {"4242", "~1", "", "~3", "~4", "~5", "~6"}},
      {"/ic/JxIdxDB/BS1/DB1", I2::DB_PATH_LEVEL2, {"4242", "BS1", "DB1", "~3", "~4", "~5", "~6"}},
      {"/ic/JxIdxDB/BS1/DB1/V2",
       I2::DB_PATH_LEVEL3,
       {"4242", "BS1", "DB1", "V2", "~4", "~5", "~6"}},
      {"/ic/JxIdxDB/BS1/DB1/V2/C3",
       I2::DB_PATH_LEVEL4,
       {"4242", "BS1", "DB1", "V2", "C3", "~5", "~6"}},
      // The root before the area is not examined, whatever it holds.
      {"rel/JxIdxLogs/JxIdxDB/a/b", I2::DB_PATH_LEVEL2, {"4242", "a", "b", "~3", "~4", "~5", "~6"}},
      {"/r/JxIdxLogs/7/G/J12", I2::LOG_PATH_LEVEL3, {"7", "G", "~2", "~3", "~4", "J12", "~6"}},
      {"/r/JxIdxLogs/7/G", I2::LOG_PATH_LEVEL2, {"7", "G", "~2", "~3", "~4", "~5", "~6"}},
      {"/r/JxIdxReports/11/G/J42_snap",
       I2::REPORT_PATH_LEVEL3,
       {"11", "G", "~2", "~3", "~4", "J42_snap", "~6"}},
      {"/r/JxIdxReports/11/G", I2::REPORT_PATH_LEVEL2, {"11", "G", "~2", "~3", "~4", "~5", "~6"}},
      {"/r/JxIdxMaintenance/3/scan",
       I2::MAINTENANCE_PATH_LEVEL2,
       {"3", "scan", "~2", "~3", "~4", "~5", "~6"}},
      // Numeric levels read like atoi, clamped to the signed 32-bit range and
      // stored as their 32-bit pattern; no number is 0 and no error.
      {"/r/JxIdxLogs/x7/G", I2::LOG_PATH_LEVEL2, {"0", "G", "~2", "~3", "~4", "~5", "~6"}},
      {"/r/JxIdxLogs/12abc/G", I2::LOG_PATH_LEVEL2, {"12", "G", "~2", "~3", "~4", "~5", "~6"}},
      {"/r/JxIdxLogs/ +8/G", I2::LOG_PATH_LEVEL2, {"8", "G", "~2", "~3", "~4", "~5", "~6"}},
      {"/r/JxIdxLogs/-1/G", I2::LOG_PATH_LEVEL2, {"4294967295", "G", "~2", "~3", "~4", "~5", "~6"}},
      {"/r/JxIdxLogs/4294967296/G",
       I2::LOG_PATH_LEVEL2,
       {"2147483647", "G", "~2", "~3", "~4", "~5", "~6"}},
      {"/r/JxIdxLogs//G", I2::LOG_PATH_LEVEL2, {"0", "G", "~2", "~3", "~4", "~5", "~6"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " as type " + std::to_string(c.type));
    DbIdentifier ids = Marked();
    EXPECT_OK(GetIdsFromPath(c.path, ids, static_cast<IdxV2PathType>(c.type)));
    EXPECT_EQ(Fields(ids), c.expected);
  }
}

struct RefusalCase {
  const char* path;
  int type;
  bool untouched;  // whether the identifier must come back as it went in
};

TEST(IdxPathParserTest, RefusalsAreError22WithThePath) {
  const RefusalCase cases[] = {
      // No layout: nothing is written, whatever the path.
      {"/c/JxIdxDB/G", 5, true},
      {"/r/JxIdxLogs/7/G/J12", 5, true},
      {"/c/JxIdxDB/G", 10, true},
      {"/c/JxIdxDB/G", -1, true},
      {"/c/JxIdxDB/G", 1000, true},
      // Too few separators: the area must itself follow a '/'.
      {"JxIdxDB/G", I2::DB_PATH_LEVEL1, true},
      {"G", I2::DB_PATH_LEVEL1, true},
      {"", I2::DB_PATH_LEVEL1, true},
      {"/JxIdxDB/a/b/c", I2::DB_PATH_LEVEL4, true},
      {"JxIdxLogs/7/G/J12", I2::LOG_PATH_LEVEL3, true},
      // Wrong area: found only after the stores.
      {"/c/JxIdxDB/G", I2::DB_PATH_LEVEL2, false},
      {"/c/JxIdxDB/G/", I2::DB_PATH_LEVEL1, false},
      {"/c/jxidxdb/G", I2::DB_PATH_LEVEL1, false},
      {"/c/JxIdxDBx/G", I2::DB_PATH_LEVEL1, false},
      {"/r/JxIdxMaintenance/3/scan", I2::LOG_PATH_LEVEL2, false},
      {"/r/JxIdxLogs/7/G", I2::REPORT_PATH_LEVEL2, false},
      {"/r/JxIdxReports/7/G/J1", I2::LOG_PATH_LEVEL3, false},
      {"/r/JxIdxLogs/7/G/J1", I2::DB_PATH_LEVEL3, false},
      {"/r/JxIdxLogs/7/G", I2::MAINTENANCE_PATH_LEVEL2, false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " as type " + std::to_string(c.type));
    DbIdentifier ids = Marked();
    const CZoError error = GetIdsFromPath(c.path, ids, static_cast<IdxV2PathType>(c.type));
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(error),
              "Path [" + std::string(c.path) + "] not recognized or invalid.");
    if (c.untouched) {
      EXPECT_EQ(Fields(ids), Fields(Marked()));
    }
  }
}

TEST(IdxPathParserTest, WrongAreaLeavesTheLayoutsFieldsWritten) {
  DbIdentifier ids = Marked();
  EXPECT_TRUE(GetIdsFromPath("/c/JxIdxDB/G", ids, I2::DB_PATH_LEVEL2).IsError());
  EXPECT_EQ(Fields(ids),
            (std::vector<std::string>{"4242", "JxIdxDB", "G", "~3", "~4", "~5", "~6"}));
}

}  // namespace
