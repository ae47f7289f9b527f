// The program-wide state of one executor: settings, test model, report, the VISA implementation
// with its access layer, the instruments found, the block-error flag and the remote state, over the
// host that shows it all. The command line, the desktop application and the remote receiver each
// hold one.
#pragma once

#include "discovery/DeviceCache.h"
#include "discovery/VISAScan.h"
#include "host/Host.h"
#include "ieee/IEEE.h"
#include "instio/AvailableInstrument.h"
#include "instio/VISAWrap.h"
#include "instio/Visa.h"
#include "report/ReportDocument.h"
#include "report/ReportLines.h"
#include "sequencer/BlockRun.h"
#include "settings/Settings.h"
#include "testdef/CaseRun.h"
#include "testdef/TestLoad.h"
#include "testdef/TestModel.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

// What the remote-control receiver knows of its peer.
struct RemoteState {
    bool Connected = false; // a controller named itself with MSGTARGET
    std::string Target;     // its handle
    // Sends one protocol message to the controller; set by the remote receiver.
    std::function<void(std::string_view message)> Send;
};

// What one run is to do; every front end (block buttons, Run all, remote EXECUTE and RUN, zep-cli
// run) asks for its runs with one.
struct RunRequest {
    std::vector<int> Blocks;   // in this order; empty: every block that has a button, in order
    std::optional<int> Loops;  // each block's loop count; nothing: one loop
    bool AskLoops = false;     // ask for the loop count as a Shift-click does (one block)
    bool UseEveryNeed = false; // every instrument of the test case counts as used (headless runs)
    // Each line waits for Next (switching the mode off during the run lets the rest go on).
    bool StepMode = false;
};

// Why a selection or a run was refused while a run is on.
inline constexpr std::string_view RunInProgressText = "A run is in progress";

class Session {
  public:
    explicit Session(Host& host, Settings settings = Settings{});
    // Closes the instruments' sessions.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Settings& GetSettings() const { return settings_; }
    // Replaces the settings; what the loader takes from them follows.
    void SetSettings(Settings settings);

    Host& GetHost() { return host_; }

    // The loaded test set and case: what a run reads, never changes.
    TestModel& Model() { return model_; }
    const TestModel& Model() const { return model_; }
    // What the runs did to the loaded test case: each line's state, value and outcome, each block's
    // state and loop count, each instrument's Use and Reset marks and device. Every load of a test
    // case starts it afresh (a reload keeps the marks of the instruments of the same name).
    CaseRun& CaseState() { return state_; }
    const CaseRun& CaseState() const { return state_; }
    ReportDocument& Report() { return report_; }
    const ReportDocument& Report() const { return report_; }
    TestLoad& Loader() { return loader_; }
    const TestLoad& Loader() const { return loader_; }

    // Opens a test-set file; false when it cannot be read, or while a run is on (Running()).
    bool OpenTestSet(const std::string& path);

    // Selects a test-list entry as a click in the test list does: clears the report when
    // ClearOnNewCase is on, loads the test case and writes what the loader found as "Parser error"
    // entries. Headings do nothing, and nothing happens while a run is on. True when the test case
    // was found.
    bool SelectTest(const TestEntry& entry);
    // Loads the selected test case again from its files (the reload after a change on disk);
    // false while a run is on. The instruments of the same name keep their Use and Reset marks
    // (a need the test case did not have before takes part, as on a fresh selection); the view
    // is told, so panels built from the old model are built again.
    bool ReloadTestCase();

    // A value typed into the parameter grid. A test-case variable's value is kept for this test
    // while the test set is open, and comes back when the test is selected or reloaded again.
    void StoreVariable(int table, std::string_view name, std::string_view value);

    // True when a run since the report was last cleared had its answers simulated (simulation
    // on, or no VISA implementation): stored reports say so.
    bool SimulatedAnswers() const { return simulatedAnswers_; }

    // The entry of KEY in the first group that lists it; a key listed nowhere is taken as a
    // runnable test of that name.
    TestEntry EntryForKey(const std::string& key) const;

    // The VISA implementation (see MakeVisa for the choice) and the access layer over it. False with
    // error set when the choice cannot be made; the previous implementation then stays.
    bool UseVisa(std::string_view choice, std::string& error);
    void UseVisa(std::unique_ptr<Visa> visa);
    Visa* VisaLibrary() { return visa_.get(); }
    VISAWrap* Wrap() { return wrap_.get(); }

    std::vector<AvailableInstrument>& AvailableInstruments() { return availableInstruments_; }

    // The device table of the last scan.
    const DeviceTable& Devices() const { return devices_; }

    // Scans the servers and patterns of the cache at the DeviceRegEntry path (1000 ms per read),
    // showing the scan's lines through the host's scan view, and rebuilds AvailableInstruments from
    // the device table. False, and nothing changes, when no VISA implementation is chosen.
    bool LoadIEEEInstruments(const DeviceCache& cache);

    // Set by error entries while StopOnBlockError is on, and by the stop; ends the running block.
    bool& BlockError() { return blockError_; }

    RemoteState& Remote() { return remote_; }

    // Errors for the user: message boxes, or "EXECUTION::ERROR::" messages to the controller while
    // one is connected.
    ErrorNotifier& Notifier() { return notifier_; }

    // What the report writers need, with the block-error flag of this session.
    ReportContext& Context() { return context_; }

    // The command layer and the block run over this session's state. PrepareRun hands them the
    // settings (simulation, its time, the command list display) and the VISA access layer; the
    // cache, when given, is what a run scans.
    IEEE& Ieee() { return ieee_; }
    BlockRun& Runner() { return runner_; }
    void PrepareRun(const DeviceCache* cache);

    // The one way to run blocks: the reload question when the test case changed on disk and
    // CheckForChanges is on, the loop count, then each block in turn until the run is stopped (the
    // later blocks are then not run) or a block is refused for missing instruments. Nothing when
    // nothing ran: a run is already on, the loop-count box was cancelled, or the run hook refused.
    std::optional<RunRecord> Run(const RunRequest& request);
    // The block buttons: one block (with shift the loop count from an input box), every block.
    void ExecuteBlock(int blockIndex, bool shift);
    void RunAllBlocks();
    // Stops the whole run: the running line is abandoned, its block aborted, later blocks not run.
    void Stop();
    bool StopRequested() const { return stop_; }
    bool Running() const { return running_; }
    // False while a run is on: the buttons cannot start a second one.
    bool BlocksEnabled() const { return !running_; }
    // The record of the last run (empty before the first).
    const RunRecord& LastRun() const { return lastRun_; }
    // A block's status field with its last verdict.
    BlockStatusField BlockField(size_t blockIndex) const;
    // Who takes part in every run (the results writer, the recording), in this order; a participant
    // added twice takes part once. Not while a run is on: false, and nothing changes.
    bool AddParticipant(RunParticipant& participant);
    bool RemoveParticipant(RunParticipant& participant);

  private:
    Host& host_;
    Settings settings_;
    TestModel model_;
    CaseRun state_;
    ReportDocument report_;
    bool simulatedAnswers_ = false;
    Subscription reportCleared_;
    // Test key -> variable name -> value typed in the parameter grid.
    std::map<std::string, std::map<std::string, std::string>> caseEdits_;
    void RestoreCaseEdits();
    TestLoad loader_;
    std::unique_ptr<Visa> visa_;
    std::unique_ptr<VISAWrap> wrap_;
    std::vector<AvailableInstrument> availableInstruments_;
    DeviceTable devices_;
    void CloseInstruments();

    bool blockError_ = false;
    bool stop_ = false;
    bool running_ = false;
    RunRecord lastRun_;
    // Every participant hears of the run's events through this one observer.
    class Participants final : public RunObserver {
      public:
        std::vector<RunParticipant*> List;
        void RunStarted(const RunStart& start) override;
        void BlockStarted(size_t sequence, const BlockRecord& block,
                          const std::vector<InstrumentUse>& used) override;
        void LineDone(const LineExecution& execution) override;
        void BlockEnded(size_t sequence, const BlockRecord& block) override;
        void RunEnded(const RunRecord& run) override;
    };
    Participants participants_;
    RunStart StartOfRun() const;
    RemoteState remote_;
    ErrorNotifier notifier_;
    ReportContext context_;
    IEEE ieee_;
    BlockRun runner_;
};

// What the loader takes from the settings.
LoadOptions LoadOptionsOf(const Settings& settings);

} // namespace zep
