#include "results/Spool.h"

#include <algorithm>
#include <map>
#include <set>

namespace zep {

namespace {

// Every run that has a row in the spool.
std::set<std::string> RunsWithRows(StoreConnection& spool) {
    std::set<std::string> runs;
    for (const auto& row : spool.Query("SELECT run_id FROM runs UNION SELECT run_id FROM blocks UNION SELECT "
                                       "run_id FROM lines UNION SELECT run_id FROM instruments UNION SELECT "
                                       "run_id FROM variables"))
        if (auto id = TextOf(row[0])) runs.insert(*id);
    return runs;
}

} // namespace

void PrepareSpool(StoreConnection& spool) {
    PrepareSchema(spool);
    spool.Exec("CREATE TABLE IF NOT EXISTS spool_runs (run_id TEXT PRIMARY KEY, store TEXT NOT NULL, spooled "
               "TEXT NOT NULL)");
}

void SpoolRows(StoreConnection& spool, const std::string& storeKey, const std::string& spooled,
               const std::vector<StoreRow>& rows) {
    if (rows.empty()) return;
    std::set<std::string> runs;
    for (const auto& row : rows)
        if (auto id = TextOf(row.Values.front())) runs.insert(*id);
    spool.BeginWrite();
    try {
        for (const auto& id : runs)
            spool.Exec("INSERT INTO spool_runs (run_id, store, spooled) VALUES ($1, $2, $3) ON CONFLICT "
                       "(run_id) DO NOTHING",
                       {id, StoreText(storeKey), spooled});
        WriteRows(spool, rows);
        spool.Commit();
    } catch (...) {
        spool.Rollback();
        throw;
    }
}

std::vector<SpooledStore> SpooledRuns(StoreConnection& spool) {
    std::set<std::string> unknown = RunsWithRows(spool);
    std::map<std::string, SpooledStore> stores;
    for (const auto& row :
         spool.Query("SELECT run_id, store, spooled FROM spool_runs ORDER BY spooled, run_id")) {
        const std::string id = TextOf(row[0]).value_or("");
        // A run noted whose rows are all gone waits for nothing.
        if (!unknown.erase(id)) continue;
        SpooledStore& store = stores[TextOf(row[1]).value_or("")];
        store.Store = TextOf(row[1]).value_or("");
        if (store.Runs.empty()) store.Since = TextOf(row[2]).value_or("");
        store.Runs.push_back(id);
    }
    std::vector<SpooledStore> out;
    for (auto& [key, store] : stores)
        out.push_back(std::move(store));
    if (!unknown.empty()) out.push_back({"", {unknown.begin(), unknown.end()}, ""});
    return out;
}

SpoolFlush FlushSpool(StoreConnection& spool, StoreConnection& store, const std::string& storeKey,
                      bool unrecorded) {
    std::vector<std::string> runs;
    for (const auto& spooled : SpooledRuns(spool))
        if (spooled.Store.empty() ? unrecorded : spooled.Store == StoreText(storeKey))
            runs.insert(runs.end(), spooled.Runs.begin(), spooled.Runs.end());
    SpoolFlush flush;
    for (const auto& id : runs) {
        spool.BeginWrite();
        try {
            const std::vector<StoreRow> rows = ReadRunRows(spool, id);
            WriteRowsAtomically(store, rows);
            // Sent: should emptying the spool fail now, the next flush sends the rows again, and the
            // keys store them once.
            DeleteRunRows(spool, id);
            spool.Exec("DELETE FROM spool_runs WHERE run_id = $1", {id});
            spool.Commit();
            ++flush.Sent;
        } catch (const StoreError& error) {
            spool.Rollback();
            if (error.Lost()) throw;
            flush.Failed.push_back(id + ": " + error.what());
        }
    }
    return flush;
}

} // namespace zep
