// Declaring a record class from one table.
//
// A record class is a table of its fields, one line each, for example
// (line continuations left out):
//
//   #define IDX_FIELDS_StreamInfo(F)
//     F(jobId,      JobId,      1,  1,  0x9a9b8,  INT64,  _)
//     F(clientName, ClientName, 20, 11, 0xb304f6, STRING, _)
//     F(dbInfo,     DbInfo,     13, 7,  0x2c764c, RECORD, IdxMetadata::IdxDbInfo)
//   IDX_DECLARE_RECORD(Indexing, StreamInfo, 48, 0xd6, 0x3096446e, IDX_FIELDS_StreamInfo)
//
// columns: accessor name, the same capitalised (for set.../has...), slot,
// ordinal, field hash, kind, sub-record class (RECORD / RECORD_LIST) or _.
// In the .cc: IDX_DEFINE_RECORD(Indexing, StreamInfo, IDX_FIELDS_StreamInfo),
// which builds the schema and registers the class at load.
//
// Kinds and what each line generates (Name = the capitalised column):
//   INT64        int64_t name() const; setName(int64_t); hasName(); clearName()
//   UINT32       uint32_t name() const (low 32 bits); setName(uint32_t) stores
//                the value zero-extended in an int64 field; hasName(); clearName()
//   STRING       const std::string& name() const; setName(std::string); has/clear
//   BYTES        as STRING, for raw bytes
//   RECORD       Sub& name() (created when absent); const Sub* findName() const;
//                setName(const Sub&) (a copy); has/clear
//   RECORD_LIST  CNConstRecordList<Sub> name() const; CNRecordList<Sub>
//                mutableName() (the field is created at the first change); has/clear
//   STRING_LIST  const std::vector<std::string>& name() const;
//                std::vector<std::string>& mutableName(); setName(vector); has/clear
//   UINT32_LIST  the same over std::vector<uint32_t>
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/msg/CNMessageBase.h"

// ---- Typed views of a list of sub-records.

template <typename T>
class CNConstRecordList {
 public:
  explicit CNConstRecordList(const CNRecordVector* v) : m_v(v) {}
  size_t size() const { return m_v ? m_v->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const { return static_cast<const T&>(*(*m_v)[i]); }

  class const_iterator {
   public:
    explicit const_iterator(CNRecordVector::const_iterator it) : m_it(it) {}
    const T& operator*() const { return static_cast<const T&>(**m_it); }
    const T* operator->() const { return static_cast<const T*>(m_it->get()); }
    const_iterator& operator++() {
      ++m_it;
      return *this;
    }
    bool operator!=(const const_iterator& o) const { return m_it != o.m_it; }
    bool operator==(const const_iterator& o) const { return m_it == o.m_it; }

   private:
    CNRecordVector::const_iterator m_it;
  };
  const_iterator begin() const { return const_iterator(m_v ? m_v->begin() : kEmpty().begin()); }
  const_iterator end() const { return const_iterator(m_v ? m_v->end() : kEmpty().end()); }

 private:
  static const CNRecordVector& kEmpty() {
    static const CNRecordVector empty;
    return empty;
  }
  const CNRecordVector* m_v;  // null when the field is absent
};

// Borrows the parent record; valid while the parent lives.
template <typename T>
class CNRecordList {
 public:
  CNRecordList(CNMessageBase* parent, int16_t ordinal, uint32_t slot, uint32_t hash)
      : m_parent(parent), m_ordinal(ordinal), m_slot(slot), m_hash(hash) {}

  size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  T& operator[](size_t i) { return static_cast<T&>(*(*list())[i]); }
  const T& operator[](size_t i) const { return view()[i]; }
  // Stores a copy of `value` at the end and returns the stored element.
  T& append(const T& value) {
    CNRecordVector* v = list();
    v->push_back(value.Clone());
    return static_cast<T&>(*v->back());
  }
  // Appends a new empty element.
  T& appendNew() {
    CNRecordVector* v = list();
    v->push_back(std::unique_ptr<CNMessageBase>(new T()));
    return static_cast<T&>(*v->back());
  }
  void clear() {
    if (CNRecordVector* v = m_parent->getlistobject(m_ordinal, m_slot, 0, m_hash, false)) {
      v->clear();
    }
  }
  typename CNConstRecordList<T>::const_iterator begin() const { return view().begin(); }
  typename CNConstRecordList<T>::const_iterator end() const { return view().end(); }

 private:
  CNConstRecordList<T> view() const {
    return CNConstRecordList<T>(m_parent->findlistobject(m_slot, m_hash));
  }
  CNRecordVector* list() { return m_parent->getlistobject(m_ordinal, m_slot, 0, m_hash, true); }
  CNMessageBase* m_parent;
  int16_t m_ordinal;
  uint32_t m_slot;
  uint32_t m_hash;
};

// ---- Schema lines.

#define IDX_REC_KIND_INT64 CNFieldKind::kInt64
#define IDX_REC_KIND_UINT32 CNFieldKind::kInt64
#define IDX_REC_KIND_STRING CNFieldKind::kString
#define IDX_REC_KIND_BYTES CNFieldKind::kBytes
#define IDX_REC_KIND_RECORD CNFieldKind::kRecord
#define IDX_REC_KIND_RECORD_LIST CNFieldKind::kRecordList
#define IDX_REC_KIND_STRING_LIST CNFieldKind::kStringList
#define IDX_REC_KIND_UINT32_LIST CNFieldKind::kUInt32List

#define IDX_REC_SUBNS_INT64(Sub) 0
#define IDX_REC_SUBNS_UINT32(Sub) 0
#define IDX_REC_SUBNS_STRING(Sub) 0
#define IDX_REC_SUBNS_BYTES(Sub) 0
#define IDX_REC_SUBNS_RECORD(Sub) Sub::kNamespace
#define IDX_REC_SUBNS_RECORD_LIST(Sub) Sub::kNamespace
#define IDX_REC_SUBNS_STRING_LIST(Sub) 0
#define IDX_REC_SUBNS_UINT32_LIST(Sub) 0

#define IDX_REC_SUBCLASS_INT64(Sub) 0
#define IDX_REC_SUBCLASS_UINT32(Sub) 0
#define IDX_REC_SUBCLASS_STRING(Sub) 0
#define IDX_REC_SUBCLASS_BYTES(Sub) 0
#define IDX_REC_SUBCLASS_RECORD(Sub) Sub::kClassNumber
#define IDX_REC_SUBCLASS_RECORD_LIST(Sub) Sub::kClassNumber
#define IDX_REC_SUBCLASS_STRING_LIST(Sub) 0
#define IDX_REC_SUBCLASS_UINT32_LIST(Sub) 0

#define IDX_REC_SPEC_LINE(name, Name, slot, ord, hash, KIND, Sub) \
  CNFieldSpec{#name,                                              \
              slot,                                               \
              ord,                                                \
              hash,                                               \
              IDX_REC_KIND_##KIND,                                \
              IDX_REC_SUBNS_##KIND(Sub),                          \
              IDX_REC_SUBCLASS_##KIND(Sub)},

// ---- Accessors.

#define IDX_REC_ACC_COMMON(name, Name, slot, ord, hash)     \
  bool has##Name() const { return isSetField(slot, hash); } \
  void clear##Name() { (void)clearField(slot, hash); /* absent is fine */ }

#define IDX_REC_ACC_INT64(name, Name, slot, ord, hash, Sub)                                      \
  int64_t name() const { return getint64(slot, hash); }                                          \
  void set##Name(int64_t value) { touchField(ord, slot, hash, CNFieldKind::kInt64)->i = value; } \
  IDX_REC_ACC_COMMON(name, Name, slot, ord, hash)

#define IDX_REC_ACC_UINT32(name, Name, slot, ord, hash, Sub)                           \
  uint32_t name() const { return static_cast<uint32_t>(getint64(slot, hash)); }        \
  void set##Name(uint32_t value) {                                                     \
    touchField(ord, slot, hash, CNFieldKind::kInt64)->i = static_cast<int64_t>(value); \
  }                                                                                    \
  IDX_REC_ACC_COMMON(name, Name, slot, ord, hash)

#define IDX_REC_ACC_STRING(name, Name, slot, ord, hash, Sub)                 \
  const std::string& name() const { return getstring(slot, hash); }          \
  void set##Name(std::string value) {                                        \
    touchField(ord, slot, hash, CNFieldKind::kString)->s = std::move(value); \
  }                                                                          \
  IDX_REC_ACC_COMMON(name, Name, slot, ord, hash)

#define IDX_REC_ACC_BYTES(name, Name, slot, ord, hash, Sub)                 \
  const std::string& name() const { return getbytes(slot, hash); }          \
  void set##Name(std::string value) {                                       \
    touchField(ord, slot, hash, CNFieldKind::kBytes)->s = std::move(value); \
  }                                                                         \
  IDX_REC_ACC_COMMON(name, Name, slot, ord, hash)

#define IDX_REC_ACC_RECORD(name, Name, slot, ord, hash, Sub)                                 \
  Sub& name() {                                                                              \
    return *static_cast<Sub*>(                                                               \
        getObjectAccessor(ord, slot, kTag, hash, Sub::kNamespace, Sub::kClassNumber, true)); \
  }                                                                                          \
  const Sub* find##Name() const { return static_cast<const Sub*>(findObject(slot, hash)); }  \
  void set##Name(const Sub& value) { (void)setObjectAccessor(ord, slot, hash, value); }      \
  IDX_REC_ACC_COMMON(name, Name, slot, ord, hash)

#define IDX_REC_ACC_RECORD_LIST(name, Name, slot, ord, hash, Sub)                        \
  CNConstRecordList<Sub> name() const {                                                  \
    return CNConstRecordList<Sub>(findlistobject(slot, hash));                           \
  }                                                                                      \
  CNRecordList<Sub> mutable##Name() { return CNRecordList<Sub>(this, ord, slot, hash); } \
  IDX_REC_ACC_COMMON(name, Name, slot, ord, hash)

#define IDX_REC_ACC_STRING_LIST(name, Name, slot, ord, hash, Sub)                             \
  const std::vector<std::string>& name() const {                                              \
    const std::vector<std::string>* v = findstringlist(slot, hash);                           \
    static const std::vector<std::string> kNone;                                              \
    return v ? *v : kNone;                                                                    \
  }                                                                                           \
  std::vector<std::string>& mutable##Name() { return *getstringlist(ord, slot, hash, true); } \
  void set##Name(std::vector<std::string> value) { mutable##Name() = std::move(value); }      \
  IDX_REC_ACC_COMMON(name, Name, slot, ord, hash)

#define IDX_REC_ACC_UINT32_LIST(name, Name, slot, ord, hash, Sub)                          \
  const std::vector<uint32_t>& name() const {                                              \
    const std::vector<uint32_t>* v = finduint32list(slot, hash);                           \
    static const std::vector<uint32_t> kNone;                                              \
    return v ? *v : kNone;                                                                 \
  }                                                                                        \
  std::vector<uint32_t>& mutable##Name() { return *getuint32list(ord, slot, hash, true); } \
  void set##Name(std::vector<uint32_t> value) { mutable##Name() = std::move(value); }      \
  IDX_REC_ACC_COMMON(name, Name, slot, ord, hash)

#define IDX_REC_ACCESSORS(name, Name, slot, ord, hash, KIND, Sub) \
  IDX_REC_ACC_##KIND(name, Name, slot, ord, hash, Sub)

// Field numbers as named constants, for code that walks fields generically.
#define IDX_REC_FIELD_CONST(name, Name, slot, ord, hash, KIND, Sub) \
  struct Name##Field {                                              \
    static constexpr uint32_t kSlot = slot;                         \
    static constexpr int16_t kOrdinal = ord;                        \
    static constexpr uint32_t kHash = hash;                         \
  };

// ---- Classes.

// Declares class NS::Class. Use at global scope.
#define IDX_DECLARE_RECORD(NS, Class, nsNumber, classNumber, tagNumber, FIELDS) \
  namespace NS {                                                                \
  class Class : public CNMessageBase {                                          \
   public:                                                                      \
    static constexpr uint32_t kNamespace = nsNumber;                            \
    static constexpr uint32_t kClassNumber = classNumber;                       \
    static constexpr uint32_t kTag = tagNumber;                                 \
    static_assert((kTag >> 24) == kNamespace, "tag and namespace disagree");    \
    static const CNClassSpec kSpec;                                             \
    Class() : CNMessageBase(&kSpec) {}                                          \
    Class(const Class&) = default;                                              \
    Class& operator=(const Class&) = default;                                   \
    ~Class() override = default;                                                \
    FIELDS(IDX_REC_FIELD_CONST)                                                 \
    FIELDS(IDX_REC_ACCESSORS)                                                   \
  };                                                                            \
  }

// A class without known fields.
#define IDX_NO_FIELDS(F)

// Defines the schema of NS::Class and registers it. Use at global scope in
// exactly one .cc.
#define IDX_DEFINE_RECORD(NS, Class, FIELDS) IDX_DEFINE_RECORD_I(NS, Class, FIELDS, __COUNTER__)
#define IDX_DEFINE_RECORD_I(NS, Class, FIELDS, n) IDX_DEFINE_RECORD_II(NS, Class, FIELDS, n)
#define IDX_DEFINE_RECORD_II(NS, Class, FIELDS, n)                                              \
  namespace {                                                                                   \
  const CNFieldSpec kIdxRecordFields_##n[] = {FIELDS(IDX_REC_SPEC_LINE) CNFieldSpec{}};         \
  }                                                                                             \
  const CNClassSpec NS::Class::kSpec = {#NS "::" #Class,                                        \
                                        NS::Class::kNamespace,                                  \
                                        NS::Class::kClassNumber,                                \
                                        NS::Class::kTag,                                        \
                                        kIdxRecordFields_##n,                                   \
                                        sizeof(kIdxRecordFields_##n) / sizeof(CNFieldSpec) - 1, \
                                        &CNMessageCreate<NS::Class>};                           \
  namespace {                                                                                   \
  [[maybe_unused]] const bool kIdxRecordRegistered_##n =                                        \
      CNMessageRegistry::Register(&NS::Class::kSpec);                                           \
  }
