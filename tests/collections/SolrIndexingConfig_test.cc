// Index-backup metadata: staging of the ".dbInfo" copies, their description,
// restore of a properties record, clean-up and collection properties.
#include "collections/SolrIndexingConfig.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/settings/JXPlatformInfo.h"
#include "storage/IdxDbPropsFile.h"
#include "tests/collections/CollectionTestSupport.h"

namespace {

namespace Id = I2::Utils::StoredProcId;
using I2::Utils::SolrIndexingConfig;
using idxtest::Leader;

// kG1 (upper-case hex) and kG2 (lower-case hex) pass IsGuidShaped below. kG3 serves as a GUID with
// neither a leader nor a staged file.
const std::string kG1 = "0A1B2C3D-1111-2222-3333-444455556666";
const std::string kG2 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const std::string kG3 = "12345678-90AB-CDEF-1234-567890ABCDEF";

// A properties record told apart by one field the library never reads.
Indexing::DbProps Props(int64_t marker) {
  // Only field 1 is set, as a marker. Tests read it back with Marker() to tell which record was
  // written or read.
  Indexing::DbProps props;
  EXPECT_TRUE(props.setint64(1, 1, marker, 0x0a0a01));
  return props;
}
// Reads the marker with the same field id and tag that Props writes.
int64_t Marker(const Indexing::DbProps& props) { return props.getint64(1, 0x0a0a01); }

// Points the analytics root at <root>/analytics and serves leader look-ups from m_leaders, keyed
// by backup-set GUID.
class SolrIndexingConfigTest : public idxtest::CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    m_analytics = Join(root(), "analytics");
    SetRoot(m_analytics);
    // Leaders by GUID.
    m_central->Handle(Id::kGetCloudServerReq, [this](const idxtest::FakeCentralServer::Request& r) {
      Indexing::GetCloudServerReq request;
      EXPECT_EQ(request.unserialize(r.xml), 0);
      idxtest::FakeCentralServer::Reply reply;
      auto it = m_leaders.find(request.backupsetGUID());
      // A GUID missing from m_leaders gets status 1. The "no leader" case is built by leaving a
      // GUID out of the map.
      if (it == m_leaders.end()) {
        reply.status = 1;
        return reply;
      }
      DM2ContentIndexing::GetCloudServerResp answer;
      answer.cloudServers().mutableServers().append(Node(it->second));
      reply.xml = Xml(answer);
      return reply;
    });
  }
  static std::string Join(const std::string& a, const std::string& b) {
    return CZoPath::Append(a, b).c_str();
  }
  // An empty value makes every call that needs the indexing directory fail, as RootAndListFailures
  // shows.
  static void SetRoot(const std::string& value) {
    JXPlatformInfo store;
    ASSERT_NE(store.setString("Analytics", "analyticsDataDir", value.c_str(),
                              static_cast<int>(value.size())),
              0);
  }
  // Each pair is (dbType, GUID); entries are returned in the given order.
  void AnswerDatabases(const std::vector<std::pair<int64_t, std::string>>& dbs) {
    App::GetIdxActionLogDBInfoResp reply;
    for (const auto& db : dbs) {
      App::IndexDbInfo& entry = reply.mutableIndexDbInfoList().appendNew();
      entry.setDbType(db.first);
      entry.setBackupSetGUID(db.second);
    }
    m_central->Answer(Id::kGetIdxActionLogDBInfoReq, Xml(reply));
  }
  // Writes the live properties file under <root>/JxIdxLuceneDB/<guid>/<guid>, the place staging
  // reads from.
  void WriteLive(const std::string& guid, int64_t marker) {
    const std::string dir = Join(Join(Join(m_analytics, "JxIdxLuceneDB"), guid), guid);
    ASSERT_OK(CZoDirectory::Create(dir.c_str(), true));
    Indexing::DbProps props = Props(marker);
    ASSERT_OK(I2::Utils::DumpDbPropsToDisk(dir, props));
  }
  // The staged copy for a GUID sits under JxIdxSolrBackup/J4711, where 4711 is m_job. The .dbInfo
  // file inside it holds the record.
  std::string Staged(const std::string& guid) const {
    return Join(Join(Join(Join(m_analytics, "JxIdxSolrBackup"), "J4711"), guid), guid);
  }
  // Every answer carries the error text "props refused", which only shows up when errorCode is
  // nonzero.
  void AnswerCollectionProps(int64_t errorCode, int64_t marker) {
    Indexing::CollectionDbProps reply;
    reply.response().setErrorCode(errorCode);
    reply.response().setErrorMessage("props refused");
    reply.setDbProps(Props(marker));
    m_central->Answer(Id::kCollectionDbProps, Xml(reply));
  }

  std::string m_analytics;
  std::map<std::string, Leader> m_leaders;
  // Job 4711, media agent 3 and index server 12 are passed to every SolrIndexingConfig. They
  // reappear as J4711 in paths and as clientId 3 and index-server id 12 in the database-list
  // request.
  uint64_t m_job = 4711, m_ma = 3, m_is = 12;
};

// dbTypes 137 and 78 are staged, and kG3 with dbType 3 is skipped. kG1's leader has a URL, so its
// entry names UM_x with type 1 and its record comes from the live file (marker 101). kG2's leader
// has deployment type 2 and no URL, so its record comes from collection properties (marker 202)
// with no name and no type.
TEST_F(SolrIndexingConfigTest, StagesEachOffice365DatabaseAndDescribesIt) {
  Leader fromFile;
  fromFile.url = "http://h/solr/UM_x";
  fromFile.dataSourceId = 21;
  fromFile.backupsetType = 1;
  m_leaders[kG1] = fromFile;
  Leader fromCollection;
  fromCollection.dataSourceId = 22;
  fromCollection.deploymentType = 2;
  m_leaders[kG2] = fromCollection;
  WriteLive(kG1, 101);
  AnswerCollectionProps(0, 202);
  AnswerDatabases({{137, kG1}, {3, kG3}, {78, kG2}});

  SolrIndexingConfig config(m_job, m_ma, m_is);
  App::SolrIndexBackup backup;
  ASSERT_OK(config.getIndexingDbProps(backup));
  ASSERT_EQ(backup.coreIndexes().size(), 1u);
  const App::SolrBackupFiles* files = backup.coreIndexes()[0].findBackupFiles();
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->stagingDir(), Join(Join(m_analytics, "JxIdxSolrBackup"), "J4711"));
  ASSERT_EQ(files->files().size(), 2u);
  const App::SolrFileDetail& first = files->files()[0];
  EXPECT_EQ(first.relativePath(), kG1 + "/" + kG1 + "/.dbInfo");
  EXPECT_EQ(first.collectionName(), "UM_x");
  EXPECT_EQ(first.dataSourceId(), 21);
  EXPECT_EQ(first.type(), 1);
  const App::SolrFileDetail& second = files->files()[1];
  EXPECT_EQ(second.collectionName(), "");
  EXPECT_FALSE(second.hasType());

  Indexing::DbProps staged;
  ASSERT_OK(I2::Utils::ReadDbPropsFromDisk(Staged(kG1), staged));
  EXPECT_EQ(Marker(staged), 101);
  EXPECT_EQ(staged.solrBkpInfo().backupSetGUID(), kG1);
  EXPECT_EQ(staged.solrBkpInfo().dataSourceId(), 21);
  // Staging adds a solrBkpInfo block with the GUID, the data-source id and the deployment type.
  // This is the block that setIndexingDbProps needs on restore.
  EXPECT_EQ(staged.solrBkpInfo().deploymentType(), 1);
  ASSERT_OK(I2::Utils::ReadDbPropsFromDisk(Staged(kG2), staged));
  EXPECT_EQ(Marker(staged), 202);
  EXPECT_EQ(staged.solrBkpInfo().deploymentType(), 2);
  EXPECT_FALSE(CZoPath::Exists(Staged(kG3).c_str()));

  App::GetIdxActionLogDBInfoReq asked;
  Parse(m_central->RequestsFor(Id::kGetIdxActionLogDBInfoReq)[0].xml, asked);
  // The request has type 3, the media agent as clientId and the index-server id.
  EXPECT_EQ(asked.reqType(), 3);
  EXPECT_EQ(asked.clientId(), 3);
  EXPECT_EQ(asked.indexServerClientId(), 12);
  Indexing::CollectionDbProps read;
  Parse(m_central->RequestsFor(Id::kCollectionDbProps)[0].xml, read);
  // Operation 0 reads, keyed by kG2's data-source id 22; the restore test below sends operation 1.
  EXPECT_EQ(read.operation(), 0);
  EXPECT_EQ(read.dataSourceId(), 22);

  ASSERT_OK(config.cleanup());
  EXPECT_FALSE(CZoPath::Exists(Join(Join(m_analytics, "JxIdxSolrBackup"), "J4711").c_str()));
  // A second clean-up fails because the staging folder is already gone.
  EXPECT_TRUE(config.cleanup().IsError());  // the folder is gone
}

// Each row adds one database that cannot be staged next to kG1, which can. The call returns that
// row's error code, yet kG1 is still staged and listed.
TEST_F(SolrIndexingConfigTest, DatabasesThatCannotBeStagedFailTheCall) {
  Leader ok;
  m_leaders[kG1] = ok;
  WriteLive(kG1, 101);
  Leader noDataSource;
  noDataSource.deploymentType = 2;
  m_leaders[kG2] = noDataSource;
  // "../x" has a leader, so its refusal with 22 comes from the GUID-shape check rather than from a
  // missing leader.
  m_leaders["../x"] = ok;
  struct Case {
    const char* name;
    std::string guid;
    int code;
  } cases[] = {
      {"not GUID-shaped", "../x", 22},
      {"collection properties without a data-source id", kG2, 1001},
      {"no leader", kG3, 22},
      {"no live properties file", "bbbbbbbb-bbbb-cccc-dddd-eeeeeeeeeeee", 2},
  };
  // With a leader present, the last row gets as far as reading the live file and fails with code 2
  // because no file was written.
  m_leaders["bbbbbbbb-bbbb-cccc-dddd-eeeeeeeeeeee"] = ok;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerDatabases({{200118, c.guid}, {137, kG1}});
    SolrIndexingConfig config(m_job, m_ma, m_is);
    App::SolrIndexBackup backup;
    CZoError failed = config.getIndexingDbProps(backup);
    EXPECT_EQ(FXErrorUtil::GetErrNo(failed), c.code);
    // The other database is still staged and listed.
    ASSERT_EQ(backup.coreIndexes().size(), 1u);
    EXPECT_EQ(backup.coreIndexes()[0].findBackupFiles()->files().size(), 1u);
    EXPECT_TRUE(CZoPath::Exists(Join(Staged(kG1), ".dbInfo").c_str()));
  }
  // No folder was created for the "../x" GUID beside the staging folders.
  EXPECT_FALSE(CZoPath::Exists(Join(Join(m_analytics, "JxIdxSolrBackup"), "x").c_str()));
}

// With an empty root, every call that needs the directory fails with Win32 error 774 and the same
// message. The two name getters still return their fixed names.
TEST_F(SolrIndexingConfigTest, RootAndListFailures) {
  SetRoot("");
  SolrIndexingConfig config(m_job, m_ma, m_is);
  App::SolrIndexBackup backup;
  Indexing::DbProps props;
  std::string dir;
  // All four calls run while the initializer list is built, and the loop then checks each result.
  for (CZoError failed : {config.getIndexingDbProps(backup), config.setIndexingDbProps(true, props),
                          config.cleanup(), config.getIndexingDir(dir)}) {
    EXPECT_TRUE(FXErrorUtil::IsWin32(failed));
    EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 774);
    EXPECT_EQ(FXErrorUtil::GetMessage(failed),
              "Failed to get the Solr Index directory for mediaAgent[3]");
  }
  EXPECT_EQ(config.getSolrBkpDir(), "JxIdxSolrBackup");
  EXPECT_EQ(config.getDbPropsDir(), "JxIdxLuceneDB");

  SetRoot(m_analytics);
  ASSERT_OK(config.getIndexingDir(dir));
  EXPECT_EQ(dir, Join(m_analytics, "JxIdxLuceneDB"));
  // A failing database-list procedure gives 1001 with the procedure name and client 3 in the
  // message, and nothing is added to backup.
  m_central->AnswerStatus(Id::kGetIdxActionLogDBInfoReq, 1);
  CZoError listed = config.getIndexingDbProps(backup);
  EXPECT_EQ(FXErrorUtil::GetErrNo(listed), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(listed),
            "Error while executing AppMgr SP [AppGetIdxActionLogDBInfo] for clientId [3]. Error "
            "[Failed to execute stored procedure.].");
  EXPECT_TRUE(backup.coreIndexes().empty());

  // An empty list succeeds and adds one core index with no files.
  AnswerDatabases({});
  ASSERT_OK(config.getIndexingDbProps(backup));
  ASSERT_EQ(backup.coreIndexes().size(), 1u);
  EXPECT_TRUE(backup.coreIndexes()[0].findBackupFiles()->files().empty());
}

// Restore is refused out of place and refused without a solrBkpInfo block. With deployment 1 it
// writes the live file under the GUID's directory. With deployment 2 it sends the record to
// collection properties.
TEST_F(SolrIndexingConfigTest, RestoreWritesThePropertiesBack) {
  SolrIndexingConfig config(m_job, m_ma, m_is);
  Indexing::DbProps props = Props(303);
  EXPECT_EQ(FXErrorUtil::GetMessage(config.setIndexingDbProps(false, props)),
            "setIndexingDbProps() API is not supported for the out of place restore");
  CZoError incomplete = config.setIndexingDbProps(true, props);
  EXPECT_EQ(
      FXErrorUtil::GetMessage(incomplete).rfind("SolrBkpInfo is not available. props Xm;[", 0), 0u);

  props.solrBkpInfo().setDataSourceId(0);
  props.solrBkpInfo().setDeploymentType(1);
  props.solrBkpInfo().setBackupSetGUID(kG1);
  ASSERT_OK(
      CZoDirectory::Create(Join(Join(Join(m_analytics, "JxIdxLuceneDB"), kG1), kG1).c_str(), true));
  ASSERT_OK(config.setIndexingDbProps(true, props));
  Indexing::DbProps written;
  ASSERT_OK(I2::Utils::ReadDbPropsFromDisk(Join(Join(Join(m_analytics, "JxIdxLuceneDB"), kG1), kG1),
                                           written));
  EXPECT_EQ(Marker(written), 303);

  // A restored record cannot steer the file outside the root.
  props.solrBkpInfo().setBackupSetGUID("../x");
  // A GUID that is not GUID-shaped returns 22, and nothing is created beside the root.
  EXPECT_EQ(FXErrorUtil::GetErrNo(config.setIndexingDbProps(true, props)), 22);
  EXPECT_FALSE(CZoPath::Exists(Join(m_analytics, "x").c_str()));

  props.solrBkpInfo().setDeploymentType(2);
  props.solrBkpInfo().setDataSourceId(22);
  AnswerCollectionProps(0, 0);
  ASSERT_OK(config.setIndexingDbProps(true, props));
  Indexing::CollectionDbProps sent;
  Parse(m_central->RequestsFor(Id::kCollectionDbProps).back().xml, sent);
  // Operation 1 writes; the record sent carries marker 303 under data-source id 22.
  EXPECT_EQ(sent.operation(), 1);
  EXPECT_EQ(sent.dataSourceId(), 22);
  EXPECT_EQ(Marker(sent.dbProps()), 303);
}

// Data-source id 0 sends no request: the read succeeds and leaves the record as it was, while the
// write fails. With id 5 and reply error 4, both calls fail with "Error:" plus the reply text and
// the record is unchanged. With error 0 the read replaces the marker with 8.
TEST_F(SolrIndexingConfigTest, CollectionProperties) {
  Indexing::DbProps props = Props(7);
  ASSERT_OK(I2::Utils::ReadDbPropsFromCollectionProps(kG1, kG1, 0, props));
  EXPECT_EQ(Marker(props), 7);
  CZoError noId = I2::Utils::DumpDbPropsToCollectionProps(kG1, kG1, 0, props);
  EXPECT_EQ(FXErrorUtil::GetMessage(noId), "DataSourceId doesn't exist.");
  EXPECT_TRUE(m_central->RequestsFor(Id::kCollectionDbProps).empty());

  AnswerCollectionProps(4, 8);
  EXPECT_EQ(FXErrorUtil::GetMessage(I2::Utils::ReadDbPropsFromCollectionProps(kG1, kG1, 5, props)),
            "Error:props refused");
  EXPECT_EQ(Marker(props), 7);
  EXPECT_EQ(FXErrorUtil::GetMessage(I2::Utils::DumpDbPropsToCollectionProps(kG1, kG1, 5, props)),
            "Error:props refused");
  AnswerCollectionProps(0, 8);
  ASSERT_OK(I2::Utils::ReadDbPropsFromCollectionProps(kG1, kG1, 5, props));
  EXPECT_EQ(Marker(props), 8);
}

// Only five groups of 8-4-4-4-12 hex digits joined by hyphens pass. Rejected are empty and
// path-like text, a last group one digit short or long, a wrong separator, a trailing slash and a
// non-hex digit.
TEST(GuidShape, AcceptsOnlyGuids) {
  EXPECT_TRUE(I2::Utils::IsGuidShaped(kG1));
  EXPECT_TRUE(I2::Utils::IsGuidShaped(kG2));
  for (const char* bad :
       {"", "../x", "g", "0A1B2C3D-1111-2222-3333-44445555666",
        "0A1B2C3D-1111-2222-3333-4444555566667", "0A1B2C3D_1111-2222-3333-444455556666",
        "0A1B2C3D-1111-2222-3333-44445555666/", "ZA1B2C3D-1111-2222-3333-444455556666"}) {
    EXPECT_FALSE(I2::Utils::IsGuidShaped(bad)) << bad;
  }
}

}  // namespace
