// Record layouts: a record matches the layout taken from another only when
// its whole tree has the same classes, fields, kinds and list lengths, and
// then hands out its integer and text fields in walk order.
#include "web/RecordShape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/records/SearchResultRecords.h"

namespace idxtest {
namespace {

using DM2ContentIndexing::GResultItem;
using DM2ContentIndexing::NameValueMap;

// An item with fields of its own, nested details and a list of entries; the
// entries all have a name and a value, unless `ragged` (then the second
// has a name only, and the list is no longer of one layout).
GResultItem Item(bool ragged) {
  GResultItem item;
  item.setContentId("c");
  item.setAfileId(4);
  item.details().properties().setSubject("s");
  item.details().flags().setIsStub(1);
  for (int i = 0; i < 3; ++i) {
    NameValueMap& entry = item.extraFields().mutableNameValueMaps().appendNew();
    entry.setName("n" + std::to_string(i));
    if (!(ragged && i == 1)) entry.setValue("v");
  }
  return item;
}

TEST(RecordShape, MatchesItsOwnLayoutAndGivesTheLeavesInWalkOrder) {
  for (bool ragged : {false, true}) {
    SCOPED_TRACE(ragged ? "entries of two layouts" : "entries of one layout");
    const GResultItem original = Item(ragged);
    RecordShape shape;
    shape.Take(original);
    ASSERT_EQ(shape.leafCount(), ragged ? 9u : 10u);
    GResultItem copy = original;
    std::vector<CNField*> leaves(shape.leafCount());
    ASSERT_TRUE(shape.Match(copy, leaves.data()));
    // Writing through the leaves changes the copy's values, not its layout.
    for (CNField* leaf : leaves) {
      if (leaf->kind == CNFieldKind::kString) leaf->s += "!";
    }
    EXPECT_EQ(copy.contentId(), "c!");
    EXPECT_EQ(copy.details().properties().subject(), "s!");
    EXPECT_EQ(copy.extraFields().nameValueMaps()[2].name(), "n2!");
    EXPECT_TRUE(shape.Match(copy, leaves.data()));
  }
}

TEST(RecordShape, AnyChangeOfTheTreeFailsTheMatch) {
  using Change = void (*)(GResultItem&);
  struct Case {
    const char* name;
    Change change;
  } cases[] = {
      {"a field added", [](GResultItem& i) { i.setAppId(1); }},
      {"a field removed", [](GResultItem& i) { i.clearAfileId(); }},
      {"a sub-record's field added", [](GResultItem& i) { i.details().flags().setCiStateFlag(1); }},
      {"a sub-record removed", [](GResultItem& i) { i.details().clearProperties(); }},
      {"a list grown", [](GResultItem& i) { i.extraFields().mutableNameValueMaps().appendNew(); }},
      {"a list element's field removed",
       [](GResultItem& i) { i.extraFields().mutableNameValueMaps()[2].clearValue(); }},
      {"a list emptied", [](GResultItem& i) { i.extraFields().mutableNameValueMaps().clear(); }},
  };
  for (bool ragged : {false, true}) {
    const GResultItem original = Item(ragged);
    RecordShape shape;
    shape.Take(original);
    std::vector<CNField*> leaves(shape.leafCount() + 8);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ragged ? ", entries of two layouts" : ""));
      GResultItem changed = original;
      c.change(changed);
      EXPECT_FALSE(shape.Match(changed, leaves.data()));
    }
  }
  // Entries of two layouts in another order.
  RecordShape shape;
  shape.Take(Item(true));
  GResultItem swapped = Item(false);
  swapped.extraFields().mutableNameValueMaps()[0].clearValue();
  std::vector<CNField*> leaves(shape.leafCount() + 8);
  EXPECT_FALSE(shape.Match(swapped, leaves.data()));
  // An empty shape matches nothing.
  EXPECT_FALSE(RecordShape().Match(swapped, leaves.data()));
}

}  // namespace
}  // namespace idxtest
