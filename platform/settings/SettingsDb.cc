#include "platform/settings/SettingsDb.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/PlatformRoot.h"
#include "platform/file/ZoFileSys.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kSetUpAttempts = 2500;  // with the back-off below, about 5 s
constexpr int kSetUpBackOffMs = 2;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS settings("
    " section TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY(section, name)) WITHOUT ROWID";

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    // In a forked child the connection is the parent's: leave it alone.
    if (m_pid == ZoFileSys::ProcessId()) Close();
  }

  // Opens (or reopens after a root change or a fork) the database.
  CZoError Ready() {
    const uint64_t generation = PlatformRoot::Generation();
    const pid_t pid = ZoFileSys::ProcessId();
    if (m_db != nullptr && m_generation == generation && m_pid == pid) return CZoError();
    if (m_pid == pid) {
      Close();
    } else {
      // Abandon the parent's handles without touching them.
      m_db = nullptr;
      m_get = m_put = m_delete = m_begin = m_commit = nullptr;
    }
    m_generation = generation;
    m_pid = pid;
    return Open();
  }

  sqlite3* db() const { return m_db; }
  sqlite3_stmt* get() const { return m_get; }
  sqlite3_stmt* put() const { return m_put; }
  sqlite3_stmt* del() const { return m_delete; }
  sqlite3_stmt* begin() const { return m_begin; }
  sqlite3_stmt* commit() const { return m_commit; }

  CZoError Failure(const FXCodeLocation& location, int rc, const char* what) const {
    return FXErrorUtil::ErrorErrNo(location, rc == SQLITE_BUSY ? EBUSY : EIO,
                                   "Settings store [%s] %s failed: %s", m_path.c_str(), what,
                                   m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
  }

 private:
  CZoError Open() {
    CZoError error = PlatformRoot::Ensure();
    if (error.IsError()) return error.Push(FXLOC);
    m_path = PlatformRoot::PathOf("settings.db");
    // Create the file ourselves so that it (and SQLite's side files, which
    // copy its mode) is private to the owner.
    const int fd = ZoFileSys::Open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot open settings store [%s]",
                                     m_path.c_str());
    }
    (void)ZoFileSys::Close(fd, m_path.c_str());  // nothing was written through it
    int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      error = Failure(FXLOC, rc, "open");
      Close();
      return error;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    rc = ExecSetUp("PRAGMA journal_mode=WAL");
    if (rc == SQLITE_OK) rc = ExecSetUp(kSchema);
    if (rc == SQLITE_OK) {
      rc = sqlite3_prepare_v2(m_db, "SELECT value FROM settings WHERE section=?1 AND name=?2", -1,
                              &m_get, nullptr);
    }
    if (rc == SQLITE_OK) {
      rc = sqlite3_prepare_v2(m_db,
                              "INSERT INTO settings(section, name, value) VALUES(?1, ?2, ?3)"
                              " ON CONFLICT(section, name) DO UPDATE SET value=excluded.value",
                              -1, &m_put, nullptr);
    }
    if (rc == SQLITE_OK) {
      rc = sqlite3_prepare_v2(m_db, "DELETE FROM settings WHERE section=?1 AND name=?2", -1,
                              &m_delete, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(m_db, "BEGIN", -1, &m_begin, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(m_db, "COMMIT", -1, &m_commit, nullptr);
    if (rc != SQLITE_OK) {
      error = Failure(FXLOC, rc, "set-up");
      Close();
      return error;
    }
    return CZoError();
  }

  // Switching a new database to WAL and creating its table take locks for
  // which SQLite may answer "busy" at once, without its busy handler, when
  // other connections are opening the same new file. Those steps are retried
  // with a short real back-off: it is contention, not a wait a caller chose.
  int ExecSetUp(const char* sql) {
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < kSetUpAttempts; ++attempt) {
      rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kSetUpBackOffMs));
    }
    return rc;
  }

  void Close() {
    sqlite3_finalize(m_get);
    sqlite3_finalize(m_put);
    sqlite3_finalize(m_delete);
    sqlite3_finalize(m_begin);
    sqlite3_finalize(m_commit);
    m_get = m_put = m_delete = m_begin = m_commit = nullptr;
    if (m_db != nullptr) sqlite3_close(m_db);
    m_db = nullptr;
  }

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_get = nullptr;
  sqlite3_stmt* m_put = nullptr;
  sqlite3_stmt* m_delete = nullptr;
  sqlite3_stmt* m_begin = nullptr;
  sqlite3_stmt* m_commit = nullptr;
  uint64_t m_generation = 0;
  pid_t m_pid = 0;
  std::string m_path;
};

thread_local Connection t_connection;

// Resets a statement on every way out, so that no read transaction stays open.
class StatementScope {
 public:
  explicit StatementScope(sqlite3_stmt* statement) : m_statement(statement) {}
  ~StatementScope() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

 private:
  sqlite3_stmt* m_statement;
};

void BindKey(sqlite3_stmt* statement, const std::string& section, const std::string& name) {
  sqlite3_bind_text(statement, 1, section.data(), static_cast<int>(section.size()), SQLITE_STATIC);
  sqlite3_bind_text(statement, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
}

}  // namespace

namespace SettingsDb {

std::string CanonicalSection(const char* section) {
  if (section == nullptr) return std::string();
  return section[0] == '~' ? std::string(section + 1) : std::string(section);
}

CZoError Get(const std::string& section, const std::string& name, std::string* value, bool* found) {
  *found = false;
  CZoError error = t_connection.Ready();
  if (error.IsError()) return error.Push(FXLOC);
  sqlite3_stmt* statement = t_connection.get();
  StatementScope scope(statement);
  BindKey(statement, section, name);
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) return CZoError();
  if (rc != SQLITE_ROW) return t_connection.Failure(FXLOC, rc, "read");
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  const int length = sqlite3_column_bytes(statement, 0);
  value->assign(text ? text : "", static_cast<size_t>(length));
  *found = true;
  return CZoError();
}

CZoError Put(const std::string& section, const std::string& name, const std::string& value) {
  CZoError error = t_connection.Ready();
  if (error.IsError()) return error.Push(FXLOC);
  sqlite3_stmt* statement = t_connection.put();
  StatementScope scope(statement);
  BindKey(statement, section, name);
  sqlite3_bind_text(statement, 3, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) return t_connection.Failure(FXLOC, rc, "write");
  return CZoError();
}

ReadTogether::ReadTogether() {
  if (t_connection.Ready().IsError()) return;
  sqlite3* db = t_connection.db();
  if (sqlite3_get_autocommit(db) == 0) return;  // already in a transaction: the caller's
  sqlite3_stmt* begin = t_connection.begin();
  const int rc = sqlite3_step(begin);
  sqlite3_reset(begin);
  if (rc == SQLITE_DONE) m_db = db;
}

ReadTogether::~ReadTogether() {
  // The connection may have been replaced meanwhile (a new platform root);
  // closing the old one ended its transaction.
  if (m_db == nullptr || t_connection.db() != m_db || sqlite3_get_autocommit(m_db) != 0) return;
  sqlite3_stmt* commit = t_connection.commit();
  (void)sqlite3_step(commit);  // a read transaction has nothing to lose
  sqlite3_reset(commit);
}

CZoError WithConnection(const std::function<CZoError(sqlite3*)>& body) {
  CZoError error = t_connection.Ready();
  if (error.IsError()) return error.Push(FXLOC);
  return body(t_connection.db());
}

CZoError Delete(const std::string& section, const std::string& name) {
  CZoError error = t_connection.Ready();
  if (error.IsError()) return error.Push(FXLOC);
  sqlite3_stmt* statement = t_connection.del();
  StatementScope scope(statement);
  BindKey(statement, section, name);
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) return t_connection.Failure(FXLOC, rc, "delete");
  return CZoError();
}

}  // namespace SettingsDb
