// The action-log format's constants and the batch frame.
#include "actionlog/ActionLogFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/ByteOrder.h"
#include "platform/file/CZoDirectory.h"
#include "platform/msg/CNMessageBaseFileHandler.h"

namespace I2 {

const char* STREAM_COMMIT_FILE = "Stream.cmt";
const char* STREAM_DIR_INFO_FILE = "StreamDir.info";

const char ActionLogPreamble::magic[kMagicBytes + 1] = "111860f7-10b3-4517-b4a6-41102e3f";

bool ParseLogFileName(const std::string& name, uint64_t& number) {
  static const std::string kSuffix = ".al";
  // Names must be 8 to 20 digits followed by ".al": "00000042.al" gives 42, while "1234567.al"
  // (seven digits) is rejected.
  if (name.size() < 8 + kSuffix.size() || name.size() > 20 + kSuffix.size()) return false;
  if (name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return false;
  uint64_t value = 0;
  for (size_t i = 0; i + kSuffix.size() < name.size(); ++i) {
    const char c = name[i];
    // Any non-digit, a sign or a space included, rejects the name.
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Twenty digits can exceed UINT64_MAX; this test rejects before value * 10 + digit would wrap,
    // as for "99999999999999999999.al".
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  number = value;
  return true;
}

namespace {

// Calls `take` with every entry of the folder `dir`.
template <typename Take>
CZoError ForEachEntry(const std::string& dir, Take take) {
  CZoDirectory listing;
  CZoError error = listing.Open(dir.c_str());
  // Open and GetEntry errors return at once with this location pushed; entries read before a
  // failed GetEntry have already gone to `take`.
  if (error.IsError()) return error.Push(FXLOC);
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    error = listing.GetEntry(entry, end);
    if (error.IsError()) return error.Push(FXLOC);
    if (end) break;
    take(entry);
  }
  (void)listing.Close();  // a listing: nothing a close could lose
  return CZoError::Success();
}

}  // namespace

CZoError ListLogFiles(const std::string& dir, std::vector<uint64_t>& numbers) {
  // Cleared first; after an error it holds the numbers found before the failure, unsorted.
  numbers.clear();
  CZoError error = ForEachEntry(dir, [&](const SZoDirEntry& entry) {
    uint64_t number = 0;
    // Directories are skipped even when named like a log file.
    if (!entry.isDirectory && ParseLogFileName(entry.name.str(), number)) {
      numbers.push_back(number);
    }
  });
  if (error.IsError()) return error.Push(FXLOC);
  // Ascending numeric order with duplicates kept: "00000042.al" and "000000042.al" both give 42.
  std::sort(numbers.begin(), numbers.end());
  return CZoError::Success();
}

const char* const SET_ASIDE_PREFIX = "SetAside-";

std::string MakeSetAsideName(uint64_t number, int64_t seconds, long pid, unsigned n) {
  char digits[24];
  // Pads to at least eight digits, which ParseSetAsideName requires. Number 42, seconds 100, pid
  // 7, n 0 give "SetAside-00000042-100-7-0".
  std::snprintf(digits, sizeof(digits), "%08llu", static_cast<unsigned long long>(number));
  return std::string(SET_ASIDE_PREFIX) + digits + "-" + std::to_string(seconds) + "-" +
         std::to_string(pid) + "-" + std::to_string(n);
}

bool ParseSetAsideName(const std::string& name, uint64_t& number) {
  const size_t prefix = std::strlen(SET_ASIDE_PREFIX);
  if (name.compare(0, prefix, SET_ASIDE_PREFIX) != 0) return false;
  uint64_t value = 0;
  size_t i = prefix;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(name[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // At least eight digits and then '-' are required; nothing after the dash is checked, and
  // "SetAside-00000042" alone fails.
  if (i - prefix < 8 || i >= name.size() || name[i] != '-') return false;
  number = value;
  return true;
}

CZoError ListSetAsideFiles(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  CZoError error = ForEachEntry(dir, [&](const SZoDirEntry& entry) {
    uint64_t number = 0;
    // Unlike ListLogFiles, directories are not skipped.
    if (ParseSetAsideName(entry.name.str(), number)) names.push_back(entry.name.str());
  });
  if (error.IsError()) return error.Push(FXLOC);
  // Sorted as strings, so names whose numbers have the same digit count come out in numeric order.
  std::sort(names.begin(), names.end());
  return CZoError::Success();
}

namespace {

// The frame up to the command count: the record head and the head of the
// commands field, taken from the class's schema so that a batch carries the
// field exactly as the record's own accessor stores it.
std::string BatchPrefix() {
  const CNClassSpec& spec = Indexing::IdxCommandList::kSpec;
  const CNFieldSpec* field = spec.FindFieldByOrdinal(1);
  std::string prefix(CommandBatchFrame::kPrefixBytes, '\0');
  auto* p = reinterpret_cast<unsigned char*>(&prefix[0]);
  // The frame head is this marker followed by a 4-byte length at offset 4, which Finish fills in.
  ZoBytes::PutLittle32(p, CNMessageBaseFileHandler::kFrameMarker);
  p += CommandBatchFrame::kFrameHeadBytes;
  ZoBytes::PutLittle32(p, Indexing::IdxCommandList::kTag);
  ZoBytes::PutLittle32(p + 4, 1);
  p += CommandBatchFrame::kListHeadBytes;
  ZoBytes::PutLittle32(p, field->slot);
  ZoBytes::PutLittle32(p + 4, field->hash);
  const auto ordinal = static_cast<uint16_t>(field->ordinal);
  p[8] = static_cast<unsigned char>(ordinal);
  p[9] = static_cast<unsigned char>(ordinal >> 8);
  // Bytes of the prefix not written here stay zero from construction.
  p[10] = static_cast<unsigned char>(field->kind);
  return prefix;
}

const std::string& Prefix() {
  // Built once, on first use; C++11 makes that initialisation thread-safe.
  static const std::string prefix = BatchPrefix();
  return prefix;
}

}  // namespace

CommandBatchFrame::CommandBatchFrame() : frame(Prefix()), used(kPrefixBytes) {}

int CommandBatchFrame::Append(const Indexing::IdxCommand& command) {
  // Written straight into the room the frame keeps beyond the bytes in use,
  // in one pass over the command. Only when it does not fit is the frame cut
  // to its bytes, the command appended (which grows the string) and the
  // string's whole capacity kept as room for the next commands.
  const size_t written = command.WriteBinary(&frame[used], frame.size() - used);
  // frame.size() marks the end of the free room, not the end of the frame; `used` marks the
  // frame's end.
  if (written == 0) {
    frame.resize(used);
    const int result = command.AppendBinary(frame);
    if (result != kCNOk) return result;  // the frame is as it was
    used = frame.size();
    // Exposes the whole capacity so that the next WriteBinary can write in place.
    frame.resize(frame.capacity());
  } else {
    used += written;
  }
  ++commandCount;
  return kCNOk;
}

int CommandBatchFrame::Finish(const char*& data, size_t& bytes) {
  // Counts from the end of the current frame's head to `used`, so the prefix fields after the head
  // count as payload.
  const size_t payload = used - start - kFrameHeadBytes;
  if (payload > CNMessageBase::kMaxBinaryBytes) return kCNErrTooLarge;
  auto* p = reinterpret_cast<unsigned char*>(&frame[start]);
  ZoBytes::PutLittle32(p + 4, static_cast<uint32_t>(payload));
  ZoBytes::PutLittle32(p + kCountAt, commandCount);
  // `data` points into `frame`; Append, Keep or DropKept can move or reallocate it.
  data = frame.data() + start;
  bytes = used - start;
  return kCNOk;
}

void CommandBatchFrame::Clear() {
  // Drops the current frame's commands but keeps its prefix and every kept frame.
  used = start + kPrefixBytes;
  commandCount = 0;
}

void CommandBatchFrame::Keep() {
  // The current frame, with whatever length and count Finish last wrote into it, becomes kept;
  // `keptEnds` stays ascending because `used` only grows here.
  start = used;
  keptEnds.push_back(start);
  // Makes room for one more prefix; the second resize then exposes the full capacity.
  if (frame.size() - used < kPrefixBytes) {
    frame.resize(used + kPrefixBytes);
    frame.resize(frame.capacity());
  }
  std::memcpy(&frame[used], Prefix().data(), kPrefixBytes);
  used += kPrefixBytes;
  commandCount = 0;
}

size_t CommandBatchFrame::WholeKeptBytes(size_t bytes) const {
  auto after = std::upper_bound(keptEnds.begin(), keptEnds.end(), bytes);
  // With ends {100, 250}: 200 gives 100, 50 gives 0, 250 gives 250.
  return after == keptEnds.begin() ? 0 : *(after - 1);
}

void CommandBatchFrame::DropKept(size_t bytes) {
  // Clamped to `start` so the open frame is never dropped, then rounded down to whole kept frames.
  bytes = WholeKeptBytes(std::min(bytes, start));
  if (bytes == 0) return;
  // Ends {100, 250}, start 250, used 300, DropKept(200): 100 bytes go, 200 move to the front,
  // start becomes 150, used 200, and ends become {150}.
  std::memmove(&frame[0], &frame[bytes], used - bytes);
  used -= bytes;
  start -= bytes;
  auto dropped = std::upper_bound(keptEnds.begin(), keptEnds.end(), bytes);
  keptEnds.erase(keptEnds.begin(), dropped);
  for (size_t& end : keptEnds) end -= bytes;
}

}  // namespace I2
