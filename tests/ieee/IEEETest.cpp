// The command layer call by call against the recording VISA, and simulation on the scripted host's
// virtual clock.
#include "ieee/IEEE.h"

#include "FakeHost.h"
#include "instio/visa_record/RecordingVisa.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace zep {
namespace {

using namespace std::chrono_literals;

constexpr const char* Resource = "TCPIP::gen::5025::SOCKET";
constexpr const char* HislipResource = "TCPIP::gen::hislip0::INSTR";
const std::string WaitTimedOut = " -> " + std::to_string(VI_ERROR_TMO);

class IEEETest : public ::testing::Test {
  protected:
    RecordingVisa visa;
    VISAWrap wrap{visa};
    test::FakeHost host;
    bool stop = false;
    std::vector<AvailableInstrument> instruments;
    IEEE ieee{host, instruments, stop};
    CommandSetup setup;
    RecordingVisa::Instrument* gen = nullptr;

    void SetUp() override {
        AvailableInstrument entry;
        entry.Resource = Resource;
        entry.Session = -1;
        entry.InterfaceKind = 1;
        instruments.push_back(entry);
        gen = &visa.AddInstrument(Resource);
        ieee.SetWrap(&wrap);
    }

    CommandOutcome Send(bool longTimeout = false) {
        CommandSetup withTimeout = setup;
        withTimeout.LongTimeout = longTimeout;
        return ieee.SendCommand(0, "FREQ 1e9", withTimeout);
    }
    std::vector<std::string> CallsFrom(size_t first) const {
        return std::vector<std::string>(visa.Calls().begin() + static_cast<long>(first), visa.Calls().end());
    }
    // The instrument on HiSLIP, whose service request comes at due on the virtual clock (never: none
    // comes): a wait moves the clock on by its time-out, or to the request when it falls within it.
    void OverHislip(std::optional<HostTime> due) {
        instruments[0].Resource = HislipResource;
        gen = &visa.AddInstrument(HislipResource);
        host.autoAdvance = false;
        gen->serviceRequest = [this, due, taken = false](ViUInt32 timeoutMs) mutable {
            const HostTime end = host.Now() + std::chrono::milliseconds(timeoutMs);
            if (due && !taken && *due <= end) {
                host.Advance(std::max(*due - host.Now(), HostTime(0)));
                taken = true;
                return true;
            }
            host.Advance(end - host.Now());
            return false;
        };
    }
    // Answers the error queue from a list, then "0,\"No error\"".
    void ErrorQueue(std::vector<std::string> answers) {
        gen->responder = [answers, next = size_t{0}](std::string_view written) mutable {
            if (written != "SYST:ERR?\n") return std::string(written == "*ESR?\n" ? "1\n" : "");
            return next < answers.size() ? answers[next++] + "\n" : std::string("0,\"No error\"\n");
        };
    }
};

TEST_F(IEEETest, InitPreparesTheStatusReportingAndACommandWaitsForItsServiceRequest) {
    EXPECT_EQ(ieee.InitInstrument(0), "");
    EXPECT_TRUE(instruments[0].Opened);
    EXPECT_EQ(visa.Calls(), (std::vector<std::string>{
                                "viOpenDefaultRM() = 1 -> 0",
                                "viOpen(1,\"TCPIP::gen::5025::SOCKET\",0,0) = 2 -> 0",
                                "viSetAttribute(2,VI_ATTR_TMO_VALUE,2000) -> 0",
                                "viClear(2) -> 0",
                                "viWrite(2,\"*CLS\\n\",5) -> 0",
                                "viWrite(2,\"*ESE 1\\n\",7) -> 0",
                                "viWrite(2,\"*SRE 32\\n\",8) -> 0",
                            }));
    const size_t sent = visa.Calls().size();
    gen->statusBytes = {0, 0, 0, 96}; // completion on the fourth read
    ErrorQueue({});
    const CommandOutcome outcome = Send();
    EXPECT_EQ(CallsFrom(sent), (std::vector<std::string>{
                                   "viWrite(2,\"*CLS\\n\",5) -> 0",
                                   "viWrite(2,\"FREQ 1e9;*OPC\\n\",14) -> 0",
                                   "viSetAttribute(2,VI_ATTR_TMO_VALUE,300) -> 0",
                                   "viReadSTB(2) = 0 -> 0",
                                   "viReadSTB(2) = 0 -> 0",
                                   "viReadSTB(2) = 0 -> 0",
                                   "viReadSTB(2) = 96 -> 0",
                                   "viSetAttribute(2,VI_ATTR_TMO_VALUE,2000) -> 0",
                                   "viReadSTB(2) = 96 -> 0",
                                   "viWrite(2,\"SYST:ERR?\\n\",10) -> 0",
                                   "viRead(2,65536) = \"0,\\\"No error\\\"\\n\" -> 0",
                               }));
    EXPECT_EQ(outcome.Kind, OutcomeKind::Ok);
    EXPECT_EQ(outcome.ErrorDetail, "0,\"No error\"");
    EXPECT_DOUBLE_EQ(outcome.Milliseconds, 2.0); // two 1 ms pauses on the virtual clock
    EXPECT_FALSE(instruments[0].Busy);
}

// Over HiSLIP the wait takes the service request the completion raises: the status byte is read when
// it comes, and the line's time is the operation's own.
TEST_F(IEEETest, OverHislipTheWaitWakesOnTheServiceRequest) {
    OverHislip(20ms);
    EXPECT_EQ(ieee.InitInstrument(0), "");
    EXPECT_EQ(visa.Calls().back(), "viEnableEvent(2,VI_EVENT_SERVICE_REQ,1,0) -> 0");
    const size_t sent = visa.Calls().size();
    gen->statusBytes = {0, 96};
    ErrorQueue({});
    const CommandOutcome outcome = Send();
    EXPECT_EQ(CallsFrom(sent),
              (std::vector<std::string>{
                  "viDiscardEvents(2,VI_EVENT_SERVICE_REQ,1) -> " + std::to_string(VI_SUCCESS_QUEUE_EMPTY),
                  "viWrite(2,\"*CLS\\n\",5) -> 0",
                  "viWrite(2,\"FREQ 1e9;*OPC\\n\",14) -> 0",
                  "viSetAttribute(2,VI_ATTR_TMO_VALUE,300) -> 0",
                  "viReadSTB(2) = 0 -> 0",
                  "viWaitOnEvent(2,VI_EVENT_SERVICE_REQ,0)" + WaitTimedOut,
                  "viWaitOnEvent(2,VI_EVENT_SERVICE_REQ,10)" + WaitTimedOut,
                  "viWaitOnEvent(2,VI_EVENT_SERVICE_REQ,0)" + WaitTimedOut,
                  "viWaitOnEvent(2,VI_EVENT_SERVICE_REQ,10) = VI_EVENT_SERVICE_REQ -> 0",
                  "viReadSTB(2) = 96 -> 0",
                  "viSetAttribute(2,VI_ATTR_TMO_VALUE,2000) -> 0",
                  "viReadSTB(2) = 96 -> 0",
                  "viWrite(2,\"SYST:ERR?\\n\",10) -> 0",
                  "viRead(2,65536) = \"0,\\\"No error\\\"\\n\" -> 0",
              }));
    EXPECT_EQ(outcome.Kind, OutcomeKind::Ok);
    EXPECT_DOUBLE_EQ(outcome.Milliseconds, 20.0);
}

// An instrument that raises no request is still seen to complete by the fallback read; after two such
// completions it is polled as on any other transport.
TEST_F(IEEETest, WithoutServiceRequestsTheFallbackReadFindsTheCompletionAndPollingTakesOver) {
    OverHislip(std::nullopt);
    ieee.InitInstrument(0);
    ErrorQueue({});
    for (int command = 0; command < 2; ++command) {
        gen->statusBytes = {0, 96};
        const CommandOutcome outcome = Send();
        EXPECT_EQ(outcome.Kind, OutcomeKind::Ok);
        EXPECT_DOUBLE_EQ(outcome.Milliseconds, 100.0) << "the fallback read comes every 100 ms";
    }
    gen->statusBytes = {0, 0, 96};
    const size_t sent = visa.Calls().size();
    EXPECT_EQ(Send().Kind, OutcomeKind::Ok);
    for (const std::string& call : CallsFrom(sent))
        EXPECT_EQ(call.find("Event"), std::string::npos) << call;
}

// The stop and the operation-complete bound end a wait for a request that never comes, as they end
// polling.
TEST_F(IEEETest, TheStopAndTheBoundEndAWaitForAServiceRequest) {
    OverHislip(std::nullopt);
    IEEEOptions options;
    options.OPCTimeout = 3;
    ieee.SetOptions(options);
    ieee.InitInstrument(0);
    ErrorQueue({});
    gen->statusBytes = {0};
    const CommandOutcome bounded = Send();
    EXPECT_EQ(bounded.ErrorDetail, "operation-complete wait: no completion after 3 s");
    EXPECT_GE(bounded.Milliseconds, 3000.0);
    EXPECT_LT(bounded.Milliseconds, 3020.0);

    const HostTime pressed = host.Now() + 1s;
    host.StartTimer(1s, [this] { stop = true; });
    const CommandOutcome stopped = Send();
    EXPECT_TRUE(stopped.Aborted());
    EXPECT_GE(host.Now(), pressed);
    EXPECT_LT(host.Now(), pressed + 20ms);
}

// A serial line cannot clear the instrument nor be connected anew: after a query timed out, the next
// exchange sends a marker query once and drops everything up to its answer, the late answer included;
// while the marker's answer does not come, no exchange goes on. (Writes are compared without their
// line end, which the serial session may add itself.)
TEST_F(IEEETest, OnASerialLineALateAnswerIsDroppedUpToTheMarkersAnswer) {
    const std::string serial = "ASRL/dev/ttyUSB0::INSTR";
    instruments[0].Resource = serial;
    gen = &visa.AddInstrument(serial);
    ieee.InitInstrument(0);
    bool markerAnswered = false;
    gen->responder = [&](std::string_view written) -> std::string {
        if (written.ends_with("\n")) written.remove_suffix(1);
        if (written == "*IDN?") return "Maker,Gen,1,2\n";
        if (written != "*OPC?;*OPC?" || !markerAnswered) return "";
        gen->reads.push_back("-12.5\n"); // the late answer comes first
        return "1;1\n";
    };
    const auto calls = [&](size_t first) {
        static const std::regex lineEnd(R"((\\n)?",[0-9]+\))");
        std::vector<std::string> lines;
        for (const std::string& call : CallsFrom(first))
            lines.push_back(call.starts_with("viWrite") ? std::regex_replace(call, lineEnd, "\")") : call);
        return lines;
    };
    EXPECT_EQ(ieee.QueryCommand(0, "POW?").ErrorDetail, "query \"POW?\": VI_ERROR_TMO (0xBFFF0015)");

    // The instrument is still busy with it: the marker gets no answer in time either.
    const QueryResult waiting = ieee.QueryCommand(0, "*IDN?");
    EXPECT_FALSE(waiting.Ok);
    EXPECT_EQ(waiting.ErrorDetail, "query \"*IDN?\": VI_ERROR_TMO (0xBFFF0015)");
    EXPECT_TRUE(instruments[0].Opened);

    gen->reads = {"-12.5\n", "1;1\n"};
    size_t sent = visa.Calls().size();
    EXPECT_EQ(ieee.QueryCommand(0, "*IDN?").Answer, "Maker,Gen,1,2");
    EXPECT_EQ(calls(sent), (std::vector<std::string>{
                               "viRead(2,65536) = \"-12.5\\n\" -> 0",
                               "viRead(2,65536) = \"1;1\\n\" -> 0",
                               "viWrite(2,\"*IDN?\") -> 0",
                               "viRead(2,65536) = \"Maker,Gen,1,2\\n\" -> 0",
                           }));

    // Once more, with the late answer and the marker's coming in time.
    markerAnswered = true;
    EXPECT_FALSE(ieee.QueryCommand(0, "POW?").Ok);
    sent = visa.Calls().size();
    EXPECT_EQ(ieee.QueryCommand(0, "*IDN?").Answer, "Maker,Gen,1,2");
    EXPECT_EQ(calls(sent), (std::vector<std::string>{
                               "viClear(2) -> 0",
                               "viWrite(2,\"*OPC?;*OPC?\") -> 0",
                               "viRead(2,65536) = \"-12.5\\n\" -> 0",
                               "viRead(2,65536) = \"1;1\\n\" -> 0",
                               "viWrite(2,\"*IDN?\") -> 0",
                               "viRead(2,65536) = \"Maker,Gen,1,2\\n\" -> 0",
                           }));
}

TEST_F(IEEETest, ErrorQueueAnswersClassifyTheOutcome) {
    const struct {
        std::vector<std::string> answers;
        std::string text;
        std::string detail;
    } rows[] = {
        {{"-222,\"Data out of range\"", "-113,\"Undefined header\""},
         "SCPI ERROR",
         "-222,\"Data out of range\"\r\n-113,\"Undefined header\""},
        {{"211,\"Calibration source missing\""}, "INST ERROR", "211,\"Calibration source missing\""},
        // An answer without a comma counts with the number before it.
        {{"-100,\"Command error\"", "garbled"}, "SCPI ERROR", "-100,\"Command error\"\r\ngarbled"},
    };
    ieee.InitInstrument(0);
    for (const auto& row : rows) {
        gen->statusBytes = {96};
        ErrorQueue(row.answers);
        const CommandOutcome outcome = Send();
        EXPECT_EQ(std::string(OutcomeText(outcome.Kind)), row.text);
        EXPECT_EQ(outcome.ErrorDetail, row.detail);
    }
    EXPECT_EQ(instruments[0].ErrorCount, 3);
}

TEST_F(IEEETest, NoOpcWritesTheCommandAloneAndFinishesAfterTheWrite) {
    setup.NoOpc = true;
    setup.ErrorQuery = "-";
    ieee.InitInstrument(0);
    const size_t sent = visa.Calls().size();
    const CommandOutcome outcome = Send();
    EXPECT_EQ(CallsFrom(sent), (std::vector<std::string>{
                                   "viWrite(2,\"*CLS\\n\",5) -> 0",
                                   "viWrite(2,\"FREQ 1e9\\n\",9) -> 0",
                                   "viSetAttribute(2,VI_ATTR_TMO_VALUE,2000) -> 0",
                                   "viReadSTB(2) = 0 -> 0",
                               }));
    EXPECT_EQ(outcome.Kind, OutcomeKind::Ok);
    EXPECT_EQ(outcome.ErrorDetail, "error polling is switched off");
}

// With the clear command off, the event register is read after every completion; a register of
// two digits must be read whole, or every later answer is the one before it.
TEST_F(IEEETest, TheEventRegisterIsReadWholeAndLaterAnswersAreTheirOwn) {
    setup.ClearCommand = "";
    ieee.InitInstrument(0);
    gen->statusBytes = {96};
    gen->responder = [](std::string_view written) -> std::string {
        if (written == "SYST:ERR?\n") return "0,\"No error\"\n";
        if (written == "*ESR?\n") return "33\n";
        if (written == "*IDN?\n") return "Maker,Gen,1,2\n";
        if (written == "POW?\n") return "-12.5\n";
        return "";
    };
    const size_t sent = visa.Calls().size();
    EXPECT_EQ(Send().Kind, OutcomeKind::Ok);
    const auto calls = CallsFrom(sent);
    EXPECT_EQ(calls.front(), "viWrite(2,\"FREQ 1e9;*OPC\\n\",14) -> 0");
    EXPECT_EQ(calls[calls.size() - 2], "viWrite(2,\"*ESR?\\n\",6) -> 0");
    EXPECT_EQ(calls.back(), "viRead(2,65536) = \"33\\n\" -> 0");
    EXPECT_EQ(ieee.QueryCommand(0, "*IDN?").Answer, "Maker,Gen,1,2");
    EXPECT_EQ(ieee.QueryCommand(0, "POW?").Answer, "-12.5");
}

TEST_F(IEEETest, AnAnswerLongerThanOneReadIsReadWhole) {
    ieee.InitInstrument(0);
    const std::string trace(200000, '7');
    gen->responder = [&](std::string_view written) { return written == "TRAC?\n" ? trace + "\n" : "1\n"; };
    const QueryResult answer = ieee.QueryCommand(0, "TRAC?");
    EXPECT_TRUE(answer.Ok);
    EXPECT_EQ(answer.Answer, trace);
    EXPECT_EQ(ieee.QueryCommand(0, "*OPC?").Answer, "1");
}

TEST_F(IEEETest, ALongTimeoutHoldsForTheCommandAndCode13FollowsIt) {
    ieee.InitInstrument(0);
    gen->statusBytes = {96};
    ErrorQueue({});
    const size_t sent = visa.Calls().size();
    Send(true);
    const auto calls = CallsFrom(sent);
    EXPECT_EQ(calls[0], "viSetAttribute(2,VI_ATTR_TMO_VALUE,100000) -> 0");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "viSetAttribute(2,VI_ATTR_TMO_VALUE,10000) -> 0"),
              calls.end());
    EXPECT_EQ(instruments[0].RestoreTimeoutCode, -1);
}

TEST_F(IEEETest, TheStopEndsAWaitForAnInstrumentThatNeverCompletes) {
    ieee.InitInstrument(0);
    gen->statusBytes = {0}; // never completes
    ErrorQueue({});
    host.StartTimer(5s, [this] { stop = true; });
    const CommandOutcome outcome = Send();
    EXPECT_TRUE(outcome.Aborted());
    EXPECT_FALSE(instruments[0].Busy);
    EXPECT_GE(host.Now(), 5s);
    EXPECT_LT(host.Now(), 5s + 20ms); // within one 10 ms poll of the press
}

TEST_F(IEEETest, TheOperationCompleteWaitEndsAtItsBound) {
    IEEEOptions options;
    options.OPCTimeout = 3;
    ieee.SetOptions(options);
    ieee.InitInstrument(0);
    gen->statusBytes = {0};
    ErrorQueue({});
    const CommandOutcome outcome = Send();
    EXPECT_EQ(outcome.Kind, OutcomeKind::VisaError);
    EXPECT_EQ(outcome.ErrorDetail, "operation-complete wait: no completion after 3 s");
    EXPECT_GE(host.Now(), 3s);
    EXPECT_LT(host.Now(), 3s + 20ms);
}

// Every VISA failure ends the operation with the failed operation and its status named; a lost
// link closes the session, and the next preparation opens it again.
TEST_F(IEEETest, VisaFailuresNameTheOperationAndALostLinkIsOpenedAgain) {
    ieee.InitInstrument(0);
    gen->readStatusWhenEmpty = VI_ERROR_TMO;
    gen->responder = [](std::string_view) { return std::string(); };
    QueryResult answer = ieee.QueryCommand(0, "POW?");
    EXPECT_FALSE(answer.Ok);
    EXPECT_EQ(answer.ErrorDetail, "query \"POW?\": VI_ERROR_TMO (0xBFFF0015)");
    EXPECT_TRUE(instruments[0].Opened); // a time-out leaves the link

    // Its answer may still come: a raw socket is connected anew before the next message.
    gen->writeStatus = VI_ERROR_CONN_LOST;
    const size_t before = visa.Calls().size();
    const CommandOutcome outcome = Send();
    const auto calls = CallsFrom(before);
    ASSERT_GE(calls.size(), 3U);
    EXPECT_EQ(calls[0], "viClose(2) -> 0");
    EXPECT_EQ(calls[1], "viOpen(1,\"TCPIP::gen::5025::SOCKET\",0,0) = 3 -> 0");
    EXPECT_EQ(outcome.Kind, OutcomeKind::VisaError);
    EXPECT_EQ(outcome.ErrorDetail.rfind("write \"*CLS\": VI_ERROR_CONN_LOST", 0), 0U) << outcome.ErrorDetail;
    EXPECT_FALSE(instruments[0].Opened);
    EXPECT_TRUE(instruments[0].LinkLost);
    EXPECT_EQ(visa.Calls().back(), "viClose(3) -> 0");
    answer = ieee.QueryCommand(0, "POW?");
    EXPECT_FALSE(answer.Ok);
    EXPECT_EQ(answer.ErrorDetail.rfind("no link to \"TCPIP::gen::5025::SOCKET\" since write \"*CLS\"", 0), 0U)
        << answer.ErrorDetail;

    gen->writeStatus = VI_SUCCESS;
    EXPECT_EQ(ieee.InitInstrument(0), "");
    EXPECT_TRUE(instruments[0].Opened);
    EXPECT_FALSE(instruments[0].LinkLost);

    gen->openStatus = VI_ERROR_RSRC_NFOUND;
    EXPECT_EQ(ieee.InitInstrument(0), "open \"TCPIP::gen::5025::SOCKET\": VI_ERROR_RSRC_NFOUND (0xBFFF0011)");
    EXPECT_FALSE(instruments[0].Opened);
}

TEST_F(IEEETest, SimulationCompletesFromATimerAndAnswersFromInputBoxes) {
    IEEEOptions options;
    options.Simulation = true;
    options.SimMaxTime = 100;
    ieee.SetOptions(options);
    ieee.SetWrap(nullptr);
    ieee.InitInstrument(0);
    EXPECT_TRUE(instruments[0].Opened);
    std::vector<double> times;
    for (const double r : {0.0, 0.999999, 0.5, 0.005}) {
        ieee.SetRandom([r] { return r; });
        ieee.StartCommand(0, "FREQ 1e9", setup);
        EXPECT_TRUE(instruments[0].Busy); // returns at once; the timer completes it
        std::optional<CommandOutcome> outcome;
        while (!(outcome = ieee.PollCommand(0)))
            host.Pause(ieee.PollInterval(0));
        EXPECT_FALSE(instruments[0].Busy);
        EXPECT_EQ(outcome->Kind, OutcomeKind::Ok);
        EXPECT_EQ(outcome->ErrorDetail, "(simulation only)");
        times.push_back(outcome->Milliseconds);
    }
    EXPECT_EQ(times, (std::vector<double>{1, 101, 51, 2}));
    EXPECT_TRUE(visa.Calls().empty());

    host.inputAnswers = {std::string("-12.5"), std::nullopt};
    EXPECT_EQ(ieee.QueryCommand(0, "POW?").Answer, "-12.5");
    EXPECT_EQ(ieee.QueryCommand(0, "POW?").Answer, ""); // cancelled
    ASSERT_EQ(host.inputs.size(), 2U);
    EXPECT_EQ(host.inputs[0].prompt, "Answer to POW?");
    EXPECT_EQ(host.inputs[0].title, "INPUT");
}

// Commands of several instruments are in flight together: each is started, then each is polled.
TEST_F(IEEETest, CommandsOfSeveralInstrumentsAreInFlightTogether) {
    for (int i = 1; i < 8; ++i) {
        AvailableInstrument entry = instruments[0];
        entry.Resource = "TCPIP::inst" + std::to_string(i) + "::INSTR";
        instruments.push_back(entry);
        visa.AddInstrument(entry.Resource).statusBytes = {0, 0, 96};
    }
    gen->statusBytes = {0, 0, 96};
    setup.ErrorQuery = "-";
    for (size_t i = 0; i < instruments.size(); ++i) {
        ieee.InitInstrument(i);
        ieee.StartCommand(i, "INIT", setup);
        EXPECT_TRUE(instruments[i].Busy);
    }
    for (size_t i = 0; i < instruments.size(); ++i)
        EXPECT_FALSE(ieee.PollCommand(i)) << "instrument " << i;
    for (size_t i = 0; i < instruments.size(); ++i) {
        const auto outcome = ieee.PollCommand(i);
        ASSERT_TRUE(outcome) << "instrument " << i;
        EXPECT_EQ(outcome->Kind, OutcomeKind::Ok);
    }
}

} // namespace
} // namespace zep
