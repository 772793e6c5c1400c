/*
 * Checks the stored-procedure id table against the message registry. The first test rebuilds each
 * id from its request name alone and requires it to match and to be unique. The second test looks
 * each id up as a registry tag and, where a record is declared, requires its name, namespace and
 * class to match.
 */
#include "comm/StoredProcIds.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/msg/CNMessageBase.h"
#include "platform/records/CallHelperRecords.h"

namespace {

using I2::Utils::StoredProcId::kStoredProcCount;
using I2::Utils::StoredProcId::kStoredProcTable;

// Every id (the named constants fill the table) is the class tag of its
// request record: a copying slip in an id would run some other procedure.
TEST(StoredProcIds, EachIdIsTheTagOfItsRequestClass) {
  // Namespace numbers keyed by the prefix of a request name; a prefix missing here fails the test
  // instead of being skipped.
  const std::map<std::string, uint32_t> namespaces = {
      {"EVGui", 13}, {"DM2ContentIndexing", 14}, {"Common", 20}, {"Ket", 22},
      {"App", 30},   {"Indexing", 48},           {"Api", 118}};
  // Ids seen so far; insert() returning false means two entries share an id.
  std::set<uint64_t> seen;
  for (size_t i = 0; i < kStoredProcCount; ++i) {
    const auto& entry = kStoredProcTable[i];
    SCOPED_TRACE(entry.request);
    const std::string name = entry.request;
    // A name without "::" has no namespace and stops this entry's checks.
    const size_t colon = name.find("::");
    ASSERT_NE(colon, std::string::npos);
    const auto ns = namespaces.find(name.substr(0, colon));
    ASSERT_NE(ns, namespaces.end());
    EXPECT_EQ(entry.requestNamespace, ns->second);

    uint32_t hash = 0;
    // Multiply-by-31 hash over the bytes after "::", wrapping at 32 bits; only its low 24 bits
    // enter the tag.
    for (unsigned char byte : name.substr(colon + 2)) hash = 31 * hash + byte;
    // The namespace goes above bit 24 and the hash below it: for "Api::A" the hash is 65, so the
    // tag is (118 << 24) | 0x41 = 0x76000041.
    const uint64_t tag = (uint64_t{ns->second} << 24) | (hash & 0xffffffu);
    EXPECT_EQ(entry.id, tag) << std::hex << entry.id << " vs " << tag;
    EXPECT_TRUE(seen.insert(entry.id).second) << "duplicate id";
  }
  // Pins the table size, so adding or dropping an entry also means updating this count.
  EXPECT_EQ(kStoredProcCount, 35u);
}

// A request record declared under another tag or class would send its
// procedure the wrong id.
TEST(StoredProcIds, RegisteredRequestRecordsCarryTheirProceduresId) {
  namespace Id = I2::Utils::StoredProcId;
  // The call helper's own requests must be declared.
  const std::set<uint64_t> required = {Id::kGetArchFileInfoForJobs,
                                       Id::kFSBackupSetUsage,
                                       Id::kUpdateUsageAfterBackupsetSplit,
                                       Id::kSetIdxReconSuccessStatus,
                                       Id::kSetIdxReconFailureStatus,
                                       Id::kArchFileValidateForStubbing,
                                       Id::kGetExchangeCloudsReq,
                                       Id::kGetCloudServerReq,
                                       Id::kSetIdxDbStatistics,
                                       Id::kSetIdxServerLoadMetrics,
                                       Id::kIdxPruningDetailsReq,
                                       Id::kMigratePSTMbxInfo,
                                       Id::kGetIndexDBInfo,
                                       Id::kUpdateCloudLaptopStatsReq,
                                       Id::kIndexPlaybackStats,
                                       Id::kGetIsCloudLaptopModeEnabledReq,
                                       Id::kAppGetIsArchiveIndexDisabled,
                                       Id::kAppGetSubclientIndexConfig,
                                       Id::kSetAuditRequest,
                                       Id::kIdxPostCompactionOp,
                                       Id::kGetClientOwners,
                                       Id::kGetIndexMigrationsForJobReq};
  for (size_t i = 0; i < kStoredProcCount; ++i) {
    const auto& entry = kStoredProcTable[i];
    SCOPED_TRACE(entry.request);
    // The ids built above fit in 32 bits, because every namespace number is below 256.
    const CNClassSpec* spec = CNMessageRegistry::FindByTag(static_cast<uint32_t>(entry.id));
    // Only the call helper's own requests must be declared; other ids may have no record.
    if (spec == nullptr) {
      EXPECT_EQ(required.count(entry.id), 0u) << "request record not declared";
      continue;
    }
    EXPECT_STREQ(spec->name, entry.request);
    // A zero class means the entry states none, so only the name is compared.
    if (entry.requestClass != 0) {
      EXPECT_EQ(spec->nameSpace, entry.requestNamespace);
      EXPECT_EQ(spec->classNumber, entry.requestClass);
    }
  }
  EXPECT_TRUE(CNMessageRegistry::Conflicts().empty());
}

}  // namespace
