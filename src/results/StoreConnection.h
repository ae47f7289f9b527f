// The one small interface the results store needs of a database: statements with parameters,
// transactions, and rows read back. SQLite and PostgreSQL implement it; the schema and every
// statement are shared, written in the SQL both understand ($1, $2, ... for parameters).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace zep {

// Bytes kept as they are, not as text: a BLOB in SQLite, a bytea in PostgreSQL.
struct SqlBlob {
    std::string Bytes;
    bool operator==(const SqlBlob&) const = default;
};

// A parameter or a column: NULL, an integer, a number, a text (UTF-8) or bytes.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, SqlBlob>;
using SqlRow = std::vector<SqlValue>;
// Takes one row of a query as it is read; it may move the values out.
using RowSink = std::function<void(SqlRow& row)>;

// How long a connection waits, and what ends a wait at once. Every wait is bounded: for another's
// lock (SQLite's busy time-out, PostgreSQL's lock_timeout), for one statement (PostgreSQL's
// statement_timeout, and a server that does not answer at all is given up as long again after it),
// for the connection (its time-out).
struct StoreWaits {
    int LockMs = 30000;
    int StatementMs = 0; // 0: no bound of its own (a query of the history may take long)
    // Once it is true, a wait ends at once with StoreError (Lost): the run's end does not wait
    // longer for the store, or a signal came.
    const std::atomic<bool>* Stop = nullptr;
};

// What a database refused or could not do, with its message. Lost is set when the connection is
// gone (the server stopped, the network failed): the writer then turns to the spool. KeyTaken is set
// when a row's key is already stored (a unique or primary-key violation). Content is set when the
// database refused a value for what it holds (a character its encoding lacks, a text too long for an
// index, a number out of range): the same row written again unchanged is refused again.
class StoreError : public std::runtime_error {
  public:
    StoreError(const std::string& what, bool lost = false, bool keyTaken = false, bool content = false)
        : std::runtime_error(what), lost_(lost), keyTaken_(keyTaken), content_(content) {}
    bool Lost() const { return lost_; }
    bool KeyTaken() const { return keyTaken_; }
    bool Content() const { return content_; }

  private:
    bool lost_;
    bool keyTaken_;
    bool content_;
};

class StoreConnection {
  public:
    virtual ~StoreConnection() = default;
    // Runs a statement; throws StoreError.
    virtual void Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
    // Runs a query and returns its rows; throws StoreError.
    std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params = {});
    // Runs a query and hands its rows to sink one by one as they are read, holding no more than
    // one at a time (SQLite steps, PostgreSQL's single-row mode); throws StoreError, and passes on
    // what sink throws with the query ended.
    virtual void QueryRows(const std::string& sql, const std::vector<SqlValue>& params,
                           const RowSink& sink) = 0;
    // A transaction that takes the write lock at once, so that two writers never deadlock.
    virtual void BeginWrite() = 0;
    void Commit() { Exec("COMMIT"); }
    void Rollback() noexcept;
    // "sqlite" or "postgresql".
    virtual const char* Kind() const = 0;
    // Where it is, for messages: a file path, or the URL with its password masked.
    virtual std::string Where() const = 0;
};

// Opens a SQLite file, creating it and its folder, in WAL mode with a busy time-out (waits.LockMs).
std::unique_ptr<StoreConnection> OpenSqlite(const std::string& path, const StoreWaits& waits = {});
// Connects to a PostgreSQL server by a libpq URL (postgresql://...) or keyword/value string
// ("service=zep"); credentials come from it, PGPASSFILE or a service file as libpq finds them.
// connectTimeoutSeconds bounds the attempt. The client encoding is always UTF-8.
std::unique_ptr<StoreConnection> OpenPostgres(const std::string& url, int connectTimeoutSeconds = 10,
                                              const StoreWaits& waits = {});

// Helpers for reading rows. TextOf gives nothing for bytes (BlobOf does).
std::optional<std::string> TextOf(const SqlValue& value);
std::optional<std::string> BlobOf(const SqlValue& value);
std::optional<double> NumberOf(const SqlValue& value);
std::optional<int64_t> IntegerOf(const SqlValue& value);

} // namespace zep
