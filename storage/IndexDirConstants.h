// The exported names of the index cache and logs cache trees and of the
// files in them. Every part of the library uses them by name; they are
// writable pointers, as exported, and nothing in the library assigns them.
#pragma once

namespace I2 {

extern const char* LOG_DIR;                        // "JxIdxLogs"
extern const char* DB_DIR;                         // "JxIdxDB"
extern const char* DB_DIR_FOR_CHECKPOINT;          // "JxIdxDBForCheckPoint"
extern const char* REPORTS_DIR;                    // "JxIdxReports"
extern const char* MAINTENANCE_DIR;                // "JxIdxMaintenance"
extern const char* TEMP_DIR;                       // "Temp"
extern const char* CTREE_CFG_DIR;                  // "CTREE_CFG"
extern const char* RUNTIME_DIR;                    // "runtime"
extern const char* REST_VEC_HEADER_NAME;           // "rstHeader"
extern const char* REST_VEC_FILE_NAME;             // "rstVector"
extern const char* REST_VEC_RESERVED_FILE;         // "rstReserved"
extern const char* REST_RESULT_CACHE;              // "RstResult"
extern const char* RSTCACHE_ITEM_DATA_DUMP;        // "RstCacheItemDump"
extern const char* REST_RESULT_CACHE_MAP;          // "RstResultMap"
extern const char* SNAP_JOB_SUFFIX;                // "_snap"
extern const char* JOB_COMMIT_FILE;                // "Job.cmt"
extern const char* CACHE_CLEANUP_FILE;             // "IdxCacheCleanup.csv"
extern const char* CACHE_ACTIVE_FILE;              // "IdxCacheActive.csv"
extern const char* TEMP_AFILES_FOR_STREAM_PREFIX;  // "IdxTmpAfiles_"
extern const char* SYSTEM_SCAN_TABLE;              // "SystemScanTable"
extern const char* SYSTEM_SCAN_TEMP_FILE;          // "STUB_DIR_CHANGE"
extern const char* LUCENE_DB_DIR;                  // "JxIdxLuceneDB"
extern const char* LIVE_LOGS_DIR;                  // "JxIdxLiveLogs"
extern const char* DROPPED_FILES_CSV;              // "DroppedFilesList.csv"
extern const char* DANGLING_STUB_CSV;              // "DanglingStubsList.csv"
extern const char* SKIP_CATALOG_SUFFIX;            // "_skipCatalog"
extern const char* KEY_VALUE_TABLE;                // "KeyValueTable"
extern const char* TRUEUP_STUBSCAN_OUTPUT_FILE;    // "TrueUpStubScan.jxf"
extern const char* TC_RESULTS_DIR_NAME;            // "RESULTS"
extern const char* LOCK_DIR;                       // "Locks"
extern const char* CATALOG_JOB_SUFFIX;             // "_catalog"
extern const char* RESTORE_VECTOR_SUFFIX;          // "_restore"
extern const char* PID_SUFFIX;                     // "_pid"
extern const char* EX_LIVE_LOGS_DIR;               // "JxIdxExLiveLogs"
extern const char* CREATE_INDEX_NAME;              // "NewIndex"

}  // namespace I2
