/*
 * Answers Tessel number and id questions from the entity store, using the object's id, its set
 * number, or both, and maps store errors to errno codes.
 */
#include "platform/entity/JXTessel.h"

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/EntityStore.h"

namespace {

// The int result of an entity call for a failed store call.
int ResultOf(const CZoError& error) {
  const int code = FXErrorUtil::GetErrNo(error);
  return code != 0 ? code : EIO;
}

}  // namespace

int JXTessel::getTesselNumber(uint64_t* number, void* /*reserved*/) {
  if (number == nullptr) return EINVAL;
  // With no id, a number given through setTesselNumber is returned as is, without asking the
  // store.
  if (m_id == 0) {
    if (!m_hasNumber) return EINVAL;
    *number = m_number;
    return 0;
  }
  uint64_t value = 0;
  bool found = false;
  CZoError error = EntityStore::TesselNumberById(m_id, &value, &found);
  if (error.IsError()) return ResultOf(error);
  if (!found) return ENOENT;
  *number = value;
  return 0;
}

int JXTessel::getTesselId(uint64_t* id, void* /*reserved*/) {
  if (id == nullptr) return EINVAL;
  uint64_t value = 0;
  bool found = false;
  CZoError error;
  if (m_hasNumber) {
    error = EntityStore::TesselIdByNumber(m_number, &value, &found);
  } else if (m_id != 0) {
    uint64_t number = 0;
    error = EntityStore::TesselNumberById(m_id, &number, &found);
    // With only an id, the lookup just confirms the row exists; the number read is thrown away and
    // the object's own id is returned.
    value = m_id;
  } else {
    return EINVAL;
  }
  if (error.IsError()) return ResultOf(error);
  if (!found) return ENOENT;
  *id = value;
  return 0;
}
