#include "comm/KorvaneCallHelperTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Utils/ConfigLoader.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/records/ActionLogRecords.h"
#include "storage/IndexDirManager.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"

namespace {

namespace fs = std::filesystem;
using I2::Utils::KorvaneCallHelperTest;

class CallHelperDoubleTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    m_repo = root() + "/repo";
    fs::create_directories(m_repo);
    I2::Utils::ConfigLoader loader;
    // The root is set before IndexDirManager is rebuilt, so the new instance reads this
    // repository. RootLookupFailureIsReturned repeats the same pair to break the lookup.
    ASSERT_OK(loader.SetProperty(CONFIGID_TEST_REPO_ROOT_DIR, "", m_repo));
    I2::IndexDirManager::NewInstance(true);
    // "c1" is the client name that the archive-file answers later fill into each entry.
    ASSERT_OK(m_helper.Initialize("c1"));
  }

  // Writes `record` as the canned file at `path` (relative to the repository).
  void Can(const std::string& path, const CNMessageBase& record) {
    const fs::path full = fs::path(m_repo) / path;
    // Parent directories are made here, so tests can place canned files at any depth.
    fs::create_directories(full.parent_path());
    CZoFile file;
    ASSERT_OK(file.Open(full.c_str(), "w"));
    ASSERT_EQ(record.dumpXmlToFile(file), 0);
  }
  template <typename Record>
  Record ReadResult(const std::string& path) {
    Record record;
    CZoFile file;
    // EXPECT is used instead of ASSERT because this helper returns a value, and gtest's ASSERT
    // only works in functions that return void.
    EXPECT_OK(file.Open((m_repo + "/" + path).c_str(), "r"));
    EXPECT_EQ(record.readXmlFromFile(file), 0);
    return record;
  }
  bool Exists(const std::string& path) const { return fs::exists(m_repo + "/" + path); }

  static Indexing::JobArchFileInfo Entry(int64_t tessel, int64_t job, int64_t kind,
                                         int64_t skipCatalog, int64_t catalog, int64_t ctime) {
    Indexing::JobArchFileInfo entry;
    entry.setTesselId(tessel);
    entry.setJobId(job);
    entry.setJobKind(kind);
    entry.setSkipCatalog(skipCatalog);
    entry.setCatalogJob(catalog);
    entry.setAfileCtime(ctime);
    return entry;
  }
  static Indexing::JobCommit Commit(int64_t ctime) {
    Indexing::JobCommit commit;
    commit.setAfileCtime(ctime);
    return commit;
  }
  static Indexing::GetArchFileInfoForJobs Request(const std::string& guid, const std::string& db,
                                                  bool checkPoint = false) {
    Indexing::GetArchFileInfoForJobs request;
    request.setBackupSetGuid(guid);
    request.setDbGuid(db);
    if (checkPoint) request.setForCheckPoint(1);
    return request;
  }

  std::string m_repo;
  KorvaneCallHelperTest m_helper;
};

// ---- Archive files of jobs --------------------------------------------------------------------

TEST_F(CallHelperDoubleTest, JobsAnswerGetsClientNameAndCommitTimes) {
  Indexing::GetArchFileInfoForJobs canned;
  auto list = canned.mutableArchFileInfoList();
  list.append(Entry(2, 45, 6, 1, 1, 11));            // log dir flags 0x901
  list.append(Entry(2, 46, 5, 1, 1, 22));            // any other kind: flags 0
  list.append(Entry(2, 47, 6, 0, 0, 33));            // no Job.cmt
  list.append(Entry(2, 48, 6, 0x100000000, 0, 44));  // skipCatalog's high bits only: 0x1
  Can("G/GetArchFileInfoForJobs.xml", canned);
  // Commit files are found at JxIdxLogs/<tessel>/<guid>/J<job><suffix>/<guid>/Job.cmt. For entry
  // 45, the flags give the suffix "_snap_skipCatalog_catalog", and 999 is read from that file.
  Can("JxIdxLogs/2/G/J45_snap_skipCatalog_catalog/G/Job.cmt", Commit(999));
  Can("JxIdxLogs/2/G/J46/G/Job.cmt", Commit(555));
  // Kind 5 gets no suffix, so entry 46 reads J46 and gets 555. This file under the suffixed name
  // is never opened.
  Can("JxIdxLogs/2/G/J46_snap_skipCatalog_catalog/G/Job.cmt", Commit(1));  // decoy
  // Entry 47 has no commit file and keeps its own 33. Entry 48 takes "_snap" alone and reads 888.
  Can("JxIdxLogs/2/G/J48_snap/G/Job.cmt", Commit(888));

  Indexing::GetArchFileInfoForJobs request = Request("G", "D");
  Indexing::GetArchFileInfoForJobs reply;
  ASSERT_OK(m_helper.GetArchfileInfoForJobs(request, reply));
  const auto entries = reply.archFileInfoList();
  ASSERT_EQ(entries.size(), 4u);
  const int64_t expected[] = {999, 555, 33, 888};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].clientName(), "c1");
    EXPECT_EQ(entries[i].afileCtime(), expected[i]);
  }
}

TEST_F(CallHelperDoubleTest, JobsAnswerFallsBackToValidationData) {
  Indexing::GetArchFileInfoForJobs canned;
  canned.mutableArchFileInfoList().append(Entry(2, 45, 5, 0, 0, 7));
  // Only the validation_data/<db> copy exists, and it is read when the file directly under the
  // GUID is missing.
  Can("G/validation_data/D/GetArchFileInfoForJobs.xml", canned);
  Indexing::GetArchFileInfoForJobs request = Request("G", "D");
  Indexing::GetArchFileInfoForJobs reply;
  ASSERT_OK(m_helper.GetArchfileInfoForJobs(request, reply));
  ASSERT_EQ(reply.archFileInfoList().size(), 1u);
  EXPECT_EQ(reply.archFileInfoList()[0].afileCtime(), 7);

  // Neither place: the open's error, the reply untouched.
  Indexing::GetArchFileInfoForJobs missing = Request("G", "other");
  Indexing::GetArchFileInfoForJobs untouched;
  untouched.setJobId(5);
  const CZoError error = m_helper.GetArchfileInfoForJobs(missing, untouched);
  // Error number 2 comes from opening the last place tried. The reply keeps the one field it had,
  // jobId 5.
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  EXPECT_EQ(untouched.jobId(), 5);
  EXPECT_EQ(untouched.fieldCount(), 1u);
}

TEST_F(CallHelperDoubleTest, CheckPointAnswer) {
  // A missing checkpoint file is success with the reply unchanged.
  Indexing::GetArchFileInfoForJobs request = Request("G", "D", true);
  Indexing::GetArchFileInfoForJobs reply;
  reply.setJobId(5);
  const Indexing::GetArchFileInfoForJobs before = reply;
  // With the checkpoint flag, the missing GetArchFileInfoForCheckPoint.xml counts as success and
  // the reply stays as it was.
  ASSERT_OK(m_helper.GetArchfileInfoForJobs(request, reply));
  EXPECT_EQ(reply, before);

  // A present one is read as it is: no entry is completed.
  Indexing::GetArchFileInfoForJobs canned;
  canned.mutableArchFileInfoList().append(Entry(2, 45, 6, 0, 0, 7));
  Can("G/validation_data/D/GetArchFileInfoForCheckPoint.xml", canned);
  Can("JxIdxLogs/2/G/J45_snap/G/Job.cmt", Commit(999));
  ASSERT_OK(m_helper.GetArchfileInfoForJobs(request, reply));
  // The checkpoint answer is taken verbatim. The Job.cmt that would give 999 is not read, and no
  // client name is added.
  EXPECT_EQ(reply, canned);
}

TEST_F(CallHelperDoubleTest, OneRecordAsRequestAndReplyUsesTheCannedGuid) {
  Indexing::GetArchFileInfoForJobs canned;
  canned.setBackupSetGuid("G2");
  canned.mutableArchFileInfoList().append(Entry(3, 50, 5, 0, 0, 1));
  Can("G/GetArchFileInfoForJobs.xml", canned);
  Can("JxIdxLogs/3/G2/J50/G2/Job.cmt", Commit(4242));
  Indexing::GetArchFileInfoForJobs record = Request("G", "D");
  // Request and reply are one object, so the canned GUID G2 overwrites G before the commit paths
  // are built. The path JxIdxLogs/3/G2/J50/G2 then supplies 4242.
  ASSERT_OK(m_helper.GetArchfileInfoForJobs(record, record));
  EXPECT_EQ(record.archFileInfoList()[0].afileCtime(), 4242);
}

// Names taken from records are refused unless they are one path component,
// so a record cannot reach files outside the repository.
TEST_F(CallHelperDoubleTest, NamesThatAreNotOnePathComponentAreRefused) {
  Indexing::GetArchFileInfoForJobs canned;
  Can("x/GetArchFileInfoForJobs.xml", canned);
  // These files sit where the empty and "." database names would lead. An error 22 therefore shows
  // the name was refused, not that a file was missing.
  Can("G/validation_data/GetArchFileInfoForJobs.xml", canned);
  struct Case {
    const char* guid;
    const char* db;
  } cases[] = {{"../x", "D"}, {"", "D"}, {"a/b", "D"}, {"G", ".."}, {"G", ""}, {"G", "."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.guid) + " " + c.db);
    Indexing::GetArchFileInfoForJobs request = Request(c.guid, c.db);
    Indexing::GetArchFileInfoForJobs reply;
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.GetArchfileInfoForJobs(request, reply)), 22);
    // A refused name leaves the reply with no fields.
    EXPECT_TRUE(reply.empty());
  }
  bool enabled = true;
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.IsSubclientIndexEnabled("..", enabled, true)), 22);
  EXPECT_TRUE(enabled);

  // RESULTS/x exists, so "../RESULTS/x" would reach a real directory, and the 22 shows the name
  // was refused before any write.
  fs::create_directories(m_repo + "/RESULTS/x");
  App::FSBackupSetUsage usage;
  usage.setBackupSetGuid("../RESULTS/x");
  App::GenericEntityResponse response;
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.SendFileSystemUsage(usage, response)), 22);
  Common::Ack ack;
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.SetIdxCompactionStatus(true, "..", ack)), 22);
  EXPECT_FALSE(Exists("RESULTS/SetIdxCompactionSuccessStatus.xml"));
}

TEST_F(CallHelperDoubleTest, CannedFileThatDoesNotParseIsAnError) {
  fs::create_directories(m_repo + "/G");
  std::ofstream(m_repo + "/G/GetArchFileInfoForJobs.xml") << "<record tag=";
  std::ofstream(m_repo + "/G/GetSubclientIndexConfig.xml") << "";
  Indexing::GetArchFileInfoForJobs request = Request("G", "D");
  Indexing::GetArchFileInfoForJobs reply;
  reply.setJobId(3);
  // An unparsable canned file gives error 22, and the reply keeps its jobId 3.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.GetArchfileInfoForJobs(request, reply)), 22);
  EXPECT_EQ(reply.jobId(), 3);
  bool enabled = true;
  // An empty file fails to parse in the same way, and the flag passed in is left true.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.IsSubclientIndexEnabled("G", enabled, true)), 22);
  EXPECT_TRUE(enabled);
}

// ---- Canned answers ---------------------------------------------------------------------------

TEST_F(CallHelperDoubleTest, SubclientIndexAnswerIsTheFirstEntrysOption) {
  Indexing::AppGetSubclientIndexConfig canned;
  auto& first = canned.mutableBackupsetConfigs().appendNew();
  first.setBackupsetGUID("another");
  first.setOptionValue(1);
  canned.mutableBackupsetConfigs().appendNew().setBackupsetGUID("G");
  Can("G/GetSubclientIndexConfig.xml", canned);
  for (bool useCache : {true, false}) {
    bool enabled = false;
    // The answer comes from the first entry's option value, even though that entry's GUID is
    // "another" and not "G". The cache flag does not change the result.
    ASSERT_OK(m_helper.IsSubclientIndexEnabled("G", enabled, useCache));
    EXPECT_TRUE(enabled);
  }

  Can("E/GetSubclientIndexConfig.xml", Indexing::AppGetSubclientIndexConfig());
  bool enabled = true;
  // A config with no entries gives false.
  ASSERT_OK(m_helper.IsSubclientIndexEnabled("E", enabled, true));
  EXPECT_FALSE(enabled);

  enabled = true;
  // A missing file gives the open's error 2, and the flag keeps the value it had.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.IsSubclientIndexEnabled("missing", enabled, true)), 2);
  EXPECT_TRUE(enabled);
}

TEST_F(CallHelperDoubleTest, IndexDbInfoIsReplacedByTheCannedOne) {
  App::GetIndexDBInfo canned;
  canned.mutableIndexDbInfos().appendNew().setBackupSetGUID("canned");
  canned.mutableIndexDbInfos().appendNew().setBackupSetGUID("second");
  Can("G/GetIndexDBInfo.xml", canned);
  App::GetIndexDBInfo info;
  info.mutableIndexDbInfos().appendNew().setBackupSetGUID("G");
  // The file is chosen by the GUID of the first entry, and the whole record is replaced, the
  // second canned entry included.
  ASSERT_OK(m_helper.FetchIdxDbInfo(info));
  EXPECT_EQ(info, canned);

  App::GetIndexDBInfo empty;
  // With no entry there is no GUID to look up, which gives error 22.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.FetchIdxDbInfo(empty)), 22);
  App::GetIndexDBInfo missing;
  missing.mutableIndexDbInfos().appendNew().setBackupSetGUID("none");
  const App::GetIndexDBInfo before = missing;
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.FetchIdxDbInfo(missing)), 2);
  EXPECT_EQ(missing, before);
}

TEST_F(CallHelperDoubleTest, ImmediateAnswers) {
  std::string name = "old";
  ASSERT_OK(m_helper.GetObjName1ForAfile(1, 2, name));
  // The name is cleared to empty, not left as "old".
  EXPECT_EQ(name, "");
  ASSERT_OK(m_helper.PostCompactionOperation("db", "G", Indexing::PostCompOpType(1)));
  // Only directories exist in the repository afterwards, so the post-compaction call wrote no
  // file.
  for (const auto& entry : fs::recursive_directory_iterator(m_repo)) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

// ---- Result files -----------------------------------------------------------------------------

TEST_F(CallHelperDoubleTest, ReportsAreWrittenAsResultFiles) {
  // Result files go to RESULTS/<guid or db name>/<record name>.xml, and the directories must
  // already exist.
  for (const char* dir : {"RESULTS/G", "RESULTS/db1"}) fs::create_directories(m_repo + "/" + dir);
  App::FSBackupSetUsage usage;
  usage.setBackupSetGuid("G");
  App::GenericEntityResponse response;
  ASSERT_OK(m_helper.SendFileSystemUsage(usage, response));
  EXPECT_EQ(ReadResult<App::FSBackupSetUsage>("RESULTS/G/FSBackupSetUsage.xml"), usage);
  EXPECT_TRUE(response.empty());

  Indexing::SetIdxReconSuccessStatus success;
  success.setDbName("db1");
  Indexing::SetIdxReconFailureStatus failure;
  failure.setDbName("db1");
  Common::Ack ack;
  ASSERT_OK(m_helper.SetIdxReconSuccessStatus(success, ack));
  ASSERT_OK(m_helper.SetIdxReconFailureStatus(failure, ack));
  EXPECT_EQ(
      ReadResult<Indexing::SetIdxReconSuccessStatus>("RESULTS/db1/SetIdxReconSuccessStatus.xml"),
      success);
  EXPECT_EQ(
      ReadResult<Indexing::SetIdxReconFailureStatus>("RESULTS/db1/SetIdxReconFailureStatus.xml"),
      failure);

  ASSERT_OK(m_helper.SetIdxCompactionStatus(false, "db1", ack));
  // A failed compaction is written as an empty GenericEntityResponse under the failure name.
  EXPECT_TRUE(
      ReadResult<App::GenericEntityResponse>("RESULTS/db1/SetIdxCompactionFailureStatus.xml")
          .empty());
  ASSERT_OK(m_helper.SetIdxCompactionStatus(true, "db1", ack));
  EXPECT_TRUE(Exists("RESULTS/db1/SetIdxCompactionSuccessStatus.xml"));
  // The reports write files only, and the ack stays empty.
  EXPECT_TRUE(ack.empty());

  // No directory is created: a missing one is the open's error.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.SetIdxCompactionStatus(true, "db2", ack)), 2);
}

TEST_F(CallHelperDoubleTest, PruningTestCaseMarkersNameTheResultDirectory) {
  struct Case {
    const char* subDir;
    const char* dir;
  } cases[] = {
      {"run1_TC_FS_SC_PRUNING_PLAYBACK_TEMP_x", "TC_FS_SC_PRUNING_PLAYBACK_TEMP"},
      {"TC_FS_SC_PRUNING_PLAYBACK_TEMP-TC_FS_SC_PRUNING_CHK_RESTORE_PLAYBACK",
       "TC_FS_SC_PRUNING_CHK_RESTORE_PLAYBACK"},
      {"aTC_FS_SC_PRUNING_CHK_RESTORE_PLAYBACKb", "TC_FS_SC_PRUNING_CHK_RESTORE_PLAYBACK"},
      {"tc_fs_sc_pruning_playback_temp", "tc_fs_sc_pruning_playback_temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subDir);
    // RESULTS is emptied per case, so a directory made by an earlier case cannot satisfy the
    // check.
    fs::remove_all(m_repo + "/RESULTS");
    fs::create_directories(m_repo + "/RESULTS/" + c.dir);
    Common::Ack ack;
    ASSERT_OK(m_helper.SetIdxCompactionStatus(true, c.subDir, ack));
    // A marker found anywhere in the name picks the directory. When both markers occur, as in the
    // second case, CHK_RESTORE is chosen. The match is case-sensitive, so the lower-case name is
    // used as it stands.
    EXPECT_TRUE(Exists(std::string("RESULTS/") + c.dir + "/SetIdxCompactionSuccessStatus.xml"));
  }
}

// ---- Root and inherited operations
// ---------------------------------------------------------------

TEST_F(CallHelperDoubleTest, RootLookupFailureIsReturned) {
  I2::Utils::ConfigLoader loader;
  // An empty root with a rebuilt instance makes the repository lookup fail on the next call.
  ASSERT_OK(loader.SetProperty(CONFIGID_TEST_REPO_ROOT_DIR, "", ""));
  I2::IndexDirManager::NewInstance(true);
  bool enabled = false;
  const CZoError error = m_helper.IsSubclientIndexEnabled("G", enabled, true);
  // The lookup's error number 1001 reaches the caller, with the helper's own method named in the
  // text.
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  EXPECT_NE(error.AsString().find("KorvaneCallHelperTest::IsSubclientIndexEnabled"),
            std::string::npos);
}

TEST_F(CallHelperDoubleTest, InheritedOperationsReachTheCentralServer) {
  // This server is local to the test, and only the two inherited calls below reach it.
  idxtest::FakeCentralServer server;
  App::GetIsCloudLaptopEnabledModeResp answer;
  answer.setIsEnabled(1);
  std::string xml;
  ASSERT_EQ(answer.serialize(xml, false), 0);
  server.Answer(I2::Utils::StoredProcId::kGetIsCloudLaptopModeEnabledReq, xml);
  server.AnswerEmpty(I2::Utils::StoredProcId::kAppGetSubclientIndexConfig);
  bool enabled = false;
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled("double-inherited", enabled));
  EXPECT_TRUE(enabled);
  // The list form is the real helper's too.
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(std::vector<std::string>{"double-list"}));
  // Both the cloud-laptop query and the list form of IsSubclientIndexEnabled went to the server,
  // one request each, with no canned file involved.
  EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
