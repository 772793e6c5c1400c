// I2::ActionLogWriter: writes the numbered action logs of one view
// component's log directory (layout in ActionLogFormat.h) and keeps its
// "Stream.cmt" in step.
//
// Commands are buffered and written in batches, one Indexing::IdxCommandList
// record per batch: when the buffer holds more than MAX_BUFFERED_COMMANDS or
// at least MaximumRecsPerLog commands. A log is created on the first write
// after none is open, and closed when it reaches MaximumRecsPerLog commands
// (with closeIfFull) or by CloseLog: the footer is appended with the CRC-64,
// its offset patched in at byte 32, the log checked, then synced and closed;
// a log that fails the check is deleted.
//
// Buffering. LogCommand of an ActionLogWriter keeps the binary form of each
// command in a CommandBatchFrame instead of a copy of the record, and writes
// that frame itself when due: the bytes are those the virtual
// Log(IdxCommandList&) writes for the same commands, at a fraction of the
// cost of copying the record tree. A command that cannot be encoded
// (records nested too deep) fails in the LogCommand that hands it over.
// In an object of a subclass, LogCommand buffers copies of the commands in
// an Indexing::IdxCommandList and hands each batch (and CloseLog the rest)
// to the virtual Log, so an override sees every command LogCommand takes;
// that path costs the copies.
//
// Writing. A batch is made (counted, summed, checked for fullness) when
// due, and kept in the frame's memory; once the kept batches reach a
// megabyte they go to the file in one write that ends on the last whole
// batch at or before the file's last megabyte mark (the rest stays kept),
// and all of them before CloseLog's footer, before a list or blob written
// directly, and when the writer is destroyed. The kernel takes megabyte
// writes at about half the cost of batch-sized ones, in the write and again
// in the sync at close. Nothing of an open log counts before its close,
// which writes, checks and syncs every batch; a failed write of kept
// batches fails the writer like any write.
//
// An open log's file does not always end on a whole record: a write cut
// short by a kill in the middle of a large write (the file-size limit's
// signal among them) leaves part of a batch at its end. Only logs never
// committed are affected, since a log counts only after its close wrote,
// checked and synced it whole. (A write that fails and returns, a file-size
// limit whose signal is ignored among them, gives the log back, below.) Readers stop at the last
// whole record: the record reader fails at the cut one, the deep check names it by its number,
// `idx-actionlog verify` lists the log as uncommitted, and the next writer
// sets it aside (below).
//
// The check at close. A log the writer made wholly itself (header, command
// lists, footer) is read back in one sequential pass
// (ActionLogValidator::verifyWrittenLog): preamble, footer offset, the frame
// chain, the header's rules, the footer, and the CRC-64 of every byte from
// offset 40 to the footer against the CRC of the bytes handed to write().
// Equal checksums prove the file holds exactly the bytes encoded from the
// in-memory records, so decoding every command again would only re-test the
// record layer. A log that received raw blobs (bytes the writer cannot vouch
// for) gets the full record walk, deepLogFileValidation. Only a check that
// proves damage (a mismatch in what it read) deletes the log; a check that
// could not look (the open-file limit, EIO, no memory) keeps the log as
// written, reports it not closed, and fails the writer with that error.
//
// Syncing. Every megabyte written is handed to the device at once
// (CZoFile::StartWriteback, which waits for nothing), and the check at close
// runs before the sync, so the device writes while the writer works and the
// sync at close waits for the last stretch only.
//
// Counting. Only CommitLogCounter, SetLogFileCounter and Initialize write
// "Stream.cmt", which then names the last log counted as committed; CloseLog
// never commits. Durability: CloseLog syncs the log before it returns and
// the counter's replace is synced, so a committed count never names a log
// that a crash or power cut can lose or leave half written. A commit costs
// the same whatever else the folder holds: the folder is looked through for
// dead writers' temporary files of "Stream.cmt" once, at Initialize (and
// when a temporary name is found taken), not at every commit.
//
// Safety choices of this writer:
// - One writer per log directory: Initialize takes a lock on the directory
//   (CZoDirLock) that the writer holds for its whole life, idle or not,
//   until it is destroyed (or initialized for another directory). A second
//   writer, in this process or another, fails at once with error 11 ("...
//   have another writer ..."); so a second StreamDirectory object on the
//   same stream in the same process gets 11 for each component the first
//   one has met, until the first one is gone. The lock ends with the
//   holding process however it ends, so a killed writer never blocks the
//   next run.
// - A "Stream.cmt" that exists but cannot be read, or holds an unknown,
//   doubled or missing field or a count above 2^32-1 (its strict reader,
//   StreamCommitFileLocker.h), makes Initialize
//   fail with the read error; nothing is written and the writer stays
//   failed, so committed log numbers are never reused. A missing file means
//   a new component (counters 0) only when the directory holds no log
//   ("%08u.al"); beside logs it is damage, error 22, and nothing is written.
// - Initialize on a writer that holds commands logged since its last
//   commit (an open log, buffered commands, or closed logs not yet
//   committed) is refused with error 22 and changes nothing: starting again
//   from "Stream.cmt" would hand their log number to the next log. A writer
//   failed by an error is the exception: Initialize is its way back, and
//   drops what the failure left uncounted.
// - A new log is created exclusively (O_EXCL) and never through a link
//   (O_NOFOLLOW). A log at or below the count of the last commit is never
//   written again (error 22).
// - A log above the count is a stopped writer's leftover (a kill between
//   closing a log and the commit) or a committed log under a count damaged
//   downward; nothing in the directory tells the two apart for certain, so
//   the writer never judges: before it uses such a number again, it renames
//   whatever stands at the name (a link itself, never its target) to a
//   set-aside name in the same folder, never over another set-aside file
//   ("SetAside-<number>-...", ActionLogFormat.h), syncs the folder, and
//   creates the log afresh. Both cases keep their bytes whole, and every
//   stream this writer leaves goes on from its "Stream.cmt". Initialize
//   reads no log for this. A set-aside that fails (EMFILE, EIO, ENOSPC...)
//   fails the write with that error, and no log is written. The library
//   never deletes a set-aside file; when an operator may is said in
//   ActionLogFormat.h.
// - What the writer can tell is its own it gives back. A log it created
//   itself (exclusively, since its Initialize) that no commit it wrote has
//   counted holds nothing anyone else relies on: when a write fails (ENOSPC,
//   EIO, a failed sync or close, a failed set-aside...), the writer removes
//   every such log before it reports the failure, or, where the open log's
//   removal fails, empties it, so a full disk gets the space back and the
//   retry after Initialize creates the log afresh. Only the file the writer
//   made is removed (same device and inode at the name, a regular file).
//   A count that may be in "Stream.cmt" counts: a commit whose rename or
//   folder sync failed (its outcome unknown) makes the logs up to its count
//   no longer the writer's to give back, and a failed commit itself removes
//   nothing (it is not sticky, and a retry of it counts the logs). A writer
//   destroyed while its last commit had failed before the rename (a full
//   disk at the new "Stream.cmt") gives its uncounted logs back then: no
//   retry can count them any more, and a set-aside log would keep the space
//   the next writer needs. A stopped writer's leftovers, logs another writer made, and a log kept
//   because the check at close could not look are never given back; they
//   are set aside as above.
// - A renumbering (SetLogFileCounter, also from an afile command's log
//   number) sets the count and lets the writer that made it replace the
//   logs above its new count as it reaches them: the name is removed and
//   the log created afresh, so no link is followed, a hard link's other
//   names keep their bytes and a FIFO is never opened (a directory at the
//   name is set aside). A writer started later over such a stream sets
//   them aside as above.
// - Logs are created owner-only (0600).
// - Raw blobs pass through the CRC-64 too, so the footer's checksum covers
//   every byte from offset 40 to the footer and the deep check can recompute
//   it.
//
// Errors. The first failure to create, write, close or validate a log is
// sticky: every later write returns it until Initialize, which starts again
// from the committed counter (a write failure has given the writer's own
// uncounted logs back; a log left open by another failure was never counted
// and is closed, and set aside when its number comes round again). Errors made here carry code 22;
// platform errors pass through with locations pushed. A record that could not be written for a
// system error (ENOSPC, EFBIG, EIO...) carries that error's code, and its
// text after the writer's own ("Error [9] while writing log records to file
// [00000001.al]: ...").
//
// Thread contract: REQUIRES external synchronization (one thread at a time
// per writer); "Stream.cmt" is read and written under the process-wide
// StreamCommitFileLocker section.
// Ownership: the writer owns its file, buffer, header copy, accumulator and
// directory lock; the destructor closes an open log without footer or
// commit (or gives the uncounted logs back, above, after a commit that
// failed before its rename) and releases the lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Utils/DbgLogger.h"
#include "actionlog/ActionLogFormat.h"
#include "platform/base/CZoCRC.h"
#include "platform/base/CZoError.h"
#include "platform/base/bstring.h"
#include "platform/file/CZoDirLock.h"
#include "platform/file/CZoFile.h"
#include "platform/msg/CNMessageBaseFileHandler.h"

namespace I2 {

class ActionLogWriter {
 public:
  ActionLogWriter();
  virtual ~ActionLogWriter();
  ActionLogWriter(const ActionLogWriter&) = delete;
  ActionLogWriter& operator=(const ActionLogWriter&) = delete;

  // Takes the directory's writer lock, stores the settings and a copy of the
  // header, clears the sticky error, loads the counters from "Stream.cmt"
  // and writes them back. Refused while commands logged since the last
  // commit are held. Reads no log.
  [[nodiscard]] CZoError Initialize(size_t MaximumRecsPerLog, std::string Directory,
                                    std::string text1, std::string text2,
                                    Indexing::LogHeader& header);

  // Buffers a copy of the command, counts it, applies an afile log number
  // and writes the buffer when due; full when that write filled the log.
  [[nodiscard]] CZoError LogCommand(Indexing::IdxCommand& command, bool& full, bool closeIfFull);
  // Writes the list as one record and clears it; with closeIfFull a full log
  // is closed. LogCommand of a subclass's object hands its batches here.
  [[nodiscard]] virtual CZoError Log(Indexing::IdxCommandList& list, bool& full, bool closeIfFull);
  // Appends raw bytes (framed records made elsewhere) and counts `records`;
  // never closes the log.
  [[nodiscard]] CZoError Log(bstring& data, uint32_t records, bool& full);
  // Writes what is buffered, then finishes, syncs, closes and checks the
  // open log; closed says whether a log was closed.
  [[nodiscard]] CZoError CloseLog(bool& closed);
  // Starts the next numbered log.
  [[nodiscard]] CZoError CreateNewLog();

  std::string GetCurrentLogfileName() const;
  [[nodiscard]] CZoError InitLogCounter();
  [[nodiscard]] CZoError CommitLogCounter();
  // Sets the log number and commits it; a lower number lets this writer
  // replace the committed logs above it.
  [[nodiscard]] CZoError SetLogFileCounter(uint32_t number);
  // The log number "Stream.cmt" holds; 0 when it cannot be read.
  uint32_t GetCommitedLogCount();

  // For tools and tests.
  uint32_t GetLogNumber() const { return logNumber; }
  uint32_t GetCommandCount() const { return commandCount; }
  const CZoError& GetStatus() const { return status; }
  const std::string& GetLogDir() const { return logDir; }

 private:
  CZoError Fail(CZoError error);
  // A failed write: gives back this writer's own uncounted logs, then fails.
  CZoError FailWrite(CZoError error);
  // Removes (or, for the open log where that fails, empties) every log this
  // writer made and no commit it wrote has counted; closes the open log.
  void GiveBackOwnLogs();
  // A commit of `count` is, or may be, in "Stream.cmt": the logs up to it
  // are no longer this writer's to give back.
  void Counted(uint32_t count);
  // A record the handler or a kept-batch write could not write: the
  // writer's text with the system's error (`cause`) when there is one.
  CZoError RecordWriteFailure(const FXCodeLocation& location, const char* what, int result,
                              const CZoError& cause);
  // Whether LogCommand writes its own batches (an ActionLogWriter) or hands
  // them to the virtual Log (an object of a subclass).
  bool DirectBatches();
  // Commands logged since the last commit: an open log, buffered commands,
  // or counters ahead of "Stream.cmt".
  bool HoldsUncommittedWork() const;
  // Renames the file at `path` (the current log's name, above the committed
  // count) to a free set-aside name in the same folder and syncs the folder.
  CZoError SetAside(const std::string& path);
  // The sticky error, if any; otherwise opens a new log when none is open.
  CZoError OpenLogIfNone();
  // Finishes the buffered batch as one record (the bytes Log(IdxCommandList&)
  // would write), sums and keeps it; writes the kept batches once they reach
  // a megabyte.
  CZoError WritePending(bool& full, bool closeIfFull);
  // Writes the first `bytes` of the kept batches (at most all) to the file.
  CZoError WriteKept(size_t bytes);
  // Sets the device to writing what this log gained since the last call,
  // once that is at least a megabyte.
  void StartWriteback();
  // After a batch is in the file: writeback started, `full` set, and the log
  // closed when full and asked to.
  CZoError AfterBatchWritten(bool& full, bool closeIfFull);

  CNMessageBaseFileHandler handler;
  Indexing::LogHeader header;
  CommandBatchFrame pending;
  Utils::DbgLogger logger;
  CZoFile file;
  std::string logDir;
  uint32_t logNumber = 0;
  size_t maxRecsPerLog = 0;
  size_t recordCount = 0;
  std::string extraText1;
  std::string extraText2;
  CZoCRC64 crc;
  uint32_t commandCount = 0;
  CZoError status;
  bool blobInLog = false;      // the open log holds raw bytes not encoded here
  uint64_t writebackFrom = 0;  // start of the open log's bytes not yet set to writing
  // What "Stream.cmt" holds, as this writer last read or wrote it.
  bool countersKnown = false;
  uint32_t committedLogs = 0;
  uint32_t committedCommands = 0;
  // This writer renumbered (SetLogFileCounter) since Initialize: the logs
  // above its count are its own to replace.
  bool renumbered = false;
  // The logs this writer created (exclusively, since its Initialize) that no
  // commit it wrote, or may have written, counts: the file each name held.
  struct OwnLog {
    uint32_t number;
    dev_t device;
    ino_t inode;
  };
  std::vector<OwnLog> ownLogs;
  uint32_t openLogNumber = 0;  // the open log's own number (it keeps it when renumbered)
  // The last commit failed before its rename: "Stream.cmt" surely does
  // not count the logs it would have counted.
  bool lastCommitFailed = false;
  Indexing::IdxCommandList pendingList;  // a subclass's buffered commands
  int8_t direct = -1;                    // DirectBatches: unknown, no, yes
  CZoDirLock dirLock;                    // held from Initialize to destruction
};

}  // namespace I2
