// The results store's tables, one schema for SQLite and PostgreSQL, versioned: the program creates
// it, upgrades an older one in place and refuses a newer one. Rows are keyed by the run id the station
// made, so a row sent twice (from the spool after a lost reply) is stored once.
#pragma once

#include "results/StoreConnection.h"

#include <string>
#include <vector>

namespace zep {

inline constexpr int ResultsSchemaVersion = 4;

// The version the store has; 0 for an empty one.
int StoredSchemaVersion(StoreConnection& db);
// Creates or upgrades the schema to version (the current one unless a test asks for an older).
// Throws StoreError when the store is newer than this program.
void PrepareSchema(StoreConnection& db, int version = ResultsSchemaVersion);

// One row of one table, its values in the table's column order (RowColumns). Texts are the bytes as
// they came (an instrument's answer may be anything): the store's door below makes them valid.
struct StoreRow {
    enum class Table { Run, Block, Line, Instrument, Variable };
    Table Of = Table::Run;
    std::vector<SqlValue> Values;
};
inline constexpr int StoreTableCount = 5;
const char* TableName(StoreRow::Table table);
// The columns of a table as rows carry them.
const std::vector<std::string>& RowColumns(StoreRow::Table table);

// The store's door: what every text becomes in the store, on SQLite and PostgreSQL alike. Valid
// UTF-8 stays as it is; a byte that is not part of valid UTF-8 is taken as Windows-1252 (0xB5 is
// "µ"), as in the run's JSON file (utf8::Repair); a NUL is written as the four characters \x00. A
// text column that holds an answer (lines.value_text, instruments.identification and options) has
// a raw column beside it (value_raw, identification_raw, options_raw) that holds the bytes as they
// came whenever the text differs from them, and is NULL otherwise.
std::string StoreText(std::string_view bytes);
// The store text again, with every character beyond ASCII written as \uXXXX (\UXXXXXXXX beyond
// the BMP): what a row that the store refused for its content is stored with, beside a note in its
// store_note column.
std::string AsciiStoreText(std::string_view text);

// Whether the rows written may already be in the store. MaybeStored (the spool, a flush) writes every
// row as an upsert. FirstCopy (the writer as the run goes, where a repeat is rare) inserts lines
// plainly, which costs a server about a third less per line than the upsert's conflict check.
enum class RowCopies { MaybeStored, FirstCopy };

// Writes the rows in order (within the caller's transaction). With FirstCopy a line whose key is
// taken fails the write (StoreError::KeyTaken).
void WriteRows(StoreConnection& db, const std::vector<StoreRow>& rows,
               RowCopies copies = RowCopies::MaybeStored);
// Writes the rows in order as one transaction: all of them or none. With FirstCopy a batch that
// meets a stored key is written again as upserts, so it is stored once all the same. A batch the
// store refuses for a row's content (StoreError::Content) is written again row by row, and a row
// refused again is stored in its ASCII form (AsciiStoreText; a text of an indexed column beyond
// 1000 bytes cut there) with a note in store_note that says why: the content never holds the
// rows back.
void WriteRowsAtomically(StoreConnection& db, const std::vector<StoreRow>& rows,
                         RowCopies copies = RowCopies::MaybeStored);
// Every row a store holds, table by table (runs first), with the texts as they came (a raw column's
// bytes where it has them): what the spool sends on.
std::vector<StoreRow> ReadAllRows(StoreConnection& db);
// The rows of one run, as ReadAllRows gives them.
std::vector<StoreRow> ReadRunRows(StoreConnection& db, const std::string& runId);
// Empties every table.
void DeleteAllRows(StoreConnection& db);
// Removes the rows of one run from every table (within the caller's transaction).
void DeleteRunRows(StoreConnection& db, const std::string& runId);

} // namespace zep
