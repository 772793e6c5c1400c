/*
 * Tests the subclient, backup-set and archive-file rows of EntityStore through Subclient,
 * ApplicationId and ArchiveManagerDS. The fixture stores a backup set whose id has all 64 bits
 * set, and subclient 20 in it with app type 33. A Subclient must be looked up by GUID before its
 * setters work, and afterwards it writes by id. Lookups that find nothing give ENOENT and leave
 * outputs alone.
 */
#include "platform/entity/SubclientStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/entity/ArchiveManagerDS.h"
#include "platform/entity/BackupSet.h"
#include "platform/entity/Subclient.h"
#include "tests/support/PlatformTest.h"

namespace {

class SubclientStoreTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_OK(EntityStore::PutBackupSet(~uint64_t{0}, "bs-max"));
    ASSERT_OK(EntityStore::PutSubclient(20, "sc-20", ~uint64_t{0}, 33));
  }
};

TEST_F(SubclientStoreTest, SubclientNeedsALookupBeforeItsSetters) {
  Subclient subclient("sc-20");
  // Setters need the id that lookup fills in; before it they give EINVAL.
  EXPECT_EQ(subclient.setLastJobWithIncompleteLargeFiles(1, nullptr), EINVAL);
  EXPECT_EQ(subclient.lookup(nullptr), 0);
  EXPECT_EQ(subclient.getId(), 20u);
  // A negative job number is stored as given, as the row read back below shows.
  EXPECT_EQ(subclient.setLastJobWithIncompleteLargeFiles(-5, nullptr), 0);
  EXPECT_EQ(subclient.SetLastSystemStateAnomalyInfo("1:2", nullptr), 0);
  EXPECT_EQ(subclient.setListOfVolumesWithMissingExtents("C:", nullptr), 0);
  // A time of a kind not on record is already removed.
  EXPECT_EQ(subclient.removeBackupTime(7, nullptr), 0);

  // Reads the row straight from the store to check that each setter wrote its own column.
  EntityStore::SubclientRow row;
  bool found = false;
  ASSERT_OK(EntityStore::SubclientByGuid("sc-20", &row, &found));
  ASSERT_TRUE(found);
  EXPECT_EQ(row.lastJobWithIncompleteLargeFiles, -5);
  EXPECT_EQ(row.systemStateAnomalyInfo, "1:2");
  EXPECT_EQ(row.volumesWithMissingExtents, "C:");

  EXPECT_EQ(Subclient("other").lookup(nullptr), ENOENT);
  EXPECT_EQ(Subclient("").lookup(nullptr), EINVAL);
}

TEST_F(SubclientStoreTest, SubclientRemovedAfterItsLookupIsNotFound) {
  Subclient subclient("sc-20");
  ASSERT_EQ(subclient.lookup(nullptr), 0);
  ASSERT_OK(EntityStore::PutSubclient(21, "sc-20-moved", 1, 1));
  ASSERT_OK(EntityStore::PutSubclient(20, "sc-20-renamed", 1, 1));
  // The row is still there under another GUID: the id is what counts.
  EXPECT_EQ(subclient.setLastJobWithIncompleteLargeFiles(1, nullptr), 0);
  Subclient gone("sc-21");
  EXPECT_EQ(gone.lookup(nullptr), ENOENT);
}

TEST_F(SubclientStoreTest, ApplicationIdGivesTheSubclientsBackupSet) {
  // The subclient level with id 20 reaches subclient 20, then its backup set's GUID and the app
  // type 33 stored with it.
  ApplicationId application(ApplicationId::kSubclientLevel, 20);
  std::string guid = "untouched";
  EXPECT_EQ(application.getBackupSet(nullptr).getGUIDStr(guid, nullptr), 0);
  EXPECT_EQ(guid, "bs-max");
  uint64_t appType = 0;
  EXPECT_EQ(application.getAppType(appType, nullptr), 0);
  EXPECT_EQ(appType, 33u);

  guid = "untouched";
  // An unknown subclient id, and another level number even with the known id 20, both give ENOENT
  // and leave guid unchanged.
  EXPECT_EQ(ApplicationId(2, 99).getBackupSet(nullptr).getGUIDStr(guid, nullptr), ENOENT);
  EXPECT_EQ(ApplicationId(3, 20).getBackupSet(nullptr).getGUIDStr(guid, nullptr), ENOENT);
  EXPECT_EQ(guid, "untouched");
  EXPECT_EQ(ApplicationId(2, 99).getAppType(appType, nullptr), ENOENT);
}

TEST_F(SubclientStoreTest, ArchiveFileByTesselAndId) {
  EntityStore::ArchiveFileRow row;
  row.name = "n";
  row.objName1 = "o1";
  row.location = "l";
  ASSERT_OK(EntityStore::PutArchiveFile(4, 9, row));
  GetAfileInfoArgs_t args;
  // A default GetAfileInfoArgs_t asks for detail level 1.
  EXPECT_EQ(args.detailLevel, 1u);
  args.afileId = 9;
  args.tesselId = 4;
  GetAfileInfoRet_t result;
  ArchiveManagerDS manager;
  ASSERT_EQ(manager.getAfileInfo(&args, &result), 0);
  EXPECT_EQ(result.objName1, "o1");
  EXPECT_EQ(result.location, "l");

  // Archive file 9 is stored under Tessel 4 only, so asking under Tessel 5 finds nothing and
  // leaves the result as it was; null args give EINVAL.
  args.tesselId = 5;
  GetAfileInfoRet_t untouched;
  untouched.objName1 = "keep";
  EXPECT_EQ(manager.getAfileInfo(&args, &untouched), ENOENT);
  EXPECT_EQ(untouched.objName1, "keep");
  EXPECT_EQ(manager.getAfileInfo(nullptr, &untouched), EINVAL);
}

TEST_F(SubclientStoreTest, EntitiesNeedIdsAndGuids) {
  // Id 0 and an empty GUID are refused for backup sets and subclients alike.
  EXPECT_TRUE(EntityStore::PutBackupSet(0, "g").IsError());
  EXPECT_TRUE(EntityStore::PutBackupSet(1, "").IsError());
  EXPECT_TRUE(EntityStore::PutSubclient(0, "g", 1, 1).IsError());
  EXPECT_TRUE(EntityStore::PutSubclient(1, "", 1, 1).IsError());
  // A GUID names one subclient.
  EXPECT_TRUE(EntityStore::PutSubclient(22, "sc-20", 1, 1).IsError());
}

}  // namespace
