/*
 * Tests EntityStore, the tables behind the JXTessel, JXClient and ClientProperties lookups. Tessel
 * ids map to numbers both ways, clients are found by exact name and carry a version string, and
 * failed lookups return an errno and leave outputs unchanged. Test hooks count lookups by kind and
 * make one kind fail with a chosen errno; they are global, so the fixture resets them before and
 * after each test.
 */
#include "platform/entity/EntityStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/base/PlatformRoot.h"
#include "platform/entity/ClientProperties.h"
#include "platform/entity/JXClient.h"
#include "platform/entity/JXTessel.h"
#include "tests/support/PlatformTest.h"

namespace {

using EntityStore::Lookup;

class EntityStoreTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    EntityStore::ResetTestHooks();
  }
  void TearDown() override {
    EntityStore::ResetTestHooks();
    PlatformTest::TearDown();
  }
};

TEST_F(EntityStoreTest, TesselBothWays) {
  const uint64_t kMax = ~uint64_t{0};
  ASSERT_OK(EntityStore::PutTessel(7, 1001));
  ASSERT_OK(EntityStore::PutTessel(kMax - 1, kMax));  // full 64-bit values survive

  uint64_t number = 0;
  EXPECT_EQ(JXTessel(7).getTesselNumber(&number, nullptr), 0);
  EXPECT_EQ(number, 1001u);
  EXPECT_EQ(JXTessel(kMax - 1).getTesselNumber(&number, nullptr), 0);
  EXPECT_EQ(number, kMax);

  // Id 0 names no Tessel, so this lookup goes by the number set below.
  JXTessel byNumber(0);
  byNumber.setTesselNumber(kMax);
  uint64_t id = 0;
  EXPECT_EQ(byNumber.getTesselId(&id, nullptr), 0);
  EXPECT_EQ(id, kMax - 1);

  // A number set wins over the id given at construction.
  JXTessel both(7);
  both.setTesselNumber(1001);
  EXPECT_EQ(both.getTesselId(&id, nullptr), 0);
  EXPECT_EQ(id, 7u);

  // Replacing a Tessel's number moves the reverse lookup too.
  ASSERT_OK(EntityStore::PutTessel(7, 1002));
  JXTessel moved(0);
  moved.setTesselNumber(1001);
  // After 7 moved to 1002, the number 1001 belongs to no Tessel.
  EXPECT_EQ(moved.getTesselId(&id, nullptr), ENOENT);
}

TEST_F(EntityStoreTest, TesselFailuresLeaveTheOutputAlone) {
  ASSERT_OK(EntityStore::PutTessel(7, 1001));
  uint64_t value = 99;
  EXPECT_EQ(JXTessel(8).getTesselNumber(&value, nullptr), ENOENT);
  EXPECT_EQ(JXTessel(0).getTesselNumber(&value, nullptr), EINVAL);  // names no Tessel
  EXPECT_EQ(JXTessel(0).getTesselId(&value, nullptr), EINVAL);
  // A null output pointer is refused with EINVAL even for a Tessel on record.
  EXPECT_EQ(JXTessel(7).getTesselNumber(nullptr, nullptr), EINVAL);
  JXTessel unknown(0);
  unknown.setTesselNumber(5);
  EXPECT_EQ(unknown.getTesselId(&value, nullptr), ENOENT);
  EXPECT_EQ(value, 99u);

  // One number belongs to one Tessel.
  EXPECT_TRUE(EntityStore::PutTessel(9, 1001).IsError());
  // Id 0 is refused as well, since it names no Tessel.
  EXPECT_TRUE(EntityStore::PutTessel(0, 1).IsError());

  // After deletion the forward lookup gives ENOENT and again leaves value at 99.
  ASSERT_OK(EntityStore::DeleteTessel(7));
  EXPECT_EQ(JXTessel(7).getTesselNumber(&value, nullptr), ENOENT);
  EXPECT_EQ(value, 99u);
}

TEST_F(EntityStoreTest, ClientsByNameAndId) {
  ASSERT_OK(EntityStore::PutClient(12, "client1", "11.0.0 SP20 build 3"));
  ASSERT_OK(EntityStore::PutClient(13, "client2", ""));

  unsigned long id = 0;
  EXPECT_EQ(JXClient("client1", false, 0).getClientId(&id, nullptr), 0);
  EXPECT_EQ(id, 12u);
  // id is preset to 5 to show that the failing lookups below leave it unchanged.
  id = 5;
  EXPECT_EQ(JXClient("Client1", false, 0).getClientId(&id, nullptr), ENOENT);  // exact names
  EXPECT_EQ(JXClient("", false, 0).getClientId(&id, nullptr), EINVAL);
  EXPECT_EQ(id, 5u);

  std::string version = "untouched";
  EXPECT_EQ(ClientProperties(12).getVersionInfo(version, nullptr), 0);
  EXPECT_EQ(version, "11.0.0 SP20 build 3");
  // An empty version is a stored value and returns 0, unlike unknown client 14, which gives ENOENT
  // and keeps the old string.
  EXPECT_EQ(ClientProperties(13).getVersionInfo(version, nullptr), 0);
  EXPECT_EQ(version, "");
  version = "untouched";
  EXPECT_EQ(ClientProperties(14).getVersionInfo(version, nullptr), ENOENT);
  EXPECT_EQ(version, "untouched");

  ASSERT_OK(EntityStore::DeleteClient(12));
  EXPECT_EQ(JXClient("client1", false, 0).getClientId(&id, nullptr), ENOENT);
}

TEST_F(EntityStoreTest, HooksCountAndFailLookups) {
  ASSERT_OK(EntityStore::PutTessel(7, 1001));
  ASSERT_OK(EntityStore::PutClient(12, "client1", "SP1"));
  uint64_t value = 0;
  unsigned long id = 0;
  std::string version;
  EXPECT_EQ(JXTessel(7).getTesselNumber(&value, nullptr), 0);
  EXPECT_EQ(JXTessel(8).getTesselNumber(&value, nullptr), ENOENT);
  EXPECT_EQ(JXClient("client1", false, 0).getClientId(&id, nullptr), 0);
  // Both Tessel-by-id lookups counted, the found 7 and the missing 8; getClientId goes by name, so
  // only kClientByName moved.
  EXPECT_EQ(EntityStore::LookupCount(Lookup::kTesselById), 2u);
  EXPECT_EQ(EntityStore::LookupCount(Lookup::kTesselByNumber), 0u);
  EXPECT_EQ(EntityStore::LookupCount(Lookup::kClientByName), 1u);
  EXPECT_EQ(EntityStore::LookupCount(Lookup::kClientById), 0u);

  // A failing kind returns the chosen errno without touching outputs; ClientProperties looks up by
  // id and so gets EBUSY, and the failed Tessel lookup still counts, taking kTesselById to 3.
  EntityStore::FailLookups(Lookup::kTesselById, EIO);
  EntityStore::FailLookups(Lookup::kClientById, EBUSY);
  value = 99;
  EXPECT_EQ(JXTessel(7).getTesselNumber(&value, nullptr), EIO);
  EXPECT_EQ(value, 99u);
  EXPECT_EQ(ClientProperties(12).getVersionInfo(version, nullptr), EBUSY);
  EXPECT_EQ(EntityStore::LookupCount(Lookup::kTesselById), 3u);

  // An errno of 0 turns the injected failure off again.
  EntityStore::FailLookups(Lookup::kTesselById, 0);
  EXPECT_EQ(JXTessel(7).getTesselNumber(&value, nullptr), 0);
  EXPECT_EQ(value, 1001u);

  EntityStore::ResetLookupCounts();
  EXPECT_EQ(EntityStore::LookupCount(Lookup::kTesselById), 0u);
}

// The tables live in the settings database of the platform root in use.
TEST_F(EntityStoreTest, EachRootHasItsOwnTables) {
  ASSERT_OK(EntityStore::PutTessel(7, 1001));
  idxtest::TempDir other;
  // With the root pointed at an empty temporary folder, Tessel 7 is not found; switching back to
  // the test's root finds it again.
  PlatformRoot::SetForTesting(other.Join("platform"));
  uint64_t value = 0;
  EXPECT_EQ(JXTessel(7).getTesselNumber(&value, nullptr), ENOENT);
  PlatformRoot::SetForTesting(root() + "/platform");
  EXPECT_EQ(JXTessel(7).getTesselNumber(&value, nullptr), 0);
}

}  // namespace
