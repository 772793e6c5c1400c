// CNMessageBase's binary form (layout in CNMessageBase.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/msg/CNMessageCodec.h"

namespace {

// Smallest encodings, used to refuse counts that the input cannot hold
// before anything is allocated for them.
constexpr size_t kMinFieldBytes = 4 + 4 + 2 + 1 + 4;  // header + shortest value
constexpr size_t kMinRecordBytes = 8;

constexpr size_t kTooDeep = SIZE_MAX;

// The bytes of the record's binary form; kTooDeep when records nest deeper
// than the readers accept.
size_t MeasureRecord(const CNMessageBase& record, int depth) {
  if (depth > CNMessageBase::kMaxRecordDepth) return kTooDeep;
  size_t n = 8;
  for (const CNField& f : CNMessageCodec::Fields(record)) {
    n += 11;
    switch (f.kind) {
      case CNFieldKind::kInt64:
        n += 8;
        break;
      case CNFieldKind::kString:
      case CNFieldKind::kBytes:
        n += 4 + f.s.size();
        break;
      case CNFieldKind::kRecord: {
        const size_t sub = MeasureRecord(*f.rec(), depth + 1);
        if (sub == kTooDeep) return kTooDeep;
        n += sub;
        break;
      }
      case CNFieldKind::kRecordList:
        n += 4;
        for (const auto& element : f.recs()) {
          const size_t sub = MeasureRecord(*element, depth + 1);
          if (sub == kTooDeep) return kTooDeep;
          n += sub;
        }
        break;
      case CNFieldKind::kStringList:
        n += 4 + 4 * f.strs().size();
        for (const std::string& s : f.strs()) n += s.size();
        break;
      case CNFieldKind::kUInt32List:
        n += 4 + 4 * f.u32s().size();
        break;
    }
  }
  return n;
}

// Where the encoder writes: the bytes from the cursor to `end`. With a
// string behind it the room grows (the string is resized) when a piece does
// not fit; without one, or past `limit` bytes of form, it cannot.
class Room {
 public:
  Room(unsigned char* start, size_t room) : end(start + room), m_start(start) {}
  Room(std::string& out, size_t at, size_t limit)
      : end(reinterpret_cast<unsigned char*>(&out[0]) + at + std::min(out.size() - at, limit)),
        m_start(reinterpret_cast<unsigned char*>(&out[0]) + at),
        m_out(&out),
        m_at(at),
        m_limit(limit) {}

  // Room for `need` bytes at `p`: the cursor, moved with the bytes when the
  // string had to grow, or null (with `failure` set) when it cannot.
  unsigned char* Grow(unsigned char* p, size_t need) __attribute__((noinline)) {
    if (m_out == nullptr) {
      failure = kCNErrInternal;  // fixed room: the caller measures
      return nullptr;
    }
    const size_t used = static_cast<size_t>(p - m_start);
    if (need > m_limit - used) {
      failure = kCNErrTooLarge;
      return nullptr;
    }
    // At least doubled, so that a large form is zero-filled and moved a
    // bounded number of times.
    const size_t have = static_cast<size_t>(end - m_start);
    const size_t want = std::min(m_limit, std::max(used + need, 2 * have));
    m_out->resize(m_at + want);
    m_start = reinterpret_cast<unsigned char*>(&(*m_out)[0]) + m_at;
    end = m_start + want;
    return m_start + used;
  }

  unsigned char* end;
  int failure = kCNOk;

 private:
  unsigned char* m_start;
  std::string* m_out = nullptr;
  size_t m_at = 0;
  size_t m_limit = 0;
};

unsigned char* Put32(unsigned char* p, uint32_t v) {
  ZoBytes::PutLittle32(p, v);
  return p + 4;
}

// Copies a field's text. Most texts are names, paths and GUIDs of a few
// dozen bytes: fixed-size overlapping moves copy them without a call.
inline void CopyText(void* to, const void* from, size_t n) {
  auto* p = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (n >= 16 && n <= 64) {
    for (size_t at = 0; at + 16 < n; at += 16) std::memcpy(p + at, s + at, 16);
    std::memcpy(p + n - 16, s + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(p, s, 8);
    std::memcpy(p + n - 8, s + n - 8, 8);
  } else if (n != 0) {
    std::memcpy(p, s, n);
  }
}

inline unsigned char* PutBytes(unsigned char* p, const char* s, size_t n) {
  CopyText(p, s, n);
  return p + n;
}

// The longest fixed part of a field: its head and an integer, or a text's
// or a list's length.
constexpr size_t kFieldHeadRoom = 11 + 8;

// Writes the record's binary form at `p` in one pass and returns the cursor
// after it; null when the room cannot hold it (room.failure says why) or
// records nest past kMaxRecordDepth (kCNErrTooDeep). The room for a field's
// fixed part is checked once per field, a text's bytes before they are
// copied. The cursor lives in a register; `end` is read again after a call
// that may have grown the room. Most fields are integers and texts, so the
// loop tests for them first and goes on to the next field at once.
unsigned char* PutRecord(const CNMessageBase& record, unsigned char* p, Room& room, int depth) {
  if (depth > CNMessageBase::kMaxRecordDepth) {
    room.failure = kCNErrTooDeep;
    return nullptr;
  }
  const std::vector<CNField>& fields = CNMessageCodec::Fields(record);
  unsigned char* end = room.end;
  auto fit = [&](size_t need) {
    if (static_cast<size_t>(end - p) >= need) return true;
    p = room.Grow(p, need);
    end = room.end;
    return p != nullptr;
  };
  if (!fit(8)) return nullptr;
  p = Put32(p, record.getTag());
  p = Put32(p, static_cast<uint32_t>(fields.size()));
  const CNField* f = fields.data();
  const CNField* const last = f + fields.size();
  for (; f != last; ++f) {
    if (static_cast<size_t>(end - p) < kFieldHeadRoom && !fit(kFieldHeadRoom)) return nullptr;
    const CNFieldKind kind = f->kind;
    const auto ordinal = static_cast<uint16_t>(f->ordinal);
    ZoBytes::PutLittle32(p, f->slot);
    ZoBytes::PutLittle32(p + 4, f->hash);
    p[8] = static_cast<unsigned char>(ordinal);
    p[9] = static_cast<unsigned char>(ordinal >> 8);
    p[10] = static_cast<unsigned char>(kind);
    p += 11;
    if (kind == CNFieldKind::kInt64) {
      ZoBytes::PutLittle64(p, static_cast<uint64_t>(f->i));
      p += 8;
      continue;
    }
    if (kind == CNFieldKind::kString || kind == CNFieldKind::kBytes) {
      const size_t n = f->s.size();
      if (static_cast<size_t>(end - p) < 4 + n && !fit(4 + n)) return nullptr;
      p = Put32(p, static_cast<uint32_t>(n));
      p = PutBytes(p, f->s.data(), n);
      continue;
    }
    if (kind == CNFieldKind::kRecord) {
      p = PutRecord(*f->rec(), p, room, depth + 1);
      if (p == nullptr) return nullptr;
      end = room.end;
      continue;
    }
    if (kind == CNFieldKind::kRecordList) {
      p = Put32(p, static_cast<uint32_t>(f->recs().size()));
      // The elements lie apart on the heap: the next one's record and its
      // fields are fetched while this one is written.
      const CNRecordVector& recs = f->recs();
      const size_t n = recs.size();
      for (size_t e = 0; e < n; ++e) {
        if (e + 2 < n) __builtin_prefetch(recs[e + 2].get());
        if (e + 1 < n) __builtin_prefetch(CNMessageCodec::Fields(*recs[e + 1]).data());
        p = PutRecord(*recs[e], p, room, depth + 1);
        if (p == nullptr) return nullptr;
      }
      end = room.end;
    } else if (kind == CNFieldKind::kStringList) {
      p = Put32(p, static_cast<uint32_t>(f->strs().size()));
      for (const std::string& s : f->strs()) {
        if (!fit(4 + s.size())) return nullptr;
        p = Put32(p, static_cast<uint32_t>(s.size()));
        p = PutBytes(p, s.data(), s.size());
      }
    } else if (kind == CNFieldKind::kUInt32List) {
      const size_t n = f->u32s().size();
      if (!fit(4 + 4 * n)) return nullptr;
      p = Put32(p, static_cast<uint32_t>(n));
      for (uint32_t v : f->u32s()) p = Put32(p, v);
    }
  }
  return p;
}

class BinaryDecoder {
 public:
  BinaryDecoder(const char* data, size_t size, CNDecodeError& error)
      : m_p(reinterpret_cast<const unsigned char*>(data)), m_end(m_p + size), m_error(error) {}

  bool Fail(int result, const char* text) {
    m_error.result = result;
    m_error.text = text;
    char where[48];
    std::snprintf(where, sizeof(where), " (%zu bytes before the end)",
                  static_cast<size_t>(m_end - m_p));
    m_error.text += where;
    return false;
  }

  size_t Left() const { return static_cast<size_t>(m_end - m_p); }

  bool Get32(uint32_t& v) {
    if (Left() < 4) return Fail(kCNErrMalformed, "truncated record");
    v = ZoBytes::GetLittle32(m_p);
    m_p += 4;
    return true;
  }

  bool GetBytes(std::string& out) {
    uint32_t length = 0;
    if (!Get32(length)) return false;
    if (length > Left()) return Fail(kCNErrMalformed, "a text runs past the end");
    // A string kept from the last decode often has the length already
    // (fixed-size texts such as GUIDs, or the same record read again): the
    // bytes are copied over it. Otherwise cleared and appended, which uses
    // its room and skips the general replace's overlap checks.
    const char* bytes = reinterpret_cast<const char*>(m_p);
    if (out.size() == length) {
      CopyText(&out[0], bytes, length);
    } else {
      out.clear();
      out.append(bytes, length);
    }
    m_p += length;
    return true;
  }

  // The fields after a record's tag, over the record's own fields.
  bool DecodeBody(CNMessageBase& record, int depth) {
    if (depth > CNMessageBase::kMaxRecordDepth) {
      return Fail(kCNErrTooDeep, "records nested deeper than the limit");
    }
    uint32_t count = 0;
    if (!Get32(count)) return false;
    if (count > Left() / kMinFieldBytes)
      return Fail(kCNErrMalformed, "a field count runs past the end");
    std::vector<CNField>& fields = CNMessageCodec::Fields(record);
    if (fields.size() > count) fields.erase(fields.begin() + count, fields.end());
    fields.reserve(count);
    // Room for every field is made above, so the fields stay where they are
    // while new ones are appended.
    CNField* const first = fields.data();
    const size_t kept = fields.size();
    const CNClassSpec* spec = record.getClassSpec();
    const CNFieldSpec* const table = spec ? spec->fields : nullptr;
    const size_t tableSize = spec ? spec->fieldCount : 0;
    size_t hint = 0;
    uint64_t lastKey = 0;
    // The cursor is kept in a register over the loop (the field stores
    // could otherwise alias it) and handed back before anything else reads
    // it: the value decoders and Fail, which says where the fault is.
    const unsigned char* p = m_p;
    const unsigned char* const end = m_end;
    for (uint32_t n = 0; n < count; ++n) {
      if (end - p < 11) {
        m_p = p;
        return Fail(kCNErrMalformed, "truncated field");
      }
      const uint32_t slot = ZoBytes::GetLittle32(p);
      const uint32_t hash = ZoBytes::GetLittle32(p + 4);
      const auto ordinal = static_cast<int16_t>(static_cast<uint16_t>(p[8] | (p[9] << 8)));
      const unsigned kind = p[10];
      p += 11;
      if (kind < 1 || kind > 7) {
        m_p = p;
        return Fail(kCNErrMalformed, "unknown field kind");
      }
      const uint64_t key = (uint64_t{slot} << 32) | hash;
      if (n > 0 && key <= lastKey) {
        m_p = p;
        return Fail(kCNErrMalformed, "fields out of order or repeated");
      }
      lastKey = key;
      if (n >= kept) fields.emplace_back();
      CNField& f = first[n];
      if (f.kind != static_cast<CNFieldKind>(kind)) {
        f = CNField();
        f.kind = static_cast<CNFieldKind>(kind);
      }
      f.slot = slot;
      f.hash = hash;
      f.ordinal = ordinal;
      const CNFieldSpec* known = CNFindKnownField(table, tableSize, slot, hash, hint);
      if (known) {
        if (known->kind != f.kind) {
          m_p = p;
          return Fail(kCNErrStructure, "a field has another kind");
        }
        f.ordinal = known->ordinal;
      }
      // Integers, most fields of most records, without the jump through the
      // value switch.
      if (f.kind == CNFieldKind::kInt64) {
        if (end - p < 8) {
          m_p = p;
          return Fail(kCNErrMalformed, "truncated integer");
        }
        f.i = static_cast<int64_t>(ZoBytes::GetLittle64(p));
        p += 8;
        continue;
      }
      m_p = p;
      if (!DecodeValue(f, known, depth)) return false;
      p = m_p;
    }
    m_p = p;
    return true;
  }

  // The class of a sub-record whose tag is `tag`: for a known field the
  // schema's (looked up once per field into `knownSpec`), refused when the
  // tag is another class's; else the tag's registered class, or none
  // (a generic record).
  __attribute__((always_inline)) bool SubClass(const CNFieldSpec* known, uint32_t tag,
                                               const CNClassSpec*& knownSpec,
                                               const CNClassSpec*& spec) {
    if (known) {
      if (knownSpec == nullptr)
        knownSpec = m_specs.OfClass(known->subNamespace, known->subClassNumber);
      spec = knownSpec;
      if (!spec) return Fail(kCNErrUnknownTag, "the field's record class is not registered");
      if (spec->tag != tag)
        return Fail(kCNErrTagMismatch, "a field holds a record of another class");
    } else {
      spec = m_specs.OfTag(tag);
    }
    return true;
  }

  // Reads a sub-record's tag and makes `out` a record of its class: the
  // one already there when it is of that class (read over by the caller).
  __attribute__((always_inline)) bool SubRecord(const CNFieldSpec* known,
                                                std::unique_ptr<CNMessageBase>& out,
                                                const CNClassSpec*& knownSpec) {
    uint32_t tag = 0;
    if (!Get32(tag)) return false;
    const CNClassSpec* spec = nullptr;
    if (!SubClass(known, tag, knownSpec, spec)) return false;
    CNReuseOrCreate(spec, tag, out);
    return true;
  }

  bool DecodeValue(CNField& f, const CNFieldSpec* known, int depth) {
    switch (f.kind) {
      case CNFieldKind::kInt64:
        if (Left() < 8) return Fail(kCNErrMalformed, "truncated integer");
        f.i = static_cast<int64_t>(ZoBytes::GetLittle64(m_p));
        m_p += 8;
        return true;
      case CNFieldKind::kString:
      case CNFieldKind::kBytes:
        return GetBytes(f.s);
      case CNFieldKind::kRecord: {
        uint32_t tag = 0;
        if (!Get32(tag)) return false;
        const CNClassSpec* knownSpec = nullptr;
        const CNClassSpec* spec = nullptr;
        if (!SubClass(known, tag, knownSpec, spec)) return false;
        // The record the field holds is read over when it is of the class
        // read.
        CNMessageBase* sub = f.rec();
        if (sub == nullptr || sub->getTag() != tag || sub->getClassSpec() != spec) {
          std::unique_ptr<CNMessageBase> made(spec ? spec->create()
                                                   : CNMessageCodec::NewGeneric(tag));
          sub = made.get();
          f.setRec(std::move(made));
        }
        return DecodeBody(*sub, depth + 1);
      }
      case CNFieldKind::kRecordList: {
        uint32_t count = 0;
        if (!Get32(count)) return false;
        if (count > Left() / kMinRecordBytes)
          return Fail(kCNErrMalformed, "a list runs past the end");
        CNRecordVector& recs = f.recs();
        if (recs.size() > count) recs.erase(recs.begin() + count, recs.end());
        recs.resize(count);
        const CNClassSpec* knownSpec = nullptr;
        for (uint32_t n = 0; n < count; ++n) {
          // The elements kept from the last decode lie apart on the heap:
          // the next one's record and its fields are fetched while this one
          // is decoded.
          if (n + 2 < count && recs[n + 2]) __builtin_prefetch(recs[n + 2].get());
          if (n + 1 < count && recs[n + 1]) {
            __builtin_prefetch(CNMessageCodec::Fields(*recs[n + 1]).data());
          }
          if (!SubRecord(known, recs[n], knownSpec) || !DecodeBody(*recs[n], depth + 1)) {
            return false;
          }
        }
        return true;
      }
      case CNFieldKind::kStringList: {
        uint32_t count = 0;
        if (!Get32(count)) return false;
        if (count > Left() / 4) return Fail(kCNErrMalformed, "a list runs past the end");
        std::vector<std::string>& strs = f.strs();
        strs.resize(count);
        for (uint32_t n = 0; n < count; ++n) {
          if (!GetBytes(strs[n])) return false;
        }
        return true;
      }
      case CNFieldKind::kUInt32List: {
        uint32_t count = 0;
        if (!Get32(count)) return false;
        if (count > Left() / 4) return Fail(kCNErrMalformed, "a list runs past the end");
        std::vector<uint32_t>& u32s = f.u32s();
        u32s.resize(count);
        for (uint32_t n = 0; n < count; ++n) {
          u32s[n] = ZoBytes::GetLittle32(m_p);
          m_p += 4;
        }
        return true;
      }
    }
    return Fail(kCNErrMalformed, "unknown field kind");
  }

 private:
  const unsigned char* m_p;
  const unsigned char* m_end;
  CNDecodeError& m_error;
  CNSpecCache m_specs;
};

}  // namespace

size_t CNMessageCodec::BinarySize(const CNMessageBase& record) {
  const size_t size = MeasureRecord(record, 0);
  return size == kTooDeep ? kBinaryTooDeep : size;
}

size_t CNMessageCodec::TryWriteBinary(const CNMessageBase& record, char* out, size_t room) {
  auto* start = reinterpret_cast<unsigned char*>(out);
  Room fixed(start, room);
  const unsigned char* end = PutRecord(record, start, fixed, 0);
  return end == nullptr ? kBinaryNoRoom : static_cast<size_t>(end - start);
}

int CNMessageCodec::WriteBinaryAt(const CNMessageBase& record, std::string& out, size_t at,
                                  size_t limit, size_t& size) {
  size = 0;
  try {
    if (out.size() < at + 8) out.resize(at + 8);
    auto* start = reinterpret_cast<unsigned char*>(&out[at]);
    Room room(out, at, limit);
    const unsigned char* end = PutRecord(record, start, room, 0);
    if (end == nullptr) return room.failure;
    // The string may have moved while it grew.
    size = static_cast<size_t>(end - reinterpret_cast<const unsigned char*>(&out[at]));
    return kCNOk;
  } catch (const std::bad_alloc&) {
    return kCNErrInternal;
  } catch (const std::length_error&) {
    return kCNErrInternal;
  }
}

int CNMessageCodec::ToBinary(const CNMessageBase& record, std::string& out, CNDecodeError& error) {
  // Written into the string's spare capacity, a bounded part of it at first
  // so that a large buffer is not zero-filled for a small record; the room
  // grows by doubling when the form needs more.
  constexpr size_t kFirstRoom = 1024;
  const size_t before = out.size();
  size_t size = 0;
  int result = kCNErrInternal;
  try {
    const size_t spare = out.capacity() - before;
    out.resize(before + std::max(std::min(spare, size_t{4096}), kFirstRoom));
    result = WriteBinaryAt(record, out, before, out.max_size() - before, size);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (result != kCNOk) {
    out.resize(before);
    if (result == kCNErrTooDeep) {
      error = {kCNErrTooDeep, "records nested deeper than the limit"};
    } else {
      error = {kCNErrInternal, "out of memory"};
    }
    return error.result;
  }
  out.resize(before + size);
  return kCNOk;
}

int CNMessageCodec::FromBinary(const char* data, size_t size, CNMessageBase& record,
                               CNDecodeError& error) {
  std::vector<CNField>& fields = Fields(record);
  if (size > CNMessageBase::kMaxBinaryBytes) {
    fields.clear();
    error = {kCNErrTooLarge, "the record is larger than the limit"};
    return error.result;
  }
  try {
    BinaryDecoder decoder(data, size, error);
    uint32_t tag = 0;
    bool ok = decoder.Get32(tag);
    if (ok && tag != record.getTag())
      ok = decoder.Fail(kCNErrTagMismatch, "a record of another class");
    if (ok) ok = decoder.DecodeBody(record, 0);
    if (ok && decoder.Left() != 0) ok = decoder.Fail(kCNErrMalformed, "bytes after the record");
    if (!ok) {
      fields.clear();
      return error.result;
    }
  } catch (const std::bad_alloc&) {
    fields.clear();
    error = {kCNErrInternal, "out of memory"};
    return error.result;
  }
  return kCNOk;
}

std::unique_ptr<CNMessageBase> CNMessageCodec::NewFromBinary(const char* data, size_t size,
                                                             CNDecodeError& error) {
  if (size > CNMessageBase::kMaxBinaryBytes) {
    error = {kCNErrTooLarge, "the record is larger than the limit"};
    return nullptr;
  }
  try {
    BinaryDecoder decoder(data, size, error);
    uint32_t tag = 0;
    if (!decoder.Get32(tag)) return nullptr;
    std::unique_ptr<CNMessageBase> record = CNMessageBase::CreateByTag(tag);
    if (!record) {
      char text[64];
      std::snprintf(text, sizeof(text), "no record class has the tag 0x%08x", tag);
      decoder.Fail(kCNErrUnknownTag, text);
      return nullptr;
    }
    if (!decoder.DecodeBody(*record, 0)) return nullptr;
    if (decoder.Left() != 0) {
      decoder.Fail(kCNErrMalformed, "bytes after the record");
      return nullptr;
    }
    return record;
  } catch (const std::bad_alloc&) {
    error = {kCNErrInternal, "out of memory"};
    return nullptr;
  }
}

// ---- CNMessageBase's binary members.

int CNMessageBase::SerializeBinary(BinaryBuffer& buffer) const {
  buffer.clear();
  CNDecodeError error;
  return CNMessageCodec::ToBinary(*this, buffer.bytes(), error);
}

int CNMessageBase::AppendBinary(std::string& out) const {
  CNDecodeError error;
  return CNMessageCodec::ToBinary(*this, out, error);
}

size_t CNMessageBase::WriteBinary(char* out, size_t room) const {
  const size_t size = CNMessageCodec::TryWriteBinary(*this, out, room);
  return size == CNMessageCodec::kBinaryNoRoom ? 0 : size;
}

int CNMessageBase::UnserializeBinary(const BinaryBuffer& buffer) {
  return UnserializeBinary(buffer.getBuffer(), buffer.getBufferSize());
}

int CNMessageBase::UnserializeBinary(const char* data, size_t size) {
  CNDecodeError error;
  return CNMessageCodec::FromBinary(data, size, *this, error);
}

CZoError CNMessageBase::UnserializeBinaryEx(const char* data, size_t size) {
  CNDecodeError error;
  if (CNMessageCodec::FromBinary(data, size, *this, error) != kCNOk) {
    return CNDecodeErrorToZo(FXLOC, "Cannot read the record's binary form", error);
  }
  return CZoError::Success();
}

std::unique_ptr<CNMessageBase> CNMessageBase::FromBinary(const char* data, size_t size,
                                                         CZoError* why) {
  CNDecodeError error;
  std::unique_ptr<CNMessageBase> record = CNMessageCodec::NewFromBinary(data, size, error);
  if (!record && why) *why = CNDecodeErrorToZo(FXLOC, "Cannot read a record", error);
  return record;
}
