/*
 * Fills an archive file's details from the entity store row found by its Tessel and archive file
 * id, and turns store failures into errno-style results.
 */
#include "platform/entity/ArchiveManagerDS.h"

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/SubclientStore.h"

int ArchiveManagerDS::getAfileInfo(GetAfileInfoArgs_t* args, GetAfileInfoRet_t* result) {
  if (args == nullptr || result == nullptr) return EINVAL;
  EntityStore::ArchiveFileRow row;
  bool found = false;
  // The result is written only after a lookup that succeeds and finds a row, so any failure leaves
  // it as it was.
  CZoError error = EntityStore::ArchiveFileById(args->tesselId, args->afileId, &row, &found);
  if (error.IsError()) {
    const int code = FXErrorUtil::GetErrNo(error);
    return code != 0 ? code : EIO;
  }
  if (!found) return ENOENT;
  result->name = std::move(row.name);
  result->objName1 = std::move(row.objName1);
  result->objName2 = std::move(row.objName2);
  result->mediaName = std::move(row.mediaName);
  result->location = std::move(row.location);
  return 0;
}
