// Checks that decide whether a restore vector directory or a restore result
// cache directory can be reused, and the record of the archive files an
// index restore job must recall.
//
// IsRstVectorValid: a restore vector directory ("rstHeader", the vector files
// "rstVector_<n>" and their "_extd" companions) is valid when its header
// reads, names N >= 1 vector files, is not older than the index database's
// creation (when a database directory is given), and every file the header
// lists has its recorded size and its companion. IsRstResultCacheValid: a
// result cache directory ("RstResult", "RstResultMap", "RstCacheItemDump") is
// valid when all three files are there and "RstResult" has the size the map
// records.
//
// Outcome of both checks (`valid` is true only for a valid directory):
//  - no directory: success, nothing created or removed;
//  - the checks prove the directory invalid (a file missing or of another
//    size, an unreadable or inconsistent header, a vector older than its
//    database): the line "Invalid Restore vector found. Clearing and
//    Continuining. Error [%s]." is logged at level -1, the directory is
//    removed (links are never followed), and the result is the removal's;
//  - the checks could not look (the database's lock held by another
//    process, a read or open failing for another reason than a missing
//    file: EIO, EMFILE, EACCES, ...): nothing is removed, the line
//    "Restore vector [%s] could not be checked and is kept. Error [%s]." is
//    logged at level -1 and the failure is returned with this location
//    pushed. A valid directory is never removed because of a failure to look
//    at it.
//
// Where these checks are stricter than the historical ones: each of
// "rstVector_1" .. "rstVector_<N>" must be there with its "_extd" companion,
// also when the header lists no size for it ("Restore vector [%s] missing."
// names the first one that is absent; a file the header lists no size for
// is checked for presence only, so a header with N = 1 and an empty size
// list is valid when "rstVector_1" is there), every listed name must be
// exactly "rstVector_<n>" with 1 <= n <= N (22 "Restore vector file name [%s]
// is not valid."), N must not be negative, and every file checked must be a
// regular file of the directory itself (22 "[%s] is not a regular file."):
// entries are looked at with lstat and opened without following a link, so a
// vector file, companion, header or cache file that is a link makes the
// directory invalid, and the file it points at is neither read nor removed.
//
// SetIdxRestoreAfiles stores, as the property 3801 of the job's component
// (type 22), the XML text of an Indexing::IdxAfileInfoToRecall listing each
// archive file (first word as afileTesselId, third as afileNumber), unless
// the global parameter "EnableAutoCloudIndexRecall" exists with another text
// than "true". It reports nothing to its caller; failures are logged.
//
// Thread contract: stateless free functions, safe to call from any thread;
// nothing guards a directory against a writer changing it during a check.
#pragma once

#include <string>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/base/JXArchiveTypes.h"

namespace I2 {
namespace Utils {

CZoError IsRstVectorValid(const std::string& directory, bool& valid, std::string dbDirectory);
CZoError IsRstResultCacheValid(const std::string& directory, bool& valid, std::string unused);
void SetIdxRestoreAfiles(JXJobID jobId, const std::vector<ArchiveFileId_t>& archiveFiles);

// The component property and type SetIdxRestoreAfiles stores under.
constexpr int kRestoreAfilesPropertyId = 3801;
constexpr int kRestoreAfilesComponentType = 22;

}  // namespace Utils
}  // namespace I2
