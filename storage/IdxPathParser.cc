#include "storage/IdxPathParser.h"

#include <iterator>
#include <list>

#include "Utils/DecimalText.h"
#include "Utils/PathHelpers.h"
#include "platform/base/FXErrorUtil.h"
#include "storage/IndexDirConstants.h"

namespace I2 {

namespace {

constexpr int kInvalidArgument = 22;
constexpr uint32_t kMaxLevelsBelowArea = 4;

enum class Field { kNumber, kId1, kId2, kId3, kId4, kId5 };

struct Layout {
  // The exported area name is read at call time, through its variable.
  const char* const* area;
  uint32_t levelsBelowArea;
  Field fields[kMaxLevelsBelowArea];  // in path order, below the area
};

// Indexed by the type's value; a null area marks a value that names no
// layout.
const Layout kLayouts[] = {
    {&DB_DIR, 1, {Field::kId2}},
    {&DB_DIR, 2, {Field::kId1, Field::kId2}},
    {&DB_DIR, 4, {Field::kId1, Field::kId2, Field::kId3, Field::kId4}},
    {&DB_DIR, 3, {Field::kId1, Field::kId2, Field::kId3}},
    {&LOG_DIR, 3, {Field::kNumber, Field::kId1, Field::kId5}},
    {nullptr, 0, {}},
    {&REPORTS_DIR, 3, {Field::kNumber, Field::kId1, Field::kId5}},
    {&MAINTENANCE_DIR, 2, {Field::kNumber, Field::kId1}},
    {&LOG_DIR, 2, {Field::kNumber, Field::kId1}},
    {&REPORTS_DIR, 2, {Field::kNumber, Field::kId1}},
};

void Store(DbIdentifier& ids, Field field, const std::string& component) {
  switch (field) {
    case Field::kNumber:
      ids.number = static_cast<uint32_t>(Utils::decimal::ReadSigned32(component));
      break;
    case Field::kId1:
      ids.id1 = component;
      break;
    case Field::kId2:
      ids.id2 = component;
      break;
    case Field::kId3:
      ids.id3 = component;
      break;
    case Field::kId4:
      ids.id4 = component;
      break;
    case Field::kId5:
      ids.id5 = component;
      break;
  }
}

CZoError NotRecognized(const std::string& path) {
  return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument, "Path [%s] not recognized or invalid.",
                                 path.c_str());
}

}  // namespace

CZoError GetIdsFromPath(const std::string& path, DbIdentifier& ids, IdxV2PathType type) {
  const int value = static_cast<int>(type);
  if (value < 0 || value >= static_cast<int>(std::size(kLayouts))) return NotRecognized(path);
  const Layout& layout = kLayouts[value];
  if (layout.area == nullptr) return NotRecognized(path);

  // The last component of the path first, the area component last.
  std::list<std::string> components;
  CZoError error = Utils::TokenizePath(path, layout.levelsBelowArea + 1, '/', components);
  if (error.IsError()) {
    // Too few separators is one more way of not being such a path; the
    // caller gets the one refusal every layout mismatch gives.
    return NotRecognized(path);
  }

  auto component = components.begin();
  for (uint32_t level = layout.levelsBelowArea; level > 0; --level, ++component) {
    Store(ids, layout.fields[level - 1], *component);
  }
  if (*component != *layout.area) return NotRecognized(path);
  return CZoError::Success();
}

}  // namespace I2
