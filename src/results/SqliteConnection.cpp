// The results store in a SQLite file: WAL mode so that several processes of one station write to
// one file, and a busy time-out so that they wait for each other instead of failing.
#include "results/StoreConnection.h"
#include "results/StoreLocation.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unordered_map>

#ifdef ZEP_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace zep {

void StoreConnection::Rollback() noexcept {
    try {
        Exec("ROLLBACK");
    } catch (const std::exception&) {
        // Nothing to roll back, or the connection is gone: either way the transaction is over.
    }
}

std::vector<SqlRow> StoreConnection::Query(const std::string& sql, const std::vector<SqlValue>& params) {
    std::vector<SqlRow> rows;
    QueryRows(sql, params, [&rows](SqlRow& row) { rows.push_back(std::move(row)); });
    return rows;
}

std::optional<std::string> TextOf(const SqlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* integer = std::get_if<int64_t>(&value)) return std::to_string(*integer);
    if (const auto* number = std::get_if<double>(&value)) {
        // Shortest text that reads back as the same number, with a point whatever the locale.
        char buffer[40];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number);
        return std::string(buffer, result.ptr);
    }
    return std::nullopt;
}

std::optional<std::string> BlobOf(const SqlValue& value) {
    if (const auto* blob = std::get_if<SqlBlob>(&value)) return blob->Bytes;
    return std::nullopt;
}

std::optional<double> NumberOf(const SqlValue& value) {
    if (const auto* number = std::get_if<double>(&value)) return *number;
    if (const auto* integer = std::get_if<int64_t>(&value)) return static_cast<double>(*integer);
    if (const auto* text = std::get_if<std::string>(&value)) {
        double number = 0;
        const char* first = text->data() + (!text->empty() && text->front() == '+' ? 1 : 0);
        const char* last = text->data() + text->size();
        const auto result = std::from_chars(first, last, number);
        if (first != last && result.ec == std::errc() && result.ptr == last) return number;
    }
    return std::nullopt;
}

std::optional<int64_t> IntegerOf(const SqlValue& value) {
    if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
    if (const auto* number = std::get_if<double>(&value)) return static_cast<int64_t>(*number);
    if (const auto* text = std::get_if<std::string>(&value)) {
        int64_t integer = 0;
        const char* first = text->data();
        const char* last = text->data() + text->size();
        const auto result = std::from_chars(first, last, integer);
        if (first != last && result.ec == std::errc() && result.ptr == last) return integer;
    }
    return std::nullopt;
}

#ifdef ZEP_HAVE_SQLITE

namespace {

class SqliteConnection final : public StoreConnection {
  public:
    SqliteConnection(std::string path, const StoreWaits& waits) : path_(std::move(path)), waits_(waits) {
        std::error_code ignored;
        const std::filesystem::path file = StoreFilePath(path_);
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
        // SQLite takes file names in UTF-8 on every system.
        const std::u8string name = file.u8string();
        if (sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError("cannot open the results file " + path_ + ": " + message);
        }
        // The wait for another's lock ends at its time-out or at once on a stop; a long statement
        // is cut short by a stop too.
        sqlite3_busy_handler(db_, &SqliteConnection::Busy, this);
        if (waits_.Stop)
            sqlite3_progress_handler(
                db_, 10000,
                [](void* self) { return static_cast<SqliteConnection*>(self)->Stopped() ? 1 : 0; }, this);
        sqlite3_extended_result_codes(db_, 1);
        // WAL lets readers and one writer work at once; NORMAL syncs at checkpoints, which keeps a
        // commit per batch cheap and loses nothing on a process crash (only on a power cut).
        try {
            Query("PRAGMA journal_mode=WAL", {});
            Exec("PRAGMA synchronous=NORMAL", {});
        } catch (...) {
            // A file that is no database fails here, and no destructor runs for a constructor
            // that throws.
            Close();
            throw;
        }
    }
    ~SqliteConnection() override { Close(); }

    void Exec(const std::string& sql, const std::vector<SqlValue>& params) override {
        sqlite3_stmt* statement = Prepare(sql, params);
        int status;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        Finish(statement, status, sql);
    }

    void QueryRows(const std::string& sql, const std::vector<SqlValue>& params,
                   const RowSink& sink) override {
        sqlite3_stmt* statement = Prepare(sql, params);
        int status;
        const int columns = sqlite3_column_count(statement);
        SqlRow row;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
            row.assign(static_cast<size_t>(columns), SqlValue{});
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_INTEGER:
                    row[static_cast<size_t>(c)] = static_cast<int64_t>(sqlite3_column_int64(statement, c));
                    break;
                case SQLITE_FLOAT:
                    row[static_cast<size_t>(c)] = sqlite3_column_double(statement, c);
                    break;
                case SQLITE_NULL:
                    break;
                case SQLITE_BLOB: {
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, c));
                    row[static_cast<size_t>(c)] = SqlBlob{std::string(
                        bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, c)))};
                    break;
                }
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row[static_cast<size_t>(c)] = std::string(
                        text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, c)));
                }
                }
            }
            try {
                sink(row);
            } catch (...) {
                sqlite3_reset(statement);
                throw;
            }
        }
        Finish(statement, status, sql);
    }

    void BeginWrite() override { Exec("BEGIN IMMEDIATE", {}); }
    const char* Kind() const override { return "sqlite"; }
    std::string Where() const override { return path_; }

  private:
    bool Stopped() const { return waits_.Stop && waits_.Stop->load(); }

    static int Busy(void* self, int count) {
        auto& connection = *static_cast<SqliteConnection*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (count == 0) connection.busySince_ = now;
        if (connection.Stopped() ||
            now - connection.busySince_ >= std::chrono::milliseconds(connection.waits_.LockMs))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 10));
        return 1;
    }

    void Close() noexcept {
        for (auto& [sql, prepared] : cache_)
            sqlite3_finalize(prepared.Statement);
        cache_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }

    sqlite3_stmt* Prepare(const std::string& sql, const std::vector<SqlValue>& params) {
        Prepared& prepared = cache_[sql];
        if (!prepared.Statement) {
            // Parameters are written $1, $2, ... as PostgreSQL has them; as ?1, ?2, ... the number is
            // the slot, with no name to look up.
            std::string text = sql;
            for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1))
                if (at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])))
                    text[at] = '?';
            if (sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &prepared.Statement,
                                   nullptr) != SQLITE_OK) {
                prepared.Statement = nullptr;
                cache_.erase(sql);
                throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(db_) + " in: " + sql);
            }
            prepared.Slots = sqlite3_bind_parameter_count(prepared.Statement);
        }
        sqlite3_stmt* statement = prepared.Statement;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        for (size_t i = 0; i < params.size() && i < static_cast<size_t>(prepared.Slots); ++i) {
            const int index = static_cast<int>(i) + 1;
            const SqlValue& value = params[i];
            int bound = SQLITE_OK;
            if (const auto* integer = std::get_if<int64_t>(&value))
                bound = sqlite3_bind_int64(statement, index, *integer);
            else if (const auto* number = std::get_if<double>(&value))
                bound = sqlite3_bind_double(statement, index, *number);
            else if (const auto* text = std::get_if<std::string>(&value))
                bound = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                            SQLITE_UTF8);
            else if (const auto* blob = std::get_if<SqlBlob>(&value))
                bound = sqlite3_bind_blob64(statement, index, blob->Bytes.data(), blob->Bytes.size(),
                                            SQLITE_TRANSIENT);
            else
                bound = sqlite3_bind_null(statement, index);
            // A value that cannot be bound would leave NULL in its place: refused instead.
            if (bound != SQLITE_OK)
                throw StoreError("SQLite (" + path_ + "): parameter " + std::to_string(index) + ": " +
                                     sqlite3_errstr(bound) + " in: " + sql.substr(0, 80),
                                 false, false, (bound & 0xff) == SQLITE_TOOBIG);
        }
        return statement;
    }

    void Finish(sqlite3_stmt* statement, int status, const std::string& sql) {
        sqlite3_reset(statement);
        if (status == SQLITE_DONE) return;
        const int primary = status & 0xff;
        // A file that can no longer be written (disk full, I/O error, removed) is as lost as a
        // server that went away.
        if (Stopped() && (primary == SQLITE_BUSY || primary == SQLITE_INTERRUPT))
            throw StoreError("SQLite (" + path_ + "): stopped waiting", true);
        const bool lost = primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN ||
                          primary == SQLITE_READONLY || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
        const bool keyTaken = status == SQLITE_CONSTRAINT_PRIMARYKEY || status == SQLITE_CONSTRAINT_UNIQUE;
        // A value beyond SQLite's limits (a text or row over its maximum size).
        const bool content = primary == SQLITE_TOOBIG || primary == SQLITE_MISMATCH;
        throw StoreError("SQLite (" + path_ + "): " + sqlite3_errmsg(db_) + " in: " + sql.substr(0, 80), lost,
                         keyTaken, content);
    }

    std::string path_;
    StoreWaits waits_;
    std::chrono::steady_clock::time_point busySince_;
    sqlite3* db_ = nullptr;
    struct Prepared {
        sqlite3_stmt* Statement = nullptr;
        int Slots = 0;
    };
    std::unordered_map<std::string, Prepared> cache_;
};

} // namespace

std::unique_ptr<StoreConnection> OpenSqlite(const std::string& path, const StoreWaits& waits) {
    return std::make_unique<SqliteConnection>(path, waits);
}

#else

std::unique_ptr<StoreConnection> OpenSqlite(const std::string& path, const StoreWaits&) {
    throw StoreError("this build of ZEP has no SQLite support: cannot open " + path);
}

#endif

} // namespace zep
