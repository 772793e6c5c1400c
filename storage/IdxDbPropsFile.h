// The property files of an index database directory.
//
// ".dbInfo" holds the compact XML form of an Indexing::DbProps record,
// ".dbViewProps" the indented XML form of an Indexing::DbViewProps record.
// Callers fill and consume the records; these functions move them whole
// between memory and the file of the directory they name. The directory must
// exist; nothing here creates it, and an empty directory name, or one that
// holds a NUL, is refused (22) before any lock or file is touched. The files
// are read only as regular files: a FIFO or device in their place is refused
// (22) at once, so no read can wait on it, least of all while it holds the
// directory's lock.
//
// ".dbInfo" may be read and written by several indexing processes at once,
// so every access takes the named mutex of its directory: the directory path
// as the caller gave it with every '/' removed ("/data/ic/JxIdxDB/abc" ->
// "dataicJxIdxDBabc"; "/a/b" and "/a//b/" share one lock), waiting at most
// kDbInfoLockTimeoutSeconds. A read that cannot take it fails with 11, a
// write with 22, and neither touches the file. The lock is held only inside
// one call: a caller that reads, changes and writes back holds nothing in
// between. ".dbViewProps" takes no lock; concurrent writers of one file are
// not serialised (each still leaves a whole file).
//
// Both files are replaced atomically (a temporary file beside the target,
// synced and renamed over it) with the mode 0600, so a crash or a failed
// write leaves the previous file whole, never an empty or half one. A record
// whose XML cannot be produced fails (22 for ".dbInfo", 1001 for
// ".dbViewProps") before any file is touched. A read fills the caller's
// record only when the whole file was a record of its class; on any failure
// the record is left as it was.
//
// Failures:
//   DumpDbPropsToDisk      lock not taken: 22; no XML: 22; write: the
//                          platform's error, this location pushed
//   ReadDbPropsFromDisk    lock not taken: 11; open (a missing file: 2): the
//                          platform's error pushed; not a record: 22 with
//                          the reader's result
//   DumpDbViewPropsToDisk  write: the platform's error pushed; no XML: 1001
//   ReadDbViewPropsFromDisk open: the platform's error pushed; not a
//                          record: 1001 with the reader's result
//
// Thread contract: safe for concurrent access, from any thread of any
// process. The caller owns the records; a record REQUIRES external
// synchronization while a call uses it.
#pragma once

#include <string>

#include "platform/base/CZoError.h"
#include "platform/records/IndexingStateRecords.h"

namespace I2 {
namespace DbDefines {

extern const std::string dbCtrlFileName;       // ".dbInfo"
extern const std::string dbViewPropsFileName;  // ".dbViewProps"

}  // namespace DbDefines

namespace Utils {

// How long a ".dbInfo" access waits for its directory's lock.
constexpr int kDbInfoLockTimeoutSeconds = 30;

// The named-mutex name of a database directory: `dbDir` without its '/'.
std::string DbDirLockName(const std::string& dbDir);

CZoError DumpDbPropsToDisk(const std::string& dbDir, Indexing::DbProps& props);
CZoError ReadDbPropsFromDisk(const std::string& dbDir, Indexing::DbProps& props);
CZoError DumpDbViewPropsToDisk(const std::string& dbDir, Indexing::DbViewProps& props);
CZoError ReadDbViewPropsFromDisk(const std::string& dbDir, Indexing::DbViewProps& props);

}  // namespace Utils
}  // namespace I2
