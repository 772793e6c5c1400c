// The lockers of the two small side files of an action-log tree:
// I2::StreamCommitFileLocker for "Stream.cmt" (a view component's committed
// log counter) and its twin I2::StreamDirInfoFileLocker for "StreamDir.info"
// (a stream's view components and afiles).
//
// A locker holds its class's process-wide critical section from construction
// to destruction; read and write are its members, so every read and write of
// such a file within the process happens under the section. Usage: make a
// locker on the stack, read, write or both, let it go.
//
// write replaces the file whole and durably (CZoAtomicReplace): the new
// content goes to a temporary file beside it, is synced and renamed over the
// old one, and the directory is synced. A crash or a failed write leaves the
// old content readable, never an empty or half file, and a counter is never
// seen to move back. A missing directory is the open error; nothing is
// created but the file. A disk that fills while the new file is written
// fails the write with 22 ("Failed to write stream commit xml from file
// [...]", "Failed to write stream directory info xml from file [...]"), not
// 28; one found full at the file's sync gives that call's error (28).
//
// writeAsOwner is write for the component's one writer (ActionLogWriter,
// which holds the folder for its life): the folder is not listed for dead
// writers' temporary files on every write, only when a temporary name is
// found taken (the writer sweeps once, with removeStaleTemporaries, when it
// takes the folder), so a commit costs the same however many logs and
// set-aside files lie beside it. Its failure also says whether the new file
// may be in place all the same (mayHaveReplaced: the rename, or the folder's
// sync after it, failed), or surely is not.
//
// read fills the record from the file's XML; a missing file is the open
// error, an empty or damaged one is code 22. The file is trusted only whole:
// a field its class does not know (one changed digit of a slot or hash
// makes one), a slot given twice, a missing "logCount" or "commandCount" in
// "Stream.cmt", or a count outside 0 to 2^32-1 there (or an afile number
// above 2^32-1 in "StreamDir.info"), is code 22 too
// ("Failed to read ... [path]: it holds ..."), and the record is left
// empty. A read never follows a symbolic link at the file's name (error 40);
// a write replaces whatever is at the name, a link included, and never
// writes through it.
//
// Thread contract: safe for concurrent access (that is what the sections
// are for); the sections order the threads of one process only.
// Ownership: a locker owns its scoped hold on the section.
#pragma once

#include <memory>
#include <string>

#include "Utils/JxCriticalSection.h"
#include "actionlog/ActionLogFormat.h"
#include "platform/base/CZoError.h"

namespace I2 {

class StreamCommitFileLocker {
 public:
  StreamCommitFileLocker();
  ~StreamCommitFileLocker();
  StreamCommitFileLocker(const StreamCommitFileLocker&) = delete;
  StreamCommitFileLocker& operator=(const StreamCommitFileLocker&) = delete;

  [[nodiscard]] CZoError write(const std::string& dir, Indexing::StreamFilesCount& record);
  [[nodiscard]] CZoError writeAsOwner(const std::string& dir, Indexing::StreamFilesCount& record,
                                      bool& mayHaveReplaced);
  // Removes the temporary files that dead writers of "Stream.cmt" left in
  // `dir`. Best effort; needs no locker (it lists the folder, and no other
  // reader or writer waits for that).
  static void removeStaleTemporaries(const std::string& dir);
  [[nodiscard]] CZoError read(const std::string& dir, Indexing::StreamFilesCount& record);
  std::string getCommitFileName(const std::string& dir) const;
  bool fileExists(const std::string& dir) const;

  static JxCriticalSection criticalSection;

 private:
  std::unique_ptr<JxCriticalSectionLock> lock;
};

class StreamDirInfoFileLocker {
 public:
  StreamDirInfoFileLocker();
  ~StreamDirInfoFileLocker();
  StreamDirInfoFileLocker(const StreamDirInfoFileLocker&) = delete;
  StreamDirInfoFileLocker& operator=(const StreamDirInfoFileLocker&) = delete;

  [[nodiscard]] CZoError write(const std::string& dir, Indexing::StreamDirInfo& record);
  [[nodiscard]] CZoError read(const std::string& dir, Indexing::StreamDirInfo& record);
  std::string getDirInfoFileName(const std::string& dir) const;
  bool fileExists(const std::string& dir) const;

  static JxCriticalSection criticalSection;

 private:
  std::unique_ptr<JxCriticalSectionLock> lock;
};

}  // namespace I2
