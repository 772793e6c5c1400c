// The index path parser: turns a path inside the index cache or the
// index-logs cache back into the ids the directory manager composed it from.
//
// The caller names the layout it expects. The parser cuts that layout's
// number of trailing components off the path (the area directory included),
// stores the components below the area directory into a DbIdentifier, and
// then checks that the area component is exactly the expected area name.
// Because the check comes after the stores, a refused path whose layout is
// known may leave the identifier's fields of that layout overwritten; a type
// that names no layout, or a path with too few '/', leaves it untouched.
// Whatever lies before the area component (the cache root) is not examined.
//
//   type                        area               below the area   fields
//   DB_PATH_LEVEL1          (0) JxIdxDB            a                a->id2
//   DB_PATH_LEVEL2          (1) JxIdxDB            a/b              id1, id2
//   DB_PATH_LEVEL4          (2) JxIdxDB            a/b/c/d          id1..id4
//   DB_PATH_LEVEL3          (3) JxIdxDB            a/b/c            id1..id3
//   LOG_PATH_LEVEL3         (4) JxIdxLogs          n/a/b            number, id1, id5
//   (5 names no layout and is always refused)
//   REPORT_PATH_LEVEL3      (6) JxIdxReports       n/a/b            number, id1, id5
//   MAINTENANCE_PATH_LEVEL2 (7) JxIdxMaintenance   n/a              number, id1
//   LOG_PATH_LEVEL2         (8) JxIdxLogs          n/a              number, id1
//   REPORT_PATH_LEVEL2      (9) JxIdxReports       n/a              number, id1
//
// A numeric level n reads like atoi: optional white space and sign, then the
// leading digits; no leading number gives 0 and is no error. Values past the
// 32-bit signed range are clamped to it (atoi's overflow is undefined), and
// the result is stored as its 32-bit pattern ("-1" gives 4294967295).
//
// Thread contract: stateless, safe for concurrent access with one
// DbIdentifier per caller. Ownership: the identifier belongs to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

namespace I2 {

// The ids parsed back from an index path. `id6` is filled by nobody in the
// library; it is kept for callers that carry an extra id along.
struct DbIdentifier {
  uint32_t number = 0;
  std::string id1;
  std::string id2;
  std::string id3;
  std::string id4;
  std::string id5;
  std::string id6;
};

// The layouts a path may be parsed as. The values are exported and stable;
// 5 is a hole.
enum IdxV2PathType : int {
  DB_PATH_LEVEL1 = 0,
  DB_PATH_LEVEL2 = 1,
  DB_PATH_LEVEL4 = 2,
  DB_PATH_LEVEL3 = 3,
  LOG_PATH_LEVEL3 = 4,
  REPORT_PATH_LEVEL3 = 6,
  MAINTENANCE_PATH_LEVEL2 = 7,
  LOG_PATH_LEVEL2 = 8,
  REPORT_PATH_LEVEL2 = 9,
};

// Fills `ids` from `path` as laid out by `type`. Every refusal is error 22
// "Path [%s] not recognized or invalid." with the whole path; nothing is
// logged.
CZoError GetIdsFromPath(const std::string& path, DbIdentifier& ids, IdxV2PathType type);

}  // namespace I2
