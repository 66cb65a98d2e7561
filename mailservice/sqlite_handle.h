#pragma once
// Thin RAII wrappers over a SQLite connection and its prepared statements.
// Every value reaches SQL through bound parameters; texts from mail are bound as
// blobs so that bytes travel unchanged whatever their encoding.
// A SqliteConnection is used by one thread at a time (see MailStore's pool).
// Errors throw StoreError carrying SQLite's message.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro::mailservice {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement();  // resets and clears bindings; the connection keeps the statement
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& bind(int index, std::int64_t value);
  SqliteStatement& bindBlob(int index, std::string_view bytes);
  SqliteStatement& bindText(int index, std::string_view text);

  // Advances one row: true while a row is available, false when done.
  bool step();
  // Runs to completion (for statements that change data).
  void run();

  std::int64_t integer(int column) const;
  std::string bytes(int column) const;  // text or blob column, empty for NULL
  bool isNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class SqliteConnection {
 public:
  explicit SqliteConnection(const std::filesystem::path& file);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs SQL without parameters (schema, pragmas, transaction control).
  void exec(const std::string& sql);
  // A prepared statement kept for the life of the connection.
  SqliteStatement prepare(const std::string& sql);
  std::int64_t lastInsertId() const;
  int changes() const;

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() ran.
class WriteTransaction {
 public:
  explicit WriteTransaction(SqliteConnection& db);
  ~WriteTransaction();
  void commit();

 private:
  SqliteConnection& db_;
  bool done_ = false;
};

}  // namespace kestro::mailservice
