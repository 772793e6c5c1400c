/*
 * Tests TranslateIndexCacheNetworkMacro, which turns a path starting with %IDXCHE% and a client
 * name into a path under that client's cache directories, read from the platform settings the
 * fixture writes under ~Machines\<client>. The expected results send JxIdxLogs, JxIdxLiveLogs,
 * JxIdxMaintenance, JxIdxReports, RemoteFileCache and JxIdxLogsOld (matched case-sensitively) to
 * INDEXLOGSCACHE, or to INDEXCACHE when the client has no logs cache, and every other area to
 * INDEXCACHE. Paths without the macro pass unchanged, while inputs shorter than 9 characters,
 * unknown clients and paths with ".." or an embedded NUL are refused and leave the output string
 * as it was.
 */
#include "storage/IndexCacheMacro.h"

#include <gtest/gtest.h>

#include "platform/base/FXErrorUtil.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::Utils::TranslateIndexCacheNetworkMacro;

class IndexCacheMacroTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // c1 has both caches; the trailing '/' of its logs cache is not doubled in the results below.
    Set("~Machines\\c1", "INDEXCACHE", "/ic/c1");
    Set("~Machines\\c1", "INDEXLOGSCACHE", "/logs/c1/");
    // c2 has an index cache only: its logs live there too.
    Set("~Machines\\c2", "INDEXCACHE", "/ic/c2");
  }
  void Set(const std::string& section, const char* name, const std::string& value) {
    JXPlatformInfo store;
    // The fixture writes its settings through the platform store itself, the same store the
    // translation reads.
    ASSERT_TRUE(store.setRegString(section.c_str(), name, value.c_str()));
  }
};

TEST_F(IndexCacheMacroTest, Translations) {
  struct Case {
    std::string path;
    std::string client;
    int code;  // 0: success
    std::string out;
  } cases[] = {
      // Not a macro path: unchanged, but never shorter than 9 characters.
      {"/tmp", "c1", 160, ""},
      {"12345678", "c1", 160, ""},
      {"", "c1", 160, ""},
      {"/tmp/abcd", "c1", 0, "/tmp/abcd"},
      {"/opt/index/x", "nobody", 0, "/opt/index/x"},
      {"%idxche%/JxIdxLogs/1", "c1", 0, "%idxche%/JxIdxLogs/1"},
      {"%IDXCHE%", "c1", 160, ""},
      // The logs cache.
      {"%IDXCHE%/JxIdxLogs/2/g1", "c1", 0, "/logs/c1/JxIdxLogs/2/g1"},
      {"%IDXCHE%/JxIdxLiveLogs/x", "c1", 0, "/logs/c1/JxIdxLiveLogs/x"},
      {"%IDXCHE%/JxIdxMaintenance", "c1", 0, "/logs/c1/JxIdxMaintenance"},
      {"%IDXCHE%/JxIdxReports/r", "c1", 0, "/logs/c1/JxIdxReports/r"},
      {"%IDXCHE%/RemoteFileCache", "c1", 0, "/logs/c1/RemoteFileCache"},
      {"%IDXCHE%/JxIdxLogsOld/x", "c1", 0, "/logs/c1/JxIdxLogsOld/x"},
      {"%IDXCHE%/JxIdxLogs/1", "c2", 0, "/ic/c2/JxIdxLogs/1"},
      // The index cache; any separator character.
      {"%IDXCHE%\\JxIdxDB/g1", "c1", 0, "/ic/c1/JxIdxDB/g1"},
      {"%IDXCHE%/JxIdxExLiveLogs/x", "c1", 0, "/ic/c1/JxIdxExLiveLogs/x"},
      {"%IDXCHE%/", "c1", 0, "/ic/c1"},
      {"%IDXCHE%/jxidxlogs/1", "c1", 0, "/ic/c1/jxidxlogs/1"},
      {"%IDXCHE%//JxIdxDB", "c1", 0, "/ic/c1/JxIdxDB"},
      // A client the platform knows nothing about.
      {"%IDXCHE%/JxIdxLogs/1", "nobody", 160, ""},
      {"%IDXCHE%/JxIdxDB/1", "nobody", 160, ""},
      // Never outside the cache.
      {"%IDXCHE%/../etc/passwd", "c1", 22, ""},
      {"%IDXCHE%/JxIdxDB/../../x", "c1", 22, ""},
      {"%IDXCHE%/JxIdxLogs/a/..", "c1", 22, ""},
      {"%IDXCHE%/JxIdxDB/a..b/..c", "c1", 0, "/ic/c1/JxIdxDB/a..b/..c"},
      // Cut at the NUL these would leave the cache.
      {std::string("%IDXCHE%/JxIdxDB/..\0x", 21), "c1", 22, ""},
      {std::string("%IDXCHE%/..\0/JxIdxDB", 20), "c1", 22, ""},
      {std::string("%IDXCHE%/JxIdxDB\0", 17), "c1", 22, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " for " + c.client);
    // "previous" marks the output, so each failing case can show the function left it as it was.
    std::string out = "previous";
    const CZoError error = TranslateIndexCacheNetworkMacro(c.path, c.client, out);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.code) << error.AsString();
    EXPECT_EQ(out, c.code == 0 ? c.out : "previous");
  }
}

TEST_F(IndexCacheMacroTest, Messages) {
  std::string out;
  CZoError error = TranslateIndexCacheNetworkMacro("/tmp", "c1", out);
  EXPECT_NE(error.AsString().find("Invalid input ICD macro path [/tmp]"), std::string::npos);
  // With no settings for the client the function reports the logs cache for log areas and the
  // index cache for the others, and the message names the cache it was looking for.
  error = TranslateIndexCacheNetworkMacro("%IDXCHE%/JxIdxLogs", "nobody", out);
  EXPECT_NE(error.AsString().find("Failed to get logs cache path for client [nobody]"),
            std::string::npos);
  error = TranslateIndexCacheNetworkMacro("%IDXCHE%/JxIdxDB", "nobody", out);
  EXPECT_NE(error.AsString().find("Failed to get index cache path for client [nobody]"),
            std::string::npos);
}

}  // namespace
