// JXTessel: a Tessel (the machines one central server manages) as the
// entity store knows it (EntityStore.h, table "tessels").
//
// An object names its Tessel by id (given at construction) or by number
// (setTesselNumber; a number set wins over the id). getTesselNumber looks
// the number up by the id; getTesselId looks the id up by the number (or,
// with only an id, confirms that the Tessel exists). Each lookup asks the
// store; nothing is cached between objects.
//
// Results: 0 on success, with the output filled; 2 when the store has no
// such Tessel; 22 when the object names no Tessel or the output is null;
// the store's errno-style code (5, 16, ...) when it cannot be read. The
// output is untouched on failure.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>

class JXTessel {
 public:
  explicit JXTessel(uint64_t tesselId = 0) : m_id(tesselId) {}

  int getTesselNumber(uint64_t* number, void* reserved);
  int getTesselId(uint64_t* id, void* reserved);
  void setTesselNumber(uint64_t number) {
    m_number = number;
    m_hasNumber = true;
  }

 private:
  uint64_t m_id;  // 0: not known
  uint64_t m_number = 0;
  bool m_hasNumber = false;
};
