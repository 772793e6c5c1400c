// CNMessageBase's binary form (layout in CNMessageBase.h).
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
        const size_t sub = MeasureRecord(*f.rec, depth + 1);
        if (sub == kTooDeep) return kTooDeep;
        n += sub;
        break;
      }
      case CNFieldKind::kRecordList:
        n += 4;
        for (const auto& element : f.recs) {
          const size_t sub = MeasureRecord(*element, depth + 1);
          if (sub == kTooDeep) return kTooDeep;
          n += sub;
        }
        break;
      case CNFieldKind::kStringList:
        n += 4 + 4 * f.strs.size();
        for (const std::string& s : f.strs) n += s.size();
        break;
      case CNFieldKind::kUInt32List:
        n += 4 + 4 * f.u32s.size();
        break;
    }
  }
  return n;
}

// Writers into room measured by MeasureRecord.
unsigned char* Put32(unsigned char* p, uint32_t v) {
  ZoBytes::PutLittle32(p, v);
  return p + 4;
}

unsigned char* PutText(unsigned char* p, const std::string& text) {
  p = Put32(p, static_cast<uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

unsigned char* PutRecord(const CNMessageBase& record, unsigned char* p) {
  const std::vector<CNField>& fields = CNMessageCodec::Fields(record);
  p = Put32(p, record.getTag());
  p = Put32(p, static_cast<uint32_t>(fields.size()));
  for (const CNField& f : fields) {
    p = Put32(p, f.slot);
    p = Put32(p, f.hash);
    const auto ordinal = static_cast<uint16_t>(f.ordinal);
    p[0] = static_cast<unsigned char>(ordinal);
    p[1] = static_cast<unsigned char>(ordinal >> 8);
    p[2] = static_cast<unsigned char>(f.kind);
    p += 3;
    switch (f.kind) {
      case CNFieldKind::kInt64:
        ZoBytes::PutLittle64(p, static_cast<uint64_t>(f.i));
        p += 8;
        break;
      case CNFieldKind::kString:
      case CNFieldKind::kBytes:
        p = PutText(p, f.s);
        break;
      case CNFieldKind::kRecord:
        p = PutRecord(*f.rec, p);
        break;
      case CNFieldKind::kRecordList:
        p = Put32(p, static_cast<uint32_t>(f.recs.size()));
        for (const auto& element : f.recs) p = PutRecord(*element, p);
        break;
      case CNFieldKind::kStringList:
        p = Put32(p, static_cast<uint32_t>(f.strs.size()));
        for (const std::string& s : f.strs) p = PutText(p, s);
        break;
      case CNFieldKind::kUInt32List:
        p = Put32(p, static_cast<uint32_t>(f.u32s.size()));
        for (uint32_t v : f.u32s) p = Put32(p, v);
        break;
    }
  }
  return p;
}

// PutRecord into room that may be too small: null when the form does not
// fit before `end` or records nest past kMaxRecordDepth, so that a caller
// with a buffer kept from an earlier record encodes in one pass and measures
// only when that fails. The room for a field's fixed part (header, the
// longest value head) is checked once per field, a text's bytes before they
// are copied.
constexpr size_t kFieldHeadRoom = 11 + 8;

unsigned char* PutRecordInRoom(const CNMessageBase& record, unsigned char* p, unsigned char* end,
                               int depth) {
  if (depth > CNMessageBase::kMaxRecordDepth) return nullptr;
  const std::vector<CNField>& fields = CNMessageCodec::Fields(record);
  if (static_cast<size_t>(end - p) < 8) return nullptr;
  p = Put32(p, record.getTag());
  p = Put32(p, static_cast<uint32_t>(fields.size()));
  for (const CNField& f : fields) {
    if (static_cast<size_t>(end - p) < kFieldHeadRoom) return nullptr;
    p = Put32(p, f.slot);
    p = Put32(p, f.hash);
    const auto ordinal = static_cast<uint16_t>(f.ordinal);
    p[0] = static_cast<unsigned char>(ordinal);
    p[1] = static_cast<unsigned char>(ordinal >> 8);
    p[2] = static_cast<unsigned char>(f.kind);
    p += 3;
    switch (f.kind) {
      case CNFieldKind::kInt64:
        ZoBytes::PutLittle64(p, static_cast<uint64_t>(f.i));
        p += 8;
        break;
      case CNFieldKind::kString:
      case CNFieldKind::kBytes:
        if (static_cast<size_t>(end - p) < 4 + f.s.size()) return nullptr;
        p = PutText(p, f.s);
        break;
      case CNFieldKind::kRecord:
        p = PutRecordInRoom(*f.rec, p, end, depth + 1);
        if (p == nullptr) return nullptr;
        break;
      case CNFieldKind::kRecordList: {
        p = Put32(p, static_cast<uint32_t>(f.recs.size()));
        // The elements lie apart on the heap: the next one's record and
        // its fields are fetched while this one is written.
        const size_t n = f.recs.size();
        for (size_t e = 0; e < n; ++e) {
          if (e + 2 < n) __builtin_prefetch(f.recs[e + 2].get());
          if (e + 1 < n) __builtin_prefetch(CNMessageCodec::Fields(*f.recs[e + 1]).data());
          p = PutRecordInRoom(*f.recs[e], p, end, depth + 1);
          if (p == nullptr) return nullptr;
        }
        break;
      }
      case CNFieldKind::kStringList:
        p = Put32(p, static_cast<uint32_t>(f.strs.size()));
        for (const std::string& s : f.strs) {
          if (static_cast<size_t>(end - p) < 4 + s.size()) return nullptr;
          p = PutText(p, s);
        }
        break;
      case CNFieldKind::kUInt32List:
        if (static_cast<size_t>(end - p) < 4 + 4 * f.u32s.size()) return nullptr;
        p = Put32(p, static_cast<uint32_t>(f.u32s.size()));
        for (uint32_t v : f.u32s) p = Put32(p, v);
        break;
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
    // Cleared and appended: the string kept from the last decode usually
    // has room, and appending skips the general replace's overlap checks.
    out.clear();
    out.append(reinterpret_cast<const char*>(m_p), length);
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
    const CNClassSpec* spec = record.getClassSpec();
    size_t hint = 0;
    for (uint32_t n = 0; n < count; ++n) {
      if (Left() < 11) return Fail(kCNErrMalformed, "truncated field");
      const uint32_t slot = ZoBytes::GetLittle32(m_p);
      const uint32_t hash = ZoBytes::GetLittle32(m_p + 4);
      const auto ordinal = static_cast<int16_t>(static_cast<uint16_t>(m_p[8] | (m_p[9] << 8)));
      const unsigned kind = m_p[10];
      m_p += 11;
      if (kind < 1 || kind > 7) return Fail(kCNErrMalformed, "unknown field kind");
      if (n > 0) {
        const CNField& last = fields[n - 1];
        if (slot < last.slot || (slot == last.slot && hash <= last.hash)) {
          return Fail(kCNErrMalformed, "fields out of order or repeated");
        }
      }
      if (n == fields.size()) fields.emplace_back();
      CNField& f = fields[n];
      if (f.kind != static_cast<CNFieldKind>(kind)) {
        f = CNField();
        f.kind = static_cast<CNFieldKind>(kind);
      }
      f.slot = slot;
      f.hash = hash;
      f.ordinal = ordinal;
      const CNFieldSpec* known = spec ? CNFindKnownField(*spec, slot, hash, hint) : nullptr;
      if (known) {
        if (known->kind != f.kind) return Fail(kCNErrStructure, "a field has another kind");
        f.ordinal = known->ordinal;
      }
      if (!DecodeValue(f, known, depth)) return false;
    }
    return true;
  }

  bool SubRecord(const CNFieldSpec* known, std::unique_ptr<CNMessageBase>& out) {
    uint32_t tag = 0;
    if (!Get32(tag)) return false;
    const CNClassSpec* spec;
    if (known) {
      spec = m_specs.OfClass(known->subNamespace, known->subClassNumber);
      if (!spec) return Fail(kCNErrUnknownTag, "the field's record class is not registered");
      if (spec->tag != tag)
        return Fail(kCNErrTagMismatch, "a field holds a record of another class");
    } else {
      spec = m_specs.OfTag(tag);
    }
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
      case CNFieldKind::kRecord:
        return SubRecord(known, f.rec) && DecodeBody(*f.rec, depth + 1);
      case CNFieldKind::kRecordList: {
        uint32_t count = 0;
        if (!Get32(count)) return false;
        if (count > Left() / kMinRecordBytes)
          return Fail(kCNErrMalformed, "a list runs past the end");
        if (f.recs.size() > count) f.recs.erase(f.recs.begin() + count, f.recs.end());
        f.recs.resize(count);
        for (uint32_t n = 0; n < count; ++n) {
          // The elements kept from the last decode lie apart on the heap:
          // the next one's record and its fields are fetched while this one
          // is decoded.
          if (n + 2 < count && f.recs[n + 2]) __builtin_prefetch(f.recs[n + 2].get());
          if (n + 1 < count && f.recs[n + 1]) {
            __builtin_prefetch(CNMessageCodec::Fields(*f.recs[n + 1]).data());
          }
          if (!SubRecord(known, f.recs[n]) || !DecodeBody(*f.recs[n], depth + 1)) return false;
        }
        return true;
      }
      case CNFieldKind::kStringList: {
        uint32_t count = 0;
        if (!Get32(count)) return false;
        if (count > Left() / 4) return Fail(kCNErrMalformed, "a list runs past the end");
        f.strs.resize(count);
        for (uint32_t n = 0; n < count; ++n) {
          if (!GetBytes(f.strs[n])) return false;
        }
        return true;
      }
      case CNFieldKind::kUInt32List: {
        uint32_t count = 0;
        if (!Get32(count)) return false;
        if (count > Left() / 4) return Fail(kCNErrMalformed, "a list runs past the end");
        f.u32s.resize(count);
        for (uint32_t n = 0; n < count; ++n) {
          f.u32s[n] = ZoBytes::GetLittle32(m_p);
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

void CNMessageCodec::WriteBinary(const CNMessageBase& record, char* out) {
  PutRecord(record, reinterpret_cast<unsigned char*>(out));
}

size_t CNMessageCodec::TryWriteBinary(const CNMessageBase& record, char* out, size_t room) {
  auto* start = reinterpret_cast<unsigned char*>(out);
  const unsigned char* end = PutRecordInRoom(record, start, start + room, 0);
  return end == nullptr ? kBinaryNoRoom : static_cast<size_t>(end - start);
}

int CNMessageCodec::ToBinary(const CNMessageBase& record, std::string& out, CNDecodeError& error) {
  const size_t size = MeasureRecord(record, 0);
  if (size == kTooDeep) {
    error = {kCNErrTooDeep, "records nested deeper than the limit"};
    return error.result;
  }
  const size_t before = out.size();
  try {
    out.resize(before + size);
  } catch (const std::bad_alloc&) {
    out.resize(before);
    error = {kCNErrInternal, "out of memory"};
    return error.result;
  } catch (const std::length_error&) {
    error = {kCNErrInternal, "out of memory"};
    return error.result;
  }
  PutRecord(record, reinterpret_cast<unsigned char*>(&out[before]));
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
