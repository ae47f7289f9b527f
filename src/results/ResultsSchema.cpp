#include "results/ResultsSchema.h"

#include <algorithm>
#include <array>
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

struct TableSpec {
    const char* Name;
    std::vector<std::string> Columns;
    std::vector<std::string> Key;
    // Columns a later row of the same key updates, and the condition under which it does.
    std::vector<std::string> Updated;
    const char* UpdateWhen;
};

const std::vector<TableSpec>& Tables() {
    static const std::vector<TableSpec> tables = {
        {"runs",
         {"run_id", "started", "ended", "station", "operator", "test_set", "content_hash", "test_key",
          "test_text", "program_version", "simulated", "stopped", "verdict", "exit_status"},
         {"run_id"},
         {"ended", "stopped", "verdict", "exit_status"},
         // The end of a run is final: a late copy of its start does not undo it.
         "runs.ended IS NULL"},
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
         nullptr},
        {"instruments",
         {"run_id", "need", "type", "resource", "identification", "options"},
         {"run_id", "need"},
         {},
         nullptr},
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
    std::string sql =
        std::string("INSERT INTO ") + table.Name + " (" + Joined(table.Columns, ", ") + ") VALUES (";
    for (size_t i = 0; i < table.Columns.size(); ++i)
        sql += (i ? ", $" : "$") + std::to_string(i + 1);
    sql += ") ON CONFLICT (" + Joined(table.Key, ", ") + ") DO ";
    if (table.Updated.empty()) return sql + "NOTHING";
    sql += "UPDATE SET ";
    for (size_t i = 0; i < table.Updated.size(); ++i)
        sql += (i ? ", " : "") + table.Updated[i] + " = excluded." + table.Updated[i];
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
        for (int step = stored; step < version; ++step)
            for (const auto& statement : Migrations()[static_cast<size_t>(step)])
                db.Exec(statement);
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
} // namespace

void WriteRowsAtomically(StoreConnection& db, const std::vector<StoreRow>& rows, RowCopies copies) {
    if (rows.empty()) return;
    try {
        WriteRowsOnce(db, rows, copies);
    } catch (const StoreError& error) {
        if (copies != RowCopies::FirstCopy || !error.KeyTaken()) throw;
        // Some of these lines were stored before (a reply lost after its commit): nothing of the
        // failed attempt stayed, and the upserts store every row once.
        WriteRowsOnce(db, rows, RowCopies::MaybeStored);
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
        const size_t width = lines.Columns.size();
        for (size_t upsert = 0; upsert < 2; ++upsert) {
            statements[upsert].resize(LinesPerStatement + 1);
            for (size_t n = 1; n <= LinesPerStatement; ++n) {
                std::string& sql = statements[upsert][n];
                sql = std::string("INSERT INTO lines (") + Joined(lines.Columns, ", ") + ") VALUES ";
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
            db.Exec(UpsertOf(rows[i].Of), rows[i].Values);
            ++i;
            continue;
        }
        std::vector<SqlValue> params;
        params.reserve(n * lines.Columns.size());
        for (size_t r = 0; r < n; ++r)
            params.insert(params.end(), rows[i + r].Values.begin(), rows[i + r].Values.end());
        db.Exec(lineStatements[n], params);
        i += n;
    }
}

std::vector<StoreRow> ReadAllRows(StoreConnection& db) {
    std::vector<StoreRow> rows;
    for (int t = 0; t < StoreTableCount; ++t) {
        const auto table = static_cast<StoreRow::Table>(t);
        const auto& spec = Tables()[static_cast<size_t>(t)];
        for (auto& values : db.Query("SELECT " + Joined(spec.Columns, ", ") + " FROM " + spec.Name))
            rows.push_back({table, std::move(values)});
    }
    return rows;
}

void DeleteAllRows(StoreConnection& db) {
    for (const auto& spec : Tables())
        db.Exec(std::string("DELETE FROM ") + spec.Name);
}

size_t FlushSpool(StoreConnection& spool, StoreConnection& store) {
    spool.BeginWrite();
    try {
        const std::vector<StoreRow> rows = ReadAllRows(spool);
        if (rows.empty()) {
            spool.Rollback();
            return 0;
        }
        std::set<std::string> runs;
        for (const auto& row : rows)
            if (auto id = TextOf(row.Values.front())) runs.insert(*id);
        WriteRowsAtomically(store, rows);
        // Sent: should emptying the spool fail now, the next flush sends the rows again, and the
        // keys store them once.
        DeleteAllRows(spool);
        spool.Commit();
        return runs.size();
    } catch (...) {
        spool.Rollback();
        throw;
    }
}

} // namespace zep
