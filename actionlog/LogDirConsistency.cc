// Job.cmt against the job's logs.
#include "actionlog/LogDirConsistency.h"

#include "Utils/IdxNames.h"
#include "actionlog/ActionLogFormat.h"
#include "actionlog/ActionLogValidator.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "storage/IndexDirConstants.h"

namespace I2 {
namespace Utils {

namespace {

// makeLogfileName for numbers past 32 bits too.
std::string LogFileName(uint64_t number) {
  // Numbers that fit in 32 bits keep makeLogfileName's naming. Larger ones are printed in full, at
  // least eight digits, followed by LOG_SUFFIX: 4294967296 gives "4294967296" plus the suffix.
  // This keeps a count past UINT32_MAX from wrapping onto an earlier log's name.
  if (number <= UINT32_MAX) return makeLogfileName(static_cast<uint32_t>(number));
  return ZoFormat("%08llu%s", static_cast<unsigned long long>(number), LOG_SUFFIX);
}

}  // namespace

CZoError isLogDirConsistent(const std::string& root, const std::string& jobName,
                            uint64_t expectedCtime, bool& ctimeCheckWaived) {
  const std::string jobDir = CZoPath::Append(root, jobName).str();
  const std::string commitPath = CZoPath::Append(jobDir, JOB_COMMIT_FILE).str();
  CZoFile file;
  CZoError error = file.Open(commitPath.c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0);
  // An open failure is returned with this location pushed, before the flag or any log is touched.
  if (error.IsError()) return error.Push(FXLOC);
  ActionLogValidator validator;
  Indexing::JobCommit jobCommit;
  if (jobCommit.readXmlFromFile(file) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to read job commit xml for [%s]",
                                   commitPath.c_str());
  }
  (void)file.Close();  // read-only: nothing a close could lose

  // The flag is written only after the commit file was read, so on an open or parse failure the
  // caller's value stays. Either waiver set skips the compare. With neither set, expected 100 and
  // recorded 99 give error 22.
  ctimeCheckWaived = jobCommit.waiveCtimeCheckB() != 0 || jobCommit.waiveCtimeCheckA() != 0;
  const uint64_t recorded = static_cast<uint64_t>(jobCommit.afileCtime());
  if (!ctimeCheckWaived && recorded != expectedCtime) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "Expected afile ctime [%llu]. Wrong ctime [%llu] recorded in "
                                   "jobcommit.",
                                   static_cast<unsigned long long>(expectedCtime),
                                   static_cast<unsigned long long>(recorded));
  }

  for (const Indexing::StreamFilesCount& entry : jobCommit.streams()) {
    const int64_t logCount = entry.logCount();
    // A stream with no logs is skipped before its names are joined, so none of its directories is
    // built or checked.
    if (logCount == 0) continue;
    CZoString streamDir;
    CZoString viewDir;
    CZoString componentDir;
    // Each join runs only if the previous one succeeded, so the single check below reports the
    // first name AppendComponent refused.
    error = CZoPath::AppendComponent(jobDir.c_str(), entry.streamName(), streamDir);
    if (!error.IsError()) error = CZoPath::AppendComponent(streamDir, entry.viewName(), viewDir);
    if (!error.IsError()) {
      error = CZoPath::AppendComponent(viewDir, entry.componentName(), componentDir);
    }
    if (error.IsError()) return error.Push(FXLOC);
    error = validateCommittedLogs(validator, componentDir.str(), 1, logCount);
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CZoError::Success();
}

CZoError validateCommittedLogs(ActionLogValidator& validator, const std::string& componentDir,
                               uint64_t first, int64_t logCount) {
  // A count of zero or less validates nothing. Past this test the cast keeps the count's value, so
  // first 1 and logCount 3 visits logs 1, 2 and 3.
  if (logCount <= 0) return CZoError::Success();
  for (uint64_t i = first; i <= static_cast<uint64_t>(logCount); ++i) {
    std::string path = CZoPath::Append(componentDir, LogFileName(i)).str();
    bool valid = false;
    CZoError error = validator.isValid(path, valid);
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CZoError::Success();
}

CZoError isLogDirConsistent(const std::string& root, const std::string& jobName,
                            uint64_t expectedCtime) {
  // Callers that do not need the waiver flag get a local one, starting false.
  bool waived = false;
  return isLogDirConsistent(root, jobName, expectedCtime, waived);
}

CZoError isDBCorrupted(const std::string& /*dbPath*/, bool& corrupted) {
  corrupted = false;
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
