// The file-system seam: an installed wrapper sees every file the platform
// touches, and a fault injected through it reaches the settings store, the
// debug log and the text-file reader.
#include "platform/file/ZoFileSys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/JxTextFile.h"
#include "platform/log/EvDebug.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

// Counts opens and forwards everything to the file system it replaced.
class CountingFileSystem : public ZoFileSystemWrapper {
 public:
  CountingFileSystem() : ZoFileSystemWrapper(ZoFileSys::Current()) {}
  int Open(const char* path, int flags, mode_t mode) override {
    ++opens;
    return ZoFileSystemWrapper::Open(path, flags, mode);
  }
  std::atomic<int> opens{0};
};

class ZoFileSysTest : public idxtest::PlatformTest {
 protected:
  std::string Path(const std::string& name) const { return root() + "/" + name; }
  // Adds a rule failing every call of `op` under `pattern` with EIO.
  int FailAll(ZoFileFaults::Op op, const std::string& pattern) {
    ZoFileFaults::Rule rule;
    rule.op = op;
    rule.pathPattern = pattern;
    rule.times = 0;
    rule.error = EIO;
    return ZoFileFaults::Add(rule);
  }
  ZoFileFaults::Scope m_faults;
};

TEST_F(ZoFileSysTest, InstalledWrapperSeesCallsUntilRemoved) {
  idxtest::Put(Path("a"), "text");
  CountingFileSystem counting;
  ZoFileSystem* previous = ZoFileSys::Install(&counting);
  EXPECT_EQ(previous, ZoFileSys::Default());
  std::string text;
  ASSERT_OK(JxReadTextFile(Path("a"), 100, &text));
  EXPECT_EQ(text, "text");
  EXPECT_EQ(counting.opens.load(), 1);
  EXPECT_EQ(ZoFileSys::Install(previous), &counting);
  ASSERT_OK(JxReadTextFile(Path("a"), 100, &text));
  EXPECT_EQ(counting.opens.load(), 1);
}

TEST_F(ZoFileSysTest, InstallingNullRestoresTheRealCalls) {
  CountingFileSystem counting;
  (void)ZoFileSys::Install(&counting);  // replaced by the default just below
  EXPECT_EQ(ZoFileSys::Install(nullptr), &counting);
  EXPECT_EQ(ZoFileSys::Current(), ZoFileSys::Default());
}

TEST_F(ZoFileSysTest, FaultsReachTheTextFileReader) {
  idxtest::Put(Path("meminfo"), "MemAvailable: 1 kB\n");
  const int id = FailAll(ZoFileFaults::Op::kRead, "*/meminfo");
  std::string text = "untouched";
  const CZoError error = JxReadTextFile(Path("meminfo"), 100, &text);
  EXPECT_TRUE(error.IsIoError()) << error.AsString();
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(ZoFileFaults::Fired(id), 1u);
}

TEST_F(ZoFileSysTest, FaultsReachTheSettingsStore) {
  // The store opens its file on the first use under a new root.
  const int id = FailAll(ZoFileFaults::Op::kOpen, "*/settings.db");
  JXPlatformInfo store;
  std::string value = "untouched";
  EXPECT_EQ(store.getString("~Platform", "homeDirectory", &value), 0);
  EXPECT_EQ(value, "untouched");
  EXPECT_TRUE(store.GetLastError().IsIoError()) << store.GetLastError().AsString();
  EXPECT_GE(ZoFileFaults::Fired(id), 1u);

  ZoFileFaults::Clear();
  EXPECT_NE(store.setString("~Platform", "homeDirectory", "/home/x", 7), 0);
  EXPECT_NE(store.getString("~Platform", "homeDirectory", &value), 0);
  EXPECT_EQ(value, "/home/x");
}

TEST_F(ZoFileSysTest, FaultsReachTheDebugLog) {
  // The log file is written only while no capture is installed.
  EvLogSink* capture = EvDebug::SetSink(nullptr);
  EvDebug::SetProcessName("seamtest");
  const int id = FailAll(ZoFileFaults::Op::kWrite, "*/logs/seamtest.log");
  EvDebug().Error("ZoFileSysTest", "lost line");
  EXPECT_EQ(ZoFileFaults::Fired(id), 1u);
  ZoFileFaults::Clear();
  EvDebug().Error("ZoFileSysTest", "kept line");
  (void)EvDebug::SetSink(capture);  // returns our null
  EvDebug::SetProcessName("");
  const std::string log = idxtest::Get(root() + "/platform/logs/seamtest.log");
  EXPECT_EQ(log.find("lost line"), std::string::npos) << log;
  EXPECT_NE(log.find("kept line"), std::string::npos) << log;
}

}  // namespace
