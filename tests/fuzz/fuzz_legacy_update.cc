// Fuzzes the legacy update conversion: item records, metadata entries, file
// headers and afile records built from the input go through
// BackwardCompUtils and the metadata decoders. Every call must return (an
// error is fine) without reading outside the structures it was given, and a
// success must leave an item payload of the kind the view asks for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "actionlog/BackwardCompUtils.h"
#include "actionlog/IdxMetaHelper.h"

namespace {

// Hands out the input front to back; reads past its end yield zero bytes, so every field gets a
// value however short the input is.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // Big-endian: bytes 01 02 with bytes = 2 give 0x0102 = 258; if the input ends after 01, the
  // missing byte reads as 0, giving 0x0100.
  uint64_t Number(size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | Byte();
    return value;
  }
  uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  // At most 39 characters (length byte modulo 40), fewer if the input ends; a NUL becomes '0', so
  // c_str() carries the whole text.
  std::string Text() {
    const size_t length = Byte() % 40;
    std::string out;
    for (size_t i = 0; i < length && m_pos < m_size; ++i) {
      const char c = static_cast<char>(m_data[m_pos++]);
      out.push_back(c == '\0' ? '0' : c);
    }
    return out;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// Metadata ids for entries whose pick byte is below 200, chosen by pick modulo 29: pick 30 takes
// the second one.
const uint64_t kIds[] = {0x195a22f,  0x85ed33a1, 0x2057f131, 0x26bc1a27, 0x60512130, 0x57571a98,
                         0x3ae0082c, 0x5eb743e8, 0x62acf3b1, 0x6a54fdf0, 0x4f5c5dc0, 0x7feaf224,
                         0x5ab6128c, 0x686b2036, 0x706c8c36, 0x226f2bf5, 0x265a1918, 0x27718e32,
                         0x3ea34f2f, 0x11a7e008, 0x11a7e042, 0x11a7e028, 0x11a7e067, 0x11a7e022,
                         0x3c1d5e03, 0x3c1d5e05, 0x3c1d5e07, 0x3c1d5e09, 0x3c1d5e0a};
const char* const kViews[] = {"EXTENTVIEW",     "TABLEVIEW",    "TBLVIEW",
                              "[System State]", "SmartContent", "FS"};
const int kAppTypes[] = {0, 3, 29, 63, 64, 106, 135};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  FSIUpdateIndexItem10 item;
  // Fields that the input does not set stay zero.
  std::memset(&item, 0, sizeof(item));
  item.offset = in.Number(8);
  item.size = in.Number(8);
  item.afileNumber = in.Number(8);
  item.flags = in.Number(4);
  item.marker1 = static_cast<int32_t>(in.Number(1));
  const std::string path = in.Text();
  const std::string link = in.Text();
  // Either pointer may be null; when set, it points into path or link, which live until the
  // function returns.
  item.path = (in.Byte() & 1) ? path.c_str() : nullptr;
  item.link = (in.Byte() & 1) ? link.c_str() : nullptr;

  const size_t count = in.Byte() % 12;
  // Each value is held by pointer, so the c_str() stored in an entry stays valid when the vector
  // grows and moves its elements.
  std::vector<std::unique_ptr<std::string>> values;
  std::vector<FSIMetaEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    std::memset(&entries[i], 0, sizeof(FSIMetaEntry));
    const uint8_t pick = in.Byte();
    // A pick of 200 or above reads eight more bytes as a raw id; a pick of 255 then replaces that
    // id and stores a view name as the value.
    entries[i].id = pick < 200 ? kIds[pick % (sizeof(kIds) / sizeof(kIds[0]))] : in.Number(8);
    if (pick == 255) {
      std::string view = kViews[in.Byte() % 6];
      values.push_back(std::make_unique<std::string>(view));
      entries[i].id = 0x57571a98;
    } else {
      values.push_back(std::make_unique<std::string>(in.Text()));
    }
    entries[i].value = values.back()->c_str();
  }
  item.metaEntries = count ? entries.data() : nullptr;
  item.metaCount = static_cast<uint32_t>(count);
  const int appType = kAppTypes[in.Byte() % 7];
  const int options = static_cast<int>(in.Byte());

  Indexing::IdxCommand command;
  IdxMetadata::IdxDbInfo db;
  if (in.Byte() & 1) db.setViewName(kViews[in.Byte() % 6]);
  CZoError error = I2::BackwardCompUtils::convUIitemMsg(&item, appType, options, in.Number(4),
                                                        command, db, in.Byte() & 1);
  // On success the command must hold an item, and the view name must match the kind of item it
  // carries.
  if (!error.IsError()) {
    const Indexing::IdxItem* result = command.findItem();
    if (result == nullptr) std::abort();
    const std::string& view = db.viewName();
    if (view == "EXTENTVIEW" && !result->hasExtentItem()) std::abort();
    if (view == "TABLEVIEW" && !result->hasTableViewItem()) std::abort();
  }

  auto header = std::make_unique<CXFileHeader>();
  std::memset(header.get(), 0, sizeof(CXFileHeader));
  header->attributesA = in.Number(8);
  header->attributesB = static_cast<uint32_t>(in.Number(4));
  // One time in four the name fills its whole field with no NUL; otherwise another byte sets how
  // many bytes are filled.
  const size_t nameBytes = in.Byte() % 4 == 0 ? CXFileHeader::kNameBytes : in.Byte();
  std::memset(header->name, 'x', nameBytes);  // may leave no NUL
  Indexing::IdxItem fromHeader;
  if (I2::BackwardCompUtils::convHeadertoItemMsg(header.get(), 1, 2, nullptr, 3, 0, fromHeader)
          .IsError()) {
    std::abort();
  }
  // The converted path must have exactly the filled length, so a name with no NUL stops at the end
  // of its field.
  if (fromHeader.findFsItem()->path().size() != nameBytes) std::abort();

  I2::Utils::IdxMetaHelper helper;
  // The decoder gets an id from kIds and arbitrary text; it only has to return, and its result is
  // ignored.
  std::string value = in.Text();
  (void)helper.decodeData(static_cast<int>(kIds[in.Byte() % (sizeof(kIds) / sizeof(kIds[0]))]),
                          value);
  return 0;
}
