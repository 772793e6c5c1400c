/*
 * Defines the storage for the names declared in the header. These are the top-level directories of
 * the index and logs caches, the files kept in them, and the suffixes added to job, stream and
 * process levels. Each name is a pointer to a string literal, and the paths the library builds are
 * made of exactly these characters. Changing a literal renames that directory or file on disk for
 * every path built from it, including trees already written under the old name.
 */
#include "storage/IndexDirConstants.h"

namespace I2 {

const char* LOG_DIR = "JxIdxLogs";
const char* DB_DIR = "JxIdxDB";
const char* DB_DIR_FOR_CHECKPOINT = "JxIdxDBForCheckPoint";
const char* REPORTS_DIR = "JxIdxReports";
const char* MAINTENANCE_DIR = "JxIdxMaintenance";
const char* TEMP_DIR = "Temp";
const char* CTREE_CFG_DIR = "CTREE_CFG";
const char* RUNTIME_DIR = "runtime";
const char* REST_VEC_HEADER_NAME = "rstHeader";
const char* REST_VEC_FILE_NAME = "rstVector";
const char* REST_VEC_RESERVED_FILE = "rstReserved";
const char* REST_RESULT_CACHE = "RstResult";
const char* RSTCACHE_ITEM_DATA_DUMP = "RstCacheItemDump";
const char* REST_RESULT_CACHE_MAP = "RstResultMap";
// This is added to a level name rather than used alone: JobLevelName turns job 42 with bit 0x1
// into "J42_snap".
const char* SNAP_JOB_SUFFIX = "_snap";
const char* JOB_COMMIT_FILE = "Job.cmt";
const char* CACHE_CLEANUP_FILE = "IdxCacheCleanup.csv";
const char* CACHE_ACTIVE_FILE = "IdxCacheActive.csv";
const char* TEMP_AFILES_FOR_STREAM_PREFIX = "IdxTmpAfiles_";
const char* SYSTEM_SCAN_TABLE = "SystemScanTable";
const char* SYSTEM_SCAN_TEMP_FILE = "STUB_DIR_CHANGE";
// GetDbDirName picks this instead of DB_DIR only for the Lucene engine type. Every other engine
// value uses DB_DIR.
const char* LUCENE_DB_DIR = "JxIdxLuceneDB";
const char* LIVE_LOGS_DIR = "JxIdxLiveLogs";
const char* DROPPED_FILES_CSV = "DroppedFilesList.csv";
const char* DANGLING_STUB_CSV = "DanglingStubsList.csv";
const char* SKIP_CATALOG_SUFFIX = "_skipCatalog";
const char* KEY_VALUE_TABLE = "KeyValueTable";
const char* TRUEUP_STUBSCAN_OUTPUT_FILE = "TrueUpStubScan.jxf";
const char* TC_RESULTS_DIR_NAME = "RESULTS";
const char* LOCK_DIR = "Locks";
const char* CATALOG_JOB_SUFFIX = "_catalog";
const char* RESTORE_VECTOR_SUFFIX = "_restore";
const char* PID_SUFFIX = "_pid";
const char* EX_LIVE_LOGS_DIR = "JxIdxExLiveLogs";
const char* CREATE_INDEX_NAME = "NewIndex";

}  // namespace I2
