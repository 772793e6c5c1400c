// CNMessageBase: fields, copies, the class registry.
#include "platform/msg/CNMessageBase.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {

// Both maps point at the same specs: byClass is keyed by ClassKey and byTag by the 32-bit tag.
// Register takes the mutex exclusively and every lookup takes it shared, so lookups can run at the
// same time.
struct Registry {
  std::shared_mutex mutex;
  std::map<uint64_t, const CNClassSpec*> byClass;  // (namespace << 32) | class
  std::unordered_map<uint32_t, const CNClassSpec*> byTag;
  // One formatted line per refused registration, in refusal order; nothing here ever removes a
  // line, and Conflicts() hands out a copy.
  std::vector<std::string> conflicts;
};

// Never destroyed: records may be created and freed by other objects'
// destructors at unload.
Registry& TheRegistry() {
  // A function-local static is initialised once even when threads race on the first call, so every
  // early registration lands in the same registry.
  static Registry* registry = new Registry();
  return *registry;
}

// The namespace goes in the high 32 bits and the class number in the low 32, so distinct pairs
// never share a key; namespace 48 with class 0xd6 gives 0x00000030000000d6.
uint64_t ClassKey(uint32_t nameSpace, uint32_t classNumber) {
  return (uint64_t{nameSpace} << 32) | classNumber;
}

// Orders by slot first and then by hash, which is the order m_fields is kept in; (1, 0x9) sorts
// before (1, 0xa), and both sort before (2, 0x1).
bool FieldLess(const CNField& f, uint32_t slot, uint32_t hash) {
  return f.slot < slot || (f.slot == slot && f.hash < hash);
}

}  // namespace

// Gives the kind attribute used in the text form; a value outside the enumerators falls through
// the switch to "?".
const char* CNFieldKindName(CNFieldKind kind) {
  switch (kind) {
    case CNFieldKind::kInt64:
      return "int64";
    case CNFieldKind::kString:
      return "string";
    case CNFieldKind::kBytes:
      return "bytes";
    case CNFieldKind::kRecord:
      return "record";
    case CNFieldKind::kRecordList:
      return "records";
    case CNFieldKind::kStringList:
      return "strings";
    case CNFieldKind::kUInt32List:
      return "uint32s";
  }
  return "?";
}

// ---- CNClassSpec

const CNFieldSpec* CNClassSpec::FindField(uint32_t slot, uint32_t hash) const {
  // A linear scan in table order, so the schema table need not be sorted; null when no entry
  // matches both slot and hash.
  for (size_t i = 0; i < fieldCount; ++i) {
    if (fields[i].slot == slot && fields[i].hash == hash) return &fields[i];
  }
  return nullptr;
}

// Both the ordinal and the hash must match; when several entries match, the first one in table
// order wins.
const CNFieldSpec* CNClassSpec::FindFieldByOrdinal(int16_t ordinal, uint32_t hash) const {
  for (size_t i = 0; i < fieldCount; ++i) {
    if (fields[i].ordinal == ordinal && fields[i].hash == hash) return &fields[i];
  }
  return nullptr;
}

// Matches on the ordinal alone, so if two schema entries share an ordinal, the earlier one is
// returned.
const CNFieldSpec* CNClassSpec::FindFieldByOrdinal(int16_t ordinal) const {
  for (size_t i = 0; i < fieldCount; ++i) {
    if (fields[i].ordinal == ordinal) return &fields[i];
  }
  return nullptr;
}

// ---- CNMessageRegistry

bool CNMessageRegistry::Register(const CNClassSpec* spec) {
  // A null spec is refused without recording a conflict line.
  if (spec == nullptr) return false;
  Registry& r = TheRegistry();
  std::unique_lock<std::shared_mutex> lock(r.mutex);
  auto byClass = r.byClass.find(ClassKey(spec->nameSpace, spec->classNumber));
  auto byTag = r.byTag.find(spec->tag);
  // Registering the very same spec pointer again is not a conflict; it succeeds and rewrites the
  // same entries.
  const bool classTaken = byClass != r.byClass.end() && byClass->second != spec;
  const bool tagTaken = byTag != r.byTag.end() && byTag->second != spec;
  // The tag's top byte must equal the namespace; tag 0x3096446e has top byte 0x30, which is 48, so
  // it fits namespace 48.
  const bool nsMismatch = (spec->tag >> 24) != spec->nameSpace;
  // When several checks fail, the message names only one of them: a namespace mismatch first, then
  // a taken class number, then a taken tag. snprintf cuts the line at 255 characters.
  if (classTaken || tagTaken || nsMismatch) {
    char line[256];
    std::snprintf(line, sizeof(line), "%s (%u, 0x%x, tag 0x%08x): %s", spec->name, spec->nameSpace,
                  spec->classNumber, spec->tag,
                  nsMismatch   ? "tag outside its namespace"
                  : classTaken ? "class number taken by another class"
                               : "tag taken by another class");
    r.conflicts.emplace_back(line);
    return false;
  }
  // Both maps are written under the same exclusive lock, so a reader never finds a class in one
  // map but not the other.
  r.byClass[ClassKey(spec->nameSpace, spec->classNumber)] = spec;
  r.byTag[spec->tag] = spec;
  return true;
}

// The returned pointer stays usable after the lock is released, because nothing in this file
// removes entries from the maps.
const CNClassSpec* CNMessageRegistry::Find(uint32_t nameSpace, uint32_t classNumber) {
  Registry& r = TheRegistry();
  std::shared_lock<std::shared_mutex> lock(r.mutex);
  auto it = r.byClass.find(ClassKey(nameSpace, classNumber));
  return it == r.byClass.end() ? nullptr : it->second;
}

const CNClassSpec* CNMessageRegistry::FindByTag(uint32_t tag) {
  Registry& r = TheRegistry();
  std::shared_lock<std::shared_mutex> lock(r.mutex);
  auto it = r.byTag.find(tag);
  return it == r.byTag.end() ? nullptr : it->second;
}

// Specs are collected from byTag and then sorted by tag, since the iteration order of an
// unordered_map is unspecified.
std::vector<const CNClassSpec*> CNMessageRegistry::All() {
  Registry& r = TheRegistry();
  std::shared_lock<std::shared_mutex> lock(r.mutex);
  std::vector<const CNClassSpec*> all;
  all.reserve(r.byTag.size());
  for (const auto& entry : r.byTag) all.push_back(entry.second);
  std::sort(all.begin(), all.end(),
            [](const CNClassSpec* a, const CNClassSpec* b) { return a->tag < b->tag; });
  return all;
}

// The copy is made under the shared lock, so callers can read it while other threads go on
// registering.
std::vector<std::string> CNMessageRegistry::Conflicts() {
  Registry& r = TheRegistry();
  std::shared_lock<std::shared_mutex> lock(r.mutex);
  return r.conflicts;
}

// ---- CNField

const CNRecordVector CNField::kNoRecords;
// These shared empties are what the const list accessors return for a field that holds no lists,
// so reading never allocates.
const std::vector<std::string> CNField::kNoStrings;
const std::vector<uint32_t> CNField::kNoNumbers;

// What gets freed depends on m_held, not on kind. Resetting the pointer and the marker afterwards
// means a second call frees nothing.
void CNField::Drop() noexcept {
  if (m_held == Held::kRecord) {
    delete static_cast<CNMessageBase*>(m_rare);
  } else if (m_held == Held::kLists) {
    delete static_cast<Lists*>(m_rare);
  }
  m_rare = nullptr;
  m_held = Held::kNothing;
}

// The new block is allocated before the old value is dropped, so if allocation throws, the field
// keeps what it held. A held sub-record is freed here, which is how a non-const list accessor
// discards one.
void CNField::MakeLists() {
  Lists* made = new Lists();
  if (m_rare != nullptr) Drop();
  m_rare = made;
  m_held = Held::kLists;
}

// The old value is freed first; a null record leaves the field holding nothing.
void CNField::setRec(std::unique_ptr<CNMessageBase> record) {
  if (m_rare != nullptr) Drop();
  if (record) {
    m_rare = record.release();
    m_held = Held::kRecord;
  }
}

// Null unless the field holds a sub-record; held lists are left in place.
std::unique_ptr<CNMessageBase> CNField::takeRec() {
  std::unique_ptr<CNMessageBase> record;
  if (m_held == Held::kRecord) {
    record.reset(static_cast<CNMessageBase*>(m_rare));
    m_rare = nullptr;
    m_held = Held::kNothing;
  }
  return record;
}

// The field drops its own value before taking over other's. Afterwards other holds nothing but
// keeps its slot, hash, ordinal and kind.
CNField& CNField::operator=(CNField&& other) noexcept {
  if (this != &other) {
    if (m_rare != nullptr) Drop();
    slot = other.slot;
    hash = other.hash;
    ordinal = other.ordinal;
    kind = other.kind;
    i = other.i;
    s = std::move(other.s);
    m_held = other.m_held;
    m_rare = other.m_rare;
    other.m_held = Held::kNothing;
    other.m_rare = nullptr;
  }
  return *this;
}

// The copy follows kind, not m_held: only the value of the field's kind is copied. A kInt64 field
// that happens to hold lists copies no lists.
CNField::CNField(const CNField& other)
    : slot(other.slot),
      hash(other.hash),
      ordinal(other.ordinal),
      kind(other.kind),
      i(other.i),
      s(other.s) {
  switch (kind) {
    case CNFieldKind::kRecord:
      // Clone makes the sub-record anew through its class factory, so the copy has the same C++
      // type as the original.
      if (const CNMessageBase* sub = other.rec()) setRec(sub->Clone());
      break;
    case CNFieldKind::kRecordList: {
      const CNRecordVector& from = other.recs();
      // The non-const recs() allocates the lists block on the new field.
      CNRecordVector& to = recs();
      to.reserve(from.size());
      for (const auto& element : from) to.push_back(element->Clone());
      break;
    }
    case CNFieldKind::kStringList:
      strs() = other.strs();
      break;
    case CNFieldKind::kUInt32List:
      u32s() = other.u32s();
      break;
    default:
      break;
  }
}

// The whole copy is built in a temporary first, so if cloning throws partway, *this is unchanged;
// the temporary is then moved in.
CNField& CNField::operator=(const CNField& other) {
  if (this != &other) {
    CNField copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// ---- CNMessageBase

CNMessageBase::CNMessageBase(const CNClassSpec* spec) : m_spec(spec), m_tag(spec->tag) {}

// A schema-less record keeps only its tag: getClassNumber reads 0 for it and getTagName gives the
// tag in hex.
CNMessageBase::CNMessageBase(uint32_t tag) : m_spec(nullptr), m_tag(tag) {}

// Copying m_fields runs CNField's copy constructor on each field, so sub-records and lists are
// deep-copied.
CNMessageBase::CNMessageBase(const CNMessageBase& other)
    : m_spec(other.m_spec), m_tag(other.m_tag), m_fields(other.m_fields) {}

// Only debug builds assert that the tags match; release builds copy the tag and fields regardless.
CNMessageBase& CNMessageBase::operator=(const CNMessageBase& other) {
  if (this != &other) {
    assert(m_tag == other.m_tag);
    m_spec = other.m_spec;
    m_tag = other.m_tag;
    m_fields = other.m_fields;
  }
  return *this;
}

CNMessageBase::~CNMessageBase() = default;

// The factory's raw pointer is adopted by the unique_ptr; an unregistered pair gives null without
// calling any factory.
std::unique_ptr<CNMessageBase> CNMessageBase::Create(uint32_t nameSpace, uint32_t classNumber) {
  const CNClassSpec* spec = CNMessageRegistry::Find(nameSpace, classNumber);
  return std::unique_ptr<CNMessageBase>(spec ? spec->create() : nullptr);
}

std::unique_ptr<CNMessageBase> CNMessageBase::CreateByTag(uint32_t tag) {
  const CNClassSpec* spec = CNMessageRegistry::FindByTag(tag);
  return std::unique_ptr<CNMessageBase>(spec ? spec->create() : nullptr);
}

std::unique_ptr<CNMessageBase> CNMessageBase::Clone() const {
  // With a schema the copy comes from the class factory, so the derived type is kept; without one
  // it is a plain CNMessageBase with the same tag. The fields are deep-copied afterwards.
  std::unique_ptr<CNMessageBase> copy(m_spec ? m_spec->create() : new CNMessageBase(m_tag));
  copy->m_fields = m_fields;
  return copy;
}

// Only the tags are compared. Copying a record onto itself returns true without doing any work.
bool CNMessageBase::CopyFrom(const CNMessageBase& other) {
  if (other.m_tag != m_tag) return false;
  if (this != &other) m_fields = other.m_fields;
  return true;
}

uint32_t CNMessageBase::getClassNumber() const { return m_spec ? m_spec->classNumber : 0; }

// For a schema-less tag 0x3096446e this gives "0x3096446e", ten characters plus the terminator,
// which fits the 16-byte buffer.
std::string CNMessageBase::getTagName() const {
  if (m_spec) return m_spec->name;
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", m_tag);
  return text;
}

// Slot, hash, ordinal and kind must all match before values are compared, so the same value stored
// under another ordinal counts as different.
static bool FieldEquals(const CNField& a, const CNField& b) {
  if (a.slot != b.slot || a.hash != b.hash || a.ordinal != b.ordinal || a.kind != b.kind) {
    return false;
  }
  switch (a.kind) {
    case CNFieldKind::kInt64:
      return a.i == b.i;
    case CNFieldKind::kString:
    case CNFieldKind::kBytes:
      return a.s == b.s;
    case CNFieldKind::kRecord:
      return *a.rec() == *b.rec();
    case CNFieldKind::kRecordList:
      if (a.recs().size() != b.recs().size()) return false;
      for (size_t i = 0; i < a.recs().size(); ++i) {
        if (*a.recs()[i] != *b.recs()[i]) return false;
      }
      return true;
    case CNFieldKind::kStringList:
      return a.strs() == b.strs();
    case CNFieldKind::kUInt32List:
      return a.u32s() == b.u32s();
  }
  return false;
}

// Both field vectors are sorted by (slot, hash), so comparing them position by position is enough.
// The class spec pointer is not compared, only the tag.
bool CNMessageBase::operator==(const CNMessageBase& other) const {
  if (m_tag != other.m_tag || m_fields.size() != other.m_fields.size()) return false;
  for (size_t i = 0; i < m_fields.size(); ++i) {
    if (!FieldEquals(m_fields[i], other.m_fields[i])) return false;
  }
  return true;
}

// A binary search on the (slot, hash) order. The returned pointer points into m_fields, so any
// later insert or erase can invalidate it.
CNField* CNMessageBase::findField(uint32_t slot, uint32_t hash) {
  auto it = std::lower_bound(m_fields.begin(), m_fields.end(), std::make_pair(slot, hash),
                             [](const CNField& f, const std::pair<uint32_t, uint32_t>& k) {
                               return FieldLess(f, k.first, k.second);
                             });
  return (it != m_fields.end() && it->slot == slot && it->hash == hash) ? &*it : nullptr;
}

// Reuses the non-const search, which modifies nothing.
const CNField* CNMessageBase::findField(uint32_t slot, uint32_t hash) const {
  return const_cast<CNMessageBase*>(this)->findField(slot, hash);
}

// The insertion point is found before the schema check and is reused for the insert, which keeps
// m_fields sorted.
CNField* CNMessageBase::touchField(int16_t ordinal, uint32_t slot, uint32_t hash,
                                   CNFieldKind kind) {
  auto it = std::lower_bound(m_fields.begin(), m_fields.end(), std::make_pair(slot, hash),
                             [](const CNField& f, const std::pair<uint32_t, uint32_t>& k) {
                               return FieldLess(f, k.first, k.second);
                             });
  const CNFieldSpec* known = m_spec ? m_spec->FindField(slot, hash) : nullptr;
  // When the schema gives the field another kind, the call returns null and the record is
  // unchanged. A schema field always takes the schema's ordinal, whatever the caller passed.
  if (known && known->kind != kind) return nullptr;
  if (known) ordinal = known->ordinal;
  // A stored field of another kind can only be one the schema does not know, since known kinds
  // were checked above; its old value is freed when the fresh field is moved over it.
  if (it != m_fields.end() && it->slot == slot && it->hash == hash) {
    if (it->kind != kind) {
      // A field the schema does not know changes kind: start it afresh.
      CNField fresh;
      fresh.slot = slot;
      fresh.hash = hash;
      fresh.kind = kind;
      *it = std::move(fresh);
    }
    // The ordinal is refreshed even when the field already existed with the same kind.
    it->ordinal = ordinal;
    return &*it;
  }
  CNField field;
  field.slot = slot;
  field.hash = hash;
  field.ordinal = ordinal;
  field.kind = kind;
  // Inserting at the lower_bound position keeps the order; the vector may reallocate, which
  // invalidates earlier pointers into it.
  return &*m_fields.insert(it, std::move(field));
}

// A single static empty string lets the getters return a const reference for absent fields.
const std::string& CNMessageBase::emptyString() {
  static const std::string empty;
  return empty;
}

bool CNMessageBase::isSetField(uint32_t slot, uint32_t hash) const {
  return findField(slot, hash) != nullptr;
}

// m_fields is sorted by slot rather than ordinal, so this is a linear scan.
bool CNMessageBase::isSet(int16_t ordinal, uint32_t classTag, uint32_t hash) const {
  assert(classTag == 0 || classTag == m_tag);
  (void)classTag;  // checked in debug builds only
  for (const CNField& f : m_fields) {
    if (f.ordinal == ordinal && f.hash == hash) return true;
  }
  return false;
}

// Schema ordinals 1, 7 and 11 plus a stored unknown field with ordinal 20 give 21. No schema and
// no fields give -1 + 1 = 0, and negative ordinals never raise the result.
int CNMessageBase::getNumberOfFields() const {
  int highest = -1;
  if (m_spec) {
    for (size_t i = 0; i < m_spec->fieldCount; ++i) {
      highest = std::max<int>(highest, m_spec->fields[i].ordinal);
    }
  }
  for (const CNField& f : m_fields) highest = std::max<int>(highest, f.ordinal);
  return highest + 1;
}

// The schema is checked first. A stored field unknown to the schema reports set true with an empty
// name; an unknown ordinal clears name and returns false.
bool CNMessageBase::isSet(int16_t ordinal, bool& set, std::string& name) const {
  const CNFieldSpec* known = m_spec ? m_spec->FindFieldByOrdinal(ordinal) : nullptr;
  if (known) {
    name = known->name;
    set = isSetField(known->slot, known->hash);
    return true;
  }
  for (const CNField& f : m_fields) {
    if (f.ordinal == ordinal) {
      name.clear();
      set = true;
      return true;
    }
  }
  set = false;
  name.clear();
  return false;
}

// The kind is checked, so a field stored as a string reads as 0 here rather than as garbage.
int64_t CNMessageBase::getint64(uint32_t slot, uint32_t hash) const {
  const CNField* f = findField(slot, hash);
  return (f && f->kind == CNFieldKind::kInt64) ? f->i : 0;
}

int64_t CNMessageBase::getint64(uint32_t slot, uint32_t classTag, uint32_t hash) const {
  assert(classTag == 0 || classTag == m_tag);
  (void)classTag;  // checked in debug builds only
  return getint64(slot, hash);
}

bool CNMessageBase::setint64(int16_t ordinal, uint32_t slot, int64_t value, uint32_t hash) {
  CNField* f = touchField(ordinal, slot, hash, CNFieldKind::kInt64);
  if (!f) return false;
  f->i = value;
  return true;
}

bool CNMessageBase::setint64(int16_t ordinal, uint32_t slot, int64_t value, uint32_t classTag,
                             uint32_t hash) {
  assert(classTag == 0 || classTag == m_tag);
  (void)classTag;  // checked in debug builds only
  return setint64(ordinal, slot, value, hash);
}

// The reference stays valid only until the field is changed or removed.
const std::string& CNMessageBase::getstring(uint32_t slot, uint32_t hash) const {
  const CNField* f = findField(slot, hash);
  return (f && f->kind == CNFieldKind::kString) ? f->s : emptyString();
}

const std::string& CNMessageBase::getstring(int16_t ordinal, uint32_t slot, uint32_t classTag,
                                            uint32_t hash) const {
  assert(classTag == 0 || classTag == m_tag);
  (void)ordinal;  // the field is found by slot and hash
  (void)classTag;
  return getstring(slot, hash);
}

bool CNMessageBase::setstring(int16_t ordinal, uint32_t slot, const std::string& value,
                              uint32_t hash) {
  CNField* f = touchField(ordinal, slot, hash, CNFieldKind::kString);
  if (!f) return false;
  f->s = value;
  return true;
}

bool CNMessageBase::setstring(int16_t ordinal, uint32_t slot, const std::string& value,
                              uint32_t classTag, uint32_t hash) {
  assert(classTag == 0 || classTag == m_tag);
  (void)classTag;  // checked in debug builds only
  return setstring(ordinal, slot, value, hash);
}

const std::string& CNMessageBase::getbytes(uint32_t slot, uint32_t hash) const {
  const CNField* f = findField(slot, hash);
  return (f && f->kind == CNFieldKind::kBytes) ? f->s : emptyString();
}

bool CNMessageBase::setbytes(int16_t ordinal, uint32_t slot, const std::string& value,
                             uint32_t hash) {
  CNField* f = touchField(ordinal, slot, hash, CNFieldKind::kBytes);
  if (!f) return false;
  f->s = value;
  return true;
}

// For an existing field, the held record's class must equal the requested pair; a schema-less
// sub-record has no spec and so yields null.
CNMessageBase* CNMessageBase::getObjectAccessor(int16_t ordinal, uint32_t slot, uint32_t classTag,
                                                uint32_t hash, uint32_t subNamespace,
                                                uint32_t subClassNumber, bool create) {
  assert(classTag == 0 || classTag == m_tag);
  (void)classTag;  // checked in debug builds only
  if (CNField* f = findField(slot, hash)) {
    if (f->kind != CNFieldKind::kRecord) return nullptr;
    // Callers cast the result to the class they asked for.
    CNMessageBase* sub = f->rec();
    const CNClassSpec* held = sub ? sub->getClassSpec() : nullptr;
    if (!held || held->nameSpace != subNamespace || held->classNumber != subClassNumber) {
      return nullptr;
    }
    return sub;
  }
  if (!create) return nullptr;
  // The schema is checked before anything is created, so a mismatch stores nothing.
  const CNFieldSpec* known = m_spec ? m_spec->FindField(slot, hash) : nullptr;
  if (known && (known->kind != CNFieldKind::kRecord || known->subNamespace != subNamespace ||
                known->subClassNumber != subClassNumber)) {
    return nullptr;
  }
  // An unregistered sub-class gives null before any field is added.
  std::unique_ptr<CNMessageBase> sub = Create(subNamespace, subClassNumber);
  if (!sub) return nullptr;
  // touchField cannot return null here: the field is absent, and a schema entry, if present, was
  // checked to be of kind kRecord.
  CNField* f = touchField(ordinal, slot, hash, CNFieldKind::kRecord);
  f->setRec(std::move(sub));
  return f->rec();
}

const CNMessageBase* CNMessageBase::findObject(uint32_t slot, uint32_t hash) const {
  const CNField* f = findField(slot, hash);
  return (f && f->kind == CNFieldKind::kRecord) ? f->rec() : nullptr;
}

// A field known to the schema accepts only a value whose tag is the schema sub-class's registered
// tag; a field the schema does not know accepts any record. The schema's kind is checked by
// touchField.
bool CNMessageBase::setObjectAccessor(int16_t ordinal, uint32_t slot, uint32_t hash,
                                      const CNMessageBase& value) {
  const CNFieldSpec* known = m_spec ? m_spec->FindField(slot, hash) : nullptr;
  if (known) {
    const CNClassSpec* sub = CNMessageRegistry::Find(known->subNamespace, known->subClassNumber);
    if (!sub || sub->tag != value.getTag()) return false;
  }
  std::unique_ptr<CNMessageBase> copy = value.Clone();  // before touching: value may be ours
  CNField* f = touchField(ordinal, slot, hash, CNFieldKind::kRecord);
  if (!f) return false;
  f->setRec(std::move(copy));
  return true;
}

// An existing field of another kind gives null even with create, and the field is left as it is.
CNRecordVector* CNMessageBase::getlistobject(int16_t ordinal, uint32_t slot, uint32_t classTag,
                                             uint32_t hash, bool create) {
  assert(classTag == 0 || classTag == m_tag);
  (void)classTag;  // checked in debug builds only
  if (CNField* f = findField(slot, hash)) {
    return f->kind == CNFieldKind::kRecordList ? &f->recs() : nullptr;
  }
  if (!create) return nullptr;
  // Null when the schema gives this field another kind.
  CNField* f = touchField(ordinal, slot, hash, CNFieldKind::kRecordList);
  return f ? &f->recs() : nullptr;
}

const CNRecordVector* CNMessageBase::findlistobject(uint32_t slot, uint32_t hash) const {
  const CNField* f = findField(slot, hash);
  return (f && f->kind == CNFieldKind::kRecordList) ? &f->recs() : nullptr;
}

// Follows the same steps as getlistobject for string lists.
std::vector<std::string>* CNMessageBase::getstringlist(int16_t ordinal, uint32_t slot,
                                                       uint32_t hash, bool create) {
  if (CNField* f = findField(slot, hash)) {
    return f->kind == CNFieldKind::kStringList ? &f->strs() : nullptr;
  }
  if (!create) return nullptr;
  CNField* f = touchField(ordinal, slot, hash, CNFieldKind::kStringList);
  return f ? &f->strs() : nullptr;
}

const std::vector<std::string>* CNMessageBase::findstringlist(uint32_t slot, uint32_t hash) const {
  const CNField* f = findField(slot, hash);
  return (f && f->kind == CNFieldKind::kStringList) ? &f->strs() : nullptr;
}

// Follows the same steps as getlistobject for uint32 lists.
std::vector<uint32_t>* CNMessageBase::getuint32list(int16_t ordinal, uint32_t slot, uint32_t hash,
                                                    bool create) {
  if (CNField* f = findField(slot, hash)) {
    return f->kind == CNFieldKind::kUInt32List ? &f->u32s() : nullptr;
  }
  if (!create) return nullptr;
  CNField* f = touchField(ordinal, slot, hash, CNFieldKind::kUInt32List);
  return f ? &f->u32s() : nullptr;
}

const std::vector<uint32_t>* CNMessageBase::finduint32list(uint32_t slot, uint32_t hash) const {
  const CNField* f = findField(slot, hash);
  return (f && f->kind == CNFieldKind::kUInt32List) ? &f->u32s() : nullptr;
}

// The pointer is turned into an index for erase. Later fields shift down, so pointers to them
// become invalid, and the field's destructor frees any sub-record or lists it held.
bool CNMessageBase::clearField(uint32_t slot, uint32_t hash) {
  CNField* f = findField(slot, hash);
  if (!f) return false;
  m_fields.erase(m_fields.begin() + (f - m_fields.data()));
  return true;
}
