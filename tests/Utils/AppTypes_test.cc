/*
 * Checks the app-type helpers of Utils/AppTypes against tables of cases: the property name each
 * app type maps to, which types support IndexingV2 or count as Office 365 apps, how a backup
 * level, a snap flag and option bits become a mask, and how the quota check reads the platform's
 * per-type file-system setting. Each table row is checked on its own under a trace of its input,
 * so a failure names the row. The quota cases write that setting into the settings store of the
 * test's own root, which is why they run in a fixture.
 */
#include "Utils/AppTypes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"

namespace {

using namespace I2::Utils;

TEST(AppTypes, IndexingV2PropertyName) {
  const struct {
    unsigned int appType;
    const char* name;
  } cases[] = {
      {3, "IndexingV2_Informix"},
      {200122, "IndexingV2_Informix"},
      {5, "IndexingV2_Sybase"},
      {200123, "IndexingV2_Sybase"},
      {13, "IndexingV2_NAS"},
      {22, "IndexingV2_Oracle"},
      {80, "IndexingV2_Oracle"},
      {200103, "IndexingV2_Oracle"},
      {37, "IndexingV2_DB2"},
      {62, "IndexingV2_DB2"},
      {53, "IndexingV2_ExchangeDB"},
      {61, "IndexingV2_SAP_FOR_ORACLE"},
      {200114, "IndexingV2_SAP_FOR_ORACLE"},
      {78, "IndexingV2_SharePoint"},
      {81, "IndexingV2_MSSqlServer"},
      {103, "IndexingV2_DB2_DPF"},
      {104, "IndexingV2_MySQL"},
      {200112, "IndexingV2_MySQL"},
      {106, "IndexingV2_VSA"},
      {200107, "IndexingV2_VSA"},
      {200108, "IndexingV2_VSA"},
      {125, "IndexingV2_Postgress"},
      {200111, "IndexingV2_Postgress"},
      {128, "IndexingV2_Documentum"},
      {200113, "IndexingV2_Documentum"},
      {135, "IndexingV2_SAPHANA"},
      {139, "IndexingV2_AzureAD"},
      {200101, "IndexingV2_SF"},
      {200104, "IndexingV2_Azure"},
      {200105, "IndexingV2_S3"},
      {200109, "IndexingV2_OracleStorageService"},
      {200110, "IndexingV2_OpenStack"},
      {200115, "IndexingV2_CloudPaaS"},
      {200116, "IndexingV2_GoogleCloud"},
      {200117, "IndexingV2_AzureDataLake"},
      {200119, "IndexingV2_IBMCOS"},
      {200120, "IndexingV2_AlibabaOSS"},
      {200121, "IndexingV2_DynamoDB"},
      {200124, "IndexingV2_AzureTableStorage"},
      {200125, "IndexingV2_GitHub"},
      {200129, "IndexingV2_CosmosDBSQL"},
      {200130, "IndexingV2_AzureDevOps"},
      {200131, "IndexingV2_GCPSpanner"},
      // The shared name.
      {1, "IndexingV2"},
      {11, "IndexingV2"},
      {17, "IndexingV2"},
      {18, "IndexingV2"},
      {19, "IndexingV2"},
      {20, "IndexingV2"},
      {21, "IndexingV2"},
      {29, "IndexingV2"},
      {33, "IndexingV2"},
      {34, "IndexingV2"},
      {36, "IndexingV2"},
      {38, "IndexingV2"},
      {42, "IndexingV2"},
      {43, "IndexingV2"},
      {63, "IndexingV2"},
      {64, "IndexingV2"},
      {74, "IndexingV2"},
      {134, "IndexingV2"},
      {137, "IndexingV2"},
      {200102, "IndexingV2"},
      // Everything else.
      {0, "IndexingV1"},
      {2, "IndexingV1"},
      {140, "IndexingV1"},
      {200100, "IndexingV1"},
      {200118, "IndexingV1"},
      {200132, "IndexingV1"},
      {4294967295u, "IndexingV1"},
  };
  // Several app types share one name, and 4294967295, the largest unsigned int, still falls to the
  // default "IndexingV1"; the trace names the row that fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appType);
    EXPECT_EQ(getIndexingV2PropertyName(c.appType), c.name);
  }
}

TEST(AppTypes, IndexingV2AndOffice365Sets) {
  // These eleven types both support IndexingV2 and map to the shared name; the loop after them
  // shows that the shared name alone does not imply support.
  for (unsigned long t : {17ul, 18ul, 19ul, 20ul, 21ul, 29ul, 36ul, 38ul, 63ul, 64ul, 74ul}) {
    EXPECT_TRUE(IsIndexingV2Supported(t)) << t;
    EXPECT_EQ(getIndexingV2PropertyName(static_cast<unsigned int>(t)), "IndexingV2") << t;
  }
  // Named "IndexingV2", yet not supported.
  for (unsigned long t : {1ul, 11ul, 33ul, 134ul, 137ul, 0ul, 200102ul}) {
    EXPECT_FALSE(IsIndexingV2Supported(t)) << t;
  }
  // 137 is an Office 365 app and also a shared-name type without support. -78 is refused although
  // 78 is accepted, so the sign is not dropped.
  for (int t : {78, 137, 139, 200118, 200127, 200128}) EXPECT_TRUE(isOffice365App(t)) << t;
  for (int t : {0, 13, 77, 200126, 200129, -78}) EXPECT_FALSE(isOffice365App(t)) << t;
}

TEST(AppTypes, ConvertoIdxBkpType) {
  const struct {
    int level;
    bool snap;
    uint64_t options;
    uint32_t mask;
  } cases[] = {
      {64, false, 0x3F8, 0x3B68},
      {3, false, 0, 0},
      {1, false, 0, 0x2},
      {2, false, 0, 0x4},
      {4, false, 0, 0x10},
      {64, false, 0, 0x8},
      {0, true, 0, 0x1},
      {1, true, 0x8, 0x23},
      {2, false, 0x10, 0x44},
      {0, false, 0x20, 0x100},
      {0, false, 0x40, 0x200},
      {0, false, 0x80, 0x800},
      {0, false, 0x100, 0x1000},
      {0, false, 0x200, 0x2000},
      {0, false, ~uint64_t{0x3F8}, 0},  // other option bits are ignored
      {128, true, ~uint64_t{0}, 0x3B61},
  };
  // The rows add up: level 64 gives 0x8, and option bits 0x8 to 0x200 give 0x20, 0x40, 0x100,
  // 0x200, 0x800, 0x1000 and 0x2000. So 0x3F8 adds 0x3B60, and the first row is 0x3B68. Snap adds
  // 0x1: the row {1, true, 0x8} is 0x2 + 0x1 + 0x20 = 0x23. Levels 3 and 128 add nothing, hence
  // 0x3B61 in the last row.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.snap << " 0x" << std::hex << c.options);
    EXPECT_EQ(ConvertoIdxBkpType(static_cast<JXBkpLevel>(c.level), c.snap, c.options), c.mask);
  }
}

TEST(AppTypes, SetMissingFlagsOnIdxBkpType) {
  uint32_t mask = 0;
  // 0x960 is 0x20 + 0x40 + 0x100 + 0x800, the translations of option bits 0x8, 0x10, 0x20 and
  // 0x80.
  SetMissingFlagsOnIdxBkpType(mask, 0x3F8);
  EXPECT_EQ(mask, 0x960u);  // four translations only: 0x40, 0x100, 0x200 are not added

  mask = 0x8000000F;
  // Option 0x8 adds 0x20 to the low 0xF, and the high bit is kept; the next call, with no options,
  // changes nothing.
  SetMissingFlagsOnIdxBkpType(mask, 0x8);
  EXPECT_EQ(mask, 0x8000002Fu);  // bits already set stay
  SetMissingFlagsOnIdxBkpType(mask, 0);
  EXPECT_EQ(mask, 0x8000002Fu);
}

// The file-system answer comes from the platform's table in the settings
// store of this test's own root.
class QuotaTest : public idxtest::PlatformTest {
 protected:
  // Writes isFileSystem for one app type under its "~AppTypes\<type>" section; a zero return from
  // setRegInt ends the helper.
  void SetFileSystem(unsigned long appType, int value) {
    JXPlatformInfo info;
    const std::string section = "~AppTypes\\" + std::to_string(appType);
    ASSERT_NE(info.setRegInt(section.c_str(), "isFileSystem", value), 0);
  }
};

TEST_F(QuotaTest, FileSystemTypesAndNas) {
  // Type 13 passes both before and after its setting is written as 0. Type 29 passes only once its
  // setting is 1. Type 33 (set to 0) and type 2 (never set) fail.
  EXPECT_TRUE(CheckApptypeForQuota(13));  // whatever the platform says
  EXPECT_FALSE(CheckApptypeForQuota(29));
  SetFileSystem(29, 1);
  SetFileSystem(33, 0);
  SetFileSystem(13, 0);
  EXPECT_TRUE(CheckApptypeForQuota(29));
  EXPECT_FALSE(CheckApptypeForQuota(33));
  EXPECT_TRUE(CheckApptypeForQuota(13));
  EXPECT_FALSE(CheckApptypeForQuota(2));
}

}  // namespace
