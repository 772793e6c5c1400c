// ZoFileAttributes: what a file that replaces another by a rename takes over
// from it.
//
// A writer that replaces a caller's file by renaming a new file over it (a
// download) gives the new file the old file's permission bits (the 0777
// bits; set-id and sticky bits are not carried), and its owner and group
// where this process may set them: as root both; otherwise the group when
// this process's user belongs to it, and the owner stays this process's user
// (EPERM is no failure). A writer that may not keep the old group gives the
// new file its own group with the old group bits: 0640 of 1000:1001 becomes
// 0640 of the writer's user and group, so the old group's members lose what
// those bits gave them and the writer's group gains it. What a rename
// still cannot keep: other hard links of the old file keep the old bytes,
// and its extended attributes and ACLs are not copied.
//
// Internal to platform/ and not installed.
//
// Thread contract: stateless; safe for concurrent access.
#pragma once

#include <sys/stat.h>

#include <string>

namespace ZoFileAttributes {

// The status of the entry at `path` itself (a link is not followed) when it
// is a regular file; false otherwise (nothing there, a link, a directory).
bool RegularFileAt(const std::string& path, struct stat* st);

// Gives the file open at `fd` (`path` names it for the seam) the permission
// bits of `old`, and its owner and group as far as allowed (above). 0, or -1
// with errno set when a change that was allowed failed.
//
// A work file stays readable by its owner until it has replaced `old`: the
// clean-up that removes a killed writer's work file must open it to test its
// lock, and could never remove one it cannot open. So when `old` denies its
// owner reading, TakeOver leaves the owner's read bit set, and FinishAfterRename
// (on a descriptor of the same file, after the rename) takes it away.
int TakeOver(int fd, const char* path, const struct stat& old);

// Whether `old`'s permission bits are set in full only by FinishAfterRename.
bool ModeWaitsForRename(const struct stat& old);

// The bits TakeOver left out, for the file open at `fd` that has replaced
// `old`; 0 at once when none were. 0, or -1 with errno set.
int FinishAfterRename(int fd, const char* path, const struct stat& old);

}  // namespace ZoFileAttributes
