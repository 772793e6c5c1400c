// TesselIdMapper: translation between the two identities the platform gives
// a Tessel (the machines one central server manages), its id and its number,
// and the calling machine's own Tessel id.
//
// Answers of the platform are kept for the life of the process in two maps
// shared by every instance (id to number, number to id), so the platform is
// asked once per id and once per number; each instance also remembers its
// last successful translation as one (number, id) pair and answers a repeat
// of either side from it without a lock. Id 0 always gives number 0, and the
// number with all bits set always gives id 2, the fallback Tessel id.
//
// Failures are never remembered, so a passing failure of the platform does
// not stick: a failed id-to-number lookup answers 0 (logged at level -1 as
// "getTesselNumber returned error code <code> for <id>"), a failed
// number-to-id lookup answers 2 silently; neither enters a map or the pair,
// and the next call asks the platform again. A machine whose platform gives
// no Tessel id of its own (0) has the id 2; that answer is kept.
//
// Thread contract: the shared maps, the platform lookups and the first
// setting of the machine's id are serialised by one process-wide critical
// section, held across the lookup. An instance's pair is not guarded: an
// instance is used by one thread at a time; threads that translate
// concurrently use instances of their own. getTesselId is safe for
// concurrent access.
#pragma once

#include <cstdint>

namespace I2 {
namespace Utils {

class TesselIdMapper {
 public:
  // The answer for an unknown Tessel and for a machine without a Tessel id.
  static constexpr uint64_t kFallbackTesselId = 2;
  // The number no Tessel has.
  static constexpr uint64_t kNoTesselNumber = ~uint64_t{0};

  TesselIdMapper() = default;
  virtual ~TesselIdMapper() = default;

  // The calling machine's own Tessel id; the platform is asked once per
  // process.
  uint64_t getTesselId();
  // The number of a Tessel id; 0 when the platform cannot give it.
  uint64_t idToNumber(uint64_t id);
  // The id of a Tessel number; 2 when the platform cannot give it.
  uint64_t numberToId(uint64_t number);

  // Forgets every process-wide answer (the maps and the machine's id). For
  // tests only; no translation may run at the same time.
  static void ResetForTest();

 private:
  // The last successful translation, as one pair. The initial values are
  // the two that are answered before the pair is consulted.
  uint64_t m_lastNumber = kNoTesselNumber;
  uint64_t m_lastId = 0;
};

}  // namespace Utils
}  // namespace I2
