// CNMessageCodec: the XML and binary encoders and decoders behind
// CNMessageBase. Internal to platform/msg.
//
// Decoders overwrite the target's fields in place, reusing its strings,
// lists and sub-records of the same class, and empty the target when the
// input is refused, so a failed decode leaves the target empty. Every failure comes
// with a CNMessageResult and a text saying what and where.
//
// Thread contract: stateless; the records passed REQUIRE external
// synchronization.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/msg/CNMessageBase.h"

struct CNDecodeError {
  int result = kCNOk;
  std::string text;
};

class CNMessageCodec {
 public:
  // XML.
  static int ToXml(const CNMessageBase& record, bool indent, std::string& out,
                   CNDecodeError& error);
  static int FromXml(const char* xml, size_t size, CNMessageBase& record, CNDecodeError& error);
  // For tests comparing the two XML readers: on, this thread reads every
  // text through a parsed document, never directly from the scan's tags.
  static void ReadXmlThroughDocument(bool on);

  // Binary.
  static int ToBinary(const CNMessageBase& record, std::string& out, CNDecodeError& error);
  // The bytes of the record's binary form; kBinaryTooDeep when records nest
  // deeper than the readers accept.
  static constexpr size_t kBinaryTooDeep = SIZE_MAX;
  static size_t BinarySize(const CNMessageBase& record);
  // Writes the form into `room` bytes at `out` and returns its size, or
  // kBinaryNoRoom (leaving `out` in any state) when it does not fit or
  // records nest too deep: BinarySize then tells which.
  static constexpr size_t kBinaryNoRoom = SIZE_MAX;
  static size_t TryWriteBinary(const CNMessageBase& record, char* out, size_t room);
  // Writes the form into `out` from byte `at` in one pass: the bytes the
  // string already holds there are the room, and the string grows when they
  // do not suffice. Sets `size` to the form's bytes; `out` then holds at
  // least at + size bytes, the rest in any state. kCNErrTooLarge when the
  // form would pass `limit` bytes, kCNErrTooDeep, or kCNErrInternal (out of
  // memory); `out` is then in any state from `at` on.
  static int WriteBinaryAt(const CNMessageBase& record, std::string& out, size_t at, size_t limit,
                           size_t& size);
  static int FromBinary(const char* data, size_t size, CNMessageBase& record, CNDecodeError& error);
  // A record of any registered class; null with `error` set on failure.
  static std::unique_ptr<CNMessageBase> NewFromBinary(const char* data, size_t size,
                                                      CNDecodeError& error);

  // True when sub-records nest deeper than kMaxRecordDepth.
  static bool TooDeep(const CNMessageBase& record);

  // Field vector access for the decoders.
  static std::vector<CNField>& Fields(CNMessageBase& record) { return record.m_fields; }
  static const std::vector<CNField>& Fields(const CNMessageBase& record) { return record.m_fields; }
  static CNMessageBase* NewGeneric(uint32_t tag) { return new CNMessageBase(tag); }
};

// The last registry answers of one decode: a batch nests a few classes
// (a list of commands, each holding an item holding a file-system item), so
// the last few answers, for classes and for tags, answer most lookups
// without the registry's lock. A registered class never changes, and a
// decode reads the registry as it was when it started.
class CNSpecCache {
 public:
  const CNClassSpec* OfClass(uint32_t nameSpace, uint32_t classNumber) {
    const uint64_t key = (uint64_t{nameSpace} << 32) | classNumber;
    for (size_t i = 0; i < m_classes.used; ++i) {
      if (m_classes.keys[i] == key) return m_classes.specs[i];
    }
    return m_classes.Keep(key, CNMessageRegistry::Find(nameSpace, classNumber));
  }
  const CNClassSpec* OfTag(uint32_t tag) {
    for (size_t i = 0; i < m_tags.used; ++i) {
      if (m_tags.keys[i] == tag) return m_tags.specs[i];
    }
    return m_tags.Keep(tag, CNMessageRegistry::FindByTag(tag));
  }

 private:
  static constexpr size_t kKept = 8;
  // Answers, null ones too, the oldest replaced first once all are used.
  struct Answers {
    uint64_t keys[kKept] = {};
    const CNClassSpec* specs[kKept] = {};
    size_t used = 0;
    size_t next = 0;
    const CNClassSpec* Keep(uint64_t key, const CNClassSpec* spec) {
      keys[next] = key;
      specs[next] = spec;
      if (used < kKept) ++used;
      next = (next + 1) % kKept;
      return spec;
    }
  };
  Answers m_classes;
  Answers m_tags;
};

// The schema's field (slot, hash). Fields arrive in slot order and tables
// list them mostly so, skipping the fields a record does not hold: the
// search starts at the line after the last match and wraps around, so a
// record costs about one pass over its table.
// `fields` and `n` are the class's table (null and 0 for a class without
// schema), read from the class once per record by the caller.
inline const CNFieldSpec* CNFindKnownField(const CNFieldSpec* fields, size_t n, uint32_t slot,
                                           uint32_t hash, size_t& hint) {
  for (size_t i = hint; i < n; ++i) {
    if (fields[i].slot == slot && fields[i].hash == hash) {
      hint = i + 1;
      return &fields[i];
    }
  }
  for (size_t i = 0; i < hint && i < n; ++i) {
    if (fields[i].slot == slot && fields[i].hash == hash) {
      hint = i + 1;
      return &fields[i];
    }
  }
  return nullptr;
}

// Makes `out` hold a record of `spec`'s class (generic when null) with tag
// `tag`: a record already there of that class is kept, to be overwritten by
// the decoder, so that decoding into the same record again reuses its parts.
inline void CNReuseOrCreate(const CNClassSpec* spec, uint32_t tag,
                            std::unique_ptr<CNMessageBase>& out) {
  if (out && out->getTag() == tag && out->getClassSpec() == spec) return;
  out.reset(spec ? spec->create() : CNMessageCodec::NewGeneric(tag));
}

// Makes the CZoError (code 22) that the *Ex operations return.
CZoError CNDecodeErrorToZo(const FXCodeLocation& location, const char* what,
                           const CNDecodeError& error);
