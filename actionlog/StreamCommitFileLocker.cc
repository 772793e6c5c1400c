// "Stream.cmt" and "StreamDir.info": whole-file XML, replaced atomically.
#include "actionlog/StreamCommitFileLocker.h"

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoAtomicReplace.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"

namespace I2 {

// Built in this order at load: the commit-file section first.
JxCriticalSection StreamCommitFileLocker::criticalSection;
JxCriticalSection StreamDirInfoFileLocker::criticalSection;

namespace {

CZoError WriteXmlFile(const std::string& path, const CNMessageBase& record,
                      const char* writeFailure) {
  CZoAtomicReplace replace(path.c_str());
  CZoError error = replace.Begin();
  if (error.IsError()) return error.Push(FXLOC);
  if (record.dumpXmlToFile(replace.File()) != 0) {
    replace.Abort();
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, writeFailure, path.c_str());
  }
  return replace.Commit();
}

CZoError ReadXmlFile(const std::string& path, CNMessageBase& record, const char* readFailure) {
  CZoFile file;
  CZoError error = file.Open(path.c_str(), "r");
  if (error.IsError()) return error.Push(FXLOC);
  if (record.readXmlFromFile(file) != 0) {
    (void)file.Close();  // the read failure is the one to report
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, readFailure, path.c_str());
  }
  return file.Close();
}

}  // namespace

StreamCommitFileLocker::StreamCommitFileLocker()
    : lock(new JxCriticalSectionLock(&criticalSection)) {}
StreamCommitFileLocker::~StreamCommitFileLocker() = default;

std::string StreamCommitFileLocker::getCommitFileName(const std::string& dir) const {
  return CZoPath::Append(dir, STREAM_COMMIT_FILE).str();
}

bool StreamCommitFileLocker::fileExists(const std::string& dir) const {
  return CZoPath::Exists(getCommitFileName(dir).c_str());
}

CZoError StreamCommitFileLocker::write(const std::string& dir, Indexing::StreamFilesCount& record) {
  return WriteXmlFile(getCommitFileName(dir), record,
                      "Failed to write stream commit xml from file [%s]");
}

CZoError StreamCommitFileLocker::read(const std::string& dir, Indexing::StreamFilesCount& record) {
  return ReadXmlFile(getCommitFileName(dir), record,
                     "Failed to read stream commit xml from file [%s]");
}

StreamDirInfoFileLocker::StreamDirInfoFileLocker()
    : lock(new JxCriticalSectionLock(&criticalSection)) {}
StreamDirInfoFileLocker::~StreamDirInfoFileLocker() = default;

std::string StreamDirInfoFileLocker::getDirInfoFileName(const std::string& dir) const {
  return CZoPath::Append(dir, STREAM_DIR_INFO_FILE).str();
}

bool StreamDirInfoFileLocker::fileExists(const std::string& dir) const {
  return CZoPath::Exists(getDirInfoFileName(dir).c_str());
}

CZoError StreamDirInfoFileLocker::write(const std::string& dir, Indexing::StreamDirInfo& record) {
  return WriteXmlFile(getDirInfoFileName(dir), record,
                      "Failed to write stream directory info xml from file [%s]");
}

CZoError StreamDirInfoFileLocker::read(const std::string& dir, Indexing::StreamDirInfo& record) {
  return ReadXmlFile(getDirInfoFileName(dir), record,
                     "Failed to read stream directory info xml from file [%s]");
}

}  // namespace I2
