/*
 * Holds the process-wide metadata dictionary and converts between id/value entries and an item's
 * metadata record. The dictionary is built once from kBuiltIn and can grow through AddEntry.
 * FindWithPlace and EntryAt read it under its mutex. An entry's place in the dictionary fixes the
 * record slot of its generic value, which is what lets setXpathMetaData and getXpathMetaData match
 * slots to ids. setXpathMetaData checks each value, then writes a named field or a slot.
 * getXpathMetaData reports named fields from the built-in table, then the generic slots whose hash
 * matches.
 */
#include "platform/metadata/XMLMetaData.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/msg/CNMessageBase.h"
#include "platform/records/ItemRecords.h"
#include "platform/records/LegacyRecords.h"

namespace {

using Target = XMLMetaData::Target;

// The built-in dictionary. Ids and names are fixed forever: stored metadata
// records hold values under them.
const XMLMetaData::Entry kBuiltIn[] = {
    // Ids the legacy conversion consumes itself; known so that a lookup of
    // their type answers.
    {0x195a22f, 1, "item/containerMarker", Target::kGeneric},
    {0x85ed33a1, 1, "item/versionGuid", Target::kGeneric},
    {0x2057f131, 1, "item/objectGuid", Target::kGeneric},
    {0x26bc1a27, 1, "item/parentGuid", Target::kGeneric},
    {0x60512130, 1, "view/componentName", Target::kGeneric},
    {0x57571a98, 1, "view/viewName", Target::kGeneric},
    {0x3ae0082c, 1, "view/dbId", Target::kGeneric},
    {0x5eb743e8, 1, "item/containerPath", Target::kGeneric},
    {0x62acf3b1, 9, "table/value1", Target::kGeneric},
    {0x6a54fdf0, 9, "table/value2", Target::kGeneric},
    {0x4f5c5dc0, 9, "item/number", Target::kGeneric},
    {0x7feaf224, 9, "table/value3", Target::kGeneric},
    {0x5ab6128c, 7, "item/objectBackupType", Target::kGeneric},
    {0x686b2036, 9, "item/backupTime", Target::kGeneric},
    {0x706c8c36, 1, "extent/text", Target::kGeneric},
    {0x226f2bf5, 9, "table/value4", Target::kGeneric},
    {0x27718e32, 7, "extent/number", Target::kGeneric},
    {0x3ea34f2f, 9, "extent/firstSeen", Target::kGeneric},
    // Kept with its text as given.
    {0x265a1918, 2, "item/rawText", Target::kGeneric},
    // The fields of the metadata record that drive file-system item flags.
    {0x11a7e008, 1, "attributes/label", Target::kAttributesText8},
    {0x11a7e042, 8, "attributes/stubState", Target::kAttributesNumber42},
    {0x11a7e028, 8, "attributes/archived", Target::kAttributesMark28},
    {0x11a7e029, 8, "attributes/recalled", Target::kAttributesMark29},
    {0x11a7e067, 8, "metadata/stubbed", Target::kMark67},
    {0x11a7e022, 1, "containedItem/path", Target::kContainedItemPath},
    // General item metadata, one id per kind of value.
    {0x3c1d5e01, 1, "item/owner", Target::kGeneric},
    {0x3c1d5e02, 2, "item/comment", Target::kGeneric},
    {0x3c1d5e03, 3, "item/classLetter", Target::kGeneric},
    {0x3c1d5e04, 4, "item/rawByte", Target::kGeneric},
    {0x3c1d5e05, 5, "item/timeZoneMinutes", Target::kGeneric},
    {0x3c1d5e06, 6, "item/streamCount", Target::kGeneric},
    {0x3c1d5e07, 7, "item/attributeWord", Target::kGeneric},
    {0x3c1d5e08, 8, "item/linkCount", Target::kGeneric},
    {0x3c1d5e09, 9, "item/createdTime", Target::kGeneric},
    {0x3c1d5e0a, 10, "item/allocatedSize", Target::kGeneric},
};

// Built-in entries take places 0 to kBuiltInCount - 1 in table order, and added ones follow.
// Places never change once given, because entries only grow. emplace keeps the first place of an
// id.
struct Dictionary {
  std::mutex mutex;
  std::vector<XMLMetaData::Entry> entries;  // built-in first, then added
  std::map<int64_t, size_t> byId;           // id -> place in entries

  Dictionary() {
    for (const auto& entry : kBuiltIn) {
      byId.emplace(entry.id, entries.size());
      entries.push_back(entry);
    }
  }
};

Dictionary& Dict() {
  static Dictionary* dictionary = new Dictionary();  // never freed: used until exit
  return *dictionary;
}

std::atomic<uint64_t> g_readCount{0};

// Places below this count are built-in, and AddEntry refuses to change them.
constexpr size_t kBuiltInCount = sizeof(kBuiltIn) / sizeof(kBuiltIn[0]);

// Copies the entry under the lock. Its name pointer stays valid after the lock is released, since
// built-in names are literals and added names are never freed.
bool FindWithPlace(int64_t id, XMLMetaData::Entry& entry, size_t& place) {
  Dictionary& d = Dict();
  std::lock_guard<std::mutex> lock(d.mutex);
  auto it = d.byId.find(id);
  if (it == d.byId.end()) return false;
  place = it->second;
  entry = d.entries[place];
  return true;
}

bool EntryAt(size_t place, XMLMetaData::Entry& entry) {
  Dictionary& d = Dict();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (place >= d.entries.size()) return false;
  entry = d.entries[place];
  return true;
}

// A decimal text (optionally signed) as an int64; false when it is not one.
bool ParseDecimal(const std::string& text, int64_t& value) {
  // Negative text goes through strtoll and other text through strtoull, so "18446744073709551615"
  // is accepted and stored with the bits of -1. ERANGE, trailing characters and a leading "+" or
  // space are refused.
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  if (text[0] == '-') {
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    value = v;
    return true;
  }
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || text[0] == '+' || text[0] == ' ')
    return false;
  value = static_cast<int64_t>(v);  // unsigned 64-bit values keep their bits
  return true;
}

IdxMetadata::IdxMetaData* AsMetaData(CNMessageBase* record) {
  // The tag is checked before the static_cast; any other record gives null.
  if (record == nullptr || record->getTag() != IdxMetadata::IdxMetaData::kTag) return nullptr;
  return static_cast<IdxMetadata::IdxMetaData*>(record);
}

}  // namespace

// A record made here is handed to the caller through the reference even when a later entry fails.
// Entries written before a failure stay in the record.
int XMLMetaData::setXpathMetaData(CNMessageBase*& record, std::vector<XPathMetaData> entries,
                                  short nameSpace) {
  if (nameSpace != 100) return kBadRecord;
  if (record == nullptr) record = new IdxMetadata::IdxMetaData();
  IdxMetadata::IdxMetaData* meta = AsMetaData(record);
  if (meta == nullptr) return kBadRecord;
  for (const XPathMetaData& item : entries) {
    Entry entry{};
    size_t place = 0;
    if (!FindWithPlace(item.m_id, entry, place)) {
      // Kept whole, id and text, so nothing is lost; without a type it is
      // not reported back.
      std::vector<std::string>* unknown = meta->getstringlist(0, kUnknownSlot, kUnknownHash, true);
      if (unknown == nullptr) return kBadRecord;
      char id[24];
      // Unknown id 0x2a with value "x" becomes "000000000000002a:x". The 16 digits, the colon and
      // the NUL fit in 24 bytes, and negative ids print as their 64-bit pattern.
      std::snprintf(id, sizeof(id), "%016llx:", static_cast<unsigned long long>(item.m_id));
      unknown->push_back(id + item.m_value);
      continue;
    }
    int64_t number = 0;
    // Named numeric targets, and generic entries of types 5 to 10, must parse as a 64-bit decimal.
    // Only the named targets use the parsed number; generic ones store the text as given.
    const bool numeric = entry.type >= 5 && entry.type <= 10;
    if (entry.target != Target::kGeneric && entry.target != Target::kAttributesText8 &&
        entry.target != Target::kContainedItemPath && !ParseDecimal(item.m_value, number)) {
      return kBadValue;
    }
    if (entry.target == Target::kGeneric && numeric && !ParseDecimal(item.m_value, number)) {
      return kBadValue;
    }
    switch (entry.target) {
      case Target::kGeneric:
        // The slot is kGenericSlotBase plus the entry's place, and the hash is the id's low 24
        // bits: place 3 and id 0x12345678 give slot 0x10003 and hash 0x345678.
        if (!meta->setstring(0, kGenericSlotBase + static_cast<uint32_t>(place), item.m_value,
                             static_cast<uint32_t>(entry.id) & 0xffffffu)) {
          return kBadRecord;
        }
        break;
      case Target::kAttributesText8:
        meta->attributes().setText8(item.m_value);
        break;
      case Target::kAttributesNumber42:
        meta->attributes().setNumber42(number);
        break;
      case Target::kAttributesMark28:
        meta->attributes().setMark28(number);
        break;
      case Target::kAttributesMark29:
        meta->attributes().setMark29(number);
        break;
      case Target::kContainedItemPath:
        meta->containedItem().setItemPath(item.m_value);
        break;
      case Target::kMark67:
        meta->setMark67(number);
        break;
    }
  }
  return kOk;
}

int XMLMetaData::getXpathMetaData(CNMessageBase* browseItem, std::vector<XPathMetaData>& entries,
                                  bool withLists) {
  (void)withLists;
  // Counted before the record is checked, so refused calls count too.
  g_readCount.fetch_add(1, std::memory_order_relaxed);
  if (browseItem == nullptr || browseItem->getTag() != databrowse::BrowseItem::kTag) {
    return kBadRecord;
  }
  const auto* item = static_cast<const databrowse::BrowseItem*>(browseItem);
  const IdxMetadata::IdxMetaData* meta = item->findMetaData();
  // With no metadata record, the call succeeds with nothing appended.
  if (meta == nullptr) return kOk;

  // The type code is kTypeCodeBase plus the type, so type 9 gives 10009. Every non-generic target
  // is flagged as an attribute, and m_isList stays false.
  auto emit = [&entries](const Entry& entry, std::string value) {
    XPathMetaData out;
    out.m_id = entry.id;
    out.m_xpath = entry.name;
    out.m_value = std::move(value);
    out.m_typeCode = kTypeCodeBase + entry.type;
    out.m_isAttribute = entry.target != Target::kGeneric;
    entries.push_back(std::move(out));
  };
  // Named fields first, in dictionary order.
  for (size_t place = 0; place < kBuiltInCount; ++place) {
    // Only built-in entries can name fields. Added entries are always generic, so they appear only
    // in the slot pass.
    const Entry& entry = kBuiltIn[place];
    const IdxMetadata::ItemAttributes* attributes = meta->findAttributes();
    switch (entry.target) {
      case Target::kGeneric:
        break;
      case Target::kAttributesText8:
        if (attributes != nullptr && attributes->hasText8()) emit(entry, attributes->text8());
        break;
      case Target::kAttributesNumber42:
        if (attributes != nullptr && attributes->hasNumber42()) {
          emit(entry, std::to_string(attributes->number42()));
        }
        break;
      case Target::kAttributesMark28:
        if (attributes != nullptr && attributes->hasMark28()) {
          emit(entry, std::to_string(attributes->mark28()));
        }
        break;
      case Target::kAttributesMark29:
        if (attributes != nullptr && attributes->hasMark29()) {
          emit(entry, std::to_string(attributes->mark29()));
        }
        break;
      case Target::kContainedItemPath:
        if (meta->findContainedItem() != nullptr && meta->findContainedItem()->hasItemPath()) {
          emit(entry, meta->findContainedItem()->itemPath());
        }
        break;
      case Target::kMark67:
        if (meta->hasMark67()) emit(entry, std::to_string(meta->mark67()));
        break;
    }
  }
  // Then the generic fields, in slot order.
  for (size_t i = 0; i < meta->fieldCount(); ++i) {
    const CNField& field = meta->fieldAt(i);
    // Only text fields at or above the base can hold generic values.
    if (field.slot < kGenericSlotBase || field.kind != CNFieldKind::kString) continue;
    Entry entry{};
    if (!EntryAt(field.slot - kGenericSlotBase, entry)) continue;  // not ours: skipped
    // The hash check skips a slot whose place now belongs to a different id, such as one written
    // when added entries had other places; the place alone cannot detect this.
    if ((static_cast<uint32_t>(entry.id) & 0xffffffu) != field.hash) continue;
    emit(entry, field.s);
  }
  return kOk;
}

bool XMLMetaData::AddEntry(int64_t id, int32_t type, const std::string& name) {
  Dictionary& d = Dict();
  std::lock_guard<std::mutex> lock(d.mutex);
  auto it = d.byId.find(id);
  if (it != d.byId.end()) {
    // Built-in entries are fixed. An id added earlier keeps its first name and only takes the new
    // type.
    if (it->second < kBuiltInCount) return false;
    d.entries[it->second].type = type;
    return true;
  }
  // Names of added entries live as long as the dictionary; a deque-like
  // list keeps their texts in place.
  static std::vector<std::unique_ptr<std::string>>* names =
      new std::vector<std::unique_ptr<std::string>>();
  // Each name lives in its own heap string, so the c_str pointer kept in the entry survives the
  // vector growing.
  names->push_back(std::make_unique<std::string>(name));
  // The new place is the entry count before the push, so it follows every earlier entry.
  d.byId.emplace(id, d.entries.size());
  d.entries.push_back(Entry{id, type, names->back()->c_str(), Target::kGeneric});
  return true;
}

bool XMLMetaData::FindEntry(int64_t id, Entry& entry) {
  size_t place = 0;
  // The place is dropped.
  return FindWithPlace(id, entry, place);
}

uint64_t XMLMetaData::ReadCount() { return g_readCount.load(std::memory_order_relaxed); }

namespace databrowse {
void RegisterSubsystem() {
  // The record classes register at load; a lookup proves it and costs little.
  (void)CNMessageRegistry::FindByTag(databrowse::BrowseItem::kTag);
}
}  // namespace databrowse

namespace IdxMetadata {
// The same lookup as above; the result is discarded.
void RegisterSubsystem() { (void)CNMessageRegistry::FindByTag(IdxMetadata::IdxMetaData::kTag); }
}  // namespace IdxMetadata
