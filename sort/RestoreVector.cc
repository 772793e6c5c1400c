/*
 * Opens one restore vector directory for reading or writing and routes each read to the vector
 * file that holds it. In read mode, InitializeRestoreVector reads the header XML and builds one
 * RestoreVectorFile per file number. It groups the header entries by the file they name and maps
 * each entry key to its file number; FileFor then answers through a key index and a memo of its
 * last answer. In write mode, initializing only sets flags, and WriteHeaderFile writes the header
 * through an atomic replace. Every reading call needs a successful read-mode initialize first, and
 * Close ends that state.
 */
#include "sort/RestoreVector.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoAtomicReplace.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "storage/IndexDirConstants.h"

namespace I2 {

namespace {

constexpr int kErrInvalid = 22;
constexpr int kErrRestoreVector = 1001;
constexpr int kHeaderFileMode = 0600;

// The file number of an entry: the decimal number at the start of the text
// after the last "_" (0 when there is none), as atoi reads it but without
// its undefined overflow: out of the int range gives -1, which every caller
// refuses. False when the name holds no "_".
bool FileNumberOf(const std::string& name, long long& number) {
  // The number is taken after the last underscore, so "a_b_12" gives 12 and "ab" gives false.
  const size_t underscore = name.rfind('_');
  if (underscore == std::string::npos) return false;
  const char* text = name.c_str() + underscore + 1;
  errno = 0;
  char* end = nullptr;
  // strtoll stops at the first non-digit, so "x_7extd" gives 7 and "x_" gives 0, which callers
  // refuse as below 1.
  const long long value = std::strtoll(text, &end, 10);
  // A value outside the int range becomes -1, e.g. "x_3000000000", so the caller's number < 1 test
  // refuses it.
  if (errno == ERANGE || value > INT_MAX || value < INT_MIN) {
    number = -1;
  } else {
    number = value;
  }
  return true;
}

}  // namespace

RestoreVector::RestoreVector(const std::string& directory) : m_directory(directory) {}

RestoreVector::~RestoreVector() = default;

CZoError RestoreVector::WrongFileCount() const {
  return FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid,
                                 "Unexpected Error: wrong restore vector file count [%lld]",
                                 static_cast<long long>(m_headerInfo->vectorFileCount()));
}

CZoError RestoreVector::InitializeRestoreVector(bool forWrite) {
  // While already open this returns at once without rereading; Close clears the flag so that a
  // later call rebuilds everything.
  if (m_initialized) return CZoError::Success();
  m_headerInfo.reset(new Indexing::RestoreVectorInfo());
  // FileFor's memo points into the file list that read mode replaces below, so it is dropped
  // before any lookup can use it.
  m_lastFile = nullptr;
  if (forWrite) {
    m_writeMode = true;
    m_initialized = true;
    return CZoError::Success();
  }
  m_writeMode = false;
  m_totalRecords = 0;
  m_keyIndex.Clear();  // it points into the map replaced here
  m_afileToFile.reset(new AfileToFileMap());
  m_vectorFiles.reset(new std::vector<std::unique_ptr<RestoreVectorFile>>());
  CZoError error = ReadHeaderFile();
  if (error.IsError()) return error.Push(FXLOC);

  const Indexing::RestoreVectorInfo& header = *m_headerInfo;
  const auto entries = header.headers();
  if (entries.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid, "Header Info is empty");
  }
  const int64_t fileCount = header.vectorFileCount();
  // The count is bounded before it sizes the name list and the per-file groups.
  if (fileCount < 0 || fileCount > kMaxVectorFiles) return WrongFileCount();

  // One pass over the entries: each entry's file number, and per file the
  // entries that name it exactly (its own index matches names exactly).
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(fileCount));
  // names[i - 1] is the exact name of file i, built once for both the grouping and the file
  // objects.
  for (int64_t i = 1; i <= fileCount; ++i) {
    names.push_back(std::string(REST_VEC_FILE_NAME) + "_" + std::to_string(i));
  }
  std::vector<std::vector<const Indexing::RestoreVectorHeader*>> perFile(
      static_cast<size_t>(fileCount));
  std::vector<long long> numbers;
  numbers.reserve(entries.size());
  const Indexing::RestoreVectorHeader* badEntry = nullptr;
  // A bad entry is only noted, and the pass goes on; its number is stored as 0 so that numbers
  // stays parallel to entries by position.
  for (const Indexing::RestoreVectorHeader& entry : entries) {
    long long number = 0;
    if (!FileNumberOf(entry.fileName(), number) || number < 1 || number > fileCount) {
      if (badEntry == nullptr) badEntry = &entry;
      number = 0;
    } else if (entry.fileName() == names[static_cast<size_t>(number - 1)]) {
      perFile[static_cast<size_t>(number - 1)].push_back(&entry);
    }
    numbers.push_back(number);
  }

  m_vectorFiles->reserve(static_cast<size_t>(fileCount));
  for (int64_t i = 1; i <= fileCount; ++i) {
    std::unique_ptr<RestoreVectorFile> file(
        new RestoreVectorFile(m_directory, names[static_cast<size_t>(i - 1)]));
    // Each file receives the shared header and the entries that name it exactly; these are
    // pointers into m_headerInfo, valid while it is held.
    error = file->Initialize(false, m_headerInfo.get(), &perFile[static_cast<size_t>(i - 1)]);
    if (error.IsError()) return error.Push(FXLOC);
    m_vectorFiles->push_back(std::move(file));
  }
  m_totalRecords = static_cast<uint64_t>(header.recordCount());

  // The name error is reported only after every file has opened, so a failure to open a file is
  // returned first.
  if (badEntry != nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrInvalid,
                                   "Unexpected Error: wrong restore vector file name format [%s]",
                                   badEntry->fileName().c_str());
  }
  size_t i = 0;
  for (const Indexing::RestoreVectorHeader& entry : entries) {
    const std::pair<uint64_t, uint64_t> key(
        static_cast<uint64_t>(entry.afileId()),
        static_cast<uint64_t>(static_cast<uint32_t>(entry.secondaryKey())));
    m_afileToFile->emplace(key, static_cast<uint32_t>(numbers[i++]));  // the first listed wins
  }
  // The index is built over the finished map; it must be rebuilt whenever the map is replaced.
  m_keyIndex.Build(*m_afileToFile);
  m_initialized = true;
  return CZoError::Success();
}

CZoError RestoreVector::ReadHeaderFile() {
  if (!m_headerInfo) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrRestoreVector,
                                   "Could not read Header file as HeaderInfo is NULL");
  }
  const CZoString path = CZoPath::Append(m_directory, REST_VEC_HEADER_NAME);
  CZoFile file;
  // A link in the header's place is refused (40), never read through.
  CZoError error = file.Open(path.c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0400);
  if (error.IsError()) return error.Push(FXLOC);
  // A nonzero result from the XML reader counts as failure; the header record may then hold a
  // partial read.
  if (m_headerInfo->readXmlFromFile(file) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrRestoreVector,
                                   "Failed to read restore vector header xml from file [%s]",
                                   path.c_str());
  }
  return CZoError::Success();
}

CZoError RestoreVector::WriteHeaderFile() { return WriteHeaderFile(m_headerInfo.get()); }

CZoError RestoreVector::WriteHeaderFile(const Indexing::RestoreVectorInfo* header) {
  if (!m_initialized) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kErrRestoreVector,
        "Could not write the restore vector header as the restore vector is not initialized");
  }
  if (header == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrRestoreVector,
                                   "Unexpected error: Header Info is NULL");
  }
  const CZoString path = CZoPath::Append(m_directory, REST_VEC_HEADER_NAME);
  // Nothing is written over the header path until Commit succeeds.
  CZoAtomicReplace replace(path.c_str(), kHeaderFileMode);
  CZoError error = replace.Begin();
  if (error.IsError()) return error.Push(FXLOC);
  if (header->dumpXmlToFile(replace.File()) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrRestoreVector,
                                   "Failed to write restore vector header xml to file [%s]",
                                   path.c_str());
  }
  error = replace.Commit();
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

RestoreVectorFile* RestoreVector::FileFor(uint64_t afileId, uint64_t secondKey) {
  if (!m_afileToFile || !m_vectorFiles) return nullptr;
  const std::pair<uint64_t, uint64_t> key(afileId, secondKey);
  // A repeat of the last key skips the index search entirely.
  if (m_lastFile != nullptr && m_lastKey == key) return m_lastFile;
  // The last place is passed as a hint, which lets the index find the entry after the one found
  // last; kNone asks for a full search.
  const size_t place = m_keyIndex.Find(key, m_lastFile != nullptr ? m_lastPlace : m_keyIndex.kNone);
  if (place == m_keyIndex.kNone) return nullptr;
  const uint32_t number = m_keyIndex.At(place).second;
  // A number outside the file list gives null, just as an unknown key does.
  if (number < 1 || number > m_vectorFiles->size()) return nullptr;
  m_lastKey = key;
  m_lastPlace = place;
  m_lastFile = (*m_vectorFiles)[number - 1].get();
  return m_lastFile;
}

CZoError RestoreVector::SeekToItem(uint64_t afileId, uint64_t secondKey, uint32_t index,
                                   bool& end) {
  if (!m_initialized) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kErrRestoreVector,
                                   "Could not SeekToItem as the restore vector is not initialized");
  }
  RestoreVectorFile* file = FileFor(afileId, secondKey);
  if (file == nullptr) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kErrRestoreVector,
        "Unable to find any information for afile [%llud] in the restore vector",
        static_cast<unsigned long long>(afileId));
  }
  return file->SeekToItem(afileId, secondKey, static_cast<uint64_t>(index), end);
}

CZoError RestoreVector::ReadingFileFor(uint64_t afileId, uint64_t secondKey,
                                       RestoreVectorFile*& file) {
  if (!m_initialized) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kErrRestoreVector,
        "Could not GetNextRecord as the restore vector is not initialized");
  }
  file = FileFor(afileId, secondKey);
  if (file == nullptr) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kErrRestoreVector,
        "Unable to find any information for afile [%llu] in the restore vector",
        static_cast<unsigned long long>(afileId));
  }
  return CZoError::Success();
}

CZoError RestoreVector::GetNextRecordSlow(uint64_t afileId, uint64_t secondKey,
                                          RestoreRecord& record,
                                          databrowse::BrowseDataList*& browseData, bool& end) {
  RestoreVectorFile* file = nullptr;
  CZoError error = ReadingFileFor(afileId, secondKey, file);
  if (error.IsError()) return error;
  return file->GetNextRecord(afileId, secondKey, record, browseData, end);
}

CZoError RestoreVector::GetNextRecordViewSlow(uint64_t afileId, uint64_t secondKey,
                                              const RestoreRecord*& record,
                                              databrowse::BrowseDataList*& browseData, bool& end) {
  RestoreVectorFile* file = nullptr;
  CZoError error = ReadingFileFor(afileId, secondKey, file);
  if (error.IsError()) return error;
  return file->GetNextRecordView(afileId, secondKey, record, browseData, end);
}

CZoError RestoreVector::SingleFileOnly(const FXCodeLocation& location) const {
  return FXErrorUtil::ErrorErrNo(location, kErrRestoreVector,
                                 "Number of restore vector files is [%d]. Hence unable to "
                                 "determine the file to seek to the subscript",
                                 static_cast<int>(GetVectorFileCount()));
}

CZoError RestoreVector::SeekToSubscriptSingleStream(uint32_t subscript, bool& end) {
  if (!m_initialized) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kErrRestoreVector,
        "Could not SeekToSubscriptSingleStream as the restore vector is not initialized");
  }
  if (GetVectorFileCount() != 1) return SingleFileOnly(FXLOC);
  // Record numbers count from 1 and 0 is taken as 1, so subscript 5 gives index 4; with 4 records
  // in total, end is set and no seek is made.
  const uint32_t index = subscript == 0 ? 0 : subscript - 1;
  if (static_cast<uint64_t>(index) >= m_totalRecords) {
    end = true;
    return CZoError::Success();
  }
  return (*m_vectorFiles)[0]->SeekToSubscript(index);
}

CZoError RestoreVector::GetAfileAtRestartPoint(
    std::vector<Indexing::RestoreVectorHeader>::iterator& out,
    std::vector<Indexing::RestoreVectorHeader>& headers, uint32_t restartPoint) {
  if (!m_initialized) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kErrRestoreVector,
        "Could not GetAfileAtRestartPoint as the restore vector is not initialized");
  }
  if (GetVectorFileCount() != 1) return SingleFileOnly(FXLOC);
  // Summed in 64 bits: a lying count cannot wrap the total back below the
  // restart point.
  uint64_t total = 0;
  // With counts 3 and 4 and restart point 5, the totals are 3 and then 7, so out stops on the
  // second entry. A restart point of 0 stops on the first entry, and one beyond the total leaves
  // out at end.
  for (out = headers.begin(); out != headers.end(); ++out) {
    total += static_cast<uint64_t>(out->recordCount());
    if (total >= restartPoint) break;
  }
  return CZoError::Success();
}

CZoError RestoreVector::Close() {
  // Only read mode holds opened files; write mode never fills the list.
  if (m_initialized && !m_writeMode && m_vectorFiles) {
    for (auto& file : *m_vectorFiles) {
      (void)file->Close();  // read-only files: a failed close loses nothing
    }
  }
  // The flag is cleared in every mode, so the next InitializeRestoreVector starts over.
  m_initialized = false;
  return CZoError::Success();
}

}  // namespace I2
