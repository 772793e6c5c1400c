// Shared fixture of the collection tests: a platform root, a fake central
// server, a loopback web server that the web client finds through the
// central server, and helpers to script the leader, owner, batch and
// data-source answers and to read the requests back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "collections/IdxSolrCollectionMgr.h"
#include "platform/records/CollectionRecords.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PlatformTest.h"

namespace idxtest {

constexpr const char* kBatchPath = "/indexing/uns/collection/batch";

// One leader node as the central server describes it.
struct Leader {
  int64_t clientId = 5;
  std::string url;
  std::string cloudName = "C1";
  int64_t cloudId = 9;
  int64_t serverType = 4;
  int64_t isMultiNode = -1;  // -1: not set
  int64_t indexServerClientId = 12;
  int64_t backupsetType = -1;   // -1: not set
  int64_t dataSourceId = -1;    // -1: not set
  int64_t deploymentType = -1;  // -1: not set
};

class CollectionTest : public PlatformTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::string Xml(const CNMessageBase& record);
  static void Parse(const std::string& xml, CNMessageBase& record);
  static void SetPlatform(const char* name, const std::string& value);

  static DM2ContentIndexing::CIServer Node(const Leader& leader);
  // The answer of the cloud-server procedure: these nodes (none: empty list).
  void AnswerLeaders(const std::vector<Leader>& leaders);
  void AnswerLeader(const Leader& leader) { AnswerLeaders({leader}); }
  void AnswerOwner(int64_t ownerId);
  // Batch reply entries: (collection name, data-source id; -1 not set, error text).
  struct Result {
    std::string name;
    int64_t dataSourceId;
    std::string error;
  };
  void AnswerBatch(const std::vector<Result>& results);
  void AnswerDataSourceUpdate(int64_t errorCode, const std::string& message = "");

  std::vector<DM2ContentIndexing::CloudCollectionBulkReq> Batches() const;
  std::vector<Indexing::SetDataSourceInfoReq> DataSourceUpdates() const;
  std::vector<Indexing::GetCloudServerReq> LeaderRequests() const;

  std::unique_ptr<FakeCentralServer> m_central;
  std::unique_ptr<LoopbackHttpServer> m_web;
};

}  // namespace idxtest
