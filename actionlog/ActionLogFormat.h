// The on-disk layout of action logs and of the side files beside them.
//
// An action log ("%08u.al", I2::Utils::makeLogfileName) is
//
//   offset 0   32 bytes  magic "111860f7-10b3-4517-b4a6-41102e3f", no NUL
//   offset 32   8 bytes  footer offset, unsigned, big-endian; 0 while open
//   offset 40            framed records (CNMessageBaseFileHandler): one
//                        Indexing::LogHeader, Indexing::IdxCommandList
//                        batches (raw blobs may lie between them), and, once
//                        the log is closed, one Indexing::LogFooter whose crc
//                        is the CRC-64 of every byte from offset 40 up to
//                        the footer's first byte.
//
// Live logs (a path with "JxIdxLiveLogs" in it) have no 40-byte preamble.
//
// "Stream.cmt" (in a view component's log directory) holds the XML of one
// Indexing::StreamFilesCount with logCount and commandCount only.
// "StreamDir.info" (in a stream directory) holds the XML of one
// Indexing::StreamDirInfo. "Job.cmt" (in a job directory, written elsewhere)
// holds the XML of one Indexing::JobCommit. These records are declared in
// platform/records/ActionLogRecords.h beside the log's own, so that code
// below this folder (the call helper's test double reads "Job.cmt") needs
// nothing from here.
//
// A batch record in its frame (CommandBatchFrame below), as
// CNMessageBaseFileHandler writes an IdxCommandList holding only commands:
//
//   u32 marker 0x314d4e43, u32 length of what follows       frame head, 8
//   u32 IdxCommandList tag, u32 field count 1                 record head, 8
//   u32 slot, u32 hash, i16 ordinal, u8 kind 5 (records)      field head, 11
//   u32 command count, then each command's binary form
//
// all little-endian (the binary form of CNMessageBase.h).
//
// Thread contract and ownership: those of CNMessageBase; the constants are
// immutable. A CommandBatchFrame REQUIRES external synchronization and owns
// its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/msg/CNRecordDefine.h"
#include "platform/records/ActionLogRecords.h"

namespace I2 {

// "Stream.cmt" and "StreamDir.info".
extern const char* STREAM_COMMIT_FILE;
extern const char* STREAM_DIR_INFO_FILE;

// Commands LogCommand buffers before it writes a batch: a batch is written
// once the buffer holds more than this many.
constexpr size_t MAX_BUFFERED_COMMANDS = 128;

// A log's number from its file name: eight or more decimal digits and
// ".al", nothing else (the names I2::Utils::makeLogfileName makes, and those
// of numbers past 32 bits). False for any other name.
bool ParseLogFileName(const std::string& name, uint64_t& number);
// The numbers of the log files in `dir`, ascending (entries that are not
// directories; a link at a log's name counts, as it is in the log's place).
// A directory that cannot be listed is its error: nothing is concluded
// from a listing that failed.
CZoError ListLogFiles(const std::string& dir, std::vector<uint64_t>& numbers);

// Set-aside logs. Before the writer uses a log number above the committed
// count again, it renames whatever stands at that name to
// "SetAside-<log number, 8 or more digits>-<seconds since the epoch>-<pid>-<n>"
// in the same folder (never over another set-aside file) and creates the log
// afresh. Such a file is either what a stopped writer left of a log it never
// committed, or a committed log under a "Stream.cmt" whose count was damaged
// downward: the writer cannot tell the two apart without trusting the file it
// would judge, so it keeps both whole. The name holds no ".al" and does not
// start with a digit, so no log reader, listing (ListLogFiles,
// I2::Utils::makeLogfileNumber), transfer or clean-up takes it for a log.
// The library never deletes, reads or counts a set-aside file; `idx-actionlog
// verify` lists them. An operator may delete them once the component's
// committed logs pass verify and are backed up: a set-aside file then holds
// only bytes no commit counted, or counted under a count that was damaged.
extern const char* const SET_ASIDE_PREFIX;  // "SetAside-"
// The set-aside name for log `number` (see above); `n` makes it unique.
std::string MakeSetAsideName(uint64_t number, int64_t seconds, long pid, unsigned n);
// Whether `name` is a set-aside name; `number` is the log number it held.
bool ParseSetAsideName(const std::string& name, uint64_t& number);
// The names of the set-aside entries in `dir` (a directory that stood at a
// log's name included), sorted. A listing that failed is its error.
CZoError ListSetAsideFiles(const std::string& dir, std::vector<std::string>& names);

// Whether a command counts in the command count of "Stream.cmt": a type-0
// command whose file-system item has a media size other than 0, whose
// extent item (without a file-system item) has a size whose low 32 bits are
// not 0, or that has neither item. The writer counts with it as commands
// arrive, and the check of committed logs counts them back with it.
inline bool CountsInCommitFile(const Indexing::IdxCommand& command) {
  if (static_cast<uint32_t>(command.cmdType()) != 0) return false;
  const Indexing::IdxItem* item = command.findItem();
  const Indexing::FSItem* fsItem = item ? item->findFsItem() : nullptr;
  // Looked up only when there is no file-system item, and an unset size
  // reads as 0, so one lookup answers both "set" and "not 0": a command
  // costs as few field searches as it can.
  if (fsItem != nullptr) return fsItem->mediaSize() != 0;
  const Indexing::ExtentItem* extent = item ? item->findExtentItem() : nullptr;
  if (extent != nullptr) return static_cast<uint32_t>(extent->size()) != 0;
  return true;
}

struct ActionLogPreamble {
  static constexpr size_t kMagicBytes = 32;
  static constexpr size_t kFooterOffsetAt = 32;
  static constexpr size_t kBytes = 40;
  static const char magic[kMagicBytes + 1];  // the 32 characters and a NUL
  char magicBytes[kMagicBytes];
  uint64_t footerOffset;  // big-endian on disk
};
static_assert(sizeof(ActionLogPreamble) == ActionLogPreamble::kBytes, "preamble is 40 bytes");

// One batch of commands as its framed Indexing::IdxCommandList record, built
// command by command from each command's binary form. Buffering a command
// thus costs one serialisation and no deep copy of the record tree (the copy
// allocates every field and string again and cost several times the
// serialisation). The finished bytes equal those the file handler writes for
// an IdxCommandList holding the same commands.
//
// Finished batches can be kept in front of the next one (Keep), in the same
// memory, until their owner hands them on (kept, DropKept): the writer
// thereby writes large pieces without copying a batch.
class CommandBatchFrame {
 public:
  static constexpr size_t kFrameHeadBytes = 8;   // marker, length
  static constexpr size_t kListHeadBytes = 8;    // tag, field count
  static constexpr size_t kFieldHeadBytes = 11;  // slot, hash, ordinal, kind
  static constexpr size_t kCountBytes = 4;       // commands in the list
  static constexpr size_t kPrefixBytes =
      kFrameHeadBytes + kListHeadBytes + kFieldHeadBytes + kCountBytes;
  static constexpr size_t kCountAt = kPrefixBytes - kCountBytes;

  CommandBatchFrame();
  CommandBatchFrame(const CommandBatchFrame&) = delete;
  CommandBatchFrame& operator=(const CommandBatchFrame&) = delete;

  // Appends the command's binary form: 0, or the record layer's
  // CNMessageResult with nothing appended.
  int Append(const Indexing::IdxCommand& command);
  size_t size() const { return commandCount; }
  bool empty() const { return commandCount == 0; }
  // Fills in the frame's length and the command count and lends the frame:
  // valid until the next change. kCNErrTooLarge when the record is larger
  // than the readers accept (CNMessageBase::kMaxBinaryBytes).
  int Finish(const char*& data, size_t& bytes);
  // Drops the commands; the memory is kept for the next batch.
  void Clear();

  // Keeps the batch just finished (after a successful Finish) and starts an
  // empty batch after it.
  void Keep();
  // The kept batches, in the order kept: valid until the next change.
  const char* kept() const { return frame.data(); }
  size_t keptBytes() const { return start; }
  // The largest number of the kept bytes, at most `bytes`, that ends where
  // a kept batch ends (0 when the first batch is longer): what can be
  // handed on without cutting a batch.
  size_t WholeKeptBytes(size_t bytes) const;
  // Forgets the first `bytes` of the kept batches (handed on, or dropped
  // with their log; all of them by default), which end where a kept batch
  // ends; the batch being built stays.
  void DropKept(size_t bytes = SIZE_MAX);

 private:
  // The kept batches up to `start`, then the batch being built: its prefix
  // and the commands' binary forms up to `used`; the bytes beyond are room
  // for the next commands.
  std::string frame;
  size_t start = 0;
  size_t used;
  uint32_t commandCount = 0;
  // Where each kept batch ends, in ascending order (offsets into `frame`).
  std::vector<size_t> keptEnds;
};

}  // namespace I2
