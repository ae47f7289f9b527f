// The instrument command layer: prepares an instrument's status reporting, starts a command and
// watches the status byte until the instrument reports completion (waking on its service request
// where the transport carries one), sends queries, times every operation and reads the error queue
// after each command. What an operation gave comes back as an outcome record; the sequencer puts it
// into the line and the report. In simulation nothing is sent: completion comes from a host timer
// after a random delay and answers are typed into input boxes.
#pragma once

#include "common/Outcome.h"
#include "host/Host.h"
#include "instio/AvailableInstrument.h"
#include "instio/SerialLine.h"
#include "instio/VISAWrap.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

struct IEEEOptions {
    bool Simulation = false;
    float SimMaxTime = 100.0F; // ms
    // Longest wait for an operation to complete, in seconds; 0 waits until the run is stopped.
    double OPCTimeout = 100.0;
    // The longest answer a query may give; a longer one is an error, its rest discarded.
    size_t MaxAnswerBytes = size_t{64} << 20;
    // The lines of the serial ports that have their own; any other ASRL resource gets the defaults.
    SerialPorts Serial;
};

// How a command ended: its time, the classified error queue, or the VISA failure that ended it
// (Aborted: the run was stopped while the command was in flight).
struct CommandOutcome {
    double Milliseconds = 0;
    OutcomeKind Kind = OutcomeKind::Ok;
    std::string ErrorDetail;
    bool Failed() const { return Kind != OutcomeKind::Ok; }
    bool Aborted() const { return Kind == OutcomeKind::Aborted; }
};

// A query's answer and how long it took; no answer at all when VISA failed.
struct QueryResult {
    std::string Answer;
    double Milliseconds = 0;
    bool Ok = true;
    std::string ErrorDetail; // the failed operation and its status
};

// What the layer needs of a command besides its text: the instrument's clear command and error
// query (as the test case names them) and the test case's no-OPC switch.
struct CommandSetup {
    std::string ClearCommand = "*CLS";
    std::string ErrorQuery = "SYST:ERR";
    bool NoOpc = false;
    bool LongTimeout = false;
};

class IEEE {
  public:
    // The layer works on the session's instrument list; the stop flag ends every wait.
    IEEE(Host& host, std::vector<AvailableInstrument>& instruments, const bool& stop);

    void SetOptions(const IEEEOptions& options) { options_ = options; }
    const IEEEOptions& Options() const { return options_; }
    // The access layer of real instruments; none in simulation.
    void SetWrap(VISAWrap* wrap) { wrap_ = wrap; }
    // r in [0, 1) for the simulated completion delays.
    void SetRandom(std::function<double()> random) { random_ = std::move(random); }

    bool Real() const { return !options_.Simulation && wrap_ != nullptr; }

    // Opens the session and prepares the status reporting; the failed operation, or empty.
    std::string InitInstrument(size_t index);
    // Closes the entry's session; the next InitInstrument opens it again.
    void CloseInstrument(size_t index);

    // Starts a command: the clear command, the text with ";*OPC", and the first status-byte read.
    // The entry is Busy until PollCommand returns its outcome or AbandonCommand ends it.
    void StartCommand(size_t index, std::string_view command, const CommandSetup& setup);
    // One look at a started command: its outcome once it completed (or failed), else nothing.
    std::optional<CommandOutcome> PollCommand(size_t index);
    // How long the caller may pause before the next look: short while the command is young.
    HostTime PollInterval(size_t index) const;
    // What the caller does between looks. With a single command in flight on a session that carries
    // service requests (HiSLIP), a wait that ends when the request comes (at most 10 ms, then events
    // are processed); otherwise the host's pause of the given length.
    void WaitBeforeNextPoll(HostTime pause);
    // The run was stopped: the command is left to itself and the entry freed.
    CommandOutcome AbandonCommand(size_t index);
    // StartCommand, then PollCommand with the pauses between until it completes or the run stops.
    CommandOutcome SendCommand(size_t index, std::string_view command, const CommandSetup& setup);

    // Every call below first gives an entry whose link was lost one new session. Why the last such
    // new session failed; empty when it did not fail or none was tried since the entry was opened.
    const std::string& ReopenFailure(size_t index) { return State(index).reopenFailure; }

    QueryResult QueryCommand(size_t index, std::string_view command);
    // An IEEE 488.2 definite-length block, not cut or stripped.
    QueryResult QueryBlock(size_t index, std::string_view command);
    // The command, then "*OPC?" (unless noOpc) whose answer is read and discarded.
    QueryResult SendAndWaitComplete(size_t index, std::string_view command, bool noOpc);

    // At most this many answers are read from one error queue, so an instrument that reports an
    // error on every read cannot hold the layer.
    static constexpr int MaxErrorAnswers = 1000;
    // Every status-byte read of a wait is bounded by this time-out, so a silent instrument gives
    // the stop button its turn at least this often.
    static constexpr int PollTimeoutCode = 10; // 300 ms

  private:
    struct InstrumentState {
        HostTime started{0};
        TimerId simulationTimer = 0;
        bool simulationDone = false;
        ViUInt32 timeoutMs = 2000; // the session's time-out outside status-byte waits
        CommandSetup setup;
        bool commandRunning = false;
        // A VISA failure during the command: "operation: status", reported by the completion.
        std::string visaFailure;
        // A read timed out: its answer may still come and must not be read as anything else.
        bool answerOutstanding = false;
        // Why the link was lost; the later lines of the run name it.
        std::string linkFailure;
        std::string reopenFailure; // the last new session after a lost link that failed
        // The session wakes the operation-complete wait with the instrument's service request; the
        // status byte is read when one came (requestSeen) and otherwise only every so often.
        bool serviceRequests = false;
        bool requestSeen = false;
        HostTime lastStatusRead{0};
        int unannounced = 0; // completions in a row that came without a request
        // The serial line's marker query was sent and its answer not yet read.
        bool markerSent = false;
    };

    AvailableInstrument* Entry(size_t index);
    InstrumentState& State(size_t index);
    double ElapsedMs(size_t index) const;
    // The completion after the status byte reported it (or VISA failed): error queue and outcome.
    CommandOutcome FinishCommand(size_t index);
    // Error queue: result code (<0, 0, >0), the collected lines; false on a VISA failure.
    bool PollErrorQueue(size_t index, const std::string& query, int& code, std::string& lines);
    // Records the first failure of a command; a failure other than a time-out means the link is
    // gone: the session is closed and the entry marked so that the next run opens it again.
    void FailVisa(size_t index, std::string_view operation, ViStatus status);
    // A completion was read from the status byte; announced: a service request came before it.
    // Completions that keep coming without one turn the instrument over to polling.
    void NoteAnnouncement(size_t index, bool announced);
    void LoseLink(size_t index, std::string_view reason);
    std::string NoLink(size_t index);
    // An entry whose link was lost gets one new session (the instrument may have restarted), noted
    // in the call log; true when the entry is open.
    bool Reopen(size_t index);
    // Reads one whole answer (a query's write and read); an answer left outstanding by a read
    // that timed out is cleared away first.
    // An answer over cap bytes gives VI_ERROR_ALLOC, its rest left to the clear before the next.
    ViStatus Exchange(size_t index, std::string_view command, std::string& answer, size_t cap);
    // VI_SUCCESS, or what kept the answer from being cleared away (the link may be lost with it).
    ViStatus ClearOutstanding(size_t index);
    // Reads a serial line up to the answer of a marker query it sends once; a time-out leaves the
    // marker outstanding for the next try.
    ViStatus ResynchroniseSerial(size_t index);
    void RestoreTimeout(size_t index);
    // Busy, the stopwatch and the answer: from the instrument through exchange, or in simulation
    // typed into an input box.
    QueryResult TimedQuery(size_t index, std::string_view command,
                           const std::function<QueryResult()>& exchange);

    Host& host_;
    std::vector<AvailableInstrument>& instruments_;
    const bool& stop_;
    VISAWrap* wrap_ = nullptr;
    IEEEOptions options_;
    std::function<double()> random_;
    std::vector<InstrumentState> states_;
    std::string readBuffer_;
};

} // namespace zep
