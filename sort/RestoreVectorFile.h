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
// SeekToItem, then GetNextRecord until the end flag is set. Reading as a
// stream: SeekToSubscript once, then GetNextRecordSingleStream until the end
// flag is set.
//
// Speed. Records have a fixed size, so an entry's first record is reached
// with one seek: the index holds, per entry, the file index of its first
// record (the sum of the counts of the entries before it), computed once
// when the file is opened. A seek is skipped when the file already stands at
// the target. Records are written through a 1 MiB buffer and read through a
// read-ahead buffer: 256 KiB while reading on, and after a jump to another
// entry only what that entry still holds (at least 4 KiB), so sequential
// reading costs a memcpy per record and a system call per buffer, and a seek
// one small read. The read-ahead stays small enough to remain in the
// processor's second-level cache between the kernel's copy into it and the
// records' copies out of it; a 1 MiB buffer made each record's copy a miss
// to the third level, which cost more than the four times as many reads save.
//
// Where this class is stricter than the historical one:
//  - A data file opened for writing is truncated (stale records of an older,
//    longer file never read back as records), and both files are created
//    owner-only (0600).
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
  static constexpr uint32_t kReadAheadBytes = 256u << 10;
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
    if (m_initialized && m_lastEntry != nullptr && m_lastKey.first == afileId &&
        m_lastKey.second == secondKey &&
        m_lastEntry->nextRecord < static_cast<uint64_t>(m_lastEntry->recordCount)) {
      const uint64_t target =
          (m_lastEntry->firstRecord + m_lastEntry->nextRecord) * kRestoreRecordBytes;
      if (target == m_readPos && target >= m_bufferStart &&
          target + kRestoreRecordBytes <= m_bufferStart + m_bufferBytes) {
        const char* bytes = m_readBuffer.get() + (target - m_bufferStart);
        int64_t extdOffset;
        std::memcpy(&extdOffset, bytes + offsetof(RestoreRecord, extdPropFileOff),
                    sizeof(extdOffset));
        if (extdOffset == 0) {
          std::memcpy(&record, bytes, kRestoreRecordBytes);
          m_readPos += kRestoreRecordBytes;
          ++m_lastEntry->nextRecord;
          browseData = nullptr;
          end = false;
          return CZoError::Success();
        }
      }
    }
    return GetNextRecordSlow(afileId, secondKey, record, browseData, end);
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
    if (m_readPos >= m_bufferStart &&
        m_readPos + kRestoreRecordBytes <= m_bufferStart + m_bufferBytes) {
      const char* bytes = m_readBuffer.get() + (m_readPos - m_bufferStart);
      int64_t extdOffset;
      std::memcpy(&extdOffset, bytes + offsetof(RestoreRecord, extdPropFileOff),
                  sizeof(extdOffset));
      if (extdOffset == 0) {
        std::memcpy(&record, bytes, kRestoreRecordBytes);
        m_readPos += kRestoreRecordBytes;
        browseData = nullptr;
        end = false;
        return CZoError::Success();
      }
    }
    return GetNextRecordSingleStreamSlow(record, browseData, end);
  }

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
  CZoError GetNextRecordSlow(uint64_t afileId, uint64_t secondKey, RestoreRecord& record,
                             databrowse::BrowseDataList*& browseData, bool& end);
  CZoError GetNextRecordSingleStreamSlow(RestoreRecord& record,
                                         databrowse::BrowseDataList*& browseData, bool& end);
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
  CZoError ReadData(RestoreRecord& record, uint64_t readAheadBytes);
  CZoError FlushWrites();
  // Step 7 of reading: the record's browse data, if any.
  CZoError ReadBrowseData(const RestoreRecord& record, databrowse::BrowseDataList*& browseData);

  CZoFile m_dataFile;
  std::string m_fileName;
  std::unique_ptr<AfileIndex> m_afileIndex;
  bool m_initialized = false;
  std::string m_directory;
  std::string m_extdFileName;
  CZoFile m_extdFile;
  CNMessageBaseFileHandler m_extdHandler;
  int64_t m_nextExtdOffset = 0;

  bool m_writing = false;          // initialised for writing
  SeqBufferedFileWriter m_writer;  // write mode: records not yet in the file
  // Read mode: the logical position and the read-ahead buffer.
  std::unique_ptr<char[]> m_readBuffer;
  uint32_t m_readCapacity = 0;  // bytes allocated at m_readBuffer
  uint64_t m_readPos = 0;       // offset of the next record to read
  uint64_t m_bufferStart = 0;   // file offset of m_readBuffer[0]
  uint32_t m_bufferBytes = 0;   // valid bytes in m_readBuffer
  uint64_t m_knownSize = 0;     // the data file's size when last asked
  // The last entry FindEntry found (pointers into the map stay valid until
  // the map is replaced, which clears them).
  Key m_lastKey;
  AfileHeaderInfo* m_lastEntry = nullptr;
};

}  // namespace I2
