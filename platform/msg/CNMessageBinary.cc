// CNMessageBase's binary form (layout in CNMessageBase.h).
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/msg/CNMessageCodec.h"

namespace {

// Smallest encodings, used to refuse counts that the input cannot hold
// before anything is allocated for them.
constexpr size_t kMinFieldBytes = 4 + 4 + 2 + 1 + 4;  // header + shortest value
constexpr size_t kMinRecordBytes = 8;

void Put32(std::string& out, uint32_t v) {
  unsigned char b[4];
  ZoBytes::PutLittle32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

void PutRecord(const CNMessageBase& record, std::string& out) {
  const std::vector<CNField>& fields = CNMessageCodec::Fields(record);
  Put32(out, record.getTag());
  Put32(out, static_cast<uint32_t>(fields.size()));
  for (const CNField& f : fields) {
    unsigned char head[11];
    ZoBytes::PutLittle32(head, f.slot);
    ZoBytes::PutLittle32(head + 4, f.hash);
    const auto ordinal = static_cast<uint16_t>(f.ordinal);
    head[8] = static_cast<unsigned char>(ordinal);
    head[9] = static_cast<unsigned char>(ordinal >> 8);
    head[10] = static_cast<unsigned char>(f.kind);
    out.append(reinterpret_cast<const char*>(head), sizeof(head));
    switch (f.kind) {
      case CNFieldKind::kInt64: {
        unsigned char b[8];
        ZoBytes::PutLittle64(b, static_cast<uint64_t>(f.i));
        out.append(reinterpret_cast<const char*>(b), 8);
        break;
      }
      case CNFieldKind::kString:
      case CNFieldKind::kBytes:
        Put32(out, static_cast<uint32_t>(f.s.size()));
        out.append(f.s);
        break;
      case CNFieldKind::kRecord:
        PutRecord(*f.rec, out);
        break;
      case CNFieldKind::kRecordList:
        Put32(out, static_cast<uint32_t>(f.recs.size()));
        for (const auto& element : f.recs) PutRecord(*element, out);
        break;
      case CNFieldKind::kStringList:
        Put32(out, static_cast<uint32_t>(f.strs.size()));
        for (const std::string& s : f.strs) {
          Put32(out, static_cast<uint32_t>(s.size()));
          out.append(s);
        }
        break;
      case CNFieldKind::kUInt32List:
        Put32(out, static_cast<uint32_t>(f.u32s.size()));
        for (uint32_t v : f.u32s) Put32(out, v);
        break;
    }
  }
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
    out.assign(reinterpret_cast<const char*>(m_p), length);
    m_p += length;
    return true;
  }

  // The fields after a record's tag.
  bool DecodeBody(CNMessageBase& record, int depth) {
    if (depth > CNMessageBase::kMaxRecordDepth) {
      return Fail(kCNErrTooDeep, "records nested deeper than the limit");
    }
    uint32_t count = 0;
    if (!Get32(count)) return false;
    if (count > Left() / kMinFieldBytes) return Fail(kCNErrMalformed, "a field count runs past the end");
    std::vector<CNField>& fields = CNMessageCodec::Fields(record);
    fields.reserve(count);
    const CNClassSpec* spec = record.getClassSpec();
    for (uint32_t n = 0; n < count; ++n) {
      if (Left() < 11) return Fail(kCNErrMalformed, "truncated field");
      CNField f;
      f.slot = ZoBytes::GetLittle32(m_p);
      f.hash = ZoBytes::GetLittle32(m_p + 4);
      f.ordinal = static_cast<int16_t>(static_cast<uint16_t>(m_p[8] | (m_p[9] << 8)));
      const unsigned kind = m_p[10];
      m_p += 11;
      if (kind < 1 || kind > 7) return Fail(kCNErrMalformed, "unknown field kind");
      f.kind = static_cast<CNFieldKind>(kind);
      if (!fields.empty()) {
        const CNField& last = fields.back();
        if (f.slot < last.slot || (f.slot == last.slot && f.hash <= last.hash)) {
          return Fail(kCNErrMalformed, "fields out of order or repeated");
        }
      }
      const CNFieldSpec* known = spec ? spec->FindField(f.slot, f.hash) : nullptr;
      if (known) {
        if (known->kind != f.kind) return Fail(kCNErrStructure, "a field has another kind");
        f.ordinal = known->ordinal;
      }
      if (!DecodeValue(f, known, depth)) return false;
      fields.push_back(std::move(f));
    }
    return true;
  }

  bool NewSubRecord(const CNFieldSpec* known, std::unique_ptr<CNMessageBase>& out) {
    uint32_t tag = 0;
    if (!Get32(tag)) return false;
    if (known) {
      const CNClassSpec* sub =
          CNMessageRegistry::Find(known->subNamespace, known->subClassNumber);
      if (!sub) return Fail(kCNErrUnknownTag, "the field's record class is not registered");
      if (sub->tag != tag) return Fail(kCNErrTagMismatch, "a field holds a record of another class");
      out.reset(sub->create());
    } else {
      out = CNMessageBase::CreateByTag(tag);
      if (!out) out.reset(CNMessageCodec::NewGeneric(tag));
    }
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
        return NewSubRecord(known, f.rec) && DecodeBody(*f.rec, depth + 1);
      case CNFieldKind::kRecordList: {
        uint32_t count = 0;
        if (!Get32(count)) return false;
        if (count > Left() / kMinRecordBytes) return Fail(kCNErrMalformed, "a list runs past the end");
        f.recs.reserve(count);
        for (uint32_t n = 0; n < count; ++n) {
          std::unique_ptr<CNMessageBase> element;
          if (!NewSubRecord(known, element) || !DecodeBody(*element, depth + 1)) return false;
          f.recs.push_back(std::move(element));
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
};

}  // namespace

int CNMessageCodec::ToBinary(const CNMessageBase& record, std::string& out,
                             CNDecodeError& error) {
  if (TooDeep(record)) {
    error = {kCNErrTooDeep, "records nested deeper than the limit"};
    return error.result;
  }
  const size_t before = out.size();
  try {
    PutRecord(record, out);
  } catch (const std::bad_alloc&) {
    out.resize(before);
    error = {kCNErrInternal, "out of memory"};
    return error.result;
  }
  return kCNOk;
}

int CNMessageCodec::FromBinary(const char* data, size_t size, CNMessageBase& record,
                               CNDecodeError& error) {
  std::vector<CNField>& fields = Fields(record);
  fields.clear();
  if (size > CNMessageBase::kMaxBinaryBytes) {
    error = {kCNErrTooLarge, "the record is larger than the limit"};
    return error.result;
  }
  try {
    BinaryDecoder decoder(data, size, error);
    uint32_t tag = 0;
    bool ok = decoder.Get32(tag);
    if (ok && tag != record.getTag()) ok = decoder.Fail(kCNErrTagMismatch, "a record of another class");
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
