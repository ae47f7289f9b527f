// The program-wide state and the operations that touch more than one subsystem.
#include "session/Session.h"

#include "common/StringOp.h"
#include "session/InstrumentsPanel.h"
#include "session/ReportHeader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "instio/VisaFactory.h"

namespace zep {

namespace {
constexpr int32_t ScanTimeoutMs = 1000; // each probe's read
constexpr int MaxScanConcurrency = 64;  // threads and sockets a scan may hold at once

// A size setting as a byte count, at least low and at most 1 GiB.
size_t ByteCount(double value, double low) {
    return static_cast<size_t>(std::clamp(std::isfinite(value) ? value : low, low, 1073741824.0));
}
} // namespace

LoadOptions LoadOptionsOf(const Settings& settings) {
    LoadOptions options;
    options.DefaultNumberFormat = settings.Report.Format.NumFormatDefault;
    return options;
}

Session::Session(Host& host, Settings settings)
    : host_(host), settings_(std::move(settings)), loader_(model_, LoadOptionsOf(settings_)),
      notifier_(host), context_{report_, settings_.Report, &notifier_, 0},
      ieee_(host, availableInstruments_, blockError_),
      runner_(host, model_, RunTools{state_, availableInstruments_, ieee_, context_, notifier_},
              StopToken(host, stop_, blockError_)) {
    reportCleared_ = report_.OnClear([this] { simulatedAnswers_ = false; });
    notifier_.SetRemoteSink([this](std::string_view text) {
        if (!remote_.Connected || !remote_.Send) return false;
        remote_.Send("EXECUTION::ERROR::" + std::string(text));
        return true;
    });
}

Session::~Session() {
    CloseInstruments();
}

void Session::CloseInstruments() {
    for (size_t d = 0; d < availableInstruments_.size(); ++d)
        ieee_.CloseInstrument(d);
}

void Session::SetSettings(Settings settings) {
    settings_ = std::move(settings);
    loader_.SetOptions(LoadOptionsOf(settings_));
    // A serial line edited in the dialogs holds from the next time its port is opened.
    IEEEOptions options = ieee_.Options();
    options.Serial = settings_.Serial;
    ieee_.SetOptions(options);
}

bool Session::OpenTestSet(const std::string& path) {
    // A new test set would reset the model under the running block.
    if (running_) return false;
    caseEdits_.clear();
    const bool opened = loader_.OpenTestSet(path);
    state_.Fit(model_);
    return opened;
}

bool Session::SelectTest(const TestEntry& entry) {
    if (entry.Heading || running_) return false;
    if (settings_.Report.ClearOnNewCase) report_.Clear();
    const bool found = loader_.SelectTest(entry);
    state_.Fit(model_);
    RestoreCaseEdits();
    runner_.ClearHistories();
    ShowParserErrors(report_, loader_.Findings());
    return found;
}

void Session::StoreVariable(int table, std::string_view name, std::string_view value) {
    StoreVariableValue(model_, table, name, value);
    if (table == CaseVariableTable) caseEdits_[model_.SelectedTestKey][std::string(name)] = value;
}

void Session::RestoreCaseEdits() {
    const auto edits = caseEdits_.find(model_.SelectedTestKey);
    if (edits == caseEdits_.end()) return;
    // Only variables the test case still has: an edit never adds one the file took away.
    for (const auto& edit : edits->second)
        if (std::any_of(model_.CaseVariables.begin(), model_.CaseVariables.end(),
                        [&](const VariableDef& variable) { return variable.Name == edit.first; }))
            StoreVariableValue(model_, CaseVariableTable, edit.first, edit.second);
}

TestEntry Session::EntryForKey(const std::string& key) const {
    for (size_t g = 0; g < model_.Groups.size(); ++g)
        for (const auto& entry : loader_.TestListAt(g))
            if (entry.Key == key) return entry;
    TestEntry entry;
    entry.Key = key;
    return entry;
}

bool Session::UseVisa(std::string_view choice, std::string& error) {
    auto visa = MakeVisa(choice, error);
    if (!visa) return false;
    UseVisa(std::move(visa));
    return true;
}

void Session::PrepareRun(const DeviceCache* cache) {
    IEEEOptions options;
    options.Simulation = settings_.Simulation;
    options.SimMaxTime = settings_.SimMaxTime;
    options.OPCTimeout = settings_.OPCTimeout;
    options.MaxAnswerBytes = ByteCount(settings_.MaxAnswerBytes, 4096);
    options.Serial = settings_.Serial;
    ieee_.SetOptions(options);
    ieee_.SetWrap(settings_.Simulation ? nullptr : wrap_.get());
    RunOptions run;
    run.Simulation = settings_.Simulation;
    run.MaxOutputBytes = ByteCount(settings_.MaxOutputBytes, 1);
    if (cache) run.LoadInstruments = [this, cache] { LoadIEEEInstruments(*cache); };
    runner_.SetOptions(std::move(run));
    runner_.InvalidateInstruments();
}

bool Session::ReloadTestCase() {
    if (running_) return false;
    struct Marks {
        bool Used;
        bool Reset;
    };
    std::map<std::string, Marks> marks;
    for (size_t n = 0; n < model_.Instruments.size() && n < state_.Needs.size(); ++n)
        marks.try_emplace(model_.Instruments[n].Name,
                          Marks{state_.Needs[n].Used, state_.Needs[n].ResetMarked});
    TestEntry entry = EntryForKey(model_.SelectedTestKey);
    entry.Text = model_.SelectedTestText;
    const bool found = loader_.SelectTest(entry);
    state_.Fit(model_);
    for (size_t n = 0; n < model_.Instruments.size(); ++n) {
        const auto mark = marks.find(model_.Instruments[n].Name);
        state_.Needs[n].Used = mark == marks.end() || mark->second.Used;
        state_.Needs[n].ResetMarked = mark != marks.end() && mark->second.Reset;
    }
    RestoreCaseEdits();
    runner_.ClearHistories();
    ShowParserErrors(report_, loader_.Findings());
    host_.View().TestCaseReloaded();
    return found;
}

void Session::Stop() {
    stop_ = true;
    blockError_ = true;
}

BlockStatusField Session::BlockField(size_t blockIndex) const {
    if (blockIndex >= model_.Blocks.size() || blockIndex >= state_.Blocks.size()) return {};
    return BlockStatus(state_.Blocks[blockIndex], runner_.LastVerdict(blockIndex));
}

std::optional<RunRecord> Session::Run(const RunRequest& request) {
    if (running_) return std::nullopt;
    if (settings_.CheckForChanges && TestCaseFilesChanged(model_) &&
        host_.MessageBox("Testcase file was changed. Reload?", MsgStyle::YesNo | MsgStyle::Question,
                         "RELOAD?") == MsgAnswer::Yes)
        ReloadTestCase();
    std::vector<int> blocks = request.Blocks;
    if (blocks.empty())
        for (size_t b = 0; b < model_.Blocks.size(); ++b)
            if (model_.Blocks[b].Caption != "---") blocks.push_back(static_cast<int>(b));
    std::erase_if(blocks, [&](int b) { return b < 0 || static_cast<size_t>(b) >= model_.Blocks.size(); });
    if (blocks.empty()) return std::nullopt;

    if (!state_.Fits(model_)) state_.Fit(model_);
    std::optional<int> loops = request.Loops;
    if (request.AskLoops) {
        const BlockProgress& block = state_.Blocks[static_cast<size_t>(blocks.front())];
        const auto answer =
            host_.InputBox("Number of loops to run: ", "Loops to run", std::to_string(block.LoopCount));
        // A cancelled box runs nothing and changes nothing.
        if (!answer) return std::nullopt;
        // The answer's numeric value; what is no loop count runs no loop.
        const double value = LeadingNumber(*answer);
        loops = value >= 0 && value <= 32767 ? static_cast<int>(std::nearbyint(value)) : 0;
    }
    if (request.UseEveryNeed) state_.UseEveryNeed();
    runner_.StepMode = request.StepMode;
    for (RunParticipant* participant : participants_.List)
        if (!participant->RunStarting()) return std::nullopt;

    running_ = true;
    stop_ = false;
    host_.View().Indicator(ViewIndicator::RunActive, true);
    host_.ProcessEvents();
    RunRecord run;
    run.TestKey = model_.SelectedTestKey;
    run.TestText = model_.SelectedTestText;
    run.Started = std::chrono::system_clock::now();
    const StationFacts station = CurrentStation(settings_);
    run.RunId = MakeRunId(run.Started, station.Station);
    run.Station = station.Station;
    run.Operator = station.Operator;
    RunObserver* const observer = participants_.List.empty() ? nullptr : &participants_;
    if (observer) {
        RunStart start = StartOfRun();
        start.Started = run.Started;
        start.RunId = run.RunId;
        start.Station = run.Station;
        start.Operator = run.Operator;
        observer->RunStarted(start);
    }
    bool refused = false;
    for (const int b : blocks) {
        BlockProgress& block = state_.Blocks[static_cast<size_t>(b)];
        const size_t sequence = run.Blocks.size();
        if (stop_ || refused) {
            run.Blocks.push_back(
                runner_.NotRun(b, loops.value_or(1),
                               stop_ ? "the run was stopped" : "an earlier block did not run to its end"));
            if (observer) observer->BlockEnded(sequence, run.Blocks.back());
            continue;
        }
        block.LoopCount = static_cast<int16_t>(loops.value_or(1));
        blockError_ = false;
        notifier_.DiscardPending();
        runner_.Observe(observer, sequence);
        run.Blocks.push_back(runner_.Go(b));
        runner_.Observe(nullptr, 0);
        const BlockRecord& record = run.Blocks.back();
        if (observer) observer->BlockEnded(sequence, record);
        // The instruments are missing for every further block as well; and a block that an error
        // aborted (StopOnBlockError) ends the run as it ends the block.
        refused = record.State == BlockState::NotRun || record.State == BlockState::Aborted;
        host_.ProcessEvents();
    }
    run.Stopped = stop_;
    run.Ended = std::chrono::system_clock::now();
    // After the blocks: the first one may have cleared the report.
    if (!ieee_.Real()) simulatedAnswers_ = true;
    run.Result = RunVerdict(run);
    if (observer) observer->RunEnded(run);
    lastRun_ = run;
    running_ = false;
    blockError_ = false;
    host_.View().Indicator(ViewIndicator::RunActive, false);
    host_.View().RunFinished(run.Result);
    host_.ProcessEvents();
    return run;
}

bool Session::AddParticipant(RunParticipant& participant) {
    if (running_) return false;
    if (std::find(participants_.List.begin(), participants_.List.end(), &participant) ==
        participants_.List.end())
        participants_.List.push_back(&participant);
    return true;
}

bool Session::RemoveParticipant(RunParticipant& participant) {
    if (running_) return false;
    std::erase(participants_.List, &participant);
    return true;
}

void Session::Participants::RunStarted(const RunStart& start) {
    for (RunParticipant* participant : List)
        participant->RunStarted(start);
}

void Session::Participants::BlockStarted(size_t sequence, const BlockRecord& block,
                                         const std::vector<InstrumentUse>& used) {
    for (RunParticipant* participant : List)
        participant->BlockStarted(sequence, block, used);
}

void Session::Participants::LineDone(const LineExecution& execution) {
    for (RunParticipant* participant : List)
        participant->LineDone(execution);
}

void Session::Participants::BlockEnded(size_t sequence, const BlockRecord& block) {
    for (RunParticipant* participant : List)
        participant->BlockEnded(sequence, block);
}

void Session::Participants::RunEnded(const RunRecord& run) {
    for (RunParticipant* participant : List)
        participant->RunEnded(run);
}

RunStart Session::StartOfRun() const {
    RunStart start;
    if (!model_.TestSetFileName.empty()) {
        std::error_code ignored;
        const auto path = std::filesystem::path(model_.TestDirectory) / model_.TestSetFileName;
        const auto absolute = std::filesystem::absolute(path, ignored);
        start.TestSetPath = (absolute.empty() ? path : absolute).lexically_normal().string();
        start.SourceFiles.push_back(path.string());
    }
    if (!model_.TestCasePath.empty()) start.SourceFiles.push_back(model_.TestCasePath);
    for (const auto& file : model_.IncludedFiles)
        start.SourceFiles.push_back(file.Path);
    start.TestKey = model_.SelectedTestKey;
    start.TestText = model_.SelectedTestText;
    start.Simulated = !ieee_.Real();
    const std::pair<const char*, const std::vector<VariableDef>*> tables[] = {
        {"set", &model_.SetVariables}, {"case", &model_.CaseVariables}, {"run", &model_.RunVariables}};
    for (const auto& [scope, table] : tables)
        for (const auto& variable : *table)
            start.Variables.push_back({scope, variable.Name, variable.Result.Value});
    return start;
}

void Session::ExecuteBlock(int blockIndex, bool shift) {
    if (blockIndex < 0 || static_cast<size_t>(blockIndex) >= model_.Blocks.size()) return;
    RunRequest request;
    request.Blocks = {blockIndex};
    request.AskLoops = shift;
    request.StepMode = settings_.StepByStep;
    Run(request);
}

void Session::RunAllBlocks() {
    RunRequest request;
    request.StepMode = settings_.StepByStep;
    Run(request);
}

bool Session::LoadIEEEInstruments(const DeviceCache& cache) {
    if (!visa_) return false;
    VISAScan scan(*visa_, host_, devices_);
    scan.SetStop([this] { return stop_; });
    scan.SetSerialPorts(settings_.Serial);
    scan.SetConcurrency(
        static_cast<size_t>(std::clamp<int>(settings_.ScanConcurrency, 1, MaxScanConcurrency)));
    host_.View().Indicator(ViewIndicator::Scanning, true);
    {
        const ScanWindowLines lines(scan, host_.View());
        scan.Scan(cache, settings_.DeviceRegEntry, ScanTimeoutMs);
    }
    host_.ProcessEvents();
    // The sessions of the old list close with it.
    CloseInstruments();
    availableInstruments_ = InstrumentsFromDeviceTable(devices_);
    // The scan window goes once the list is there.
    host_.View().Indicator(ViewIndicator::Scanning, false);
    return true;
}

void Session::UseVisa(std::unique_ptr<Visa> visa) {
    wrap_.reset();
    visa_ = std::move(visa);
    if (visa_) wrap_ = std::make_unique<VISAWrap>(*visa_);
}

} // namespace zep
