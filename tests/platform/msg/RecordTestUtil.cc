/*
 * Fills and compares records for the message tests. FillRecord walks a record's class spec and
 * sets each field from a seed, using hard values: markup, control bytes, bytes that are not UTF-8,
 * NULs and extreme numbers. It can also nest sub-records to a given depth and add fields no schema
 * declares. RecordDiff walks two records field by field and names the first difference, or returns
 * an empty string when they match. The other helpers count fields through nesting, build file-item
 * command lists and check a class's registry entry.
 */
#include "tests/platform/msg/RecordTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace idxtest {

namespace {

// variant % 4 picks one of four texts: plain; markup with UTF-8 accents; CR, LF and control bytes
// with bytes that are not UTF-8; and white space at both ends.
std::string TextFor(const char* name, uint32_t seed, int variant) {
  switch (variant % 4) {
    case 0:
      return std::string("plain ") + name + " " + std::to_string(seed);
    case 1:
      return std::string("<markup & \"quotes\" 'x'> \xc3\xa9t\xc3\xa9 ") + name;
    case 2:
      return std::string("ctl\r\n\x01\x7f bytes \xff\xfe ") + name;
    default:
      return std::string(" \t lead and trail \t ");
  }
}

// Forty bytes following seed * 131 + i * 7 modulo 256, with byte 3 forced to NUL so each value
// holds one. For seed 1 it starts 131, 138, 145, 0.
std::string BytesFor(uint32_t seed) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<char>((seed * 131 + i * 7) & 0xff));
  bytes[3] = '\0';
  return bytes;
}

}  // namespace

void FillRecord(CNMessageBase& record, int subDepth, bool unknown, uint32_t seed) {
  const CNClassSpec* spec = record.getClassSpec();
  // variant steps once per spec field, so neighbouring fields take different cases of the four-way
  // choices. A record without a class spec gets only the unknown fields.
  int variant = static_cast<int>(seed);
  for (size_t n = 0; spec && n < spec->fieldCount; ++n) {
    const CNFieldSpec& f = spec->fields[n];
    ++variant;
    switch (f.kind) {
      case CNFieldKind::kInt64: {
        // For seed 1 the first field has variant 2 and gets 0xfffffffff + 1, a value above 32
        // bits.
        const int64_t values[] = {INT64_MIN + seed, -1 - int64_t{seed},
                                  int64_t{0xfffffffffLL} + seed, int64_t{f.hash} + seed};
        record.setint64(f.ordinal, f.slot, values[variant % 4], f.hash);
        break;
      }
      case CNFieldKind::kString:
        record.setstring(f.ordinal, f.slot, TextFor(f.name, seed, variant), f.hash);
        break;
      case CNFieldKind::kBytes:
        record.setbytes(f.ordinal, f.slot, BytesFor(seed + n), f.hash);
        break;
      case CNFieldKind::kRecord:
        // With subDepth 0, record fields are left unset; otherwise each sub-record is filled one
        // level shallower and one seed higher.
        if (subDepth > 0) {
          CNMessageBase* sub = record.getObjectAccessor(f.ordinal, f.slot, record.getTag(), f.hash,
                                                        f.subNamespace, f.subClassNumber, true);
          if (sub) FillRecord(*sub, subDepth - 1, unknown, seed + 1);
        }
        break;
      case CNFieldKind::kRecordList:
        if (subDepth > 0) {
          CNRecordVector* list = record.getlistobject(f.ordinal, f.slot, 0, f.hash, true);
          // Two elements per list, each made from the field's sub-class and filled at seed + 2 +
          // k; a failed creation ends the list.
          for (int k = 0; list && k < 2; ++k) {
            std::unique_ptr<CNMessageBase> element =
                CNMessageBase::Create(f.subNamespace, f.subClassNumber);
            if (!element) break;
            FillRecord(*element, subDepth - 1, unknown, seed + 2 + k);
            list->push_back(std::move(element));
          }
        }
        break;
      case CNFieldKind::kStringList:
        *record.getstringlist(f.ordinal, f.slot, f.hash, true) = {TextFor(f.name, seed, 1), "",
                                                                  TextFor(f.name, seed, 2)};
        break;
      case CNFieldKind::kUInt32List:
        *record.getuint32list(f.ordinal, f.slot, f.hash, true) = {0, 1, 0xffffffffu, seed};
        break;
    }
  }
  if (unknown) {
    // Slots far above any schema's; hashes no schema uses.
    record.setint64(90, 9001, -42 - int64_t{seed}, 0xabc001);
    record.setstring(91, 9002, TextFor("unknown", seed, variant + 1), 0xabc002);
    record.setbytes(92, 9003, BytesFor(seed), 0xabc003);
    *record.getstringlist(93, 9004, 0xabc004, true) = {"a", TextFor("u", seed, 2)};
    *record.getuint32list(94, 9005, 0xabc005, true) = {7, 0x80000000u};
    if (subDepth > 0) {
      // A registered class in a field its record does not know.
      CNMessageBase* sub = record.getObjectAccessor(95, 9006, 0, 0xabc006, 20, 15, true);
      if (sub) sub->setstring(1, 1, "inner", 0xabc007);
      CNRecordVector* list = record.getlistobject(96, 9007, 0, 0xabc008, true);
      if (list) list->push_back(CNMessageBase::Create(20, 15));
    }
  }
}

// Returns empty when equal. Fields are compared by position, so the same fields in another order
// differ. The first difference wins, prefixed by the record names and field keys on the way down
// to it.
std::string RecordDiff(const CNMessageBase& a, const CNMessageBase& b) {
  char text[160];
  if (a.getTag() != b.getTag()) {
    // snprintf truncates a label longer than 159 bytes instead of overflowing text.
    std::snprintf(text, sizeof(text), "tag 0x%08x vs 0x%08x", a.getTag(), b.getTag());
    return text;
  }
  const size_t n = std::max(a.fieldCount(), b.fieldCount());
  for (size_t i = 0; i < n; ++i) {
    if (i >= a.fieldCount() || i >= b.fieldCount()) {
      return a.getTagName() + ": field counts differ";
    }
    const CNField& x = a.fieldAt(i);
    const CNField& y = b.fieldAt(i);
    std::snprintf(text, sizeof(text), "%s field %u:0x%x (%s)", a.getTagName().c_str(), x.slot,
                  x.hash, CNFieldKindName(x.kind));
    if (x.slot != y.slot || x.hash != y.hash || x.ordinal != y.ordinal || x.kind != y.kind) {
      return std::string(text) + ": key, ordinal or kind differs";
    }
    switch (x.kind) {
      case CNFieldKind::kInt64:
        if (x.i != y.i)
          return std::string(text) + ": " + std::to_string(x.i) + " vs " + std::to_string(y.i);
        break;
      case CNFieldKind::kString:
      case CNFieldKind::kBytes:
        if (x.s != y.s) return std::string(text) + ": [" + x.s + "] vs [" + y.s + "]";
        break;
      case CNFieldKind::kRecord: {
        std::string inner = RecordDiff(*x.rec(), *y.rec());
        if (!inner.empty()) return std::string(text) + " / " + inner;
        break;
      }
      case CNFieldKind::kRecordList:
        if (x.recs().size() != y.recs().size()) return std::string(text) + ": list sizes differ";
        for (size_t k = 0; k < x.recs().size(); ++k) {
          std::string inner = RecordDiff(*x.recs()[k], *y.recs()[k]);
          if (!inner.empty()) return std::string(text) + " [" + std::to_string(k) + "] / " + inner;
        }
        break;
      case CNFieldKind::kStringList:
        if (x.strs() != y.strs()) return std::string(text) + ": string lists differ";
        break;
      case CNFieldKind::kUInt32List:
        if (x.u32s() != y.u32s()) return std::string(text) + ": number lists differ";
        break;
    }
  }
  return "";
}

// Counts the record's own fields plus those of each nested record and record-list element,
// recursively.
size_t CountFields(const CNMessageBase& record) {
  size_t count = record.fieldCount();
  for (size_t i = 0; i < record.fieldCount(); ++i) {
    const CNField& f = record.fieldAt(i);
    if (f.rec()) count += CountFields(*f.rec());
    for (const auto& e : f.recs()) count += CountFields(*e);
  }
  return count;
}

// Makes count commands, each a file item with inode i and a path of pathBytes copies of one
// letter, cycling a to z.
std::unique_ptr<Indexing::IdxCommandList> FileItemCommands(int count, size_t pathBytes) {
  auto list = std::make_unique<Indexing::IdxCommandList>();
  for (int i = 0; i < count; ++i) {
    Indexing::FSItem& fs = list->mutableCommands().appendNew().item().fsItem();
    fs.setInode(i);
    fs.setPath(std::string(pathBytes, static_cast<char>('a' + i % 26)));
  }
  return list;
}

// Lookups by numbers and by tag must reach the same spec, with the expected name and tag. A record
// created from the numbers must report that tag and namespace.
void ExpectRegistered(const ClassNumbers& c) {
  const CNClassSpec* spec = CNMessageRegistry::Find(c.nameSpace, c.classNumber);
  ASSERT_NE(nullptr, spec);
  EXPECT_STREQ(c.name, spec->name);
  EXPECT_EQ(c.tag, spec->tag);
  EXPECT_EQ(spec, CNMessageRegistry::FindByTag(c.tag));
  std::unique_ptr<CNMessageBase> record = CNMessageBase::Create(c.nameSpace, c.classNumber);
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(c.tag, record->getTag());
  EXPECT_EQ(c.nameSpace, record->getNamespace());
}

}  // namespace idxtest
