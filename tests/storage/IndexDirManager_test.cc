#include "storage/IndexDirManager.h"

#include <gtest/gtest.h>

#include "platform/file/CZoPath.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"

namespace {

class IndexDirManagerTestBase : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    m_manager = I2::IndexDirManager::NewInstance(false);
    ASSERT_NE(m_manager, nullptr);
  }
  void TearDown() override {
    (void)I2::IndexDirManager::NewInstance(false);  // drop this test's roots
    PlatformTest::TearDown();
  }
  void Set(const std::string& section, const char* name, const std::string& value) {
    JXPlatformInfo store;
    ASSERT_TRUE(store.setRegString(section.c_str(), name, value.c_str()));
  }
  // Client c1 with its caches in the test's root.
  void ConfigureClient(const std::string& client) {
    Set("~Platform", "centralServerHost", "cs.example");
    Set("~Machines\\" + client, "INDEXCACHE", root() + "/ic");
    Set("~Machines\\" + client, "INDEXLOGSCACHE", root() + "/lc");
  }

  I2::IndexDirManager* m_manager = nullptr;
};

TEST_F(IndexDirManagerTestBase, InitializeMakesTheFixedDirectories) {
  ConfigureClient("c1");
  ASSERT_OK(m_manager->Initialize("c1", static_cast<App::IdxDbEngineType>(1)));
  std::string dir;
  ASSERT_OK(m_manager->GetIndexTempDir("c1", static_cast<App::IdxDbEngineType>(1), dir, false));
  EXPECT_EQ(dir, root() + "/ic/JxIdxDB/Temp");
  EXPECT_TRUE(CZoPath::IsDirectory((dir + "/Locks").c_str()));
}

}  // namespace
