// RestoreVector: one restore vector directory, its header file "rstHeader"
// (the XML form of one Indexing::RestoreVectorInfo) and its vector files
// "rstVector_1" .. "rstVector_<N>" with their "_extd" companions
// (RestoreVectorFile.h).
//
// Writing: construct with the directory; InitializeRestoreVector(true); the
// caller writes the vector files through RestoreVectorFile and builds its
// own header record; WriteHeaderFile(&header); Close. Nothing but
// WriteHeaderFile touches the disk in write mode.
// Reading per entry: InitializeRestoreVector(false) reads the header, opens
// every vector file and maps each entry key (afile id, low 32 bits of the
// second key) to its file; then per entry optionally SeekToItem and
// GetNextRecord until the end flag is set; Close.
// Reading a one-file vector from a restart point (a record number from 1):
// GetAfileAtRestartPoint on the caller's copy of the header list names the
// entry that holds the record; SeekToSubscriptSingleStream;
// GetNextRecordSingleStream until the end flag is set.
//
// Where this class is stricter than the historical one:
//  - Opening refuses (22, "Unexpected Error: wrong restore vector file name
//    format [%s]") an entry whose file number is 0 or below, and (22,
//    "Unexpected Error: wrong restore vector file count [%lld]") a file count
//    below 0 or above kMaxVectorFiles, instead of indexing outside the file
//    list later.
//  - The header is written through an atomic replace (a temporary file
//    beside it, synced and renamed over it, mode 0600), so a crash leaves
//    the old header or the new one, never a half one.
//  - Opening again after Close replaces the file list, the map and the
//    header record without leaking the old ones.
//  - Reading operations on a vector opened for writing, or before opening,
//    fail with 1001 (the vector holds no files then).
//  - GetAfileAtRestartPoint sums the counts in 64 bits, so a count that
//    would wrap a 32-bit total cannot send a restart to an earlier entry.
//
// Speed: the header is read once; each entry's file is found through an
// index over the map (RestoreVectorKeyIndex.h), at the same cost for every
// entry and at once for the entry after the one found last, and its first
// record with one seek (see RestoreVectorFile.h). The
// header's entries are grouped by file in one pass, so opening costs
// O(entries log entries) whatever the number of files.
//
// Thread contract: REQUIRES external synchronization (one thread at a time).
// Ownership: the object owns its header record, file objects and map;
// browse data handed out is the caller's (see RestoreVectorFile.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/records/BrowseRecords.h"
#include "platform/records/RestoreRecords.h"
#include "sort/RestoreVectorFile.h"
#include "sort/RestoreVectorKeyIndex.h"

namespace I2 {

class RestoreVector {
 public:
  typedef std::map<std::pair<uint64_t, uint64_t>, uint32_t> AfileToFileMap;

  // The most vector files a header may name.
  static constexpr int64_t kMaxVectorFiles = 1000000;

  explicit RestoreVector(const std::string& directory);
  ~RestoreVector();
  RestoreVector(const RestoreVector&) = delete;
  RestoreVector& operator=(const RestoreVector&) = delete;

  CZoError InitializeRestoreVector(bool forWrite);

  // Reads "rstHeader" into the held header record; a link in its place is
  // refused (40), never read through.
  CZoError ReadHeaderFile();
  // Writes the held header record, or the one given, as "rstHeader".
  CZoError WriteHeaderFile();
  CZoError WriteHeaderFile(const Indexing::RestoreVectorInfo* header);

  // Per-entry positioning and reading (see RestoreVectorFile).
  CZoError SeekToItem(uint64_t afileId, uint64_t secondKey, uint32_t index, bool& end);
  CZoError GetNextRecord(uint64_t afileId, uint64_t secondKey, RestoreRecord& record,
                         databrowse::BrowseDataList*& browseData, bool& end) {
    // The entry asked for last: its file is known.
    if (m_initialized && m_lastFile != nullptr && m_lastKey.first == afileId &&
        m_lastKey.second == secondKey) {
      return m_lastFile->GetNextRecord(afileId, secondKey, record, browseData, end);
    }
    return GetNextRecordSlow(afileId, secondKey, record, browseData, end);
  }

  // GetNextRecord without the copy: `record` points into the file's
  // read-ahead buffer, valid until the next read, seek or Close of this
  // vector (see RestoreVectorFile.h, "Views").
  CZoError GetNextRecordView(uint64_t afileId, uint64_t secondKey, const RestoreRecord*& record,
                             databrowse::BrowseDataList*& browseData, bool& end) {
    if (m_initialized && m_lastFile != nullptr && m_lastKey.first == afileId &&
        m_lastKey.second == secondKey) {
      return m_lastFile->GetNextRecordView(afileId, secondKey, record, browseData, end);
    }
    return GetNextRecordViewSlow(afileId, secondKey, record, browseData, end);
  }

  // One-file positioning at a record number from 1 (0 counts as 1); sets
  // `end` (never clears it) when the vector holds no such record.
  CZoError SeekToSubscriptSingleStream(uint32_t subscript, bool& end);
  CZoError GetNextRecordSingleStream(RestoreRecord& record, databrowse::BrowseDataList*& browseData,
                                     bool& end) {
    if (GetVectorFileCount() != 1) return SingleFileOnly(FXLOC);
    return (*m_vectorFiles)[0]->GetNextRecordSingleStream(record, browseData, end);
  }
  // GetNextRecordSingleStream without the copy (see GetNextRecordView).
  CZoError GetNextRecordViewSingleStream(const RestoreRecord*& record,
                                         databrowse::BrowseDataList*& browseData, bool& end) {
    if (GetVectorFileCount() != 1) return SingleFileOnly(FXLOC);
    return (*m_vectorFiles)[0]->GetNextRecordViewSingleStream(record, browseData, end);
  }
  // The records from the current position on as one run of views (see
  // RestoreVectorFile::GetNextRecordRunSingleStream).
  CZoError GetNextRecordRunSingleStream(const RestoreRecord*& records, uint32_t& count,
                                        databrowse::BrowseDataList*& browseData, bool& end) {
    if (GetVectorFileCount() != 1) return SingleFileOnly(FXLOC);
    return (*m_vectorFiles)[0]->GetNextRecordRunSingleStream(records, count, browseData, end);
  }
  // Leaves `out` on the first element of `headers` whose cumulative record
  // count reaches `restartPoint` (a record number from 1), or at the end.
  CZoError GetAfileAtRestartPoint(std::vector<Indexing::RestoreVectorHeader>::iterator& out,
                                  std::vector<Indexing::RestoreVectorHeader>& headers,
                                  uint32_t restartPoint);

  CZoError Close();

  bool IsInitialized() const { return m_initialized; }
  const Indexing::RestoreVectorInfo* GetHeaderInfo() const { return m_headerInfo.get(); }
  uint64_t GetTotalRecords() const { return m_totalRecords; }
  size_t GetVectorFileCount() const { return m_vectorFiles ? m_vectorFiles->size() : 0; }

 private:
  CZoError GetNextRecordSlow(uint64_t afileId, uint64_t secondKey, RestoreRecord& record,
                             databrowse::BrowseDataList*& browseData, bool& end);
  CZoError GetNextRecordViewSlow(uint64_t afileId, uint64_t secondKey, const RestoreRecord*& record,
                                 databrowse::BrowseDataList*& browseData, bool& end);
  // The file of an entry for the readers, or the error they return.
  CZoError ReadingFileFor(uint64_t afileId, uint64_t secondKey, RestoreVectorFile*& file);
  CZoError WrongFileCount() const;
  CZoError SingleFileOnly(const FXCodeLocation& location) const;
  // The file of a key, or null; the last answer is remembered, since
  // per-entry reading asks for the same key record after record.
  RestoreVectorFile* FileFor(uint64_t afileId, uint64_t secondKey);

  std::unique_ptr<std::vector<std::unique_ptr<RestoreVectorFile>>> m_vectorFiles;
  std::unique_ptr<AfileToFileMap> m_afileToFile;
  RestoreVectorKeyIndex<AfileToFileMap> m_keyIndex;  // finds the items of m_afileToFile
  bool m_initialized = false;
  bool m_writeMode = false;
  std::string m_directory;
  std::unique_ptr<Indexing::RestoreVectorInfo> m_headerInfo;
  uint64_t m_totalRecords = 0;
  std::pair<uint64_t, uint64_t> m_lastKey;
  RestoreVectorFile* m_lastFile = nullptr;  // FileFor's last answer; cleared on reopening
  size_t m_lastPlace = 0;                   // its key's place in m_keyIndex
};

}  // namespace I2
