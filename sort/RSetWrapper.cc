#include "sort/RSetWrapper.h"

#include <charconv>
#include <new>
#include <utility>

namespace {

using Entries = Roaring64MapEntries::Map;

struct TextSink {
  std::string* text;
  uint64_t high;
  bool first;
};

bool AppendId(uint32_t low, void* context) {
  TextSink* sink = static_cast<TextSink*>(context);
  char digits[24];
  if (!sink->first) digits[0] = ',';
  char* start = sink->first ? digits : digits + 1;
  std::to_chars_result end = std::to_chars(start, digits + sizeof(digits), sink->high | low);
  sink->text->append(digits, end.ptr);
  sink->first = false;
  return true;
}

// The library's 64-bit bitmap has no move constructor: results are built in
// place in a new heap bitmap and the pointers swapped, never copied.

// result := a - b, entry by entry, keeping only entries that hold a value.
void Difference(const Roaring64Map& a, const Roaring64Map& b, Roaring64Map& result) {
  Entries& out = Roaring64MapEntries::Mutable(result);
  const Entries& right = Roaring64MapEntries::Of(b);
  for (const auto& entry : Roaring64MapEntries::Of(a)) {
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
void Intersection(const Roaring64Map& a, const Roaring64Map& b, Roaring64Map& result) {
  Entries& out = Roaring64MapEntries::Mutable(result);
  const Entries& left = Roaring64MapEntries::Of(a);
  const Entries& right = Roaring64MapEntries::Of(b);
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
void UnionOf(const Roaring64Map& a, const Roaring64Map& b, Roaring64Map& result) {
  result = a;
  result |= b;
  Roaring64MapEntries::DropEmpty(result);  // operands made elsewhere may hold empty entries
}

}  // namespace

// ---------------------------------------------------------------- RSetWrapper

RSetWrapper::RSetWrapper() : m_bitmap(new Roaring64Map()) {}

RSetWrapper::RSetWrapper(const RSetWrapper& other) : m_bitmap(new Roaring64Map()) {
  *m_bitmap = *other.m_bitmap;
}

RSetWrapper& RSetWrapper::operator=(const RSetWrapper& other) {
  if (this != &other) *m_bitmap = *other.m_bitmap;
  return *this;
}

RSetWrapper::~RSetWrapper() = default;

uint64_t RSetWrapper::Size() const {
  uint64_t count = 0;
  for (const auto& entry : Roaring64MapEntries::Of(*m_bitmap)) count += entry.second.cardinality();
  return count;
}

void RSetWrapper::SetValidUpTo(uint64_t n) {
  if (n > kMaxValidUpTo) throw std::bad_alloc();
  // Built aside first, so that a failed allocation leaves the set unchanged.
  std::unique_ptr<Roaring64Map> filled(new Roaring64Map());
  Roaring64MapFillRange(*filled, 1, n);
  m_bitmap = std::move(filled);
}

bool RSetWrapper::operator==(const RSetWrapper& other) const {
  const Entries& left = Roaring64MapEntries::Of(*m_bitmap);
  const Entries& right = Roaring64MapEntries::Of(*other.m_bitmap);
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

std::string RSetWrapper::String() const {
  std::string text = "{";
  TextSink sink{&text, 0, true};
  for (const auto& entry : Roaring64MapEntries::Of(*m_bitmap)) {
    sink.high = uint64_t(entry.first) << 32;
    roaring_iterate(&entry.second.roaring, AppendId, &sink);
  }
  text += '}';
  return text;
}

bool RSetWrapper::IsPresent(uint64_t id) const { return m_bitmap->contains(id); }

void RSetWrapper::Union(RSetWrapper& a, RSetWrapper& b) {
  std::unique_ptr<Roaring64Map> result(new Roaring64Map());
  UnionOf(*a.m_bitmap, *b.m_bitmap, *result);
  m_bitmap = std::move(result);
}

void RSetWrapper::AndNot(RSetWrapper& a, RSetWrapper& b) {
  std::unique_ptr<Roaring64Map> result(new Roaring64Map());
  Difference(*a.m_bitmap, *b.m_bitmap, *result);
  m_bitmap = std::move(result);
}

void RSetWrapper::Intersect(const RSetWrapper& other) {
  std::unique_ptr<Roaring64Map> result(new Roaring64Map());
  Intersection(*m_bitmap, *other.m_bitmap, *result);
  m_bitmap = std::move(result);
}

void RSetWrapper::Intersect(RSetWrapper& a, RSetWrapper& b) {
  std::unique_ptr<Roaring64Map> result(new Roaring64Map());
  Intersection(*a.m_bitmap, *b.m_bitmap, *result);
  m_bitmap = std::move(result);
}

uint64_t RSetWrapper::Min() { return m_bitmap->minimum(); }

uint64_t RSetWrapper::Max() { return m_bitmap->maximum(); }

void RSetWrapper::Add(uint64_t id) { m_bitmap->add(id); }

void RSetWrapper::Add(RSetWrapper& other) {
  if (&other == this) return;
  *m_bitmap |= *other.m_bitmap;
  Roaring64MapEntries::DropEmpty(*m_bitmap);
}

void RSetWrapper::Clear() { m_bitmap.reset(new Roaring64Map()); }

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

RSetWrapperIterator::RSetWrapperIterator(const RSetWrapperIterator& other)
    : m_position(other.m_position), m_set(other.m_set) {}

RSetWrapperIterator RSetWrapperIterator::operator=(const RSetWrapperIterator& other) {
  if (this != &other) {
    m_set = other.m_set;
    m_position = other.m_position;
  }
  return *this;
}

RSetWrapperIterator::~RSetWrapperIterator() = default;
