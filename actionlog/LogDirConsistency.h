// The check of a job's action logs against its job commit file, and the
// database corruption question.
//
// isLogDirConsistent reads root/job/"Job.cmt" (Indexing::JobCommit, written
// elsewhere), compares its afile creation time with the caller's unless a
// flag of the file waives that, then runs ActionLogValidator::isValid on
// logs 1 to logCount of every listed view component
// (root/job/stream/view/component), in list order, and stops at the first
// failure, so the error names the first missing or damaged log. Nothing is
// written. The names in "Job.cmt" must each be one plain path component
// (error 22 otherwise), and the log counter is 64-bit, so any count ends.
//
// isDBCorrupted examines nothing and always answers "not corrupted"; that is
// what its callers have always been given, and they rely on it.
//
// Thread contract: stateless, safe for concurrent access.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

namespace I2 {

class ActionLogValidator;

namespace Utils {

[[nodiscard]] CZoError isLogDirConsistent(const std::string& root, const std::string& jobName,
                                          uint64_t expectedCtime, bool& ctimeCheckWaived);
[[nodiscard]] CZoError isLogDirConsistent(const std::string& root, const std::string& jobName,
                                          uint64_t expectedCtime);
[[nodiscard]] CZoError isDBCorrupted(const std::string& dbPath, bool& corrupted);

// The walk isLogDirConsistent makes over one view component, from log
// `first` (1 there) up to and including `logCount`, each through `validator`
// (isValid); stops at the first failure. Past 32 bits the names go on in
// full ("4294967296.al"). Apart for tools and tests, which reach the logs
// near the 32-bit boundary without making four billion of them.
[[nodiscard]] CZoError validateCommittedLogs(ActionLogValidator& validator,
                                             const std::string& componentDir, uint64_t first,
                                             int64_t logCount);

}  // namespace Utils
}  // namespace I2
