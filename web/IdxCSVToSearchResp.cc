/*
 * Converts the export's CSV lines into search-response items. While no header is held, the line
 * given to convertLine or convertFields becomes the header: each name is mapped to a fixed column
 * or to an extra name/value entry, and a template item with every column empty is built from it.
 * Each later line is split into values, which are written straight into the leaf fields of a
 * template copy (or of an item already in the response, on a refill page), or field by field
 * through Store when no layout resolves or a line has too few values. beginPage, AddItem and
 * endPage share a Page that holds the items list and the next slot to fill.
 */
#include "web/IdxCSVToSearchResp.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/base/FXCodeLocation.h"
#include "web/ExportCsvFormat.h"

namespace {

using DM2ContentIndexing::GResultItem;

// The fixed columns, in the order names are matched; kExtra is every other.
enum Column : int {
  kContentId,
  kTesselNo,
  kAfileId,
  kAfileOffset,
  kBackupTime,
  kDateDeleted,
  kSizeInKB,
  kModifiedTime,
  kLinks,
  kEmailSubject,
  kFromDisplay,
  kToDisplay,
  kFolder,
  kEmailImportance,
  kCustodian,
  kOwner,
  kJxStub,
  kDataType,
  kAppId,
  kParentGuid,
  kEmailAttachments,
  kHasAttachment,
  kEmailModifiedTime,
  kJxTurboGuid,
  kExchMigrated,
  kExchMbxPropertyType,
  kSrcAppGuid,
  kFastUrl,
  kTeamsGuid,
  kTeamsItemId,
  kTeamsItemName,
  kJxObjectGuid,
  // CISTATE has a name but no entry in kFixedColumns: like kExtra it is stored as a name/value
  // entry, and it may also set the item's flag.
  kCiState,
  // kExtra equals the number of named columns (33), the count both static_asserts rely on.
  kExtra,
};

// Indexed by Column: the i-th name belongs to enumerator i, so this list and the enum must keep
// the same order.
const char* const kColumnNames[] = {
    "CONTENTID",
    "TESSELNO",
    "AFILEID",
    "AFILEOFFSET",
    "BACKUPTIME",
    "DATE_DELETED",
    "SIZEINKB",
    "MODIFIEDTIME",
    "LINKS",
    "EMAIL_SUBJECT",
    "FROM_DISPLAY",
    "TO_DISPLAY",
    "FOLDER",
    "EMAIL_IMPORTANCE",
    "CUSTODIAN",
    "OWNER",
    "JXSTUB",
    "DATA_TYPE",
    "APPID",
    "PARENT_GUID",
    "EMAIL_ATTACHMENTS",
    "HAS_ATTACHMENT",
    "EMAIL_MODIFIED_TIME",
    "JX_TURBO_GUID",
    "EXCH_MIGRATED",
    "EXCH_MBX_PROPERTY_TYPE",
    "SRC_APP_GUID",
    "FAST_URL",
    "TEAMS_GUID",
    "TEAMS_ITEM_ID",
    "TEAMS_ITEM_NAME",
    "JX_OBJECT_GUID",
    "CISTATE",
};
// Catches a name added to or dropped from only one list; it cannot catch two names swapped.
static_assert(sizeof(kColumnNames) / sizeof(kColumnNames[0]) == kExtra, "one name per column");

// Where each fixed column's value lands in an item: the (slot, hash) of each
// step from the item down to the field, and how the text is stored.
struct FieldStep {
  // slot and hash together pick one field within a message; FieldOf compares both.
  uint32_t slot;
  uint32_t hash;
};
// depth says how many entries of path are used (1 to 4); the last step names the field holding the
// value, each earlier step a nested message.
struct FixedColumn {
  int write;  // a CSVToSearchResp::Write, as an int for this table
  int depth;
  FieldStep path[4];
};

// Pastes Name and Field, so IDX_STEP(Item, Folder) reads Item::FolderField::kSlot and kHash.
#define IDX_STEP(Class, Name) \
  { Class::Name##Field::kSlot, Class::Name##Field::kHash }
using Item = DM2ContentIndexing::GResultItem;
using Details = DM2ContentIndexing::GResultDetails;
using Props = DM2ContentIndexing::GResultProperties;
using Flags = DM2ContentIndexing::GResultFlags;
using Teams = IdxMetadata::TeamsItemInfo;
using TeamsInfo = IdxMetadata::TeamsInfo;
// The values stored in FixedColumn::write; ResolveLayout casts them to Write.
constexpr int kText = 0, kInt32 = 1, kInt64 = 2, kFlag = 3;
// A column stored directly on the item: a path of one step.
#define IDX_ITEM(write, Name)          \
  {                                    \
    write, 1, { IDX_STEP(Item, Name) } \
  }
// A column under the item's details' properties: a path of three steps.
#define IDX_PROPS(write, Name)                                                                  \
  {                                                                                             \
    write, 3, { IDX_STEP(Item, Details), IDX_STEP(Details, Properties), IDX_STEP(Props, Name) } \
  }
// Indexed by Column up to kJxObjectGuid. Each path must lead to the field that Store's case for
// the same column sets, so the fast path writes where the field-by-field path does; JXSTUB (under
// flags) and the Teams values fit neither macro and spell out their paths.
const FixedColumn kFixedColumns[] = {
    IDX_ITEM(kText, ContentId),
    IDX_ITEM(kInt32, TesselNumber),
    IDX_ITEM(kInt64, AfileId),
    IDX_ITEM(kInt64, AfileOffset),
    IDX_ITEM(kInt32, BackupTime),
    IDX_ITEM(kInt32, DateDeleted),
    IDX_ITEM(kInt64, SizeInKB),
    IDX_ITEM(kInt32, ModifiedTime),
    IDX_PROPS(kText, Links),
    IDX_PROPS(kText, Subject),
    IDX_PROPS(kText, FromDisplay),
    IDX_PROPS(kText, ToDisplay),
    IDX_ITEM(kText, Folder),
    IDX_PROPS(kInt32, Importance),
    IDX_PROPS(kText, Custodian),
    IDX_PROPS(kText, Owner),
    {kFlag, 3, {IDX_STEP(Item, Details), IDX_STEP(Details, Flags), IDX_STEP(Flags, IsStub)}},
    IDX_ITEM(kInt32, DataType),
    IDX_ITEM(kInt32, AppId),
    IDX_ITEM(kText, ParentGuid),
    IDX_PROPS(kText, Attachments),
    IDX_PROPS(kText, HasAttachment),
    IDX_PROPS(kInt32, EmailModifiedTime),
    IDX_ITEM(kText, TurboGuid),
    IDX_PROPS(kFlag, ExchMigrated),
    IDX_PROPS(kInt32, MailboxPropertyType),
    IDX_PROPS(kText, SourceAppGuid),
    IDX_ITEM(kText, FastUrl),
    {kText,
     4,
     {IDX_STEP(Item, Details), IDX_STEP(Details, TeamsItem), IDX_STEP(Teams, Teams),
      IDX_STEP(TeamsInfo, TeamsGuid)}},
    {kText, 3, {IDX_STEP(Item, Details), IDX_STEP(Details, TeamsItem), IDX_STEP(Teams, ItemId)}},
    {kText, 3, {IDX_STEP(Item, Details), IDX_STEP(Details, TeamsItem), IDX_STEP(Teams, ItemName)}},
    IDX_ITEM(kText, ObjectGuid),
};
#undef IDX_ITEM
#undef IDX_PROPS
#undef IDX_STEP
// kCiState is the first column without a fixed place, so the table ends just before it.
static_assert(sizeof(kFixedColumns) / sizeof(kFixedColumns[0]) == kCiState,
              "one place per fixed column");

// Linear scan for the first field whose slot and hash both match; null when none does.
const CNField* FieldOf(const CNMessageBase& record, FieldStep step) {
  for (size_t i = 0; i < record.fieldCount(); ++i) {
    const CNField& field = record.fieldAt(i);
    if (field.slot == step.slot && field.hash == step.hash) return &field;
  }
  return nullptr;
}

// The field at the end of `path`, or null.
const CNField* FieldAtPath(const CNMessageBase& record, const FieldStep* path, int depth) {
  const CNMessageBase* at = &record;
  for (int i = 0; i < depth; ++i) {
    const CNField* field = FieldOf(*at, path[i]);
    // The last step returns its field as it is; every earlier step must lead into a nested
    // message.
    if (field == nullptr || i + 1 == depth) return field;
    at = field->rec();
    if (at == nullptr) return nullptr;
  }
  // Reached only when depth is 0 or less.
  return nullptr;
}

// Exact, case-sensitive match: "contentid" is not CONTENTID and gives kExtra.
int ColumnOf(const std::string& name) {
  for (int i = 0; i < kExtra; ++i) {
    if (name == kColumnNames[i]) return i;
  }
  return kExtra;
}

// CISTATE also sets the item's flag for "3334" and "3335" (exact text); the
// flag is never set to 0 by a value.
bool SetsCiStateFlag(const char* text, size_t size) {
  // Exactly four bytes: "03334" or "3334 " leave the flag alone.
  return size == 4 && (std::memcmp(text, "3334", 4) == 0 || std::memcmp(text, "3335", 4) == 0);
}

// The text up to its first NUL.
size_t CutAtNul(const char* text, size_t size) {
  // memchr rather than strlen: the text is not NUL-terminated and may hold bytes after a NUL.
  const void* nul = std::memchr(text, '\0', size);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
}

// Stores a value into a reused text field: within the room it has, the
// bytes are copied in place (no call into the string's general replace).
// `text` never lies inside `field`.
void StoreText(std::string& field, const char* text, size_t size) {
  // A value longer than the room it has needs a new allocation, which assign makes.
  if (size > field.capacity()) {
    field.assign(text, size);
    return;
  }
  // A resize within capacity keeps the buffer, whose bytes are then overwritten in place.
  field.resize(size);
  if (size > 0) std::memcpy(&field[0], text, size);
}

// The same set as isspace in the "C" locale: space and the codes 9 to 13 (tab, line feed, vertical
// tab, form feed, carriage return).
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Only `text` is folded, and only ASCII letters; `lower` must already be lower case.
bool EqualsNoCase(const char* text, size_t size, const char* lower) {
  size_t n = std::strlen(lower);
  if (size != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// "true" / "false" in any letter case, else a leading decimal number (white
// space skipped, optional sign, stopping at the first other character)
// clamped to [lo, hi]; 0 when no digit is read.
int64_t ParseNumber(const char* text, size_t size, int64_t lo, int64_t hi) {
  // Whole-text match only: " true" skips its space, finds no digit and gives 0, as does "True1".
  if (EqualsNoCase(text, size, "true")) return 1;
  if (EqualsNoCase(text, size, "false")) return 0;
  size_t i = 0;
  while (i < size && IsCSpace(text[i])) ++i;
  bool negative = false;
  // negative records a leading '-'; a '+' is just skipped.
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative number so that the lowest value fits.
  int64_t value = 0;
  bool clamped = false;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Clamps when value*10 - digit would fall below the minimum: for digit 8 the bound is
    // -922337203685477580, whose product is exactly the minimum and still fits. Later digits are
    // consumed but only mark the clamp.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      clamped = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) {
    // "-2147483649" with the int32 range accumulates below lo and gives lo.
    if (clamped || value < lo) return lo;
    return value;
  }
  // Compared against -hi before negating, so -value is never taken of the minimum:
  // "9223372036854775808" with the int64 range accumulates to the minimum and returns hi.
  if (clamped || value < -hi) return hi;
  return -value;
}

// The int64 result always lies within int32's range, so a caller may narrow it.
int64_t ToInt(const char* text, size_t size) {
  return ParseNumber(text, size, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max());
}
int64_t ToLL(const char* text, size_t size) {
  return ParseNumber(text, size, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max());
}

// -1 for anything that is not a hex digit; both letter cases count.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ToInt's clamp makes the narrowing cast exact.
int32_t stringToInt(std::string text) {
  return static_cast<int32_t>(ToInt(text.data(), text.size()));
}

int64_t stringToLL(std::string text) { return ToLL(text.data(), text.size()); }

// A '%' not followed by two hex digits is kept as it is (with what follows),
// rather than reading past the text or inventing a byte.
std::string urlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the '%': "%41" becomes "A", while "%4" at the end stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = HexDigit(text[i + 1]);
      int low = HexDigit(text[i + 2]);
      // "%zz" fails here, so the '%' is kept and each z is copied on a later pass.
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    // '+' is copied like any other byte, not turned into a space.
    out.push_back(text[i]);
  }
  return out;
}

// With no template, ResolveLayout only empties the layout; as headerTokens is empty, the next line
// given to convertLine or convertFields is taken as a new header.
void CSVToSearchResp::reInitialize() {
  headerTokens.clear();
  columnField.clear();
  columnNames.clear();
  columnEntry.clear();
  emptyItem.reset();
  ResolveLayout();
}

// SplitFields reports how many fields it found, and the vector is cut to that count. Always
// success.
CZoError CSVToSearchResp::generateTokens(const std::string& line,
                                         std::vector<std::string>& tokens) {
  size_t count = 0;
  tokens.clear();
  ExportCsv::SplitFields(line.data(), line.size(), tokens, count);
  tokens.resize(count);
  return CZoError::Success();
}

// Returns generateTokens's result, which is success.
CZoError CSVToSearchResp::populateHeader(const std::string& line) {
  CZoError error = generateTokens(line, headerTokens);
  ResolveColumns();
  return error;
}

void CSVToSearchResp::ResolveColumns() {
  columnField.clear();
  columnNames.clear();
  columnEntry.clear();
  emptyItem.reset();
  int entries = 0;
  for (const std::string& token : headerTokens) {
    // A header name ends at its first NUL, so "OWNER" followed by a NUL and more bytes matches
    // OWNER.
    columnNames.emplace_back(token.data(), CutAtNul(token.data(), token.size()));
    const int field = ColumnOf(columnNames.back());
    columnField.push_back(field);
    // Extra and CISTATE columns get consecutive entry numbers in header order, the order Store
    // appends their entries below: header CONTENTID,A,CISTATE,B gives -1,0,1,2.
    columnEntry.push_back(field == kExtra || field == kCiState ? entries++ : -1);
  }
  if (columnField.empty()) return;
  // An empty value never sets the CISTATE flag, so the flag is not part of
  // this item; a line sets it on its own copy.
  emptyItem = std::make_unique<GResultItem>();
  // An empty value per column gives the template every field a line can set, extra entries named
  // after their columns; numbers come out 0.
  for (size_t i = 0; i < columnField.size(); ++i) {
    Store(columnField[i], columnNames[i], "", 0, *emptyItem);
  }
  ResolveLayout();
}

void CSVToSearchResp::ResolveLayout() {
  // Every layout member is reset first, so any early return leaves shape empty and AddItem on the
  // field-by-field path.
  shape.Clear();
  columnWrites.clear();
  entryNames.clear();
  hasCiStateColumn = false;
  templateHasFlags = false;
  templateHasDetails = false;
  if (emptyItem == nullptr) return;
  // leaves gets one pointer per leaf of the shape; the indices found here from the template are
  // used as they stand for any item Match later accepts.
  shape.Take(*emptyItem);
  leaves.assign(shape.leafCount(), nullptr);
  // A template that does not match its own shape keeps no fast path.
  if (!shape.Match(*emptyItem, leaves.data())) {
    shape.Clear();
    return;
  }
  // The index of a template field within leaves; false for null or for a field that is not one of
  // the leaves.
  auto leafOf = [&](const CNField* field, uint32_t& leaf) {
    auto at = std::find(leaves.begin(), leaves.end(), field);
    if (field == nullptr || at == leaves.end()) return false;
    leaf = static_cast<uint32_t>(at - leaves.begin());
    return true;
  };
  const CNField* entryList = nullptr;
  // The template's list of name/value entries, reached through ExtraFields then NameValueMaps;
  // null when absent.
  if (const CNField* extra =
          FieldOf(*emptyItem, {Item::ExtraFieldsField::kSlot, Item::ExtraFieldsField::kHash})) {
    if (extra->rec() != nullptr) {
      entryList =
          FieldOf(*extra->rec(), {DM2ContentIndexing::NameValueMapList::NameValueMapsField::kSlot,
                                  DM2ContentIndexing::NameValueMapList::NameValueMapsField::kHash});
    }
  }
  for (size_t i = 0; i < columnField.size(); ++i) {
    ColumnWrite write{Write::kText, 0};
    bool found = false;
    // The column's entry number picks its entry: the value's leaf is written per line, the name's
    // leaf goes to entryNames so AddItem can restore names on a reused item.
    if (columnEntry[i] >= 0) {
      const size_t entry = static_cast<size_t>(columnEntry[i]);
      if (entryList != nullptr && entry < entryList->recs().size()) {
        const CNMessageBase& map = *entryList->recs()[entry];
        using DM2ContentIndexing::NameValueMap;
        uint32_t nameLeaf = 0;
        found =
            leafOf(FieldOf(map, {NameValueMap::ValueField::kSlot, NameValueMap::ValueField::kHash}),
                   write.leaf) &&
            leafOf(FieldOf(map, {NameValueMap::NameField::kSlot, NameValueMap::NameField::kHash}),
                   nameLeaf);
        if (found) entryNames.emplace_back(nameLeaf, static_cast<uint32_t>(i));
      }
      // CISTATE's value is still written to its entry's value leaf; Write::kCiState also has Fill
      // report the flag.
      if (columnField[i] == kCiState) {
        write.write = Write::kCiState;
        hasCiStateColumn = true;
      }
    } else {
      // columnField is below kCiState here, a valid index into kFixedColumns.
      const FixedColumn& fixed = kFixedColumns[columnField[i]];
      write.write = static_cast<Write>(fixed.write);
      found = leafOf(FieldAtPath(*emptyItem, fixed.path, fixed.depth), write.leaf);
    }
    if (!found) {
      // Never expected; such a header's lines are built field by field.
      shape.Clear();
      columnWrites.clear();
      entryNames.clear();
      return;
    }
    columnWrites.push_back(write);
  }
  // Records whether the template itself has details and flags, so DropCiStateFlag removes only
  // what a line's flag added.
  if (const DM2ContentIndexing::GResultDetails* details = emptyItem->findDetails()) {
    templateHasDetails = true;
    templateHasFlags = details->findFlags() != nullptr;
  }
}

// Builds the template and fills items on the field-by-field path: each case calls its column's
// setter, numbers through ToInt or ToLL. Extra and CISTATE columns append a new name/value entry
// on every call, so storing one column twice into an item gives two entries.
void CSVToSearchResp::Store(int column, const std::string& name, const char* text, size_t size,
                            GResultItem& item) {
  switch (column) {
    case kContentId:
      item.setContentId(std::string(text, size));
      break;
    case kTesselNo:
      item.setTesselNumber(ToInt(text, size));
      break;
    case kAfileId:
      item.setAfileId(ToLL(text, size));
      break;
    case kAfileOffset:
      item.setAfileOffset(ToLL(text, size));
      break;
    case kBackupTime:
      item.setBackupTime(ToInt(text, size));
      break;
    case kDateDeleted:
      item.setDateDeleted(ToInt(text, size));
      break;
    case kSizeInKB:
      item.setSizeInKB(ToLL(text, size));
      break;
    case kModifiedTime:
      item.setModifiedTime(ToInt(text, size));
      break;
    case kLinks:
      item.details().properties().setLinks(std::string(text, size));
      break;
    case kEmailSubject:
      item.details().properties().setSubject(std::string(text, size));
      break;
    case kFromDisplay:
      item.details().properties().setFromDisplay(std::string(text, size));
      break;
    case kToDisplay:
      item.details().properties().setToDisplay(std::string(text, size));
      break;
    case kFolder:
      item.setFolder(std::string(text, size));
      break;
    case kEmailImportance:
      item.details().properties().setImportance(ToInt(text, size));
      break;
    case kCustodian:
      item.details().properties().setCustodian(std::string(text, size));
      break;
    case kOwner:
      item.details().properties().setOwner(std::string(text, size));
      break;
    case kJxStub:
      // Any nonzero number, or "true" in any case, becomes 1.
      item.details().flags().setIsStub(ToInt(text, size) != 0 ? 1 : 0);
      break;
    case kDataType:
      item.setDataType(ToInt(text, size));
      break;
    case kAppId:
      item.setAppId(ToInt(text, size));
      break;
    case kParentGuid:
      item.setParentGuid(std::string(text, size));
      break;
    case kEmailAttachments:
      item.details().properties().setAttachments(std::string(text, size));
      break;
    case kHasAttachment:
      item.details().properties().setHasAttachment(std::string(text, size));
      break;
    case kEmailModifiedTime:
      item.details().properties().setEmailModifiedTime(ToInt(text, size));
      break;
    case kJxTurboGuid:
      item.setTurboGuid(std::string(text, size));
      break;
    case kExchMigrated:
      item.details().properties().setExchMigrated(ToInt(text, size) != 0 ? 1 : 0);
      break;
    case kExchMbxPropertyType:
      item.details().properties().setMailboxPropertyType(ToInt(text, size));
      break;
    case kSrcAppGuid:
      item.details().properties().setSourceAppGuid(std::string(text, size));
      break;
    case kFastUrl:
      item.setFastUrl(std::string(text, size));
      break;
    case kTeamsGuid:
      item.details().teamsItem().teams().setTeamsGuid(std::string(text, size));
      break;
    case kTeamsItemId:
      item.details().teamsItem().setItemId(std::string(text, size));
      break;
    case kTeamsItemName:
      item.details().teamsItem().setItemName(std::string(text, size));
      break;
    case kJxObjectGuid:
      item.setObjectGuid(std::string(text, size));
      break;
    default: {
      // The flag is set only for the two exact values; the value is still kept as an entry, like
      // any unknown column's.
      if (column == kCiState && SetsCiStateFlag(text, size)) {
        item.details().flags().setCiStateFlag(1);
      }
      DM2ContentIndexing::NameValueMap& entry =
          item.extraFields().mutableNameValueMaps().appendNew();
      entry.setName(name);
      entry.setValue(std::string(text, size));
      break;
    }
  }
}

// Stores one value by column name, without a header; an unknown or CISTATE name appends another
// entry on each call. Always success.
CZoError CSVToSearchResp::populateGResultItem(const std::string& columnName,
                                              const std::string& text, GResultItem& item) {
  Store(ColumnOf(columnName), columnName, text.data(), text.size(), item);
  return CZoError::Success();
}

// Appends one item for the line on a non-refill page. Unlike convertLine it never takes the line
// as a header, so with no header held the item gets no values.
CZoError CSVToSearchResp::populateDocument(const std::string& line,
                                           DM2ContentIndexing::JXSearchResp& response) {
  Page page = beginPage(response, false);
  // values and quotedText are member buffers reused from line to line.
  ExportCsv::SplitFieldViews(line.data(), line.size(), values, quotedText);
  AddItem(line, values, page);
  return CZoError::Success();
}

CSVToSearchResp::Page CSVToSearchResp::beginPage(DM2ContentIndexing::JXSearchResp& response,
                                                 bool refill) {
  using DM2ContentIndexing::SearchResultSet;
  // A refill page overwrites the response's items in order from slot 0; without a result set items
  // stays null and AddItem fetches the list on the page's first line.
  Page page;
  page.response = &response;
  page.refill = refill;
  if (refill && response.findResultSet() != nullptr) {
    page.items = response.resultSet().getlistobject(
        SearchResultSet::ItemsField::kOrdinal, SearchResultSet::ItemsField::kSlot,
        SearchResultSet::kTag, SearchResultSet::ItemsField::kHash, false);
  }
  return page;
}

void CSVToSearchResp::endPage(Page& page) {
  using DM2ContentIndexing::SearchResultSet;
  // Only a refill page needs closing: items past page.next are left from the earlier page and are
  // erased, so 10 old items and 4 lines leave 4.
  if (!page.refill || page.items == nullptr) return;
  if (page.items->size() > page.next) {
    page.items->erase(page.items->begin() + static_cast<std::ptrdiff_t>(page.next),
                      page.items->end());
  }
  if (page.next == 0) {
    // A new response holds no list (and no result set) after an empty page.
    SearchResultSet& results = page.response->resultSet();
    results.clearItems();
    if (results.empty()) page.response->clearResultSet();
  }
  page.items = nullptr;
}

// Needs at least one value per column in `fields` and the leaves of a matched item in `at`.
// Columns are written in header order, so a fixed column named twice keeps its last value. Returns
// whether any CISTATE value was "3334" or "3335".
bool CSVToSearchResp::Fill(const std::vector<std::string_view>& fields, bool cutValues,
                           CNField** at) {
  bool ciState = false;
  const size_t columns = columnWrites.size();
  for (size_t i = 0; i < columns; ++i) {
    const std::string_view value = fields[i];
    const size_t size = cutValues ? CutAtNul(value.data(), value.size()) : value.size();
    // The leaf index picks the pointer Match stored for this item's field.
    CNField& field = *at[columnWrites[i].leaf];
    switch (columnWrites[i].write) {
      case Write::kText:
        StoreText(field.s, value.data(), size);
        break;
      case Write::kInt32:
        field.i = ToInt(value.data(), size);
        break;
      case Write::kInt64:
        field.i = ToLL(value.data(), size);
        break;
      case Write::kFlag:
        field.i = ToInt(value.data(), size) != 0 ? 1 : 0;
        break;
      case Write::kCiState:
        StoreText(field.s, value.data(), size);
        ciState = ciState || SetsCiStateFlag(value.data(), size);
        break;
    }
  }
  return ciState;
}

// A reused item may still carry the flag from the line it held before; the flag, and any flags or
// details it leaves empty that the template lacks, are removed so the item is laid out like the
// template again before Match.
void CSVToSearchResp::DropCiStateFlag(GResultItem& item) const {
  const DM2ContentIndexing::GResultDetails* found = item.findDetails();
  if (found == nullptr) return;
  const DM2ContentIndexing::GResultFlags* flags = found->findFlags();
  if (flags == nullptr || !flags->hasCiStateFlag()) return;
  DM2ContentIndexing::GResultDetails& details = item.details();
  details.flags().clearCiStateFlag();
  if (!templateHasFlags && details.flags().empty()) details.clearFlags();
  if (!templateHasDetails && details.empty()) item.clearDetails();
}

void CSVToSearchResp::AddItem(std::string_view line, const std::vector<std::string_view>& fields,
                              Page& page) {
  using DM2ContentIndexing::SearchResultSet;
  const size_t count = fields.size();
  // Values are cut at a NUL; a line without one needs no look per value.
  const bool cutValues = !line.empty() && std::memchr(line.data(), '\0', line.size()) != nullptr;
  // On the page's first line, or a refill page without a list, the items list is fetched here.
  if (page.items == nullptr) {
    page.items = page.response->resultSet().getlistobject(
        SearchResultSet::ItemsField::kOrdinal, SearchResultSet::ItemsField::kSlot,
        SearchResultSet::kTag, SearchResultSet::ItemsField::kHash, true);
  }
  CNRecordVector& items = *page.items;
  std::unique_ptr<CNMessageBase>* slot;
  // On a refill page slot page.next is overwritten; past the old list's end, or off a refill page,
  // a new slot is appended.
  if (page.refill && page.next < items.size()) {
    slot = &items[page.next];
    // Only an item can be refilled; anything else in the list is replaced.
    if (*slot != nullptr && (*slot)->getTag() != GResultItem::kTag) slot->reset();
  } else {
    items.emplace_back();
    slot = &items.back();
  }
  ++page.next;
  // At debug level 8 and up each column's value is logged, cut at a NUL as the stored value is.
  if (EvDebug::getDebugLevel() >= 8) {
    for (size_t i = 0; i < std::min(count, columnField.size()); ++i) {
      const std::string_view value = fields[i];
      std::string shown(value.data(),
                        cutValues ? CutAtNul(value.data(), value.size()) : value.size());
      log.debug(8, "FieldName:%s, FieldValue:%s", columnNames[i].c_str(), shown.c_str());
    }
  }
  // The i-th value belongs to the i-th column; columns without a value stay
  // unset, values without a column are ignored.
  if (!shape.empty() && count >= columnField.size()) {
    bool matched = false;
    // A reused item is tried as it stands first; only when Match refuses it is it overwritten with
    // a template copy and matched again.
    if (*slot != nullptr) {
      GResultItem& reused = static_cast<GResultItem&>(**slot);
      if (hasCiStateColumn) DropCiStateFlag(reused);
      matched = shape.Match(reused, leaves.data());
      if (!matched) {
        (void)reused.CopyFrom(*emptyItem);  // the same class: checked above
        matched = shape.Match(reused, leaves.data());
      }
      // A reused item's names are stored again, like its values: its owner
      // may have changed them.
      if (matched) {
        for (const auto& [leaf, column] : entryNames) {
          std::string& name = leaves[leaf]->s;
          // Compared first so that an unchanged name is not reassigned.
          if (name != columnNames[column]) name = columnNames[column];
        }
      }
    } else {
      *slot = emptyItem->Clone();
      matched = shape.Match(**slot, leaves.data());
    }
    if (matched) {
      // The template never holds the CISTATE flag, so it is set here when a value asks for it.
      if (Fill(fields, cutValues, leaves.data())) {
        static_cast<GResultItem&>(**slot).details().flags().setCiStateFlag(1);
      }
      return;
    }
  }
  // Field-by-field path: no layout, too few values, or an item Match refused even after the copy.
  // The slot's item is cleared or created, then Store fills one column per value, up to the
  // shorter of the two counts.
  if (*slot != nullptr) {
    (*slot)->clear();
  } else {
    *slot = std::make_unique<GResultItem>();
  }
  GResultItem& item = static_cast<GResultItem&>(**slot);
  const size_t columns = std::min(count, columnField.size());
  for (size_t i = 0; i < columns; ++i) {
    const std::string_view value = fields[i];
    const size_t size = cutValues ? CutAtNul(value.data(), value.size()) : value.size();
    Store(columnField[i], columnNames[i], value.data(), size, item);
  }
}

// All lines go to one non-refill page, appended in order; with no header held the first line
// becomes it. endPage is not called, which on a non-refill page would do nothing.
CZoError CSVToSearchResp::convert(const std::vector<std::string>& lines,
                                  DM2ContentIndexing::JXSearchResp& response) {
  Page page = beginPage(response, false);
  for (const std::string& line : lines) {
    CZoError error = convertLine(line, page);
    if (error.IsError()) {
      error.Push(FXLOC);
      return error;
    }
  }
  return CZoError::Success();
}

// One line as its own non-refill page: appended as an item, or taken as the header.
CZoError CSVToSearchResp::convertLine(std::string_view line,
                                      DM2ContentIndexing::JXSearchResp& response) {
  Page page = beginPage(response, false);
  return convertLine(line, page);
}

// The header check comes first: while headerTokens is empty a line never becomes an item.
CZoError CSVToSearchResp::convertLine(std::string_view line, Page& page) {
  if (headerTokens.empty()) return populateHeader(std::string(line));
  ExportCsv::SplitFieldViews(line.data(), line.size(), values, quotedText);
  AddItem(line, values, page);
  return CZoError::Success();
}

// For a caller that has split the line already: `line` serves only as header text and for the NUL
// check, and `fields` must cover the values of that line.
CZoError CSVToSearchResp::convertFields(std::string_view line,
                                        const std::vector<std::string_view>& fields, Page& page) {
  if (headerTokens.empty()) return populateHeader(std::string(line));
  AddItem(line, fields, page);
  return CZoError::Success();
}
