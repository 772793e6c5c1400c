// RestoreVectorFile: one vector file pair of a restore vector directory, the
// data file of 128-byte restore records and its "_extd" companion of browse
// data (layout in RestoreVectorFormat.h).
//
// Writing: construct; InitializeRestoreVectorFile(true, ...); AddRecord for
// every record, entry by entry in ascending (afile id, second key) order;
// Close; destroy. The calling process lists the entries in the header
// ("rstHeader", see RestoreVector.h).
// Reading per entry: InitializeRestoreVectorFile(false, header), which keeps
// the header's entries naming this file in an index; per entry optionally
// SeekToItem, then GetNextRecord (or GetNextRecordView) until the end flag is
// set. Reading as a stream: SeekToSubscript once, then
// GetNextRecordSingleStream (or GetNextRecordViewSingleStream) until the end
// flag is set.
//
// Speed. Records have a fixed size, so an entry's first record is reached
// with one seek: the index holds, per entry, the file index of its first
// record (the sum of the counts of the entries before it), computed once
// when the file is opened; an entry is found through an index over the map
// (RestoreVectorKeyIndex.h), at the same cost wherever it lies, and at once
// when it follows the entry found last. A seek is skipped when the file
// already stands at the target. Records are written through a 1 MiB buffer
// and read through a read-ahead buffer: 512 KiB while reading on, and after
// a jump to another entry only what that entry still holds (at least
// 4 KiB), never past the size last seen (a read that reaches the end costs
// a second system call), so that sequential reading costs a system call per
// buffer and a seek one small read, wherever the entry lies. The buffer is
// half the processor's second-level cache: the records stay there between
// the kernel's copy into it and the reads out of it, while a file read from
// memory rather than the caches gets long copies (a buffer of a quarter of
// the cache made such reads slower).
//
// Views. GetNextRecord and GetNextRecordSingleStream copy each record into
// the caller's; GetNextRecordView and GetNextRecordViewSingleStream hand out
// a pointer to the record where it lies (the read-ahead buffer), which
// saves the copy, the larger part of the reader's own cost per record. The
// pointer is valid only after a success that did not set the end flag, and
// only until the next read, seek, initialisation or Close of this object
// (or its destruction). Errors, end flags and browse data are those of the
// copying readers. GetNextRecordRunSingleStream hands out all the buffered
// records up to the next one with browse data at once, so that the caller's
// loop over them keeps the position in a register: with one call per
// record, the position's store and reload in this object bound the speed.
//
// Where this class is stricter than the historical one:
//  - A data file opened for writing is truncated (stale records of an older,
//    longer file never read back as records), and both files are created
//    owner-only (0600).
//  - Neither file is ever opened through a link, for writing or for reading
//    (40): records come only from regular files of the directory.
//  - A record read short (a file cut in the middle of a record) is error 61,
//    never a record with stale bytes.
//  - Browse data is read only as a frame that lies inside the _extd file and
//    holds a databrowse::BrowseDataList; anything else fails with 22 and the
//    message of an unreadable frame.
//  - An entry with a negative record count is refused when the file is opened
//    (22), and the start of an entry is summed in 64 bits; so are counts whose
//    sum places records past the largest file offset (INT64_MAX / 128
//    records), whose byte offsets would wrap onto another entry's records.
//  - Close writes the buffered records, syncs both files of a writer (the
//    header that names them is written after them), and closes the _extd file
//    too, so a closed object can be initialised again. A failed
//    initialisation closes what it opened.
//  - After a failed browse-data write, the next browse-data offset is taken
//    from the _extd file's position, so later records still point at their
//    own frames.
//  - The destructor writes records still buffered (best effort, logged when
//    that fails); callers that care call Close and check it.
// Records added are written when the buffer fills or at Close; so a write
// failure may surface at a later AddRecord or at Close.
//
// Errors: as listed in the header comments of the operations below; a pushed
// error is the callee's error with this operation's location added.
//
// Thread contract: REQUIRES external synchronization (one thread at a time).
// Two objects on the same files share nothing but the data on disk.
// Ownership: browse data handed out by the readers is a new object the caller
// owns and deletes; browse data passed to AddRecord is borrowed for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Utils/CachedZoFile.h"
#include "platform/base/CZoError.h"
#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageBaseFileHandler.h"
#include "platform/records/BrowseRecords.h"
#include "platform/records/RestoreRecords.h"
#include "sort/RestoreVectorFormat.h"
#include "sort/RestoreVectorKeyIndex.h"

namespace I2 {

class RestoreVector;

// One entry of a vector file's in-memory index.
struct AfileHeaderInfo {
  AfileHeaderInfo() = default;
  AfileHeaderInfo(const AfileHeaderInfo&) = default;
  AfileHeaderInfo(AfileHeaderInfo&&) = default;
  AfileHeaderInfo& operator=(const AfileHeaderInfo&) = default;

  // The entry as listed in the header: recordCount, afileId, extraValue3,
  // extraValue4, extraValue10, and fileName set to this file's name.
  Indexing::RestoreVectorHeader header;
  // Index, within the entry, of the next record per-entry reading returns.
  uint64_t nextRecord = 0;
  // Index, within the file, of the entry's first record.
  uint64_t firstRecord = 0;
  // header.recordCount(), kept as a plain number for the per-record path.
  int64_t recordCount = 0;
};

class RestoreVectorFile {
 public:
  // Key of an entry: (afile id, low 32 bits of the second key).
  typedef std::pair<uint64_t, uint64_t> Key;
  typedef std::map<Key, AfileHeaderInfo> AfileIndex;

  static constexpr uint32_t kWriteBufferBytes = 1u << 20;
  static constexpr uint32_t kReadAheadBytes = 512u << 10;
  static constexpr uint32_t kMinReadAheadBytes = 4u << 10;

  // Stores both names; opens nothing.
  RestoreVectorFile(const std::string& directory, const std::string& fileName);
  ~RestoreVectorFile();
  RestoreVectorFile(const RestoreVectorFile&) = delete;
  RestoreVectorFile& operator=(const RestoreVectorFile&) = delete;

  // Opens both files for writing (the header is ignored) or for reading (the
  // header is required: 22 "Header info cannot be NULL while opening restore
  // vector for reading"). An initialised object returns success at once.
  // Empty directory or file name: 22 "No input directory specified".
  CZoError InitializeRestoreVectorFile(bool forWrite, const Indexing::RestoreVectorInfo* header);

  // Appends the browse data (when given) to the _extd file and then the
  // record; stores the browse data's offset (or 0) in the caller's record.
  CZoError AddRecord(RestoreRecord& record, const databrowse::BrowseDataList* browseData);

  // Positions at record `index` (from 0) of the entry. Sets `end` (and moves
  // nothing) when the entry has no such record; never clears it.
  CZoError SeekToItem(uint64_t afileId, uint64_t secondKey, uint64_t index, bool& end);
  // The entry's next record and its browse data (null when it has none).
  CZoError GetNextRecord(uint64_t afileId, uint64_t secondKey, RestoreRecord& record,
                         databrowse::BrowseDataList*& browseData, bool& end) {
    // The next record of the entry read last, already read ahead at the
    // current position and without browse data: kept inline.
    const RestoreRecord* buffered = BufferedEntryRecord(afileId, secondKey);
    if (buffered != nullptr) {
      std::memcpy(&record, buffered, kRestoreRecordBytes);
      TakeEntryRecord(browseData, end);
      return CZoError::Success();
    }
    const RestoreRecord* view = nullptr;
    return GetNextRecordSlow(afileId, secondKey, &record, view, browseData, end);
  }
  // GetNextRecord without the copy: `record` points at the record in this
  // object's read-ahead buffer (see "Views" above).
  CZoError GetNextRecordView(uint64_t afileId, uint64_t secondKey, const RestoreRecord*& record,
                             databrowse::BrowseDataList*& browseData, bool& end) {
    const RestoreRecord* buffered = BufferedEntryRecord(afileId, secondKey);
    if (buffered != nullptr) {
      record = buffered;
      TakeEntryRecord(browseData, end);
      return CZoError::Success();
    }
    return GetNextRecordSlow(afileId, secondKey, nullptr, record, browseData, end);
  }

  // Positions at record `index` (from 0) of the file.
  CZoError SeekToSubscript(uint32_t index);
  // The record at the current position and its browse data; `end` receives
  // the end-of-file test (the record is untouched at the end).
  CZoError GetNextRecordSingleStream(RestoreRecord& record, databrowse::BrowseDataList*& browseData,
                                     bool& end) {
    // A record already read ahead, without browse data: the common case of a
    // stream, kept inline. The buffer is dropped at Close, so a closed file
    // still takes the full path (and fails there).
    const RestoreRecord* buffered = BufferedPlainRecord();
    if (buffered != nullptr) {
      std::memcpy(&record, buffered, kRestoreRecordBytes);
      TakeStreamRecord(browseData, end);
      return CZoError::Success();
    }
    const RestoreRecord* view = nullptr;
    return GetNextRecordSingleStreamSlow(&record, view, browseData, end);
  }
  // GetNextRecordSingleStream without the copy (see "Views" above).
  CZoError GetNextRecordViewSingleStream(const RestoreRecord*& record,
                                         databrowse::BrowseDataList*& browseData, bool& end) {
    const RestoreRecord* buffered = BufferedPlainRecord();
    if (buffered != nullptr) {
      record = buffered;
      TakeStreamRecord(browseData, end);
      return CZoError::Success();
    }
    return GetNextRecordSingleStreamSlow(nullptr, record, browseData, end);
  }

  // The records from the current position on as one run of views:
  // records[0] .. records[count - 1] lie one after the other in file order,
  // and the position moves past them. `browseData` is that of records[0];
  // a run ends before the next record that has browse data, so such a
  // record always comes first in its run (and alone). At the end, `end` is
  // set and `count` is 0. Views are valid as for GetNextRecordView.
  CZoError GetNextRecordRunSingleStream(const RestoreRecord*& records, uint32_t& count,
                                        databrowse::BrowseDataList*& browseData, bool& end);

  // Size in bytes of the data file (records still buffered included).
  CZoError GetSize(uint64_t& size);

  CZoError Close();

  bool IsInitialized() const { return m_initialized; }
  const std::string& GetFileName() const { return m_fileName; }
  const AfileIndex& GetAfileIndex() const { return *m_afileIndex; }

 private:
  friend class RestoreVector;

  // Opening for reading with the entries that name this file already picked
  // out of the header (RestoreVector groups them once for all its files).
  CZoError Initialize(bool forWrite, const Indexing::RestoreVectorInfo* header,
                      const std::vector<const Indexing::RestoreVectorHeader*>* entries);
  CZoError BuildIndex(const std::vector<const Indexing::RestoreVectorHeader*>& entries);
  // The slow paths of both readers: `copy`, when given, receives the record
  // before its browse data is read; `record` points at it.
  CZoError GetNextRecordSlow(uint64_t afileId, uint64_t secondKey, RestoreRecord* copy,
                             const RestoreRecord*& record, databrowse::BrowseDataList*& browseData,
                             bool& end);
  CZoError GetNextRecordSingleStreamSlow(RestoreRecord* copy, const RestoreRecord*& record,
                                         databrowse::BrowseDataList*& browseData, bool& end);

  // The record at the read position when it is read ahead and has no browse
  // data, else null. Read positions and the buffer's start are multiples of
  // the record size and m_bufferBytes counts whole records only, so one
  // comparison tells a whole buffered record (a position before the buffer
  // wraps to a huge offset).
  const RestoreRecord* BufferedPlainRecord() const {
    const uint64_t offset = m_readPos - m_bufferStart;
    if (offset >= m_bufferBytes) return nullptr;
    const RestoreRecord* record = m_readBuffer.get() + offset / kRestoreRecordBytes;
    return record->extdPropFileOff == 0 ? record : nullptr;
  }
  // The same for the next record of the entry read last, when the file
  // stands at it.
  const RestoreRecord* BufferedEntryRecord(uint64_t afileId, uint64_t secondKey) const {
    if (!m_initialized || m_lastEntry == nullptr || m_lastKey.first != afileId ||
        m_lastKey.second != secondKey ||
        m_lastEntry->nextRecord >= static_cast<uint64_t>(m_lastEntry->recordCount) ||
        (m_lastEntry->firstRecord + m_lastEntry->nextRecord) * kRestoreRecordBytes != m_readPos) {
      return nullptr;
    }
    return BufferedPlainRecord();
  }
  void TakeStreamRecord(databrowse::BrowseDataList*& browseData, bool& end) {
    m_readPos += kRestoreRecordBytes;
    browseData = nullptr;
    end = false;
  }
  void TakeEntryRecord(databrowse::BrowseDataList*& browseData, bool& end) {
    ++m_lastEntry->nextRecord;
    TakeStreamRecord(browseData, end);
  }

  // The entry of a key, or null; the last one found is remembered, since
  // per-entry reading asks for the same key record after record.
  AfileHeaderInfo* FindEntry(uint64_t afileId, uint64_t secondKey);
  // SeekToItem once the entry is known.
  CZoError SeekToEntryRecord(AfileHeaderInfo& info, uint64_t index, bool& end);
  void CloseAfterFailedOpen();

  // The data file as the readers see it: a position kept here and a
  // read-ahead buffer in read mode; the platform file (after writing the
  // buffered records) in write mode.
  CZoError TellData(uint64_t& position);
  CZoError SeekData(uint64_t position);
  CZoError IsDataEOF(bool& end);
  // The record at the read position, which moves past it: in the read-ahead
  // buffer (read when the record is not there) or, for a file not open for
  // reading, in m_spare.
  CZoError ReadData(const RestoreRecord*& record, uint64_t readAheadBytes);
  CZoError FlushWrites();
  // Step 7 of reading: the record's browse data, if any.
  CZoError ReadBrowseData(const RestoreRecord& record, databrowse::BrowseDataList*& browseData);

  CZoFile m_dataFile;
  std::string m_fileName;
  std::unique_ptr<AfileIndex> m_afileIndex;
  RestoreVectorKeyIndex<AfileIndex> m_keyIndex;  // finds the entries of m_afileIndex
  bool m_initialized = false;
  std::string m_directory;
  std::string m_extdFileName;
  CZoFile m_extdFile;
  CNMessageBaseFileHandler m_extdHandler;
  int64_t m_nextExtdOffset = 0;

  bool m_writing = false;          // initialised for writing
  SeqBufferedFileWriter m_writer;  // write mode: records not yet in the file
  // Read mode: the logical position and the read-ahead buffer, records
  // (not bytes) so that views into it are records.
  std::unique_ptr<RestoreRecord[]> m_readBuffer;
  uint32_t m_readCapacity = 0;  // bytes allocated at m_readBuffer
  uint64_t m_readPos = 0;       // offset of the next record to read
  uint64_t m_bufferStart = 0;   // file offset of m_readBuffer[0]
  uint64_t m_bufferBytes = 0;   // bytes of the whole records in m_readBuffer
  RestoreRecord m_spare;        // a record read outside read mode
  uint64_t m_knownSize = 0;     // the data file's size when last asked
  // The last entry FindEntry found (pointers into the map stay valid until
  // the map is replaced, which clears them).
  Key m_lastKey;
  AfileHeaderInfo* m_lastEntry = nullptr;
  size_t m_lastPlace = 0;  // m_lastEntry's place in m_keyIndex
};

}  // namespace I2
