/*
 * Records a tree's layout as a flat vector of steps in depth-first order: one record step, then
 * its field steps, with each sub-record's steps inlined after the field that holds it. Take fills
 * the steps, the leaf count and the matchable flag. Match then walks a candidate record against
 * the steps with one cursor and writes each integer or text field's address to the next leaf slot,
 * so the leaf array follows Take's walk order.
 */
#include "web/RecordShape.h"

#include <algorithm>

void RecordShape::Take(const CNMessageBase& record) {
  m_steps.clear();
  m_leaves = 0;
  m_matchable = true;
  TakeRecord(record, m_steps);
}

void RecordShape::TakeRecord(const CNMessageBase& record, std::vector<Step>& steps) {
  // A record step carries the tag in a and the field count in b; its kind is a placeholder that
  // matching never reads.
  steps.push_back(Step{true, false, CNFieldKind::kInt64, 0, record.getTag(),
                       static_cast<uint32_t>(record.fieldCount()), 0});
  for (size_t i = 0; i < record.fieldCount(); ++i) {
    const CNField& field = record.fieldAt(i);
    steps.push_back(Step{false, false, field.kind, field.ordinal, field.slot, field.hash, 0});
    switch (field.kind) {
      case CNFieldKind::kInt64:
      case CNFieldKind::kString:
        // Leaves are counted per element even for a list later described once, so a list of 3
        // pairs with 2 text fields each adds 6 to m_leaves while storing only one element's 3
        // steps.
        ++m_leaves;
        break;
      case CNFieldKind::kRecord:
        if (field.rec() == nullptr) {
          m_matchable = false;
        } else {
          TakeRecord(*field.rec(), steps);
        }
        break;
      case CNFieldKind::kRecordList: {
        const CNRecordVector& list = field.recs();
        const size_t at = steps.size() - 1;
        // The length sits on the list's field step, the last one pushed, and is compared before
        // any element is matched.
        steps[at].length = static_cast<uint32_t>(list.size());
        std::vector<std::vector<Step>> elements(list.size());
        for (size_t e = 0; e < list.size(); ++e) {
          if (list[e] == nullptr) {
            m_matchable = false;
          } else {
            TakeRecord(*list[e], elements[e]);
          }
        }
        bool uniform = !elements.empty() && !elements[0].empty();
        // Index 0 is the element's record step, so only its field steps are checked, and each must
        // be an integer or text leaf.
        for (size_t k = 1; uniform && k < elements[0].size(); ++k) {
          const Step& step = elements[0][k];
          uniform = !step.isRecord &&
                    (step.kind == CNFieldKind::kInt64 || step.kind == CNFieldKind::kString);
        }
        // Every other element must equal the first step by step, tag and field count included; a
        // null element leaves an empty vector, which never equals a non-empty one.
        for (size_t e = 1; uniform && e < elements.size(); ++e) {
          uniform = std::equal(elements[e].begin(), elements[e].end(), elements[0].begin(),
                               elements[0].end());
        }
        steps[at].uniform = uniform;
        if (uniform) {
          steps.insert(steps.end(), elements[0].begin(), elements[0].end());
        } else {
          for (const auto& element : elements)
            steps.insert(steps.end(), element.begin(), element.end());
        }
        break;
      }
      default:
        m_matchable = false;
        break;
    }
  }
}

bool RecordShape::Match(CNMessageBase& record, CNField** leaves) const {
  // A shape never taken, or taken from a record with a null sub-record or an unsupported field
  // kind, matches nothing.
  if (!m_matchable || m_steps.empty()) return false;
  const Step* step = m_steps.data();
  return MatchRecord(record, step, leaves);
}

bool RecordShape::MatchRecord(const CNMessageBase& record, const Step*& step,
                              CNField**& leaves) const {
  // `step` is at the record's own step on entry and past its whole tree on
  // return.
  if (record.getTag() != step->a || record.fieldCount() != step->b) return false;
  ++step;
  for (size_t i = 0; i < record.fieldCount(); ++i) {
    const CNField& field = record.fieldAt(i);
    const Step& want = *step++;
    if (field.slot != want.a || field.hash != want.b || field.kind != want.kind ||
        field.ordinal != want.ordinal) {
      return false;
    }
    switch (field.kind) {
      case CNFieldKind::kInt64:
      case CNFieldKind::kString:
        // The record is the caller's own, not a const one: only this walk
        // sees it as const.
        *leaves++ = const_cast<CNField*>(&field);
        break;
      case CNFieldKind::kRecord:
        if (field.rec() == nullptr || !MatchRecord(*field.rec(), step, leaves)) return false;
        break;
      case CNFieldKind::kRecordList: {
        const CNRecordVector& list = field.recs();
        if (list.size() != want.length) return false;
        if (want.uniform) {
          for (const auto& element : list) {
            if (element == nullptr || !MatchFlat(*element, step, leaves)) return false;
          }
          // Every element was matched against the same single description, so the cursor now skips
          // it: the record step plus its b field steps.
          step += 1 + step->b;
          break;
        }
        for (const auto& element : list) {
          if (element == nullptr || !MatchRecord(*element, step, leaves)) return false;
        }
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Static and handed a cursor by value: the caller reuses one description for every element and
// advances past it itself.
bool RecordShape::MatchFlat(const CNMessageBase& record, const Step* step, CNField**& leaves) {
  const size_t count = record.fieldCount();
  if (record.getTag() != step->a || count != step->b) return false;
  for (size_t i = 0; i < count; ++i) {
    const CNField& field = record.fieldAt(i);
    const Step& want = step[1 + i];
    if (field.slot != want.a || field.hash != want.b || field.kind != want.kind ||
        field.ordinal != want.ordinal) {
      return false;
    }
    *leaves++ = const_cast<CNField*>(&field);  // the caller's own record, see MatchRecord
  }
  return true;
}
