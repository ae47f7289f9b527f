#include "results/ResultsSchema.h"

#include "common/Utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace zep {

namespace {

// Each step takes the schema from the version before it to its own. Step 1 is the first schema as
// it was released; later steps only add, so an old store keeps every row.
const std::vector<std::vector<std::string>>& Migrations() {
    static const std::vector<std::vector<std::string>> steps = {
        {
            "CREATE TABLE runs (run_id TEXT PRIMARY KEY, started TEXT NOT NULL, ended TEXT, station TEXT NOT "
            "NULL,"
            " operator TEXT NOT NULL, test_set TEXT NOT NULL, content_hash TEXT NOT NULL, test_key TEXT NOT "
            "NULL,"
            " test_text TEXT NOT NULL, program_version TEXT NOT NULL, simulated INTEGER NOT NULL,"
            " stopped INTEGER NOT NULL, verdict TEXT, exit_status INTEGER)",
            "CREATE TABLE blocks (run_id TEXT NOT NULL, seq INTEGER NOT NULL, block_index INTEGER NOT NULL,"
            " caption TEXT NOT NULL, loops_requested INTEGER NOT NULL, loops_completed INTEGER NOT NULL,"
            " state TEXT NOT NULL, verdict TEXT, seconds DOUBLE PRECISION NOT NULL, message TEXT NOT NULL,"
            " PRIMARY KEY (run_id, seq))",
            "CREATE TABLE lines (run_id TEXT NOT NULL, block_seq INTEGER NOT NULL, loop INTEGER NOT NULL,"
            " line_index INTEGER NOT NULL, label TEXT NOT NULL, command TEXT NOT NULL, value_number DOUBLE "
            "PRECISION,"
            " value_text TEXT, unit TEXT NOT NULL, verdict TEXT NOT NULL, limit_expression TEXT,"
            " error_text TEXT NOT NULL, error_detail TEXT NOT NULL, milliseconds DOUBLE PRECISION,"
            " PRIMARY KEY (run_id, block_seq, loop, line_index))",
            "CREATE TABLE instruments (run_id TEXT NOT NULL, need TEXT NOT NULL, type TEXT NOT NULL,"
            " resource TEXT NOT NULL, identification TEXT NOT NULL, options TEXT NOT NULL, PRIMARY KEY "
            "(run_id, need))",
            "CREATE TABLE variables (run_id TEXT NOT NULL, scope TEXT NOT NULL, name TEXT NOT NULL, value "
            "TEXT NOT NULL,"
            " PRIMARY KEY (run_id, scope, name))",
        },
        {
            // The bounds the Limit lines set on a value, for trends with their limits and Cp/Cpk,
            // and the indexes the queries of the history need.
            "ALTER TABLE lines ADD COLUMN limit_low DOUBLE PRECISION",
            "ALTER TABLE lines ADD COLUMN limit_high DOUBLE PRECISION",
            "CREATE INDEX lines_label ON lines (label)",
            "CREATE INDEX runs_test_started ON runs (test_key, started)",
            "CREATE INDEX runs_started ON runs (started)",
        },
        {
            // The bytes of an answer that was not valid text, beside the text it is stored as, and
            // the note of a row that was stored in its ASCII form. BLOB is BYTEA on a server.
            "ALTER TABLE lines ADD COLUMN value_raw BLOB",
            "ALTER TABLE instruments ADD COLUMN identification_raw BLOB",
            "ALTER TABLE instruments ADD COLUMN options_raw BLOB",
            "ALTER TABLE runs ADD COLUMN store_note TEXT",
            "ALTER TABLE blocks ADD COLUMN store_note TEXT",
            "ALTER TABLE lines ADD COLUMN store_note TEXT",
            "ALTER TABLE instruments ADD COLUMN store_note TEXT",
            "ALTER TABLE variables ADD COLUMN store_note TEXT",
        },
        {
            // Reporting views: a stable face of the history for any reporting tool, whatever the
            // tables become. One row per measured value (Limit lines, which judge values, and lines
            // that measured nothing are left out)...
            "CREATE VIEW measured_values AS SELECT r.run_id, r.started, r.station, r.operator,"
            " r.test_key, r.test_text, r.simulated, b.seq AS block_seq, b.caption AS block_caption,"
            " l.loop, l.line_index, l.label, l.unit, l.value_number, l.value_text, l.limit_low,"
            " l.limit_high, l.verdict"
            " FROM lines l JOIN runs r ON r.run_id = l.run_id"
            " JOIN blocks b ON b.run_id = l.run_id AND b.seq = l.block_seq"
            " WHERE l.limit_expression IS NULL AND (l.value_number IS NOT NULL OR l.value_text IS NOT NULL)",
            // ... and the yield of the ended runs with measured answers per day (UTC), station and test.
            "CREATE VIEW run_yield AS SELECT substr(started, 1, 10) AS day, station, test_key,"
            " COUNT(*) AS runs, SUM(CASE WHEN verdict = 'passed' THEN 1 ELSE 0 END) AS passed,"
            " CAST(SUM(CASE WHEN verdict = 'passed' THEN 1 ELSE 0 END) AS DOUBLE PRECISION) / COUNT(*)"
            " AS yield"
            " FROM runs WHERE ended IS NOT NULL AND simulated = 0"
            " GROUP BY substr(started, 1, 10), station, test_key",
        },
    };
    return steps;
}

// The statement as the store's kind writes it: BLOB is BYTEA on PostgreSQL.
std::string ForKind(const StoreConnection& db, std::string sql) {
    if (std::string(db.Kind()) != "postgresql") return sql;
    for (size_t at = sql.find(" BLOB"); at != std::string::npos; at = sql.find(" BLOB", at + 1))
        sql.replace(at + 1, 4, "BYTEA");
    return sql;
}

// The note of a row stored in its ASCII form, beside the columns a row carries.
const std::string NoteColumn = "store_note";

struct TableSpec {
    const char* Name;
    std::vector<std::string> Columns;
    std::vector<std::string> Key;
    // Columns a later row of the same key updates, and the condition under which it does.
    std::vector<std::string> Updated;
    const char* UpdateWhen;
    // Text columns that hold an answer, each with the column of its raw bytes.
    std::vector<std::pair<std::string, std::string>> Raw = {};
    // Text columns outside the key that an index holds: cut in the ASCII form when too long for one.
    std::vector<std::string> Indexed = {};

    // The columns a statement writes: those a row carries, the raw columns, the note.
    std::vector<std::string> Written() const {
        std::vector<std::string> out = Columns;
        for (const auto& [text, raw] : Raw)
            out.push_back(raw);
        out.push_back(NoteColumn);
        return out;
    }
    size_t IndexOf(const std::string& column) const {
        return static_cast<size_t>(std::find(Columns.begin(), Columns.end(), column) - Columns.begin());
    }
};

const std::vector<TableSpec>& Tables() {
    static const std::vector<TableSpec> tables = {
        {"runs",
         {"run_id", "started", "ended", "station", "operator", "test_set", "content_hash", "test_key",
          "test_text", "program_version", "simulated", "stopped", "verdict", "exit_status"},
         {"run_id"},
         {"ended", "stopped", "verdict", "exit_status"},
         // The end of a run is final: a late copy of its start does not undo it.
         "runs.ended IS NULL",
         {},
         {"test_key"}},
        {"blocks",
         {"run_id", "seq", "block_index", "caption", "loops_requested", "loops_completed", "state", "verdict",
          "seconds", "message"},
         {"run_id", "seq"},
         {"loops_completed", "state", "verdict", "seconds", "message"},
         "blocks.state = 'incomplete'"},
        {"lines",
         {"run_id", "block_seq", "loop", "line_index", "label", "command", "value_number", "value_text",
          "unit", "verdict", "limit_expression", "limit_low", "limit_high", "error_text", "error_detail",
          "milliseconds"},
         {"run_id", "block_seq", "loop", "line_index"},
         {},
         nullptr,
         {{"value_text", "value_raw"}},
         {"label"}},
        {"instruments",
         {"run_id", "need", "type", "resource", "identification", "options"},
         {"run_id", "need"},
         {},
         nullptr,
         {{"identification", "identification_raw"}, {"options", "options_raw"}}},
        {"variables", {"run_id", "scope", "name", "value"}, {"run_id", "scope", "name"}, {}, nullptr},
    };
    return tables;
}

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

std::string UpsertSql(const TableSpec& table) {
    const std::vector<std::string> columns = table.Written();
    std::string sql = std::string("INSERT INTO ") + table.Name + " (" + Joined(columns, ", ") + ") VALUES (";
    for (size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", $" : "$") + std::to_string(i + 1);
    sql += ") ON CONFLICT (" + Joined(table.Key, ", ") + ") DO ";
    if (table.Updated.empty()) return sql + "NOTHING";
    sql += "UPDATE SET ";
    for (size_t i = 0; i < table.Updated.size(); ++i)
        sql += (i ? ", " : "") + table.Updated[i] + " = excluded." + table.Updated[i];
    // A note stays: a later copy of the row that needed none does not take it away.
    sql +=
        ", " + NoteColumn + " = COALESCE(excluded." + NoteColumn + ", " + table.Name + "." + NoteColumn + ")";
    return sql + " WHERE " + table.UpdateWhen;
}

const std::string& UpsertOf(StoreRow::Table table) {
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> out;
        for (const auto& spec : Tables())
            out.push_back(UpsertSql(spec));
        return out;
    }();
    return statements[static_cast<size_t>(table)];
}

// A row's values as a statement writes them (the columns of Written): the texts through the door
// (in their ASCII form where ascii), the raw bytes of the answers whose text differs from them, the
// note.
constexpr size_t IndexedBound = 1000;

void AppendWritten(std::vector<SqlValue>& out, const TableSpec& spec, const std::vector<SqlValue>& values,
                   bool ascii = false, const std::string& note = {}) {
    std::string cuts;
    // The columns whose text differs from the bytes they came as (at most the few of Raw).
    uint64_t differs = 0;
    static const SqlValue Null{};
    for (size_t c = 0; c < spec.Columns.size(); ++c) {
        const SqlValue& value = c < values.size() ? values[c] : Null;
        const std::string* bytes = std::get_if<std::string>(&value);
        if (const auto* blob = std::get_if<SqlBlob>(&value)) bytes = &blob->Bytes;
        if (!bytes) {
            const auto* number = std::get_if<double>(&value);
            // A number the store does not take (infinite, not a number) is left out in the ASCII form.
            out.push_back(ascii && number && !std::isfinite(*number) ? SqlValue{} : value);
            continue;
        }
        std::string text = StoreText(*bytes);
        if (ascii) {
            text = AsciiStoreText(text);
            if (text.size() > IndexedBound &&
                std::find(spec.Indexed.begin(), spec.Indexed.end(), spec.Columns[c]) != spec.Indexed.end()) {
                cuts += "; " + spec.Columns[c] + " cut to " + std::to_string(IndexedBound) + " of its " +
                        std::to_string(text.size()) + " bytes";
                text.resize(IndexedBound);
            }
        }
        if (c < 64 && text != *bytes) differs |= uint64_t{1} << c;
        out.push_back(std::move(text));
    }
    for (const auto& [textColumn, rawColumn] : spec.Raw) {
        const size_t c = spec.IndexOf(textColumn);
        // The text stored differs from the bytes: they are kept as they came.
        if (c < values.size() && (differs >> c & 1)) {
            const std::string* bytes = std::get_if<std::string>(&values[c]);
            out.push_back(SqlBlob{bytes ? *bytes : std::get<SqlBlob>(values[c]).Bytes});
        } else {
            out.push_back(SqlValue{});
        }
    }
    out.push_back(note.empty() ? SqlValue{} : SqlValue{note + cuts});
}

std::vector<SqlValue> Written(const TableSpec& spec, const std::vector<SqlValue>& values, bool ascii = false,
                              const std::string& note = {}) {
    std::vector<SqlValue> out;
    out.reserve(spec.Columns.size() + spec.Raw.size() + 1);
    AppendWritten(out, spec, values, ascii, note);
    return out;
}

// A row read back with the columns of Written but the note: the texts as they came.
std::vector<SqlValue> AsCarried(const TableSpec& spec, std::vector<SqlValue> values) {
    for (size_t r = 0; r < spec.Raw.size(); ++r) {
        const size_t rawAt = spec.Columns.size() + r;
        if (rawAt >= values.size()) break;
        if (auto bytes = BlobOf(values[rawAt])) values[spec.IndexOf(spec.Raw[r].first)] = std::move(*bytes);
    }
    values.resize(spec.Columns.size());
    return values;
}

std::string ReadColumns(const TableSpec& spec) {
    std::vector<std::string> columns = spec.Written();
    columns.pop_back(); // the note is the store's own
    return Joined(columns, ", ");
}

// A SQLite store of the versions before 3 kept every text as it came: each text that is not as the
// door would write it now is written so, its bytes kept in the raw column where there is one. A
// server refused such texts, so it has none.
void RepairStoredTexts(StoreConnection& db) {
    for (const auto& spec : Tables()) {
        for (const auto& column : spec.Columns) {
            // Only texts beyond printable ASCII can need it; SQL finds them, the door decides.
            const auto rows = db.Query(std::string("SELECT rowid, ") + column + " FROM " + spec.Name +
                                       " WHERE typeof(" + column + ") = 'text' AND (" + column +
                                       " GLOB '*[^ -~]*' OR instr(CAST(" + column + " AS BLOB), x'00') > 0)");
            std::string raw;
            for (const auto& [text, rawColumn] : spec.Raw)
                if (text == column) raw = rawColumn;
            for (const auto& row : rows) {
                const std::string bytes = TextOf(row[1]).value_or("");
                const std::string text = StoreText(bytes);
                if (text == bytes) continue;
                if (raw.empty())
                    db.Exec(std::string("UPDATE ") + spec.Name + " SET " + column + " = $1 WHERE rowid = $2",
                            {text, row[0]});
                else
                    db.Exec(std::string("UPDATE ") + spec.Name + " SET " + column + " = $1, " + raw +
                                " = $2 WHERE rowid = $3",
                            {text, SqlBlob{bytes}, row[0]});
            }
        }
    }
}

void LockSchema(StoreConnection& db) {
    db.BeginWrite();
    // Two stations starting at once against a new server must not both create the tables.
    if (std::string(db.Kind()) == "postgresql") db.Query("SELECT pg_advisory_xact_lock(727500001)");
    db.Exec("CREATE TABLE IF NOT EXISTS zep_schema (version INTEGER NOT NULL)");
}

int ReadVersion(StoreConnection& db) {
    const auto rows = db.Query("SELECT MAX(version) FROM zep_schema");
    if (rows.empty() || rows[0].empty()) return 0;
    return static_cast<int>(IntegerOf(rows[0][0]).value_or(0));
}

} // namespace

int StoredSchemaVersion(StoreConnection& db) {
    try {
        return ReadVersion(db);
    } catch (const StoreError& error) {
        if (error.Lost()) throw;
        return 0; // no version table: an empty store
    }
}

void PrepareSchema(StoreConnection& db, int version) {
    const int newest = static_cast<int>(Migrations().size());
    if (version > newest) version = newest;
    LockSchema(db);
    try {
        const int stored = ReadVersion(db);
        if (stored > ResultsSchemaVersion)
            throw StoreError("the results store " + db.Where() + " has schema version " +
                             std::to_string(stored) + ", newer than this program's " +
                             std::to_string(ResultsSchemaVersion) + "; use a newer ZEP or another store");
        for (int step = stored; step < version; ++step) {
            for (const auto& statement : Migrations()[static_cast<size_t>(step)])
                db.Exec(ForKind(db, statement));
            // A server refused what was not valid text; a SQLite file kept it as it came.
            if (step + 1 == 3 && std::string(db.Kind()) == "sqlite") RepairStoredTexts(db);
        }
        if (stored < version) {
            db.Exec("DELETE FROM zep_schema");
            db.Exec("INSERT INTO zep_schema (version) VALUES ($1)", {int64_t{version}});
        }
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

const char* TableName(StoreRow::Table table) {
    return Tables()[static_cast<size_t>(table)].Name;
}

const std::vector<std::string>& RowColumns(StoreRow::Table table) {
    return Tables()[static_cast<size_t>(table)].Columns;
}

std::string StoreText(std::string_view bytes) {
    std::string text = utf8::Repair(bytes);
    if (text.find('\0') == std::string::npos) return text;
    // PostgreSQL has no NUL in a text, and C readers stop at one: escaped, never cut.
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text)
        if (c == '\0')
            out += "\\x00";
        else
            out += c;
    return out;
}

std::string AsciiStoreText(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint32_t code = utf8::Next(text, i);
        if (code < 0x80) {
            out += static_cast<char>(code);
            continue;
        }
        const int digits = code > 0xFFFF ? 8 : 4;
        out += digits == 8 ? "\\U" : "\\u";
        for (int d = digits - 1; d >= 0; --d)
            out += Hex[(code >> (4 * d)) & 0xF];
    }
    return out;
}

namespace {
// Lines, the bulk of a run, go many to a statement: one round trip to a server for up to a
// hundred of them. Rows that may update (runs, blocks) go one by one, since one statement must
// not touch a row twice.
constexpr size_t LinesPerStatement = 100;

void WriteRowsOnce(StoreConnection& db, const std::vector<StoreRow>& rows, RowCopies copies) {
    const bool oneStatement =
        rows.size() == 1 ||
        (rows.size() <= LinesPerStatement && std::all_of(rows.begin(), rows.end(), [](const StoreRow& row) {
             return row.Of == StoreRow::Table::Line;
         }));
    if (oneStatement) {
        // A statement is a transaction by itself: no BEGIN and COMMIT, two round trips fewer.
        WriteRows(db, rows, copies);
        return;
    }
    db.BeginWrite();
    try {
        WriteRows(db, rows, copies);
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

// What the store said of a row it refused, without the store's name in front.
std::string Refusal(const StoreError& error) {
    std::string message = error.what();
    if (const size_t at = message.find("): "); at != std::string::npos && at < 200) message.erase(0, at + 3);
    if (const size_t at = message.find(" in: "); at != std::string::npos) message.erase(at);
    return message;
}

// The rows one by one, each behind a savepoint: a row the store refuses for its content is stored in
// its ASCII form with a note. A row refused in that form too fails the whole write.
void WriteRowsOneByOne(StoreConnection& db, const std::vector<StoreRow>& rows) {
    db.BeginWrite();
    try {
        for (const auto& row : rows) {
            const auto& spec = Tables()[static_cast<size_t>(row.Of)];
            db.Exec("SAVEPOINT zep_row");
            try {
                db.Exec(UpsertOf(row.Of), Written(spec, row.Values));
            } catch (const StoreError& error) {
                if (!error.Content()) throw;
                db.Exec("ROLLBACK TO SAVEPOINT zep_row");
                db.Exec(UpsertOf(row.Of),
                        Written(spec, row.Values, true,
                                "stored as ASCII (\\uXXXX for the other characters): the store refused the "
                                "row: " +
                                    Refusal(error)));
            }
            db.Exec("RELEASE SAVEPOINT zep_row");
        }
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}
} // namespace

void WriteRowsAtomically(StoreConnection& db, const std::vector<StoreRow>& rows, RowCopies copies) {
    if (rows.empty()) return;
    try {
        WriteRowsOnce(db, rows, copies);
    } catch (const StoreError& error) {
        if (error.Content()) {
            WriteRowsOneByOne(db, rows);
            return;
        }
        if (copies != RowCopies::FirstCopy || !error.KeyTaken()) throw;
        // Some of these lines were stored before (a reply lost after its commit): nothing of the
        // failed attempt stayed, and the upserts store every row once.
        try {
            WriteRowsOnce(db, rows, RowCopies::MaybeStored);
        } catch (const StoreError& again) {
            if (!again.Content()) throw;
            WriteRowsOneByOne(db, rows);
        }
    }
}

void WriteRows(StoreConnection& db, const std::vector<StoreRow>& rows, RowCopies copies) {
    const auto& lines = Tables()[static_cast<size_t>(StoreRow::Table::Line)];
    // The statements for each count of lines, plain [0] and as upserts [1], made once for the
    // process and only read afterwards. Not thread_local: with mingw-w64's emulated thread storage
    // a thread_local's destructor may run after the thread's copy was freed, and the writer thread
    // crashed as it ended.
    static const std::array<std::vector<std::string>, 2> bulk = [&lines] {
        std::array<std::vector<std::string>, 2> statements;
        const std::vector<std::string> columns = lines.Written();
        const size_t width = columns.size();
        for (size_t upsert = 0; upsert < 2; ++upsert) {
            statements[upsert].resize(LinesPerStatement + 1);
            for (size_t n = 1; n <= LinesPerStatement; ++n) {
                std::string& sql = statements[upsert][n];
                sql = std::string("INSERT INTO lines (") + Joined(columns, ", ") + ") VALUES ";
                for (size_t r = 0; r < n; ++r) {
                    sql += r ? ", (" : "(";
                    for (size_t c = 0; c < width; ++c)
                        sql += (c ? ", $" : "$") + std::to_string(r * width + c + 1);
                    sql += ")";
                }
                if (upsert) sql += " ON CONFLICT (" + Joined(lines.Key, ", ") + ") DO NOTHING";
            }
        }
        return statements;
    }();
    const auto& lineStatements = bulk[copies == RowCopies::MaybeStored ? 1 : 0];
    for (size_t i = 0; i < rows.size();) {
        size_t n = 0;
        while (i + n < rows.size() && rows[i + n].Of == StoreRow::Table::Line && n < LinesPerStatement)
            ++n;
        if (n == 0) {
            db.Exec(UpsertOf(rows[i].Of), Written(Tables()[static_cast<size_t>(rows[i].Of)], rows[i].Values));
            ++i;
            continue;
        }
        std::vector<SqlValue> params;
        params.reserve(n * (lines.Columns.size() + lines.Raw.size() + 1));
        for (size_t r = 0; r < n; ++r)
            AppendWritten(params, lines, rows[i + r].Values);
        db.Exec(lineStatements[n], params);
        i += n;
    }
}

std::vector<StoreRow> ReadAllRows(StoreConnection& db) {
    std::vector<StoreRow> rows;
    for (int t = 0; t < StoreTableCount; ++t) {
        const auto table = static_cast<StoreRow::Table>(t);
        const auto& spec = Tables()[static_cast<size_t>(t)];
        for (auto& values : db.Query("SELECT " + ReadColumns(spec) + " FROM " + spec.Name))
            rows.push_back({table, AsCarried(spec, std::move(values))});
    }
    return rows;
}

std::vector<StoreRow> ReadRunRows(StoreConnection& db, const std::string& runId) {
    std::vector<StoreRow> rows;
    for (int t = 0; t < StoreTableCount; ++t) {
        const auto table = static_cast<StoreRow::Table>(t);
        const auto& spec = Tables()[static_cast<size_t>(t)];
        // In the order of the key, as a run wrote them.
        for (auto& values : db.Query("SELECT " + ReadColumns(spec) + " FROM " + spec.Name +
                                         " WHERE run_id = $1 ORDER BY " + Joined(spec.Key, ", "),
                                     {runId}))
            rows.push_back({table, AsCarried(spec, std::move(values))});
    }
    return rows;
}

void DeleteAllRows(StoreConnection& db) {
    for (const auto& spec : Tables())
        db.Exec(std::string("DELETE FROM ") + spec.Name);
}

void DeleteRunRows(StoreConnection& db, const std::string& runId) {
    for (const auto& spec : Tables())
        db.Exec(std::string("DELETE FROM ") + spec.Name + " WHERE run_id = $1", {runId});
}

} // namespace zep
