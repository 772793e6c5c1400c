#include "web/RecordShape.h"

void RecordShape::Take(const CNMessageBase& record) {
  m_steps.clear();
  m_leaves = 0;
  m_matchable = true;
  TakeRecord(record);
}

void RecordShape::TakeRecord(const CNMessageBase& record) {
  m_steps.push_back(Step{true, CNFieldKind::kInt64, 0, record.getTag(),
                         static_cast<uint32_t>(record.fieldCount()), 0});
  for (size_t i = 0; i < record.fieldCount(); ++i) {
    const CNField& field = record.fieldAt(i);
    m_steps.push_back(Step{false, field.kind, field.ordinal, field.slot, field.hash, 0});
    switch (field.kind) {
      case CNFieldKind::kInt64:
      case CNFieldKind::kString:
        ++m_leaves;
        break;
      case CNFieldKind::kRecord:
        if (field.rec() == nullptr) {
          m_matchable = false;
        } else {
          TakeRecord(*field.rec());
        }
        break;
      case CNFieldKind::kRecordList: {
        const CNRecordVector& list = field.recs();
        m_steps.back().length = static_cast<uint32_t>(list.size());
        for (const auto& element : list) {
          if (element == nullptr) {
            m_matchable = false;
          } else {
            TakeRecord(*element);
          }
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
