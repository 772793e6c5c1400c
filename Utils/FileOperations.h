// File and directory operations of the common utilities: copy and move
// directory trees, and remove, rename and open files with a short retry.
//
// Every wait is 200 ms through ZOSLEEP, so a manual clock takes it at once.
// Errors made here come from FXErrorUtil::ErrorErrNo; errors of the platform
// are passed up with the function's location pushed where noted.
//
// Failures, replacements and modes:
//  - CopyDir and CopyMissingFiles report a failure inside a subdirectory:
//    the walk goes on with the next entry and the first error is returned at
//    the end (a failed file copy still ends the walk at once). A listing
//    that fails before its end ends the walk and is reported.
//  - ReplaceFilesOnDestinationFromSource moves a source file that has no
//    counterpart at the destination straight in (there is nothing to back
//    up). When the move of a replacing file fails, the old
//    file is put back from its ".bkp" copy and the move's error is returned
//    (the operation stops there; entries handled before stay replaced).
//  - TryToOpenFile creates files owner-only (0600), and CopyDir makes its
//    subdirectories owner-only (0700).
//
// Thread contract: stateless free functions; they take no lock and do not
// guard against other threads or processes changing the same trees, so
// callers that need that hold their own lock. Each wait blocks the caller.
#pragma once

#include <set>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/file/CZoFile.h"

namespace I2 {
namespace Utils {

// Copies the tree at `source` into `destination` (created with its parents
// when missing; existing files are replaced). With `names`, each entry's
// bare name is compared exactly with the set at every level: in include mode
// only entries named in the set are copied, otherwise only those not named;
// a skipped entry (with everything under it) is logged at level 9 as
// "skip copying path [<source path>]" with the function text
// "I2::Utils::CopyDir".
CZoError CopyDir(std::string source, std::string destination, const std::set<std::string>* names,
                 bool include);

// Moves the entries of `source` over those of `destination`, keeping each
// replaced file as "<file>.bkp" until its replacement is in place. A missing
// destination receives the whole source directory in one rename. With
// `recursive`, subdirectories are merged (or moved when the destination has
// none of that name); without, they stay in the source. Stops at the first
// failure at any depth.
CZoError ReplaceFilesOnDestinationFromSource(const std::string& source,
                                             const std::string& destination, bool recursive);

// Copies each file of `source` that `destination` lacks; never replaces
// one. Paths are joined with a plain "/".
CZoError CopyMissingFiles(const std::string& source, const std::string& destination,
                          bool recursive);

// Removes the directory (with its contents when `recursive`); success when
// nothing is there. With `retry`, a failure is tried once more after 200 ms.
CZoError safeRmDir(const char* path, bool recursive, bool retry);

// rename, tried once more after 200 ms. Both failing: 22 "Failed to rename
// file name [old] to [new], errno [<errno of the second attempt>]".
CZoError safeRename(const char* oldPath, const char* newPath);

// Removes a file; when that fails, waits 200 ms and tries to remove an
// (empty) directory there instead, whose error is returned.
CZoError safeRemove(const char* path);

// Opens `file` at `path`: for writing created and truncated (0600), for
// reading read-only. A missing file (or directory on the way) on the first
// attempt fails at once; any other failure is retried up to `retries` times,
// 200 ms apart, each logged at level 1.
CZoError TryToOpenFile(CZoFile& file, const std::string& path, bool forWrite, int retries);

}  // namespace Utils
}  // namespace I2
