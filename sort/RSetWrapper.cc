#include "sort/RSetWrapper.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <utility>

namespace {

using Entries = IdBitmap64::Map;

struct TextSink {
  std::string* text;
  uint64_t high;
  bool first;
};

void AppendId(std::string& text, uint64_t id, bool first) {
  char digits[24];
  if (!first) digits[0] = ',';
  char* start = first ? digits : digits + 1;
  std::to_chars_result end = std::to_chars(start, digits + sizeof(digits), id);
  text.append(digits, end.ptr);
}

bool AppendLow(uint32_t low, void* context) {
  TextSink* sink = static_cast<TextSink*>(context);
  AppendId(*sink->text, sink->high | low, sink->first);
  sink->first = false;
  return true;
}

uint64_t Count(const IdBitmap64& bitmap) {
  uint64_t count = 0;
  for (const auto& entry : bitmap.Entries()) count += entry.second.cardinality();
  return count;
}

bool SameIds(const IdBitmap64& a, const IdBitmap64& b) {
  const Entries& left = a.Entries();
  const Entries& right = b.Entries();
  auto l = left.begin();
  auto r = right.begin();
  for (;;) {
    while (l != left.end() && l->second.isEmpty()) ++l;
    while (r != right.end() && r->second.isEmpty()) ++r;
    if (l == left.end() || r == right.end()) return l == left.end() && r == right.end();
    if (l->first != r->first || !(l->second == r->second)) return false;
    ++l;
    ++r;
  }
}

// The library's 64-bit bitmap has no move constructor: results are built in
// place into bitmaps the caller owns and swapped in, never copied.

// result := a - b, entry by entry, keeping only entries that hold a value.
// `result` starts empty.
void Difference(const IdBitmap64& a, const IdBitmap64& b, IdBitmap64& result) {
  Entries& out = result.MutableEntries();
  const Entries& right = b.Entries();
  for (const auto& entry : a.Entries()) {
    if (entry.second.isEmpty()) continue;
    auto match = right.find(entry.first);
    if (match == right.end()) {
      out.emplace_hint(out.end(), entry.first, entry.second);
      continue;
    }
    Roaring rest = entry.second - match->second;
    if (!rest.isEmpty()) out.emplace_hint(out.end(), entry.first, std::move(rest));
  }
}

// result := a & b, entry by entry, keeping only entries that hold a value.
// `result` starts empty.
void Intersection(const IdBitmap64& a, const IdBitmap64& b, IdBitmap64& result) {
  Entries& out = result.MutableEntries();
  const Entries& left = a.Entries();
  const Entries& right = b.Entries();
  auto l = left.begin();
  auto r = right.begin();
  while (l != left.end() && r != right.end()) {
    if (l->first < r->first) {
      ++l;
    } else if (r->first < l->first) {
      ++r;
    } else {
      Roaring both = l->second & r->second;
      if (!both.isEmpty()) out.emplace_hint(out.end(), l->first, std::move(both));
      ++l;
      ++r;
    }
  }
}

// result := a | b.
void UnionOf(const IdBitmap64& a, const IdBitmap64& b, IdBitmap64& result) {
  result = a;
  result |= b;
  result.DropEmpty();  // operands made elsewhere may hold empty entries
}

// into |= part, where part holds no empty entry.
void Merge(IdBitmap64& into, const IdBitmap64& part) {
  if (!part.Entries().empty()) into |= part;
}

// One operand of the set algebra: the range first..last minus `removed`,
// plus `others`.
struct Parts {
  uint64_t first;
  uint64_t last;
  const IdBitmap64* removed;
  const IdBitmap64* others;

  bool HasRange() const { return first <= last; }
  uint64_t Length() const { return HasRange() ? last - first + 1 : 0; }
};

const IdBitmap64& NoIds() {
  static const IdBitmap64 empty;
  return empty;
}

Parts PartsOf(const RSetWrapper& set) {
  return Parts{set.RangeFirst(), set.RangeLast(), &set.Removed(), &set.Others()};
}

// The members of the range first..last that are in neither `minus1` nor
// `minus2`, added to `out`. Costs one run per 65,536 ids of the range.
void ListRange(uint64_t first, uint64_t last, const IdBitmap64& minus1, const IdBitmap64& minus2,
               IdBitmap64& out) {
  if (first > last) return;
  IdBitmap64 filled;
  IdBitmap64FillRange(filled, first, last);
  IdBitmap64 less1;
  Difference(filled, minus1, less1);
  filled.clear();
  Difference(less1, minus2, filled);
  Merge(out, filled);
}

// An operand whose range moved into `storage` as listed ids.
Parts Listed(const Parts& parts, IdBitmap64& storage) {
  storage = *parts.others;
  ListRange(parts.first, parts.last, *parts.removed, NoIds(), storage);
  return Parts{1, 0, &NoIds(), &storage};
}

// A result of the set algebra, before its range is trimmed.
struct Result {
  uint64_t first = 1;
  uint64_t last = 0;
  IdBitmap64 removed;
  IdBitmap64 others;
};

void UnionParts(Parts a, Parts b, Result& result) {
  IdBitmap64 listed;
  if (a.HasRange() && b.HasRange() && (a.first > b.last + 1 || b.first > a.last + 1)) {
    // Two ranges with a gap: the shorter one is listed.
    if (a.Length() < b.Length()) {
      a = Listed(a, listed);
    } else {
      b = Listed(b, listed);
    }
  }
  // The ranges now overlap or touch, or at most one is left: the result's
  // range is their hull, and each id of it is in a's range or b's.
  if (a.HasRange() || b.HasRange()) {
    result.first =
        std::min(a.HasRange() ? a.first : UINT64_MAX, b.HasRange() ? b.first : UINT64_MAX);
    result.last = std::max(a.HasRange() ? a.last : 0, b.HasRange() ? b.last : 0);
  }
  // Removed: ids removed from both ranges, and ids removed from one range
  // that the other operand does not hold outside its range.
  Intersection(*a.removed, *b.removed, result.removed);
  for (int side = 0; side < 2; ++side) {
    const Parts& one = side == 0 ? a : b;
    const Parts& other = side == 0 ? b : a;
    if ((*one.removed).Entries().empty()) continue;
    IdBitmap64 lacking;
    Difference(*one.removed, *other.others, lacking);
    IdBitmap64EraseWithin(lacking, other.first, other.last);
    Merge(result.removed, lacking);
  }
  UnionOf(*a.others, *b.others, result.others);
  IdBitmap64EraseWithin(result.others, result.first, result.last);
}

void IntersectParts(const Parts& a, const Parts& b, Result& result) {
  if (a.HasRange() && b.HasRange()) {
    result.first = std::max(a.first, b.first);
    result.last = std::min(a.last, b.last);
  }
  if (result.first <= result.last) {
    IdBitmap64 part;
    IdBitmap64CopyWithin(*a.removed, result.first, result.last, result.removed);
    IdBitmap64CopyWithin(*b.removed, result.first, result.last, part);
    Merge(result.removed, part);
  } else {
    result.first = 1;
    result.last = 0;
  }
  // Others: ids both hold outside their ranges, and ids one holds outside
  // its range that lie in the other's range and are not removed from it.
  Intersection(*a.others, *b.others, result.others);
  for (int side = 0; side < 2; ++side) {
    const Parts& one = side == 0 ? a : b;
    const Parts& other = side == 0 ? b : a;
    if (!other.HasRange()) continue;
    IdBitmap64 within;
    IdBitmap64CopyWithin(*one.others, other.first, other.last, within);
    if (within.Entries().empty()) continue;
    IdBitmap64 kept;
    Difference(within, *other.removed, kept);
    Merge(result.others, kept);
  }
}

void AndNotParts(const Parts& a, const Parts& b, Result& result) {
  // The ids of a's range outside b's range: none, one piece or two.
  uint64_t pieces[2][2] = {{1, 0}, {1, 0}};
  if (a.HasRange()) {
    if (!b.HasRange() || b.last < a.first || b.first > a.last) {
      pieces[0][0] = a.first;
      pieces[0][1] = a.last;
    } else {
      if (b.first > a.first) {
        pieces[0][0] = a.first;
        pieces[0][1] = b.first - 1;
      }
      if (b.last < a.last) {
        pieces[1][0] = b.last + 1;
        pieces[1][1] = a.last;
      }
    }
  }
  auto length = [](const uint64_t* piece) {
    return piece[0] <= piece[1] ? piece[1] - piece[0] + 1 : 0;
  };
  // The longer piece is the result's range; the shorter one is listed.
  const int kept = length(pieces[1]) > length(pieces[0]) ? 1 : 0;
  const uint64_t* listed = pieces[1 - kept];
  result.first = pieces[kept][0];
  result.last = pieces[kept][1];

  // Removed: a's removed ids and b's ids outside its range, within the range.
  if (result.first <= result.last) {
    IdBitmap64 part;
    IdBitmap64CopyWithin(*a.removed, result.first, result.last, result.removed);
    IdBitmap64CopyWithin(*b.others, result.first, result.last, part);
    Merge(result.removed, part);
  }
  // Others: ids b removes from its range that a holds (inside a's range or
  // outside it), a's ids outside both ranges that b lacks, and the listed
  // piece.
  if (a.HasRange() && !(*b.removed).Entries().empty()) {
    IdBitmap64 within;
    IdBitmap64CopyWithin(*b.removed, a.first, a.last, within);
    IdBitmap64 held;
    Difference(within, *a.removed, held);
    Merge(result.others, held);
  }
  if (b.HasRange()) {
    IdBitmap64 held;
    Intersection(*a.others, *b.removed, held);
    Merge(result.others, held);
  }
  IdBitmap64 rest;
  Difference(*a.others, *b.others, rest);
  IdBitmap64EraseWithin(rest, b.first, b.last);
  if (result.others.Entries().empty()) {
    result.others.swap(rest);
  } else {
    Merge(result.others, rest);
  }
  ListRange(listed[0], listed[1], *a.removed, *b.others, result.others);
}

}  // namespace

// ---------------------------------------------------------------- RSetWrapper

RSetWrapper::RSetWrapper() = default;

RSetWrapper::RSetWrapper(const RSetWrapper& other)
    : m_first(other.m_first),
      m_last(other.m_last),
      m_removed(other.m_removed),
      m_others(other.m_others) {}

RSetWrapper& RSetWrapper::operator=(const RSetWrapper& other) {
  if (this != &other) {
    m_removed = other.m_removed;
    m_others = other.m_others;
    m_first = other.m_first;
    m_last = other.m_last;
  }
  return *this;
}

RSetWrapper::~RSetWrapper() = default;

void RSetWrapper::Assign(uint64_t first, uint64_t last, IdBitmap64& removed, IdBitmap64& others) {
  if (first <= last && !removed.Entries().empty()) {
    // Both ends of a range are members: move them inward past removed ids.
    const uint64_t from = first;
    const uint64_t to = last;
    if (removed.contains(first)) first = IdBitmap64RunLast(removed, first) + 1;
    if (first <= last && removed.contains(last)) last = IdBitmap64RunFirst(removed, last) - 1;
    if (first <= last) {
      if (first != from) IdBitmap64EraseWithin(removed, from, first - 1);
      if (last != to) IdBitmap64EraseWithin(removed, last + 1, to);
    }
  }
  if (first > last) {
    first = 1;
    last = 0;
    removed.clear();
  }
  m_first = first;
  m_last = last;
  m_removed.swap(removed);
  m_others.swap(others);
}

uint64_t RSetWrapper::Size() const {
  uint64_t count = Count(m_others);
  if (HasRange()) count += (m_last - m_first + 1) - Count(m_removed);
  return count;
}

void RSetWrapper::SetValidUpTo(uint64_t n) {
  if (n > kMaxValidUpTo) throw std::bad_alloc();
  m_removed.clear();
  m_others.clear();
  m_first = 1;
  m_last = n;
}

bool RSetWrapper::operator==(const RSetWrapper& other) const {
  if ((m_first == other.m_first && m_last == other.m_last) || (!HasRange() && !other.HasRange())) {
    // With one range, the removed ids and the others follow from the ids.
    return SameIds(m_others, other.m_others) && SameIds(m_removed, other.m_removed);
  }
  if (Size() != other.Size()) return false;
  Result difference;
  AndNotParts(PartsOf(*this), PartsOf(other), difference);
  // The difference's range is not trimmed: it is empty when it is all removed.
  const uint64_t inRange = difference.first <= difference.last
                               ? difference.last - difference.first + 1 - Count(difference.removed)
                               : 0;
  return inRange == 0 && difference.others.Entries().empty();
}

std::string RSetWrapper::String() const {
  std::string text = "{";
  if (HasRange()) {
    RSetWrapper* self = const_cast<RSetWrapper*>(this);  // the walk changes nothing
    bool first = true;
    const RSetWrapperIterator end = self->end();
    for (RSetWrapperIterator it = self->begin(); it != end; ++it) {
      AppendId(text, *it, first);
      first = false;
    }
  } else {
    TextSink sink{&text, 0, true};
    for (const auto& entry : m_others.Entries()) {
      sink.high = uint64_t(entry.first) << 32;
      roaring_iterate(&entry.second.roaring, AppendLow, &sink);
    }
  }
  text += '}';
  return text;
}

bool RSetWrapper::IsPresent(uint64_t id) const {
  if (HasRange() && id >= m_first && id <= m_last) return !m_removed.contains(id);
  return m_others.contains(id);
}

void RSetWrapper::Union(RSetWrapper& a, RSetWrapper& b) {
  Result result;
  if (!a.HasRange() && !b.HasRange()) {
    UnionOf(a.m_others, b.m_others, result.others);
  } else {
    UnionParts(PartsOf(a), PartsOf(b), result);
  }
  Assign(result.first, result.last, result.removed, result.others);
}

void RSetWrapper::AndNot(RSetWrapper& a, RSetWrapper& b) {
  Result result;
  if (!a.HasRange() && !b.HasRange()) {
    Difference(a.m_others, b.m_others, result.others);
  } else {
    AndNotParts(PartsOf(a), PartsOf(b), result);
  }
  Assign(result.first, result.last, result.removed, result.others);
}

void RSetWrapper::Intersect(const RSetWrapper& other) {
  Result result;
  if (!HasRange() && !other.HasRange()) {
    Intersection(m_others, other.m_others, result.others);
  } else {
    IntersectParts(PartsOf(*this), PartsOf(other), result);
  }
  Assign(result.first, result.last, result.removed, result.others);
}

void RSetWrapper::Intersect(RSetWrapper& a, RSetWrapper& b) {
  Result result;
  if (!a.HasRange() && !b.HasRange()) {
    Intersection(a.m_others, b.m_others, result.others);
  } else {
    IntersectParts(PartsOf(a), PartsOf(b), result);
  }
  Assign(result.first, result.last, result.removed, result.others);
}

uint64_t RSetWrapper::Min() {
  const uint64_t others = m_others.minimum();  // 2^64 - 1 when there are none
  return HasRange() ? std::min(m_first, others) : others;
}

uint64_t RSetWrapper::Max() {
  const uint64_t others = m_others.maximum();  // 0 when there are none
  return HasRange() ? std::max(m_last, others) : others;
}

void RSetWrapper::Add(uint64_t id) {
  if (HasRange() && id >= m_first && id <= m_last) {
    Entries& removed = m_removed.MutableEntries();
    auto entry = removed.find(uint32_t(id >> 32));
    if (entry == removed.end()) return;
    entry->second.remove(uint32_t(id));
    if (entry->second.isEmpty()) removed.erase(entry);
    return;
  }
  m_others.add(id);
}

void RSetWrapper::Add(RSetWrapper& other) {
  if (&other == this) return;
  if (!HasRange() && !other.HasRange()) {
    m_others |= other.m_others;
    m_others.DropEmpty();
    return;
  }
  Union(*this, other);
}

void RSetWrapper::Clear() {
  m_removed.clear();
  m_others.clear();
  m_first = 1;
  m_last = 0;
}

void RSetWrapper::CopyTo(IdBitmap64& out) const {
  out = m_others;
  ListRange(m_first, m_last, m_removed, NoIds(), out);
}

void RSetWrapper::CopyTo(Roaring64Map& out) const {
  IdBitmap64 ids;
  CopyTo(ids);
  ids.CopyTo(out);
}

bool RSetWrapper::testIterator() {
  static const uint64_t kExpected[6] = {5, 15, 25, 25, 15, 5};
  RSetWrapper set;
  set.Add(5);
  set.Add(25);
  set.Add(15);
  RSetWrapperIterator first = set.iterator();
  RSetWrapperIterator copy(first);
  const uint64_t firstValue = *first;

  int index = 0;
  for (RSetWrapperIterator it = set.begin(); it != set.end(); it++) {
    if (index >= 3 || *it != kExpected[index]) return false;
    ++index;
  }
  if (index != 3 || *first != firstValue) return false;

  index = 3;
  for (RSetWrapperIterator it = set.rbegin(); it != set.rend(); it--) {
    if (index >= 6 || *it != kExpected[index]) return false;
    ++index;
  }
  if (index != 6) return false;

  index = 0;
  for (RSetWrapperIterator it = set.begin(); it != set.end(); ++it) {
    if (index >= 3 || *it != kExpected[index]) return false;
    ++index;
  }
  if (index != 3) return false;
  return *first == firstValue && *copy == firstValue;
}

// -------------------------------------------------------- RSetWrapperIterator

RSetWrapperIterator RSetWrapperIterator::operator=(const RSetWrapperIterator& other) {
  if (this != &other) {
    m_set = other.m_set;
    m_position = other.m_position;
  }
  return *this;
}

void RSetWrapperIterator::Place(RSetWrapperIterator_type type) {
  typedef IdBitmap64Iterator Bidirectional;
  const RSetWrapper& set = *m_set;
  m_position.emplace(set, static_cast<Bidirectional::BiDirIteratorType>(type));
  Position& p = *m_position;
  if (!p.HasRange()) return;
  FindBounds();
  if (type == kBegin && !p.hasBelow) {
    EnterRangeAtFirst();  // `others` starts above the range (or is empty)
  } else if (type == kRBegin && !p.hasAbove) {
    p.others = Bidirectional(set.m_others, Bidirectional::kEnd);
    EnterRangeAtLast();
  }
}

void RSetWrapperIterator::FindBounds() {
  Position& p = *m_position;
  p.boundsKnown = true;
  if (!p.HasRange()) return;
  p.hasAbove = IdBitmap64FirstAtOrAbove(*p.othersMap, p.last + 1, p.aboveFirst);
  p.hasBelow = IdBitmap64LastAtOrBelow(*p.othersMap, p.first - 1, p.belowFirst);
}

void RSetWrapperIterator::EnterRangeAtFirst() {
  Position& p = *m_position;
  p.inRange = true;
  p.value = p.first;
  p.prevRemoved = kNoneBelow;
  p.nextRemoved = p.removed->minimum();  // 2^64 - 1 when none
}

void RSetWrapperIterator::EnterRangeAtLast() {
  Position& p = *m_position;
  p.inRange = true;
  p.value = p.last;
  p.nextRemoved = kNoneAbove;
  p.prevRemoved = p.removed->maximum();  // 0 when none
}

void RSetWrapperIterator::StepUpInRange() {
  Position& p = *m_position;
  if (p.value == p.last) {
    p.inRange = false;  // `others` already holds the first id above the range
    return;
  }
  // value + 1 is removed; its run ends below `last`, which is a member.
  const uint64_t runLast = IdBitmap64RunLast(*p.removed, p.value + 1);
  p.value = runLast + 1;
  p.prevRemoved = runLast;
  uint64_t next = 0;
  p.nextRemoved = IdBitmap64FirstAtOrAbove(*p.removed, p.value + 1, next) ? next : kNoneAbove;
}

void RSetWrapperIterator::StepDownInRange() {
  Position& p = *m_position;
  if (p.value == p.first) {
    p.inRange = false;
    --p.others;  // from the first id above the range to the last below it
    return;
  }
  const uint64_t runFirst = IdBitmap64RunFirst(*p.removed, p.value - 1);
  p.value = runFirst - 1;
  p.nextRemoved = runFirst;
  uint64_t previous = 0;
  p.prevRemoved = p.value > p.first && IdBitmap64LastAtOrBelow(*p.removed, p.value - 1, previous)
                      ? previous
                      : kNoneBelow;
}

void RSetWrapperIterator::StepDownFromEnd() {
  Position& p = *m_position;
  if (!p.boundsKnown) FindBounds();
  if (p.HasRange() && !p.hasAbove) {
    EnterRangeAtLast();  // `others` stays at its end
  } else {
    --p.others;
  }
}
