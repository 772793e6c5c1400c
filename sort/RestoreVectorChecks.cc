#include "sort/RestoreVectorChecks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "Utils/DbgLogger.h"
#include "Utils/FileOperations.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/ComponentLookup.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/file/CZoUTFOSAPI.h"
#include "platform/msg/CNMessageBase.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/records/RestoreRecords.h"
#include "platform/settings/JXGlobalParam.h"
#include "storage/IdxDbPropsFile.h"
#include "storage/IndexDirConstants.h"

namespace I2 {
namespace Utils {

namespace {

constexpr int kErrInvalid = 22;
constexpr int kErrLockNotTaken = 11;
constexpr int kReadOnlyMode = 0400;
// Every file of a checked directory is read without following a link.
constexpr int kReadFlags = CZoFile::kReadOnly | CZoFile::kNoFollow;

// Indexing::DbProps.creationStamp: "<...>-<seconds since the epoch>".
constexpr uint32_t kCreationStampSlot = 20;
constexpr uint32_t kCreationStampHash = 0xe13c5a;

// What a failed check step means for the directory.
enum class Verdict {
  kProvedInvalid,  // the directory is not usable: remove it
  kNotChecked,     // the step could not look: keep the directory
};

struct Failure {
  CZoError error;
  Verdict verdict = Verdict::kProvedInvalid;
};

bool IsMissing(const CZoError& error) {
  const int code = FXErrorUtil::GetErrNo(error);
  return code == ENOENT || code == ENOTDIR;
}

// A platform failure of a step: proof of invalidity only when the entry is
// gone or is a link (refused by a no-follow open); anything else (EIO,
// EMFILE, EACCES, ...) says nothing about it.
Failure PlatformFailure(CZoError error, const FXCodeLocation& location) {
  Failure failure;
  const bool proved = IsMissing(error) || FXErrorUtil::GetErrNo(error) == ELOOP;
  failure.verdict = proved ? Verdict::kProvedInvalid : Verdict::kNotChecked;
  failure.error = error.Push(location);
  return failure;
}

Failure Invalid(CZoError error) {
  Failure failure;
  failure.error = std::move(error);
  failure.verdict = Verdict::kProvedInvalid;
  return failure;
}

// A record read failed: I/O and memory failures say nothing of the file.
Failure XmlFailure(int result, CZoError error) {
  Failure failure;
  failure.error = std::move(error);
  failure.verdict = (result == kCNErrIO || result == kCNErrInternal) ? Verdict::kNotChecked
                                                                     : Verdict::kProvedInvalid;
  return failure;
}

// The status of a file the check needs, which must be a regular file of the
// directory itself: a FIFO or device would block or lie about its size, and
// a link would let the check (and later readers) take a file from outside,
// so the entry is looked at without following it. `missingFormat` (one %s,
// the path) words a missing file; without it the platform's error stands.
bool StatRegular(const std::string& path, const char* missingFormat, struct stat& info,
                 Failure& failure) {
  CZoError error = CZoUTFOSAPI::lstat(path.c_str(), info);
  if (error.IsError()) {
    if (missingFormat != nullptr && IsMissing(error)) {
      failure = Invalid(FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid, missingFormat, path.c_str()));
    } else {
      failure = PlatformFailure(error, FXLOC);
    }
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    failure = Invalid(
        FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid, "[%s] is not a regular file.", path.c_str()));
    return false;
  }
  return true;
}

// Opens read-only (mode 0400) without following a link, and, when asked,
// takes the size. A link swapped in after the look is refused here (40).
bool OpenReadOnly(CZoFile& file, const std::string& path, uint64_t* size, Failure& failure) {
  CZoError error = file.Open(path.c_str(), kReadFlags, kReadOnlyMode);
  if (error.IsError()) {
    failure = PlatformFailure(error, FXLOC);
    return false;
  }
  if (size != nullptr) {
    error = file.Size(*size);
    if (error.IsError()) {
      failure = PlatformFailure(error, FXLOC);
      return false;
    }
  }
  return true;
}

// The vector file number of an exact "rstVector_<n>" name (decimal, no
// sign, no leading zero), or 0.
int64_t VectorFileNumber(const std::string& name) {
  const std::string stem = std::string(REST_VEC_FILE_NAME) + "_";
  if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) return 0;
  const std::string digits = name.substr(stem.size());
  if (digits.size() > 18 || digits[0] == '0') return 0;
  int64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The database's creation time: the number after the last "-" of its
// creation stamp, read as atoll reads it (strtoll, which also defines what an
// overlong number gives: the nearest limit); 0 without a "-".
int64_t CreationTimeOf(const std::string& stamp) {
  const size_t dash = stamp.rfind('-');
  if (dash == std::string::npos) return 0;
  return static_cast<int64_t>(std::strtoll(stamp.c_str() + dash + 1, nullptr, 10));
}

bool CheckVectorDirectory(const std::string& directory, const std::string& dbDirectory,
                          Failure& failure) {
  const std::string headerPath = CZoPath::Append(directory, REST_VEC_HEADER_NAME).str();
  struct stat headerInfo;
  if (!StatRegular(headerPath, nullptr, headerInfo, failure)) return false;

  Indexing::RestoreVectorInfo header;
  {
    CZoFile file;
    CZoError error = file.Open(headerPath.c_str(), kReadFlags, kReadOnlyMode);
    if (error.IsError()) {
      failure = PlatformFailure(error, FXLOC);
      return false;
    }
    const int result = header.readXmlFromFile(file);
    (void)file.Close();  // read-only: nothing a failed close could lose
    if (result != 0) {
      failure =
          XmlFailure(result, FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid,
                                                     "ERROR: Unable to read xml from file [%s].",
                                                     file.GetName()));
      return false;
    }
  }
  const int64_t fileCount = header.vectorFileCount();
  if (fileCount == 0) {
    failure = Invalid(FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid, "Incomplete restore vector"));
    return false;
  }
  if (fileCount < 0) {
    failure = Invalid(FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid,
                                              "Restore vector file count [%lld] is not valid.",
                                              static_cast<long long>(fileCount)));
    return false;
  }

  if (!dbDirectory.empty()) {
    Indexing::DbProps props;
    CZoError error = ReadDbPropsFromDisk(dbDirectory, props);
    if (error.IsError()) {
      const int code = FXErrorUtil::GetErrNo(error);
      // An unreadable property file is proof; a held lock or a failing
      // disk is not.
      failure.verdict = (code == kErrInvalid || IsMissing(error)) ? Verdict::kProvedInvalid
                                                                  : Verdict::kNotChecked;
      if (code == kErrLockNotTaken) failure.verdict = Verdict::kNotChecked;
      failure.error = error.Push(FXLOC);
      return false;
    }
    const int64_t dbCreated =
        CreationTimeOf(props.getstring(kCreationStampSlot, kCreationStampHash));
    const int64_t vectorCreated = static_cast<int64_t>(headerInfo.st_mtime);
    if (dbCreated > vectorCreated) {
      failure = Invalid(FXErrorUtil::ErrorErrNo(
          FXLOC, kErrInvalid, "Restore vector created [%ld] after DB created [%ld].",
          static_cast<long>(vectorCreated), static_cast<long>(dbCreated)));
      return false;
    }
  }

  // Every listed name must be one of the vector's own files (they are joined
  // to the directory), and every file 1..N must be listed.
  const auto sizes = header.fileSizes();
  std::set<int64_t> listed;
  for (const Indexing::RestoreVectorSize& entry : sizes) {
    const int64_t number = VectorFileNumber(entry.fileName());
    if (number < 1 || number > fileCount) {
      failure = Invalid(FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid,
                                                "Restore vector file name [%s] is not valid.",
                                                entry.fileName().c_str()));
      return false;
    }
    listed.insert(number);
  }
  // A file the header gives no size for (the list may be empty) must be
  // there, with its companion; only its size cannot be compared.
  for (int64_t number = 1; number <= fileCount && listed.size() < static_cast<size_t>(fileCount);
       ++number) {
    if (listed.count(number) != 0) continue;
    const std::string path =
        CZoPath::Append(directory, std::string(REST_VEC_FILE_NAME) + "_" + std::to_string(number))
            .str();
    struct stat info;
    if (!StatRegular(path, "Restore vector [%s] missing.", info, failure)) return false;
    if (!StatRegular(path + "_extd", "Restore vector Extended Property file [%s] is missing.", info,
                     failure)) {
      return false;
    }
  }

  for (const Indexing::RestoreVectorSize& entry : sizes) {
    const std::string path = CZoPath::Append(directory, entry.fileName()).str();
    struct stat info;
    if (!StatRegular(path, "Restore vector [%s] missing.", info, failure)) return false;
    uint64_t size = 0;
    {
      CZoFile file;
      if (!OpenReadOnly(file, path, &size, failure)) return false;
      (void)file.Close();  // read-only: nothing a failed close could lose
    }
    if (static_cast<int64_t>(size) != entry.fileSize()) {
      failure = Invalid(FXErrorUtil::ErrorErrNo(
          FXLOC, kErrInvalid,
          "Records count not matching. Restore vector [%lld]. Restore XML [%lld].",
          static_cast<long long>(size), static_cast<long long>(entry.fileSize())));
      return false;
    }
    const std::string extdPath = path + "_extd";
    if (!StatRegular(extdPath, "Restore vector Extended Property file [%s] is missing.", info,
                     failure)) {
      return false;
    }
    CZoFile extd;
    if (!OpenReadOnly(extd, extdPath, nullptr, failure)) return false;
    (void)extd.Close();  // read-only: nothing a failed close could lose
  }
  return true;
}

bool CheckResultCacheDirectory(const std::string& directory, Failure& failure) {
  const std::string dataPath = CZoPath::Append(directory, REST_RESULT_CACHE).str();
  const std::string mapPath = CZoPath::Append(directory, REST_RESULT_CACHE_MAP).str();
  const std::string dumpPath = CZoPath::Append(directory, RSTCACHE_ITEM_DATA_DUMP).str();
  for (const std::string* path : {&dataPath, &mapPath, &dumpPath}) {
    struct stat info;
    if (!StatRegular(*path, nullptr, info, failure)) {
      if (IsMissing(failure.error)) {
        failure = Invalid(FXErrorUtil::ErrorErrNo(
            FXLOC, kErrInvalid, "Some files missing in Restore Vector directory."));
      }
      return false;
    }
  }

  CZoFile map;
  CZoError error = map.Open(mapPath.c_str(), kReadFlags, kReadOnlyMode);
  if (error.IsError()) {
    failure = PlatformFailure(error, FXLOC);
    return false;
  }
  Indexing::RestoreCache cache;
  const int result = cache.readXmlFromFile(map);
  if (result != 0) {
    failure = XmlFailure(
        result, FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid, "Unable to read xml from file [%s].",
                                        map.GetName()));
    return false;
  }
  uint64_t size = 0;
  {
    CZoFile data;
    if (!OpenReadOnly(data, dataPath, &size, failure)) return false;
    (void)data.Close();  // read-only: nothing a failed close could lose
  }
  (void)map.Close();  // read-only: nothing a failed close could lose
  if (static_cast<int64_t>(size) != cache.resultSize()) {
    failure = Invalid(FXErrorUtil::ErrorErrNo(
        FXLOC, kErrInvalid,
        "Records count not matching. Restore vector [%lld]. Restore XML [%lld].",
        static_cast<long long>(size), static_cast<long long>(cache.resultSize())));
    return false;
  }
  CZoFile dump;
  return OpenReadOnly(dump, dumpPath, nullptr, failure);
}

// What a failed check does: remove what is proved invalid, keep the rest.
CZoError Conclude(const std::string& directory, Failure& failure) {
  DbgLogger logger;
  if (failure.verdict == Verdict::kNotChecked) {
    IDX_ERROR_LOG(logger, "Restore vector [%s] could not be checked and is kept. Error [%s].",
                  directory.c_str(), failure.error.AsString().c_str());
    return failure.error.Push(FXLOC);
  }
  IDX_ERROR_LOG(logger, "Invalid Restore vector found. Clearing and Continuining. Error [%s].",
                failure.error.AsString().c_str());
  CZoError error = safeRmDir(directory.c_str(), true, false);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// Whether the directory is there; an error when that cannot be told.
CZoError DirectoryExists(const std::string& directory, bool& exists) {
  CZoError error = CZoPath::Exists(directory.c_str(), exists);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

}  // namespace

CZoError IsRstVectorValid(const std::string& directory, bool& valid, std::string dbDirectory) {
  valid = false;
  bool exists = false;
  CZoError error = DirectoryExists(directory, exists);
  if (error.IsError()) return error.Push(FXLOC);
  if (!exists) return CZoError::Success();
  Failure failure;
  if (!CheckVectorDirectory(directory, dbDirectory, failure)) {
    error = Conclude(directory, failure);
    if (error.IsError()) return error.Push(FXLOC);
    return CZoError::Success();
  }
  valid = true;
  return CZoError::Success();
}

CZoError IsRstResultCacheValid(const std::string& directory, bool& valid, std::string /*unused*/) {
  valid = false;
  bool exists = false;
  CZoError error = DirectoryExists(directory, exists);
  if (error.IsError()) return error.Push(FXLOC);
  if (!exists) return CZoError::Success();
  Failure failure;
  if (!CheckResultCacheDirectory(directory, failure)) {
    error = Conclude(directory, failure);
    if (error.IsError()) return error.Push(FXLOC);
    return CZoError::Success();
  }
  valid = true;
  return CZoError::Success();
}

void SetIdxRestoreAfiles(JXJobID jobId, const std::vector<ArchiveFileId_t>& archiveFiles) {
  DbgLogger logger;
  std::string value;
  const bool enabled =
      JXGlobalParam::get("EnableAutoCloudIndexRecall", value, nullptr) != 0 || value == "true";
  if (!enabled) {
    IDX_DEBUG_LOG(logger, 3, "Auto Cloud Index Recall is disabled");
    return;
  }
  if (jobId <= 0) {
    IDX_ERROR_LOG(logger, "Failed set component property due to Job Id [%llu]",
                  static_cast<unsigned long long>(jobId));
    return;
  }
  IDX_DEBUG_LOG(logger, 3, "Total archive files needed for index : [%d]",
                static_cast<int>(archiveFiles.size()));

  Indexing::IdxAfileInfoToRecall recall;
  Indexing::IdxAfileInfo info;
  auto list = recall.mutableAfileInfo();
  (void)recall.getlistobject(Indexing::IdxAfileInfoToRecall::AfileInfoField::kOrdinal,
                             Indexing::IdxAfileInfoToRecall::AfileInfoField::kSlot, 0,
                             Indexing::IdxAfileInfoToRecall::AfileInfoField::kHash,
                             true);  // an empty input still stores an empty list
  for (const ArchiveFileId_t& afile : archiveFiles) {
    info.setAfileTesselId(static_cast<int64_t>(afile.tesselId));
    info.setAfileNumber(static_cast<int64_t>(afile.afileNumber));
    list.append(info);
  }
  std::string xml;
  if (recall.serialize(xml, false) != 0) {
    IDX_ERROR_LOG(logger, "Failed set component property. Error [%s]",
                  "the archive file list cannot be written as XML");
    return;
  }
  IDX_DEBUG_LOG(logger, 0,
                "Storing the failed archive files string for index restore job [%lld] as [%s]",
                static_cast<long long>(jobId), xml.c_str());

  ComponentLookup lookup;
  uint64_t resultId = 0;
  std::string errorText;
  const int result =
      lookup.setComponentProp(resultId, kRestoreAfilesPropertyId,
                              static_cast<ComponentTypeEnum>(kRestoreAfilesComponentType), jobId,
                              PROPERTY_ENUM, 0, 0, xml, errorText, false, nullptr);
  if (result != 0) {
    IDX_ERROR_LOG(logger, "Failed set component property. Error [%s]", errorText.c_str());
  }
}

}  // namespace Utils
}  // namespace I2
