// The per-thread SQLite connection behind the settings store.
//
// One connection per thread (SQLite connections are not shared between
// threads here), reopened when the platform root changes and abandoned in a
// forked child (a connection must not cross fork). The database is created
// owner-only, in WAL mode, with a busy time-out so that concurrent writers
// from several processes wait instead of failing.
//
// Internal to platform/ and not installed: callers use JXPlatformInfo.
//
// Thread contract: each function works on the calling thread's connection.
#pragma once

#include <functional>
#include <string>

#include "platform/base/CZoError.h"

struct sqlite3;

namespace SettingsDb {

// Looks a value up. *found is false when there is none.
CZoError Get(const std::string& section, const std::string& name, std::string* value, bool* found);
CZoError Put(const std::string& section, const std::string& name, const std::string& value);
CZoError Delete(const std::string& section, const std::string& name);

// Holds one read transaction on the calling thread's connection while it
// lives, so that the reads made meanwhile on this thread see one state of
// the store and pay for one transaction instead of one each. Only reads may
// be made under it; when the thread is already in a transaction it does
// nothing. Failing to begin leaves every read to its own transaction.
class ReadTogether {
 public:
  ReadTogether();
  ~ReadTogether();
  ReadTogether(const ReadTogether&) = delete;
  ReadTogether& operator=(const ReadTogether&) = delete;

 private:
  sqlite3* m_db = nullptr;  // the connection the transaction began on; null when none began
};

// Runs `body` on the calling thread's connection, opened when needed, for
// the platform's own tables beside the settings (the entity store). The
// connection belongs to the thread: `body` must not keep it.
CZoError WithConnection(const std::function<CZoError(sqlite3*)>& body);

// The section name as stored: one leading '~' dropped.
std::string CanonicalSection(const char* section);

}  // namespace SettingsDb
