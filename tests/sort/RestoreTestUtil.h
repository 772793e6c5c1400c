// Helpers shared by the restore vector tests: deterministic records and
// browse data, whole vectors written through the library, and the one place
// these tests inject file-layer faults.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/records/BrowseRecords.h"
#include "platform/records/RestoreRecords.h"
#include "sort/RestoreVector.h"
#include "sort/RestoreVectorFile.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/ZoFileFaults.h"

namespace restoretest {

// A record whose every field derives from (afile id, second key, index).
inline I2::RestoreRecord MakeRecord(uint64_t afileId, uint64_t secondKey, uint64_t index) {
  I2::RestoreRecord r;
  std::memset(&r, 0, sizeof(r));
  r.afileId = afileId;
  r.afileOffset = secondKey * 1000003 + index;
  r.appSize = index * 7 + 1;
  r.lastSeenAppearance = afileId ^ index;
  r.lastSeenJobId = 77;
  r.firstSeenTime = 1600000000 + index;
  for (int i = 0; i < 16; ++i) r.reserved[i] = static_cast<unsigned char>(index + i);
  r.viewComponentIdx = static_cast<uint32_t>(secondKey);
  r.flags = static_cast<uint32_t>(index & 0xff);
  for (int i = 0; i < 16; ++i) {
    r.versionGuid[i] = static_cast<unsigned char>(afileId + i);
    r.objectGuid[i] = static_cast<unsigned char>(index + 2 * i);
    r.parentGuid[i] = static_cast<unsigned char>(secondKey + 3 * i);
  }
  return r;
}

// Browse data with one entry whose metadata carries a marker text.
inline databrowse::BrowseDataList MakeBrowseData(const std::string& marker) {
  databrowse::BrowseDataList list;
  databrowse::BrowseData& entry = list.mutableBrowseData().appendNew();
  entry.dataItem().metaData().attributes().setText8(marker);
  return list;
}

inline std::string BrowseMarker(const databrowse::BrowseDataList& list) {
  if (list.browseData().empty()) return "";
  const databrowse::BrowseDataItem* item = list.browseData()[0].findDataItem();
  if (item == nullptr || item->findMetaData() == nullptr) return "";
  const IdxMetadata::ItemAttributes* attributes = item->findMetaData()->findAttributes();
  return attributes ? attributes->text8() : "";
}

// One entry of a vector to write.
struct Entry {
  uint64_t afileId;
  uint64_t secondKey;
  uint64_t count;
  int file;  // 1-based
  bool withBrowse = false;
};

inline std::string VectorFileName(int n) { return "rstVector_" + std::to_string(n); }

inline bool SameRecord(const I2::RestoreRecord& a, const I2::RestoreRecord& b) {
  // extdPropFileOff is set by the writer; compare the rest.
  I2::RestoreRecord x = a, y = b;
  x.extdPropFileOff = y.extdPropFileOff = 0;
  return std::memcmp(&x, &y, sizeof(x)) == 0;
}

// Writes the entries (each file's entries must be in key order) and the
// header; returns the header written.
inline Indexing::RestoreVectorInfo WriteVector(const std::string& dir, int files,
                                               const std::vector<Entry>& entries) {
  Indexing::RestoreVectorInfo info;
  std::vector<std::unique_ptr<I2::RestoreVectorFile>> writers;
  for (int n = 1; n <= files; ++n) {
    writers.emplace_back(new I2::RestoreVectorFile(dir, VectorFileName(n)));
    EXPECT_OK(writers.back()->InitializeRestoreVectorFile(true, nullptr));
  }
  int64_t total = 0;
  for (const Entry& e : entries) {
    for (uint64_t i = 0; i < e.count; ++i) {
      I2::RestoreRecord r = MakeRecord(e.afileId, e.secondKey, i);
      databrowse::BrowseDataList browse =
          MakeBrowseData("b" + std::to_string(e.afileId) + "." + std::to_string(i));
      EXPECT_OK(writers[e.file - 1]->AddRecord(r, e.withBrowse ? &browse : nullptr));
    }
    Indexing::RestoreVectorHeader& h = info.mutableHeaders().appendNew();
    h.setRecordCount(static_cast<int64_t>(e.count));
    h.setAfileId(static_cast<int64_t>(e.afileId));
    h.setSecondaryKey(static_cast<int64_t>(e.secondKey));
    h.setExtraValue3(3);
    h.setExtraValue4(4);
    h.setExtraValue10(10);
    h.setFileName(VectorFileName(e.file));
    total += static_cast<int64_t>(e.count);
  }
  for (int n = 1; n <= files; ++n) {
    uint64_t size = 0;
    EXPECT_OK(writers[n - 1]->GetSize(size));
    EXPECT_OK(writers[n - 1]->Close());
    Indexing::RestoreVectorSize& s = info.mutableFileSizes().appendNew();
    s.setFileName(VectorFileName(n));
    s.setFileSize(static_cast<int64_t>(size));
  }
  info.setVectorFileCount(files);
  info.setRecordCount(total);
  I2::RestoreVector vector(dir);
  EXPECT_OK(vector.InitializeRestoreVector(true));
  EXPECT_OK(vector.WriteHeaderFile(&info));
  EXPECT_OK(vector.Close());
  return info;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The one place these tests reach into the file layer's fault injection:
// while alive, the k-th call of `op` on a path matching `pattern` fails with
// `error` (every later one too when `times` is 0).
class InjectedFault {
 public:
  InjectedFault(ZoFileFaults::Op op, const std::string& pattern, int error = EIO, unsigned nth = 1,
                unsigned times = 0) {
    ZoFileFaults::Rule rule;
    rule.op = op;
    rule.pathPattern = pattern;
    rule.error = error;
    rule.nth = nth;
    rule.times = times;
    m_id = ZoFileFaults::Add(rule);
  }
  ~InjectedFault() { ZoFileFaults::Clear(); }
  InjectedFault(const InjectedFault&) = delete;
  InjectedFault& operator=(const InjectedFault&) = delete;
  unsigned Fired() const { return ZoFileFaults::Fired(m_id); }

 private:
  int m_id;
};

}  // namespace restoretest
