#include "Utils/TesselIdMapper.h"

#include <atomic>
#include <map>

#include "Utils/DbgLogger.h"
#include "Utils/JxCriticalSection.h"
#include "platform/entity/JXTessel.h"
#include "platform/settings/JXPI.h"

namespace I2 {
namespace Utils {

namespace {

struct MapperState {
  JxCriticalSection lock;               // guards the maps and the platform lookups
  std::map<uint64_t, uint64_t> idToNo;  // successful id-to-number lookups
  std::map<uint64_t, uint64_t> noToId;  // successful number-to-id lookups
  std::atomic<uint64_t> ownId{0};       // the machine's Tessel id; 0 until asked
};

// Built when the library is loaded and never destroyed: a translation may
// still run on another thread while the process exits.
MapperState& State() {
  static MapperState* state = new MapperState();
  return *state;
}
const bool g_stateBuilt = (State(), true);

}  // namespace

uint64_t TesselIdMapper::getTesselId() {
  MapperState& state = State();
  uint64_t id = state.ownId.load(std::memory_order_acquire);
  if (id != 0) return id;
  JxCriticalSectionLock hold(&state.lock);
  // Another first caller may have asked while this one waited.
  id = state.ownId.load(std::memory_order_acquire);
  if (id != 0) return id;
  JXPI_Korvaner korvaner;
  const uint64_t answer = korvaner.getTesselId();
  id = answer != 0 ? answer : kFallbackTesselId;
  state.ownId.store(id, std::memory_order_release);
  return id;
}

uint64_t TesselIdMapper::idToNumber(uint64_t id) {
  if (id == 0) return 0;
  if (id == m_lastId) return m_lastNumber;
  MapperState& state = State();
  JxCriticalSectionLock hold(&state.lock);
  uint64_t number = 0;
  const auto known = state.idToNo.find(id);
  if (known != state.idToNo.end()) {
    number = known->second;
  } else {
    JXTessel tessel(id);
    const int result = tessel.getTesselNumber(&number, nullptr);
    if (result != 0) {
      DbgLogger logger;
      IDX_ERROR_LOG(logger, "getTesselNumber returned error code %d for %lu", result,
                    static_cast<unsigned long>(id));
      return 0;
    }
    state.idToNo.emplace(id, number);
  }
  m_lastId = id;
  m_lastNumber = number;
  return number;
}

uint64_t TesselIdMapper::numberToId(uint64_t number) {
  if (number == kNoTesselNumber) return kFallbackTesselId;
  if (number == m_lastNumber) return m_lastId;
  MapperState& state = State();
  JxCriticalSectionLock hold(&state.lock);
  uint64_t id = 0;
  const auto known = state.noToId.find(number);
  if (known != state.noToId.end()) {
    id = known->second;
  } else {
    JXTessel tessel(0);
    tessel.setTesselNumber(number);
    if (tessel.getTesselId(&id, nullptr) != 0) return kFallbackTesselId;
    state.noToId.emplace(number, id);
  }
  m_lastNumber = number;
  m_lastId = id;
  return id;
}

void TesselIdMapper::ResetForTest() {
  MapperState& state = State();
  JxCriticalSectionLock hold(&state.lock);
  state.idToNo.clear();
  state.noToId.clear();
  state.ownId.store(0, std::memory_order_release);
}

}  // namespace Utils
}  // namespace I2
