// I2::ActionLogValidator: checks action-log files (layout in
// ActionLogFormat.h) at three depths.
//
// - IsActionLogFile: the magic of a file the caller has open at offset 0.
// - isValid: the magic, then one record at the footer offset, which must be
//   an Indexing::LogFooter (an open log, footer offset 0, fails).
// - deepLogFileValidation: every record of the file. Every LogHeader needs
//   its streamInfo, and all headers any deep check of this object reads must
//   carry one backup type (the first positive type fixes it). Footers,
//   command lists and the two extra record kinds are accepted, other kinds
//   logged and skipped.
//
//   A closed log (footer offset not 0, outside "JxIdxLiveLogs") is held to
//   what the writer produces, so that damage is caught before a log is
//   counted or used: its footer offset must lie inside the file, its first
//   record must be a LogHeader, the LogFooter must sit exactly at the
//   recorded offset and be the last record, no record may run across that
//   offset, and the footer's crc must equal the CRC-64 recomputed over every
//   byte from offset 40 to the footer, and the footer must be byte for byte
//   the one the writer appends for that CRC (so no byte of its crc field,
//   the field's ordinal included, goes unchecked). A log whose footer offset
//   still reads 0 but whose last record is a footer (a close stopped before
//   the offset was patched in) is held to the same rules, its footer being
//   that last record. Open logs (footer offset 0, no footer last) and live
//   logs (no preamble, read from offset 0) keep the looser walk: a log
//   without header or with a footer in the middle passes.
//
// - verifyWrittenLog: the writer's check of a log it has just closed and
//   wrote wholly itself (LogHeader, command lists, LogFooter; no raw
//   blobs), given the footer offset and CRC-64 it wrote. One sequential
//   pass proves the file holds exactly those bytes: the magic; the recorded
//   footer offset equal to the one written and inside the file; a LogHeader
//   as the first record, held to the deep check's header rules; an
//   unbroken chain of record frames of IdxCommandLists from there to the
//   footer, none across it; the CRC-64 of every byte from offset 40 to the
//   footer equal to the one written; a LogFooter carrying it as the last
//   record, ending at the end of the file. The command lists are not
//   decoded again: bytes equal to the encoder's output decode by
//   construction. The chain and the checksum come from the same sequential
//   reads (kReadBackBytes each; a frame head may span two of them). Errors
//   carry code 22 and the deep check's texts where the two share a rule.
//
// None of the checks changes a file, and none follows a symbolic link at
// the path. After a failed check, foundDamage() tells a failure on what the
// check read (a wrong magic, a file too short, a broken frame, a rule or
// checksum not met: proven damage) from a failure to look (the file could
// not be opened, read, measured or decoded for want of memory), which
// proves nothing about the file. The writer deletes a log only on proven
// damage.
//
// Thread contract: REQUIRES external synchronization (the expected backup
// type is unguarded); distinct objects may run on distinct threads.
// Ownership: each check opens and closes its own file, except
// IsActionLogFile, which works on the caller's.
#pragma once

#include <cstdint>
#include <string>

#include "Utils/DbgLogger.h"
#include "platform/base/CZoError.h"
#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageBaseFileHandler.h"

namespace I2 {

class ActionLogValidator {
 public:
  ActionLogValidator() = default;
  ~ActionLogValidator() = default;
  ActionLogValidator(const ActionLogValidator&) = delete;
  ActionLogValidator& operator=(const ActionLogValidator&) = delete;

  // The pieces in which verifyWrittenLog reads a log: large enough that
  // system calls cost little beside the copy, small enough to stay in the
  // cache while summed.
  static constexpr uint64_t kReadBackBytes = 256u << 10;

  // Reads the 40-byte preamble of `file` (open at offset 0). With the magic:
  // isLog true, the file at offset 40, the status of the second read. Without
  // it: the file back at 0 and error 150.
  [[nodiscard]] static CZoError IsActionLogFile(CZoFile& file, bool& isLog);

  [[nodiscard]] CZoError isValid(std::string& path, bool& valid);
  [[nodiscard]] CZoError deepLogFileValidation(std::string& path);
  [[nodiscard]] CZoError verifyWrittenLog(std::string& path, uint64_t footerOffset, uint64_t crc64);

  // The check of a committed log that `idx-actionlog verify` makes: the
  // deep check, a footer where the preamble says (isValid), and the
  // commands it holds, counted as the writer counts them into "Stream.cmt"
  // (CountsInCommitFile), added to `commands`. A missing log is proven
  // damage too (foundDamage), being one the commit file counts.
  [[nodiscard]] CZoError checkCommittedLog(std::string& path, uint64_t& commands);

  int getExpectedBackupType() const { return expectedBackupType; }
  // True when the last isValid, deepLogFileValidation or verifyWrittenLog
  // failed on proven damage; false after a success or a failure to look.
  bool foundDamage() const { return damage; }

 private:
  // Marks the error as proven damage.
  CZoError Damage(CZoError error);
  // Proven damage, failing with EINVAL and the formatted message.
  CZoError Invalid(const FXCodeLocation& location, const char* format, ...) IDX_PRINTF_FORMAT(3, 4);
  // Proven damage found by the deep check of the log at `path`; the message
  // says what it is.
  CZoError DeepFailure(const FXCodeLocation& location, const std::string& path, const char* format,
                       ...) IDX_PRINTF_FORMAT(4, 5);
  // A closed log's footer: its crc equal to `computed`, and its frame
  // (`frameBytes`) the one the writer appends for that value.
  CZoError checkFooter(const CNMessageBase& record, const std::string& frameBytes,
                       uint64_t computed, const std::string& path);
  // The closed-log rules for a log whose last record is a footer but whose
  // footer offset reads 0.
  CZoError checkUnpatchedClose(const std::string& path, uint32_t firstTag, int footers,
                               const CNMessageBase& footer, const std::string& footerFrame,
                               uint64_t crcBefore);

  // The rules every LogHeader meets in a deep check: a stream info, and the
  // backup type of the first positive header of this object.
  CZoError checkLogHeader(const CNMessageBase& record, const std::string& path, int element);

  CNMessageBaseFileHandler handler;
  int32_t expectedBackupType = 0;
  bool damage = false;
  Utils::DbgLogger logger;
};

}  // namespace I2
