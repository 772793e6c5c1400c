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
  kCiState,
  kExtra,
};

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
static_assert(sizeof(kColumnNames) / sizeof(kColumnNames[0]) == kExtra, "one name per column");

int ColumnOf(const std::string& name) {
  for (int i = 0; i < kExtra; ++i) {
    if (name == kColumnNames[i]) return i;
  }
  return kExtra;
}

// CISTATE also sets the item's flag for "3334" and "3335" (exact text); the
// flag is never set to 0 by a value.
bool SetsCiStateFlag(const char* text, size_t size) {
  return size == 4 && (std::memcmp(text, "3334", 4) == 0 || std::memcmp(text, "3335", 4) == 0);
}

// The text up to its first NUL.
size_t CutAtNul(const char* text, size_t size) {
  const void* nul = std::memchr(text, '\0', size);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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
  if (EqualsNoCase(text, size, "true")) return 1;
  if (EqualsNoCase(text, size, "false")) return 0;
  size_t i = 0;
  while (i < size && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative number so that the lowest value fits.
  int64_t value = 0;
  bool clamped = false;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      clamped = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) {
    if (clamped || value < lo) return lo;
    return value;
  }
  if (clamped || value < -hi) return hi;
  return -value;
}

int64_t ToInt(const char* text, size_t size) {
  return ParseNumber(text, size, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max());
}
int64_t ToLL(const char* text, size_t size) {
  return ParseNumber(text, size, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max());
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = HexDigit(text[i + 1]);
      int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void CSVToSearchResp::reInitialize() {
  headerTokens.clear();
  columnField.clear();
  columnNames.clear();
  columnEntry.clear();
  emptyItem.reset();
}

CZoError CSVToSearchResp::generateTokens(const std::string& line,
                                         std::vector<std::string>& tokens) {
  size_t count = 0;
  tokens.clear();
  ExportCsv::SplitFields(line.data(), line.size(), tokens, count);
  tokens.resize(count);
  return CZoError::Success();
}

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
    columnNames.emplace_back(token.data(), CutAtNul(token.data(), token.size()));
    const int field = ColumnOf(columnNames.back());
    columnField.push_back(field);
    columnEntry.push_back(field == kExtra || field == kCiState ? entries++ : -1);
  }
  if (columnField.empty()) return;
  // An empty value never sets the CISTATE flag, so the flag is not part of
  // this item; a line sets it on its own copy.
  emptyItem = std::make_unique<GResultItem>();
  for (size_t i = 0; i < columnField.size(); ++i) {
    Store(columnField[i], columnNames[i], "", 0, *emptyItem);
  }
}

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

CZoError CSVToSearchResp::populateGResultItem(const std::string& columnName,
                                              const std::string& text, GResultItem& item) {
  Store(ColumnOf(columnName), columnName, text.data(), text.size(), item);
  return CZoError::Success();
}

CZoError CSVToSearchResp::populateDocument(const std::string& line,
                                           DM2ContentIndexing::JXSearchResp& response) {
  PopulateDocument(line, response);
  return CZoError::Success();
}

void CSVToSearchResp::PopulateDocument(std::string_view line,
                                       DM2ContentIndexing::JXSearchResp& response) {
  using DM2ContentIndexing::NameValueMap;
  using DM2ContentIndexing::NameValueMapList;
  using DM2ContentIndexing::SearchResultSet;
  ExportCsv::SplitFieldViews(line.data(), line.size(), values, quotedText);
  const size_t count = values.size();
  // Values are cut at a NUL; a line without one needs no look per value.
  const bool cutValues = !line.empty() && std::memchr(line.data(), '\0', line.size()) != nullptr;
  CNRecordVector* items = response.resultSet().getlistobject(
      SearchResultSet::ItemsField::kOrdinal, SearchResultSet::ItemsField::kSlot,
      SearchResultSet::kTag, SearchResultSet::ItemsField::kHash, true);
  // The i-th value belongs to the i-th column; columns without a value stay
  // unset, values without a column are ignored.
  const bool everyColumn = emptyItem != nullptr && count >= columnField.size();
  if (everyColumn) {
    items->push_back(emptyItem->Clone());
  } else {
    items->push_back(std::make_unique<GResultItem>());
  }
  GResultItem& item = static_cast<GResultItem&>(*items->back());
  // The copied item's name/value entries, one per such column in order.
  CNRecordVector* entries = nullptr;
  if (everyColumn && item.hasExtraFields()) {
    entries = item.extraFields().getlistobject(
        NameValueMapList::NameValueMapsField::kOrdinal, NameValueMapList::NameValueMapsField::kSlot,
        NameValueMapList::kTag, NameValueMapList::NameValueMapsField::kHash, false);
  }
  const size_t columns = std::min(count, columnField.size());
  const bool traced = EvDebug::getDebugLevel() >= 8;
  for (size_t i = 0; i < columns; ++i) {
    const std::string_view value = values[i];
    const size_t size = cutValues ? CutAtNul(value.data(), value.size()) : value.size();
    if (traced) {
      std::string shown(value.data(), size);
      log.debug(8, "FieldName:%s, FieldValue:%s", columnNames[i].c_str(), shown.c_str());
    }
    if (entries == nullptr || columnEntry[i] < 0) {
      Store(columnField[i], columnNames[i], value.data(), size, item);
      continue;
    }
    if (columnField[i] == kCiState && SetsCiStateFlag(value.data(), size)) {
      item.details().flags().setCiStateFlag(1);
    }
    static_cast<NameValueMap&>(*(*entries)[static_cast<size_t>(columnEntry[i])])
        .setValue(std::string(value.data(), size));
  }
}

CZoError CSVToSearchResp::convert(const std::vector<std::string>& lines,
                                  DM2ContentIndexing::JXSearchResp& response) {
  for (const std::string& line : lines) {
    CZoError error = convertLine(line, response);
    if (error.IsError()) {
      error.Push(FXLOC);
      return error;
    }
  }
  return CZoError::Success();
}

CZoError CSVToSearchResp::convertLine(std::string_view line,
                                      DM2ContentIndexing::JXSearchResp& response) {
  if (headerTokens.empty()) return populateHeader(std::string(line));
  PopulateDocument(line, response);
  return CZoError::Success();
}
