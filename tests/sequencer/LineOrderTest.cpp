// The order in which a block's lines reach real instruments: in a sequential block a line starts
// only once the last earlier line that runs in this loop has completed, whatever lines the loop skips
// between them (switched off, or of an instrument not in use); in a parallel block the commands of
// different instruments are in flight together. Against zep-instsim over loopback, through the
// built-in VISA, with every message the instruments receive recorded in order at the access layer.
#include "InstsimProcess.h"
#include "cli/TerminalHost.h"
#include "discovery/DeviceCache.h"
#include "instio/VisaTap.h"
#include "session/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace zep {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

// Every message written to an instrument, in the order written, as "SESSION <- text". Status-byte
// reads are left out: how many a wait makes depends on the timing.
class WrittenMessages final : public VisaTap {
  public:
    void Opened(ViSession, std::string_view) override {}
    void Written(ViSession session, std::string_view bytes) override {
        while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
            bytes.remove_suffix(1);
        written.emplace_back(session, std::string(bytes));
    }
    void Read(ViSession, std::string_view, ViStatus) override {}
    void StatusByte(ViSession, ViUInt16, ViStatus) override {}

    std::vector<std::pair<ViSession, std::string>> written;
};

// The instrument's model as its identification names it: "Veltmark,SMG,100245/003,2.10.4" is SMG.
std::string ModelOf(const std::string& identification) {
    const size_t first = identification.find(',');
    if (first == std::string::npos) return identification;
    return identification.substr(first + 1, identification.find(',', first + 1) - first - 1);
}

// The reference order without one command line's messages: the command itself, the clear just
// before it and the error query just after it, each on the same instrument.
Messages WithoutCommand(Messages messages, const std::string& command) {
    const auto at = std::find(messages.begin(), messages.end(), command);
    if (at == messages.end()) return {"(no " + command + " in the reference)"};
    const std::string instrument = command.substr(0, command.find(" <- "));
    const auto index = static_cast<size_t>(at - messages.begin());
    size_t query = index + 1;
    while (query < messages.size() && messages[query] != instrument + " <- SYST:ERR?")
        ++query;
    size_t clear = index;
    while (clear-- > 0 && messages[clear] != instrument + " <- *CLS") {
    }
    if (query < messages.size()) messages.erase(messages.begin() + static_cast<ptrdiff_t>(query));
    messages.erase(messages.begin() + static_cast<ptrdiff_t>(index));
    if (clear < index) messages.erase(messages.begin() + static_cast<ptrdiff_t>(clear));
    return messages;
}

Messages WithoutInstrument(Messages messages, const std::string& instrument) {
    std::erase_if(messages, [&](const std::string& m) { return m.rfind(instrument + " <- ", 0) == 0; });
    return messages;
}

size_t PositionOf(const Messages& messages, const std::string& message, size_t from = 0) {
    const auto at = std::find(messages.begin() + static_cast<ptrdiff_t>(std::min(from, messages.size())),
                              messages.end(), message);
    return static_cast<size_t>(at - messages.begin());
}

std::string Listed(const Messages& messages) {
    std::string text;
    for (const auto& message : messages)
        text += "  " + message + "\n";
    return text;
}

// How a row changes the block before it runs: a line switched off in the command list, a need whose
// Use box is cleared.
struct Skip {
    const char* what;
    const char* switchedOff; // the command text of the line; nullptr: none
    const char* unusedNeed;  // nullptr: every need in use
    // The messages the reference run has and this one must not: a command ("SMG <- :POW -10;*OPC",
    // with its clear and error query) or everything an instrument receives ("PWS-Z11").
    const char* goneCommand;
    const char* goneInstrument;
};

class LineOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        session_.reset();
        simulator_.Stop();
        std::fclose(quiet_);
        fs::remove_all(dir_);
    }

    // Serves the bench and opens the test of the set with the built-in VISA over raw sockets; the
    // instruments are scanned once, and the runs use that list.
    Session& Open(const fs::path& bench, const fs::path& set, const std::string& test) {
        const std::vector<std::string> options{"--config", bench.string(),  "--portmap-port",
                                               "0",        "--hislip-port", "0"};
        EXPECT_TRUE(simulator_.Start(ZEP_INSTSIM_PATH, options, 120)) << simulator_.Error();
        {
            std::ofstream cache(dir_ / "cache.ini");
            cache << "[SOFTWARE\\Veltmark\\VISADeviceCache]\n";
            int n = 0;
            for (const auto& [resource, identification] : simulator_.Resources())
                if (resource.ends_with("::SOCKET")) cache << "DEVICE" << ++n << "=" << resource << "\n";
            cache << "SERVER1=localhost\n";
        }
        cache_ = OpenFileDeviceCache(dir_ / "cache.ini");
        session_ = std::make_unique<Session>(host_);
        std::string error;
        EXPECT_TRUE(session_->UseVisa("builtin", error)) << error;
        EXPECT_TRUE(session_->OpenTestSet(set.string()));
        EXPECT_TRUE(session_->SelectTest(session_->EntryForKey(test)));
        EXPECT_TRUE(session_->LoadIEEEInstruments(*cache_));
        session_->PrepareRun(nullptr);
        return *session_;
    }

    int BlockIndex(const std::string& name) const {
        const auto& blocks = session_->Model().Blocks;
        for (size_t b = 0; b < blocks.size(); ++b)
            if (blocks[b].Name == name) return static_cast<int>(b);
        ADD_FAILURE() << "no block " << name;
        return -1;
    }

    // Runs the block once as the skip says (none: every line, every need) and returns the messages
    // the instruments received, in order. The marks are put back afterwards.
    Messages Run(const std::string& block, const Skip* skip = nullptr) {
        TestModel& model = session_->Model();
        for (size_t n = 0; n < model.Instruments.size(); ++n)
            session_->CaseState().Needs[n].Used =
                !(skip && skip->unusedNeed && model.Instruments[n].Name == skip->unusedNeed);
        bool found = !(skip && skip->switchedOff);
        for (auto& line : model.Commands) {
            line.Suppressed = skip && skip->switchedOff && line.CommandText == skip->switchedOff;
            found = found || line.Suppressed;
        }
        EXPECT_TRUE(found) << "no line " << skip->switchedOff;
        WrittenMessages tap;
        session_->Wrap()->SetTap(&tap);
        RunRequest request;
        request.Blocks = {BlockIndex(block)};
        const auto run = session_->Run(request);
        session_->Wrap()->SetTap(nullptr);
        for (auto& line : model.Commands)
            line.Suppressed = false;
        EXPECT_TRUE(run.has_value());
        last_ = run.value_or(RunRecord{});
        std::map<ViSession, std::string> names;
        for (const auto& entry : session_->AvailableInstruments())
            if (entry.Opened) names[entry.Session] = ModelOf(entry.Identification);
        Messages messages;
        for (const auto& [session, text] : tap.written)
            messages.push_back((names.count(session) ? names[session] : "?") + " <- " + text);
        return messages;
    }

    // The verdict of the line with this command text in the last run.
    Verdict LineVerdict(const std::string& command) const {
        for (const auto& block : last_.Blocks)
            for (const auto& line : block.Lines)
                if (line.Command == command) return line.LastVerdict;
        ADD_FAILURE() << "no record of " << command;
        return Verdict::NotRun;
    }

    fs::path dir_ = fs::temp_directory_path() / ("zep_lineorder_" + std::to_string(::getpid()));
    std::FILE* quiet_ = std::tmpfile();
    cli::TerminalHost host_{quiet_, quiet_, quiet_}; // real time, nothing shown
    test::InstsimProcess simulator_;
    std::unique_ptr<DeviceCache> cache_;
    std::unique_ptr<Session> session_;
    RunRecord last_;
};

// The example's power sweep: the sensor's reading of each level is taken after the generator's line
// of that level completed, and before the next level is set. A line the loop skips changes nothing
// of that: the run sends what the full run sends, without the skipped lines' messages.
TEST_F(LineOrder, ThePowerSweepKeepsItsOrderWhenLinesAreSkipped) {
    Open(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH", ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET",
         "PowerSweep");
    Run("Sweep"); // opens the sessions: their set-up messages are not part of the order
    const Messages reference = Run("Sweep");
    const Messages sweep = {
        "SMG <- *CLS",
        "SMG <- :FREQ 1E+09;:OUTP ON;*OPC",
        "SMG <- SYST:ERR?",
        "PWS-Z11 <- *CLS",
        "PWS-Z11 <- :SENS:FREQ 1E+09;*OPC",
        "PWS-Z11 <- SYST:ERR?",
        "SMG <- *CLS",
        "SMG <- :POW -20;*OPC",
        "SMG <- SYST:ERR?",
        "PWS-Z11 <- :READ?",
        "SMG <- *CLS",
        "SMG <- :POW -10;*OPC",
        "SMG <- SYST:ERR?",
        "PWS-Z11 <- :READ?",
        "SMG <- *CLS",
        "SMG <- :POW 0;*OPC",
        "SMG <- SYST:ERR?",
        "PWS-Z11 <- :READ?",
        "SMG <- *CLS",
        "SMG <- :OUTP OFF;*OPC",
        "SMG <- SYST:ERR?",
    };
    ASSERT_EQ(reference, sweep) << Listed(reference);
    EXPECT_EQ(last_.Result, Verdict::Passed);

    const struct {
        Skip skip;
        std::optional<Verdict> result; // nothing: not checked
    } rows[] = {
        // Nothing of the -10 dBm step may start before the -20 dBm reading is in.
        {{"the -20 dBm limit switched off", "abs(P1 + 20) < 0.5", nullptr, nullptr, nullptr},
         Verdict::Passed},
        // The -10 dBm reading still waits for the -20 dBm step; the generator stays at -20 dBm, so
        // the -10 dBm limit fails, as it should.
        {{"the -10 dBm level switched off", ":POW -10", nullptr, "SMG <- :POW -10;*OPC", nullptr},
         Verdict::Failed},
        // The limits then judge the readings of the run before: the verdict is not this row's point.
        {{"the sensor not in use", nullptr, "PWS", nullptr, "PWS-Z11"}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.skip.what);
        const Messages messages = Run("Sweep", &row.skip);
        Messages expected = reference;
        if (row.skip.goneCommand) expected = WithoutCommand(expected, row.skip.goneCommand);
        if (row.skip.goneInstrument) expected = WithoutInstrument(expected, row.skip.goneInstrument);
        EXPECT_EQ(messages, expected) << Listed(messages);
        if (row.result) {
            EXPECT_EQ(last_.Result, *row.result) << VerdictName(last_.Result);
        }
    }
}

// Three instruments of the test's own: a command that takes 500 ms on A, a line on B, a query on C.
// With B's line skipped the query must still wait for A's command to complete.
class OwnBench : public LineOrder {
  protected:
    void SetUp() override {
        LineOrder::SetUp();
        const auto write = [this](const std::string& name, const std::string& text) {
            std::ofstream(dir_ / name, std::ios::binary) << text;
        };
        write("TSA.ZEP_INST", "IDN|Veltmark,TSA,1,1\nCOMMAND|:SLOW|500\n");
        write("TSB.ZEP_INST", "IDN|Veltmark,TSB,2,1\nCOMMAND|:FAST|0\n");
        write("TSC.ZEP_INST", "IDN|Veltmark,TSC,3,1\nCOMMAND|:SLOW|500\nQUERY|:LEVel?|number -10|0\n");
        write("Own.ZEP_BENCH", "INSTRUMENT|TSA.ZEP_INST\nINSTRUMENT|TSB.ZEP_INST\nINSTRUMENT|TSC.ZEP_INST\n");
        write("Own.ZEP_SET", "G\n>Order|Line order\n");
        write("Order.ZEP_CASE", "NEED|TSA|A\nNEED|TSB|B\nNEED|TSC|C\n"
                                "BLOCK|Held|Held back\n"
                                "BLOCK|Each|One after the other\n"
                                "BLOCK|Both|In flight together|PAR\n"
                                "Held|A|:SLOW\n"
                                "Held|B|:FAST\n"
                                "Held|C|:LEV? <Level>|Level|IsdBm|0.0\n"
                                "Each|A|:SLOW\n"
                                "Each|C|:SLOW\n"
                                "Both|A|:SLOW\n"
                                "Both|C|:SLOW\n");
        Open(dir_ / "Own.ZEP_BENCH", dir_ / "Own.ZEP_SET", "Order");
    }
};

TEST_F(OwnBench, AQueryAfterASkippedLineWaitsForTheSlowCommandBeforeIt) {
    Run("Held");
    const Messages reference = Run("Held");
    ASSERT_EQ(reference, (Messages{"TSA <- *CLS", "TSA <- :SLOW;*OPC", "TSA <- SYST:ERR?", "TSB <- *CLS",
                                   "TSB <- :FAST;*OPC", "TSB <- SYST:ERR?", "TSC <- :LEV?"}))
        << Listed(reference);
    const Skip rows[] = {
        {"B's line switched off", ":FAST", nullptr, "TSB <- :FAST;*OPC", nullptr},
        {"B not in use", nullptr, "B", nullptr, "TSB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Messages messages = Run("Held", &row);
        Messages expected = reference;
        if (row.goneCommand) expected = WithoutCommand(expected, row.goneCommand);
        if (row.goneInstrument) expected = WithoutInstrument(expected, row.goneInstrument);
        EXPECT_EQ(messages, expected) << Listed(messages);
        EXPECT_EQ(last_.Result, Verdict::Passed) << VerdictName(last_.Result);
        EXPECT_EQ(LineVerdict(":LEV? <Level>"), Verdict::Passed);
    }
}

// In a parallel block C's command is sent while A's is in flight: before the error query that
// follows A's completion. In a sequential block it is sent only after it.
TEST_F(OwnBench, AParallelBlockHasBothSlowCommandsInFlightAtOnce) {
    Run("Each");
    for (const auto& [block, together] : {std::pair{"Both", true}, std::pair{"Each", false}}) {
        SCOPED_TRACE(block);
        const Messages messages = Run(block);
        const size_t first = PositionOf(messages, "TSA <- :SLOW;*OPC");
        const size_t second = PositionOf(messages, "TSC <- :SLOW;*OPC");
        const size_t firstDone = PositionOf(messages, "TSA <- SYST:ERR?", first);
        ASSERT_LT(first, messages.size()) << Listed(messages);
        ASSERT_LT(second, messages.size()) << Listed(messages);
        ASSERT_LT(firstDone, messages.size()) << Listed(messages);
        EXPECT_EQ(second < firstDone, together) << Listed(messages);
        EXPECT_EQ(last_.Result, Verdict::Passed) << VerdictName(last_.Result);
    }
}

} // namespace
} // namespace zep
