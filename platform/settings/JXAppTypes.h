// The platform's questions about application types.
//
// The answers come from a table in the settings store, one section per type:
//   section "~AppTypes\<type in decimal>", name "isFileSystem": a number,
//   non-zero for a type that protects a file system.
// An absent value, a value that is not a number, or a store that cannot be
// read all answer "no". The machine's installer (or a test) fills the table.
//
// Thread contract: safe for concurrent access (each call asks the store
// through its own JXPlatformInfo).
#pragma once

// Whether the application type protects a file system.
bool isFileSystemAppType(unsigned long appType);
