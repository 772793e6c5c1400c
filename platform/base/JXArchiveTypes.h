// Identifiers of jobs and archive files as the platform passes them.
//
// JXJobID: a job id, a signed 64-bit number; real jobs have ids above 0.
// ArchiveFileId_t: an archive file ("afile") known by three unsigned 32-bit
// words, in this order: the Tessel id of the archive, a word naming the
// archive's storage group, and the afile number.
//
// Thread contract: plain values.
#pragma once

#include <cstdint>

typedef int64_t JXJobID;

struct ArchiveFileId_t {
  uint32_t tesselId = 0;
  uint32_t groupId = 0;
  uint32_t afileNumber = 0;
};
