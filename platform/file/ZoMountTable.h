// The mount table: which mounted file system holds a path.
//
// The table is read from "/proc/self/mounts" (a test may name another file of
// the same format), one entry a line: device, mount point, type, options and
// two numbers, separated by blanks. The kernel's octal escapes in names
// ("\040" space, "\011" tab, "\012" line feed, "\134" backslash) are decoded,
// so a mount point with spaces is an ordinary name. No shell and no df is
// involved.
//
// ZoFindMount resolves the path (links followed, "." and ".." gone; the path
// must exist) and answers the entry whose mount point is the longest
// whole-component prefix of it ("/data" holds "/data/x", not "/database");
// of entries with the same mount point the last one wins, because a later
// mount hides an earlier one there.
//
// Thread contract: safe for concurrent access; ZoSetMountTablePath is for
// tests and may be called while other threads read the table.
#pragma once

#include <string>
#include <vector>

#include "platform/base/CZoError.h"

struct ZoMountEntry {
  std::string device;      // "/dev/sda1", "/dev/mapper/vg-root", "tmpfs", ...
  std::string mountPoint;  // decoded
  std::string type;
};

// Every entry in table order. A table that cannot be read fails with errno
// as the code; `entries` is then untouched.
CZoError ZoReadMountTable(std::vector<ZoMountEntry>& entries);

// The entry that holds `path`. A path that cannot be resolved fails with
// errno (2 when missing); a path that no entry holds fails with 2. `entry` is
// written only on success.
CZoError ZoFindMount(const char* path, ZoMountEntry& entry);

// Tests: read `tablePath` instead of "/proc/self/mounts"; null or "" restores
// the real table.
void ZoSetMountTablePath(const char* tablePath);
