#include "sort/SortIO.h"

#include <algorithm>

#include "platform/file/CZoPath.h"

namespace I2 {

SortIO::~SortIO() = default;

int SortIO::Initialize(uint32_t keyFields, uint64_t bytesPerValue, std::string sortName,
                       std::string sortDir, uint64_t limit, bool ascendingOrder, bool discard,
                       ProgressCallBack* progress) {
  if (bytesPerValue > kMaxValueSize) return kFailed;
  numKeyFields = keyFields;
  valueSize = bytesPerValue;
  std::replace(sortName.begin(), sortName.end(), '*', '_');
  // The name starts file names in `dir`: one plain component ("/", NUL, "."
  // and ".." refused), or empty.
  if (!sortName.empty() && !CZoPath::IsPlainComponent(sortName)) return kBadName;
  name = std::move(sortName);
  dir = std::move(sortDir);
  memLimit = limit;
  ascending = ascendingOrder;
  discardKeys = discard;
  progressCallback = progress;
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
