// EntityStoreSql: the SQLite plumbing the entity stores share (EntityStore.cc
// for Tessels and clients, SubclientStore.cc for backup sets and
// subclients). Both keep their tables in the settings database and run one
// statement per call on the thread's connection.
//
// Internal to platform/ and not installed.
//
// Thread contract: stateless; a Statement belongs to one thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/CZoError.h"

namespace EntityStoreSql {

// A prepared statement finalized on every way out.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int Prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
  }
  sqlite3_stmt* get() const { return m_statement; }

 private:
  sqlite3_stmt* m_statement = nullptr;
};

// Ids are unsigned; SQLite keeps them in its signed 64-bit integers.
inline sqlite3_int64 AsStored(uint64_t value) { return static_cast<sqlite3_int64>(value); }

inline void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// A text column; NULL reads as empty.
inline std::string ColumnText(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

// How a store words a failed SQLite call: each store maps the codes its own way.
using Failure = CZoError (*)(const FXCodeLocation& location, sqlite3* db, int rc, const char* what);
using Binder = std::function<void(sqlite3_stmt*)>;
using RowReader = std::function<void(sqlite3_stmt*)>;

// Runs one statement on the thread's connection after making sure the
// tables of `schema` exist. `bind` binds its parameters; `row` (may be
// empty) reads the first result row and *found tells whether there was one;
// for a change, *changed tells whether a row was touched. Either pointer may
// be null.
CZoError Run(const char* schema, Failure failure, const std::string& sql, const char* what,
             const Binder& bind, const RowReader& row, bool* found, bool* changed);

}  // namespace EntityStoreSql
