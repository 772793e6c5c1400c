// CNMessageBase: the message record, the unit of every request, reply and
// stored record of the system.
//
// A record has a class, known by (namespace, class number) and by its 32-bit
// tag (the namespace in the top byte). Its fields are keyed by (slot, field
// hash); each field keeps the ordinal it was set with and holds one value of
// a CNFieldKind. The schema of a class (CNClassSpec) names its known fields;
// fields the schema does not know are kept and written out again, so records
// pass through whole.
//
// Record classes (platform/records/) derive from CNMessageBase, add no state,
// and are declared as one table each (see CNRecordDefine.h); a registry maps
// (namespace, class) and tag to the class's schema and factory, so that
// readers create the right class for a tag.
//
// Text form (serialize/unserialize, dumpXmlToFile/readXmlFromFile): XML,
//   <record tag="0x3096446e" class="Indexing::StreamInfo">
//     <field slot="1" hash="0x9a9b8" ord="1" kind="int64">42</field>
//     <field slot="20" hash="0xb304f6" ord="11" kind="string">client</field>
//     <field slot="13" hash="0x2c764c" ord="7" kind="record"><record .../></field>
//   </record>
// kinds: int64 (decimal), string (text; base64 with enc="base64" when the
// text is not plain UTF-8 without control characters), bytes (base64),
// record (one <record>), records (<record>s), strings (<v>s), uint32s (<v>s).
// The class attribute is informative; the tag decides. Parsing refuses a
// document type declaration, more than kMaxXmlBytes of text, records nested
// deeper than kMaxRecordDepth, bytes around the record, NULs and characters
// XML forbids (also as references), undeclared entities and duplicate
// attributes; structure that can never be a record is refused before a
// document is built (see CNXmlScan.h).
//
// Binary form (SerializeBinary/UnserializeBinary), deterministic and
// little-endian; fields in ascending (slot, hash) order:
//   record := u32 tag, u32 fieldCount, field*
//   field  := u32 slot, u32 hash, i16 ordinal, u8 kind, value
//   value  := int64: i64 | string, bytes: u32 length, bytes
//           | record: record | records: u32 count, record*
//           | strings: u32 count, (u32 length, bytes)* | uint32s: u32 count, u32*
//
// A failed unserialize leaves the record empty (no fields) and returns a
// non-zero CNMessageResult; the *Ex forms also return a CZoError (code 22)
// whose message says what was wrong and where.
//
// Thread contract: a record REQUIRES external synchronization; distinct
// records may be used on distinct threads. The registry is safe for
// concurrent access.
// Ownership: sub-records and list elements belong to their parent; pointers
// and references to them stay valid until the field is cleared, replaced or
// the parent is destroyed or unserialized into. Copies are deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/msg/BinaryBuffer.h"

class CZoFile;
class CNMessageBase;

// What a field holds. The numbers are part of the binary form.
enum class CNFieldKind : uint8_t {
  kInt64 = 1,
  kString = 2,
  kBytes = 3,
  kRecord = 4,
  kRecordList = 5,
  kStringList = 6,
  kUInt32List = 7,
};
const char* CNFieldKindName(CNFieldKind kind);

// Results of the int-returning operations; 0 is success.
enum CNMessageResult : int {
  kCNOk = 0,
  kCNErrMalformed = 3,    // not well-formed XML / truncated or corrupt binary
  kCNErrStructure = 4,    // well-formed but not a record of the expected shape
  kCNErrTooLarge = 5,     // input beyond kMaxXmlBytes / kMaxBinaryBytes
  kCNErrTooDeep = 6,      // records nested deeper than kMaxRecordDepth
  kCNErrTagMismatch = 7,  // a record of another class than expected
  kCNErrUnknownTag = 8,   // a tag no class is registered for, where one is needed
  kCNErrIO = 9,           // the file could not be read or written
  kCNErrInternal = 10,    // out of memory or an unexpected library failure
};

// One known field of a class.
struct CNFieldSpec {
  const char* name;  // as library code names it, e.g. "jobId"
  uint32_t slot;
  int16_t ordinal;
  uint32_t hash;  // 24-bit field hash, copied, never computed
  CNFieldKind kind;
  // For kRecord and kRecordList: the class of the sub-record (else 0, 0).
  uint32_t subNamespace;
  uint32_t subClassNumber;
};

// One record class: identity, schema and factory.
struct CNClassSpec {
  const char* name;      // "Indexing::StreamInfo"
  uint32_t nameSpace;    // 48
  uint32_t classNumber;  // 0xd6
  uint32_t tag;          // 0x3096446e, copied, never computed
  const CNFieldSpec* fields;
  size_t fieldCount;
  CNMessageBase* (*create)();  // a new, empty record of this class

  const CNFieldSpec* FindField(uint32_t slot, uint32_t hash) const;
  const CNFieldSpec* FindFieldByOrdinal(int16_t ordinal, uint32_t hash) const;
  const CNFieldSpec* FindFieldByOrdinal(int16_t ordinal) const;
};

// The process-wide map of record classes. Record classes register at load;
// later registrations (tests) are allowed.
class CNMessageRegistry {
 public:
  // False, and nothing changes, when the tag or the (namespace, class) is
  // already taken by another class.
  static bool Register(const CNClassSpec* spec);
  static const CNClassSpec* Find(uint32_t nameSpace, uint32_t classNumber);
  static const CNClassSpec* FindByTag(uint32_t tag);
  // Every registered class, in tag order.
  static std::vector<const CNClassSpec*> All();
  // Registrations refused since load (conflicting tables); tests check it.
  static std::vector<std::string> Conflicts();
};

// A list of sub-records, held by value (each element a heap record of its
// class, owned by the list).
using CNRecordVector = std::vector<std::unique_ptr<CNMessageBase>>;

// One stored field. Library code uses the generated accessors; this is for
// generic walks (tests, dumps).
//
// Integers and texts are nearly every field of every record, and decoders
// and encoders walk the fields in arrays: they are held in place, and the
// values of the rarer kinds behind one pointer that only fields of those
// kinds allocate, so that a field fills one cache line. A sub-record is
// pointed to directly (a list of commands reaches each command's items in
// one step, as before); the lists share one block. What the pointer owns is
// kept beside it, so a `kind` changed by hand never frees the wrong thing.
// The const accessors read as null or empty when nothing is held; the
// non-const list accessors allocate on first use.
struct CNField {
  uint32_t slot = 0;
  uint32_t hash = 0;
  int16_t ordinal = 0;
  CNFieldKind kind = CNFieldKind::kInt64;

 private:
  enum class Held : uint8_t { kNothing, kRecord, kLists };
  Held m_held = Held::kNothing;  // what m_rare owns

 public:
  int64_t i = 0;  // kInt64
  std::string s;  // kString, kBytes

  // kRecord
  const CNMessageBase* rec() const {
    return m_held == Held::kRecord ? static_cast<const CNMessageBase*>(m_rare) : nullptr;
  }
  CNMessageBase* rec() {
    return m_held == Held::kRecord ? static_cast<CNMessageBase*>(m_rare) : nullptr;
  }
  // Replaces whatever the field held by `record`.
  void setRec(std::unique_ptr<CNMessageBase> record);
  // Hands the sub-record over to the caller; the field then holds nothing.
  std::unique_ptr<CNMessageBase> takeRec();
  // kRecordList
  const CNRecordVector& recs() const { return m_held == Held::kLists ? lists()->recs : kNoRecords; }
  CNRecordVector& recs() { return heldLists().recs; }
  // kStringList
  const std::vector<std::string>& strs() const {
    return m_held == Held::kLists ? lists()->strs : kNoStrings;
  }
  std::vector<std::string>& strs() { return heldLists().strs; }
  // kUInt32List
  const std::vector<uint32_t>& u32s() const {
    return m_held == Held::kLists ? lists()->u32s : kNoNumbers;
  }
  std::vector<uint32_t>& u32s() { return heldLists().u32s; }

  CNField() = default;
  // Copies the value of the field's kind only.
  CNField(const CNField& other);
  CNField& operator=(const CNField& other);
  CNField(CNField&& other) noexcept
      : slot(other.slot),
        hash(other.hash),
        ordinal(other.ordinal),
        kind(other.kind),
        m_held(other.m_held),
        i(other.i),
        s(std::move(other.s)),
        m_rare(other.m_rare) {
    other.m_held = Held::kNothing;
    other.m_rare = nullptr;
  }
  CNField& operator=(CNField&& other) noexcept;
  ~CNField() {
    if (m_rare != nullptr) Drop();
  }

 private:
  struct Lists {
    CNRecordVector recs;
    std::vector<std::string> strs;
    std::vector<uint32_t> u32s;
  };
  const Lists* lists() const { return static_cast<const Lists*>(m_rare); }
  // The lists, made when the field holds none (dropping a sub-record).
  Lists& heldLists() {
    if (m_held != Held::kLists) MakeLists();
    return *static_cast<Lists*>(m_rare);
  }
  void MakeLists();
  // Frees what m_rare owns.
  void Drop() noexcept;
  static const CNRecordVector kNoRecords;
  static const std::vector<std::string> kNoStrings;
  static const std::vector<uint32_t> kNoNumbers;

  void* m_rare = nullptr;  // a CNMessageBase or Lists, as m_held says
};
static_assert(sizeof(CNField) <= 64, "a field is meant to fill at most one cache line");

class CNMessageBase {
 public:
  // Bounds of the parsers.
  static constexpr size_t kMaxXmlBytes = 64u << 20;
  static constexpr size_t kMaxBinaryBytes = 256u << 20;
  static constexpr int kMaxRecordDepth = 64;

  virtual ~CNMessageBase();

  // A new empty record of the class, of its registered C++ type; null when
  // no class is registered for the numbers.
  static std::unique_ptr<CNMessageBase> Create(uint32_t nameSpace, uint32_t classNumber);
  static std::unique_ptr<CNMessageBase> CreateByTag(uint32_t tag);
  // A deep copy, of the same C++ type.
  std::unique_ptr<CNMessageBase> Clone() const;
  // Replaces this record's fields by a deep copy of `other`'s. Refused
  // (false, nothing changes) when the classes differ.
  bool CopyFrom(const CNMessageBase& other);

  // Identity.
  uint32_t getTag() const { return m_tag; }
  uint32_t getTagID() const { return m_tag; }
  uint32_t getNamespace() const { return m_tag >> 24; }
  uint32_t getClassNumber() const;
  // The class name, or the tag in hex for a class without schema.
  std::string getTagName() const;
  const CNClassSpec* getClassSpec() const { return m_spec; }

  // Removes every field.
  void clear() { m_fields.clear(); }
  bool empty() const { return m_fields.empty(); }
  size_t fieldCount() const { return m_fields.size(); }
  // The i-th stored field in (slot, hash) order.
  const CNField& fieldAt(size_t i) const { return m_fields[i]; }

  // Deep equality: same tag, same fields with the same values.
  bool operator==(const CNMessageBase& other) const;
  bool operator!=(const CNMessageBase& other) const { return !(*this == other); }

  // ---- Field access by (slot, hash). The class tag argument of the long
  // forms is this record's tag, or 0 (not checked); it is checked in debug
  // builds.
  bool isSetField(uint32_t slot, uint32_t hash) const;
  // Presence by ordinal and hash.
  bool isSet(int16_t ordinal, uint32_t classTag, uint32_t hash) const;
  // For ordinal walks: 1 + the highest ordinal of the schema and of the
  // stored fields (0 for an empty class without schema).
  int getNumberOfFields() const;
  // True when the ordinal names a field of the schema or a stored field;
  // `set` says whether it holds a value, `name` its schema name ("" if none).
  bool isSet(int16_t ordinal, bool& set, std::string& name) const;

  // An unset or non-integer field reads as 0.
  int64_t getint64(uint32_t slot, uint32_t hash) const;
  int64_t getint64(uint32_t slot, uint32_t classTag, uint32_t hash) const;
  // Setters return false (and store nothing) when the schema gives the field
  // another kind.
  bool setint64(int16_t ordinal, uint32_t slot, int64_t value, uint32_t hash);
  bool setint64(int16_t ordinal, uint32_t slot, int64_t value, uint32_t classTag, uint32_t hash);

  // An unset or non-string field reads as "".
  const std::string& getstring(uint32_t slot, uint32_t hash) const;
  const std::string& getstring(int16_t ordinal, uint32_t slot, uint32_t classTag,
                               uint32_t hash) const;
  bool setstring(int16_t ordinal, uint32_t slot, const std::string& value, uint32_t hash);
  bool setstring(int16_t ordinal, uint32_t slot, const std::string& value, uint32_t classTag,
                 uint32_t hash);

  const std::string& getbytes(uint32_t slot, uint32_t hash) const;
  bool setbytes(int16_t ordinal, uint32_t slot, const std::string& value, uint32_t hash);

  // The sub-record of a field. With `create`, an absent field is created
  // holding a new record of (subNamespace, subClassNumber); without it an
  // absent field gives null. Null also when the field holds another kind or
  // a record of another class, or the class is not registered.
  CNMessageBase* getObjectAccessor(int16_t ordinal, uint32_t slot, uint32_t classTag, uint32_t hash,
                                   uint32_t subNamespace, uint32_t subClassNumber, bool create);
  const CNMessageBase* findObject(uint32_t slot, uint32_t hash) const;
  // Stores a deep copy of `value` as the field's sub-record.
  bool setObjectAccessor(int16_t ordinal, uint32_t slot, uint32_t hash, const CNMessageBase& value);

  // The list of sub-records of a field; with `create` an absent field is
  // created empty. Elements appended must be of the schema's class.
  CNRecordVector* getlistobject(int16_t ordinal, uint32_t slot, uint32_t classTag, uint32_t hash,
                                bool create);
  const CNRecordVector* findlistobject(uint32_t slot, uint32_t hash) const;

  std::vector<std::string>* getstringlist(int16_t ordinal, uint32_t slot, uint32_t hash,
                                          bool create);
  const std::vector<std::string>* findstringlist(uint32_t slot, uint32_t hash) const;
  std::vector<uint32_t>* getuint32list(int16_t ordinal, uint32_t slot, uint32_t hash, bool create);
  const std::vector<uint32_t>* finduint32list(uint32_t slot, uint32_t hash) const;

  // Removes one field; false when it was not set.
  bool clearField(uint32_t slot, uint32_t hash);

  // ---- XML text.
  // `indent` true writes one element per line (files meant for people);
  // false writes the compact form that goes to the central server.
  int serialize(std::string& out, bool indent) const;
  CZoError serializeEx(std::string& out, bool indent) const;
  // Replaces the whole content by the record in `xml`, whose tag must be this
  // record's. On failure the record is left empty.
  int unserialize(const std::string& xml);
  int unserialize(const char* xml, size_t size);
  CZoError unserializeEx(const char* xml, size_t size);
  // The indented text written at the file's position; 0 or a CNMessageResult.
  int dumpXmlToFile(CZoFile& file) const;
  // Reads from the file's position to its end and unserializes it: more than
  // kMaxXmlBytes is kCNErrTooLarge, no memory for the text kCNErrInternal.
  int readXmlFromFile(CZoFile& file);

  // ---- Binary form.
  // Replaces the buffer's content by this record's binary form.
  int SerializeBinary(BinaryBuffer& buffer) const;
  // Appends the binary form to `out`; on failure `out` is unchanged.
  int AppendBinary(std::string& out) const;
  // Writes the binary form into the `room` bytes at `out` and returns its
  // size, for writers that keep their own buffer; 0 when it does not fit or
  // cannot be encoded (AppendBinary then says why). The bytes at `out` are
  // then in any state.
  size_t WriteBinary(char* out, size_t room) const;
  // Replaces the whole content by the record in the buffer, whose tag must be
  // this record's and which must fill the buffer exactly.
  int UnserializeBinary(const BinaryBuffer& buffer);
  int UnserializeBinary(const char* data, size_t size);
  CZoError UnserializeBinaryEx(const char* data, size_t size);
  // Reads a whole record of any registered class from binary form.
  static std::unique_ptr<CNMessageBase> FromBinary(const char* data, size_t size,
                                                   CZoError* why = nullptr);

 protected:
  explicit CNMessageBase(const CNClassSpec* spec);
  // A record of a class without schema, kept only to be written again.
  explicit CNMessageBase(uint32_t tag);
  // Deep copies for the record classes' own copy operations.
  CNMessageBase(const CNMessageBase& other);
  CNMessageBase& operator=(const CNMessageBase& other);

  // For the generated accessors.
  CNField* findField(uint32_t slot, uint32_t hash);
  const CNField* findField(uint32_t slot, uint32_t hash) const;
  // Finds or creates the field; null when the schema gives it another kind.
  CNField* touchField(int16_t ordinal, uint32_t slot, uint32_t hash, CNFieldKind kind);
  static const std::string& emptyString();

 private:
  friend class CNMessageCodec;

  const CNClassSpec* m_spec;  // null for a class without schema
  uint32_t m_tag;
  std::vector<CNField> m_fields;  // sorted by (slot, hash)
};

// Builds the class spec's factory: a new T.
template <typename T>
CNMessageBase* CNMessageCreate() {
  return new T();
}
