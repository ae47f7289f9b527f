// The store's door, on a SQLite file and on a PostgreSQL server the test starts itself (skipped, with
// the reason, where there is none), one table of answers for both: a Windows-1252 µ, a NUL, invalid
// UTF-8 and a 1 MB answer are stored as valid UTF-8 text with their bytes in the raw column, read
// back exactly, and never refused; a row a server refuses for its content (a character its
// database's encoding lacks) is stored in its ASCII form with a note; an older SQLite store is
// upgraded with its texts made valid. The spool: each run goes only to the store it was spooled
// for. The passwords: every form libpq takes is found, masked, hidden from ps and kept out of the
// spool's store names; a store named by a service file is reached without one.
#include "common/Utf8.h"
#include "results/ResultsSchema.h"
#include "results/Spool.h"
#include "results/StoreLocation.h"

#ifndef _WIN32
#include "PgServer.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>

namespace fs = std::filesystem;

namespace zep::test {
namespace {

using Table = StoreRow::Table;

// --- The answers -----------------------------------------------------------------------------------

struct Answer {
    const char* name;
    std::string bytes;              // as the instrument sent them
    std::string text;               // value_text as stored: valid UTF-8, no NUL
    std::optional<std::string> raw; // value_raw: the bytes, where the text differs from them
};

std::string Megabyte(const std::string& tail) {
    std::string out;
    out.reserve(1 << 20);
    while (out.size() + 11 <= (1 << 20) - tail.size())
        out += "0123456789,";
    out.resize((1 << 20) - tail.size(), '0');
    return out + tail;
}

const std::vector<Answer>& Answers() {
    using namespace std::string_literals;
    static const std::vector<Answer> answers = {
        {"Windows1252Micro", "5 \xB5V", "5 \xC2\xB5V", "5 \xB5V"},
        {"Utf8Micro", "5 \xC2\xB5V", "5 \xC2\xB5V", std::nullopt},
        {"Nul", "ab\0cd"s, "ab\\x00cd", "ab\0cd"s},
        {"NulAtTheEnd", "-12.5\0"s, "-12.5\\x00", "-12.5\0"s},
        {"InvalidUtf8", "\xC3\x28 \xFF\xFE end \xE2\x82",
         "\xC3\x83( \xC3\xBF\xC3\xBE end \xC3\xA2\xE2\x80\x9A", "\xC3\x28 \xFF\xFE end \xE2\x82"},
        {"Utf16Surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", "\xED\xA0\x80"},
        {"OneMegabyteAscii", Megabyte(""), Megabyte(""), std::nullopt},
        {"OneMegabyteWithWindowsBytes", Megabyte("\xB5\x80"),
         Megabyte("\xB5\x80").substr(0, (1u << 20) - 2) + "\xC2\xB5\xE2\x82\xAC", Megabyte("\xB5\x80")},
        {"Empty", "", "", std::nullopt},
    };
    return answers;
}

const std::string RunA = "20261213T070000Z-benchA-00000000000a";
const std::string RunB = "20261213T080000Z-benchB-00000000000b";
const std::string RunC = "20261213T090000Z-benchA-00000000000c";

StoreRow RunRow(const std::string& id, const std::string& text = "door test", bool ended = true) {
    return {Table::Run,
            {id, std::string("2026-12-13T07:00:00.000Z"),
             ended ? SqlValue{std::string("2026-12-13T07:00:01.000Z")} : SqlValue{}, std::string("benchA"),
             std::string("op"), std::string("/sets/Door.ZEP_SET"), std::string(64, 'a'), std::string("Door"),
             text, std::string("0.1.0"), int64_t{0}, int64_t{0},
             ended ? SqlValue{std::string("passed")} : SqlValue{},
             ended ? SqlValue{int64_t{0}} : SqlValue{}}};
}

StoreRow BlockRow(const std::string& id) {
    return {Table::Block,
            {id, int64_t{1}, int64_t{0}, std::string("Main"), int64_t{1}, int64_t{1}, std::string("done"),
             std::string("passed"), 0.5, std::string("")}};
}

StoreRow LineRow(const std::string& id, int64_t index, const std::string& label, const std::string& value) {
    return {Table::Line,
            {id, int64_t{1}, int64_t{1}, index, label, std::string(":DATA?"), SqlValue{}, value,
             std::string(""), std::string("passed"), SqlValue{}, SqlValue{}, SqlValue{}, std::string(""),
             std::string(""), 1.5}};
}

StoreRow InstrumentRow(const std::string& id, const std::string& identification) {
    return {Table::Instrument,
            {id, std::string("Meter"), std::string("PMX"), std::string("TCPIP0::127.0.0.1::5025::SOCKET"),
             identification, std::string("K7,\xB5W")}};
}

// A run with one line per answer, the answer's name as its label.
std::vector<StoreRow> AnswerRun(const std::string& id) {
    std::vector<StoreRow> rows{RunRow(id), BlockRow(id), InstrumentRow(id, "Veltmark,PMX,2000\xB5/001,1.0")};
    int64_t index = 0;
    for (const auto& answer : Answers())
        rows.push_back(LineRow(id, index++, answer.name, answer.bytes));
    return rows;
}

std::string Text(const SqlValue& value) {
    return TextOf(value).value_or("<null>");
}

int64_t Count(StoreConnection& db, const std::string& sql, const std::vector<SqlValue>& params = {}) {
    const auto rows = db.Query(sql, params);
    return rows.empty() ? -1 : IntegerOf(rows[0][0]).value_or(-1);
}

// --- The door on both kinds of store ----------------------------------------------------------------

enum class Backend { Sqlite, Postgres };
void PrintTo(Backend backend, std::ostream* out) {
    *out << (backend == Backend::Sqlite ? "Sqlite" : "Postgres");
}

class StoreDoor : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ =
            fs::temp_directory_path() / ("zep_door_" + name + "_" + std::to_string(std::random_device{}()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (GetParam() == Backend::Postgres) {
#ifdef _WIN32
            GTEST_SKIP() << "the PostgreSQL test server runs on Linux only";
#else
            server_ = std::make_unique<PgServer>();
            if (!server_->Start()) GTEST_SKIP() << "no PostgreSQL server: " << server_->Error();
            location_ = ParseStoreLocation(server_->Url());
#endif
        } else {
            location_ = ParseStoreLocation((dir_ / "results.sqlite").string());
        }
        try {
            db_ = OpenStore(location_);
        } catch (const StoreError& error) {
            GTEST_SKIP() << "no support for this store: " << error.what();
        }
        PrepareSchema(*db_);
    }
    void TearDown() override {
        db_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Each line's text and raw bytes as stored, by label.
    std::map<std::string, std::pair<SqlValue, SqlValue>> StoredAnswers(StoreConnection& db,
                                                                       const std::string& id) {
        std::map<std::string, std::pair<SqlValue, SqlValue>> out;
        for (auto& row : db.Query("SELECT label, value_text, value_raw FROM lines WHERE run_id = $1", {id}))
            out[Text(row[0])] = {row[1], row[2]};
        return out;
    }

    void ExpectStoredAsDocumented(StoreConnection& db, const std::string& id) {
        const auto stored = StoredAnswers(db, id);
        ASSERT_EQ(stored.size(), Answers().size());
        for (const auto& answer : Answers()) {
            SCOPED_TRACE(answer.name);
            const auto& [text, raw] = stored.at(answer.name);
            ASSERT_TRUE(TextOf(text)) << "the text is a text";
            EXPECT_TRUE(utf8::IsValid(*TextOf(text)));
            EXPECT_EQ(TextOf(text)->find('\0'), std::string::npos);
            EXPECT_EQ(TextOf(text)->size(), answer.text.size());
            EXPECT_TRUE(*TextOf(text) == answer.text) << "text as documented";
            if (answer.raw) {
                ASSERT_TRUE(BlobOf(raw)) << "the raw bytes are kept";
                EXPECT_EQ(BlobOf(raw)->size(), answer.raw->size());
                EXPECT_TRUE(*BlobOf(raw) == *answer.raw) << "raw bytes exact";
            } else {
                EXPECT_TRUE(std::holds_alternative<std::monostate>(raw)) << "no raw bytes for a valid text";
            }
        }
        const auto instrument =
            db.Query("SELECT identification, identification_raw, options, options_raw FROM instruments "
                     "WHERE run_id = $1",
                     {id});
        ASSERT_EQ(instrument.size(), 1u);
        EXPECT_EQ(Text(instrument[0][0]), "Veltmark,PMX,2000\xC2\xB5/001,1.0");
        EXPECT_EQ(BlobOf(instrument[0][1]).value_or("<none>"), "Veltmark,PMX,2000\xB5/001,1.0");
        EXPECT_EQ(Text(instrument[0][2]), "K7,\xC2\xB5W");
        EXPECT_EQ(BlobOf(instrument[0][3]).value_or("<none>"), "K7,\xB5W");
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM lines WHERE store_note IS NOT NULL"), 0)
            << "nothing refused";
    }

    // The rows read back as the run handed them over: the bytes where raw ones are kept.
    void ExpectReadBackAsTheyCame(StoreConnection& db, const std::string& id) {
        std::map<std::string, std::string> values;
        for (const auto& row : ReadRunRows(db, id))
            if (row.Of == Table::Line)
                values[Text(row.Values[4])] = TextOf(row.Values[7]).value_or("<null>");
            else if (row.Of == Table::Instrument) {
                EXPECT_EQ(Text(row.Values[4]), "Veltmark,PMX,2000\xB5/001,1.0");
            }
        for (const auto& answer : Answers())
            EXPECT_TRUE(values[answer.name] == answer.bytes) << answer.name;
    }

    fs::path dir_;
#ifndef _WIN32
    std::unique_ptr<PgServer> server_;
#endif
    StoreLocation location_;
    std::unique_ptr<StoreConnection> db_;
};

TEST_P(StoreDoor, AnswersAreStoredAsValidTextWithTheirBytesBesideAndReadBackExactly) {
    // As the writer writes a run as it goes: lines plainly inserted, many to a statement.
    WriteRowsAtomically(*db_, AnswerRun(RunA), RowCopies::FirstCopy);
    ExpectStoredAsDocumented(*db_, RunA);
    ExpectReadBackAsTheyCame(*db_, RunA);
    // A second copy (a reply lost after its commit) changes nothing.
    WriteRowsAtomically(*db_, AnswerRun(RunA), RowCopies::FirstCopy);
    EXPECT_EQ(Count(*db_, "SELECT COUNT(*) FROM lines"), static_cast<int64_t>(Answers().size()));
    ExpectStoredAsDocumented(*db_, RunA);
}

TEST_P(StoreDoor, AnswersWaitInTheSpoolAndAreFlushedExactlyWithoutBlocking) {
    const auto spool = OpenSqlite((dir_ / "spool.sqlite").string());
    PrepareSpool(*spool);
    const std::string key = StoreKey(location_);
    SpoolRows(*spool, key, "2026-12-13T07:00:02.000Z", AnswerRun(RunA));
    // The spool itself is valid text, the bytes beside.
    ExpectStoredAsDocumented(*spool, RunA);
    const SpoolFlush flush = FlushSpool(*spool, *db_, key);
    EXPECT_EQ(flush.Sent, 1u);
    EXPECT_TRUE(flush.Failed.empty()) << flush.Failed.front();
    ExpectStoredAsDocumented(*db_, RunA);
    ExpectReadBackAsTheyCame(*db_, RunA);
    EXPECT_EQ(Count(*spool, "SELECT COUNT(*) FROM lines"), 0);
    EXPECT_TRUE(SpooledRuns(*spool).empty());
}

// "a trial run into a scratch file emptied three spooled production runs into that scratch file":
// two stores, runs spooled for each; a flush into one takes only its own.
TEST_P(StoreDoor, ASpooledRunGoesOnlyToItsOwnStore) {
    const StoreLocation scratch = ParseStoreLocation((dir_ / "scratch.sqlite").string());
    const auto spool = OpenSqlite((dir_ / "spool.sqlite").string());
    PrepareSpool(*spool);
    SpoolRows(*spool, StoreKey(location_), "2026-12-13T07:00:02.000Z", AnswerRun(RunA));
    SpoolRows(*spool, StoreKey(scratch), "2026-12-13T08:00:02.000Z",
              {RunRow(RunB), LineRow(RunB, 0, "x", "1")});
    SpoolRows(*spool, StoreKey(location_), "2026-12-13T09:00:02.000Z",
              {RunRow(RunC), LineRow(RunC, 0, "y", "2")});

    auto waiting = SpooledRuns(*spool);
    ASSERT_EQ(waiting.size(), 2u);
    for (const auto& store : waiting) {
        if (store.Store == StoreKey(scratch)) {
            EXPECT_EQ(store.Runs, std::vector<std::string>{RunB});
            EXPECT_EQ(store.Since, "2026-12-13T08:00:02.000Z");
        } else {
            EXPECT_EQ(store.Store, StoreKey(location_));
            EXPECT_EQ(store.Runs, (std::vector<std::string>{RunA, RunC}));
            EXPECT_EQ(store.Since, "2026-12-13T07:00:02.000Z");
        }
    }

    const auto scratchDb = OpenStore(scratch);
    PrepareSchema(*scratchDb);
    SpoolFlush flush = FlushSpool(*spool, *scratchDb, StoreKey(scratch));
    EXPECT_EQ(flush.Sent, 1u);
    EXPECT_EQ(Count(*scratchDb, "SELECT COUNT(*) FROM runs"), 1);
    EXPECT_EQ(Count(*scratchDb, "SELECT COUNT(*) FROM runs WHERE run_id = $1", {RunB}), 1);
    EXPECT_EQ(Count(*scratchDb, "SELECT COUNT(*) FROM lines"), 1);
    // The other store's runs wait, whole.
    EXPECT_EQ(Count(*spool, "SELECT COUNT(*) FROM runs"), 2);
    EXPECT_EQ(Count(*spool, "SELECT COUNT(*) FROM lines"), static_cast<int64_t>(Answers().size()) + 1);
    // The store written another way (postgres://, a host in capitals, a folder's "..") is the same.
    flush = FlushSpool(*spool, *scratchDb, StoreKey(scratch));
    EXPECT_EQ(flush.Sent, 0u);

    flush = FlushSpool(*spool, *db_, StoreKey(location_));
    EXPECT_EQ(flush.Sent, 2u);
    EXPECT_EQ(Count(*db_, "SELECT COUNT(*) FROM runs"), 2);
    EXPECT_EQ(Count(*db_, "SELECT COUNT(*) FROM runs WHERE run_id = $1", {RunB}), 0);
    ExpectStoredAsDocumented(*db_, RunA);
    EXPECT_TRUE(SpooledRuns(*spool).empty());
}

// A spool of a ZEP that did not note the store: its runs are listed as such and sent only when asked.
TEST_P(StoreDoor, RunsOfAnOlderSpoolGoNowhereUnlessAsked) {
    const auto spool = OpenSqlite((dir_ / "spool.sqlite").string());
    PrepareSchema(*spool, 2);
    // As version 2 spooled them: the bytes as they came, no store noted.
    spool->Exec(
        "INSERT INTO runs (run_id, started, station, operator, test_set, content_hash, test_key, "
        "test_text, program_version, simulated, stopped) VALUES ($1, '2026-12-13T07:00:00.000Z', 'b', "
        "'op', 'set', 'hash', 'Door', 'text', '0.0.9', 0, 0)",
        {RunA});
    spool->Exec(
        "INSERT INTO lines (run_id, block_seq, loop, line_index, label, command, value_text, unit, "
        "verdict, error_text, error_detail) VALUES ($1, 1, 1, 0, 'old', '', $2, '', 'passed', '', '')",
        {RunA, std::string("5 \xB5V")});
    PrepareSpool(*spool);
    const auto waiting = SpooledRuns(*spool);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].Store, "");
    EXPECT_EQ(waiting[0].Runs, std::vector<std::string>{RunA});
    EXPECT_EQ(FlushSpool(*spool, *db_, StoreKey(location_)).Sent, 0u);
    EXPECT_EQ(Count(*db_, "SELECT COUNT(*) FROM runs"), 0);
    EXPECT_EQ(FlushSpool(*spool, *db_, StoreKey(location_), true).Sent, 1u);
    const auto line = db_->Query("SELECT value_text, value_raw FROM lines");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(Text(line[0][0]), "5 \xC2\xB5V");
    EXPECT_EQ(BlobOf(line[0][1]).value_or("<none>"), "5 \xB5V");
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreDoor, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& param) {
                             return param.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

// A SQLite store of schema version 2 kept the bytes as they came; the upgrade makes its texts valid
// and keeps the bytes beside, and every row stays.
TEST(StoreDoorUpgrade, AnOlderSqliteStoreIsUpgradedWithItsTextsMadeValid) {
    const fs::path dir =
        fs::temp_directory_path() / ("zep_door_upgrade_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string path = (dir / "old.sqlite").string();
    {
        auto db = OpenSqlite(path);
        PrepareSchema(*db, 2);
        // As version 2 wrote them: straight in, bytes and all.
        for (const auto& answer : Answers())
            db->Exec(
                "INSERT INTO lines (run_id, block_seq, loop, line_index, label, command, value_text, unit, "
                "verdict, error_text, error_detail) VALUES ($1, 1, 1, $2, $3, '', $4, '', 'passed', $5, '')",
                {RunA, int64_t(&answer - Answers().data()), std::string(answer.name), answer.bytes,
                 std::string("error \xB5")});
    }
    auto db = OpenSqlite(path);
    PrepareSchema(*db);
    EXPECT_EQ(StoredSchemaVersion(*db), ResultsSchemaVersion);
    const auto rows = db->Query("SELECT label, value_text, value_raw, error_text FROM lines");
    ASSERT_EQ(rows.size(), Answers().size());
    for (const auto& row : rows) {
        const auto& answer = *std::find_if(Answers().begin(), Answers().end(),
                                           [&](const Answer& a) { return Text(row[0]) == a.name; });
        SCOPED_TRACE(answer.name);
        EXPECT_TRUE(Text(row[1]) == answer.text);
        EXPECT_TRUE(BlobOf(row[2]) == answer.raw);
        EXPECT_EQ(Text(row[3]), "error \xC2\xB5");
    }
    db.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

#ifndef _WIN32
// A server whose database is LATIN1 refuses "€" (and every character beyond): the row is stored in
// its ASCII form with a note, the run's other rows as they are, and a spooled run is never held back.
TEST(StoreDoorServer, ARowTheServerRefusesIsStoredInAsciiWithANote) {
    PgServer server;
    if (!server.Start()) GTEST_SKIP() << "no PostgreSQL server: " << server.Error();
    try {
        OpenPostgres(server.AdminUrl())
            ->Exec("CREATE DATABASE latin OWNER zep ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE "
                   "template0");
    } catch (const StoreError& error) {
        GTEST_SKIP() << "no PostgreSQL support: " << error.what();
    }
    std::string url = server.Url();
    url.replace(url.rfind('/'), std::string::npos, "/latin");
    const auto db = OpenPostgres(url);
    PrepareSchema(*db);

    // Written as the writer writes, and once more through the spool.
    for (const std::string& id : {RunA, RunB}) {
        const std::vector<StoreRow> rows{
            RunRow(id, "Leistung \xE2\x82\xAC 5 \xB5V"), BlockRow(id), LineRow(id, 0, "Latin", "5 \xB5V"),
            LineRow(id, 1, "Beyond", "\xE6\x97\xA5 \xB5 \x80"), LineRow(id, 2, "Ascii", "-12.5")};
        if (id == RunA) {
            WriteRowsAtomically(*db, rows, RowCopies::FirstCopy);
        } else {
            const fs::path file =
                fs::temp_directory_path() / ("zep_door_latin_" + std::to_string(std::random_device{}()));
            {
                const auto spool = OpenSqlite(file.string());
                PrepareSpool(*spool);
                const std::string key = StoreKey(ParseStoreLocation(url));
                SpoolRows(*spool, key, "2026-12-13T08:00:00.000Z", rows);
                const SpoolFlush flush = FlushSpool(*spool, *db, key);
                EXPECT_EQ(flush.Sent, 1u);
                EXPECT_TRUE(flush.Failed.empty());
            }
            for (const char* suffix : {"", "-wal", "-shm"})
                fs::remove(file.string() + suffix);
        }
        SCOPED_TRACE(id);
        const auto run = db->Query("SELECT test_text, store_note FROM runs WHERE run_id = $1", {id});
        ASSERT_EQ(run.size(), 1u);
        EXPECT_EQ(Text(run[0][0]), "Leistung \\u20AC 5 \\u00B5V");
        EXPECT_NE(Text(run[0][1]).find("stored as ASCII"), std::string::npos) << Text(run[0][1]);
        EXPECT_NE(Text(run[0][1]).find("LATIN1"), std::string::npos) << Text(run[0][1]);
        const auto lines =
            db->Query("SELECT label, value_text, value_raw, store_note FROM lines WHERE run_id = $1 ORDER BY "
                      "line_index",
                      {id});
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(Text(lines[0][1]), "5 \xC2\xB5V");
        EXPECT_EQ(BlobOf(lines[0][2]).value_or("<none>"), "5 \xB5V");
        EXPECT_EQ(Text(lines[0][3]), "<null>");
        EXPECT_EQ(Text(lines[1][1]), "\\u65E5 \\u00B5 \\u20AC");
        EXPECT_EQ(BlobOf(lines[1][2]).value_or("<none>"), "\xE6\x97\xA5 \xB5 \x80");
        EXPECT_NE(Text(lines[1][3]).find("stored as ASCII"), std::string::npos);
        EXPECT_EQ(Text(lines[2][1]), "-12.5");
        EXPECT_EQ(Text(lines[2][3]), "<null>");
    }
}

// The route the refusal points to: a service file names the server and holds the password.
TEST(StoreDoorServer, AStoreNamedByAServiceFileIsReached) {
    PgServer server;
    if (!server.Start()) GTEST_SKIP() << "no PostgreSQL server: " << server.Error();
    const fs::path file =
        fs::temp_directory_path() / ("zep_door_service_" + std::to_string(std::random_device{}()));
    std::ofstream(file) << "[zeptest]\nhost=127.0.0.1\nport=" << server.Port()
                        << "\ndbname=zepresults\nuser=zep\npassword=" << PgServer::Password() << "\n";
    ::setenv("PGSERVICEFILE", file.c_str(), 1);
    for (const std::string location : {"service=zeptest", "postgresql://?service=zeptest"}) {
        SCOPED_TRACE(location);
        EXPECT_EQ(PasswordRefusal(location), "");
        const StoreLocation store = ParseStoreLocation(location);
        ASSERT_EQ(store.Type, StoreLocation::Kind::Postgres);
        try {
            const auto db = OpenStore(store);
            PrepareSchema(*db);
            EXPECT_EQ(StoredSchemaVersion(*db), ResultsSchemaVersion);
        } catch (const StoreError& error) {
            ADD_FAILURE() << error.what();
        }
    }
    ::unsetenv("PGSERVICEFILE");
    fs::remove(file);
}
#endif

// --- Passwords ---------------------------------------------------------------------------------------

struct Form {
    const char* name;
    std::string given;
    std::string masked;
};
void PrintTo(const Form& form, std::ostream* out) {
    *out << form.name;
}

// Every form of a password libpq takes, the secret always "S3cret" with what the form adds.
const std::vector<Form>& Forms() {
    static const std::vector<Form> forms = {
        {"Uri", "postgresql://zep:S3cret@db.example:5432/zep", "postgresql://zep:***@db.example:5432/zep"},
        {"ShortScheme", "postgres://zep:S3cret@db.example/zep", "postgres://zep:***@db.example/zep"},
        {"SchemeInCapitals", "PostgreSQL://zep:S3cret@db.example/zep", "PostgreSQL://zep:***@db.example/zep"},
        {"NoDatabase", "postgresql://zep:S3cret@db.example", "postgresql://zep:***@db.example"},
        {"PercentEncoded", "postgresql://zep:S3cret%3F%23%40%3A%2F@db.example/zep",
         "postgresql://zep:***@db.example/zep"},
        {"QuestionMark", "postgresql://zep:S3c?ret@db.example/zep", "postgresql://zep:***@db.example/zep"},
        {"QuestionMarkAndEquals", "postgresql://zep:S3c?x=ret@db.example/zep",
         "postgresql://zep:***@db.example/zep"},
        {"Hash", "postgresql://zep:S3c#ret@db.example/zep", "postgresql://zep:***@db.example/zep"},
        {"At", "postgresql://zep:S3c@ret@db.example/zep", "postgresql://zep:***@db.example/zep"},
        {"AtAndQuestionMark", "postgresql://zep:S3c@r?et@db.example/zep",
         "postgresql://zep:***@db.example/zep"},
        {"Colon", "postgresql://zep:S3c:ret@db.example/zep", "postgresql://zep:***@db.example/zep"},
        {"Slash", "postgresql://zep:S3c/ret@db.example/zep", "postgresql://zep:***@db.example/zep"},
        {"DigitsAndSlash", "postgresql://zep:12/34S3cret@db.example/zep",
         "postgresql://zep:***@db.example/zep"},
        {"Everything", "postgresql://zep:S3c?#@:/ret@db.example/zep?sslmode=require",
         "postgresql://zep:***@db.example/zep?sslmode=require"},
        {"ManyHosts", "postgresql://zep:S3cret@db1:5432,db2:5433/zep?target_session_attrs=read-write",
         "postgresql://zep:***@db1:5432,db2:5433/zep?target_session_attrs=read-write"},
        {"QueryParameter", "postgresql://zep@db.example/zep?password=S3cret",
         "postgresql://zep@db.example/zep?password=***"},
        {"QueryParameterAmong", "postgresql://db.example/zep?user=zep&password=S3c?ret#x&sslmode=require",
         "postgresql://db.example/zep?user=zep&password=***&sslmode=require"},
        {"QueryParameterEncodedName", "postgresql://db.example/zep?pass%77ord=S3cret",
         "postgresql://db.example/zep?pass%77ord=***"},
        {"SslPassword", "postgresql://zep@db.example/zep?sslpassword=S3cret",
         "postgresql://zep@db.example/zep?sslpassword=***"},
        {"UserAndQueryPassword", "postgresql://zep:S3cret@db.example/zep?user=zep@corp&password=S3cret",
         "postgresql://zep:***@db.example/zep?user=zep@corp&password=***"},
        {"KeywordValue", "host=db.example user=zep password=S3cret dbname=zep",
         "host=db.example user=zep password=*** dbname=zep"},
        {"KeywordValueBlanks", "host=db.example password = S3cret dbname=zep",
         "host=db.example password = *** dbname=zep"},
        {"KeywordValueQuoted", "host=db.example password='S3c ret\\'s' dbname=zep",
         "host=db.example password=*** dbname=zep"},
        {"WithinAMessage", "cannot connect to postgresql://zep:S3c?ret@db.example/zep: timeout",
         "cannot connect to postgresql://zep:***@db.example/zep: timeout"},
    };
    return forms;
}

class PasswordForm : public ::testing::TestWithParam<Form> {};

TEST_P(PasswordForm, IsFoundMaskedHiddenAndNeverPartOfTheStoreName) {
    const Form& form = GetParam();
    EXPECT_EQ(MaskPassword(form.given), form.masked);
    EXPECT_TRUE(HasPassword(form.given));
    const std::string refusal = PasswordRefusal(form.given);
    EXPECT_NE(refusal.find("carries a password"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("PGPASSFILE"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("service"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("S3c"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("ret"), std::string::npos) << refusal;
    // What ps shows once the program has read its arguments.
    std::string argument = form.given;
    char program[] = "zep-cli";
    char* argv[] = {program, argument.data(), nullptr};
    HidePasswordsInArguments(2, argv);
#ifndef _WIN32
    EXPECT_EQ(argument.size(), form.given.size());
    EXPECT_EQ(argument.find("S3c"), std::string::npos) << argument;
    EXPECT_EQ(argument.find("ret"), std::string::npos) << argument;
#endif
    const StoreLocation location = ParseStoreLocation(form.given);
    if (location.Type == StoreLocation::Kind::Postgres) {
        const std::string key = StoreKey(location);
        EXPECT_EQ(key.find("S3c"), std::string::npos) << key;
        EXPECT_EQ(key.find("ret"), std::string::npos) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PasswordForm, ::testing::ValuesIn(Forms()),
                         [](const ::testing::TestParamInfo<Form>& param) { return param.param.name; });

TEST(StorePassword, LocationsWithoutOneAreTakenAsTheyAre) {
    for (const std::string location :
         {"postgresql://zep@db.example/zep", "postgresql://db.example:5432/zep?user=zep@corp&sslmode=require",
          "postgresql://zep@db.example:5432/zep?passfile=/home/op/.pgpass", "postgresql://?service=zep",
          "postgresql://zep:@db.example/zep", "service=zep", "host=db.example dbname=zep user=zep",
          "/home/op/results.sqlite", "C:\\Users\\op\\results.sqlite", "off", ""}) {
        EXPECT_FALSE(HasPassword(location)) << location;
        EXPECT_EQ(MaskPassword(location), location);
        EXPECT_EQ(PasswordRefusal(location), "");
    }
    EXPECT_EQ(ParseStoreLocation("service=zep").Type, StoreLocation::Kind::Postgres);
    EXPECT_EQ(ParseStoreLocation("host=db dbname=zep").Type, StoreLocation::Kind::Postgres);
    EXPECT_EQ(ParseStoreLocation("results=old.sqlite").Type, StoreLocation::Kind::Sqlite);
}

TEST(StorePassword, TheStoreNameIsTheSameForEveryWayOfWritingIt) {
    const std::string key = StoreKey(ParseStoreLocation("postgresql://zep@db.example:5432/zep"));
    EXPECT_EQ(key, "postgresql://zep@db.example:5432/zep");
    EXPECT_EQ(StoreKey(ParseStoreLocation("postgres://zep@DB.Example:5432/zep")), key);
    EXPECT_EQ(StoreKey(ParseStoreLocation("postgresql://zep:S3cret@db.example:5432/zep")), key);
    EXPECT_EQ(StoreKey(ParseStoreLocation("postgresql://zep@db.example:5432/zep?password=S3cret")), key);
    EXPECT_NE(StoreKey(ParseStoreLocation("postgresql://zep@db.example:5432/other")), key);
    EXPECT_EQ(StoreKey(ParseStoreLocation("dbname=zep host=db password=S3cret")), "dbname=zep host=db");
    const fs::path folder = fs::temp_directory_path() / "zep_door_key";
    fs::create_directories(folder / "sub");
    EXPECT_EQ(StoreKey(ParseStoreLocation((folder / "sub" / ".." / "a.sqlite").string())),
              StoreKey(ParseStoreLocation((folder / "a.sqlite").string())));
    EXPECT_TRUE(fs::path(StoreKey(ParseStoreLocation("relative.sqlite"))).is_absolute());
    fs::remove_all(folder);
}

} // namespace
} // namespace zep::test
