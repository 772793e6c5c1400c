/*
 * Tests RSetWrapper, a set of 64-bit ids held as one contiguous range RangeFirst..RangeLast plus
 * two id bitmaps: Removed lists the ids missing from inside the range, and Others lists the
 * members outside it. WellFormed checks that representation after fills from SetValidUpTo and
 * after Union, AndNot, Intersect and Add, including results that would hold two ranges and must
 * list the shorter one. Iterator tests walk both ways across gaps, runs of removed ids and the
 * 2^32 high-word boundary. A long randomized test replays operations on std::set and compares
 * size, ends, walks, equality, CopyTo and String. The remaining tests cover the Roaring helpers
 * the set builds on: a bidirectional 64-bit iterator and closed-range fills.
 */
#include "sort/RSetWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <set>
#include <vector>

namespace {

constexpr uint64_t k32 = uint64_t(1) << 32;
constexpr uint64_t kAllOnes = UINT64_MAX;

// Walks in ascending order with the post-increment until the iterator compares equal to end().
std::vector<uint64_t> Forward(RSetWrapper& set) {
  std::vector<uint64_t> ids;
  for (RSetWrapperIterator it = set.begin(); it != set.end(); it++) ids.push_back(*it);
  return ids;
}

std::vector<uint64_t> Backward(RSetWrapper& set) {
  std::vector<uint64_t> ids;
  // rend() compares equal to end(), so stepping down past the smallest id ends the loop.
  for (RSetWrapperIterator it = set.rbegin(); it != set.rend(); it--) ids.push_back(*it);
  return ids;
}

// Builds the set by adding each id in turn; order and duplicates in the list do not matter.
RSetWrapper SetOf(std::initializer_list<uint64_t> ids) {
  RSetWrapper set;
  for (uint64_t id : ids) set.Add(id);
  return set;
}

// The set holding exactly lo..hi: a range cut out of a fill.
RSetWrapper RangeOf(uint64_t lo, uint64_t hi, std::set<uint64_t>& model) {
  RSetWrapper upper;
  upper.SetValidUpTo(hi);
  RSetWrapper lower;
  // Subtracting the fill 1..lo-1 from the fill 1..hi leaves lo..hi; with lo = 1 the lower fill is
  // SetValidUpTo(0), which holds nothing. Every id is also put into model, so the span must stay
  // small enough to list.
  lower.SetValidUpTo(lo - 1);
  RSetWrapper range;
  range.AndNot(upper, lower);
  for (uint64_t id = lo; id <= hi; ++id) model.insert(id);
  return range;
}

// Each entry pairs a key with a Roaring bitmap; an entry left empty after a removal fails this
// check.
bool NoEmptyEntries(const IdBitmap64& bitmap) {
  for (const auto& entry : bitmap.Entries()) {
    if (entry.second.isEmpty()) return false;
  }
  return true;
}

// The representation's invariants: no empty entries; removed ids strictly
// inside the range, whose ends are members; other ids outside it.
::testing::AssertionResult WellFormed(const RSetWrapper& set) {
  if (!NoEmptyEntries(set.Removed()) || !NoEmptyEntries(set.Others())) {
    return ::testing::AssertionFailure() << "an empty entry";
  }
  const uint64_t first = set.RangeFirst();
  const uint64_t last = set.RangeLast();
  // An empty range must be stored as exactly 1..0, with nothing in Removed.
  if (first > last) {
    if (first != 1 || last != 0 || !set.Removed().Entries().empty()) {
      return ::testing::AssertionFailure() << "an empty range " << first << ".." << last;
    }
  } else {
    if (set.Removed().contains(first) || set.Removed().contains(last)) {
      return ::testing::AssertionFailure() << "a removed end of " << first << ".." << last;
    }
    if (!set.Removed().isEmpty() &&
        (set.Removed().minimum() < first || set.Removed().maximum() > last)) {
      return ::testing::AssertionFailure() << "a removed id outside " << first << ".." << last;
    }
    uint64_t inside = 0;
    // Finds the smallest listed id at or above first; if it is also at most last, that id sits
    // both in the range and in Others.
    if (IdBitmap64FirstAtOrAbove(set.Others(), first, inside) && inside <= last) {
      return ::testing::AssertionFailure() << "other id " << inside << " inside the range";
    }
  }
  return ::testing::AssertionSuccess();
}

// An overload for whole sets that, despite its name, checks every invariant of WellFormed.
bool NoEmptyEntries(const RSetWrapper& set) { return WellFormed(set); }

TEST(RSetWrapperTest, AnEmptySetHasNoIdsAndMeetingIterators) {
  RSetWrapper set;
  EXPECT_EQ(set.Size(), 0u);
  // An empty set reports all ones as its minimum and 0 as its maximum.
  EXPECT_EQ(set.Min(), kAllOnes);
  EXPECT_EQ(set.Max(), 0u);
  EXPECT_EQ(set.String(), "{}");
  for (uint64_t id : {uint64_t(0), uint64_t(1), k32, kAllOnes}) EXPECT_FALSE(set.IsPresent(id));
  EXPECT_TRUE(set.begin() == set.end());
  EXPECT_TRUE(set.rbegin() == set.rend());
  RSetWrapperIterator it = set.end();
  it.Previous();  // nothing below the end of an empty set
  EXPECT_TRUE(it == set.end());
}

TEST(RSetWrapperTest, SetValidUpToHoldsExactlyOneToN) {
  struct Case {
    uint64_t n;
    std::vector<uint64_t> present;
    std::vector<uint64_t> absent;
  };
  // The cases straddle a 65536-id chunk edge and the 2^32 high-word edge; with n = 0 the set must
  // hold nothing, not even id 0.
  const std::vector<Case> cases = {
      {0, {}, {0, 1}},
      {1, {1}, {0, 2}},
      {65536, {1, 65535, 65536}, {0, 65537}},
      {65537, {65536, 65537}, {65538}},
      {k32, {k32 - 1, k32}, {0, k32 + 1}},
      {2 * k32 + 3, {k32, 2 * k32, 2 * k32 + 3}, {0, 2 * k32 + 4, 3 * k32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    RSetWrapper set;
    set.Add(12345678901234ull);  // replaced by the fill
    set.SetValidUpTo(c.n);
    EXPECT_EQ(set.Size(), c.n);
    EXPECT_EQ(set.Max(), c.n);
    EXPECT_EQ(set.Min(), c.n == 0 ? kAllOnes : 1);
    for (uint64_t id : c.present) EXPECT_TRUE(set.IsPresent(id)) << id;
    for (uint64_t id : c.absent) EXPECT_FALSE(set.IsPresent(id)) << id;
    EXPECT_TRUE(NoEmptyEntries(set));
  }
  RSetWrapper three;
  three.SetValidUpTo(3);
  // Equality is by members: a filled range equals the same ids added one at a time.
  EXPECT_TRUE(three == SetOf({1, 2, 3}));
  EXPECT_EQ(three.String(), "{1,2,3}");
}

TEST(RSetWrapperTest, SetValidUpToBeyondTheLimitIsRefusedAndLeavesTheSet) {
  RSetWrapper set = SetOf({7, k32 + 7});
  // Each n above kMaxValidUpTo throws std::bad_alloc and leaves the set as it was, so both listed
  // ids survive every attempt.
  for (uint64_t n : {RSetWrapper::kMaxValidUpTo + 1, kAllOnes - 1, kAllOnes}) {
    EXPECT_THROW(set.SetValidUpTo(n), std::bad_alloc) << n;
    EXPECT_EQ(set.String(), "{7,4294967303}");
  }
}

// A fill is a range: its cost does not grow with n, and removing ids from it
// lists only those ids.
TEST(RSetWrapperTest, ALargeFillListsOnlyWhatDiffersFromTheRange) {
  const uint64_t n = uint64_t(1) << 40;
  RSetWrapper set;
  set.SetValidUpTo(n);
  EXPECT_EQ(set.Size(), n);
  EXPECT_EQ(set.Max(), n);
  // A fill stores only its ends: 2^40 ids and no bitmap entries at all.
  EXPECT_TRUE(set.Removed().Entries().empty());
  EXPECT_TRUE(set.Others().Entries().empty());
  RSetWrapperIterator last = set.rbegin();
  EXPECT_EQ(*last, n);
  last--;
  EXPECT_EQ(*last, n - 1);

  RSetWrapper deleted = SetOf({1, 2, k32, k32 + 1, n - 1, n, n + 5});
  // Of the seven ids, n + 5 lies beyond the set, so six go. Removing 1, 2, n - 1 and n shrinks the
  // range to 3..n - 2, while k32 and k32 + 1 stay inside it and are listed in Removed.
  set.AndNot(set, deleted);
  EXPECT_EQ(set.Size(), n - 6);
  EXPECT_EQ(set.Min(), 3u);
  EXPECT_EQ(set.Max(), n - 2);
  EXPECT_EQ(set.RangeFirst(), 3u);  // the ends move inward past removed ids
  EXPECT_EQ(set.RangeLast(), n - 2);
  EXPECT_EQ(set.Removed().cardinality(), 2u);
  EXPECT_FALSE(set.IsPresent(k32));
  EXPECT_TRUE(set.IsPresent(k32 + 2));
  EXPECT_TRUE(WellFormed(set));

  RSetWrapperIterator it = set.begin();
  EXPECT_EQ(*it, 3u);
  it = set.end();
  it--;
  EXPECT_EQ(*it, n - 2);
  // Re-adding an id inside the range takes it out of Removed instead of listing it anywhere.
  set.Add(k32);
  EXPECT_EQ(set.Removed().cardinality(), 1u);
  // n + 7 lies outside the range and goes to Others; Size is n - 6 + 1 + 1 = n - 4.
  set.Add(n + 7);
  EXPECT_EQ(set.Max(), n + 7);
  EXPECT_EQ(set.Size(), n - 4);
}

// Results whose ids outside the bitmaps would form two ranges keep the longer
// one as the range and list the shorter one.
TEST(RSetWrapperTest, TwoRangesKeepTheLongerAndListTheShorter) {
  const uint64_t n = uint64_t(1) << 40;
  RSetWrapper big;
  big.SetValidUpTo(n);
  RSetWrapper low;
  low.SetValidUpTo(k32 + 10);
  RSetWrapper middle;
  middle.AndNot(big, low);  // k32 + 11 .. n
  // Subtracting a fill that reaches past 2^32 still leaves a single range with no listed ids.
  EXPECT_EQ(middle.RangeFirst(), k32 + 11);
  EXPECT_EQ(middle.RangeLast(), n);
  EXPECT_TRUE(middle.Others().Entries().empty());

  RSetWrapper small;
  small.SetValidUpTo(100);
  RSetWrapper joined;
  joined.Union(small, middle);  // a gap between 101 and k32 + 10
  // middle holds n - k32 - 10 ids against small's 100, so middle stays the range and 1..100 are
  // listed in Others.
  EXPECT_EQ(joined.RangeFirst(), k32 + 11);
  EXPECT_EQ(joined.Others().cardinality(), 100u);
  EXPECT_EQ(joined.Size(), 100 + (n - k32 - 10));
  EXPECT_FALSE(joined.IsPresent(101));
  EXPECT_TRUE(WellFormed(joined));

  RSetWrapper touching;
  touching.SetValidUpTo(k32 + 10);
  touching.Union(touching, middle);  // no gap: one range
  EXPECT_EQ(touching.RangeFirst(), 1u);
  EXPECT_EQ(touching.RangeLast(), n);
  EXPECT_TRUE(touching == big);

  RSetWrapper hole;
  RSetWrapper cut;
  std::set<uint64_t> ignored;
  cut = RangeOf(200, 300, ignored);
  hole.AndNot(big, cut);  // 1..199 listed, 301..n the range
  // 1..199 holds 199 ids and 301..n far more, so 301..n becomes the range; Size is n minus the 101
  // ids of 200..300.
  EXPECT_EQ(hole.RangeFirst(), 301u);
  EXPECT_EQ(hole.Others().cardinality(), 199u);
  EXPECT_EQ(hole.Size(), n - 101);
  std::vector<uint64_t> down;
  RSetWrapperIterator it = hole.end();
  for (int i = 0; i < 3; ++i) {
    it--;
    down.push_back(*it);
  }
  EXPECT_EQ(down, (std::vector<uint64_t>{n, n - 1, n - 2}));
  it = hole.begin();
  // Ids 1..199 take positions 0 to 198, so the 199th step reaches 301, the range's first id; the
  // step back crosses from the range into Others.
  for (int i = 0; i < 199; ++i) it++;
  EXPECT_EQ(*it, 301u);
  it--;
  EXPECT_EQ(*it, 199u);
  EXPECT_TRUE(WellFormed(hole));
}

// A long run of removed ids is crossed in one step either way.
TEST(RSetWrapperTest, StepsCrossLongRunsOfRemovedIds) {
  const uint64_t n = 3 * k32;
  RSetWrapper set;
  set.SetValidUpTo(n);
  RSetWrapper gone;
  gone.SetValidUpTo(2 * k32 + 5);
  RSetWrapper keep;
  keep.SetValidUpTo(9);
  gone.AndNot(gone, keep);  // the range 10 .. 2^33 + 5
  RSetWrapper far;
  far.SetValidUpTo(n + 10 + 3 * k32);
  RSetWrapper near;
  near.SetValidUpTo(n + 9);
  far.AndNot(far, near);
  gone.Union(gone, far);  // lists 10 .. 2^33 + 5 as runs over three entries
  // far holds 3·2^32 + 1 ids against the 2^33 - 4 ids of 10..2^33 + 5, so far becomes the range
  // and the shorter run is listed.
  ASSERT_EQ(gone.RangeFirst(), n + 10);
  ASSERT_EQ(gone.Others().cardinality(), 2 * k32 - 4);
  RSetWrapper one = SetOf({2 * k32 + 5});
  // All of gone's listed ids fall inside 1..n and become Removed there, while far lies beyond n
  // and removes nothing.
  set.AndNot(set, gone);
  ASSERT_EQ(set.RangeFirst(), 1u);
  ASSERT_EQ(set.Removed().cardinality(), 2 * k32 - 4);
  RSetWrapperIterator it = set.begin();
  // Ids 1..9 take positions 0 to 8, so the ninth step jumps the whole removed run to 2^33 + 6.
  for (int i = 0; i < 9; ++i) it++;
  EXPECT_EQ(*it, 2 * k32 + 6);
  it--;
  EXPECT_EQ(*it, 9u);
  it++;
  it++;
  EXPECT_EQ(*it, 2 * k32 + 7);
  EXPECT_EQ(set.Size(), n - (2 * k32 - 4));
  // Re-adding 2^33 + 5 shortens the removed run, so that id now follows 9.
  set.Add(one);
  it = set.begin();
  for (int i = 0; i < 9; ++i) it++;
  EXPECT_EQ(*it, 2 * k32 + 5);
}

TEST(RSetWrapperTest, ASmallSetWalksBothWays) {
  RSetWrapper set = SetOf({25, 5, 15});
  EXPECT_EQ(Forward(set), (std::vector<uint64_t>{5, 15, 25}));
  EXPECT_EQ(Backward(set), (std::vector<uint64_t>{25, 15, 5}));
  EXPECT_EQ(set.String(), "{5,15,25}");

  RSetWrapperIterator it = set.rbegin();
  // Three steps down from 25 pass 15 and 5, then fall below the smallest id into the position that
  // equals both rend and end.
  it--;
  it--;
  it--;
  EXPECT_TRUE(it == set.rend());
  EXPECT_TRUE(it == set.end());

  // Past the largest id, one step back lands on it again.
  RSetWrapperIterator forward = set.begin();
  for (int i = 0; i < 3; ++i) forward++;
  EXPECT_TRUE(forward == set.end());
  forward.Previous();
  EXPECT_EQ(*forward, 25u);
  // Stepping forward from the end position stays there.
  RSetWrapperIterator end = set.end();
  ++end;
  EXPECT_TRUE(end == set.end());
}

TEST(RSetWrapperTest, IteratorEquality) {
  RSetWrapper set = SetOf({5, 15});
  RSetWrapper other = SetOf({5});
  EXPECT_FALSE(set.begin() == set.end());
  EXPECT_FALSE(set.end() == set.begin());
  EXPECT_TRUE(set.end() == set.rend());
  EXPECT_TRUE(set.end() == other.end());
  EXPECT_TRUE(set.begin() == other.begin());  // by value, across sets
  EXPECT_FALSE(set.rbegin() == other.rbegin());

  // An iterator with no set compares unequal even to itself, dereferences to 0 and ignores steps.
  RSetWrapperIterator none(nullptr, RSetWrapperIterator::kBegin);
  EXPECT_FALSE(none == none);
  EXPECT_TRUE(none != set.end());
  EXPECT_EQ(*none, 0u);
  none++;  // nothing to step

  RSetWrapperIterator copy = set.begin();
  copy = set.rbegin();
  EXPECT_EQ(*copy, 15u);
  none = set.begin();
  EXPECT_EQ(*none, 5u);
  // A type value outside the named ones compares equal to the end position.
  RSetWrapperIterator outOfRange(&set,
                                 static_cast<RSetWrapperIterator::RSetWrapperIterator_type>(9));
  EXPECT_TRUE(outOfRange == set.end());
}

TEST(RSetWrapperTest, AHoleIsSkippedInBothDirections) {
  RSetWrapper hundred;
  hundred.SetValidUpTo(100);
  RSetWrapper fifty = SetOf({50});
  RSetWrapper set;
  // Only 50 is removed, leaving the range 1..100 with one Removed id that both walks must skip.
  set.AndNot(hundred, fifty);
  std::vector<uint64_t> expected;
  for (uint64_t id = 100; id >= 1; --id) {
    if (id != 50) expected.push_back(id);
  }
  EXPECT_EQ(Backward(set), expected);
  EXPECT_EQ(Forward(set), std::vector<uint64_t>(expected.rbegin(), expected.rend()));
  EXPECT_EQ(hundred.Size(), 100u);  // operands unchanged
}

TEST(RSetWrapperTest, IdsOnBothSidesOfTheHighWordBoundary) {
  // k32 - 1 and k32 fall under different high words and so in different entries.
  RSetWrapper set = SetOf({k32, k32 - 1});
  EXPECT_EQ(Forward(set), (std::vector<uint64_t>{k32 - 1, k32}));
  EXPECT_EQ(Backward(set), (std::vector<uint64_t>{k32, k32 - 1}));
  EXPECT_EQ(set.Min(), k32 - 1);
  EXPECT_EQ(set.Max(), k32);
  // 0 and all ones are the extreme keys; String prints the ids in decimal.
  RSetWrapper extremes = SetOf({0, kAllOnes});
  EXPECT_EQ(Forward(extremes), (std::vector<uint64_t>{0, kAllOnes}));
  EXPECT_EQ(Backward(extremes), (std::vector<uint64_t>{kAllOnes, 0}));
  EXPECT_EQ(extremes.String(), "{0,18446744073709551615}");
}

TEST(RSetWrapperTest, OperationsMayTakeTheSetItselfAsOperand) {
  RSetWrapper a = SetOf({1, 2, k32 + 1});
  RSetWrapper b = SetOf({2, 3, 2 * k32});
  a.Union(a, b);
  EXPECT_EQ(a.String(), "{1,2,3,4294967297,8589934592}");
  // Subtracting a set from itself empties it and must drop every bitmap entry rather than leave
  // empty ones.
  a.AndNot(a, a);
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_TRUE(a.Others().Entries().empty());

  RSetWrapper c = SetOf({1, k32 + 1});
  RSetWrapper d = SetOf({1, k32 + 2});
  // k32 + 1 and k32 + 2 share a high word; intersecting empties that entry, which must then be
  // removed.
  c.Intersect(d);
  EXPECT_EQ(c.String(), "{1}");
  EXPECT_EQ(c.Others().Entries().size(), 1u);  // the emptied entry is gone
  c.Intersect(c, c);
  EXPECT_EQ(c.String(), "{1}");
  c.Add(c);
  EXPECT_EQ(c.String(), "{1}");
}

TEST(RSetWrapperTest, CopiesAreIndependent) {
  RSetWrapper a = SetOf({1, k32});
  RSetWrapper b(a);
  b.Add(5);
  RSetWrapper c;
  c = b;
  c.Clear();
  EXPECT_EQ(a.String(), "{1,4294967296}");
  EXPECT_EQ(b.String(), "{1,5,4294967296}");
  EXPECT_EQ(c.Size(), 0u);
  EXPECT_FALSE(a == b);
  // c is empty after Clear, so b stays {1,5,2^32} and still differs from a.
  b.AndNot(b, c);
  EXPECT_FALSE(a == b);
}

TEST(RSetWrapperTest, SelfTestPasses) { EXPECT_TRUE(RSetWrapper::testIterator()); }

// The number of containers of each kind in a bitmap.
roaring_statistics_t Kinds(const IdBitmap64& bitmap) {
  // Counts are summed over every entry, one Roaring bitmap per entry, using CRoaring's statistics.
  roaring_statistics_t kinds{};
  for (const auto& entry : bitmap.Entries()) {
    roaring_statistics_t stats;
    roaring_bitmap_statistics(&entry.second.roaring, &stats);
    kinds.n_array_containers += stats.n_array_containers;
    kinds.n_bitset_containers += stats.n_bitset_containers;
    kinds.n_run_containers += stats.n_run_containers;
  }
  return kinds;
}

// Steps in random directions from either end, checked against the model.
::testing::AssertionResult RandomWalkMatches(RSetWrapper& set, const std::set<uint64_t>& model,
                                             std::mt19937_64& rng) {
  if (model.empty()) return ::testing::AssertionSuccess();
  const bool fromTop = rng() % 2;
  RSetWrapperIterator it = fromTop ? set.rbegin() : set.begin();
  // model.end() stands for the set's end position throughout the walk.
  auto position = fromTop ? std::prev(model.end()) : model.begin();
  for (int step = 0; step < 3000; ++step) {
    const bool atEnd = position == model.end();
    if (atEnd != (it == set.end())) {
      return ::testing::AssertionFailure() << "end differs at step " << step;
    }
    if (!atEnd && *it != *position) {
      return ::testing::AssertionFailure()
             << "step " << step << ": " << *it << " instead of " << *position;
    }
    // Long runs one way, so that walks leave and re-enter the range.
    const bool mostlyUp = (step / 300) % 2 == (fromTop ? 1 : 0);
    // In a mostly-up stretch 7 of 8 steps go up, otherwise 1 of 8 does; a walk that starts from
    // the top spends its first 300 steps mostly going down.
    const bool up = mostlyUp ? rng() % 8 != 0 : rng() % 8 == 0;
    if (up) {
      if (atEnd) continue;  // stepping up from the end is not a walk
      it++;
      ++position;
    } else {
      it--;
      // Stepping down from the end lands on the largest id, and stepping down from the smallest id
      // reaches the end, as the iterator does.
      position = atEnd                       ? std::prev(model.end())
                 : position == model.begin() ? model.end()
                                             : std::prev(position);
    }
  }
  return ::testing::AssertionSuccess();
}

// Random operations against std::set, over sets made of ranges, removed ids
// and other ids: ids on both sides of 2^32 and of the ranges' ends, ranges
// across 2^32, and containers of all three kinds.
TEST(RSetWrapperTest, ModelCheckAgainstStdSet) {
  std::mt19937_64 rng(20261214);
  // The bases put ids on both sides of 2^32 (k32 - 70000 plus up to 200000 crosses it), inside a
  // high word and near the largest 64-bit value.
  const uint64_t bases[] = {0, k32 - 70000, k32, 7 * k32 + 123456, kAllOnes - 200000};
  RSetWrapper set;
  std::set<uint64_t> model;
  auto randomId = [&]() {
    const uint64_t base = bases[rng() % 5];
    switch (rng() % 4) {
      case 0:
        return base + rng() % 200000;  // sparse: arrays
      case 1:
        return base + rng() % 5000;  // dense in one chunk
      case 2:
        return base + 65536 + rng() % 300;  // narrow
      default: {                            // beside an end of the set's range
        const uint64_t end = rng() % 2 ? set.RangeFirst() : set.RangeLast();
        // Offsets of -3..+3 hit ids just inside and just outside each end; the unsigned arithmetic
        // wraps when an end is below 3.
        return end + rng() % 7 - 3;
      }
    }
  };
  // Start with a range, runs (a second range, listed), a bit set (dense ids
  // in one chunk) and arrays.
  set.SetValidUpTo(20000);
  for (uint64_t id = 1; id <= 20000; ++id) model.insert(id);
  // The 6001 ids across 2^32 are fewer than the fill's 20000, so they are listed in Others as
  // runs.
  RSetWrapper across = RangeOf(k32 - 3000, k32 + 3000, model);
  set.Union(set, across);
  // 7000 draws into a 6000-wide window inside one chunk make that chunk dense enough for a bitset,
  // while the sparse ids spread over 2^30 stay in arrays.
  for (int i = 0; i < 7000; ++i) {
    const uint64_t dense = k32 + 100000 + rng() % 6000;
    const uint64_t sparse = 7 * k32 + rng() % (uint64_t(1) << 30);
    set.Add(dense);
    set.Add(sparse);
    model.insert(dense);
    model.insert(sparse);
  }
  const roaring_statistics_t kinds = Kinds(set.Others());
  ASSERT_GT(kinds.n_array_containers, 0u);
  ASSERT_GT(kinds.n_bitset_containers, 0u);
  ASSERT_GT(kinds.n_run_containers, 0u);
  // The initial fill is still the longest run, so it remains the range.
  ASSERT_EQ(set.RangeLast(), 20000u);

  for (int op = 0; op < 100000; ++op) {
    const unsigned kind = rng() % 1000;
    // About 93% of operations add one id, 6% combine the set with another set, and 1% query one id
    // and now and then clear the set.
    if (kind < 930) {
      const uint64_t id = randomId();
      set.Add(id);
      model.insert(id);
    } else if (kind < 990) {
      RSetWrapper other;
      std::set<uint64_t> otherModel;
      // Cases 0 to 2 seed other with a range; the rest start it empty and rely only on the ids
      // added below.
      switch (rng() % 8) {
        case 0: {  // a fill
          const uint64_t n = 1 + rng() % 25000;
          other.SetValidUpTo(n);
          for (uint64_t id = 1; id <= n; ++id) otherModel.insert(id);
          break;
        }
        case 1: {  // a range across 2^32
          const uint64_t lo = k32 - rng() % 3000;
          other = RangeOf(lo, lo + rng() % 6000, otherModel);
          break;
        }
        case 2: {  // a range beside or inside the set's range
          const uint64_t lo = 1 + rng() % 25000;
          other = RangeOf(lo, lo + rng() % 3000, otherModel);
          break;
        }
        default:
          break;
      }
      for (int i = 0, count = int(rng() % 300); i < count; ++i) {
        const uint64_t id = randomId();
        other.Add(id);
        otherModel.insert(id);
      }
      if (rng() % 4 == 0) {  // remove a few ids from its range
        for (int i = 0; i < 20; ++i) {
          // Ids are drawn from the 4000 above other's range start; erasing one that is not a
          // member changes neither the set nor the model.
          const uint64_t id = other.RangeFirst() + rng() % 4000;
          RSetWrapper one = SetOf({id});
          other.AndNot(other, one);
          otherModel.erase(id);
        }
      }
      ASSERT_TRUE(WellFormed(other));
      std::set<uint64_t> result;
      // Each operation is paired with the equivalent change to model, and Intersect, Union and
      // AndNot are each tried with the set as either operand.
      switch (rng() % 12) {
        case 0:
          set.Intersect(other);
          for (uint64_t id : otherModel) {
            if (model.count(id)) result.insert(id);
          }
          model.swap(result);
          break;
        case 1:
          set.Intersect(other, set);
          for (uint64_t id : otherModel) {
            if (model.count(id)) result.insert(id);
          }
          model.swap(result);
          break;
        case 2:
        case 3:
          set.Union(set, other);
          model.insert(otherModel.begin(), otherModel.end());
          break;
        case 4:
          set.Union(other, set);
          model.insert(otherModel.begin(), otherModel.end());
          break;
        case 5:
        case 6:
        case 7:
          set.AndNot(set, other);
          for (uint64_t id : otherModel) model.erase(id);
          break;
        case 8:
          set.AndNot(other, set);
          for (uint64_t id : otherModel) {
            if (!model.count(id)) result.insert(id);
          }
          model.swap(result);
          break;
        case 9:
          set = other;
          model = otherModel;
          break;
        default:
          set.Add(other);
          model.insert(otherModel.begin(), otherModel.end());
          break;
      }
      ASSERT_TRUE(WellFormed(set)) << op;
    } else {
      const uint64_t id = randomId();
      ASSERT_EQ(set.IsPresent(id), model.count(id) != 0) << id;
      if (rng() % 20 == 0) {
        set.Clear();
        model.clear();
      }
    }
    // The full comparison runs every 5000 operations and once more after the last one.
    if (op % 5000 == 0 || op == 99999) {
      SCOPED_TRACE(op);
      ASSERT_TRUE(WellFormed(set));
      ASSERT_EQ(set.Size(), model.size());
      ASSERT_EQ(set.Min(), model.empty() ? kAllOnes : *model.begin());
      ASSERT_EQ(set.Max(), model.empty() ? 0 : *model.rbegin());
      ASSERT_EQ(Forward(set), std::vector<uint64_t>(model.begin(), model.end()));
      ASSERT_EQ(Backward(set), std::vector<uint64_t>(model.rbegin(), model.rend()));
      ASSERT_TRUE(RandomWalkMatches(set, model, rng));
      RSetWrapper listed;  // the same ids without a range
      for (uint64_t id : model) listed.Add(id);
      // Equality must hold between a set with a range and one with its ids listed, in both
      // argument orders.
      ASSERT_TRUE(set == listed);
      ASSERT_TRUE(listed == set);
      // Swapping the smallest id for kAllOnes - 1 keeps the count equal only while that id is
      // absent, so the inequality must come from the members alone.
      if (!model.empty() && !model.count(kAllOnes - 1)) {  // as many ids, one differs
        RSetWrapper smallest = SetOf({*model.begin()});
        listed.AndNot(listed, smallest);
        listed.Add(kAllOnes - 1);
        ASSERT_FALSE(set == listed);
        ASSERT_FALSE(listed == set);
      }
      Roaring64Map raw;
      // CopyTo must produce exactly the model's ids in ascending order.
      set.CopyTo(raw);
      ASSERT_EQ(raw.cardinality(), model.size());
      ASSERT_TRUE(std::equal(model.begin(), model.end(), raw.begin()));
      // String is compared only on sets of fewer than 5000 ids, to keep the text short.
      if (model.size() < 5000) {
        std::string text = "{";
        for (uint64_t id : model) text += (text.size() > 1 ? "," : "") + std::to_string(id);
        ASSERT_EQ(set.String(), text + "}");
      }
    }
  }
}

// Walks that change direction at random over every kind of container.
TEST(Roaring64MapSetBitBidirectionIteratorTest, RandomStepsMatchTheModel) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 30; ++round) {
    Roaring64Map bitmap;
    std::set<uint64_t> model;
    // The high part is 0, 2^32 or just below 2^32, so runs and arrays land on either side of the
    // high-word boundary.
    const uint64_t high = (round % 3 == 0) ? 0 : (k32 - 65536 * (round % 5));
    for (int i = 0; i < 4; ++i) {  // runs
      const uint64_t from = high + rng() % 400000;
      const uint64_t to = from + rng() % 140000;
      // Roaring64MapFromRange includes both ends, matching the model's loop up to and including
      // 'to'.
      bitmap |= Roaring64MapFromRange(from, to);
      for (uint64_t id = from; id <= to; ++id) model.insert(id);
    }
    for (int i = 0; i < 16000; ++i) {  // a bit set in one chunk, arrays elsewhere
      // Odd draws fill a 6000-wide window in one chunk to make a bitset, and even draws scatter
      // over 3·2^32 to make arrays in several entries.
      const uint64_t id = i % 2 ? high + 600000 + rng() % 6000 : high + rng() % (3 * k32);
      bitmap.add(id);
      model.insert(id);
    }
    const IdBitmap64 ids = IdBitmap64::FromLibrary(bitmap);
    const roaring_statistics_t kinds = Kinds(ids);
    ASSERT_GT(kinds.n_array_containers, 0u);
    ASSERT_GT(kinds.n_bitset_containers, 0u);
    ASSERT_GT(kinds.n_run_containers, 0u);

    // The position on the library's bitmap and the one on the id bitmap
    // take the same steps.
    Roaring64MapSetBitBidirectionIterator it = Roaring64MapBegin(bitmap);
    // Both iterators start at their first id and must stay in step with the model on every step.
    IdBitmap64Iterator own(ids, IdBitmap64Iterator::kBegin);
    auto position = model.begin();
    bool atEnd = false;
    for (int step = 0; step < 20000; ++step) {
      if (rng() % 2) {
        if (atEnd) continue;  // stepping up from the end is not a walk
        ++it;
        ++own;
        ++position;
        atEnd = position == model.end();
      } else {
        --it;
        --own;
        if (atEnd) {
          position = std::prev(model.end());
          atEnd = false;
        } else if (position == model.begin()) {
          atEnd = true;
          position = model.end();
        } else {
          --position;
        }
      }
      ASSERT_EQ(it.AtEnd(), atEnd) << step;
      ASSERT_EQ(own.AtEnd(), atEnd) << step;
      if (!atEnd) {
        ASSERT_EQ(*it, *position) << step;
        ASSERT_EQ(*own, *position) << step;
      }
    }
    std::vector<uint64_t> down;
    // A descending pass from the reverse begin to the reverse end must yield the model in reverse.
    for (auto r = Roaring64MapRBegin(bitmap); r != Roaring64MapREnd(bitmap); --r)
      down.push_back(*r);
    ASSERT_EQ(down, std::vector<uint64_t>(model.rbegin(), model.rend()));
  }
}

TEST(RoaringRangeTest, TheClosedFillHoldsExactlyTheRangeAsRuns) {
  struct Case {
    uint32_t min;
    uint32_t max;
  };
  const std::vector<Case> cases = {{0, 0},         {5, 65536},       {65536, 65536 * 3 - 1},
                                   {65535, 65536}, {0, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu},
                                   {7, 7},         {100, 65536 * 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    Roaring bitmap;
    RoaringAddRange(bitmap, c.min, c.max);
    // Computed in 64 bits because 0..0xFFFFFFFF holds 2^32 ids, which overflows 32 bits.
    EXPECT_EQ(bitmap.cardinality(), uint64_t(c.max) - c.min + 1);
    EXPECT_EQ(bitmap.minimum(), c.min);
    EXPECT_EQ(bitmap.maximum(), c.max);
    // One container per chunk; every chunk the range covers whole is a run.
    const uint32_t chunks = (c.max >> 16) - (c.min >> 16) + 1;
    if (c.max - c.min < (1u << 24)) {  // the library's statistics are slow on huge bitmaps
      roaring_statistics_t stats;
      roaring_bitmap_statistics(&bitmap.roaring, &stats);
      EXPECT_EQ(stats.n_containers, chunks);
      // A chunk the range covers only in part need not be a run, so up to two end chunks are
      // exempt; for 65536..3·65536-1, whole is 0 and both chunks must be runs.
      const uint32_t whole = (c.min & 0xFFFF ? 1 : 0) + ((c.max & 0xFFFF) != 0xFFFF ? 1 : 0);
      EXPECT_GE(stats.n_run_containers + whole, chunks);
    }
  }
  Roaring none;
  // A minimum above the maximum adds nothing.
  RoaringAddRange(none, 10, 9);
  EXPECT_TRUE(none.isEmpty());
  Roaring some;
  some.add(1);
  RoaringAddRange(some, 10, 12);  // added to what it holds
  EXPECT_EQ(some.toString(), "{1,10,11,12}");

  EXPECT_TRUE(Roaring64MapFromRange(9, 8).isEmpty());
  Roaring64Map across = Roaring64MapFromRange(k32 - 2, 2 * k32 + 1);
  // k32 - 2 .. 2·k32 + 1 holds (2·k32 + 1) - (k32 - 2) + 1 = k32 + 4 ids over high words 0, 1 and
  // 2, hence three entries.
  EXPECT_EQ(across.cardinality(), k32 + 4);
  EXPECT_EQ(IdBitmap64::FromLibrary(across).Entries().size(), 3u);
  // A range that ends at all ones must not wrap around.
  Roaring64Map top = Roaring64MapFromRange(kAllOnes - 1, kAllOnes);
  EXPECT_EQ(top.cardinality(), 2u);
  EXPECT_EQ(top.maximum(), kAllOnes);
}

TEST(RoaringRangeTest, TheReverseStepVisitsEveryValueOnce) {
  Roaring bitmap;
  for (uint32_t v : {0u, 3u, 70000u, 0xFFFFFFFFu}) bitmap.add(v);
  RoaringAddRange(bitmap, 200000, 200010);
  roaring_uint32_iterator_t it;
  // The reverse iterator starts at the largest value, 0xFFFFFFFF here, and each decrease moves to
  // the next smaller value until has_value is false.
  roaring_rev_init_iterator(&bitmap.roaring, &it);
  std::vector<uint32_t> down;
  while (it.has_value) {
    down.push_back(it.current_value);
    roaring_decrease_uint32_iterator(&it);
  }
  std::vector<uint32_t> up;
  for (uint32_t v : bitmap) up.push_back(v);
  EXPECT_EQ(down, std::vector<uint32_t>(up.rbegin(), up.rend()));
  Roaring empty;
  roaring_rev_init_iterator(&empty.roaring, &it);
  // An empty bitmap's reverse iterator starts without a value.
  EXPECT_FALSE(it.has_value);
}

}  // namespace
