// The extended options of one item of a synthetic full backup, derived from
// its restore record and browse data.
//
// GetExtendedOptionsForSynthfull adds, in this order:
//   flags bit 4   "stubRestoredAsData" = 1
//   flags bit 6   "FileRestoredAsExtent" = 1
//   lastSeenAppearance != 0   "lastAppearance", "lastSeenJobId" (each as
//                 16 upper-case hex digits, "%016llX"); 0x2 in the flag word
//   firstSeenTime != 0        "firstSeenTime" (16 hex digits); 0x2
//   viewComponentIdx != 0     looked up in the map: "viewId", "componentId"
//                 and 0x2; not in the map: error 22 "Unable to Find
//                 View/Component Name for View/Component Id [%d]" at once
//                 (options and bits added so far stay)
//   GUIDs not all zero        "versionId" ("qorn_" + GUID text when flags
//                 bit 0 is set), "objectGuid", "parentGuid"; GUID text is
//                 md5_bytes_to_str's (low nibble first, lower case)
//   browse data   "fakeStubsForData" (the FakeStubInfo of the first entry's
//                 data item's metadata attributes, as XML) when that chain is
//                 all set; otherwise "hlinkGroup" (the whole list as XML) and,
//                 with flags bit 1, "replaceHlinkSrcPath" = "1"; browse
//                 data whose XML cannot be written (nested too deep, larger
//                 than a reader accepts) fails the call with the record
//                 layer's error and adds neither option
//   flags bit 3   0x800 in the flag word
// The flag word only gains bits; none is cleared.
//
// Thread contract: stateless; the caller's objects REQUIRE external
// synchronization for the call. Ownership: every argument is borrowed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/base/CExtendedOptions.h"
#include "platform/base/CZoError.h"
#include "platform/records/BrowseRecords.h"
#include "sort/RestoreVectorFormat.h"

typedef int64_t INT64;

namespace I2 {

// The view and component of a restore record's viewComponentIdx.
struct ViewComponentId_t {
  std::string viewId;
  std::string componentId;
};

typedef std::map<uint32_t, ViewComponentId_t> IdxToViewComponentIdMap_t;

// Bits GetExtendedOptionsForSynthfull sets in the caller's flag word.
constexpr INT64 kSynthFullItemPropsFlag = 0x2;
constexpr INT64 kSynthFullBit3Flag = 0x800;

CZoError GetExtendedOptionsForSynthfull(const RestoreRecord& record,
                                        const IdxToViewComponentIdMap_t& viewComponents,
                                        const databrowse::BrowseDataList* browseData,
                                        CExtendedOptions& options, INT64& flagWord);

}  // namespace I2
