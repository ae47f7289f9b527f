// The results store's tables, one schema for SQLite and PostgreSQL, versioned: the program creates
// it, upgrades an older one in place and refuses a newer one. Rows are keyed by the run id the station
// made, so a row sent twice (from the spool after a lost reply) is stored once.
#pragma once

#include "results/StoreConnection.h"

#include <string>
#include <vector>

namespace zep {

inline constexpr int ResultsSchemaVersion = 3;

// The version the store has; 0 for an empty one.
int StoredSchemaVersion(StoreConnection& db);
// Creates or upgrades the schema to version (the current one unless a test asks for an older).
// Throws StoreError when the store is newer than this program.
void PrepareSchema(StoreConnection& db, int version = ResultsSchemaVersion);

// One row of one table, its values in the table's column order (RowColumns).
struct StoreRow {
    enum class Table { Run, Block, Line, Instrument, Variable };
    Table Of = Table::Run;
    std::vector<SqlValue> Values;
};
inline constexpr int StoreTableCount = 5;
const char* TableName(StoreRow::Table table);
// The columns of a table as rows carry them.
const std::vector<std::string>& RowColumns(StoreRow::Table table);

// Whether the rows written may already be in the store. MaybeStored (the spool, a flush) writes every
// row as an upsert. FirstCopy (the writer as the run goes, where a repeat is rare) inserts lines
// plainly, which costs a server about a third less per line than the upsert's conflict check.
enum class RowCopies { MaybeStored, FirstCopy };

// Writes the rows in order (within the caller's transaction). With FirstCopy a line whose key is
// taken fails the write (StoreError::KeyTaken).
void WriteRows(StoreConnection& db, const std::vector<StoreRow>& rows,
               RowCopies copies = RowCopies::MaybeStored);
// Writes the rows in order as one transaction: all of them or none. With FirstCopy a batch that
// meets a stored key is written again as upserts, so it is stored once all the same.
void WriteRowsAtomically(StoreConnection& db, const std::vector<StoreRow>& rows,
                         RowCopies copies = RowCopies::MaybeStored);
// Every row a store holds, table by table (runs first): what the spool sends on.
std::vector<StoreRow> ReadAllRows(StoreConnection& db);
// Empties every table (the spool after its rows were sent).
void DeleteAllRows(StoreConnection& db);

// Sends what the spool holds to the store and empties it, both in one transaction each: a failure
// leaves the spool as it was, and rows sent twice are stored once. The number of runs sent.
size_t FlushSpool(StoreConnection& spool, StoreConnection& store);

} // namespace zep
