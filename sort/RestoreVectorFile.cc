/*
 * Reads and writes one restore vector: a data file of fixed-size restore records and its companion
 * "_extd" file of browse-data frames. A record carries the companion offset of its frame, and
 * offset 0 means it has none. Writing opens both files, puts a marker at the start of the
 * companion and appends records through a buffered writer; Close flushes and syncs them. Reading
 * builds an index from the header entries that maps each (afileId, secondary key) to the run of
 * records it owns, then serves records from a read-ahead buffer at a logical read position.
 * Initialize must succeed before any record is added or read.
 */
#include "sort/RestoreVectorFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoPath.h"
#include "platform/log/EvDebug.h"

namespace I2 {

namespace {

constexpr int kErrInvalid = 22;
constexpr int kErrRestoreVector = 1001;
constexpr int kErrShortRead = 61;

// A link planted under a vector file's name is refused (ELOOP), never
// written through.
constexpr int kWriteFlags =
    CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kTruncate | CZoFile::kNoFollow;
// Readers never follow a link either: a vector file is a regular file of its
// directory, never one it points outside to.
constexpr int kReadFlags = CZoFile::kReadOnly | CZoFile::kNoFollow;
constexpr int kWriteMode = 0600;
constexpr int kReadMode = 0400;

}  // namespace

// The companion's name is always the data file name plus kExtdSuffix; Initialize replaces the
// empty index made here.
RestoreVectorFile::RestoreVectorFile(const std::string& directory, const std::string& fileName)
    : m_fileName(fileName),
      m_afileIndex(new AfileIndex()),
      m_directory(directory),
      m_extdFileName(fileName + kExtdSuffix) {}

// A destructor cannot return an error, so records still in the write buffer are written here and a
// failure is only logged. Nothing is synced here. A caller that needs the outcome must call Close
// or FlushWrites first.
RestoreVectorFile::~RestoreVectorFile() {
  if (m_writer.Buffered() > 0) {
    CZoError error = m_writer.WriteToDisk();
    if (error.IsError()) {
      EvDebug().Error(__PRETTY_FUNCTION__, "Restore records of [%s] not written: %s",
                      m_fileName.c_str(), error.AsString().c_str());
    }
  }
}

// Passes no preselected entries, so a read takes from the header only the entries that name this
// file.
CZoError RestoreVectorFile::InitializeRestoreVectorFile(bool forWrite,
                                                        const Indexing::RestoreVectorInfo* header) {
  CZoError error = Initialize(forWrite, header, nullptr);
  return error;
}

// Clearing m_writing keeps later Tell, Seek and Read calls off the write path. m_initialized stays
// false, so AddRecord and GetNextRecordSlow keep refusing.
void RestoreVectorFile::CloseAfterFailedOpen() {
  // Nothing read or written yet that a close could lose: the open failed.
  (void)m_dataFile.Close();
  (void)m_extdFile.Close();
  m_writing = false;
}

CZoError RestoreVectorFile::Initialize(
    bool forWrite, const Indexing::RestoreVectorInfo* header,
    const std::vector<const Indexing::RestoreVectorHeader*>* entries) {
  // Once initialized, a second call changes nothing, even with another forWrite; Close must come
  // first to reopen in another mode.
  if (m_initialized) return CZoError::Success();
  const int flags = forWrite ? kWriteFlags : kReadFlags;
  const int mode = forWrite ? kWriteMode : kReadMode;
  m_keyIndex.Clear();  // it points into the map replaced here
  m_afileIndex.reset(new AfileIndex());
  // The cached last lookup points into the old map, so it is dropped with it.
  m_lastEntry = nullptr;
  m_bufferBytes = 0;
  // Both parts are needed because the name is joined to the directory; nothing is opened when
  // either is empty.
  if (m_directory.empty() || m_fileName.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid, "No input directory specified");
  }
  // The name is joined to the directory: one plain component only.
  if (!CZoPath::IsPlainComponent(m_fileName)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid, "Restore vector file name [%s] is not valid",
                                   m_fileName.c_str());
  }

  const CZoString dataPath = CZoPath::Append(m_directory, m_fileName);
  CZoError error = m_dataFile.Open(dataPath.c_str(), flags, mode);
  if (error.IsError()) return error.Push(FXLOC);
  const CZoString extdPath = CZoPath::Append(m_directory, m_extdFileName);
  // The data file is already open, so a failure from here on closes both files before returning.
  error = m_extdFile.Open(extdPath.c_str(), flags, mode);
  if (error.IsError()) {
    CloseAfterFailedOpen();
    return error.Push(FXLOC);
  }
  if (forWrite) {
    // The marker guarantees that no frame starts at offset 0, which lets 0 in a record mean "no
    // browse data". The first frame is therefore recorded at kExtdMarkerBytes.
    error = m_extdFile.Write(kExtdMarker, static_cast<uint32_t>(kExtdMarkerBytes));
    if (error.IsError()) {
      CloseAfterFailedOpen();
      return error.Push(FXLOC);
    }
    m_nextExtdOffset = static_cast<int64_t>(kExtdMarkerBytes);
    error = m_writer.Initialize(&m_dataFile, kWriteBufferBytes);
    if (error.IsError()) {
      CloseAfterFailedOpen();
      return error.Push(FXLOC);
    }
  }
  // Frames are read and written through the companion file without a CRC.
  m_extdHandler.file = &m_extdFile;
  m_extdHandler.crc = nullptr;

  if (!forWrite) {
    // Reading needs the header's entries to know where each key's records lie; without them
    // nothing can be located.
    if (header == nullptr) {
      CloseAfterFailedOpen();
      return FXErrorUtil::ErrorErrNo(
          FXLOC, kErrInvalid,
          "Header info cannot be NULL while opening restore vector for reading");
    }
    std::vector<const Indexing::RestoreVectorHeader*> own;
    // A caller may pass entries it has already picked. Otherwise only the header entries whose
    // fileName equals this file's name are kept. `own` lives until BuildIndex has copied what it
    // needs.
    if (entries == nullptr) {
      for (const Indexing::RestoreVectorHeader& entry : header->headers()) {
        if (entry.fileName() == m_fileName) own.push_back(&entry);
      }
      entries = &own;
    }
    error = BuildIndex(*entries);
    if (error.IsError()) {
      CloseAfterFailedOpen();
      return error.Push(FXLOC);
    }
    m_readPos = 0;
    m_bufferStart = 0;
    m_bufferBytes = 0;
    // The size is taken once here. IsDataEOF asks for it again only when the read position reaches
    // it.
    error = m_dataFile.Size(m_knownSize);
    if (error.IsError()) {
      CloseAfterFailedOpen();
      return error.Push(FXLOC);
    }
  }
  m_writing = forWrite;
  m_initialized = true;
  return CZoError::Success();
}

CZoError RestoreVectorFile::BuildIndex(
    const std::vector<const Indexing::RestoreVectorHeader*>& entries) {
  AfileIndex& index = *m_afileIndex;
  for (const Indexing::RestoreVectorHeader* entry : entries) {
    // The secondary key is cut to 32 bits before widening. For example, a secondaryKey of -1
    // becomes 0xFFFFFFFF, so lookups must pass the key in that form.
    const Key key(static_cast<uint64_t>(entry->afileId()),
                  static_cast<uint64_t>(static_cast<uint32_t>(entry->secondaryKey())));
    if (entry->recordCount() < 0) {
      return FXErrorUtil::ErrorErrNo(
          FXLOC, kErrInvalid,
          "Invalid record count [%lld] for afileId [%llu] in the restore vector [%s]",
          static_cast<long long>(entry->recordCount()), static_cast<unsigned long long>(key.first),
          m_fileName.c_str());
    }
    auto inserted = index.emplace(key, AfileHeaderInfo());
    if (!inserted.second) continue;  // the first entry listed for a key wins
    Indexing::RestoreVectorHeader& copy = inserted.first->second.header;
    copy.setRecordCount(entry->recordCount());
    copy.setAfileId(entry->afileId());
    copy.setExtraValue3(entry->extraValue3());
    copy.setExtraValue4(entry->extraValue4());
    copy.setExtraValue10(entry->extraValue10());
    // The copy carries this file's name, whatever the entry named.
    copy.setFileName(m_fileName);
    inserted.first->second.recordCount = entry->recordCount();
  }
  // The start of every entry, once: entries lie in key order in the file.
  // Counts that place records past the largest file offset are refused: the
  // byte offset of such a record would wrap and read another entry's records.
  constexpr uint64_t kMaxRecords = static_cast<uint64_t>(INT64_MAX) / kRestoreRecordBytes;
  // Runs are laid end to end in the map's iteration order. For example, a key with 3 records
  // followed by one with 2 gives firstRecord 0 and 3, and start ends at 5. start never exceeds
  // kMaxRecords, so kMaxRecords - start cannot wrap.
  uint64_t start = 0;
  for (auto& item : index) {
    item.second.firstRecord = start;
    const uint64_t count = static_cast<uint64_t>(item.second.recordCount);
    if (count > kMaxRecords - start) {
      return FXErrorUtil::ErrorErrNo(
          FXLOC, kErrInvalid,
          "Invalid record count [%lld] for afileId [%llu] in the restore vector [%s]",
          static_cast<long long>(item.second.recordCount),
          static_cast<unsigned long long>(item.first.first), m_fileName.c_str());
    }
    start += count;
  }
  // FindEntry searches this index, so it must be built after every firstRecord is set.
  m_keyIndex.Build(index);
  return CZoError::Success();
}

// Moves buffered records into the file without syncing it. Close is what makes them durable.
CZoError RestoreVectorFile::FlushWrites() {
  if (m_writer.Buffered() == 0) return CZoError::Success();
  CZoError error = m_writer.WriteToDisk();
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// While writing, the logical position is the file offset plus the bytes still buffered. While
// reading, the file offset is wherever the last read-ahead stopped, so m_readPos is the true
// position.
CZoError RestoreVectorFile::TellData(uint64_t& position) {
  if (m_writing) {
    CZoError error = m_dataFile.Tell(position);
    if (error.IsError()) return error;
    position += m_writer.Buffered();
    return CZoError::Success();
  }
  if (!m_dataFile.IsValid()) return m_dataFile.Tell(position);
  position = m_readPos;
  return CZoError::Success();
}

CZoError RestoreVectorFile::SeekData(uint64_t position) {
  // When reading, a seek only moves m_readPos, and the buffer is reused if the new position falls
  // inside it. A position too large for a file offset is handed to the file's own seek instead of
  // being stored.
  if (m_writing || !m_dataFile.IsValid() || position > static_cast<uint64_t>(INT64_MAX)) {
    CZoError error = FlushWrites();
    if (error.IsError()) return error;
    return m_dataFile.Seek(static_cast<CZoFile::offset>(position), CZoFile::kFromStart);
  }
  m_readPos = position;
  return CZoError::Success();
}

CZoError RestoreVectorFile::IsDataEOF(bool& end) {
  if (m_writing || !m_dataFile.IsValid()) {
    CZoError error = FlushWrites();
    if (error.IsError()) return error;
    return m_dataFile.IsEOF(end);
  }
  // Below the cached size, no system call is needed to answer.
  if (m_readPos < m_knownSize) {
    end = false;
    return CZoError::Success();
  }
  // At the size last seen: the file may have grown since.
  CZoError error = m_dataFile.Size(m_knownSize);
  if (error.IsError()) return error;
  end = m_readPos >= m_knownSize;
  return CZoError::Success();
}

// The returned pointer refers either to m_spare or into m_readBuffer. It stays good only until the
// next refill, the next write-path read, or Close.
CZoError RestoreVectorFile::ReadData(const RestoreRecord*& record, uint64_t readAheadBytes) {
  if (m_writing || !m_dataFile.IsValid()) {
    CZoError error = FlushWrites();
    if (error.IsError()) return error;
    error = m_dataFile.ReadExact(&m_spare, static_cast<uint32_t>(kRestoreRecordBytes));
    if (error.IsError()) return error;
    record = &m_spare;
    return CZoError::Success();
  }
  const uint64_t offset = m_readPos - m_bufferStart;  // wraps when before the buffer
  // A position before the buffer wraps to a huge offset, so it fails this test and takes the
  // refill path like a position past the buffer.
  if (offset < m_bufferBytes) {
    record = m_readBuffer.get() + offset / kRestoreRecordBytes;
    m_readPos += kRestoreRecordBytes;
    return CZoError::Success();
  }
  // Reading on where the last refill ended takes a whole buffer; after a
  // jump (a seek to another entry) only what the entry still holds, so that
  // a seek costs a small read.
  const bool sequential = m_bufferBytes > 0 && m_readPos == m_bufferStart + m_bufferBytes;
  // After a seek, the hint is the bytes left in the current entry. For example, 3 records left
  // gives max(3 records, kMinReadAheadBytes), capped at kReadAheadBytes. When m_readPos is at or
  // past the cached size, the cap below does not apply.
  uint64_t want = sequential
                      ? kReadAheadBytes
                      : std::min<uint64_t>(kReadAheadBytes,
                                           std::max<uint64_t>(readAheadBytes, kMinReadAheadBytes));
  // Never past the size last seen: a read that reaches the end takes a second
  // system call to find it, which made reads near the end of a file cost
  // more than elsewhere. A file that grew since is seen at the next
  // end-of-file test, which asks for the size again.
  if (m_readPos < m_knownSize) want = std::min<uint64_t>(want, m_knownSize - m_readPos);
  if (m_readCapacity < want) {
    // Grown on demand: a file read only at a few places keeps a small buffer.
    const uint64_t records = (want + kRestoreRecordBytes - 1) / kRestoreRecordBytes;
    // m_bufferBytes is cleared before the old buffer is freed, so an exception from new leaves no
    // stale bytes counted.
    m_bufferBytes = 0;
    m_readBuffer.reset(new RestoreRecord[records]);
    m_readCapacity = static_cast<uint32_t>(records * kRestoreRecordBytes);
  }
  // The file offset is wherever the previous read-ahead ended, so the read position is set
  // explicitly before every refill.
  CZoError error = m_dataFile.Seek(static_cast<CZoFile::offset>(m_readPos), CZoFile::kFromStart);
  if (error.IsError()) return error;
  uint32_t got = 0;
  error = m_dataFile.Read(m_readBuffer.get(), static_cast<uint32_t>(want), &got);
  if (error.IsError()) {
    m_bufferBytes = 0;
    return error;
  }
  m_bufferStart = m_readPos;
  // A trailing partial record is dropped from the buffer and is read again at the next refill. The
  // cached size grows to cover every byte actually seen.
  m_bufferBytes = got - got % kRestoreRecordBytes;
  m_knownSize = std::max<uint64_t>(m_knownSize, m_bufferStart + got);
  // Fewer bytes than one record: m_readPos is not advanced and the buffer counts 0 bytes, so a
  // later call retries at the same place.
  if (got < kRestoreRecordBytes) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrShortRead,
                                   "Short read of a restore record at offset [%llu] of [%s]: "
                                   "[%u] of [%zu] bytes",
                                   static_cast<unsigned long long>(m_readPos), m_dataFile.GetName(),
                                   got, kRestoreRecordBytes);
  }
  record = m_readBuffer.get();
  m_readPos += kRestoreRecordBytes;
  return CZoError::Success();
}

CZoError RestoreVectorFile::AddRecord(RestoreRecord& record,
                                      const databrowse::BrowseDataList* browseData) {
  if (!m_initialized) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kErrRestoreVector,
        "Could not Add record ([%llu],[%llu],[%llu]) as the restore vector is not initialized",
        static_cast<unsigned long long>(record.GetAfileId()),
        static_cast<unsigned long long>(record.GetAfileOffset()),
        static_cast<unsigned long long>(record.GetAppSize()));
  }
  // The record is changed in place: its companion offset is set before the record itself is
  // written.
  record.SetExtdPropFileOff(0);
  if (browseData != nullptr) {
    uint64_t written = 0;
    const int result = m_extdHandler.AddObjectToFile(*browseData, &written);
    if (result != 0) {
      // Later frames go where the file now ends, whatever this one left.
      m_nextExtdOffset = m_extdFile.Position();
      std::string xml;
      (void)browseData->serialize(xml, false);  // the text only names the record in the message
      return FXErrorUtil::ErrorErrNo(
          FXLOC, kErrRestoreVector, "Failed to write browse data [%s] in binary format, error [%d]",
          xml.c_str(), result);
    }
    // A frame's offset is the end of the previous frame. For example, after a marker of M bytes
    // and a first frame of 100 bytes, the first record gets M and the next frame starts at M+100.
    record.SetExtdPropFileOff(m_nextExtdOffset);
    m_nextExtdOffset += static_cast<int64_t>(written);
  }
  CZoError error;
  // Only the write path is buffered; otherwise the record goes to the data file directly, at its
  // current offset.
  if (m_writing) {
    error = m_writer.Write(reinterpret_cast<const char*>(&record),
                           static_cast<unsigned int>(kRestoreRecordBytes));
  } else {
    error = m_dataFile.Write(&record, static_cast<uint32_t>(kRestoreRecordBytes));
  }
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

AfileHeaderInfo* RestoreVectorFile::FindEntry(uint64_t afileId, uint64_t secondKey) {
  const Key key(afileId, secondKey);
  // A one-key cache skips the search when the same key is asked for repeatedly. m_lastPlace serves
  // as a search hint for the next key.
  if (m_lastEntry != nullptr && m_lastKey == key) return m_lastEntry;
  const size_t place =
      m_keyIndex.Find(key, m_lastEntry != nullptr ? m_lastPlace : m_keyIndex.kNone);
  if (place == m_keyIndex.kNone) return nullptr;
  m_lastKey = key;
  m_lastPlace = place;
  m_lastEntry = &m_keyIndex.At(place).second;
  return m_lastEntry;
}

CZoError RestoreVectorFile::SeekToItem(uint64_t afileId, uint64_t secondKey, uint64_t index,
                                       bool& end) {
  AfileHeaderInfo* found = FindEntry(afileId, secondKey);
  if (found == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrRestoreVector,
                                   "No header Info  available for afileId [%llu] in the restore "
                                   "vector [%s]",
                                   static_cast<unsigned long long>(afileId), m_fileName.c_str());
  }
  return SeekToEntryRecord(*found, index, end);
}

// An index at or past the entry's count reports the end without moving.
CZoError RestoreVectorFile::SeekToEntryRecord(AfileHeaderInfo& info, uint64_t index, bool& end) {
  if (static_cast<int64_t>(index) >= info.recordCount) {
    end = true;
    return CZoError::Success();
  }
  // Byte offset of the record. For example, firstRecord 3 and index 1 give record 4, so the offset
  // is 4 * kRestoreRecordBytes.
  const uint64_t target = (info.firstRecord + index) * kRestoreRecordBytes;
  uint64_t position = 0;
  CZoError error = TellData(position);
  // A failed Tell is not returned; the seek is tried anyway.
  if (error.IsError() || position != target) {
    error = SeekData(target);
    if (error.IsError()) return error;
  }
  // The entry's cursor follows the seek, so GetNextRecordSlow continues from here.
  info.nextRecord = index;
  return CZoError::Success();
}

CZoError RestoreVectorFile::ReadBrowseData(const RestoreRecord& record,
                                           databrowse::BrowseDataList*& browseData) {
  browseData = nullptr;
  const int64_t offset = record.GetExtdPropFileOff();
  // Offset 0 cannot be a frame because of the marker, so it means the record has no browse data.
  if (offset == 0) return CZoError::Success();
  CZoError error = m_extdFile.Seek(offset, CZoFile::kFromStart);
  if (error.IsError()) return error.Push(FXLOC);
  std::unique_ptr<CNMessageBase> object;
  int result = m_extdHandler.GetObjectFromFile(object);
  if (result == 0 && object->getTag() != databrowse::BrowseDataList::kTag) {
    result = kCNErrTagMismatch;
  }
  if (result != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid,
                                   "Failed to read xml from file from offset [%llu] readCode [%d]",
                                   static_cast<unsigned long long>(offset), result);
  }
  // On success the caller owns the returned list; on any failure browseData stays null.
  browseData = static_cast<databrowse::BrowseDataList*>(object.release());
  return CZoError::Success();
}

CZoError RestoreVectorFile::GetNextRecordSlow(uint64_t afileId, uint64_t secondKey,
                                              RestoreRecord* copy, const RestoreRecord*& record,
                                              databrowse::BrowseDataList*& browseData, bool& end) {
  end = false;
  if (!m_initialized) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kErrRestoreVector,
        "Could not get record for afile [%llud] as the restore vector is not initialized",
        static_cast<unsigned long long>(afileId));
  }
  CZoError error = IsDataEOF(end);
  if (error.IsError()) return error.Push(FXLOC);
  if (end) return CZoError::Success();
  AfileHeaderInfo* found = FindEntry(afileId, secondKey);
  if (found == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrRestoreVector,
                                   "No header Info  available for afileId [%llud] in the restore "
                                   "vector [%s]",
                                   static_cast<unsigned long long>(afileId), m_fileName.c_str());
  }
  AfileHeaderInfo& info = *found;
  // Each key keeps its own cursor in nextRecord, so reads of different keys can interleave.
  const uint64_t count = static_cast<uint64_t>(info.recordCount);
  if (info.nextRecord >= count) {
    end = true;
    return CZoError::Success();
  }
  error = SeekToEntryRecord(info, static_cast<uint32_t>(info.nextRecord), end);
  if (error.IsError()) return error.Push(FXLOC);
  if (end) return CZoError::Success();
  const RestoreRecord* read = nullptr;
  // The read-ahead hint is what the entry still holds. For example, count 5 with nextRecord 2 asks
  // for 3 records' worth.
  error = ReadData(read, (count - info.nextRecord) * kRestoreRecordBytes);
  if (error.IsError()) return error.Push(FXLOC);
  if (copy != nullptr) std::memcpy(copy, read, kRestoreRecordBytes);
  record = read;
  error = ReadBrowseData(*read, browseData);
  if (error.IsError()) return error.Push(FXLOC);
  ++info.nextRecord;
  return CZoError::Success();
}

// The subscript counts records from the start of the file, across all entries.
CZoError RestoreVectorFile::SeekToSubscript(uint32_t index) {
  const uint64_t target = static_cast<uint64_t>(index) * kRestoreRecordBytes;
  uint64_t position = 0;
  CZoError error = TellData(position);
  if (error.IsError() || position != target) return SeekData(target);
  return CZoError::Success();
}

CZoError RestoreVectorFile::GetNextRecordSingleStreamSlow(RestoreRecord* copy,
                                                          const RestoreRecord*& record,
                                                          databrowse::BrowseDataList*& browseData,
                                                          bool& end) {
  CZoError error = IsDataEOF(end);
  if (error.IsError()) return error.Push(FXLOC);
  if (end) return CZoError::Success();
  const RestoreRecord* read = nullptr;
  // Sequential reading of the whole file always asks for full read-ahead.
  error = ReadData(read, kReadAheadBytes);
  if (error.IsError()) return error.Push(FXLOC);
  if (copy != nullptr) std::memcpy(copy, read, kRestoreRecordBytes);
  record = read;
  error = ReadBrowseData(*read, browseData);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// Returns a run of records that share the buffer, and each record after the first has no browse
// data. The run stops at the buffer's end or before the next record that has a frame, so count can
// be smaller than what is left in the file.
CZoError RestoreVectorFile::GetNextRecordRunSingleStream(const RestoreRecord*& records,
                                                         uint32_t& count,
                                                         databrowse::BrowseDataList*& browseData,
                                                         bool& end) {
  count = 0;
  const RestoreRecord* first = nullptr;
  CZoError error = GetNextRecordViewSingleStream(first, browseData, end);
  if (error.IsError() || end) return error;
  records = first;
  count = 1;
  // A record read into m_spare or one carrying browse data is returned alone: browseData belongs
  // to that one record.
  if (first == &m_spare || first->extdPropFileOff != 0) return CZoError::Success();
  // The records after the first one lie behind it in the buffer.
  const RestoreRecord* next =
      m_readBuffer.get() + (m_readPos - m_bufferStart) / kRestoreRecordBytes;
  const RestoreRecord* last = m_readBuffer.get() + m_bufferBytes / kRestoreRecordBytes;
  const RestoreRecord* stop = next;
  while (stop < last && stop->extdPropFileOff == 0) ++stop;
  count += static_cast<uint32_t>(stop - next);
  // The run is consumed here, so the next call starts after its last record.
  m_readPos += static_cast<uint64_t>(stop - next) * kRestoreRecordBytes;
  return CZoError::Success();
}

// The flush makes the size include records still buffered.
CZoError RestoreVectorFile::GetSize(uint64_t& size) {
  CZoError error = FlushWrites();
  if (error.IsError()) return error;
  return m_dataFile.Size(size);
}

CZoError RestoreVectorFile::Close() {
  // Closing something never opened, or already closed, succeeds and does nothing.
  if (!m_initialized) return CZoError::Success();
  if (m_writing) {
    // An error from here returns before the files are closed, and the object stays initialized and
    // in writing mode.
    CZoError error = m_writer.Flush();
    if (error.IsError()) return error.Push(FXLOC);
    // The header that names these files is written after them: make them
    // durable first.
    error = m_dataFile.Sync();
    if (error.IsError()) return error.Push(FXLOC);
    error = m_extdFile.Sync();
    if (error.IsError()) return error.Push(FXLOC);
  }
  m_bufferBytes = 0;  // nothing more is read from this file
  CZoError error = m_dataFile.Close();
  if (error.IsError()) return error.Push(FXLOC);
  error = m_extdFile.Close();
  if (error.IsError()) return error.Push(FXLOC);
  m_writing = false;
  m_initialized = false;
  return CZoError::Success();
}

}  // namespace I2
