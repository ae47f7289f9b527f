// The results store on a PostgreSQL server, through libpq. Credentials come from the URL, the
// password file or a service file as libpq finds them; messages show the URL with its password
// masked.
#include "results/StoreConnection.h"
#include "results/StoreLocation.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

#ifdef ZEP_HAVE_POSTGRES
#include <libpq-fe.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif
#endif

namespace zep {

#ifdef ZEP_HAVE_POSTGRES

namespace {

// Type ids of the built-in types whose values come back as numbers.
constexpr Oid Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, Float4Oid = 700, Float8Oid = 701, NumericOid = 1700;
// And of bytea, whose values come back as bytes.
constexpr Oid ByteaOid = 17;

class PostgresConnection final : public StoreConnection {
  public:
    PostgresConnection(const std::string& url, int connectTimeoutSeconds, const StoreWaits& waits)
        : where_(MaskPassword(url)), waits_(waits) {
        const std::string timeout = std::to_string(connectTimeoutSeconds);
        // The server ends a statement that waits for a lock or runs too long; a server that does
        // not answer at all is given up by the waits below.
        const std::string serverWaits = "-c lock_timeout=" + std::to_string(waits.LockMs) +
                                        " -c statement_timeout=" + std::to_string(waits.StatementMs);
        // Defaults first: what the URL itself sets wins. A server that vanishes without a word is
        // noticed within tcp_user_timeout instead of never. The client encoding comes last, so that
        // nothing overrides it: every text goes to the server as UTF-8, which the server converts to
        // its database's encoding (or refuses, for a character that encoding lacks).
        const char* keys[] = {"connect_timeout",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "application_name",
                              "options",
                              "dbname",
                              "client_encoding",
                              nullptr};
        const char* values[] = {timeout.c_str(),     "1",         "10",   "5",    "3", "15000", "zep",
                                serverWaits.c_str(), url.c_str(), "UTF8", nullptr};
        // Connected step by step, so that the time-out and a stop end the attempt (libpq's own
        // connect_timeout holds only for a blocking connect).
        conn_ = PQconnectStartParams(keys, values, 1);
        const auto deadline = Clock::now() + std::chrono::seconds(connectTimeoutSeconds);
        PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
        while (conn_ && PQstatus(conn_) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
               polling != PGRES_POLLING_FAILED) {
            const bool stopped = Stopped();
            if (stopped || Clock::now() >= deadline) {
                PQfinish(conn_);
                conn_ = nullptr;
                throw StoreError("cannot connect to " + where_ + ": " +
                                     (stopped ? "stopped waiting" : "no answer within " + timeout + " s"),
                                 true);
            }
            WaitForSocket(polling == PGRES_POLLING_READING, polling == PGRES_POLLING_WRITING);
            polling = PQconnectPoll(conn_);
        }
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreError("cannot connect to " + where_ + ": " + Trimmed(message), true);
        }
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        // Sending never blocks either: a server that stopped reading must not hold the writer.
        PQsetnonblocking(conn_, 1);
    }
    ~PostgresConnection() override { PQfinish(conn_); }

    // A result owned until it is checked: a wait that ends in a throw frees it too.
    using Owned = std::unique_ptr<PGresult, decltype(&PQclear)>;

    void Exec(const std::string& sql, const std::vector<SqlValue>& params) override {
        Send(sql, params, false);
        Owned result(nullptr, &PQclear);
        while (PGresult* next = NextResult())
            result.reset(next);
        Checked(result.release());
    }

    void QueryRows(const std::string& sql, const std::vector<SqlValue>& params,
                   const RowSink& sink) override {
        Send(sql, params, true);
        SqlRow row;
        std::exception_ptr failure;
        Owned error(nullptr, &PQclear);
        while (PGresult* next = NextResult()) {
            Owned result(next, &PQclear);
            const ExecStatusType status = PQresultStatus(next);
            if (status == PGRES_SINGLE_TUPLE && !failure && !error) {
                try {
                    RowOf(next, row);
                    sink(row);
                } catch (...) {
                    // The rest of the answer is read and dropped, so the connection stays usable.
                    failure = std::current_exception();
                }
            } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && !error) {
                error = std::move(result);
            }
        }
        if (error) Checked(error.release());
        if (failure) std::rethrow_exception(failure);
    }

    void BeginWrite() override { Exec("BEGIN", {}); }
    const char* Kind() const override { return "postgresql"; }
    std::string Where() const override { return where_; }

  private:
    using Clock = std::chrono::steady_clock;

    static std::string Trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    bool Stopped() const { return waits_.Stop && waits_.Stop->load(); }

    // Waits up to a tenth of a second for the socket, so that a stop is seen soon.
    void WaitForSocket(bool read, bool write) const {
        pollfd ready{PQsocket(conn_), static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
#ifdef _WIN32
        WSAPoll(&ready, 1, 100);
#else
        ::poll(&ready, 1, 100);
#endif
    }

    // The statement is sent, and from now on the answer is waited for until this time: the
    // server's own time-out and as long again; without one, only a stop ends the wait.
    void StartWaiting() {
        const int bound = waits_.StatementMs > 0 ? 2 * waits_.StatementMs + 1000 : 0;
        deadline_ = bound > 0 ? Clock::now() + std::chrono::milliseconds(bound) : Clock::time_point::max();
    }

    // Gives the connection up (it is in an unknown state): every later call fails at once.
    [[noreturn]] void Abandon(const std::string& why) {
        PQfinish(conn_);
        conn_ = nullptr;
        throw StoreError("PostgreSQL (" + where_ + "): " + why, true);
    }

    void CheckWait() {
        if (Stopped()) Abandon("stopped waiting");
        if (Clock::now() >= deadline_)
            Abandon("no answer within " + std::to_string((2 * waits_.StatementMs + 1000) / 1000) + " s");
    }

    void Send(const std::string& sql, const std::vector<SqlValue>& params, bool rowByRow) {
        if (!conn_) throw StoreError("PostgreSQL (" + where_ + "): the connection was given up", true);
        if (Stopped()) throw StoreError("PostgreSQL (" + where_ + "): stopped waiting", true);
        // Texts go as text (they hold no NUL: the schema's door escapes it), bytes in the binary
        // format, which for bytea is the bytes themselves.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> pointers(params.size(), nullptr);
        std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
        for (size_t i = 0; i < params.size(); ++i) {
            if (std::holds_alternative<std::monostate>(params[i])) continue;
            if (const auto* blob = std::get_if<SqlBlob>(&params[i])) {
                pointers[i] = blob->Bytes.data();
                lengths[i] = static_cast<int>(blob->Bytes.size());
                formats[i] = 1;
                continue;
            }
            texts[i] = *TextOf(params[i]);
            pointers[i] = texts[i].c_str();
        }
        StartWaiting();
        int sent = 0;
        if (const std::string* name = Prepared(sql, params.size()))
            sent = PQsendQueryPrepared(conn_, name->c_str(), static_cast<int>(params.size()), pointers.data(),
                                       lengths.data(), formats.data(), 0);
        else
            sent = PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                     pointers.data(), lengths.data(), formats.data(), 0);
        if (!sent) Failed();
        if (rowByRow) PQsetSingleRowMode(conn_);
        Flush();
    }

    void Flush() {
        int pending;
        while ((pending = PQflush(conn_)) == 1) {
            CheckWait();
            WaitForSocket(true, true);
            if (!PQconsumeInput(conn_)) Failed();
        }
        if (pending < 0) Failed();
    }

    // The next result of the statement sent, waited for with the stop and the deadline; null at
    // its end.
    PGresult* NextResult() {
        while (PQisBusy(conn_)) {
            CheckWait();
            WaitForSocket(true, false);
            if (!PQconsumeInput(conn_)) Failed();
        }
        return PQgetResult(conn_);
    }

    [[noreturn]] void Failed() {
        const std::string message = Trimmed(PQerrorMessage(conn_));
        const bool lost = PQstatus(conn_) != CONNECTION_OK;
        throw StoreError("PostgreSQL (" + where_ + "): " + message, lost);
    }

    // The name of the server's prepared statement for sql, prepared on its first use: the server
    // parses and plans a statement once, not for every batch of lines. Statements without
    // parameters and those past the cache's size go unprepared (a query window's ad-hoc ones must
    // not fill the server's memory). A failed preparation throws.
    const std::string* Prepared(const std::string& sql, size_t paramCount) {
        constexpr size_t MostPrepared = 256;
        if (paramCount == 0) return nullptr;
        if (const auto found = prepared_.find(sql); found != prepared_.end()) return &found->second;
        if (prepared_.size() >= MostPrepared) return nullptr;
        std::string name = "zep_" + std::to_string(prepared_.size());
        if (!PQsendPrepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(paramCount), nullptr)) Failed();
        Flush();
        Owned result(nullptr, &PQclear);
        while (PGresult* next = NextResult())
            result.reset(next);
        Checked(result.release());
        return &prepared_.emplace(sql, std::move(name)).first->second;
    }

    static void RowOf(PGresult* result, SqlRow& row) {
        const int columns = PQnfields(result);
        row.assign(static_cast<size_t>(columns), SqlValue{});
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result, 0, c)) continue;
            const char* text = PQgetvalue(result, 0, c);
            const size_t length = static_cast<size_t>(PQgetlength(result, 0, c));
            const Oid type = PQftype(result, c);
            SqlValue& cell = row[static_cast<size_t>(c)];
            if (type == ByteaOid) {
                size_t size = 0;
                unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
                if (!bytes) throw StoreError("PostgreSQL: out of memory reading bytes");
                cell = SqlBlob{std::string(reinterpret_cast<const char*>(bytes), size)};
                PQfreemem(bytes);
            } else if (type == Int8Oid || type == Int4Oid || type == Int2Oid) {
                int64_t integer = 0;
                std::from_chars(text, text + length, integer);
                cell = integer;
            } else if (type == Float8Oid || type == Float4Oid || type == NumericOid) {
                cell = NumberOf(std::string(text, length)).value_or(0.0);
            } else {
                cell = std::string(text, length);
            }
        }
    }

    // Throws the error a result carries, and clears it.
    void Checked(PGresult* result) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE) {
            PQclear(result);
            return;
        }
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const std::string code = state ? state : "";
        std::string message = Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
        if (message.empty()) message = Trimmed(PQerrorMessage(conn_));
        PQclear(result);
        // Class 08 is a connection failure; 57P01..57P03 the server shutting down or starting.
        const bool lost =
            PQstatus(conn_) != CONNECTION_OK || code.starts_with("08") || code.starts_with("57P");
        // 23505: a unique or primary key already holds the row's key. Class 22 (data exception: a
        // character the database's encoding lacks, a number out of range) and 54 (a limit, such as
        // an index entry too long) refuse a value for what it holds.
        const bool content = code.starts_with("22") || code.starts_with("54");
        throw StoreError("PostgreSQL (" + where_ + "): " + message, lost, code == "23505", content);
    }

    std::string where_;
    StoreWaits waits_;
    PGconn* conn_ = nullptr;
    Clock::time_point deadline_;
    std::unordered_map<std::string, std::string> prepared_; // statement text -> name on the server
};

} // namespace

std::unique_ptr<StoreConnection> OpenPostgres(const std::string& url, int connectTimeoutSeconds,
                                              const StoreWaits& waits) {
    return std::make_unique<PostgresConnection>(url, connectTimeoutSeconds, waits);
}

#else

std::unique_ptr<StoreConnection> OpenPostgres(const std::string& url, int, const StoreWaits&) {
    throw StoreError("this build of ZEP has no PostgreSQL support: cannot connect to " + MaskPassword(url));
}

#endif

} // namespace zep
