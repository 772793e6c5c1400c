// ArchiveManagerDS: details of archive files, as the entity store knows them
// (SubclientStore.h, table "archiveFiles").
//
// getAfileInfo looks the archive file up by its id (the first member of the
// arguments) and the Tessel that holds it (the third member) and fills the
// five texts of the result. Results: 0 on success; 2 (ENOENT) when the store
// has no such archive file; 22 (EINVAL) for a null argument; the store's
// errno-style code when it cannot be read. The result is untouched on
// failure. The other members of the arguments are accepted and not used.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct GetAfileInfoArgs_t {
  uint64_t afileId = 0;  // the archive file asked about
  uint64_t reserved1 = 0;
  uint64_t tesselId = 0;  // the Tessel that holds it
  uint64_t reserved3 = 0;
  uint64_t reserved4 = 0;
  uint64_t detailLevel = 1;
  std::string options;
};

struct GetAfileInfoRet_t {
  std::string name;
  std::string objName1;  // the archive file's object name 1
  std::string objName2;
  std::string mediaName;
  std::string location;
};

class ArchiveManagerDS {
 public:
  ArchiveManagerDS() = default;

  int getAfileInfo(GetAfileInfoArgs_t* args, GetAfileInfoRet_t* result);
};
