// zep-cli run against a power meter of the test's own on a raw socket, whose log of received messages
// shows what reached it: an answer that is no number leaves its line, the limits that judge it and what
// is calculated from it without a value and nothing passed; a value line carries the verdict and bounds
// of its limits in the JSON file and the results store; a stop while a query or an input box waits
// starts no later line; a shell command that fails or is killed is an error naming why.
#include "LoopbackServers.h"
#include "RunFiles.h"
#include "WaitFor.h"

#include "common/Sockets.h"
#include "results/StoreConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zep::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const Identification = "Veltmark,PMX,200001/001,1.0";

// The meter's answers to the queries of the test (the text without its line end; nothing: it never
// answers), with what any instrument answers: identification, options, a status byte and event
// register that report every operation complete, an empty error queue. Units of one message are
// answered together, joined by ";", as an instrument does.
LineHandler Meter(std::map<std::string, std::optional<std::string>> answers) {
    answers.insert({{"*IDN?", Identification},
                    {"*OPT?", "0"},
                    {"*STB?", "96"},
                    {"*ESR?", "1"},
                    {"*OPC?", "1"},
                    {"SYST:ERR?", "0,\"No error\""}});
    return [answers](const std::string& message) -> std::string {
        std::string reply;
        bool any = false;
        for (size_t from = 0; from <= message.size();) {
            const size_t to = std::min(message.find(';', from), message.size());
            std::string unit = message.substr(from, to - from);
            while (!unit.empty() && (unit.back() == '\r' || unit.back() == ' '))
                unit.pop_back();
            from = to + 1;
            const auto found = answers.find(unit);
            if (found == answers.end()) continue;
            if (!found->second) return {};
            reply += (any ? ";" : "") + *found->second;
            any = true;
        }
        return any ? reply + "\n" : std::string();
    };
}

// The server takes one connection at a time: once it has answered one of this test's own, zep-cli's
// connection has ended and every message it sent is in the log. (The stop tests that use it are
// POSIX only.)
[[maybe_unused]] bool LogComplete(std::uint16_t port) {
    const int s = net::OpenSocket(AF_INET, SOCK_STREAM);
    if (s < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool answered = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(s, "*IDN?\n", 6, net::NoSignal) == 6) {
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd entry = net::PollEntry(s, POLLIN);
            if (net::Poll(&entry, 1, 100) <= 0) continue;
            char buffer[256];
            const auto n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        answered = answer.find('\n') != std::string::npos;
    }
    net::CloseSocket(s);
    return answered;
}

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The number a value shows: a JSON number, or a text that is one number and nothing else.
std::optional<double> NumberIn(const Json& value) {
    if (value.kind == Json::Kind::Number) return value.number;
    if (value.kind != Json::Kind::String || value.text.empty()) return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(value.text.c_str(), &end);
    if (end != value.text.c_str() + value.text.size()) return std::nullopt;
    return number;
}

// A bound as the JSON file gives it: a number, null, or "<missing>" when the member is not there.
std::string Bound(const Json& line, const std::string& key) {
    if (std::find(line.keys.begin(), line.keys.end(), key) == line.keys.end()) return "<missing>";
    const Json& bound = line[key];
    if (bound.IsNull()) return "null";
    if (bound.kind != Json::Kind::Number) return "<not a number>";
    return ::testing::PrintToString(bound.number);
}

std::string StoredBound(const SqlValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return "null";
    if (const auto number = NumberOf(value)) return ::testing::PrintToString(*number);
    return "<not a number>";
}

std::string SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

class RunVerdict : public RunFixture {
  protected:
    void SetUp() override {
        RunFixture::SetUp();
        // A run stores its results in the default store unless told otherwise: the test's own folder.
        environment_.push_back("XDG_DATA_HOME=" + Path("data"));
        WriteSettings("OPCTimeout=3\n");
    }
    // A test set of one test, "Case", with these case lines.
    void WriteCase(const std::string& lines) {
        testSet_ = dir_ / "Verdicts.ZEP_SET";
        std::ofstream(testSet_) << "Verdicts\n>Case|One case\n";
        std::ofstream(dir_ / "Case.ZEP_CASE") << lines;
    }
    const Json& LineOf(const RunFiles& files, const std::string& label) const {
        static const Json none;
        const Json* line = files.Line(label);
        EXPECT_NE(line, nullptr) << label << " is not in the JSON file\n" << files.jsonText;
        return line ? *line : none;
    }
};

// --- Answers that are no number ---------------------------------------------------------------------

// Two limits that contradict each other: for any number exactly one passes, so nothing passes only when
// neither has a number to judge.
const char* const AnswerCase = R"(NEED|PMX|Meter
BLOCK|B|Answer table
B|Meter|:MEAS1? <M1>|Reading|IsdBm|0.00
B|Limit|M1 > 10|Above ten
B|Limit|M1 < 10|Below ten
B|Calculator|F = M1 * 2|Double|IsdBm|0.00
)";

struct AnswerRow {
    const char* name;
    const char* answer;
};
void PrintTo(const AnswerRow& row, std::ostream* out) {
    *out << row.name << " \"" << row.answer << "\"";
}

class RunAnswer : public RunVerdict, public ::testing::WithParamInterface<AnswerRow> {
  protected:
    RunFiles RunWithAnswer(const std::string& answer) {
        SocketServer meter(Meter({{":MEAS1?", answer}}));
        WriteDeviceCache({"TCPIP0::127.0.0.1::" + std::to_string(meter.Port()) + "::SOCKET"});
        WriteCase(AnswerCase);
        RunFiles files = Run("Case");
        EXPECT_TRUE(Logged(meter.Lines(), ":MEAS1?")) << "the query never reached the meter\n"
                                                      << files.run.err;
        return files;
    }
};

class RunAnswerNotANumber : public RunAnswer {};

TEST_P(RunAnswerNotANumber, LeavesNoValueAndNothingPasses) {
    const RunFiles files = RunWithAnswer(GetParam().answer);
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    const Json& reading = LineOf(files, "Reading");
    EXPECT_EQ(reading["errorText"].Str(), "ANSWER ERROR") << reading["errorDetail"].Str();
    EXPECT_EQ(reading["verdict"].Str(), "error");
    EXPECT_TRUE(reading["value"].IsNull()) << "value " << reading["value"].Str();
    for (const char* label : {"Above ten", "Below ten"}) {
        const Json& limit = LineOf(files, label);
        EXPECT_EQ(limit["verdict"].Str(), "error") << label;
        EXPECT_NE(limit["errorDetail"].Str().find("M1"), std::string::npos)
            << label << ": the detail \"" << limit["errorDetail"].Str() << "\" does not name M1";
    }
    const Json& twice = LineOf(files, "Double");
    EXPECT_EQ(twice["verdict"].Str(), "error");
    EXPECT_TRUE(twice["value"].IsNull()) << "value " << twice["value"].Str();
    EXPECT_EQ(files.jsonText.find("\"passed\""), std::string::npos) << files.jsonText;
    for (const auto& [name, outcome] : JUnitOutcomes(files.junit))
        EXPECT_NE(outcome, "passed") << name << "\n" << files.junit;
}

const AnswerRow NotANumberRows[] = {
    {"ValueWithAnotherUnit", "1.5 V"},
    {"DecimalComma", "1,5"},
    {"ValueAndText", "1.5,OK"},
    {"TwoNumbers", "1 2"},
    {"NotANumber", "nan"},
    {"Block", "#15hello"},
    {"Empty", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, RunAnswerNotANumber, ::testing::ValuesIn(NotANumberRows),
                         [](const auto& param) { return std::string(param.param.name); });

class RunAnswerNumber : public RunAnswer {};

// Answers that are 12, in the forms an instrument may write it: the limits judge it, one passes.
TEST_P(RunAnswerNumber, IsJudgedByTheLimits) {
    const RunFiles files = RunWithAnswer(GetParam().answer);
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    EXPECT_EQ(files.json["verdict"].Str(), "failed");
    const Json& reading = LineOf(files, "Reading");
    EXPECT_EQ(reading["errorText"].Str(), "(OK)") << reading["errorDetail"].Str();
    EXPECT_EQ(NumberIn(reading["value"]), 12.0) << "value " << reading["value"].Str();
    EXPECT_EQ(reading["verdict"].Str(), "failed") << "one of the limits that judge it failed";
    EXPECT_EQ(LineOf(files, "Above ten")["verdict"].Str(), "passed");
    EXPECT_EQ(LineOf(files, "Below ten")["verdict"].Str(), "failed");
    const Json& twice = LineOf(files, "Double");
    EXPECT_EQ(twice["verdict"].Str(), "passed") << twice["errorDetail"].Str();
    EXPECT_EQ(NumberIn(twice["value"]), 24.0) << "value " << twice["value"].Str();
}

const AnswerRow NumberRows[] = {
    {"Plain", "12"},
    {"Exponent", "+1.20E+01"},
    {"WithItsOwnUnit", "12 dBm"},
};

INSTANTIATE_TEST_SUITE_P(Table, RunAnswerNumber, ::testing::ValuesIn(NumberRows),
                         [](const auto& param) { return std::string(param.param.name); });

// --- Limits and their bounds ------------------------------------------------------------------------

// One value line per block, each judged by one Limit line in its own form.
const char* const LimitCase = R"(NEED|PMX|Meter
BLOCK|One|One-sided limit
BLOCK|Infix|Two-sided limit
BLOCK|Function|Two-sided limit as a function
One|Meter|:MEAS1? <M1>|One-sided|IsdBm|0.00
One|Limit|M1 < 10|Below ten
Infix|Meter|:MEAS1? <M1>|Infix|IsdBm|0.00
Infix|Limit|5 < M1 and M1 < 10|Between, infix
Function|Meter|:MEAS1? <M1>|Function|IsdBm|0.00
Function|Limit|and(5 < M1; M1 < 10)|Between, function
)";

struct LimitForm {
    const char* line;  // the value line
    const char* limit; // the Limit line that judges it
    const char* low;   // its bounds as printed
    const char* high;
};

const LimitForm LimitForms[] = {
    {"One-sided", "Below ten", "null", "10"},
    {"Infix", "Between, infix", "5", "10"},
    {"Function", "Between, function", "5", "10"},
};

struct LimitRow {
    const char* name;
    const char* answer;
    const char* verdict; // of each value line and its limit
};
void PrintTo(const LimitRow& row, std::ostream* out) {
    *out << row.name;
}

class RunLimitForms : public RunVerdict, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(RunLimitForms, GiveTheValueLineItsVerdictAndBounds) {
    const LimitRow& row = GetParam();
    try {
        OpenSqlite(Path("probe.sqlite"));
    } catch (const StoreError& error) {
        GTEST_SKIP() << "no SQLite support: " << error.what();
    }
    const std::string store = Path("results.sqlite");
    SocketServer meter(Meter({{":MEAS1?", row.answer}}));
    WriteDeviceCache({"TCPIP0::127.0.0.1::" + std::to_string(meter.Port()) + "::SOCKET"});
    WriteCase(LimitCase);
    std::vector<std::string> command = Command("Case");
    command.insert(command.end(), {"--results", store});
    const RunFiles files = Collect(RunChild(command, Options(), 90000));
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    const bool passes = std::string(row.verdict) == "passed";
    EXPECT_EQ(files.run.exitCode, passes ? 0 : 1) << files.run.err;
    EXPECT_EQ(files.json["verdict"].Str(), row.verdict);

    std::unique_ptr<StoreConnection> db;
    try {
        db = OpenSqlite(store);
    } catch (const StoreError& error) {
        FAIL() << "the results store cannot be opened: " << error.what();
    }
    for (const LimitForm& form : LimitForms) {
        SCOPED_TRACE(form.line);
        const Json& line = LineOf(files, form.line);
        EXPECT_EQ(line["verdict"].Str(), row.verdict)
            << line["errorText"].Str() << " " << line["errorDetail"].Str();
        EXPECT_EQ(NumberIn(line["value"]), std::strtod(row.answer, nullptr))
            << "value " << line["value"].Str();
        EXPECT_EQ(Bound(line, "limitLow"), form.low);
        EXPECT_EQ(Bound(line, "limitHigh"), form.high);
        const Json& limit = LineOf(files, form.limit);
        EXPECT_EQ(limit["verdict"].Str(), row.verdict)
            << form.limit << ": " << limit["errorText"].Str() << " " << limit["errorDetail"].Str();

        std::vector<SqlRow> rows;
        try {
            rows =
                db->Query("SELECT verdict, limit_low, limit_high FROM lines WHERE label = $1", {form.line});
        } catch (const StoreError& error) {
            ADD_FAILURE() << "the lines of the store cannot be read: " << error.what();
            continue;
        }
        ASSERT_EQ(rows.size(), 1U) << "one row of the value line in the store";
        EXPECT_EQ(TextOf(rows[0][0]).value_or("<null>"), row.verdict);
        EXPECT_EQ(StoredBound(rows[0][1]), form.low);
        EXPECT_EQ(StoredBound(rows[0][2]), form.high);
    }
}

const LimitRow LimitRows[] = {
    {"OutOfBounds", "12", "failed"},
    {"WithinBounds", "7", "passed"},
};

INSTANTIATE_TEST_SUITE_P(Table, RunLimitForms, ::testing::ValuesIn(LimitRows),
                         [](const auto& param) { return std::string(param.param.name); });

// --- A stop while a line waits ----------------------------------------------------------------------

class RunStopWaiting : public RunVerdict, public ::testing::WithParamInterface<int> {
  protected:
    [[maybe_unused]] void ExpectStoppedAtReading(const RunFiles& files, const char* next) const;
};

// A run stopped while its Reading line waited: the files are written and agree, the run ends 1 and
// stopped, the Reading line is aborted with no value (not even the part of an answer read before the
// stop), and the line after it did not run.
[[maybe_unused]] void RunStopWaiting::ExpectStoppedAtReading(const RunFiles& files, const char* next) const {
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead) << "no JSON file after the stop";
    EXPECT_EQ(files.run.exitCode, 1);
    EXPECT_EQ(files.json["stopped"].boolean, true);
    const Json& reading = LineOf(files, "Reading");
    EXPECT_EQ(reading["verdict"].Str(), "aborted")
        << reading["errorText"].Str() << " " << reading["errorDetail"].Str();
    EXPECT_EQ(reading["state"].Str(), "aborted");
    EXPECT_TRUE(reading["value"].IsNull()) << "value " << reading["value"].Str();
    const Json& after = LineOf(files, next);
    EXPECT_EQ(after["state"].Str(), "not run");
    EXPECT_EQ(after["verdict"].Str(), "not run");
}

// The meter never answers the query; the stop comes once it has the query. The command after it must
// not reach the meter.
TEST_P(RunStopWaiting, DuringAQueryTheMeterDoesNotAnswer) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals";
#else
    SocketServer meter(Meter({{":MEAS1?", std::nullopt}}));
    WriteDeviceCache({"TCPIP0::127.0.0.1::" + std::to_string(meter.Port()) + "::SOCKET"});
    WriteCase(R"(NEED|PMX|Meter
BLOCK|B|Stalled query
B|Meter|:MEAS1? <M1>|Reading|IsdBm|0.00
B|Meter|:OUTP ON|Output on
)");
    ChildProcess run;
    ASSERT_TRUE(run.Start(Command("Case"), Options())) << run.Error();
    const bool asked = WaitFor([&] { return Logged(meter.Lines(), ":MEAS1?") || !run.Running(); }, 60s) &&
                       Logged(meter.Lines(), ":MEAS1?");
    const auto seen = std::chrono::steady_clock::now();
    if (asked) run.Signal(GetParam());
    const auto signalled = std::chrono::steady_clock::now();
    const RunFiles files = Finish(run, 30000);
    ASSERT_TRUE(asked) << "the query never reached the meter\n" << files.run.err;
    // The query's read gives up after 2 s; a stop after that rightly lets the next line run.
    if (signalled - seen > 1500ms) GTEST_SKIP() << "the signal came too late to fall within the query";
    ASSERT_TRUE(LogComplete(meter.Port())) << "the meter could not be reached after the run";
    const std::vector<std::string> received = meter.Lines();
    EXPECT_FALSE(Logged(received, ":OUTP"))
        << "the command after the stop reached the meter: " << ::testing::PrintToString(received);
    ExpectStoppedAtReading(files, "Output on");
#endif
}

// A simulated query asks for its answer on standard input, a FIFO the test holds open. It writes the
// first character of an answer and no line end: once zep-cli has read that character the input box is
// open, and the stop comes there. The command after it must not run.
TEST_P(RunStopWaiting, InAnInputBox) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals and FIFOs";
#else
    const fs::path marker = dir_ / "marker";
    WriteCase("NEED|PMX|Meter\n"
              "BLOCK|B|Input box\n"
              "B|Meter|:MEAS1? <M1>|Reading|IsdBm|0.00\n"
              "B|DOSCommand|touch '" +
              marker.string() + "'|Marker\n");
    const std::string fifo = Path("input");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "1", 1), 1);
    std::vector<std::string> command{"/bin/sh", "-c", "exec \"$@\" < \"$ZEP_TEST_INPUT\"", "sh"};
    const std::vector<std::string> cli = Command("Case", true);
    command.insert(command.end(), cli.begin(), cli.end());
    environment_.push_back("ZEP_TEST_INPUT=" + fifo);
    ChildProcess run;
    ASSERT_TRUE(run.Start(command, Options())) << run.Error();
    const auto unread = [&] {
        int bytes = -1;
        return ::ioctl(writer, FIONREAD, &bytes) == 0 ? bytes : -1;
    };
    const bool asking = WaitFor([&] { return unread() == 0 || !run.Running(); }, 60s) && unread() == 0;
    if (asking) run.Signal(GetParam());
    const RunFiles files = Finish(run, 30000);
    ::close(writer);
    ASSERT_TRUE(asking) << "the run never read an answer\n" << files.run.err;
    EXPECT_FALSE(fs::exists(marker)) << "the command after the stop ran";
    ExpectStoppedAtReading(files, "Marker");
#endif
}

INSTANTIATE_TEST_SUITE_P(Signals, RunStopWaiting, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& param) { return SignalName(param.param); });

// --- Shell commands ---------------------------------------------------------------------------------

struct ShellRow {
    const char* name;
    const char* command;
    const char* verdict;
    const char* pattern; // what the error detail names, or the value holds when it passes
};
void PrintTo(const ShellRow& row, std::ostream* out) {
    *out << row.name;
}

class RunShellCommand : public RunVerdict, public ::testing::WithParamInterface<ShellRow> {};

TEST_P(RunShellCommand, EndsWithTheVerdictItsStatusGives) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX shell";
#else
    const ShellRow& row = GetParam();
    WriteDeviceCache({});
    WriteCase(std::string("BLOCK|B|Shell command\nB|DOSCommand|") + row.command + "|Command|IsString\n");
    const RunFiles files = Run("Case");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    const Json& line = LineOf(files, "Command");
    const bool passes = std::string(row.verdict) == "passed";
    EXPECT_EQ(line["verdict"].Str(), row.verdict)
        << line["errorText"].Str() << " " << line["errorDetail"].Str();
    EXPECT_EQ(files.run.exitCode, passes ? 0 : 1);
    const std::regex pattern(row.pattern, std::regex::icase);
    if (passes) {
        EXPECT_TRUE(std::regex_search(line["value"].Str(), pattern)) << "value " << line["value"].Str();
    } else {
        EXPECT_NE(line["errorText"].Str(), "(OK)");
        EXPECT_TRUE(std::regex_search(line["errorDetail"].Str(), pattern))
            << "the detail \"" << line["errorDetail"].Str() << "\" does not match /" << row.pattern << "/";
    }
#endif
}

// The shell that runs the line is what the signal kills, so no shell in between turns it into a status.
const ShellRow ShellRows[] = {
    {"ExitStatus", "exit 7", "error", "(^|[^0-9])7([^0-9]|$)"},
    {"KilledBySignal", "kill -9 $$", "error", "signal 9|SIGKILL"},
    {"NoSuchProgram", "zep-no-such-program-here", "error", "127|not found"},
    {"Succeeds", "echo hello", "passed", "hello"},
};

INSTANTIATE_TEST_SUITE_P(Table, RunShellCommand, ::testing::ValuesIn(ShellRows),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zep::test
