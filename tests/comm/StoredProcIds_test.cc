#include "comm/StoredProcIds.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using I2::Utils::StoredProcId::kStoredProcCount;
using I2::Utils::StoredProcId::kStoredProcTable;

// Every id (the named constants fill the table) is the class tag of its
// request record: a copying slip in an id would run some other procedure.
TEST(StoredProcIds, EachIdIsTheTagOfItsRequestClass) {
  const std::map<std::string, uint32_t> namespaces = {
      {"EVGui", 13}, {"DM2ContentIndexing", 14}, {"Common", 20}, {"Ket", 22},
      {"App", 30},   {"Indexing", 48},           {"Api", 118}};
  std::set<uint64_t> seen;
  for (size_t i = 0; i < kStoredProcCount; ++i) {
    const auto& entry = kStoredProcTable[i];
    SCOPED_TRACE(entry.request);
    const std::string name = entry.request;
    const size_t colon = name.find("::");
    ASSERT_NE(colon, std::string::npos);
    const auto ns = namespaces.find(name.substr(0, colon));
    ASSERT_NE(ns, namespaces.end());
    EXPECT_EQ(entry.requestNamespace, ns->second);

    uint32_t hash = 0;
    for (unsigned char byte : name.substr(colon + 2)) hash = 31 * hash + byte;
    const uint64_t tag = (uint64_t{ns->second} << 24) | (hash & 0xffffffu);
    EXPECT_EQ(entry.id, tag) << std::hex << entry.id << " vs " << tag;
    EXPECT_TRUE(seen.insert(entry.id).second) << "duplicate id";
  }
  EXPECT_EQ(kStoredProcCount, 35u);
}

}  // namespace
