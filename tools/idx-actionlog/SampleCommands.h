// Sample index commands for the action-log tool and benchmarks: file-system
// item commands with realistic fields, each a pure function of its command
// number, so that a stream can be continued after a crash with exactly the
// commands a reader expects, and read back and compared.
//
// The command number is stored in the FS item's inode (number + 1), so a
// reader can tell which command it holds.
//
// Thread contract: stateless, safe for concurrent access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/records/ActionLogRecords.h"

namespace idxtool {

inline uint64_t SampleMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

inline std::string SampleGuid(uint64_t a, uint64_t b) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16) & 0xffff, static_cast<unsigned>(a) & 0xffff,
                static_cast<unsigned>(b >> 48) & 0xffff,
                static_cast<unsigned long long>(b & 0xffffffffffffull));
  return text;
}

// Fills `cmd` (which may be reused from call to call) with command `number`.
inline void MakeSampleCommand(uint64_t number, Indexing::IdxCommand& cmd) {
  cmd.clear();
  const uint64_t r = SampleMix(number);
  const uint64_t s = SampleMix(r);
  cmd.setCmdType(0);
  Indexing::FSItem& fs = cmd.item().fsItem();
  const int64_t size = static_cast<int64_t>(r % (64ull << 20));
  char path[160];
  std::snprintf(path, sizeof(path), "/srv/data/project%02u/src/module%03u/dir%04u/file_%llu.dat",
                static_cast<unsigned>(r % 37), static_cast<unsigned>((r >> 8) % 400),
                static_cast<unsigned>((r >> 20) % 5000), static_cast<unsigned long long>(number));
  fs.setSize(size);
  fs.setMediaSize(((size + 4095) / 4096 + 1) * 4096);  // never 0: every command counts
  fs.setUserId(1000 + static_cast<int64_t>(s % 50));
  fs.setInode(static_cast<int64_t>(number) + 1);
  fs.setModifiedtime(1700000000 + static_cast<int64_t>(r % 40000000));
  fs.setBackupTime(1790000000 + static_cast<int64_t>(number / 1000));
  fs.setOffset(static_cast<int64_t>(number) * 4096);
  fs.setFlags(static_cast<uint32_t>(s & 0x3f));
  fs.setAfileNumber(1 + static_cast<int64_t>(number / 50000));
  fs.setMode(0100644);
  fs.setPath(path);
  fs.setObjectGuid(SampleGuid(r, s));
  fs.setParentGuid(SampleGuid(r >> 20, s ^ 0x5555));
  fs.setVersionGuid(SampleGuid(s, r));
}

// The command number a sample command carries; -1 when it carries none.
inline int64_t SampleCommandNumber(const Indexing::IdxCommand& cmd) {
  const Indexing::IdxItem* item = cmd.findItem();
  const Indexing::FSItem* fs = item ? item->findFsItem() : nullptr;
  return fs ? fs->inode() - 1 : -1;
}

}  // namespace idxtool
