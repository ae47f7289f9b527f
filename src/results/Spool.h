// The spool: a SQLite file beside the default store where a run's results wait while its store cannot
// take them. Each run waits with the store it was meant for (StoreKey: no password, ever), and goes
// only there: a flush into another store leaves it waiting.
#pragma once

#include "results/ResultsSchema.h"

#include <string>
#include <vector>

namespace zep {

// Creates or upgrades the spool: the store's tables, and spool_runs (run_id, store, spooled) with
// the store each run was meant for and when it was first spooled.
void PrepareSpool(StoreConnection& spool);

// Writes the rows, of runs meant for the store that storeKey names, into the spool as one
// transaction; a run met for the first time is noted with the store and spooled (UTC).
void SpoolRows(StoreConnection& spool, const std::string& storeKey, const std::string& spooled,
               const std::vector<StoreRow>& rows);

// The runs waiting for one store, oldest first.
struct SpooledStore {
    std::string Store;             // its StoreKey; empty: spooled by a ZEP that did not note the store
    std::vector<std::string> Runs; // run ids
    std::string Since;             // when the first of them was spooled (UTC); empty where unknown
};
// Everything that waits in the spool, by store (in the order of their keys; the unknown store last).
std::vector<SpooledStore> SpooledRuns(StoreConnection& spool);

struct SpoolFlush {
    size_t Sent = 0;                 // runs stored and gone from the spool
    std::vector<std::string> Failed; // "RUN: why" for each run the store refused; they stay
};
// Sends the runs meant for the store storeKey names to store, run by run, each in one transaction
// of the spool and one of the store (a run is gone from the spool once it is stored, and a run sent
// twice is stored once); with unrecorded also the runs whose store the spool does not know. A run
// the store refuses stays in the spool and the others go on; a connection lost ends the flush
// (StoreError) with what was sent so far stored.
SpoolFlush FlushSpool(StoreConnection& spool, StoreConnection& store, const std::string& storeKey,
                      bool unrecorded = false);

} // namespace zep
