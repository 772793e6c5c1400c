// CZoAtomicReplace: replaces a small file whole, so that a crash at any point
// leaves either the old content or the new one, never an empty or half file.
//
// The new content goes to a temporary file beside the target (same
// directory, so the rename cannot cross file systems), named
// "<target>.tmp.<pid>.<n>" and created exclusively. Commit then syncs it
// (fdatasync), closes it, renames it over the target and syncs the directory,
// so the rename itself is durable when Commit returns success. A failure at
// any step, or an object destroyed without Commit, removes the temporary
// file and leaves the target as it was. A crash can leave a stale temporary
// file beside the target; it never replaces the target, and the next Begin
// for that target removes it: every "<target>.tmp.<pid>.<n>" whose process
// no longer runs (kill(pid, 0) answers ESRCH) is deleted before the new
// temporary file is made, so crashes do not pile them up. Files of this
// process, of a process that runs, or of other names are left alone. The
// numbers n of a process start at a random value, and a name found taken is
// followed by names drawn at random, so a process whose pid is always the
// same (pid 1 of a container) is never refused by the temporaries that an
// earlier, killed process of that pid left: those stay (from inside they
// look like this process's own, from outside their pid runs), each an
// empty or partial copy that never replaces the target. Where a number
// makes the name too long for the file system, it loses its leading digits
// (down to one), so a target whose name leaves room for one digit still
// gets its temporary; a longer one fails with 36 (ENAMETOOLONG). A pid
// namespace that another writer of the same directory does not share could
// make a live writer's file look stale; that writer's rename then fails and
// its target stays as it was.
//
// That sweep lists the target's folder, so its cost grows with whatever
// else the folder holds. A caller that replaces one target many times as
// the folder's only writer (the action-log writer and its "Stream.cmt")
// sweeps once when it takes the folder (RemoveStaleTemporaries) and turns
// the sweep off per object (SweepOnlyWhenNameTaken): Begin then lists the
// folder only when a temporary name it tries is found taken.
//
// Outcome of a failed Commit. A failure before the rename (the temporary
// file's write, sync or close) leaves the target as it was; a failure of
// the rename itself or of the directory's sync after it leaves the target
// old or new, unknown which after a crash: MayHaveReplaced() tells the two
// apart.
//
// The new file gets the mode given (0: the layer's default 0600), not the
// mode of the file it replaces.
//
// Usage, streaming:      CZoAtomicReplace r(path); r.Begin(); write to
//                        r.File(); r.Commit();
// or, for a whole buffer: CZoAtomicReplace::WriteWhole(path, data, size).
//
// Thread contract: REQUIRES external synchronization. Two writers that
// replace one target at once each produce a whole file; the last rename wins.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/file/CZoFile.h"

class CZoAtomicReplace {
 public:
  explicit CZoAtomicReplace(const char* targetPath, int mode = 0);
  ~CZoAtomicReplace();
  CZoAtomicReplace(const CZoAtomicReplace&) = delete;
  CZoAtomicReplace& operator=(const CZoAtomicReplace&) = delete;

  // Creates the temporary file; File() is open for writing afterwards.
  CZoError Begin();
  // The temporary file; valid between a successful Begin and Commit/Abort.
  CZoFile& File() { return m_file; }
  const std::string& TempPath() const { return m_tempPath; }
  // Makes the new content the target's, durably. On failure the target is
  // unchanged and the temporary file removed.
  CZoError Commit();
  // Drops the new content; the target is unchanged.
  void Abort();
  // Begin lists the folder for dead writers' temporaries only when a
  // temporary name it tries is taken, not on every call.
  void SweepOnlyWhenNameTaken() { m_sweepEveryBegin = false; }
  // Whether the last Commit reached the rename: after a failure, the target
  // may hold the new content (now, or not after a crash). False after a
  // failure before it, when the target is surely unchanged.
  bool MayHaveReplaced() const { return m_renameTried; }

  static CZoError WriteWhole(const char* targetPath, const void* data, size_t size, int mode = 0);
  static CZoError WriteWhole(const char* targetPath, const std::string& data, int mode = 0) {
    return WriteWhole(targetPath, data.data(), data.size(), mode);
  }

  // fsync of the directory that holds `path` (so that a rename or a new
  // entry in it is durable).
  static CZoError SyncParentDirectory(const char* path);
  // Removes the temporary files that dead writers of `targetPath` left
  // beside it (the sweep Begin does). Best effort.
  static void RemoveStaleTemporaries(const char* targetPath);

 private:
  std::string m_target;
  std::string m_tempPath;
  int m_mode;
  bool m_sweepEveryBegin = true;
  bool m_renameTried = false;
  CZoFile m_file;
};
