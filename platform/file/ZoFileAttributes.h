// ZoFileAttributes: what a file that replaces another by a rename takes over
// from it.
//
// A writer that replaces a caller's file by renaming a new file over it (a
// download) gives the new file the old file's permission bits (the 0777
// bits; set-id and sticky bits are not carried), and its owner and group
// where this process may set them: as root both; otherwise the group when
// this process's user belongs to it, and the owner stays this process's user
// (EPERM is no failure). What a rename still cannot keep: other hard links
// of the old file keep the old bytes, and its extended attributes and ACLs
// are not copied.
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
int TakeOver(int fd, const char* path, const struct stat& old);

}  // namespace ZoFileAttributes
