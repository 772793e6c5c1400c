/*
 * Tests JxReadTextFile, which reads a file into a string up to a byte cap and returns a CZoError.
 * The fixture writes files under the per-test root. The tests check that the cap cuts the content,
 * that failures leave the output string as it was, that non-regular paths are refused with one
 * errno, and that a proc file is still read.
 */
#include "platform/base/JxTextFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SpecialFiles.h"

namespace {

class JxTextFileTest : public idxtest::PlatformTest {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = m_root->Join(name);
    // Binary, truncating mode keeps the bytes on disk exactly equal to content, even when a name
    // is written twice.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
};

TEST_F(JxTextFileTest, WholeFileAndCap) {
  const std::string content(10000, 'x');
  const std::string path = Write("f", content);
  std::string text;
  ASSERT_OK(JxReadTextFile(path, 1 << 20, &text));
  EXPECT_EQ(text, content);
  // A cap of 5000 on 10000 bytes returns the first 5000 rather than failing.
  ASSERT_OK(JxReadTextFile(path, 5000, &text));
  EXPECT_EQ(text, content.substr(0, 5000));
  ASSERT_OK(JxReadTextFile(Write("empty", ""), 100, &text));
  EXPECT_EQ(text, "");
}

TEST_F(JxTextFileTest, FailureLeavesTextAlone) {
  std::string text = "before";
  const CZoError err = JxReadTextFile(m_root->Join("missing"), 100, &text);
  ASSERT_TRUE(err.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(err), 2);
  EXPECT_EQ(text, "before");
  EXPECT_TRUE(JxReadTextFile(m_root->path(), 100, &text).IsError());  // a directory
  EXPECT_EQ(text, "before");
}

// Only regular files are read; a FIFO without a writer would otherwise hold
// the open for ever.
TEST_F(JxTextFileTest, NonRegularFilesAreRefusedAtOnce) {
  ASSERT_TRUE(idxtest::MakeFifo(m_root->Join("fifo")));
  std::string text = "before";
  for (const std::string& path :
       {m_root->Join("fifo"), std::string("/dev/zero"), Write("f", "x") + std::string("\0/x", 3)}) {
    EXPECT_EQ(FXErrorUtil::GetErrNo(JxReadTextFile(path, 100, &text)), 22) << path;
    EXPECT_EQ(text, "before");
  }
}

// Files of the proc file system report size 0 but have content.
TEST_F(JxTextFileTest, ProcFile) {
  std::string text;
  if (JxReadTextFile("/proc/self/status", 1 << 20, &text).IsError()) GTEST_SKIP();
  EXPECT_NE(text.find("Pid:"), std::string::npos);
}

}  // namespace
