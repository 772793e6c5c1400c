// "Stream.cmt" and "StreamDir.info": whole-file XML, replaced atomically.
#include "actionlog/StreamCommitFileLocker.h"

#include <cstdint>
#include <set>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoAtomicReplace.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"

namespace I2 {

// Built in this order at load: the commit-file section first.
JxCriticalSection StreamCommitFileLocker::criticalSection;
JxCriticalSection StreamDirInfoFileLocker::criticalSection;

namespace {

// Writes through CZoAtomicReplace: Begin opens the replacement, the XML dump goes into its file,
// and Commit puts it at path. A dump failure aborts the replacement and is error 22 from
// writeFailure, whose one %s takes the path.
CZoError WriteXmlFile(const std::string& path, const CNMessageBase& record,
                      const char* writeFailure, bool sweepEveryWrite = true,
                      bool* mayHaveReplaced = nullptr) {
  // Set false first, so every early return reports that nothing was replaced.
  if (mayHaveReplaced != nullptr) *mayHaveReplaced = false;
  CZoAtomicReplace replace(path.c_str());
  // The owner path has the temporary sweep run only when the name is taken, not on every write.
  if (!sweepEveryWrite) replace.SweepOnlyWhenNameTaken();
  CZoError error = replace.Begin();
  if (error.IsError()) return error.Push(FXLOC);
  if (record.dumpXmlToFile(replace.File()) != 0) {
    replace.Abort();
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, writeFailure, path.c_str());
  }
  error = replace.Commit();
  // Read even when Commit failed; Commit's error is returned without a pushed location.
  if (mayHaveReplaced != nullptr) *mayHaveReplaced = replace.MayHaveReplaced();
  return error;
}

// What a whole side file holds: every field one its class knows, each at
// most once, with the schema's ordinal, and the `required` ones present. A
// changed digit of a slot or hash makes a field unknown (and leaves its
// proper one missing), which must fail the read rather than read as 0.
std::string FieldFault(const CNMessageBase& record, std::initializer_list<uint32_t> required) {
  // A null class spec makes every field unknown. A record with no fields and no required slots
  // passes, returning the empty string that means no fault.
  const CNClassSpec* spec = record.getClassSpec();
  std::set<uint32_t> slots;
  for (size_t i = 0; i < record.fieldCount(); ++i) {
    const CNField& field = record.fieldAt(i);
    const CNFieldSpec* known = spec ? spec->FindField(field.slot, field.hash) : nullptr;
    // A field found by slot and hash must also match the schema's kind, so a same-hash field of
    // another kind counts as unknown.
    if (known == nullptr || known->kind != field.kind || known->ordinal != field.ordinal) {
      return ZoFormat("an unknown field (slot %u, hash 0x%x)", field.slot, field.hash);
    }
    // The set of seen slots catches repeats and then serves the required check: required {3, 4}
    // with only slot 3 read gives "no field in slot 4".
    if (!slots.insert(field.slot).second) {
      return ZoFormat("field slot %u more than once", field.slot);
    }
  }
  for (uint32_t slot : required) {
    if (slots.count(slot) == 0) return ZoFormat("no field in slot %u", slot);
  }
  return std::string();
}

CZoError ReadXmlFile(const std::string& path, CNMessageBase& record, const char* readFailure,
                     std::initializer_list<uint32_t> required) {
  CZoFile file;
  // Never through a link: the side files lie at predictable names.
  CZoError error = file.Open(path.c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0);
  if (error.IsError()) return error.Push(FXLOC);
  if (record.readXmlFromFile(file) != 0) {
    (void)file.Close();  // the read failure is the one to report
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, readFailure, path.c_str());
  }
  const std::string fault = FieldFault(record, required);
  if (!fault.empty()) {
    (void)file.Close();  // the content's fault is the one to report
    // The record is cleared on a content fault, so the caller never keeps a half-checked one. A
    // parse failure above does not clear it.
    record.clear();
    // readFailure's %s takes the path and the appended %s takes the fault text, e.g. "...[path]:
    // it holds field slot 3 more than once".
    const std::string text = std::string(readFailure) + ": it holds %s";
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, text.c_str(), path.c_str(), fault.c_str());
  }
  return file.Close();
}

}  // namespace

// Each object builds a JxCriticalSectionLock on the section shared by every StreamCommitFileLocker
// and keeps it in lock until destruction.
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

// Like write, but the sweep runs only when the name is taken. mayHaveReplaced tells the caller
// whether the name may now hold the new file, even when an error is returned.
CZoError StreamCommitFileLocker::writeAsOwner(const std::string& dir,
                                              Indexing::StreamFilesCount& record,
                                              bool& mayHaveReplaced) {
  return WriteXmlFile(getCommitFileName(dir), record,
                      "Failed to write stream commit xml from file [%s]", false, &mayHaveReplaced);
}

void StreamCommitFileLocker::removeStaleTemporaries(const std::string& dir) {
  // Builds the same path as getCommitFileName and lets CZoAtomicReplace remove temporaries left
  // beside it.
  CZoAtomicReplace::RemoveStaleTemporaries(CZoPath::Append(dir, STREAM_COMMIT_FILE).str().c_str());
}

CZoError StreamCommitFileLocker::read(const std::string& dir, Indexing::StreamFilesCount& record) {
  const std::string path = getCommitFileName(dir);
  // Both counter fields must be present, on top of the checks every side file gets.
  CZoError error = ReadXmlFile(path, record, "Failed to read stream commit xml from file [%s]",
                               {Indexing::StreamFilesCount::LogCountField::kSlot,
                                Indexing::StreamFilesCount::CommandCountField::kSlot});
  if (error.IsError()) return error;
  // The writer keeps both counters in 32 bits.
  for (int64_t value : {record.logCount(), record.commandCount()}) {
    // Each counter must lie in 0..UINT32_MAX: 4294967295 passes, while 4294967296 and -1 fail with
    // error 22 and a cleared record.
    if (value < 0 || value > static_cast<int64_t>(UINT32_MAX)) {
      record.clear();
      return FXErrorUtil::ErrorErrNo(
          FXLOC, 22, "Failed to read stream commit xml from file [%s]: it holds the count [%lld]",
          path.c_str(), static_cast<long long>(value));
    }
  }
  return CZoError::Success();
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
  // No field is required here, but unknown or repeated fields still fail the read.
  return ReadXmlFile(getDirInfoFileName(dir), record,
                     "Failed to read stream directory info xml from file [%s]", {});
}

}  // namespace I2
