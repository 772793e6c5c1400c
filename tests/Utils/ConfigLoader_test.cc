/*
 * Tests ConfigLoader, which reads and writes indexing properties kept in the platform settings
 * store under the "~Indexing" section through int, unsigned long and string overloads of
 * GetProperty and SetProperty. Most reads go through a fresh ConfigLoader, yet a change is logged
 * only once, so the last value read for each property outlives the loader object that read it.
 * Store and Remove edit the store directly, as another process would, while SetProperty writes
 * through the loader. Tests check the value returned, the error number and the lines in the
 * fixture's m_log. A test can begin from a last value left by earlier tests, so several tests
 * first read the default back in.
 */
#include "Utils/ConfigLoader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/PlatformRoot.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::Utils::ConfigLoader;

// Every bit of unsigned long set; the unsigned read expects 18446744073709551615, and its low 32
// bits read through the int overload give -1.
constexpr unsigned long kAllBits = ~0ul;

// Every property in its order, as the product documents them.
const char* const kAllKeys[] = {
    "UPLOAD_RETRY_INTERVAL",
    "MAX_UPLOADERS",
    "UPLOAD_POOL_MAX_CONNS",
    "UPLOAD_CONN_TIME_OUT",
    "ACCEL_MAX_MEM",
    "SORT_CACHE_MAX_LOCK_WAIT_TIME",
    "RESULT_CACHE_IDLE_TIME",
    "RESULT_CACHE_CLEANUP_SLEEPTIME",
    "DISABLE_CONSISTENCY_CHECK",
    "DB_IDLE_CACHE_TIMEOUT",
    "DB_CACHE_CLEANUP_INTVL",
    "LOG_DWNLD_RETRY_LIMIT",
    "LOG_DWNLD_RETRY_INTVL_SECS",
    "CHKPOINT_ITEMS_ADDED_MIN",
    "CHKPOINT_AFILES_AGED_MIN",
    "CHKPOINT_VERSIONS_AGED_MIN",
    "CMPCT_DISABLE",
    "CLEANUP_DISABLE",
    "CLEANUP_DB_DISABLE",
    "CLEANUP_LOG_DISABLE",
    "CLEANUP_LOG_RENTENTION",
    "PREFER_LOG_RESTORE",
    "AI_PRESERVE_COLLFILE",
    "IDXSRVR_IDLE_CHECK_INTVL_SECS",
    "DISABLE_SNAP_OPTIMIZER",
    "CTREE_FILE_DESC_COUNT",
    "LOG_COMMIT_UPDATE_INTERVAL_MS",
    "LOAD_PER_INDEX_SERVER",
    "RESTORE_RETRY_LIMIT",
    "RESTORE_RETRY_INTERVAL_SECS",
    "FIND_RESULTS_SORTING_THRESHOLD",
    "DEBUG_ARCHIVEINDEX_RENAME_BAD_LOGS",
    "MAX_SORTED_RESULTS_SIZE",
    "CHKPOINT_ENFORCE_DAYS",
    "PLAYBACK_DISABLE",
    "CHECKPOINT_FAILED_ATTEMPTS",
    "DISABLE_INDEX_SERVER",
    "SRV_CLIENT_RECV_TIMEOUT",
    "LM_IDLE_CHECK_INTVL_SECS",
    "SYNTHFULL_CROSS_CYCLE",
    "ENABLE_RFC_ARCHIVING",
    "SKIP_BLKLVL_FOR_QUENMARKRST",
    "SYNTHFULL_DROPPED_FILES_AND_DANGLING_STUBS_REPORT",
    "CLEANUP_REPORT_DISABLE",
    "CLEANUP_REPORT_RETENTION_IN_DAYS",
    "RUN_FULL_SIZE_COMPUTATION_DAYS",
    "CHKPOINT_CONSISTENCY_CHECK",
    "LOGMANAGER_MAX_WORKER_THREADS",
    "LOGMANAGER_MAX_RECON_THREADS",
    "LOGMANAGER_QUOTA_CHECK_WAITTIME_SECS",
    "INDEXSERVER_INACTIVITY_TIMEOUT_SECS",
    "RETENTIONROUTINE_ENFORCE_DAYS",
    "RETENTIONROUTINE_ENABLE",
    "RETENTIONROUTINE_ITEMS_ADDED_MIN",
    "RETENTIONROUTINE_RELAXATION_IN_DAYS",
    "LUCENEDBMANAGER_DBTHREADPOOL_SIZE",
    "INDEXSERVER_LUCENE_NUM_RETRIES_FAILURE",
    "INDEXSERVER_LUCENE_INDUCE_PLAYBACK_ERR_STREAMS",
    "INDEXSERVER_EXCHANGE_GUID_LOOKUP_TABLE",
    "INDEXSERVER_CLEANUP_ACTIONLOGS",
    "DEBUG_VERSION_LEVEL_RETENTION",
    "RETAIN_DELETED_ITEMS_IN_SECS",
    "RETAIN_ARCHIVED_ITEMS_IN_SECS",
    "INDEXSERVER_EXCHANGE_POPULATE_RECIPIENT_GUIDS",
    "NAS_DO_NOT_DELETE_INODESTORE",
    "CLEANUP_TEMP_RETENTION_DAYS",
    "MAX_PLAYBACK_STREAMS_PER_DB",
    "RAISE_ERRORS_SYNTHFULL_DATALOSS_DETECTION",
    "DELAY_PROCESSING_SYNTHFULL_REQUEST_SECS",
    "CLEANUP_MAINTENANCE_DIR_DISABLE",
    "CLEANUP_MAINTENANCE_DIR_RETENTION_IN_DAYS",
    "TEST_REPO_ROOT_DIR",
    "RETAIN_OLDER_VERSIONS_IN_SECS",
    "FILTERED_BROWSE_FORCE_COMPUTE_SIZE",
    "ENABLE_SIZE_COMPUTATION_FOR_SYSTEM_STATE",
    "INDEXSERVER_LUCENE_RETENTION_THREADPOOL_SIZE",
    "COMPACTION_ENFORCE_DAYS",
    "ALLOW_READ_LOCK",
    "CLIENT_RECV_TIMEOUT",
    "ENABLE_ARCHIVE_INDEX_QUOTA_CHECK",
    "COMPACTION_WORKERS",
    "CHKPOINT_COPY_DISABLE",
    "DANGLING_INODE_THRESHOLD_COUNT",
    "USE_COPY_PRECEDENCE_FOR_CHECKPOINT",
    "SYNTHFULL_SKIP_UNUSED_COMPONENTS",
    "RECALL_CROSS_CYCLE",
    "INDEXSERVER_LUCENE_JOURNAL_CORE_UPDATE_HANDLER",
    "USE_COPY_PRECEDENCE_FOR_RECON_LIST",
    "SOLR_BROWSE_COMPUTE_FOLDER_SIZE",
    "FAST_COMPACTION_MIN_PERCENT_SAVING",
    "FULL_COMPACTION_MIN_PERCENT_AFILE_AGED",
    "INDEXSERVER_LUCENE_USERMBX_CORE_UPDATE_HANDLER",
    "LUCENE_CLEANUP_LOG_RENTENTION_DAYS",
    "ANOMALY_CHECK_THRESHOLD_MIN_ADDED_FILES",
    "ANOMALY_CHECK_THRESHOLD_MAX_ADDED_FILES",
    "ANOMALY_CHECK_THRESHOLD_MIN_DELETED_FILES",
    "ANOMALY_CHECK_THRESHOLD_MAX_DELETED_FILES",
    "ANOMALY_CHECK_THRESHOLD_MIN_DELETED_FOLDERS",
    "ANOMALY_CHECK_THRESHOLD_MAX_DELETED_FOLDERS",
    "ANOMALY_CHECK_THRESHOLD_MIN_MODIFIED_FILES",
    "ANOMALY_CHECK_THRESHOLD_MAX_MODIFIED_FILES",
    "ANOMALY_CHECK_AUTO_THRESHOLD",
    "ANOMALY_CHECK_MIN_OBSERVATIONS",
    "ANOMALY_CHECK_MAX_OBSERVATIONS",
    "WAIT_FOR_PLAYBACK_PERIOD_IN_MINS",
    "WAIT_FOR_PLAYBACK",
    "CLEANUP_TEMP_DB_DAYS",
    "STUB_RESOLVER_THRESHOLD",
    "CHKPOINT_MIN_DAYS",
    "FREE_DISK_SPACE_FOR_COMPACTION",
    "WAIT_FOR_PLAYBACK_SLEEP_IN_SECONDS",
    "ENABLE_BL_EXTENT_VALIDATION",
    "INDEXSERVER_LUCENE_ALTERANTE_INDEX_SERVER",
    "INDEXSERVER_LUCENE_CORRECT_INCORRECT_LNKS",
    "INDEXSERVER_LUCENE_SKIP_AFOF_VALIDATION",
    "INDEXSERVER_SOLR_CLOUD_USERMBX_COLLECTION_UPDATE_HANDLER",
    "USE_LAST_LOAD_FOR_METRICS",
    "CROSSCOMPONENT_UNRESOLVE_STUBS",
    "SYNTHFULL_PULL_FORWARD_DATA_FOR_STUBS",
    "CLEANUP_CLOUD_IDXLOGS_RETENTION_IN_DAYS",
    "PRUNED_DB_ENFORCE_DAYS",
    "LM_INACTIVITY_TIMEOUT_SECS",
    "INDEXSERVER_LUCENE_SKIP_RCLST_VALIDATION",
    "INDEXSERVER_LUCENE_RCLST_VALIDATION_LAST_JID",
    "INDEXSERVER_LUCENE_REPARATION_DELAY_TIME_SEC",
    "INDEXSERVER_EXCHANGE_CLEANUP_EXPORT_RESULTS",
    "CTREE_MAX_CACHE_SIZE",
    "INDEXSERVER_EXCHANGE_WEEKLY_STATS_SYNC_TIME",
    "INDEXSERVER_EXCHANGE_WEEKLY_STATS_FREQUENCY_DAYS",
    "INDEXSERVER_LUCENE_USE_LOCAL_INDEX_GATEWAY",
    "INDEXSERVER_LUCENE_USE_CASEMANAGER_SHARED_COLLECTION",
    "INDEXSERVER_LUCENE_SKIP_CISTATUS_UPDATION",
    "INDEXSERVER_LUCENE_SKIP_CISTATUS_UPDATION_LAST_JID",
    "ENABLE_FOUND_DANGLING_STUBS_EVENT",
    "FAIL_ON_SYSTEM_STATE_ANOMALY",
    "EXCLUDE_FROM_SYSTEM_STATE_ANOMALY",
    "INDEXSERVER_EXCH_MESSAGE_WITH_FOLDER_PROP_CORRECTION",
    "EXTENT_VALIDATION_MODE",
    "CLEANUP_LOG_EXPIRATION_TIME",
    "INDEX_LOGS_UPLOAD_TIMEOUT",
    "INDEXSERVER_EXCH_FOLDER_WITH_MESSAGE_PROP_CORRECTION",
    "WAIT_FOR_DATA_VALIDATION_PERIOD_IN_MINS",
    "EXCH_PERFORM_DISABLED_PREVIEW_RETENTION",
    "LOGMANAGER_ACTION_LOG_RESTORE_HIGH_WATERMARK",
    "DB_CACHE_BROWSEQ_INTVL",
    "KR_ALWAYS_REPLY_V1_BROWSE",
    "KR_CHECK_CLIENT_MAP",
    "MA_ONLY_ACCEPT_V2_BROWSE",
    "REGEN_VGUIDS_FOR_OLD_ISSUES",
    "LIMIT_CHECKPOINT_RESTORE_FAILURES_MINS",
    "SLOWDOWN_PLAYBACK",
    "SYS_TEST_MODE",
    "BROWSE_WAIT_TIME_MINS",
    "BROWSE_WAIT_GUID",
    "BROWSE_WAIT_ERROR_CODE",
    "COPY_INDEX",
    "COPY_INDEX_TIMEOUT_IN_MINS",
    "SPACECHECK_THREAD_SLEEP_INTERVAL",
    "RESTORE_ALL_CHILDREN_IN_FIND",
    "EXCHANGE_NUMBER_OF_SHARDS_FOR_USERMBX",
    "LUCENEDBMANAGER_BROWSE_THREADPOOL_SIZE",
    "CUSTOM_COLLECT_ZIP_PATH",
    "ACL_BACKWARD_COMPATIBILITY",
    "DUMMY_LAST_CONFIG_KEY",
};

// Non-zero default numbers; every other property defaults to 0.
const struct {
  // Default returned by the unsigned long overload for every key in the row.
  unsigned long number;
  // Properties whose default is number; a key left out of every row defaults to 0.
  std::vector<const char*> keys;
} kNonZeroDefaults[] = {
    {1ul,
     {"CLEANUP_LOG_RENTENTION",
      "SYNTHFULL_DROPPED_FILES_AND_DANGLING_STUBS_REPORT",
      "CHKPOINT_CONSISTENCY_CHECK",
      "RETENTIONROUTINE_ENABLE",
      "INDEXSERVER_EXCHANGE_GUID_LOOKUP_TABLE",
      "INDEXSERVER_CLEANUP_ACTIONLOGS",
      "INDEXSERVER_EXCHANGE_POPULATE_RECIPIENT_GUIDS",
      "ENABLE_SIZE_COMPUTATION_FOR_SYSTEM_STATE",
      "INDEXSERVER_LUCENE_RETENTION_THREADPOOL_SIZE",
      "ALLOW_READ_LOCK",
      "COMPACTION_WORKERS",
      "CHKPOINT_COPY_DISABLE",
      "USE_COPY_PRECEDENCE_FOR_CHECKPOINT",
      "SYNTHFULL_SKIP_UNUSED_COMPONENTS",
      "INDEXSERVER_LUCENE_JOURNAL_CORE_UPDATE_HANDLER",
      "USE_COPY_PRECEDENCE_FOR_RECON_LIST",
      "SOLR_BROWSE_COMPUTE_FOLDER_SIZE",
      "ANOMALY_CHECK_AUTO_THRESHOLD",
      "WAIT_FOR_PLAYBACK",
      "ENABLE_BL_EXTENT_VALIDATION",
      "CROSSCOMPONENT_UNRESOLVE_STUBS",
      "SYNTHFULL_PULL_FORWARD_DATA_FOR_STUBS",
      "INDEXSERVER_LUCENE_SKIP_RCLST_VALIDATION",
      "INDEXSERVER_EXCHANGE_CLEANUP_EXPORT_RESULTS",
      "INDEXSERVER_LUCENE_USE_LOCAL_INDEX_GATEWAY",
      "KR_CHECK_CLIENT_MAP"}},
    {2ul, {"CHKPOINT_MIN_DAYS", "EXTENT_VALIDATION_MODE"}},
    {3ul,
     {"LOG_DWNLD_RETRY_LIMIT", "INDEXSERVER_LUCENE_NUM_RETRIES_FAILURE",
      "INDEXSERVER_LUCENE_USERMBX_CORE_UPDATE_HANDLER",
      "INDEXSERVER_SOLR_CLOUD_USERMBX_COLLECTION_UPDATE_HANDLER"}},
    {5ul, {"CHECKPOINT_FAILED_ATTEMPTS"}},
    {7ul,
     {"CHKPOINT_ENFORCE_DAYS", "RETENTIONROUTINE_ENFORCE_DAYS", "CLEANUP_TEMP_DB_DAYS",
      "CLEANUP_CLOUD_IDXLOGS_RETENTION_IN_DAYS", "PRUNED_DB_ENFORCE_DAYS",
      "INDEXSERVER_EXCHANGE_WEEKLY_STATS_FREQUENCY_DAYS", "CLEANUP_LOG_EXPIRATION_TIME"}},
    {8ul, {"LUCENEDBMANAGER_DBTHREADPOOL_SIZE"}},
    {10ul,
     {"MAX_UPLOADERS", "UPLOAD_POOL_MAX_CONNS", "RESTORE_RETRY_LIMIT",
      "DANGLING_INODE_THRESHOLD_COUNT", "LUCENE_CLEANUP_LOG_RENTENTION_DAYS",
      "LOGMANAGER_ACTION_LOG_RESTORE_HIGH_WATERMARK", "LIMIT_CHECKPOINT_RESTORE_FAILURES_MINS"}},
    {16ul, {"MAX_PLAYBACK_STREAMS_PER_DB"}},
    {20ul,
     {"CHKPOINT_AFILES_AGED_MIN", "FULL_COMPACTION_MIN_PERCENT_AFILE_AGED",
      "ANOMALY_CHECK_THRESHOLD_MIN_ADDED_FILES", "ANOMALY_CHECK_THRESHOLD_MIN_DELETED_FILES",
      "ANOMALY_CHECK_THRESHOLD_MIN_DELETED_FOLDERS"}},
    {30ul,
     {"CLEANUP_REPORT_RETENTION_IN_DAYS", "RUN_FULL_SIZE_COMPUTATION_DAYS",
      "RETENTIONROUTINE_RELAXATION_IN_DAYS", "CLEANUP_TEMP_RETENTION_DAYS",
      "COMPACTION_ENFORCE_DAYS", "COPY_INDEX_TIMEOUT_IN_MINS"}},
    {60ul,
     {"LOGMANAGER_QUOTA_CHECK_WAITTIME_SECS", "CLEANUP_MAINTENANCE_DIR_RETENTION_IN_DAYS",
      "DB_CACHE_BROWSEQ_INTVL", "SPACECHECK_THREAD_SLEEP_INTERVAL"}},
    {100ul,
     {"LOGMANAGER_MAX_WORKER_THREADS", "LOGMANAGER_MAX_RECON_THREADS",
      "FAST_COMPACTION_MIN_PERCENT_SAVING", "ANOMALY_CHECK_MIN_OBSERVATIONS",
      "LUCENEDBMANAGER_BROWSE_THREADPOOL_SIZE"}},
    {120ul,
     {"UPLOAD_CONN_TIME_OUT", "WAIT_FOR_PLAYBACK_PERIOD_IN_MINS",
      "FREE_DISK_SPACE_FOR_COMPACTION"}},
    {250ul, {"LOAD_PER_INDEX_SERVER"}},
    {300ul,
     {"LOG_COMMIT_UPDATE_INTERVAL_MS", "RESTORE_RETRY_INTERVAL_SECS", "CLIENT_RECV_TIMEOUT",
      "WAIT_FOR_PLAYBACK_SLEEP_IN_SECONDS", "INDEX_LOGS_UPLOAD_TIMEOUT"}},
    {600ul,
     {"RESULT_CACHE_IDLE_TIME", "IDXSRVR_IDLE_CHECK_INTVL_SECS", "LM_IDLE_CHECK_INTVL_SECS"}},
    {1024ul, {"CTREE_MAX_CACHE_SIZE"}},
    {1200ul,
     {"LOG_DWNLD_RETRY_INTVL_SECS", "INDEXSERVER_INACTIVITY_TIMEOUT_SECS",
      "LM_INACTIVITY_TIMEOUT_SECS"}},
    {1800ul, {"DB_IDLE_CACHE_TIMEOUT", "DB_CACHE_CLEANUP_INTVL", "SRV_CLIENT_RECV_TIMEOUT"}},
    {2000ul, {"SORT_CACHE_MAX_LOCK_WAIT_TIME"}},
    {3600ul, {"WAIT_FOR_DATA_VALIDATION_PERIOD_IN_MINS"}},
    {8192ul, {"CTREE_FILE_DESC_COUNT"}},
    {10000ul, {"ANOMALY_CHECK_MAX_OBSERVATIONS", "STUB_RESOLVER_THRESHOLD"}},
    {20000ul, {"MAX_SORTED_RESULTS_SIZE"}},
    {100000ul, {"CHKPOINT_VERSIONS_AGED_MIN", "FIND_RESULTS_SORTING_THRESHOLD"}},
    {300000ul, {"RESULT_CACHE_CLEANUP_SLEEPTIME"}},
    {1000000ul, {"CHKPOINT_ITEMS_ADDED_MIN", "RETENTIONROUTINE_ITEMS_ADDED_MIN"}},
    {1200000ul, {"UPLOAD_RETRY_INTERVAL"}},
    {10485760ul, {"ACCEL_MAX_MEM"}},
    {kAllBits,
     {"RETAIN_DELETED_ITEMS_IN_SECS", "RETAIN_ARCHIVED_ITEMS_IN_SECS",
      "RETAIN_OLDER_VERSIONS_IN_SECS"}},
};

// Fixture whose read helpers each build a new ConfigLoader and pass an empty second argument, so
// whatever a read compares against must persist outside the loader object.
class ConfigLoaderTest : public idxtest::PlatformTest {
 protected:
  // Writes straight into the store, as another tool or process would.
  void Store(const std::string& key, const std::string& value) {
    // Goes around ConfigLoader, so the loader learns of the value only at its next read; a failed
    // write aborts the test and prints the store's last error.
    JXPlatformInfo store;
    ASSERT_TRUE(store.setRegString(INDEXING_KEY, key.c_str(), value.c_str()))
        << store.GetLastError().AsString();
  }
  // Deleting the field makes the next read fall back to the property's default.
  void Remove(const std::string& key) {
    JXPlatformInfo store;
    ASSERT_TRUE(store.delRegField(INDEXING_KEY, key.c_str()));
  }
  // EXPECT_OK records a failed read but the helper still returns whatever the overload left in
  // value.
  int ReadInt(const std::string& key) {
    int value = 0;
    EXPECT_OK(ConfigLoader().GetProperty(key, "", value));
    return value;
  }
  unsigned long ReadNumber(const std::string& key) {
    unsigned long value = 0;
    EXPECT_OK(ConfigLoader().GetProperty(key, "", value));
    return value;
  }
  std::string ReadText(const std::string& key) {
    std::string value;
    EXPECT_OK(ConfigLoader().GetProperty(key, "", value));
    return value;
  }
  // Exact text of the line a read logs when it finds a stored value different from the last one
  // read.
  static std::string Detected(const std::string& key, const std::string& value) {
    return "Detected Indexing regkey [" + key + "] value [" + value + "]";
  }
};

// With nothing stored every property reads as its default, in all three
// kinds, and no line is written.
TEST_F(ConfigLoaderTest, EveryPropertyHasItsDefault) {
  // 164 names, all distinct; the set catches a duplicate that the plain count alone would miss.
  ASSERT_EQ(std::size(kAllKeys), 164u);
  std::set<std::string> unique(std::begin(kAllKeys), std::end(kAllKeys));
  ASSERT_EQ(unique.size(), 164u);
  for (const char* key : kAllKeys) {
    SCOPED_TRACE(key);
    unsigned long expected = 0;
    // Linear scan of every row; a key listed in two rows would take the later row's number, and an
    // unlisted key keeps 0.
    for (const auto& row : kNonZeroDefaults) {
      for (const char* k : row.keys) {
        if (std::string(k) == key) expected = row.number;
      }
    }
    EXPECT_EQ(ReadNumber(key), expected);
    // The int overload yields the low 32 bits as signed: kAllBits gives 0xFFFFFFFF, which reads as
    // -1, while every other default fits in int unchanged.
    EXPECT_EQ(ReadInt(key), static_cast<int>(static_cast<uint32_t>(expected)));
    // Only the last key has a non-empty text default; every other property reads as empty text.
    EXPECT_EQ(ReadText(key), std::string(key) == "DUMMY_LAST_CONFIG_KEY"
                                 ? "DUMMY_LAST_CONFIG_STRING_DEFAULT"
                                 : "");
  }
  size_t non_zero = 0;
  for (const auto& row : kNonZeroDefaults) non_zero += row.keys.size();
  // The rows must list 104 keys in all, so a key dropped from or added to the table fails here,
  // leaving 60 properties at 0.
  EXPECT_EQ(non_zero, 104u);
  // Falling back to a default when nothing is stored writes no log line.
  EXPECT_TRUE(m_log->Records().empty());
}

TEST_F(ConfigLoaderTest, ConstantsHoldTheirKeys) {
  EXPECT_EQ(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT, "INDEX_LOGS_UPLOAD_TIMEOUT");
  EXPECT_EQ(CONFIGID_CLEANUP_LOG_RENTENTION, "CLEANUP_LOG_RENTENTION");
  EXPECT_EQ(CONFIGID_INDEXSERVER_LUCENE_ALTERANTE_INDEX_SERVER,
            "INDEXSERVER_LUCENE_ALTERANTE_INDEX_SERVER");
  EXPECT_EQ(DUMMY_LAST_CONFIG_KEY, "DUMMY_LAST_CONFIG_KEY");
  EXPECT_STREQ(INDEXING_KEY, "~Indexing");
  EXPECT_STREQ(INDEXING_KEY_ABS, "Indexing");
  // Text the string overload hands back for an id it does not know.
  EXPECT_STREQ(INVALID_VAL, "Invalid Id");
  // The constant and the bare text reach the same row.
  Store("INDEX_LOGS_UPLOAD_TIMEOUT", "450");
  EXPECT_EQ(ReadInt(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT), 450);
  EXPECT_EQ(ReadInt("INDEX_LOGS_UPLOAD_TIMEOUT"), 450);
}

// Ids match exactly; anything else gets the sentinels and error 22, and the
// store is never asked or written.
TEST_F(ConfigLoaderTest, UnknownIdsAreRefused) {
  // Empty, lower case, trailing space, the constant's own name and an unknown name: each differs
  // from a real key, so each is refused.
  for (const std::string id : {"", "index_logs_upload_timeout", "INDEX_LOGS_UPLOAD_TIMEOUT ",
                               "CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT", "NO_SUCH_KEY"}) {
    SCOPED_TRACE("[" + id + "]");
    // The refusal message embeds the id exactly as given, brackets and all.
    const std::string message = "Invalid Configuration id [" + id + "]";
    ConfigLoader loader;
    std::string text;
    int number = 0;
    unsigned long big = 0;
    CZoError error = loader.GetProperty(id, "", text);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(error), message);
    // Sentinels on refusal: the string overload gives "Invalid Id" and both numeric overloads give
    // 2147483647.
    EXPECT_EQ(text, "Invalid Id");
    error = loader.GetProperty(id, "", number);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(number, 2147483647);
    error = loader.GetProperty(id, "", big);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(big, 2147483647ul);
    // All three SetProperty overloads refuse the same way, with the same message as the reads.
    for (const CZoError& set_error :
         {loader.SetProperty(id, "", std::string("x")), loader.SetProperty(id, "", 5),
          loader.SetProperty(id, "", 5ul)}) {
      EXPECT_EQ(FXErrorUtil::GetErrNo(set_error), 22);
      EXPECT_EQ(FXErrorUtil::GetMessage(set_error), message);
    }
    JXPlatformInfo store;
    std::string stored;
    // No field exists under the id, so a refused write never reached the store.
    EXPECT_FALSE(store.getString(INDEXING_KEY, id.c_str(), &stored));
  }
  // Refusals write nothing to the log.
  EXPECT_TRUE(m_log->Records().empty());
}

// A change is logged once; the default (stored or fallen back to) is not.
TEST_F(ConfigLoaderTest, ChangesAreLoggedOnce) {
  const std::string key = CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT;
  EXPECT_EQ(ReadInt(key), 300);  // back to the default, whatever ran before
  // A stored value equal to the last one read is quiet.
  Store(key, "300");
  EXPECT_EQ(ReadInt(key), 300);
  EXPECT_EQ(m_log->Records().size(), 0u);
  // Two reads by separate loaders log one line, since the first read moves the shared last value
  // to 600.
  Store(key, "600");
  EXPECT_EQ(ReadInt(key), 600);
  EXPECT_EQ(ReadInt(key), 600);
  EXPECT_EQ(m_log->Messages(), std::vector<std::string>{Detected(key, "600")});
  // The fall back to 300 is not logged, but it resets the last value to 300.
  Remove(key);
  EXPECT_EQ(ReadInt(key), 300);
  EXPECT_EQ(m_log->Records().size(), 1u);
  // Because the last value is 300 again, the same 600 counts as a change a second time.
  Store(key, "600");
  EXPECT_EQ(ReadInt(key), 600);
  EXPECT_EQ(m_log->Count(Detected(key, "600")), 2u);
  // The change line is written without a level, which shows at level 0.
  EXPECT_EQ(m_log->Records().back().level, 0);
}

TEST_F(ConfigLoaderTest, AllBitsDefaultsAndTheLow32BitComparison) {
  // Defaults to kAllBits, which is why the two numeric overloads disagree.
  const std::string key = CONFIGID_RETAIN_DELETED_ITEMS_IN_SECS;
  EXPECT_EQ(ReadInt(key), -1);
  EXPECT_EQ(ReadNumber(key), 18446744073709551615ul);
  // Stored -1 read signed equals the default's low 32 bits, so no line.
  Store(key, "-1");
  EXPECT_EQ(ReadInt(key), -1);
  EXPECT_TRUE(m_log->Records().empty());

  // The last number becomes 0x100000005; a signed read of 5 matches its low
  // 32 bits, so nothing is logged and the last number stays.
  Store(key, "4294967301");
  // 4294967301 is 0x100000005, larger than 32 bits, so only the unsigned read keeps it whole; it
  // differs from the default and is logged.
  EXPECT_EQ(ReadNumber(key), 4294967301ul);
  EXPECT_EQ(m_log->Count(Detected(key, "4294967301")), 1u);
  Store(key, "5");
  EXPECT_EQ(ReadInt(key), 5);
  // Same as the kept last value, so no line: the log still has the single record from the first
  // store.
  Store(key, "4294967301");
  EXPECT_EQ(ReadNumber(key), 4294967301ul);
  EXPECT_EQ(m_log->Records().size(), 1u);
}

TEST_F(ConfigLoaderTest, WritesAreLoggedAndReadBack) {
  // Default is 7, so writing 7 tests that a write is logged even when nothing changes.
  const std::string key = CONFIGID_CHKPOINT_ENFORCE_DAYS;
  EXPECT_EQ(ReadInt(key), 7);
  ConfigLoader loader;
  // SetProperty always logs a "set to value" line, independent of the change detection on reads.
  ASSERT_OK(loader.SetProperty(key, "", 7));
  EXPECT_EQ(m_log->Messages(),
            std::vector<std::string>{"Indexing regkey [CHKPOINT_ENFORCE_DAYS] set to value [7]"});
  EXPECT_EQ(ReadInt(key), 7);  // 7 is the default: no change line
  EXPECT_EQ(m_log->Records().size(), 1u);

  // Twice the 10485760 default, written through the unsigned long overload.
  ASSERT_OK(loader.SetProperty(CONFIGID_ACCEL_MAX_MEM, "", 20971520ul));
  EXPECT_EQ(m_log->Count("Indexing regkey [ACCEL_MAX_MEM] set to value [20971520]"), 1u);
  EXPECT_EQ(ReadNumber(CONFIGID_ACCEL_MAX_MEM), 20971520ul);

  // A text written under "~Indexing" is read back under "Indexing".
  const std::string root_key = CONFIGID_TEST_REPO_ROOT_DIR;
  EXPECT_EQ(ReadText(root_key), "");
  // The write does not count as a read: the next read still compares with the last text read, "",
  // and so logs one change line.
  ASSERT_OK(loader.SetProperty(root_key, "", std::string("/repo root")));
  EXPECT_EQ(m_log->Count("Indexing regkey [TEST_REPO_ROOT_DIR] set to value [/repo root]"), 1u);
  EXPECT_EQ(ReadText(root_key), "/repo root");
  EXPECT_EQ(m_log->Count(Detected(root_key, "/repo root")), 1u);
}

TEST_F(ConfigLoaderTest, StoredEmptyTextMatchingTheLastIsQuiet) {
  // Empty stored text equals the last text read, so it is neither logged nor an error, unlike an
  // empty stored number below.
  const std::string key = CONFIGID_CUSTOM_COLLECT_ZIP_PATH;
  EXPECT_EQ(ReadText(key), "");
  Store(key, "");
  EXPECT_EQ(ReadText(key), "");
  EXPECT_TRUE(m_log->Records().empty());
}

// A stored value that is not a number must not pass silently: the read goes
// on with the default, logs an error line and returns the error.
TEST_F(ConfigLoaderTest, BadStoredNumbersAreReported) {
  const std::string key = CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT;
  // Signed reads refuse letters, trailing garbage, empty text and 2147483648, one past the int
  // maximum; unsigned reads refuse a minus sign, letters and a number beyond 64 bits.
  const struct {
    const char* stored;
    bool signed_read;
  } cases[] = {{"abc", true},
               {"12abc", true},
               {"", true},
               {"2147483648", true},
               {"-5", false},
               {"abc", false},
               {"99999999999999999999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Cleared per case so each case's single error line can be checked alone.
    m_log->Clear();
    Store(key, c.stored);
    ConfigLoader loader;
    CZoError error;
    if (c.signed_read) {
      int value = 0;
      error = loader.GetProperty(key, "", value);
      // Despite the error, the caller still gets the default 300.
      EXPECT_EQ(value, 300);
    } else {
      unsigned long value = 0;
      error = loader.GetProperty(key, "", value);
      EXPECT_EQ(value, 300ul);
    }
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    ASSERT_EQ(m_log->Records().size(), 1u);
    // Error lines carry level -1, unlike the change line's level 0.
    EXPECT_EQ(m_log->Records()[0].level, -1);
    // The error line names the property so it can be traced.
    EXPECT_NE(m_log->Records()[0].message.find("INDEX_LOGS_UPLOAD_TIMEOUT"), std::string::npos);
  }
}

// A store that cannot be opened is an error, not a silent default.
TEST_F(ConfigLoaderTest, UnopenableStoreIsAnError) {
  // A plain file where a directory is needed, so nothing beneath it can be created or opened.
  const std::string blocker = root() + "/not-a-directory";
  std::ofstream(blocker) << "x";
  // Points the platform root inside that file, making the settings store unopenable.
  PlatformRoot::SetForTesting(blocker + "/platform");
  ConfigLoader loader;
  int value = 0;
  CZoError error = loader.GetProperty(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT, "", value);
  EXPECT_TRUE(error.IsError());
  // A failed numeric read still gives the default rather than leaving the caller's 0.
  EXPECT_EQ(value, 300);
  std::string text = "unchanged";
  EXPECT_TRUE(loader.GetProperty(CONFIGID_TEST_REPO_ROOT_DIR, "", text).IsError());
  // The text read overwrites the caller's value with the empty default even while failing.
  EXPECT_EQ(text, "");
  // Writes fail too, with error number 22.
  error = loader.SetProperty(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT, "", 600);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
}

// A value set by another process is seen at this process's next read, and
// logged once.
TEST_F(ConfigLoaderTest, ValueSetByAnotherProcess) {
  const std::string key = CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT;
  // Sets this process's last value to the default before the child writes.
  EXPECT_EQ(ReadInt(key), 300);
  EXPECT_TRUE(m_log->Records().empty());

  // The child writes 600 through its own loader; ::_exit ends it there without atexit handlers or
  // flushing inherited stdio buffers, so it never runs the parent's checks below.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ConfigLoader loader;
    const CZoError error = loader.SetProperty(key, "", 600);
    ::_exit(error.IsError() ? 1 : 0);
  }
  int status = 0;
  // The child must have exited normally with status 0, meaning its SetProperty succeeded.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The parent picks up the child's 600 at its next read, and logs it only once over two reads.
  EXPECT_EQ(ReadInt(key), 600);
  EXPECT_EQ(ReadInt(key), 600);
  EXPECT_EQ(m_log->Messages(), std::vector<std::string>{Detected(key, "600")});
  int value = 0;
  // Unknown ids are still refused after the store was written by another process.
  EXPECT_EQ(FXErrorUtil::GetErrNo(ConfigLoader().GetProperty("UNKNOWN", "", value)), 22);
}

// Many threads read one property while its stored text keeps changing: the
// shared last-read text must never be torn, and each read returns a value
// that was stored.
TEST_F(ConfigLoaderTest, ConcurrentReadsStress) {
  const std::string key = CONFIGID_TEST_REPO_ROOT_DIR;
  // Four lengths, one of them empty, so a read that mixed two stored values would match none of
  // them.
  const std::vector<std::string> values = {std::string(40, 'a'), std::string(300, 'b'), "",
                                           std::string(1000, 'c')};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::mutex first_mutex;
  std::string first_failure;
  // Counts every failure but keeps only the first message, under the mutex so the string is not
  // written by two threads at once.
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(first_mutex);
    if (bad++ == 0) first_failure = what;
  };
  std::thread writer([&] {
    JXPlatformInfo store;
    // 200 writes cycle through the four values; stop is set only after the last one, so readers
    // keep reading the whole time.
    for (int i = 0; i < 200; ++i) {
      const std::string& v = values[i % values.size()];
      (void)store.setRegString(INDEXING_KEY, key.c_str(), v.c_str());  // checked by readers
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      // A reader may finish having made few or no reads if the writer ends first; the test checks
      // only that no read went wrong.
      while (!stop) {
        std::string value;
        const CZoError error = ConfigLoader().GetProperty(key, "", value);
        if (error.IsError()) fail(error.AsString());
        bool known = false;
        // Each value returned must equal one of the four written, byte for byte.
        for (const auto& v : values) known = known || v == value;
        if (!known) fail("unknown value of " + std::to_string(value.size()) + " bytes");
      }
    });
  }
  writer.join();
  for (auto& reader : readers) reader.join();
  // Reports the first failure seen, if any.
  EXPECT_EQ(bad.load(), 0) << first_failure;
}

}  // namespace
