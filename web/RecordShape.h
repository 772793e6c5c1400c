// RecordShape: the layout of a tree of records (each record's class, its
// fields with their kinds and ordinals, its sub-records and the lengths of
// its lists), taken from one record and matched against others. A record
// that matches gives the addresses of its integer and text fields, in the
// order of a depth-first walk, so that a writer who knows the layout can
// store values straight into them without a look-up per field, and refill a
// record it built before without rebuilding it.
//
// The shape is matched field by field on every use, never assumed: a record
// changed by its owner since it was filled (a field added, removed or of
// another kind, a list grown) does not match, and is rebuilt by the caller.
//
// Thread contract: a shape is const after Take and may be matched from any
// thread; the records matched REQUIRE external synchronization.
// Ownership: the shape holds no pointer into the record it was taken from;
// the field addresses Match gives belong to the matched record and stay
// valid until one of its fields (or a sub-record's) is added, removed or
// replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/msg/CNMessageBase.h"

class RecordShape {
 public:
  // Takes the layout of `record`. Fields of the list kinds other than lists
  // of records, and bytes, make a shape that nothing matches (they are not
  // written through leaves).
  void Take(const CNMessageBase& record);
  void Clear() {
    m_steps.clear();
    m_leaves = 0;
  }
  bool empty() const { return m_steps.empty(); }
  // Integer and text fields of a matching record.
  size_t leafCount() const { return m_leaves; }

  // True when `record` has exactly this layout; `leaves` (leafCount entries)
  // then receives the addresses of its integer and text fields. On false the
  // entries are in any state.
  bool Match(CNMessageBase& record, CNField** leaves) const;

 private:
  // One record (tag, fieldCount) or one field (slot, hash, ordinal, kind;
  // for a record list also its length), in walk order.
  // A list whose elements all have one layout without sub-records (a list of
  // name/value pairs) is described once, as its first element, and matched
  // by one loop.
  struct Step {
    bool isRecord;
    bool uniform;  // a record list described by one flat element
    CNFieldKind kind;
    int16_t ordinal;
    uint32_t a;  // a record's tag, a field's slot
    uint32_t b;  // a record's field count, a field's hash
    uint32_t length;
    bool operator==(const Step& o) const {
      return isRecord == o.isRecord && uniform == o.uniform && kind == o.kind &&
             ordinal == o.ordinal && a == o.a && b == o.b && length == o.length;
    }
  };
  void TakeRecord(const CNMessageBase& record, std::vector<Step>& steps);
  bool MatchRecord(const CNMessageBase& record, const Step*& step, CNField**& leaves) const;
  static bool MatchFlat(const CNMessageBase& record, const Step* step, CNField**& leaves);

  std::vector<Step> m_steps;
  size_t m_leaves = 0;
  bool m_matchable = true;
};
