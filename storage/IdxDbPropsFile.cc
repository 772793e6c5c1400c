#include "storage/IdxDbPropsFile.h"

#include <algorithm>

#include "Utils/DbgLogger.h"
#include "Utils/IdxNamedMutex.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoAtomicReplace.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"

namespace I2 {
namespace DbDefines {

const std::string dbCtrlFileName = ".dbInfo";
const std::string dbViewPropsFileName = ".dbViewProps";

}  // namespace DbDefines

namespace Utils {

namespace {

// Owner read and write only: the files describe one user's databases.
constexpr int kPropsFileMode = 0600;
// Code of every ".dbViewProps" record failure.
constexpr int kViewPropsErrorCode = 1001;

// Empty, or holding a NUL: the file and the lock name would both be cut
// short at it, and so name another directory's.
CZoError CheckDbDir(const FXCodeLocation& location, const std::string& dbDir) {
  if (dbDir.empty()) return FXErrorUtil::ErrorErrNo(location, 22, "No database directory given");
  CZoError error = CZoPath::CheckPath(dbDir, "database directory");
  if (error.IsError()) return error.Push(location);
  return CZoError::Success();
}

// Opens `path` for reading and reads one whole record of T from it into
// `record`; `record` is only assigned after a complete read. `readResult` is
// the XML reader's result (0 when the open failed or all went well).
template <typename T>
CZoError ReadRecordFile(const std::string& path, T& record, int& readResult) {
  readResult = 0;
  CZoFile file;
  CZoError error = file.Open(path.c_str(), CZoFile::kReadOnly, 0400);
  if (error.IsError()) return error.Push(FXLOC);
  T loaded;
  readResult = loaded.readXmlFromFile(file);
  if (readResult != 0) return CZoError::Success();
  record = loaded;
  return CZoError::Success();
}

}  // namespace

std::string DbDirLockName(const std::string& dbDir) {
  std::string name = dbDir;
  name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
  return name;
}

CZoError DumpDbPropsToDisk(const std::string& dbDir, Indexing::DbProps& props) {
  CZoError refused = CheckDbDir(FXLOC, dbDir);
  if (refused.IsError()) return refused;
  const std::string path = CZoPath::Append(dbDir, DbDefines::dbCtrlFileName).c_str();

  // Produce the text first: a record that cannot be written must not replace
  // a good file, and the lock need not cover the serialiser.
  std::string xml;
  const int serializeResult = props.serialize(xml, false);
  if (serializeResult != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                   "Unable to dump Db properties to file [%s]. Cannot make its "
                                   "XML, result [%d].",
                                   dbDir.c_str(), serializeResult);
  }

  IdxNamedMutexLock lock(DbDirLockName(dbDir), kDbInfoLockTimeoutSeconds);
  if (!lock.isLocked()) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22, "Unable to dump Db properties to file [%s]. Error while getting lock.",
        dbDir.c_str());
  }
  CZoError error = CZoAtomicReplace::WriteWhole(path.c_str(), xml, kPropsFileMode);
  if (error.IsError()) return error.Push(FXLOC);

  DbgLogger logger;
  IDX_DEBUG_LOG(logger, 2, "XML: [%s]. ", xml.c_str());
  return CZoError::Success();
}

CZoError ReadDbPropsFromDisk(const std::string& dbDir, Indexing::DbProps& props) {
  CZoError refused = CheckDbDir(FXLOC, dbDir);
  if (refused.IsError()) return refused;
  const std::string path = CZoPath::Append(dbDir, DbDefines::dbCtrlFileName).c_str();

  IdxNamedMutexLock lock(DbDirLockName(dbDir), kDbInfoLockTimeoutSeconds);
  if (!lock.isLocked()) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 11, "Unable to read Db properties from file [%s]. Error while getting lock",
        dbDir.c_str());
  }
  int readResult = 0;
  CZoError error = ReadRecordFile(path, props, readResult);
  if (error.IsError()) return error.Push(FXLOC);
  if (readResult != 0) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22, "Can't read Db properties from file [%s], CNMessageBaseFileHandlerError:[%d]",
        path.c_str(), readResult);
  }
  return CZoError::Success();
}

CZoError DumpDbViewPropsToDisk(const std::string& dbDir, Indexing::DbViewProps& props) {
  CZoError refused = CheckDbDir(FXLOC, dbDir);
  if (refused.IsError()) return refused;
  const std::string path = CZoPath::Append(dbDir, DbDefines::dbViewPropsFileName).c_str();

  CZoAtomicReplace replace(path.c_str(), kPropsFileMode);
  CZoError error = replace.Begin();
  if (error.IsError()) return error.Push(FXLOC);
  const int dumpResult = props.dumpXmlToFile(replace.File());
  if (dumpResult != 0) {
    replace.Abort();
    return FXErrorUtil::ErrorErrNo(FXLOC, kViewPropsErrorCode,
                                   "Failed to dump viewProps xml to file [%s], ret [%d]",
                                   path.c_str(), dumpResult);
  }
  error = replace.Commit();
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError ReadDbViewPropsFromDisk(const std::string& dbDir, Indexing::DbViewProps& props) {
  CZoError refused = CheckDbDir(FXLOC, dbDir);
  if (refused.IsError()) return refused;
  const std::string path = CZoPath::Append(dbDir, DbDefines::dbViewPropsFileName).c_str();

  int readResult = 0;
  CZoError error = ReadRecordFile(path, props, readResult);
  if (error.IsError()) return error.Push(FXLOC);
  if (readResult != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kViewPropsErrorCode,
                                   "Failed to read viewProps xml from file [%s], ret [%d]",
                                   path.c_str(), readResult);
  }
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
