// The command layer against the bundled simulator over loopback, with the built-in VISA on a raw
// socket, over VXI-11, over HiSLIP and on a serial line: operation complete, error queue, block queries, a
// dropped link, and seven instruments at once.
#include "InstsimProcess.h"
#include "cli/TerminalHost.h"
#include "ieee/IEEE.h"
#include "instio/visa_builtin/BuiltinVisa.h"

#include "FakeHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zep {
namespace {

namespace fs = std::filesystem;

struct Transport {
    const char* name;
    const char* marker; // what the simulator's resource lines for the transport hold
};

class IEEEInstsim : public ::testing::TestWithParam<Transport> {
  protected:
    // Serves count instruments of the test definition, one need and one entry per instrument.
    void Start(std::vector<std::string> extra = {}, size_t count = 1) {
        fs::create_directories(dir_);
        const fs::path definition = dir_ / "TST.ZEP_INST";
        std::ofstream(definition) << "IDN|Veltmark,TST,1,1\n"
                                     "COMMAND|:SLOW|300\n"
                                     "COMMAND|:FAST|0\n"
                                     "COMMAND|:BAD|0|-222,\"Data out of range\"\n"
                                     "COMMAND|:CALibrate|0|211,\"Calibration source missing\"\n"
                                     "QUERY|:TRACe?|block 40|0\n";
        const fs::path bench = dir_ / "TST.ZEP_BENCH";
        {
            std::ofstream out(bench);
            for (size_t i = 0; i < count; ++i)
                out << "INSTRUMENT|" << definition.string() << "\n";
        }
        std::vector<std::string> args{"--portmap-port", "0",           "--hislip-port", "0",
                                      "--config",       bench.string()};
        if (std::string_view(GetParam().marker) == "ASRL") {
#ifdef _WIN32
            GTEST_SKIP() << "the simulator has no serial lines on Windows";
#endif
            args.push_back("--serial");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(simulator.Start(ZEP_INSTSIM_PATH, args, 60)) << simulator.Error();
        std::vector<std::string> resources;
        for (const auto& [resource, identification] : simulator.Resources())
            if (resource.find(GetParam().marker) != std::string::npos) resources.push_back(resource);
        ASSERT_EQ(resources.size(), count);
        BuiltinVisaOptions options;
        options.portmapperPort = simulator.PortmapperPort();
        visa = std::make_unique<BuiltinVisa>(options);
        wrap = std::make_unique<VISAWrap>(*visa);
        for (size_t i = 0; i < count; ++i) {
            AvailableInstrument entry;
            entry.Resource = resources[i];
            entry.Session = -1;
            entry.NeedIndex = static_cast<int16_t>(i);
            instruments.push_back(entry);
        }
        ieee.SetWrap(wrap.get());
        for (size_t i = 0; i < count; ++i)
            ieee.InitInstrument(i);
    }
    // Runs command text on instrument i and waits for its outcome.
    CommandOutcome Run(size_t i, const std::string& text) {
        return ieee.SendCommand(i, text, setup);
    }

    test::InstsimProcess simulator;
    std::unique_ptr<BuiltinVisa> visa;
    std::unique_ptr<VISAWrap> wrap;
    std::FILE* quiet = std::tmpfile();
    cli::TerminalHost host{quiet, quiet, quiet}; // real time, nothing shown
    bool stop = false;
    std::vector<AvailableInstrument> instruments;
    IEEE ieee{host, instruments, stop};
    CommandSetup setup;

    void TearDown() override {
        std::fclose(quiet);
        fs::remove_all(dir_);
    }
    fs::path dir_ = fs::temp_directory_path() / ("zep_ieee_" + std::to_string(::getpid()));
};

TEST_P(IEEEInstsim, ACommandIsWaitedForTimedAndItsErrorQueueRead) {
    Start();
    const CommandOutcome slow = Run(0, ":SLOW");
    EXPECT_EQ(slow.Kind, OutcomeKind::Ok);
    EXPECT_EQ(slow.ErrorDetail, "0,\"No error\"");
    EXPECT_GE(slow.Milliseconds, 290.0); // the simulator's 300 ms, give or take its clock

    const struct {
        const char* command;
        const char* text;
        const char* detail;
    } rows[] = {
        {":BAD", "SCPI ERROR", "-222,\"Data out of range\""},
        {":CAL", "INST ERROR", "211,\"Calibration source missing\""},
        {":NOSUCH", "SCPI ERROR", "-113,\"Undefined header\""},
        {":FAST", "(OK)", "0,\"No error\""},
    };
    for (const auto& row : rows) {
        const CommandOutcome line = Run(0, row.command);
        EXPECT_EQ(std::string(OutcomeText(line.Kind)), row.text) << row.command;
        EXPECT_EQ(line.ErrorDetail, row.detail) << row.command;
    }
    EXPECT_EQ(instruments[0].ErrorCount, 3);

    setup.ErrorQuery = "-";
    const CommandOutcome unpolled = Run(0, ":BAD");
    EXPECT_EQ(unpolled.Kind, OutcomeKind::Ok);
    EXPECT_EQ(unpolled.ErrorDetail, "error polling is switched off");
}

// Over HiSLIP the simulator's service request ends the wait, as the call log shows; the other
// transports make no event call at all and poll.
TEST_P(IEEEInstsim, OnlyHislipWakesTheWaitWithAServiceRequest) {
    const fs::path log = dir_ / "visa.log";
    Start();
    wrap->ConfigureLog(true, true, log);
    const CommandOutcome slow = Run(0, ":SLOW");
    EXPECT_EQ(slow.Kind, OutcomeKind::Ok);
    EXPECT_GE(slow.Milliseconds, 290.0);
    std::ifstream in(log, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (std::string_view(GetParam().name) == "Hislip") {
        EXPECT_NE(text.find("< Event: VI_EVENT_SERVICE_REQ (Status: 0)"), std::string::npos) << text;
        EXPECT_EQ(text.find("polled from now on"), std::string::npos) << text;
    } else {
        EXPECT_EQ(text.find("Event"), std::string::npos) << text;
    }
}

TEST_P(IEEEInstsim, WithoutAClearCommandEverySecondWaitIsRealToo) {
    Start();
    setup.ClearCommand = "";
    EXPECT_GE(Run(0, ":SLOW").Milliseconds, 290.0);
    const CommandOutcome second = Run(0, ":SLOW");
    EXPECT_GE(second.Milliseconds, 290.0); // not ended at once by the first completion's bit
    EXPECT_EQ(second.Kind, OutcomeKind::Ok);
    // The event register was read whole after each completion: a later answer is its own.
    EXPECT_EQ(ieee.QueryCommand(0, "*IDN?").Answer, "Veltmark,TST,1,1");
}

TEST_P(IEEEInstsim, NoOpcFinishesTheLineAfterTheWrite) {
    Start();
    setup.NoOpc = true;
    EXPECT_EQ(Run(0, ":FAST").Kind, OutcomeKind::Ok);
}

TEST_P(IEEEInstsim, ABlockQueryGivesItsDataWhole) {
    Start();
    const QueryResult block = ieee.QueryBlock(0, ":TRAC?");
    EXPECT_EQ(block.Answer.size(), 40U);
    const QueryResult idn = ieee.QueryCommand(0, "*IDN?");
    EXPECT_EQ(idn.Answer, "Veltmark,TST,1,1");
    EXPECT_GT(idn.Milliseconds, 0.0);
}

TEST_P(IEEEInstsim, ALinkDroppedMidCommandIsAVisaErrorNotAHang) {
    // Init writes three messages; the clear command and the command are the fourth and fifth, and
    // the link goes when the next message arrives.
    Start({"--drop-after", "5"});
    const CommandOutcome line = Run(0, ":SLOW");
    EXPECT_EQ(line.Kind, OutcomeKind::VisaError);
    EXPECT_NE(line.ErrorDetail.find(": VI_ERROR_CONN_LOST (0xBFFF00A6)"), std::string::npos)
        << line.ErrorDetail;
    EXPECT_TRUE(instruments[0].LinkLost);
    EXPECT_FALSE(instruments[0].Opened);
}

TEST_P(IEEEInstsim, SevenInstrumentsInOneTestCase) {
    Start({}, 7);
    for (size_t i = 0; i < 7; ++i) {
        const CommandOutcome line = Run(i, i % 2 ? ":FAST" : ":BAD");
        EXPECT_EQ(line.Kind, i % 2 ? OutcomeKind::Ok : OutcomeKind::ScpiError) << i << line.ErrorDetail;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, IEEEInstsim,
                         ::testing::Values(Transport{"Socket", "::SOCKET"}, Transport{"Vxi11", "::inst"},
                                           Transport{"Hislip", "::hislip"}, Transport{"Serial", "ASRL"}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zep
