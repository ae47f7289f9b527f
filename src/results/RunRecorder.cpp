#include "results/RunRecorder.h"

#include "common/StationNames.h"
#include "common/StringOp.h"
#include "common/TextFile.h"
#include "results/Sha256.h"
#include "results/Spool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zep {

namespace {

SqlValue TextOrNull(const std::optional<std::string>& text) {
    return text ? SqlValue{*text} : SqlValue{};
}
SqlValue NumberOrNull(const std::optional<double>& number) {
    return number ? SqlValue{*number} : SqlValue{};
}

// The writer is background work: where the run's thread and the writer want the same processor,
// the run goes first, and the writer writes in the time the run waits for its instruments. Still
// enough weight that a busy machine does not starve the writer while a run waits for it to drain.
void LowerThisThreadsPriority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(nice + 10, 19));
#endif
}

std::vector<SqlValue> BlockRow(const std::string& runId, size_t sequence, const BlockRecord& block,
                               bool ended) {
    return {runId,
            static_cast<int64_t>(sequence),
            static_cast<int64_t>(block.Index),
            block.Caption,
            int64_t{block.LoopsRequested},
            int64_t{block.LoopsCompleted},
            ended ? std::string(BlockStateName(block.State)) : std::string("incomplete"),
            ended ? SqlValue{std::string(VerdictName(block.Result))} : SqlValue{},
            block.Seconds,
            block.Message};
}

} // namespace

std::string ContentHash(const std::vector<std::string>& files) {
    Sha256 hash;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        if (in) content << in.rdbuf();
        const std::string bytes = in ? content.str() : std::string();
        hash.Add(in ? "file " : "missing " + path + " ");
        hash.Add(std::to_string(bytes.size()) + "\n");
        hash.Add(bytes);
    }
    return hash.Hex();
}

std::optional<double> ValueNumber(std::string_view text) {
    text = TrimBlanksView(text);
    if (text.empty() || !IsPlainNumber(text)) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    double number = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return number;
}

RunRecorder::RunRecorder(RecorderOptions options)
    : options_(std::move(options)), station_(options_.Station.empty() ? HostName() : options_.Station),
      operator_(options_.Operator.empty() ? LoginName() : options_.Operator) {
    if (station_.empty()) station_ = "localhost";
    if (operator_.empty()) operator_ = "unknown";
    thread_ = std::thread([this] { Writer(); });
}

RunRecorder::~RunRecorder() {
    Finish(options_.EndWait);
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RunRecorder::Push(Item item) {
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        // A full queue holds the run until the writer takes it (every store call of the writer's
        // is bounded by its time-outs): memory stays bounded however fast the run goes.
        if (queue_.size() >= options_.QueueRows) {
            if (idleWait_ || gathering_) wake_.notify_one();
            space_.wait(lock, [this] { return queue_.size() < options_.QueueRows; });
        }
        queue_.push_back(std::move(item));
        // While the writer gathers a batch it takes this row anyway: no wake-up per line, only
        // when the batch is full.
        wake = idleWait_ || (gathering_ && queue_.size() >= options_.BatchRows);
        idleWait_ = false;
    }
    if (wake) wake_.notify_one();
}

void RunRecorder::RunStarted(const RunStart& start) {
    // The run's own identity, station and operator, as its report and files name them; a start
    // that brings none gets one made here.
    runId_ = start.RunId.empty() ? MakeRunId(start.Started, station_) : start.RunId;
    runRow_ = {runId_,
               UtcText(start.Started),
               SqlValue{},
               start.Station.empty() ? station_ : start.Station,
               start.Operator.empty() ? operator_ : start.Operator,
               start.TestSetPath,
               ContentHash(start.SourceFiles),
               start.TestKey,
               start.TestText,
               options_.ProgramVersion,
               int64_t{start.Simulated ? 1 : 0},
               int64_t{0},
               SqlValue{},
               SqlValue{}};
    Push({true, {}});
    Push({false, {StoreRow::Table::Run, runRow_}});
    for (const auto& variable : start.Variables)
        Push({false, {StoreRow::Table::Variable, {runId_, variable.Scope, variable.Name, variable.Value}}});
}

void RunRecorder::BlockStarted(size_t sequence, const BlockRecord& block,
                               const std::vector<InstrumentUse>& used) {
    Push({false, {StoreRow::Table::Block, BlockRow(runId_, sequence, block, false)}});
    for (const auto& use : used)
        Push({false,
              {StoreRow::Table::Instrument,
               {runId_, use.Need, use.Type, use.Resource, use.Identification, use.Options}}});
}

void RunRecorder::LineDone(const LineExecution& execution) {
    const LineRecord& line = *execution.Line;
    std::optional<double> number;
    if (line.Value) number = ValueNumber(*line.Value);
    Push({false,
          // The run id is the writer's to add: the run pays for no copy of it per line.
          {StoreRow::Table::Line,
           {SqlValue{}, static_cast<int64_t>(execution.BlockSequence), int64_t{execution.Loop},
            static_cast<int64_t>(line.Index), line.Label, execution.Sent, NumberOrNull(number),
            TextOrNull(line.Value), line.Unit, std::string(VerdictName(line.LastVerdict)),
            execution.LimitExpression.empty() ? SqlValue{} : SqlValue{execution.LimitExpression},
            NumberOrNull(execution.LimitLow), NumberOrNull(execution.LimitHigh), line.ErrorText,
            line.ErrorDetail, line.Milliseconds >= 0 ? SqlValue{line.Milliseconds} : SqlValue{}}}});
}

void RunRecorder::BlockEnded(size_t sequence, const BlockRecord& block) {
    Push({false, {StoreRow::Table::Block, BlockRow(runId_, sequence, block, true)}});
}

void RunRecorder::RunEnded(const RunRecord& run) {
    runRow_[2] = UtcText(run.Ended);
    runRow_[11] = int64_t{run.Stopped ? 1 : 0};
    runRow_[12] = std::string(VerdictName(run.Result));
    runRow_[13] = int64_t{run.Result == Verdict::Passed ? 0 : 1};
    Push({false, {StoreRow::Table::Run, runRow_}});
    if (options_.WaitAtRunEnd) Finish(options_.EndWait);
}

RunRecorder::Ending RunRecorder::Finish(std::chrono::milliseconds bound,
                                        const std::function<bool()>& stopNow) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    flushNow_ = true;
    wake_.notify_all();
    Ending ending = Ending::Written;
    while (!queue_.empty() || busy_) {
        if (ending == Ending::Written) {
            const bool stopped = stopNow && stopNow();
            if (stopped || std::chrono::steady_clock::now() >= deadline) {
                ending = stopped ? Ending::Stopped : Ending::TimedOut;
                const std::string where = Describe(options_.Location);
                stopWhy_ =
                    stopped ? "a stop signal came while the run's end waited for the results store " + where
                            : "the results store " + where + " did not take the run's results within " +
                                  std::to_string((bound.count() + 999) / 1000) + " s of its end";
                stop_ = true;
                wake_.notify_all();
            }
        }
        idle_.wait_for(lock, std::chrono::milliseconds(50));
    }
    flushNow_ = false;
    // The next run tries the store again.
    stop_ = false;
    return ending;
}

void RunRecorder::Drain() {
    std::unique_lock lock(mutex_);
    flushNow_ = true;
    wake_.notify_all();
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    flushNow_ = false;
}

std::string RunRecorder::RunId() const {
    return runId_;
}

size_t RunRecorder::LostRows() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

std::string RunRecorder::WrittenTo() const {
    std::lock_guard lock(mutex_);
    return writtenTo_;
}

void RunRecorder::Say(const std::string& text) {
    if (options_.Message) options_.Message(text);
}

void RunRecorder::Writer() {
    LowerThisThreadsPriority();
    std::unique_lock lock(mutex_);
    while (true) {
        idleWait_ = true;
        wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        idleWait_ = false;
        if (queue_.empty()) {
            if (ending_) return;
            continue;
        }
        busy_ = true;
        // Gather what comes within the window: one transaction for many rows.
        if (options_.BatchWindow.count() > 0) {
            gathering_ = true;
            wake_.wait_for(lock, options_.BatchWindow,
                           [this] { return ending_ || flushNow_ || queue_.size() >= options_.BatchRows; });
            gathering_ = false;
        }
        std::vector<Item> batch(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.end()));
        queue_.clear();
        space_.notify_all();
        lock.unlock();
        WriteBatch(batch);
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

StoreWaits RunRecorder::Waits(bool store) {
    // The spool is a local file: it takes the rest even after the store was given up.
    return {options_.LockTimeoutMs, store ? options_.StatementTimeoutMs : 0, store ? &stop_ : nullptr};
}

bool RunRecorder::ConnectStore(std::string& why) {
    if (store_) return true;
    if (stop_) {
        std::lock_guard lock(mutex_);
        why = stopWhy_;
        return false;
    }
    try {
        store_ = OpenStore(options_.Location, true, options_.ConnectTimeoutSeconds, Waits(true));
        PrepareSchema(*store_);
        return true;
    } catch (const StoreError& error) {
        store_.reset();
        std::lock_guard lock(mutex_);
        why = stop_ ? stopWhy_
                    : "the results store " + Describe(options_.Location) +
                          " cannot be reached: " + MaskPassword(error.what());
        return false;
    }
}

void RunRecorder::FlushSpoolToStore() {
    std::error_code ignored;
    if (options_.Location.Type == StoreLocation::Kind::Sqlite &&
        options_.Location.Target == options_.SpoolPath)
        return;
    if (!std::filesystem::exists(StoreFilePath(options_.SpoolPath), ignored)) return;
    try {
        if (!spool_) {
            spool_ = OpenSqlite(options_.SpoolPath, Waits(false));
            PrepareSpool(*spool_);
        }
        // Only the runs meant for this store: the others wait for theirs.
        const SpoolFlush flush = FlushSpool(*spool_, *store_, StoreKey(options_.Location));
        if (flush.Sent > 0)
            Say("results: sent " + std::to_string(flush.Sent) + " run(s) from the spool " +
                options_.SpoolPath + " to " + Describe(options_.Location));
        for (const auto& failed : flush.Failed)
            Say("results: a spooled run could not be sent to " + Describe(options_.Location) +
                " and stays in the spool: " + MaskPassword(failed));
    } catch (const StoreError& error) {
        // They stay in the spool for the next try.
        if (error.Lost()) store_.reset();
    }
}

void RunRecorder::ToSpool(const std::vector<StoreRow>& rows, const std::string& why) {
    std::vector<StoreRow> all;
    if (!spooling_) {
        spooling_ = true;
        // The spool gets the run and its blocks as far as they are known, so that it describes
        // the run by itself.
        if (!lastRunRow_.empty()) all.push_back({StoreRow::Table::Run, lastRunRow_});
        for (const auto& [sequence, row] : blockRows_)
            all.push_back({StoreRow::Table::Block, row});
    }
    all.insert(all.end(), rows.begin(), rows.end());
    try {
        if (!spool_) {
            spool_ = OpenSqlite(options_.SpoolPath, Waits(false));
            PrepareSpool(*spool_);
        }
        // Each run waits with the store it was meant for, and goes only there.
        SpoolRows(*spool_, StoreKey(options_.Location), UtcText(std::chrono::system_clock::now()), all);
        if (!warned_) {
            warned_ = true;
            Say("results: " + why + "; this run's results go to the spool " + options_.SpoolPath +
                " and are sent at the next run or by \"zep-cli results flush\"");
        }
        std::lock_guard lock(mutex_);
        writtenTo_ = options_.SpoolPath;
    } catch (const StoreError& error) {
        spool_.reset();
        Say("results: " + why + ", and the spool " + options_.SpoolPath + " cannot be written either (" +
            error.what() + "): " + std::to_string(rows.size()) + " result row(s) of this run are lost");
        std::lock_guard lock(mutex_);
        lost_ += rows.size();
    }
}

void RunRecorder::WriteBatch(std::vector<Item>& batch) {
    std::vector<StoreRow> rows;
    auto write = [&] {
        if (rows.empty()) return;
        for (auto& row : rows) {
            if (row.Of == StoreRow::Table::Run) {
                lastRunRow_ = row.Values;
                writerRunId_ = TextOf(row.Values[0]).value_or("");
            }
            if (row.Of == StoreRow::Table::Line && std::holds_alternative<std::monostate>(row.Values[0]))
                row.Values[0] = writerRunId_;
            if (row.Of == StoreRow::Table::Block) blockRows_[*IntegerOf(row.Values[1])] = row.Values;
        }
        if (spooling_) {
            ToSpool(rows, "");
            rows.clear();
            return;
        }
        std::string why;
        if (!ConnectStore(why)) {
            ToSpool(rows, why);
            rows.clear();
            return;
        }
        try {
            WriteRowsAtomically(*store_, rows, RowCopies::FirstCopy);
            std::lock_guard lock(mutex_);
            writtenTo_ = Describe(options_.Location);
        } catch (const StoreError& error) {
            // A connection that failed is not used again; the next run connects anew.
            store_.reset();
            std::string reason;
            if (stop_) {
                std::lock_guard lock(mutex_);
                reason = stopWhy_;
            } else {
                reason = "writing to the results store " + Describe(options_.Location) +
                         " failed: " + MaskPassword(error.what());
            }
            ToSpool(rows, reason);
        }
        rows.clear();
    };
    for (auto& item : batch) {
        if (item.NewRun) {
            write();
            // Each run tries the store again, and first sends what waits in the spool.
            spooling_ = false;
            warned_ = false;
            lastRunRow_.clear();
            blockRows_.clear();
            std::string why;
            if (ConnectStore(why))
                FlushSpoolToStore();
            else
                ToSpool({}, why);
            continue;
        }
        rows.push_back(std::move(item.Row));
    }
    write();
}

} // namespace zep
