#include "sort/SortIO.h"

#include <algorithm>

#include "Utils/DbgLogger.h"
#include "platform/file/CZoPath.h"
#include "sort/SortFileFormat.h"

namespace I2 {

SortIO::~SortIO() = default;

bool SortIO::Acceptable(uint64_t bytesPerValue, std::string sortName) {
  if (bytesPerValue > kMaxValueSize) return false;
  std::replace(sortName.begin(), sortName.end(), '*', '_');
  // The name starts file names in `dir`: one plain component ("/", NUL, "."
  // and ".." refused), or empty, short enough to carry every suffix.
  const char* refusal = nullptr;
  if (!sortName.empty() && !CZoPath::IsPlainComponent(sortName)) {
    refusal = "is not one plain file name";
  } else if (sortName.size() > SortFileFormat::kMaxNameBytes) {
    refusal = "is too long for the names of its files";
  }
  if (refusal == nullptr) return true;
  Utils::DbgLogger logger;
  // The name is shown up to a NUL it may hold.
  IDX_ERROR_LOG(logger, "Sort name [%s] of %zu bytes %s; the sort is not started.",
                sortName.c_str(), sortName.size(), refusal);
  return false;
}

int SortIO::Initialize(uint32_t keyFields, uint64_t bytesPerValue, std::string sortName,
                       std::string sortDir, uint64_t limit, bool ascendingOrder, bool discard,
                       ProgressCallBack* progress) {
  if (!Acceptable(bytesPerValue, sortName)) return kFailed;
  std::replace(sortName.begin(), sortName.end(), '*', '_');
  numKeyFields = keyFields;
  valueSize = bytesPerValue;
  name = std::move(sortName);
  dir = std::move(sortDir);
  memLimit = limit;
  ascending = ascendingOrder;
  discardKeys = discard;
  progressCallback = progress;
  initialised = true;
  return kOk;
}

int SortIO::FirstVal(uint64_t index, char*& value, bool /*copy*/) {
  if (index >= ValueCount()) return kNoRecord;
  valueCursor = index;
  valueCursorSet = true;
  value = values.data() + index * valueSize;
  return kOk;
}

int SortIO::NextVal(char*& value, bool /*copy*/) {
  const uint64_t count = ValueCount();
  if (!valueCursorSet || valueCursor >= count) return kNoRecord;
  ++valueCursor;  // stays at the end once there, so every later call answers -6
  if (valueCursor >= count) return kNoRecord;
  value = values.data() + valueCursor * valueSize;
  return kOk;
}

int SortIO::LastVal(uint64_t indexFromEnd, char*& value, bool /*copy*/) {
  const uint64_t count = ValueCount();
  if (indexFromEnd >= count) return kNoRecord;
  reverseValueCursor = count - 1 - indexFromEnd;
  reverseValueCursorSet = true;
  value = values.data() + reverseValueCursor * valueSize;
  return kOk;
}

int SortIO::PrevVal(char*& value, bool /*copy*/) {
  if (!reverseValueCursorSet || reverseValueCursor == 0) return kNoRecord;
  if (reverseValueCursor > ValueCount()) return kNoRecord;  // the array was emptied since
  --reverseValueCursor;
  value = values.data() + reverseValueCursor * valueSize;
  return kOk;
}

}  // namespace I2
