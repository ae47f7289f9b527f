// zep-cli run with the built-in VISA against zep-instsim's fault options, over raw sockets, VXI-11,
// HiSLIP and serial lines:
// the line an instrument fault hits is an error naming the failed operation and has no value, nothing
// later takes a stale or foreign answer, the run goes on (or stops with StopOnBlockError), and the
// report, JUnit and JSON files agree. Also the simulator ended mid-run, an event status register of
// two digits, and a run stopped by SIGINT or SIGTERM.
#include "RunFiles.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>

namespace zep::test {
namespace {

const char* const Identification = "Veltmark,PMX,200001/001,1.0";

// Every value a line shows is its own answer, never another line's or an earlier one; what depends on a
// query that has no value is an error itself.
void ExpectOwnValues(const RunFiles& files) {
    const std::map<std::string, double> numbers{
        {"Fetched power", -12.5}, {"Measured power", -7.25}, {"Margin", -7.25 + 50}};
    for (const auto& [label, expected] : numbers) {
        const Json* line = files.Line(label);
        if (!line || (*line)["value"].IsNull()) continue;
        const std::string value = (*line)["value"].Str();
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        EXPECT_TRUE(end != value.c_str() && std::abs(number - expected) < 1e-9)
            << label << " shows " << value << ", its own answer gives " << expected;
    }
    if (const Json* identity = files.Line("Identity"); identity && !(*identity)["value"].IsNull()) {
        EXPECT_EQ((*identity)["value"].Str(), Identification);
    }
    const Json* measured = files.Line("Measured power");
    if (measured && (*measured)["value"].IsNull() && (*measured)["state"].Str() != "not run") {
        for (const char* dependent : {"Margin", "Power above -50 dBm"}) {
            const Json* line = files.Line(dependent);
            if (!line || (*line)["state"].Str() == "not run") continue;
            EXPECT_EQ((*line)["verdict"].Str(), "error")
                << dependent << " used a P the failed query did not give";
        }
        if (const Json* margin = files.Line("Margin")) {
            EXPECT_TRUE((*margin)["value"].IsNull());
        }
    }
}

// One row of the fault table: zep-instsim's fault options, the line they hit and what its detail says
// on each transport (nothing: the row is left out there).
struct FaultRow {
    const char* name;
    std::vector<std::string> options;
    const char* line;
    std::optional<std::string> socket;
    std::optional<std::string> vxi11;
    std::optional<std::string> hislip;
    std::optional<std::string> serial;
    // false: the instrument answered, but nothing usable; the details are then text the detail holds
    bool visaError = true;

    const std::optional<std::string>& Detail(Transport transport) const {
        switch (transport) {
        case Transport::Vxi11:
            return vxi11;
        case Transport::Hislip:
            return hislip;
        case Transport::Serial:
            return serial;
        default:
            return socket;
        }
    }
};

// Rows left out:
// - stall and garbage on a plain command: it gets no answer, so there is nothing to hold back or
//   garble; what it leaves waiting is its completion, which is the never-complete row.
// - never-complete on the query, the status byte and the error query: only operations complete;
//   answers are not held back by it.
// - garbage on the status byte over VXI-11 and HiSLIP: device_readstb and AsyncStatusResponse carry it
//   as a number; there is no text to garble, and any byte would be a valid status.
// - on a serial line the status byte and the error queue are queries, as on a raw socket, and the
//   operation-complete wait polls as there: stalls on them and never-complete add only time over the
//   socket rows and the serial StallOnQuery row.
// - stall on the error query over HiSLIP: the same read time-out as its StallOnQuery row.
// Stalls are longer than any read time-out; a status-byte read that times out may also end as the
// bounded operation-complete wait.
const std::string StatusByteTimedOut =
    VisaDetail("read status byte", "VI_ERROR_TMO") + "|operation-complete wait: no completion after 3 s";

const std::vector<FaultRow>& FaultRows() {
    static const std::vector<FaultRow> rows{
        // A raw socket takes the command whole before the simulator closes it: the status-byte read
        // after it is the first to find the connection gone. Over VXI-11 the write's own reply is
        // missing; over HiSLIP the request for the status byte finds the channels closed, and on a
        // serial line its query finds the terminal hung up.
        {"DropOnCommand",
         {"--drop-after", "0", "--fault-header", ":CONF:POW"},
         "Configure",
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST"),
         VisaDetail("write \":CONF:POW 5;*OPC\"", "VI_ERROR_CONN_LOST"),
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST"),
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST")},
        {"DropOnQuery",
         {"--drop-after", "0", "--fault-header", ":MEAS:POW?"},
         "Measured power",
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_CONN_LOST"),
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_CONN_LOST"),
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_CONN_LOST"),
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_CONN_LOST")},
        {"DropOnStatusByte",
         {"--drop-after", "0", "--fault-header", "*STB?"},
         "Configure",
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST"),
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST"),
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST"),
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST")},
        {"DropOnErrorQuery",
         {"--drop-after", "0", "--fault-header", "SYST:ERR?"},
         "Configure",
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_CONN_LOST"),
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_CONN_LOST"),
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_CONN_LOST"),
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_CONN_LOST")},
        {"StallOnQuery",
         {"--stall", "15000", "--fault-header", ":MEAS:POW?"},
         "Measured power",
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_TMO"),
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_TMO"),
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_TMO"),
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_TMO")},
        // Over HiSLIP the held status byte is the asynchronous channel's, read when the service request
        // comes.
        {"StallOnStatusByte",
         {"--stall", "15000", "--fault-header", "*STB?"},
         "Configure",
         StatusByteTimedOut,
         StatusByteTimedOut,
         StatusByteTimedOut,
         std::nullopt},
        {"StallOnErrorQuery",
         {"--stall", "15000", "--fault-header", "SYST:ERR?"},
         "Configure",
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_TMO"),
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_TMO"),
         std::nullopt,
         std::nullopt},
        // Random bytes where a number is due: no value, whatever the error text says.
        {"GarbageOnQuery",
         {"--garbage", "--fault-header", ":MEAS:POW?"},
         "Measured power",
         "",
         "",
         "",
         "",
         false},
        // Seed 1 garbles the first status byte into bytes that are no number.
        {"GarbageOnStatusByte",
         {"--garbage", "--fault-header", "*STB?"},
         "Configure",
         VisaDetail("read status byte", "VI_ERROR_IO"),
         std::nullopt,
         std::nullopt,
         VisaDetail("read status byte", "VI_ERROR_IO")},
        // An error-queue answer that cannot be read tells nothing about the line: never "(OK)".
        {"GarbageOnErrorQuery",
         {"--garbage", "--fault-header", "SYST:ERR?"},
         "Configure",
         "SYST:ERR?",
         "SYST:ERR?",
         "SYST:ERR?",
         "SYST:ERR?",
         false},
        // Over HiSLIP no service request comes: the wait for it ends at the bound all the same.
        {"NeverCompleteCommand",
         {"--never-complete", "--fault-header", ":CONF:POW"},
         "Configure",
         "operation-complete wait: no completion after 3 s",
         "operation-complete wait: no completion after 3 s",
         "operation-complete wait: no completion after 3 s",
         std::nullopt},
    };
    return rows;
}

struct FaultCase {
    Transport transport;
    const FaultRow* row;
    std::string detail;
};

void PrintTo(const FaultCase& faultCase, std::ostream* out) {
    PrintTo(faultCase.transport, out);
    *out << " " << faultCase.row->name;
}

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases;
    for (const FaultRow& row : FaultRows())
        for (const Transport transport : AvailableTransports())
            if (const auto& detail = row.Detail(transport)) cases.push_back({transport, &row, *detail});
    return cases;
}

class RunFault : public RunFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RunFault, TheLineItHitsIsAnErrorAndTheRunGoesOn) {
    const FaultCase& param = GetParam();
    // The operation-complete wait is bounded, so never-complete ends within seconds.
    WriteSettings("OPCTimeout=3\n");
    ASSERT_NO_FATAL_FAILURE(StartSimulator(param.transport, param.row->options));
    const RunFiles files = Run("Faults");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    EXPECT_EQ(files.json["test"].Str(), "Faults");

    const std::string label = param.row->line;
    if (param.row->visaError) {
        ExpectVisaError(files, label, param.detail);
    } else {
        const Json* line = files.Line(label);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ((*line)["verdict"].Str(), "error") << label;
        EXPECT_TRUE((*line)["value"].IsNull()) << label << " has the value " << (*line)["value"].Str();
        EXPECT_NE((*line)["errorText"].Str(), "(OK)");
        EXPECT_NE((*line)["errorDetail"].Str().find(param.detail), std::string::npos)
            << label << ": detail \"" << (*line)["errorDetail"].Str() << "\" does not name " << param.detail;
    }
    // What came before the line it hits was untouched.
    if (label == "Measured power") {
        ExpectPassed(files, "Configure");
        ExpectPassed(files, "Fetched power");
    }
    ExpectOwnValues(files);
    for (const char* caption : {"Measure power", "Identify meter"}) {
        const Json* block = files.Block(caption);
        ASSERT_NE(block, nullptr) << caption;
        EXPECT_EQ((*block)["state"].Str(), "done") << caption << ": without StopOnBlockError the run goes on";
    }
    EXPECT_EQ((*files.Block("Measure power"))["verdict"].Str(), "error");
    EXPECT_EQ(files.json["stopped"].boolean, false);
}

INSTANTIATE_TEST_SUITE_P(Table, RunFault, ::testing::ValuesIn(FaultCases()), [](const auto& param) {
    return std::string(TransportName(param.param.transport)) + "_" + param.param.row->name;
});

class RunFaultTransport : public RunFixture, public ::testing::WithParamInterface<Transport> {};

TEST_P(RunFaultTransport, StopOnBlockErrorAbortsTheBlockAndSkipsTheRest) {
    WriteSettings("OPCTimeout=3\nStopOnBlockError=1\n");
    ASSERT_NO_FATAL_FAILURE(
        StartSimulator(GetParam(), {"--drop-after", "0", "--fault-header", ":MEAS:POW?"}));
    const RunFiles files = Run("Faults");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    ExpectPassed(files, "Configure");
    ExpectPassed(files, "Fetched power");
    ExpectVisaError(files, "Measured power", VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_CONN_LOST"));
    for (const char* label : {"Margin", "Power above -50 dBm", "Identity"}) {
        const Json* line = files.Line(label);
        ASSERT_NE(line, nullptr) << label;
        EXPECT_EQ((*line)["state"].Str(), "not run") << label;
        EXPECT_EQ((*line)["verdict"].Str(), "not run") << label;
        EXPECT_TRUE((*line)["value"].IsNull()) << label;
    }
    const Json& measure = *files.Block("Measure power");
    EXPECT_EQ(measure["state"].Str(), "aborted");
    const Json& identify = *files.Block("Identify meter");
    EXPECT_EQ(identify["state"].Str(), "not run");
    EXPECT_EQ(identify["verdict"].Str(), "not run");
    EXPECT_EQ(identify["loops"].number, 0);
    EXPECT_NE(identify["message"].Str(), "") << "why the block did not run";
    EXPECT_NE(files.json["verdict"].Str(), "passed");
}

TEST_P(RunFaultTransport, SimulatorEndedDuringALongCommand) {
    // The calibration takes a minute; the wait for it must outlast the moment the simulator goes.
    WriteSettings("OPCTimeout=120\n");
    ASSERT_NO_FATAL_FAILURE(StartSimulator(GetParam(), {"--trace"}));
    ChildProcess run;
    ASSERT_TRUE(run.Start(Command("Killed"), Options())) << run.Error();
    bool calibrating = false;
    WaitFor(
        [&] {
            calibrating = simulator_.Log().find("<- :CAL") != std::string::npos;
            return calibrating || !run.Running();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    ASSERT_TRUE(calibrating) << "the calibration never reached the simulator\n"
                             << simulator_.Log() << run.Stderr();
    simulator_.Stop();
    ASSERT_TRUE(run.Wait(60000)) << "the run did not end after the simulator went";
    ChildResult result;
    result.exitCode = run.ExitCode();
    result.out = run.Stdout();
    result.err = run.Stderr();
    const RunFiles files = Collect(result);
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    ExpectPassed(files, "Configure");
    // The write's own reply may be what finds the link gone, when the simulator ends as it answers;
    // over HiSLIP the wait for the service request finds it.
    ExpectVisaError(files, "Calibrate",
                    VisaDetail("read status byte", "VI_ERROR_CONN_LOST") + "|" +
                        VisaDetail("write \":CAL;*OPC\"", "VI_ERROR_CONN_LOST") +
                        (GetParam() == Transport::Hislip
                             ? "|" + VisaDetail("wait for service request", "VI_ERROR_CONN_LOST")
                             : std::string()));
    // The link is gone for the lines after it too; how that is found out may differ.
    ExpectVisaError(files, "Measured power", ".+");
    const Json* margin = files.Line("Margin");
    ASSERT_NE(margin, nullptr);
    EXPECT_EQ((*margin)["verdict"].Str(), "error");
    EXPECT_TRUE((*margin)["value"].IsNull());
}

TEST_P(RunFaultTransport, AnEventRegisterOfTwoDigitsLeavesEveryAnswerItsOwn) {
    WriteSettings("OPCTimeout=3\n");
    ASSERT_NO_FATAL_FAILURE(StartSimulator(GetParam(), {}));
    const RunFiles files = Run("EventRegister");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1); // the bad command
    const Json* bad = files.Line("Bad command");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ((*bad)["errorText"].Str(), "SCPI ERROR");
    EXPECT_NE((*bad)["errorDetail"].Str().find("-113"), std::string::npos) << (*bad)["errorDetail"].Str();
    const struct {
        const char* label;
        const char* value;
    } answers[] = {{"Identity", Identification}, {"Fetched power", "-12.5"}, {"Measured power", "-7.25"}};
    for (const auto& answer : answers) {
        ExpectPassed(files, answer.label);
        const Json* line = files.Line(answer.label);
        ASSERT_NE(line, nullptr);
        const std::string value = (*line)["value"].Str();
        if (answer.label == std::string("Identity")) {
            EXPECT_EQ(value, answer.value);
        } else {
            EXPECT_DOUBLE_EQ(std::strtod(value.c_str(), nullptr), std::strtod(answer.value, nullptr))
                << answer.label << " shows " << value;
        }
    }
    ExpectPassed(files, "Configure");
}

INSTANTIATE_TEST_SUITE_P(Transports, RunFaultTransport, ::testing::ValuesIn(AvailableTransports()),
                         [](const auto& param) { return std::string(TransportName(param.param)); });

class RunStopped : public RunFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RunStopped, TheRunningBlockIsAbortedTheRestNotRunAndTheFilesWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals";
#endif
    WriteSettings("");
    ChildProcess run;
    ASSERT_TRUE(run.Start(Command("Stop", true), Options())) << run.Error();
    // The message line comes just before the long wait.
    ASSERT_TRUE(run.WaitForStderr(
        [](const std::string& err) { return err.find("waiting now") != std::string::npos; }, 60000))
        << run.Stderr();
    run.Signal(GetParam());
    ASSERT_TRUE(run.Wait(60000)) << "the run did not stop";
    ChildResult result;
    result.exitCode = run.ExitCode();
    result.out = run.Stdout();
    result.err = run.Stderr();
    const RunFiles files = Collect(result);
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    EXPECT_EQ(files.json["verdict"].Str(), "aborted");
    EXPECT_EQ(files.json["stopped"].boolean, true);
    const Json* first = files.Block("Long wait");
    const Json* second = files.Block("After the wait");
    ASSERT_TRUE(first && second) << files.jsonText;
    EXPECT_EQ((*first)["state"].Str(), "aborted");
    EXPECT_EQ((*first)["verdict"].Str(), "aborted");
    EXPECT_EQ((*second)["state"].Str(), "not run");
    EXPECT_EQ((*second)["verdict"].Str(), "not run");
    const auto lines = (*first)["lines"].items;
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0]["state"].Str(), "done");
    // The signal may come before the wait has begun.
    EXPECT_TRUE(lines[1]["state"].Str() == "aborted" || lines[1]["state"].Str() == "not run")
        << "the wait that was stopped: " << lines[1]["state"].Str();
    EXPECT_EQ(lines[2]["state"].Str(), "not run");
    EXPECT_EQ(JUnitOutcomes(files.junit)["After the wait"], "skipped");
    EXPECT_EQ(files.report.find("second block"), std::string::npos) << files.report;
}

INSTANTIATE_TEST_SUITE_P(Signals, RunStopped, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& param) { return param.param == SIGINT ? "SIGINT" : "SIGTERM"; });

} // namespace
} // namespace zep::test
