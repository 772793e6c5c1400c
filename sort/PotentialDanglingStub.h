// TPotentialDanglingStub: a stub whose data item may no longer be kept,
// known by three GUID texts (data item, stub, component), and its record in
// a file the caller owns. TCompareSynthFullStubPointers orders pointers to
// such records (data GUID, then stub GUID; the component takes no part).
//
// Record layout (host byte order), records following each other without
// gaps or header:
//
//   u64 L = len(dataGuid) + len(stubGuid) + len(componentGuid) + 3
//   dataGuid NUL stubGuid NUL componentGuid NUL        (L bytes)
//
// Where this class is stricter than the historical one:
//  - read refuses (22) a length below 3, above kMaxPayloadBytes or beyond
//    what is left of the file, and a payload that is not exactly three
//    NUL-terminated texts; on any failure the object is unchanged and the
//    file stands where the record began.
//  - write refuses (22) a text holding a NUL byte (it would not read back)
//    before writing anything.
//
// Thread contract: a value type; an object REQUIRES external
// synchronization. The file is borrowed for the call.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/file/CZoFile.h"

namespace I2 {

class TPotentialDanglingStub {
 public:
  // The largest payload read accepts: three texts that far exceed any GUID.
  static constexpr uint64_t kMaxPayloadBytes = 1u << 20;
  static constexpr size_t kLengthBytes = 8;

  TPotentialDanglingStub() = default;
  TPotentialDanglingStub(const std::string& dataGuid, const std::string& stubGuid,
                         const std::string& componentGuid)
      : m_dataGuid(dataGuid), m_stubGuid(stubGuid), m_componentGuid(componentGuid) {}

  const std::string& getDataGuid() const { return m_dataGuid; }
  const std::string& getStubGuid() const { return m_stubGuid; }
  const std::string& getComponentGuid() const { return m_componentGuid; }

  // Appends the record at the file's position. The first failed write ends
  // the call; bytes written before it stay.
  CZoError write(CZoFile& file) const;
  // Reads one record from the file's position into this object.
  CZoError read(CZoFile& file);

  // Equal data and stub GUIDs; the component is not compared.
  bool operator==(const TPotentialDanglingStub& other) const {
    return m_dataGuid == other.m_dataGuid && m_stubGuid == other.m_stubGuid;
  }

 private:
  std::string m_dataGuid;
  std::string m_stubGuid;
  std::string m_componentGuid;
};

struct TCompareSynthFullStubPointers {
  bool operator()(const TPotentialDanglingStub* left, const TPotentialDanglingStub* right) const {
    const int data = left->getDataGuid().compare(right->getDataGuid());
    if (data != 0) return data < 0;
    return left->getStubGuid().compare(right->getStubGuid()) < 0;
  }
};

}  // namespace I2
