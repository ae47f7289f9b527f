// Keeps every run in the results store as it goes. The run hands rows over and goes on; a writer
// thread writes them in batches (one transaction per batch: what came while the last one was
// written), so a crash loses at most the rows of one batch. The rows waiting are bounded: a run
// faster than its store waits for the writer when QueueRows are waiting. Every store call has a
// time-out, and the run's end waits at most EndWait for the store. When the store cannot be
// reached, fails or does not answer in time, the rest of the run goes to the spool (a SQLite file
// beside the default store) with one message; the spool is sent at the next run's start, or by
// "zep-cli results flush".
#pragma once

#include "results/ResultsSchema.h"
#include "results/StoreLocation.h"
#include "sequencer/RunObserver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zep {

struct RecorderOptions {
    StoreLocation Location;
    std::string SpoolPath = DefaultSpoolPath();
    std::string Station;  // empty: the host name
    std::string Operator; // empty: the login name
    std::string ProgramVersion;
    // Told what the user must know (the store is away, the spool was sent); called from the writer
    // thread.
    std::function<void(const std::string&)> Message;
    int ConnectTimeoutSeconds = 10;
    // How long the writer gathers rows before it writes them, unless BatchRows came sooner: a
    // transaction costs more than a row, and a run that goes fast must not pay one per line.
    std::chrono::milliseconds BatchWindow{2};
    size_t BatchRows = 100;
    // The most rows waiting for the writer; the run waits while this many do. A line's row takes
    // about 1 KB (16 values, short texts), so the queue and the batch being written hold at most
    // about 2 x 10,000 rows, some 20 MB, however long the run.
    size_t QueueRows = 10000;
    // How long the store may keep a statement waiting for a lock, and a statement at all (a server
    // that does not answer is given up after twice that and a second more).
    int LockTimeoutMs = 5000;
    int StatementTimeoutMs = 10000;
    // How long the run's end waits for the store before the rest goes to the spool.
    std::chrono::milliseconds EndWait{5000};
    // RunEnded waits for the rows (up to EndWait); off, the caller calls Finish itself when it is
    // ready to wait (zep-cli run writes its files first).
    bool WaitAtRunEnd = true;
};

class RunRecorder final : public RunParticipant {
  public:
    explicit RunRecorder(RecorderOptions options);
    // Writes what is left, then ends the writer.
    ~RunRecorder() override;
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    void RunStarted(const RunStart& start) override;
    void BlockStarted(size_t sequence, const BlockRecord& block,
                      const std::vector<InstrumentUse>& used) override;
    void LineDone(const LineExecution& execution) override;
    void BlockEnded(size_t sequence, const BlockRecord& block) override;
    // Writes the run's end and (with WaitAtRunEnd) waits until every row of the run is in the store
    // or the spool, at most EndWait for the store.
    void RunEnded(const RunRecord& run) override;

    enum class Ending { Written, TimedOut, Stopped };
    // Waits until every row handed over is in the store or the spool. When the store has not taken
    // them within bound, or as soon as stopNow says so (checked every 50 ms), the store's waits end
    // at once and the rest goes to the spool, with one message.
    Ending Finish(std::chrono::milliseconds bound, const std::function<bool()>& stopNow = {});
    const RecorderOptions& Options() const { return options_; }
    // Set before the run starts.
    void WaitAtRunEnd(bool wait) { options_.WaitAtRunEnd = wait; }
    // Waits until every row handed over is written (or spooled, or known lost), with no bound.
    void Drain();
    // The id of the last run started.
    std::string RunId() const;
    // Rows neither the store nor the spool took.
    size_t LostRows() const;
    // Where the last run's rows went: the store's description, or the spool's path.
    std::string WrittenTo() const;

  private:
    struct Item {
        bool NewRun = false;
        StoreRow Row;
    };
    void Push(Item item);
    void Writer();
    void WriteBatch(std::vector<Item>& batch);
    void ToSpool(const std::vector<StoreRow>& rows, const std::string& why);
    bool ConnectStore(std::string& why);
    void FlushSpoolToStore();
    void Say(const std::string& text);
    StoreWaits Waits(bool store);

    RecorderOptions options_;
    std::string station_, operator_;
    std::string runId_;
    std::vector<SqlValue> runRow_; // the run's row as the main thread last built it

    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_, space_;
    std::deque<Item> queue_;
    bool busy_ = false;
    bool ending_ = false;
    bool idleWait_ = false;  // the writer waits for work: a push wakes it
    bool gathering_ = false; // the writer gathers a batch: a push that fills it wakes it
    bool flushNow_ = false;  // a drain cuts the batch window short
    size_t lost_ = 0;
    std::string writtenTo_;
    // Set while the store is given up at a run's end: every wait of the store's ends at once.
    std::atomic<bool> stop_{false};
    std::string stopWhy_; // why, for the message

    // The writer thread's own.
    std::unique_ptr<StoreConnection> store_, spool_;
    bool spooling_ = false; // this run's rows go to the spool
    bool warned_ = false;
    std::vector<SqlValue> lastRunRow_;
    std::string writerRunId_; // the run the lines handed over belong to
    std::map<int64_t, std::vector<SqlValue>> blockRows_;
    std::thread thread_;
};

// The SHA-256 of the files' contents, each preceded by its size; a file that cannot be read counts
// as empty and is named in the hash input, so its absence changes the hash.
std::string ContentHash(const std::vector<std::string>& files);
// A line's value as a number where its text is one (a point as decimal symbol, exponent allowed).
std::optional<double> ValueNumber(std::string_view text);

} // namespace zep
