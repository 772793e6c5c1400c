// Fuzzes the restore vector header ("rstHeader") and the reading it drives.
// A fixed directory holds two real vector files (one with browse data); the
// input is written as its header. A header that opens is then read entry by
// entry, and as a stream when it names one file, against a plain model of
// the layout: each file holds its entries in key order, an entry starts
// after the records the entries before it count, and reading stops at the
// end of the entry or of the file. Every record returned must be the file's
// record at the position the model gives; nothing may hang or crash.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/records/BrowseRecords.h"
#include "platform/records/RestoreRecords.h"
#include "sort/RestoreVector.h"
#include "sort/RestoreVectorFile.h"
#include "tests/fuzz/FuzzScratch.h"

namespace {

using Key = std::pair<uint64_t, uint64_t>;

constexpr int kFiles = 2;
// Reads per entry or stream: more than any fixture file holds.
constexpr uint64_t kMaxReads = 16;

struct Fixture {
  std::string dir;
  std::vector<I2::RestoreRecord> records[kFiles + 1];  // by file number, as stored
};

I2::RestoreRecord MakeRecord(uint64_t afileId, uint64_t secondKey, uint64_t index) {
  I2::RestoreRecord r;
  std::memset(&r, 0, sizeof(r));
  r.afileId = afileId;
  r.afileOffset = secondKey * 1000003 + index;
  r.appSize = index * 7 + 1;
  r.viewComponentIdx = static_cast<uint32_t>(secondKey);
  for (int i = 0; i < 16; ++i) r.objectGuid[i] = static_cast<unsigned char>(index + 2 * i);
  return r;
}

// Two vector files: file 1 holds (5,1) x3, (5,2) x2 with browse data and
// (7,0) x1; file 2 holds (6,1) x2. The fixture's own header is a seed.
const Fixture& TheFixture() {
  static const Fixture fixture = [] {
    Fixture f;
    f.dir = fuzzscratch::Scratch() + "/vector";
    if (::mkdir(f.dir.c_str(), 0700) != 0) std::abort();
    struct Entry {
      uint64_t afileId, secondKey, count;
      int file;
      bool browse;
    };
    const Entry entries[] = {
        {5, 1, 3, 1, false}, {5, 2, 2, 1, true}, {7, 0, 1, 1, false}, {6, 1, 2, 2, false}};
    std::unique_ptr<I2::RestoreVectorFile> writers[kFiles + 1];
    for (int n = 1; n <= kFiles; ++n) {
      writers[n].reset(new I2::RestoreVectorFile(f.dir, "rstVector_" + std::to_string(n)));
      if (writers[n]->InitializeRestoreVectorFile(true, nullptr).IsError()) std::abort();
    }
    for (const Entry& e : entries) {
      for (uint64_t i = 0; i < e.count; ++i) {
        I2::RestoreRecord r = MakeRecord(e.afileId, e.secondKey, i);
        databrowse::BrowseDataList browse;
        browse.mutableBrowseData().appendNew().dataItem().metaData().attributes().setText8(
            "b" + std::to_string(i));
        if (writers[e.file]->AddRecord(r, e.browse ? &browse : nullptr).IsError()) std::abort();
        f.records[e.file].push_back(r);  // with the browse-data offset the writer set
      }
    }
    for (int n = 1; n <= kFiles; ++n) {
      if (writers[n]->Close().IsError()) std::abort();
    }
    return f;
  }();
  return fixture;
}

// Where an entry's records lie in its file, as the layout defines it.
struct Placement {
  int file = 0;          // the file the key is looked up in
  bool indexed = false;  // the file's own entries list the key
  __int128 first = 0;    // the entry's first record within the file
  int64_t count = 0;
};

std::map<Key, Placement> Model(const Indexing::RestoreVectorInfo& header) {
  std::map<Key, Placement> keys;
  std::map<Key, int64_t> perFile[kFiles + 1];
  for (const Indexing::RestoreVectorHeader& entry : header.headers()) {
    const Key key(static_cast<uint64_t>(entry.afileId()),
                  static_cast<uint32_t>(entry.secondaryKey()));
    int file = 0;
    for (int n = 1; n <= kFiles; ++n) {
      const std::string name = "rstVector_" + std::to_string(n);
      if (entry.fileName() == name) file = n;
    }
    if (file != 0) perFile[file].emplace(key, entry.recordCount());  // the first listed wins
    if (keys.count(key) == 0) {
      // The file number as the name's digits after the last "_" give it.
      const std::string& name = entry.fileName();
      keys[key].file = std::atoi(name.c_str() + name.rfind('_') + 1);
    }
  }
  for (auto& item : keys) {
    Placement& place = item.second;
    if (place.file < 1 || place.file > kFiles) continue;  // the open refuses such headers
    __int128 start = 0;
    for (const auto& own : perFile[place.file]) {
      if (own.first == item.first) {
        place.indexed = true;
        place.first = start;
        place.count = own.second;
      }
      start += own.second;
    }
  }
  return keys;
}

bool Same(const I2::RestoreRecord& a, const I2::RestoreRecord& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

void ReadPerEntry(I2::RestoreVector& vector, const Fixture& fixture,
                  const std::map<Key, Placement>& model) {
  for (const auto& item : model) {
    const Key& key = item.first;
    const Placement& place = item.second;
    bool end = false;
    const CZoError seek = vector.SeekToItem(key.first, key.second, 0, end);
    if (!place.indexed) {
      if (!seek.IsError()) std::abort();  // the key's file does not list it
      continue;
    }
    if (seek.IsError()) {
      // Only a first record beyond any file offset cannot be sought.
      if (place.first * static_cast<__int128>(sizeof(I2::RestoreRecord)) <= INT64_MAX) std::abort();
      continue;
    }
    if (end != (place.count == 0)) std::abort();
    if (end) continue;
    const std::vector<I2::RestoreRecord>& stored = fixture.records[place.file];
    for (uint64_t k = 0; k < kMaxReads; ++k) {
      I2::RestoreRecord record;
      std::memset(&record, 0xa5, sizeof(record));
      databrowse::BrowseDataList* browse = nullptr;
      const CZoError error = vector.GetNextRecord(key.first, key.second, record, browse, end);
      std::unique_ptr<databrowse::BrowseDataList> owned(browse);
      if (error.IsError()) std::abort();
      const __int128 position = place.first + k;
      const bool expectEnd = static_cast<int64_t>(k) >= place.count ||
                             position >= static_cast<__int128>(stored.size());
      if (end != expectEnd) std::abort();
      if (end) break;
      if (!Same(record, stored[static_cast<size_t>(position)])) std::abort();
      if ((browse != nullptr) != (record.extdPropFileOff != 0)) std::abort();
    }
  }
}

void ReadAsStream(I2::RestoreVector& vector, const Fixture& fixture, uint32_t subscript) {
  bool end = false;
  if (vector.SeekToSubscriptSingleStream(subscript, end).IsError()) std::abort();
  const uint64_t index = subscript == 0 ? 0 : subscript - 1;
  if (end != (index >= vector.GetTotalRecords())) std::abort();
  if (end) return;
  const std::vector<I2::RestoreRecord>& stored = fixture.records[1];
  for (uint64_t k = 0; k < kMaxReads; ++k) {
    I2::RestoreRecord record;
    databrowse::BrowseDataList* browse = nullptr;
    if (vector.GetNextRecordSingleStream(record, browse, end).IsError()) std::abort();
    std::unique_ptr<databrowse::BrowseDataList> owned(browse);
    if (end != (index + k >= stored.size())) std::abort();
    if (end) return;
    if (!Same(record, stored[index + k])) std::abort();
  }
  std::abort();  // the stream did not end
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& fixture = TheFixture();
  fuzzscratch::PutFile(fixture.dir + "/rstHeader", data, size);
  I2::RestoreVector vector(fixture.dir);
  if (vector.InitializeRestoreVector(false).IsError()) return 0;
  const Indexing::RestoreVectorInfo& header = *vector.GetHeaderInfo();
  if (header.headers().empty()) std::abort();
  if (vector.GetVectorFileCount() != static_cast<size_t>(header.vectorFileCount())) std::abort();
  ReadPerEntry(vector, fixture, Model(header));
  if (vector.GetVectorFileCount() == 1) {
    ReadAsStream(vector, fixture, 1);
    ReadAsStream(vector, fixture, 3);
  }
  if (vector.Close().IsError()) std::abort();
  return 0;
}
