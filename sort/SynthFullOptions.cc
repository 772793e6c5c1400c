/*
 * Turns one RestoreRecord into named extended options for a synthetic full and sets bits in the
 * caller's flagWord. Each record field that is nonzero becomes an option, and record flag bits
 * choose extra options or flag bits. The view/component index must be found in the given map.
 * Browse data, when given, is written as text: the first entry's fake stub if it has one, else the
 * whole list. An error returns at once and leaves any options already set in place.
 */
#include "sort/SynthFullOptions.h"

#include <cstdio>

#include "Utils/Helpers.h"
#include "Utils/IdxNames.h"
#include "platform/base/FXErrorUtil.h"

namespace I2 {

namespace {

constexpr int kErrInvalid = 22;
constexpr size_t kGuidBytes = 16;

// Always 16 uppercase digits, zero-padded: 255 becomes "00000000000000FF". The 17th byte holds
// snprintf's terminator.
std::string Hex16(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(value));
  return text;
}

// A GUID whose 16 bytes are all zero counts as absent, so no option is set for it.
bool IsZeroGuid(const unsigned char* guid) {
  for (size_t i = 0; i < kGuidBytes; ++i) {
    if (guid[i] != 0) return false;
  }
  return true;
}

std::string GuidText(const unsigned char* guid) {
  char text[32];
  Utils::md5_bytes_to_str(guid, text);
  // Takes exactly 32 bytes of text, without looking for a terminator.
  return std::string(text, sizeof(text));
}

// The FakeStubInfo of the first entry's item, or null when any link of the
// chain is missing.
const IdxMetadata::FakeStubInfo* FakeStubOf(const databrowse::BrowseDataList& list) {
  // Any find* step may give null. Each link is checked before the next is used.
  if (!list.hasBrowseData() || list.browseData().empty()) return nullptr;
  const databrowse::BrowseData& first = list.browseData()[0];
  const databrowse::BrowseDataItem* item = first.findDataItem();
  if (item == nullptr) return nullptr;
  const IdxMetadata::IdxMetaData* metaData = item->findMetaData();
  if (metaData == nullptr) return nullptr;
  const IdxMetadata::ItemAttributes* attributes = metaData->findAttributes();
  if (attributes == nullptr) return nullptr;
  return attributes->findFakeStubInfo();
}

}  // namespace

CZoError GetExtendedOptionsForSynthfull(const RestoreRecord& record,
                                        const IdxToViewComponentIdMap_t& viewComponents,
                                        const databrowse::BrowseDataList* browseData,
                                        CExtendedOptions& options, INT64& flagWord) {
  const uint32_t flags = record.GetFlags();
  if (Utils::TestBit(flags, 4)) options.setOption("stubRestoredAsData", static_cast<int64_t>(1));
  if (Utils::TestBit(flags, 6)) options.setOption("FileRestoredAsExtent", static_cast<int64_t>(1));
  if (record.GetLastSeenAppearance() != 0) {
    options.setOption("lastAppearance", Hex16(record.GetLastSeenAppearance()));
    options.setOption("lastSeenJobId", Hex16(record.GetLastSeenJobId()));
    flagWord |= kSynthFullItemPropsFlag;
  }
  if (record.GetFirstSeenTime() != 0) {
    options.setOption("firstSeenTime", Hex16(record.GetFirstSeenTime()));
    flagWord |= kSynthFullItemPropsFlag;
  }
  if (record.GetViewComponentIdx() != 0) {
    auto found = viewComponents.find(record.GetViewComponentIdx());
    if (found == viewComponents.end()) {
      // An unknown index fails the call, but options set above stay in `options`. flagWord may
      // already carry kSynthFullItemPropsFlag.
      return FXErrorUtil::ErrorErrNo(
          FXLOC, kErrInvalid, "Unable to Find View/Component Name for View/Component Id [%d]",
          static_cast<int>(record.GetViewComponentIdx()));
    }
    flagWord |= kSynthFullItemPropsFlag;
    options.setOption("viewId", found->second.viewId);
    options.setOption("componentId", found->second.componentId);
  }
  if (!IsZeroGuid(record.GetVersionGuid())) {
    const std::string guid = GuidText(record.GetVersionGuid());
    // When record flag bit 0 is set, the text gets the prefix "qorn_".
    options.setOption("versionId", Utils::TestBit(flags, 0) ? "qorn_" + guid : guid);
  }
  if (!IsZeroGuid(record.GetObjectGuid())) {
    options.setOption("objectGuid", GuidText(record.GetObjectGuid()));
  }
  if (!IsZeroGuid(record.GetParentGuid())) {
    options.setOption("parentGuid", GuidText(record.GetParentGuid()));
  }
  if (browseData != nullptr) {
    std::string xml;
    // A fake stub wins over the list. Only the list branch writes hlinkGroup, and only there does
    // flag bit 1 add replaceHlinkSrcPath.
    if (const IdxMetadata::FakeStubInfo* fakeStub = FakeStubOf(*browseData)) {
      // A record whose text cannot be written fails the call: an empty
      // option would tell the backup there is nothing to restore.
      CZoError error = fakeStub->serializeEx(xml, false);
      if (error.IsError()) return error.Push(FXLOC);
      options.setOption("fakeStubsForData", xml);
    } else {
      CZoError error = browseData->serializeEx(xml, false);
      if (error.IsError()) return error.Push(FXLOC);
      options.setOption("hlinkGroup", xml);
      if (Utils::TestBit(flags, 1)) options.setOption("replaceHlinkSrcPath", "1");
    }
  }
  // Reached only when nothing above failed, so a failed call never sets this bit.
  if (Utils::TestBit(flags, 3)) flagWord |= kSynthFullBit3Flag;
  return CZoError::Success();
}

}  // namespace I2
