// The instrument command layer.
#include "ieee/IEEE.h"

#include "common/StringOp.h"
#include "instio/SerialConfig.h"
#include "instio/VisaResource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace zep {

namespace {

using namespace std::chrono_literals;

constexpr ViUInt32 OpenTimeoutMs = 2000;
constexpr int LongTimeoutCode = 15;     // 100000 ms for one command
constexpr int RestoredTimeoutCode = 13; // 10000 ms after it
constexpr size_t ReadChunk = 65536;
// Status, event register and error queue answers are a few bytes; more is no such answer.
constexpr size_t ShortAnswerCap = 4096;
constexpr std::string_view PollingOff = "error polling is switched off";
// Waiting on service requests: the longest single wait, so that events (the stop button) get their
// turn; how often the status byte is read anyway, in case a request is lost; and how many
// completions in a row no request announced before the instrument is polled instead.
constexpr ViUInt32 RequestWaitSliceMs = 10;
// A serial line is brought back in step after an answer went astray by this query: everything before
// its answer is of earlier queries. Two in one message, so no single late answer reads the same.
constexpr std::string_view SerialMarkerQuery = "*OPC?;*OPC?";
constexpr std::string_view SerialMarkerAnswer = "1;1";
constexpr auto FallbackPoll = 100ms;
constexpr int UnannouncedLimit = 2;

// The number before the first comma of an error-queue answer, as the instrument wrote it.
bool ErrorNumber(std::string_view answer, long& number) {
    const size_t comma = answer.find(',');
    if (comma == std::string_view::npos) return false;
    number = static_cast<long>(LeadingNumber(answer.substr(0, comma)));
    return true;
}

// A failure other than a time-out or an over-long answer means the link is gone.
bool LinkGone(ViStatus status) {
    return status < VI_SUCCESS && status != VI_ERROR_TMO && status != VI_ERROR_ALLOC;
}

std::string Quoted(std::string_view operation, std::string_view text) {
    return std::string(operation) + " \"" + std::string(text) + "\"";
}

// HiSLIP carries the instrument's service requests, so the wait for completion can wake on them; the
// other transports keep their status-byte polling, call for call.
bool CarriesServiceRequests(const std::string& resource) {
    const auto parsed = ParseVisaResource(resource);
    return parsed && parsed->interface == VisaInterface::Tcpip && parsed->hislip;
}

bool OnSerialLine(const std::string& resource) {
    const auto parsed = ParseVisaResource(resource);
    return parsed && parsed->interface == VisaInterface::Asrl;
}

} // namespace

IEEE::IEEE(Host& host, std::vector<AvailableInstrument>& instruments, const bool& stop)
    : host_(host), instruments_(instruments), stop_(stop),
      random_([engine = std::mt19937_64(std::random_device{}())]() mutable {
          return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
      }) {}

AvailableInstrument* IEEE::Entry(size_t index) {
    return index < instruments_.size() ? &instruments_[index] : nullptr;
}

IEEE::InstrumentState& IEEE::State(size_t index) {
    if (states_.size() < instruments_.size()) states_.resize(instruments_.size());
    return states_[index];
}

double IEEE::ElapsedMs(size_t index) const {
    return std::chrono::duration<double, std::milli>(host_.Now() - states_[index].started).count();
}

std::string IEEE::InitInstrument(size_t index) {
    AvailableInstrument* entry = Entry(index);
    if (!entry) return "no such instrument";
    if (!Real()) {
        entry->Opened = options_.Simulation;
        return {};
    }
    InstrumentState& state = State(index);
    state = InstrumentState{};
    wrap_->CloseSession(entry->Session);
    if (const ViStatus status = wrap_->OpenSession(entry->Resource, entry->Session, OpenTimeoutMs);
        status < VI_SUCCESS) {
        const std::string failure = "open \"" + entry->Resource + "\": " + VisaStatusText(status);
        LoseLink(index, failure);
        return failure;
    }
    state.timeoutMs = OpenTimeoutMs;
    // A serial port gets its line before anything goes to it; a value it refuses is no fallback.
    if (IsSerialResource(entry->Resource)) {
        if (std::string refused =
                wrap_->ConfigureSerial(entry->Session, entry->Resource, options_.Serial.For(entry->Resource));
            !refused.empty()) {
            LoseLink(index, refused);
            return refused;
        }
    }
    wrap_->ClearDevice(entry->Session);
    wrap_->IbSre(0, 1);
    std::string failure;
    const auto write = [&](std::string_view text) {
        if (!failure.empty()) return;
        if (const ViStatus status = wrap_->WriteText(entry->Session, text); status < VI_SUCCESS)
            failure = Quoted("write", text) + ": " + VisaStatusText(status);
    };
    if (!entry->NoStatusCommands) write("*CLS");
    write("*ESE 1");
    if (!entry->NoStatusCommands) write("*SRE 32");
    if (!failure.empty()) {
        LoseLink(index, failure);
        return failure;
    }
    // With *SRE 32 the completion raises a service request, where the transport carries one.
    if (!entry->NoStatusCommands && CarriesServiceRequests(entry->Resource))
        state.serviceRequests = wrap_->EnableServiceRequests(entry->Session) >= VI_SUCCESS;
    entry->Opened = true;
    entry->LinkLost = false;
    return {};
}

void IEEE::CloseInstrument(size_t index) {
    AvailableInstrument* entry = Entry(index);
    if (!entry) return;
    if (wrap_) wrap_->CloseSession(entry->Session);
    entry->Opened = false;
}

void IEEE::LoseLink(size_t index, std::string_view reason) {
    AvailableInstrument& entry = instruments_[index];
    if (wrap_) wrap_->CloseSession(entry.Session);
    entry.Opened = false;
    entry.LinkLost = true;
    State(index).answerOutstanding = false;
    State(index).linkFailure = reason;
}

bool IEEE::Reopen(size_t index) {
    AvailableInstrument& entry = instruments_[index];
    if (!Real() || entry.Opened || !entry.LinkLost) return entry.Opened;
    // An instrument that restarted takes a fresh session; its old one is gone with the link.
    const std::string lost = State(index).linkFailure;
    wrap_->LogVisaCall("link to \"" + entry.Resource + "\" lost (" + lost + "): opening a new session");
    if (const std::string failure = InitInstrument(index); !failure.empty()) {
        wrap_->LogVisaCall("no new session to \"" + entry.Resource + "\": " + failure);
        State(index).linkFailure = lost + "; a new session failed: " + failure;
        State(index).reopenFailure = failure;
        return false;
    }
    wrap_->LogVisaCall("new session to \"" + entry.Resource + "\"");
    return true;
}

std::string IEEE::NoLink(size_t index) {
    return "no link to \"" + instruments_[index].Resource + "\" since " + State(index).linkFailure;
}

void IEEE::FailVisa(size_t index, std::string_view operation, ViStatus status) {
    InstrumentState& state = State(index);
    const std::string failure = std::string(operation) + ": " + VisaStatusText(status);
    if (state.visaFailure.empty()) state.visaFailure = failure;
    if (LinkGone(status) && instruments_[index].Opened) LoseLink(index, failure);
}

ViStatus IEEE::ClearOutstanding(size_t index) {
    InstrumentState& state = State(index);
    AvailableInstrument& entry = instruments_[index];
    if (!state.answerOutstanding || !entry.Opened) return VI_SUCCESS;
    // The answer of a read that timed out (or the rest of one cut) may still arrive: it must never
    // be taken for the next one. A serial line can neither clear the instrument nor be connected
    // anew: it is read up to the answer of a marker query.
    if (OnSerialLine(entry.Resource)) return ResynchroniseSerial(index);
    state.answerOutstanding = false;
    // A raw socket has no device clear and nobody can tell how late the answer will be, so the
    // connection is made anew: whatever is still on its way goes with the old one.
    if (ToUpperAscii(entry.Resource).ends_with("::SOCKET")) {
        wrap_->LogVisaCall("answer outstanding: connection to " + entry.Resource + " made anew");
        wrap_->CloseSession(entry.Session);
        if (const ViStatus status = wrap_->OpenSession(entry.Resource, entry.Session, state.timeoutMs);
            status < VI_SUCCESS) {
            const std::string failure = "open \"" + entry.Resource + "\" again: " + VisaStatusText(status);
            if (state.visaFailure.empty()) state.visaFailure = failure;
            LoseLink(index, failure);
            return status;
        }
        return VI_SUCCESS;
    }
    wrap_->ClearDevice(entry.Session);
    return VI_SUCCESS;
}

ViStatus IEEE::ResynchroniseSerial(size_t index) {
    InstrumentState& state = State(index);
    AvailableInstrument& entry = instruments_[index];
    const auto lose = [&](std::string_view operation, ViStatus status) {
        if (LinkGone(status)) LoseLink(index, std::string(operation) + ": " + VisaStatusText(status));
        return status;
    };
    if (!state.markerSent) {
        // What has arrived goes at once; the instrument answers in order, so whatever is still to
        // come of earlier answers comes before the marker's.
        wrap_->ClearDevice(entry.Session);
        wrap_->LogVisaCall("answer outstanding: " + entry.Resource + " read up to the answer of " +
                           std::string(SerialMarkerQuery));
        if (const ViStatus status = wrap_->WriteText(entry.Session, SerialMarkerQuery); status < VI_SUCCESS)
            return lose(Quoted("write", SerialMarkerQuery), status);
        state.markerSent = true;
    }
    if (readBuffer_.size() != ReadChunk) readBuffer_.assign(ReadChunk, ' ');
    std::string line;
    // An instrument that never stops talking cannot hold the layer: at most this much is dropped.
    for (size_t dropped = 0; dropped <= options_.MaxAnswerBytes + ReadChunk;) {
        const ViStatus status = wrap_->ReadText(entry.Session, readBuffer_);
        const size_t count = std::min<size_t>(wrap_->LastCount(), readBuffer_.size());
        // A time-out leaves the marker outstanding: the next exchange waits for it again.
        if (status < VI_SUCCESS) return lose(Quoted("read up to the answer of", SerialMarkerQuery), status);
        dropped += count;
        if (line.size() < SerialMarkerAnswer.size() + 2) line.append(readBuffer_, 0, count);
        if (status == VI_SUCCESS_MAX_CNT) continue;
        if (VISAWrap::StripLineEnds(line) == SerialMarkerAnswer) {
            state.markerSent = false;
            state.answerOutstanding = false;
            return VI_SUCCESS;
        }
        line.clear();
    }
    return lose("read up to the answer of " + std::string(SerialMarkerQuery) + ": more than " +
                    std::to_string(options_.MaxAnswerBytes) + " bytes before it",
                VI_ERROR_IO);
}

void IEEE::StartCommand(size_t index, std::string_view command, const CommandSetup& setup) {
    AvailableInstrument* entry = Entry(index);
    if (!entry) return;
    Reopen(index);
    InstrumentState& state = State(index);
    state.visaFailure.clear();
    state.setup = setup;
    state.commandRunning = true;
    state.simulationDone = false;
    entry->Busy = true;
    host_.View().Indicator(ViewIndicator::Busy, true);
    const bool real = Real();
    if (setup.LongTimeout) {
        entry->RestoreTimeoutCode = RestoredTimeoutCode;
        if (real && entry->Opened) {
            wrap_->SetTimeoutCode(entry->Session, LongTimeoutCode);
            state.timeoutMs = VISAWrap::TimeoutCodeMilliseconds(LongTimeoutCode);
        }
    } else {
        entry->RestoreTimeoutCode = -1;
    }
    state.started = host_.Now();

    if (!real) {
        // round(r x SimMaxTime + 1) with halves to even.
        const double delay = std::nearbyint(random_() * static_cast<double>(options_.SimMaxTime) + 1.0);
        host_.CancelTimer(state.simulationTimer);
        state.simulationTimer =
            host_.StartTimer(std::chrono::milliseconds(static_cast<long long>(delay)), [this, index] {
                State(index).simulationTimer = 0;
                State(index).simulationDone = true;
            });
        return;
    }
    if (!entry->Opened) {
        state.visaFailure = NoLink(index);
        return;
    }
    if (const ViStatus status = ClearOutstanding(index); status < VI_SUCCESS) {
        FailVisa(index, "clear the answer still outstanding", status);
        return;
    }
    if (!entry->Opened) return; // the connection could not be made anew: the failure is recorded
    state.requestSeen = false;
    if (state.serviceRequests && !setup.NoOpc) {
        // Requests of earlier commands go before this one is sent; one that is still on its way only
        // costs a status-byte read, as the status byte decides.
        if (ViStatus status = wrap_->DiscardServiceRequests(entry->Session); LinkGone(status)) {
            FailVisa(index, "discard service requests", status);
            return;
        }
    }
    const bool clearFirst =
        !entry->NoStatusCommands && !setup.ClearCommand.empty() && setup.ClearCommand != "-";
    if (clearFirst) {
        if (ViStatus status = wrap_->WriteText(entry->Session, setup.ClearCommand); status < VI_SUCCESS) {
            FailVisa(index, Quoted("write", setup.ClearCommand), status);
            return;
        }
    }
    const std::string text = setup.NoOpc ? std::string(command) : std::string(command) + ";*OPC";
    if (ViStatus status = wrap_->WriteText(entry->Session, text); status < VI_SUCCESS) {
        FailVisa(index, Quoted("write", text), status);
        return;
    }
    // Without ";*OPC" the status byte never reports completion: the line is done once written.
    if (setup.NoOpc) return;
    // Each status-byte read is short, so a silent instrument cannot keep the stop button waiting.
    wrap_->SetTimeoutCode(entry->Session, PollTimeoutCode);
    ViUInt16 first = 0;
    if (const ViStatus status = wrap_->ReadStatusByte(entry->Session, first); LinkGone(status))
        FailVisa(index, "read status byte", status);
    state.lastStatusRead = host_.Now();
}

void IEEE::NoteAnnouncement(size_t index, bool announced) {
    InstrumentState& state = State(index);
    AvailableInstrument& entry = instruments_[index];
    // The request may have come with the status byte that showed the completion.
    announced = announced || wrap_->WaitForServiceRequest(entry.Session, VI_TMO_IMMEDIATE) >= VI_SUCCESS;
    state.unannounced = announced ? 0 : state.unannounced + 1;
    if (state.unannounced < UnannouncedLimit) return;
    state.serviceRequests = false;
    wrap_->LogVisaCall("no service request announced " + std::to_string(UnannouncedLimit) +
                       " completions in a row: the status byte of " + entry.Resource +
                       " is polled from now on");
}

void IEEE::WaitBeforeNextPoll(HostTime pause) {
    // A wait on one session hears nothing of the others: it stands in for the pause only when a
    // single command is in flight.
    size_t waiting = states_.size();
    for (size_t i = 0; i < states_.size(); ++i) {
        if (!states_[i].commandRunning) continue;
        if (waiting != states_.size()) {
            host_.Pause(pause);
            return;
        }
        waiting = i;
    }
    if (!Real() || waiting == states_.size()) {
        host_.Pause(pause);
        return;
    }
    InstrumentState& state = states_[waiting];
    const AvailableInstrument& entry = instruments_[waiting];
    if (!state.serviceRequests || state.requestSeen || !state.visaFailure.empty() || state.setup.NoOpc ||
        !entry.Opened) {
        host_.Pause(pause);
        return;
    }
    // No longer than until the fallback read is due.
    const auto untilPoll =
        std::chrono::ceil<std::chrono::milliseconds>(FallbackPoll - (host_.Now() - state.lastStatusRead));
    const auto sliceMs =
        static_cast<ViUInt32>(std::clamp<long long>(untilPoll.count(), 0, RequestWaitSliceMs));
    const HostTime before = host_.Now();
    const ViStatus status = wrap_->WaitForServiceRequest(entry.Session, sliceMs);
    if (status >= VI_SUCCESS) {
        state.requestSeen = true;
    } else if (LinkGone(status)) {
        FailVisa(waiting, "wait for service request", status);
    } else if (const HostTime waited = host_.Now() - before; waited < std::chrono::milliseconds(sliceMs)) {
        // A wait that gave up early is made up, so nothing spins.
        host_.Pause(std::chrono::milliseconds(sliceMs) - waited);
        return;
    }
    host_.ProcessEvents();
}

HostTime IEEE::PollInterval(size_t index) const {
    if (index >= states_.size() || !Real()) return 1ms;
    const auto age = host_.Now() - states_[index].started;
    return age < 50ms ? HostTime(1ms) : HostTime(10ms);
}

std::optional<CommandOutcome> IEEE::PollCommand(size_t index) {
    AvailableInstrument* entry = Entry(index);
    if (!entry) return CommandOutcome{};
    InstrumentState& state = State(index);
    if (!state.commandRunning) return std::nullopt;
    if (!Real()) {
        if (!state.simulationDone) return std::nullopt;
        return FinishCommand(index);
    }
    if (!state.visaFailure.empty() || state.setup.NoOpc) return FinishCommand(index);
    if (state.serviceRequests && !state.requestSeen) {
        // A request that came while the caller paused (with other commands in flight) is taken here.
        const ViStatus status = wrap_->WaitForServiceRequest(entry->Session, VI_TMO_IMMEDIATE);
        if (status >= VI_SUCCESS) {
            state.requestSeen = true;
        } else if (LinkGone(status)) {
            FailVisa(index, "wait for service request", status);
            return FinishCommand(index);
        }
    }
    // With service requests the status byte is read when one came, or as the fallback.
    if (!state.serviceRequests || state.requestSeen || host_.Now() - state.lastStatusRead >= FallbackPoll) {
        const bool announced = state.requestSeen;
        state.requestSeen = false;
        state.lastStatusRead = host_.Now();
        ViUInt16 statusByte = 0;
        const ViStatus status = wrap_->ReadStatusByte(entry->Session, statusByte);
        // A slow instrument may let a read time out; anything else means the link is gone.
        if (LinkGone(status)) {
            FailVisa(index, "read status byte", status);
            return FinishCommand(index);
        }
        if (status >= VI_SUCCESS && statusByte != 0) {
            if (state.serviceRequests) NoteAnnouncement(index, announced);
            return FinishCommand(index);
        }
    }
    const double limitMs = options_.OPCTimeout * 1000.0;
    if (limitMs > 0 && ElapsedMs(index) >= limitMs) {
        char text[96];
        std::snprintf(text, sizeof text, "operation-complete wait: no completion after %g s",
                      options_.OPCTimeout);
        state.visaFailure = text;
        // The completion may still come; the clear before the next command takes it away.
        state.answerOutstanding = true;
        return FinishCommand(index);
    }
    return std::nullopt;
}

void IEEE::RestoreTimeout(size_t index) {
    AvailableInstrument& entry = instruments_[index];
    InstrumentState& state = State(index);
    if (!Real() || !entry.Opened) {
        entry.RestoreTimeoutCode = -1;
        return;
    }
    if (entry.RestoreTimeoutCode != -1) {
        state.timeoutMs = VISAWrap::TimeoutCodeMilliseconds(entry.RestoreTimeoutCode);
        entry.RestoreTimeoutCode = -1;
    }
    wrap_->SetTimeoutCode(entry.Session, static_cast<int>(state.timeoutMs));
}

CommandOutcome IEEE::FinishCommand(size_t index) {
    AvailableInstrument& entry = instruments_[index];
    InstrumentState& state = State(index);
    CommandOutcome outcome;
    outcome.Milliseconds = ElapsedMs(index);
    state.commandRunning = false;
    const CommandSetup& setup = state.setup;
    if (!Real()) {
        outcome.ErrorDetail = setup.ErrorQuery == "-" ? std::string(PollingOff) : "(simulation only)";
    } else {
        RestoreTimeout(index);
        if (state.visaFailure.empty()) {
            // This read also clears the service request.
            ViUInt16 statusByte = 0;
            if (ViStatus status = wrap_->ReadStatusByte(entry.Session, statusByte); LinkGone(status))
                FailVisa(index, "read status byte", status);
        }
        int code = 0;
        std::string lines;
        if (state.visaFailure.empty() && setup.ErrorQuery != "-")
            PollErrorQueue(index, setup.ErrorQuery, code, lines);
        if (!state.visaFailure.empty()) {
            outcome.Kind = OutcomeKind::VisaError;
            outcome.ErrorDetail = state.visaFailure;
        } else if (setup.ErrorQuery == "-") {
            outcome.ErrorDetail = PollingOff;
        } else {
            outcome.Kind = code > 0   ? OutcomeKind::InstrumentError
                           : code < 0 ? OutcomeKind::ScpiError
                                      : OutcomeKind::Ok;
            if (lines.size() >= 2) lines.resize(lines.size() - 2); // no line break after the last
            outcome.ErrorDetail = lines;
            if (code != 0) ++entry.ErrorCount;
        }
        // Clears the event status register after a completion that no clear command will follow,
        // or the next wait would end at once on the old completion bit.
        const bool clearFollows =
            !entry.NoStatusCommands && !setup.ClearCommand.empty() && setup.ClearCommand != "-";
        if (state.visaFailure.empty() && !clearFollows && entry.Opened) {
            std::string answer;
            if (ViStatus status = Exchange(index, "*ESR?", answer, ShortAnswerCap); status < VI_SUCCESS) {
                FailVisa(index, "query \"*ESR?\"", status);
                outcome.Kind = OutcomeKind::VisaError;
                outcome.ErrorDetail = state.visaFailure;
            }
        }
    }
    entry.Busy = false;
    host_.View().Indicator(ViewIndicator::Busy, false);
    return outcome;
}

CommandOutcome IEEE::AbandonCommand(size_t index) {
    CommandOutcome outcome;
    AvailableInstrument* entry = Entry(index);
    if (!entry) return outcome;
    InstrumentState& state = State(index);
    outcome.Milliseconds = state.commandRunning ? ElapsedMs(index) : 0;
    outcome.Kind = OutcomeKind::Aborted;
    outcome.ErrorDetail = "the run was stopped while the command was in flight";
    host_.CancelTimer(state.simulationTimer);
    state.simulationTimer = 0;
    if (state.commandRunning && Real() && entry->Opened) {
        RestoreTimeout(index);
        // Its completion may still come and would end the next wait at once.
        state.answerOutstanding = true;
    }
    state.commandRunning = false;
    entry->Busy = false;
    host_.View().Indicator(ViewIndicator::Busy, false);
    return outcome;
}

CommandOutcome IEEE::SendCommand(size_t index, std::string_view command, const CommandSetup& setup) {
    if (!Entry(index)) return {};
    StartCommand(index, command, setup);
    while (true) {
        if (auto outcome = PollCommand(index)) return *outcome;
        if (stop_) return AbandonCommand(index);
        WaitBeforeNextPoll(PollInterval(index));
    }
}

ViStatus IEEE::Exchange(size_t index, std::string_view command, std::string& answer, size_t cap) {
    AvailableInstrument& entry = instruments_[index];
    answer.clear();
    if (const ViStatus status = ClearOutstanding(index); status < VI_SUCCESS) return status;
    if (!entry.Opened) return VI_ERROR_CONN_LOST;
    if (const ViStatus status = wrap_->WriteText(entry.Session, command); status < VI_SUCCESS) return status;
    // The whole message, chunk by chunk, so that nothing of it is left for the next read.
    if (readBuffer_.size() != ReadChunk) readBuffer_.assign(ReadChunk, ' ');
    while (true) {
        const ViStatus status = wrap_->ReadText(entry.Session, readBuffer_);
        const size_t count = std::min<size_t>(wrap_->LastCount(), readBuffer_.size());
        if (status < VI_SUCCESS) {
            if (status == VI_ERROR_TMO) State(index).answerOutstanding = true;
            return status;
        }
        if (answer.size() + count > cap) {
            State(index).answerOutstanding = true;
            return VI_ERROR_ALLOC;
        }
        answer.append(readBuffer_, 0, count);
        if (status != VI_SUCCESS_MAX_CNT) return status;
    }
}

bool IEEE::PollErrorQueue(size_t index, const std::string& query, int& code, std::string& lines) {
    long previous = 0;
    for (int answers = 0; answers < MaxErrorAnswers; ++answers) {
        std::string buffer;
        const ViStatus status = Exchange(index, query + "?", buffer, ShortAnswerCap);
        if (status < VI_SUCCESS) {
            FailVisa(index, "query \"" + query + "?\"", status);
            return false;
        }
        const std::string answer = VISAWrap::StripLineEnds(buffer);
        long number = previous;
        if (!ErrorNumber(answer, number) && answers == 0 && !IsPlainNumber(answer)) {
            // Without a number first, nobody can tell whether the instrument reported an error.
            code = 1;
            lines = "unreadable answer to \"" + query + "?\": \"" + Excerpt(answer) + "\"\r\n";
            return true;
        }
        if (answers == 0) code = number > 0 ? 1 : number < 0 ? -1 : 0;
        if (answers == 0 || number != 0) lines += answer + "\r\n";
        previous = number;
        if (number == 0) return true;
    }
    return true;
}

QueryResult IEEE::QueryCommand(size_t index, std::string_view command) {
    return TimedQuery(index, command, [&] {
        QueryResult result;
        std::string answer;
        const ViStatus status = Exchange(index, command, answer, options_.MaxAnswerBytes);
        if (status < VI_SUCCESS) {
            result.Ok = false;
            result.ErrorDetail = Quoted("query", command) + ": " + VisaStatusText(status);
            if (status == VI_ERROR_ALLOC)
                result.ErrorDetail = Quoted("query", command) + ": answer longer than " +
                                     std::to_string(options_.MaxAnswerBytes) + " bytes";
            if (LinkGone(status)) LoseLink(index, result.ErrorDetail);
            return result;
        }
        result.Answer = VISAWrap::StripLineEnds(answer);
        return result;
    });
}

QueryResult IEEE::QueryBlock(size_t index, std::string_view command) {
    return TimedQuery(index, command, [&] {
        QueryResult result;
        const auto fail = [&](std::string_view operation, ViStatus status) {
            result.Ok = false;
            result.ErrorDetail = std::string(operation) + ": " + VisaStatusText(status);
            if (status == VI_ERROR_TMO) State(index).answerOutstanding = true;
            if (LinkGone(status)) LoseLink(index, result.ErrorDetail);
        };
        if (const ViStatus status = ClearOutstanding(index); status < VI_SUCCESS) {
            fail(Quoted("clear the answer still outstanding before", command), status);
            return result;
        }
        const ViSession session = instruments_[index].Session;
        if (const ViStatus status = wrap_->WriteText(session, command); status < VI_SUCCESS) {
            fail(Quoted("write", command), status);
            return result;
        }
        result.Answer = wrap_->ReadDefiniteBlock(session);
        if (wrap_->LastStatus() < VI_SUCCESS) {
            fail(Quoted("read block of", command), wrap_->LastStatus());
            return result;
        }
        // The block reader stops at the data's end; a terminator after it would otherwise be the
        // start of the next answer.
        if (wrap_->LastStatus() == VI_SUCCESS_MAX_CNT) {
            std::string rest(16, ' ');
            if (wrap_->ReadText(session, rest) == VI_ERROR_TMO) State(index).answerOutstanding = true;
        }
        return result;
    });
}

QueryResult IEEE::TimedQuery(size_t index, std::string_view command,
                             const std::function<QueryResult()>& exchange) {
    QueryResult result;
    AvailableInstrument* entry = Entry(index);
    if (!entry) {
        result.Ok = false;
        result.ErrorDetail = "no such instrument";
        return result;
    }
    Reopen(index);
    entry->Busy = true;
    host_.View().Indicator(ViewIndicator::Busy, true);
    State(index).started = host_.Now();
    if (!Real()) {
        // A box left without an answer is no answer, not an empty one.
        if (auto typed = host_.InputBox("Answer to " + std::string(command), "INPUT", "")) {
            result.Answer = std::move(*typed);
        } else {
            result.Ok = false;
            result.ErrorDetail = "no answer to \"" + std::string(command) + "\": the input box was cancelled";
        }
    } else if (!entry->Opened) {
        result.Ok = false;
        result.ErrorDetail = NoLink(index);
    } else {
        result = exchange();
    }
    result.Milliseconds = ElapsedMs(index);
    entry->Busy = false;
    host_.View().Indicator(ViewIndicator::Busy, false);
    return result;
}

QueryResult IEEE::SendAndWaitComplete(size_t index, std::string_view command, bool noOpc) {
    QueryResult result;
    AvailableInstrument* entry = Entry(index);
    if (!entry || !Real()) return result;
    Reopen(index);
    if (!entry->Opened) {
        result.Ok = false;
        result.ErrorDetail = NoLink(index);
        return result;
    }
    if (const ViStatus status = ClearOutstanding(index); status < VI_SUCCESS) {
        result.Ok = false;
        result.ErrorDetail =
            Quoted("clear the answer still outstanding before", command) + ": " + VisaStatusText(status);
        return result;
    }
    if (!entry->Opened) {
        result.Ok = false;
        result.ErrorDetail = NoLink(index);
        return result;
    }
    if (const ViStatus status = wrap_->WriteText(entry->Session, command); status < VI_SUCCESS) {
        result.Ok = false;
        result.ErrorDetail = Quoted("write", command) + ": " + VisaStatusText(status);
        if (LinkGone(status)) LoseLink(index, result.ErrorDetail);
        return result;
    }
    if (noOpc) return result;
    std::string answer;
    if (const ViStatus status = Exchange(index, "*OPC?", answer, ShortAnswerCap); status < VI_SUCCESS) {
        result.Ok = false;
        result.ErrorDetail = "query \"*OPC?\": " + VisaStatusText(status);
        if (LinkGone(status)) LoseLink(index, result.ErrorDetail);
    }
    return result;
}

} // namespace zep
