// Action-log checks: magic, footer, and the record walk.
#include "actionlog/ActionLogValidator.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "actionlog/ActionLogFormat.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/CZoCRC.h"
#include "platform/base/FXErrorUtil.h"
#include "storage/IndexDirConstants.h"

namespace I2 {

namespace {

constexpr const char* kHeaderCorrupted = "Log Files is not valid. Header is corrupted";

// The footer offset of the preamble, read at offset 32; the file is left at 40.
CZoError ReadFooterOffset(CZoFile& file, uint64_t& footerOffset) {
  // Seeks to offset 32 rather than trusting where the caller left the file, so it reads the same
  // bytes whether or not IsActionLogFile has already read them; either way the file ends up at
  // offset 40.
  CZoError error = file.Seek(ActionLogPreamble::kFooterOffsetAt, CZoFile::kFromStart);
  if (error.IsError()) return error.Push(FXLOC);
  unsigned char raw[8];
  error = file.Read(raw, sizeof(raw));
  if (error.IsError()) return error.Push(FXLOC);
  // The footer offset is the one big-endian value in the file; the framed records are
  // little-endian. For example, bytes 00 00 00 00 00 00 01 2C read as 300.
  footerOffset = ZoBytes::GetBig64(raw);
  return CZoError::Success();
}

// The record layer's results that say what a frame holds (malformed, of
// the wrong shape or class): proof of damage. The others (a failed read, no
// memory) say only that the frame could not be looked at.
bool IsDamageResult(int result) {
  // Callers set the validator's damage flag only for these results; any other result is passed
  // back as a plain error, with damage left false.
  switch (result) {
    case kCNErrMalformed:
    case kCNErrStructure:
    case kCNErrTooLarge:
    case kCNErrTooDeep:
    case kCNErrTagMismatch:
    case kCNErrUnknownTag:
      return true;
    default:
      return false;
  }
}

// A failed read of the preamble proves damage only when the file is too
// short (a strict read found its end) or the magic is wrong.
bool IsDamageError(const CZoError& error) {
  const int code = FXErrorUtil::GetErrNo(error);
  // Code 150 is the one that IsActionLogFile and isValid give for a wrong magic, so a bad magic
  // counts as damage on either path.
  return code == ENODATA || code == 150;
}

// The frame of the footer the writer appends for `crc`: the footer of a
// closed log must be exactly these bytes, its crc field's head included.
std::string FooterFrame(uint64_t crc) {
  // Encodes the footer as the writer does, so a byte comparison also catches a right crc carried
  // in a wrong encoding, an extra field or a different frame length.
  Indexing::LogFooter footer;
  footer.setCrc(static_cast<int64_t>(crc));
  std::string payload;
  (void)footer.AppendBinary(payload);  // a record of one integer always encodes
  // The head is zero-filled and then set to the marker and the payload length, both little-endian;
  // the length counts only the bytes after the 8-byte head.
  std::string frame(CNMessageBaseFileHandler::kFrameHeaderBytes, '\0');
  auto* head = reinterpret_cast<unsigned char*>(&frame[0]);
  ZoBytes::PutLittle32(head, CNMessageBaseFileHandler::kFrameMarker);
  ZoBytes::PutLittle32(head + 4, static_cast<uint32_t>(payload.size()));
  return frame + payload;
}

}  // namespace

CZoError ActionLogValidator::Damage(CZoError error) {
  // Each public check clears `damage` when it starts, so after a failed call the caller can read
  // it to tell a damaged log from one that could not be read.
  damage = true;
  return error;
}

CZoError ActionLogValidator::Invalid(const FXCodeLocation& location, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Every proof of damage passes through here, so the caller gets the error and the damage flag
  // together.
  CZoError error = FXErrorUtil::ErrorErrNoV(location, 22, format, args);
  va_end(args);
  return Damage(error);
}

CZoError ActionLogValidator::DeepFailure(const FXCodeLocation& location, const std::string& path,
                                         const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The reason is formatted first and then placed inside one fixed sentence that names the path,
  // so all deep failures share the same message shape.
  const std::string reason = ZoFormatV(format, args);
  va_end(args);
  return Invalid(location, "Log file=[%s] Action log failed deep validation due to %s",
                 path.c_str(), reason.c_str());
}

CZoError ActionLogValidator::checkFooter(const CNMessageBase& record, const std::string& frameBytes,
                                         uint64_t computed, const std::string& path) {
  // The cast is unchecked: callers pass only records whose tag is LogFooter::kTag.
  const uint64_t recorded =
      static_cast<uint64_t>(static_cast<const Indexing::LogFooter&>(record).crc());
  if (recorded != computed) {
    return DeepFailure(FXLOC, path, "CRC [0x%llx] of the footer, computed [0x%llx]",
                       static_cast<unsigned long long>(recorded),
                       static_cast<unsigned long long>(computed));
  }
  // Comparing the footer's crc field alone would accept a footer with extra fields; comparing the
  // whole frame to the writer's encoding rejects it.
  if (frameBytes != FooterFrame(computed)) {
    return DeepFailure(FXLOC, path,
                       "a footer whose bytes are not those of a footer of CRC [0x%llx]",
                       static_cast<unsigned long long>(computed));
  }
  return CZoError::Success();
}

CZoError ActionLogValidator::IsActionLogFile(CZoFile& file, bool& isLog) {
  isLog = false;
  char magic[ActionLogPreamble::kMagicBytes];
  // Reads from the current position, so the file must be at offset 0. On a match it also reads the
  // 8 offset bytes, leaving the file at 40, and returns that read's result; isLog is already true
  // even if that read fails.
  CZoError error = file.Read(magic, sizeof(magic));
  if (error.IsError()) return error.Push(FXLOC);
  if (std::memcmp(magic, ActionLogPreamble::magic, sizeof(magic)) == 0) {
    isLog = true;
    unsigned char offset[8];
    return file.Read(offset, sizeof(offset));
  }
  (void)file.Seek(0, CZoFile::kFromStart);  // the refusal is what the caller needs
  return FXErrorUtil::ErrorErrNo(FXLOC, 150, "%s", kHeaderCorrupted);
}

// A shallow check: it compares the magic, seeks to the recorded footer offset and decodes one
// record, which must be a LogFooter. The CRC and the records before the footer are left to the
// deep check.
CZoError ActionLogValidator::isValid(std::string& path, bool& valid) {
  valid = false;
  damage = false;
  CZoFile file;
  CZoError error = file.Open(path.c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0);
  if (error.IsError()) return error.Push(FXLOC);
  char magic[ActionLogPreamble::kMagicBytes];
  error = file.Read(magic, sizeof(magic));
  if (error.IsError()) {
    // Only a file too short for the magic counts as damage; other read failures leave `damage`
    // false.
    if (IsDamageError(error)) damage = true;
    return error.Push(FXLOC);
  }
  if (std::memcmp(magic, ActionLogPreamble::magic, sizeof(magic)) != 0) {
    return Damage(FXErrorUtil::ErrorErrNo(FXLOC, 150, "%s", kHeaderCorrupted));
  }
  unsigned char raw[8];
  error = file.Read(raw, sizeof(raw));
  if (error.IsError()) {
    if (IsDamageError(error)) damage = true;
    return error.Push(FXLOC);
  }
  const uint64_t footerOffset = ZoBytes::GetBig64(raw);
  error = file.Seek(static_cast<CZoFile::offset>(footerOffset), CZoFile::kFromStart);
  if (error.IsError()) return error.Push(FXLOC);

  // `handler` is a member reused across calls. It borrows the local `file` for this one read and
  // lets go of it right after, before `file` is destroyed. With a null crc, reading the footer
  // adds nothing to any checksum.
  handler.file = &file;
  handler.crc = nullptr;
  std::unique_ptr<CNMessageBase> record;
  const int result = handler.GetObjectFromFile(record);
  handler.file = nullptr;
  if (result != 0) {
    // End of file here means no record stands at the recorded offset, which counts as damage just
    // like a malformed frame.
    if (result == CNMessageBaseFileHandler::kEndOfFile || IsDamageResult(result)) damage = true;
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 22, "Failed to Read Log Footer of Log file [%s]. retcode %d", path.c_str(), result);
  }
  if (!record) {
    return Invalid(FXLOC, "Failed to Read Log Footer of Log file [%s]. retcode: NULL message",
                   path.c_str());
  }
  // Only the tag is checked; the deep check compares the footer's bytes.
  if (record->getTag() == Indexing::LogFooter::kTag) {
    valid = true;
    return CZoError::Success();
  }
  return Invalid(FXLOC, "Footer missing in Log file [%s].", path.c_str());
}

CZoError ActionLogValidator::checkLogHeader(const CNMessageBase& record, const std::string& path,
                                            int element) {
  // The first header a validator sees fixes expectedBackupType, and every later header, in this
  // log or in a later log checked by the same validator, must match it. For example, a first type
  // of 3 sets the expected type to 3, and a later header of type 5 fails. A type that reads as 0
  // or negative leaves the expected type unset.
  const auto& header = static_cast<const Indexing::LogHeader&>(record);
  const Indexing::StreamInfo* info = header.findStreamInfo();
  if (info == nullptr) {
    return DeepFailure(FXLOC, path, "missing stream info in log after element number [%d]",
                       element);
  }
  const int32_t type = static_cast<int32_t>(static_cast<uint32_t>(info->backupType()));
  if (expectedBackupType > 0 && type != expectedBackupType) {
    return DeepFailure(FXLOC, path,
                       "backuptype [%d] mismatch after element number [%d], expected type was [%d]",
                       type, element, expectedBackupType);
  }
  if (expectedBackupType <= 0) {
    expectedBackupType = type;
    IDX_DEBUG_JOB_LOG(logger, 2, info->jobId(), "Backup type is initialized as [%d] by stream [%s]",
                      type, info->streamName().c_str());
  }
  return CZoError::Success();
}

CZoError ActionLogValidator::deepLogFileValidation(std::string& path) {
  // Walks every record up to end of file. A closed log (nonzero footer offset) must have the
  // header first, one footer exactly at the offset, a matching CRC and nothing after it. A log
  // still open gets those rules only if its last record is a footer. A live log gets none of the
  // preamble, CRC or footer rules.
  damage = false;
  CZoFile file;
  CZoError error = file.Open(path.c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0);
  if (error.IsError()) return error.Push(FXLOC);
  bool atEnd = false;
  (void)file.IsEOF(atEnd);  // a failed question reads as "not empty"; the walk finds the rest
  if (atEnd) return Damage(FXErrorUtil::ErrorErrNo(FXLOC, 61, "File [%s] is empty", path.c_str()));

  // Live logs are recognized only by the directory name appearing in the path; such a file is read
  // from offset 0 with no preamble.
  const bool live = path.find(LIVE_LOGS_DIR) != std::string::npos;
  uint64_t footerOffset = 0;
  if (!live) {
    bool isLog = false;
    error = IsActionLogFile(file, isLog);
    if (!error.IsError()) error = ReadFooterOffset(file, footerOffset);
    if (error.IsError()) {
      // A read failure that proves nothing is returned as it is, with `damage` left false.
      if (!IsDamageError(error)) return error.Push(FXLOC);  // could not look
      return Invalid(FXLOC, "Log file=[%s] header/footer validation failed with error [%s]",
                     path.c_str(), error.AsString().c_str());
    }
  }

  // The stricter rules of a closed log. A log whose footer offset is still
  // 0 but whose last record is a footer (its close stopped before the
  // offset was patched in) is held to them once that last record is seen.
  const bool closed = footerOffset != 0;
  uint64_t size = 0;
  if (closed) {
    error = file.Size(size);
    if (error.IsError()) return error.Push(FXLOC);
    // The footer needs at least one byte, so an offset equal to the size fails: for a 1000-byte
    // file, offsets 40 to 999 pass.
    if (footerOffset < ActionLogPreamble::kBytes || footerOffset >= size) {
      return DeepFailure(
          FXLOC, path, "footer offset [%llu] outside the records of the file of [%llu] bytes",
          static_cast<unsigned long long>(footerOffset), static_cast<unsigned long long>(size));
    }
  }
  CZoCRC64 crc;
  crc.Reset();
  bool footerSeen = false;
  // For a log without footer offset: what the last record was, and the
  // checksum of the bytes before it.
  uint32_t firstTag = 0;
  int footers = 0;
  bool lastIsFooter = false;
  uint64_t crcBeforeLast = 0;
  std::string lastFooterFrame;
  std::unique_ptr<CNMessageBase> lastFooter;

  // For non-live logs the reader adds the bytes it reads to `crc` while its crc pointer is set.
  CNMessageBaseFileHandler reader(&file, live ? nullptr : &crc);
  int element = 0;
  for (;;) {
    ++element;
    // The position before each read is where that record starts; the offset checks below depend on
    // it.
    const uint64_t at = static_cast<uint64_t>(file.Position());
    if (closed && !footerSeen) {
      if (at == footerOffset) {
        // The checksum is detached before the footer is read, so it covers bytes 40 up to the
        // footer's first byte, matching the rule of the format.
        reader.crc = nullptr;  // the checksum ends where the footer begins
      } else if (at > footerOffset) {
        // The previous record ended past the footer offset, so it straddled where the footer
        // should start.
        return DeepFailure(FXLOC, path,
                           "a record across the footer offset [%llu] before element number [%d]",
                           static_cast<unsigned long long>(footerOffset), element);
      }
    }
    // This is the checksum of every byte before this record. For a log still open it is kept when
    // the record turns out to be a footer, because that footer's crc covers only the bytes before
    // it.
    const uint64_t crcBefore = crc.GetCRC64();
    std::unique_ptr<CNMessageBase> record;
    const int result = reader.GetObjectFromFile(record);
    if (result == CNMessageBaseFileHandler::kEndOfFile) {
      // A closed log that reaches end of file without a footer never had a record starting at its
      // recorded offset.
      if (closed && !footerSeen) {
        return DeepFailure(FXLOC, path, "no footer at the recorded offset [%llu]",
                           static_cast<unsigned long long>(footerOffset));
      }
      if (!closed && !live && lastIsFooter) {
        error = checkUnpatchedClose(path, firstTag, footers, *lastFooter, lastFooterFrame,
                                    crcBeforeLast);
        if (error.IsError()) return error;
      }
      (void)file.Close();  // read-only: nothing a close could lose
      return CZoError::Success();
    }
    // A zero result with no record is treated as damage, the same as a malformed frame.
    if (result != 0 || !record) {
      if (result != 0 && !IsDamageResult(result))
        return CZoError(reader.GetLastError()).Push(FXLOC);
      return Invalid(FXLOC,
                     "Log file=[%s] Action log failed deep validation after element number [%d]",
                     path.c_str(), element);
    }
    const uint32_t tag = record->getTag();
    // Recorded for every log but used only by checkUnpatchedClose.
    if (element == 1) firstTag = tag;
    if (closed) {
      if (footerSeen) {
        return DeepFailure(FXLOC, path, "element number [%d] after the footer", element);
      }
      // The record that starts exactly at the footer offset must be the footer itself.
      if (at == footerOffset && tag != Indexing::LogFooter::kTag) {
        return DeepFailure(FXLOC, path, "no footer at the recorded offset [%llu]",
                           static_cast<unsigned long long>(footerOffset));
      }
      if (element == 1 && tag != Indexing::LogHeader::kTag) {
        return DeepFailure(FXLOC, path, "element number [1] not being a log header");
      }
    }
    // Each record overwrites this, so at end of file it says whether the final record was a
    // footer.
    lastIsFooter = tag == Indexing::LogFooter::kTag;
    if (tag == Indexing::LogHeader::kTag) {
      CZoError bad = checkLogHeader(*record, path, element);
      if (bad.IsError()) return bad;
    } else if (tag == Indexing::LogFooter::kTag) {
      if (closed) {
        if (at != footerOffset) {
          return DeepFailure(FXLOC, path,
                             "a footer at element number [%d] away from the recorded offset [%llu]",
                             element, static_cast<unsigned long long>(footerOffset));
        }
        footerSeen = true;
        // The frame's bytes from the reader are compared whole, against a checksum that stopped at
        // the footer offset.
        CZoError bad = checkFooter(*record, reader.buffer.bytes(), crc.GetCRC64(), path);
        if (bad.IsError()) return bad;
      } else if (!live) {
        // For a log still open, every footer is counted and only the latest is kept with its
        // checksum. A footer that is followed by other records is rejected only if the log also
        // ends with a footer.
        ++footers;
        crcBeforeLast = crcBefore;
        lastFooterFrame = reader.buffer.bytes();
        lastFooter = std::move(record);
      }
    } else if (tag != Indexing::IdxCommandList::kTag && tag != Indexing::ExtraLogRecord1::kTag &&
               tag != Indexing::ExtraLogRecord2::kTag) {
      // Unknown record kinds are logged and skipped; they do not count as damage.
      logger.DebugLvl(IDX_FUNCTION_TEXT(), -1, "Unexpected element type [%s] skipped in Log [%s]",
                      record->getTagName().c_str(), path.c_str());
    }
  }
}

CZoError ActionLogValidator::checkUnpatchedClose(const std::string& path, uint32_t firstTag,
                                                 int footers, const CNMessageBase& footer,
                                                 const std::string& footerFrame,
                                                 uint64_t crcBefore) {
  // Holds a log whose close stopped before the offset was patched in to the closed-log rules:
  // header first, exactly one footer, and that footer's crc equal to the checksum of the bytes
  // before it.
  if (firstTag != Indexing::LogHeader::kTag) {
    return DeepFailure(FXLOC, path, "element number [1] not being a log header");
  }
  if (footers > 1) {
    return DeepFailure(FXLOC, path, "a footer before the last one");
  }
  return checkFooter(footer, footerFrame, crcBefore, path);
}

CZoError ActionLogValidator::verifyWrittenLog(std::string& path, uint64_t footerOffset,
                                              uint64_t crc64) {
  // Checks a log just written against the footer offset and CRC-64 its writer recorded. The header
  // is decoded, the bytes up to the footer are read raw in chunks without decoding any command,
  // and then the footer is decoded.
  damage = false;
  CZoFile file;
  CZoError error = file.Open(path.c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0);
  if (error.IsError()) return error.Push(FXLOC);
  bool isLog = false;
  uint64_t recorded = 0;
  error = IsActionLogFile(file, isLog);
  if (!error.IsError()) error = ReadFooterOffset(file, recorded);
  if (error.IsError()) {
    if (!IsDamageError(error)) return error.Push(FXLOC);  // could not look
    return Invalid(FXLOC, "Log file=[%s] header/footer validation failed with error [%s]",
                   path.c_str(), error.AsString().c_str());
  }
  uint64_t size = 0;
  error = file.Size(size);
  if (error.IsError()) return error.Push(FXLOC);
  if (recorded != footerOffset || footerOffset < ActionLogPreamble::kBytes ||
      footerOffset >= size) {
    return DeepFailure(FXLOC, path,
                       "footer offset [%llu] outside the records of the file of [%llu] bytes or "
                       "unlike the [%llu] written",
                       static_cast<unsigned long long>(recorded),
                       static_cast<unsigned long long>(size),
                       static_cast<unsigned long long>(footerOffset));
  }

  // The header, decoded and held to the deep check's rules.
  CNMessageBaseFileHandler reader(&file, nullptr);
  std::unique_ptr<CNMessageBase> record;
  int result = reader.GetObjectFromFile(record);
  if (result != CNMessageBaseFileHandler::kRecordRead || !record ||
      static_cast<uint64_t>(file.Position()) > footerOffset) {
    if (result != CNMessageBaseFileHandler::kRecordRead && !IsDamageResult(result) &&
        result != CNMessageBaseFileHandler::kEndOfFile) {
      return CZoError(reader.GetLastError()).Push(FXLOC);  // could not look
    }
    return Invalid(FXLOC,
                   "Log file=[%s] Action log failed deep validation after element number [%d]",
                   path.c_str(), 1);
  }
  if (record->getTag() != Indexing::LogHeader::kTag) {
    return DeepFailure(FXLOC, path, "element number [1] not being a log header");
  }
  error = checkLogHeader(*record, path, 1);
  if (error.IsError()) return error;

  // One sequential pass from offset 40 to the footer: every byte into the
  // CRC-64 and, on the way, the frame chain after the header (each frame's
  // head and record tag), read from the same chunks.
  int element = 1;
  uint64_t next = static_cast<uint64_t>(file.Position());  // the next frame's head
  // The frame head plus the record's 4-byte tag: enough to follow the frame chain and check each
  // record's kind without decoding it.
  constexpr size_t kHeadBytes = CNMessageBaseFileHandler::kFrameHeaderBytes + 4;
  unsigned char head[kHeadBytes];
  size_t headHave = 0;  // bytes of `head` taken, when it straddles two chunks
  auto brokenFrame = [&]() {
    return DeepFailure(
        FXLOC, path, "a broken record frame at element number [%d] before the footer offset [%llu]",
        element, static_cast<unsigned long long>(footerOffset));
  };
  error = file.Seek(static_cast<CZoFile::offset>(ActionLogPreamble::kBytes), CZoFile::kFromStart);
  if (error.IsError()) return error.Push(FXLOC);
  CZoCRC64 crc;
  crc.Reset();
  const uint64_t covered = footerOffset - ActionLogPreamble::kBytes;
  // The footer offset is above 40 here because the header lay wholly before it, so at least one
  // byte is covered and the buffer is never empty.
  const auto chunkBytes = static_cast<size_t>(std::min<uint64_t>(covered, kReadBackBytes));
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[chunkBytes]);
  for (uint64_t done = ActionLogPreamble::kBytes; done < footerOffset;) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(footerOffset - done, chunkBytes));
    error = file.ReadExact(chunk.get(), piece);
    if (error.IsError()) return error.Push(FXLOC);
    crc.UpdateCRC64(chunk.get(), piece);
    const uint64_t end = done + piece;
    while (next < end) {
      // `from` resumes a head split across chunks. For example, if a chunk ends at offset 1000 and
      // `next` is 995, the first 5 head bytes are taken and the loop stops; the next chunk
      // supplies the other 7.
      const uint64_t from = next + headHave;
      const auto take = static_cast<size_t>(std::min<uint64_t>(kHeadBytes - headHave, end - from));
      std::memcpy(head + headHave, chunk.get() + (from - done), take);
      headHave += take;
      if (headHave < kHeadBytes) break;  // the head goes on in the next chunk
      headHave = 0;
      ++element;
      const uint64_t length = ZoBytes::GetLittle32(head + 4);
      // All 12 head bytes lay before the footer offset, so `footerOffset - next -
      // kFrameHeaderBytes` cannot wrap. The length must cover at least the tag and must end the
      // frame by the footer offset.
      if (ZoBytes::GetLittle32(head) != CNMessageBaseFileHandler::kFrameMarker || length < 4 ||
          length > footerOffset - next - CNMessageBaseFileHandler::kFrameHeaderBytes) {
        return brokenFrame();
      }
      // After the header, a freshly written log may hold only command lists; the deep walk is
      // looser and lets other records through.
      if (ZoBytes::GetLittle32(head + CNMessageBaseFileHandler::kFrameHeaderBytes) !=
          Indexing::IdxCommandList::kTag) {
        return DeepFailure(FXLOC, path, "element number [%d] not being a command list", element);
      }
      // `next` may jump beyond this chunk; until it is reached, later chunks feed only the CRC.
      next += CNMessageBaseFileHandler::kFrameHeaderBytes + length;
    }
    done = end;
  }
  if (headHave > 0) {
    // A frame head started but did not finish before the footer offset.
    ++element;  // a head cut short by the footer
    return brokenFrame();
  }

  // The footer, the last record, byte for byte the one written.
  ++element;
  // The chunk loop read exactly up to the footer offset, so the reader decodes from there.
  result = reader.GetObjectFromFile(record);
  if (result != CNMessageBaseFileHandler::kRecordRead || !record ||
      record->getTag() != Indexing::LogFooter::kTag) {
    // Only an I/O or internal failure means the footer could not be read; any other result proves
    // there is no footer at the offset.
    if (result == kCNErrIO || result == kCNErrInternal) {
      return CZoError(reader.GetLastError()).Push(FXLOC);  // could not look
    }
    return DeepFailure(FXLOC, path, "no footer at the recorded offset [%llu]",
                       static_cast<unsigned long long>(footerOffset));
  }
  // The CRC is compared with the writer's value first; checkFooter then checks that the footer
  // carries that same value in the writer's exact bytes.
  if (crc64 != crc.GetCRC64()) {
    return DeepFailure(FXLOC, path, "CRC [0x%llx] computed, written [0x%llx]",
                       static_cast<unsigned long long>(crc.GetCRC64()),
                       static_cast<unsigned long long>(crc64));
  }
  error = checkFooter(*record, reader.buffer.bytes(), crc64, path);
  if (error.IsError()) return error;
  // The footer must be the last bytes of the file.
  if (static_cast<uint64_t>(file.Position()) != size) {
    return DeepFailure(FXLOC, path, "element number [%d] after the footer", element + 1);
  }
  (void)file.Close();  // read-only: nothing a close could lose
  return CZoError::Success();
}

CZoError ActionLogValidator::checkCommittedLog(std::string& path, uint64_t& commands) {
  bool valid = false;
  // The deep walk runs first and isValid only if the walk passed. Each clears `damage` at its
  // start, so the flag left behind belongs to the check that failed.
  CZoError error = deepLogFileValidation(path);
  if (!error.IsError()) error = isValid(path, valid);
  if (error.IsError()) {
    // A committed log that is missing counts as damage, not as a failure to look.
    if (FXErrorUtil::GetErrNo(error) == ENOENT) damage = true;
    return error.Push(FXLOC);
  }
  CZoFile file;
  error = file.Open(path.c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0);
  if (!error.IsError()) error = file.Seek(ActionLogPreamble::kBytes, CZoFile::kFromStart);
  if (error.IsError()) return error.Push(FXLOC);
  CNMessageBaseFileHandler reader(&file);
  uint64_t counted = 0;
  for (;;) {
    std::unique_ptr<CNMessageBase> record;
    const int result = reader.GetObjectFromFile(record);
    if (result == CNMessageBaseFileHandler::kEndOfFile) break;
    // Any result other than a record is returned as an error, without setting `damage`.
    if (result != CNMessageBaseFileHandler::kRecordRead) {
      // The deep check read the same records whole: only a failure to look.
      CZoError failure = reader.GetLastError();
      return failure.Push(FXLOC);
    }
    if (record->getTag() != Indexing::IdxCommandList::kTag) continue;
    for (const auto& cmd : static_cast<const Indexing::IdxCommandList&>(*record).commands()) {
      if (CountsInCommitFile(cmd)) ++counted;
    }
  }
  // `commands` is added to only after the whole log has been counted, so a failure part way
  // through leaves it unchanged; across calls it accumulates, and the caller sets its starting
  // value.
  commands += counted;
  return CZoError::Success();
}

}  // namespace I2
