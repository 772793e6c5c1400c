#include "storage/CatalogMigrationUtils.h"

#include <cstring>
#include <memory>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoAtomicReplace.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"

namespace I2 {
namespace Utils {

namespace {

constexpr int kInvalidArgument = 22;
constexpr int kBadMarkerLine = 5;
constexpr int kLineTooLong = 12;

// Names of fixed width, as the table has always been laid out.
constexpr int kKnownDirNameBytes = 32;
constexpr int kKnownDirCount = 16;
constexpr int kKnownLegacyDirCount = 8;
constexpr char knownDirs[kKnownDirCount][kKnownDirNameBytes] = {
    // Legacy (V1) layouts.
    "JX_FcsIndex",
    "JX_Index",
    "JX_Opt1",
    "JX_SnapMetadata",
    "CatalogServer",
    "JX_SIDB",
    "JX_ErasedItems",
    "RunningJobs",
    // Current layouts.
    "JxIdxLogs",
    "JxIdxDB",
    "JxIndexCheckPoint",
    "JxIdxLiveLogs",
    "JxIdxReports",
    "JxIdxMaintenance",
    "RemoteFileCache",
    "JxIdxExLiveLogs",
};

// Keys of the marker file that carry the source and target; a longer key
// that begins with them counts as well.
constexpr const char* kSourcePrefix = "source";
constexpr const char* kTargetPrefix = "target";
constexpr size_t kMarkerKeyPrefixBytes = 6;

// The label name is one component and the directory a whole text: cut at a
// NUL, either would name another file.
CZoError CheckLabelPlace(const std::string& directory, const std::string& labelName) {
  CZoError error = CZoPath::CheckComponent(labelName);
  if (error.IsError()) return error.Push(FXLOC);
  error = CZoPath::CheckPath(directory, "label directory");
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

std::string MachineSection(const std::string& machine) { return "Machines\\" + machine; }

}  // namespace

std::string TCacheGuidHelper::getLabelPath(const std::string& directory,
                                           const std::string& labelName) {
  labelPath = directory + "/" + labelName + kLabelSuffix;
  return labelPath;
}

CZoError TCacheGuidHelper::WriteLabelOnce(const std::string& text) const {
  return CZoAtomicReplace::WriteWhole(labelPath.c_str(), text, kLabelMode);
}

CZoError TCacheGuidHelper::writeLabel(const std::string& directory, const std::string& labelName,
                                      const std::string& text) {
  (void)getLabelPath(directory, labelName);  // kept in labelPath
  CZoError error = CheckLabelPlace(directory, labelName);
  if (error.IsError()) return error.Push(FXLOC);

  error = WriteLabelOnce(text);
  if (!error.IsError()) return error;
  // Without a label there is nothing that could be in the way (a missing
  // directory, for instance): no point in waiting.
  if (!CZoPath::Exists(labelPath.c_str())) return error.Push(FXLOC);
  // Something holds the label or its directory for a moment (a scanner, a
  // copy, a full disk being cleaned); the old label stays in place meanwhile.
  for (int attempt = 0; attempt < kLabelRetries; ++attempt) {
    ZOSLEEP(kLabelRetryPauseMs);
    error = WriteLabelOnce(text);
    if (!error.IsError()) return error;
  }
  return error.Push(FXLOC);
}

CZoError TCacheGuidHelper::readLabel(const std::string& directory, const std::string& labelName) {
  (void)getLabelPath(directory, labelName);  // kept in labelPath
  CZoError error = CheckLabelPlace(directory, labelName);
  if (error.IsError()) return error.Push(FXLOC);

  CZoFile file;
  error = file.Open(labelPath.c_str(), CZoFile::kReadOnly, 0400);
  if (error.IsError()) return error.Push(FXLOC);
  char buffer[kLabelReadBytes] = {};
  uint32_t got = 0;
  error = file.Read(buffer, kLabelReadBytes, &got);
  if (error.IsError()) {
    (void)file.Close();  // the read's failure is the one worth reporting
    return error.Push(FXLOC);
  }
  error = file.Close();
  if (error.IsError()) return error.Push(FXLOC);
  // The text ends at the first NUL, if the bytes read hold one.
  const void* nul = std::memchr(buffer, '\0', got);
  cacheGuid.assign(buffer, nul ? static_cast<const char*>(nul) - buffer : got);
  return CZoError::Success();
}

int TCacheGuidHelper::getNumberOfKnownDirs() { return kKnownDirCount; }

int TCacheGuidHelper::getNumberOfKnownLegacyDirs() { return kKnownLegacyDirCount; }

const char* TCacheGuidHelper::getKnownDirectory(int index) {
  if (index < 0 || index >= getNumberOfKnownDirs()) return nullptr;
  return knownDirs[index];
}

CZoError TCacheGuidHelper::readMaAndCacheGuidFromRegistry(const std::string& /*unused*/,
                                                          const std::string& machine,
                                                          std::string& maGuid,
                                                          std::string& cacheGuid) {
  const std::string section = MachineSection(machine);
  maGuid.clear();
  cacheGuid.clear();
  JXPlatformInfo store;
  // A value the store does not hold leaves its output empty, which is the
  // answer for a machine without a labelled cache.
  (void)store.getString(section.c_str(), kCacheGuidKey, &cacheGuid);
  (void)store.getString(section.c_str(), kMaGuidKey, &maGuid);
  return CZoError::Success();
}

CZoError TCacheGuidHelper::saveMaAndCacheGuidToRegistry(const std::string& /*unused*/,
                                                        const std::string& machine,
                                                        const std::string& maGuid,
                                                        const std::string& cacheGuid) {
  const std::string section = MachineSection(machine);
  CZoError result;
  JXPlatformInfo store;
  if (store.setString(section.c_str(), kMaGuidKey, maGuid.c_str(),
                      static_cast<int>(maGuid.size())) == 0) {
    result = FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument,
                                     "UpdateIndexCacheRegistry: Failed to setIndexingMaGuid");
  }
  if (store.setString(section.c_str(), kCacheGuidKey, cacheGuid.c_str(),
                      static_cast<int>(cacheGuid.size())) == 0) {
    result = FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument,
                                     "UpdateIndexCacheRegistry: Failed to setIndexingCacheGuid");
  }
  return result;
}

CZoError TCacheGuidHelper::readIcdPathFromRegistry(const std::string& vmName,
                                                   const std::string& clientName,
                                                   std::string& directory) {
  directory.clear();
  JXPI_MediaAgent machine;
  const char* cacheDir = machine.getIndexCacheDirectory(clientName.c_str());
  if (cacheDir == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument,
                                   "Unable to read index cache location for VM [%s] CN [%s]",
                                   vmName.c_str(), clientName.c_str());
  }
  directory = cacheDir;
  return CZoError::Success();
}

std::string TCacheGuidHelper::makeMarkerFilePath(const std::string& directory) {
  return directory + "/" + kMarkerFileName;
}

CZoError readMarkerFileLine(CZoFile& file, char* buffer, uint32_t size) {
  CZoError result;
  if (size == 0) return result;
  if (buffer == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument, "No buffer for a line of file [%s]",
                                   file.GetName());
  }
  char* place = buffer;
  uint32_t freePlaces = size;
  bool lineEnded = false;
  // One byte per read: the caller's end-of-file test relies on the position
  // standing right behind the line feed.
  while (freePlaces > 1) {
    uint32_t got = 0;
    result = file.Read(place, 1, &got);
    if (result.IsError() || got == 0 || *place == '\n') {
      *place = '\0';
      lineEnded = true;
      break;
    }
    if (*place == '\0') {
      // Every later test sees the line only up to here: a NUL would end it
      // silently and let the bytes behind it pass unread.
      result = FXErrorUtil::ErrorErrNo(FXLOC, kBadMarkerLine,
                                       "Line [%s] of file [%s] holds a NUL character", buffer,
                                       file.GetName());
      lineEnded = true;
      break;
    }
    ++place;
    --freePlaces;
  }
  if (!lineEnded) {
    *place = '\0';  // the last place: size - 1 characters are kept
    if (!result.IsError()) {
      result = FXErrorUtil::ErrorErrNo(
          FXLOC, kLineTooLong, "Buffer is too small during reading line [%s] from file [%s]",
          buffer, file.GetName());
    }
  }
  return result;
}

CZoError TCacheGuidHelper::readMigrationMarkerFile(const std::string& path,
                                                   std::list<std::string>& otherLines,
                                                   std::string& source, std::string& target) {
  otherLines.clear();
  CZoError refused = CZoPath::CheckPath(path, "marker file path");
  if (refused.IsError()) return refused.Push(FXLOC);
  if (!CZoPath::Exists(path.c_str())) return CZoError::Success();  // no migration under way

  CZoFile file;
  CZoError error = file.Open(path.c_str(), CZoFile::kReadOnly, 0400);
  if (error.IsError()) return error.Push(FXLOC);

  std::unique_ptr<char[]> line(new char[kMarkerLineBufferBytes]);
  bool atEnd = false;
  error = file.IsEOF(atEnd);
  while (!error.IsError() && !atEnd) {
    error = readMarkerFileLine(file, line.get(), kMarkerLineBufferBytes);
    if (error.IsError()) return error.Push(FXLOC);
    const char* equals = std::strchr(line.get(), '=');
    if (equals == nullptr) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kBadMarkerLine,
                                     "Unable to read next line from file [%s]", file.GetName());
    }
    const char* value = equals + 1;
    if (*value != '\0') {
      if (std::strncmp(line.get(), kSourcePrefix, kMarkerKeyPrefixBytes) == 0)
        source = value;
      else if (std::strncmp(line.get(), kTargetPrefix, kMarkerKeyPrefixBytes) == 0)
        target = value;
      else
        otherLines.emplace_back(line.get());
    }
    error = file.IsEOF(atEnd);
  }
  if (error.IsError()) return error.Push(FXLOC);
  error = file.Close();
  if (error.IsError()) return error.Push(FXLOC);
  return error;
}

CZoError TCacheGuidHelper::splitKeyVal(const std::string& line, std::string& key,
                                       std::string& value) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument, "Unable to parse line [%s].",
                                   line.c_str());
  }
  key = line.substr(0, equals);
  value = line.substr(equals + 1);
  return CZoError::Success();
}

CZoError TCacheGuidHelper::TokenizePath(std::string path, uint32_t count, char separator,
                                        std::list<std::string>& tokens) {
  size_t start = 0;
  for (uint32_t taken = 0; taken < count; ++taken) {
    const size_t found = path.find(separator, start);
    if (found == std::string::npos)
      return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument, "Delimiter not found.");
    tokens.push_back(path.substr(start, found - start));
    start = found + 1;
  }
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
