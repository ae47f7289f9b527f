// The results store on a PostgreSQL server, through libpq. Credentials come from the URL, the
// password file or a service file as libpq finds them; messages show the URL with its password
// masked.
#include "results/StoreConnection.h"
#include "results/StoreLocation.h"

#include <charconv>
#include <string>
#include <unordered_map>

#ifdef ZEP_HAVE_POSTGRES
#include <libpq-fe.h>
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
    PostgresConnection(const std::string& url, int connectTimeoutSeconds) : where_(MaskPassword(url)) {
        const std::string timeout = std::to_string(connectTimeoutSeconds);
        // Defaults first: what the URL itself sets wins. A server that vanishes without a word is
        // noticed within tcp_user_timeout instead of never. The client encoding comes last, so that
        // nothing overrides it: every text goes to the server as UTF-8, which the server converts to
        // its database's encoding (or refuses, for a character that encoding lacks).
        const char* keys[] = {"connect_timeout",  "keepalives",
                              "keepalives_idle",  "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout",
                              "application_name", "dbname",
                              "client_encoding",  nullptr};
        const char* values[] = {timeout.c_str(), "1",   "10",        "5",    "3",
                                "15000",         "zep", url.c_str(), "UTF8", nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreError("cannot connect to " + where_ + ": " + Trimmed(message), true);
        }
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }
    ~PostgresConnection() override { PQfinish(conn_); }

    void Exec(const std::string& sql, const std::vector<SqlValue>& params) override { Run(sql, params); }

    std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) override {
        PGresult* result = Run(sql, params, true);
        std::vector<SqlRow> rows;
        const int count = PQntuples(result);
        const int columns = PQnfields(result);
        rows.reserve(static_cast<size_t>(count));
        for (int r = 0; r < count; ++r) {
            SqlRow row(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result, r, c)) continue;
                const char* text = PQgetvalue(result, r, c);
                const size_t length = static_cast<size_t>(PQgetlength(result, r, c));
                const Oid type = PQftype(result, c);
                SqlValue& cell = row[static_cast<size_t>(c)];
                if (type == ByteaOid) {
                    size_t size = 0;
                    unsigned char* bytes =
                        PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
                    if (!bytes) throw StoreError("PostgreSQL (" + where_ + "): out of memory reading bytes");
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
            rows.push_back(std::move(row));
        }
        PQclear(result);
        return rows;
    }

    void BeginWrite() override { Exec("BEGIN", {}); }
    const char* Kind() const override { return "postgresql"; }
    std::string Where() const override { return where_; }

  private:
    static std::string Trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    PGresult* Run(const std::string& sql, const std::vector<SqlValue>& params, bool keep = false) {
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
        PGresult* result = nullptr;
        if (const std::string* name = Prepared(sql, params.size(), result))
            result = PQexecPrepared(conn_, name->c_str(), static_cast<int>(params.size()), pointers.data(),
                                    lengths.data(), formats.data(), 0);
        else if (!result)
            result = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                  pointers.data(), lengths.data(), formats.data(), 0);
        return Checked(result, keep);
    }

    // The name of the server's prepared statement for sql, prepared on its first use: the server
    // parses and plans a statement once, not for every batch of lines. Statements without
    // parameters and those past the cache's size go unprepared (a query window's ad-hoc ones must
    // not fill the server's memory). A failed preparation leaves its error in result.
    const std::string* Prepared(const std::string& sql, size_t paramCount, PGresult*& result) {
        constexpr size_t MostPrepared = 256;
        if (paramCount == 0) return nullptr;
        if (const auto found = prepared_.find(sql); found != prepared_.end()) return &found->second;
        if (prepared_.size() >= MostPrepared) return nullptr;
        std::string name = "zep_" + std::to_string(prepared_.size());
        PGresult* prepared =
            PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(paramCount), nullptr);
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
            result = prepared;
            return nullptr;
        }
        PQclear(prepared);
        return &prepared_.emplace(sql, std::move(name)).first->second;
    }

    PGresult* Checked(PGresult* result, bool keep) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (keep) return result;
            PQclear(result);
            return nullptr;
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
    PGconn* conn_ = nullptr;
    std::unordered_map<std::string, std::string> prepared_; // statement text -> name on the server
};

} // namespace

std::unique_ptr<StoreConnection> OpenPostgres(const std::string& url, int connectTimeoutSeconds) {
    return std::make_unique<PostgresConnection>(url, connectTimeoutSeconds);
}

#else

std::unique_ptr<StoreConnection> OpenPostgres(const std::string& url, int) {
    throw StoreError("this build of ZEP has no PostgreSQL support: cannot connect to " + MaskPassword(url));
}

#endif

} // namespace zep
