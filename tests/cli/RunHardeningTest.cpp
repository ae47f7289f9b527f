// zep-cli run where an instrument, a command or the system misbehaves in ways that could hang a run,
// leave an answer for a later line, or break the result files: late, dripping, long and endless
// answers; a status byte that never reports completion; a stop while a command, an answer from
// standard input or the instrument scan blocks; a standard output whose reader went away; Store and
// Calculator lines that fail; Windows-1252 bytes from an instrument; huge waits and huge command output.
#include "RunFiles.h"
#include "WaitFor.h"

#include "common/Sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zep::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const Identification = "Veltmark,PMX,200001/001,1.0";

// The longest any server of these tests lives.
constexpr auto ServerLifetime = 180s;

int Listen(std::uint16_t& port) {
    const int s = net::OpenSocket(AF_INET, SOCK_STREAM);
    if (s < 0) return s;
#ifndef _WIN32
    net::SetOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        net::CloseSocket(s);
        return -1;
    }
    port = ntohs(address.sin_port);
    return s;
}

// Waits up to 50 ms, so that loops see their stop flag.
bool Readable(int s) {
    pollfd entry = net::PollEntry(s, POLLIN);
    return net::Poll(&entry, 1, 50) > 0;
}

std::string SocketResource(std::uint16_t port) {
    return "TCPIP0::127.0.0.1::" + std::to_string(port) + "::SOCKET";
}

// One answer: its text and line feed, sent at once or one byte every dripMs.
struct Reply {
    std::string text;
    int dripMs = 0;
};
// The answer to one program message unit (":MEAS:POW?", "*OPC"), or none.
using ReplyTo = std::function<std::optional<Reply>(const std::string& unit)>;

// An instrument on a raw socket that answers as the test scripts it: each message is taken unit by unit
// (split at ";") and answered in order, as an instrument that does one thing at a time.
class ScriptedInstrument {
  public:
    explicit ScriptedInstrument(ReplyTo replyTo)
        : replyTo_(std::move(replyTo)), deadline_(std::chrono::steady_clock::now() + ServerLifetime) {
        listener_ = Listen(port_);
        if (listener_ >= 0) thread_ = std::thread([this] { Accept(); });
    }
    ~ScriptedInstrument() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (std::thread& connection : connections_)
            connection.join();
        net::CloseSocket(listener_);
    }
    ScriptedInstrument(const ScriptedInstrument&) = delete;
    ScriptedInstrument& operator=(const ScriptedInstrument&) = delete;

    bool Listening() const { return listener_ >= 0; }
    std::string Resource() const { return SocketResource(port_); }

  private:
    bool Over() const { return stop_ || std::chrono::steady_clock::now() > deadline_; }
    void Accept() {
        while (!Over()) {
            if (!Readable(listener_)) continue;
            const int client = net::AcceptSocket(listener_, nullptr, nullptr, false);
            if (client >= 0) connections_.emplace_back([this, client] { Serve(client); });
        }
    }
    void Serve(int client) {
        std::string pending;
        while (!Over()) {
            for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string message = pending.substr(0, end);
                pending.erase(0, end + 1);
                for (size_t from = 0; from <= message.size();) {
                    const size_t to = std::min(message.find(';', from), message.size());
                    std::string unit = message.substr(from, to - from);
                    while (!unit.empty() && (unit.back() == '\r' || unit.back() == ' '))
                        unit.pop_back();
                    if (auto reply = replyTo_(unit)) Send(client, *reply);
                    from = to + 1;
                }
            }
            if (!Readable(client)) continue;
            char buffer[4096];
            const auto n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
        }
        net::CloseSocket(client);
    }
    void Send(int client, const Reply& reply) {
        const std::string bytes = reply.text + "\n";
        const size_t step = reply.dripMs > 0 ? 1 : bytes.size();
        for (size_t sent = 0; sent < bytes.size() && !Over();) {
            const auto n = ::send(client, bytes.data() + sent,
                                  static_cast<int>(std::min(step, bytes.size() - sent)), net::NoSignal);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
            if (reply.dripMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.dripMs));
        }
    }

    ReplyTo replyTo_;
    const std::chrono::steady_clock::time_point deadline_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> connections_; // touched by the accepting thread only, until it is joined
};

// The fault tests' power meter as a script: its identification, two power queries with answers of
// their own, an error queue that each ":CONF:POW" command fills with commandError (when not empty),
// the status byte given and the queries of extra.
ReplyTo Meter(const std::string& statusByte, std::map<std::string, Reply> extra = {},
              const std::string& commandError = "") {
    struct Queue {
        std::mutex mutex;
        std::deque<std::string> errors;
    };
    auto queue = std::make_shared<Queue>();
    extra.insert({{"*IDN?", {Identification}},
                  {"*OPT?", {"0"}},
                  {"*STB?", {statusByte}},
                  {"*ESR?", {"1"}},
                  {":MEAS:POW?", {"-7.25"}},
                  {":FETC:POW?", {"-12.5"}}});
    return [queue, extra, commandError](const std::string& unit) -> std::optional<Reply> {
        std::lock_guard lock(queue->mutex);
        if (unit == "SYST:ERR?") {
            if (queue->errors.empty()) return Reply{"0,\"No error\""};
            Reply reply{queue->errors.front()};
            queue->errors.pop_front();
            return reply;
        }
        if (unit.starts_with(":CONF:POW ") && !commandError.empty()) queue->errors.push_back(commandError);
        if (const auto found = extra.find(unit); found != extra.end()) return found->second;
        return std::nullopt;
    };
}

class RunHardening : public RunFixture {
  protected:
    // A test set of one test, "Case", with these case lines, in the test's folder: relative paths in
    // its lines point there.
    void WriteCase(const std::string& lines) {
        testSet_ = dir_ / "Hardening.ZEP_SET";
        std::ofstream(testSet_) << "Hardening\n>Case|One case\n";
        std::ofstream(dir_ / "Case.ZEP_CASE") << lines;
    }
    const Json& LineOf(const RunFiles& files, const std::string& label) {
        static const Json none;
        const Json* line = files.Line(label);
        EXPECT_NE(line, nullptr) << label << " is not in the JSON file\n" << files.jsonText;
        return line ? *line : none;
    }
    // Every query after the one that went wrong shows its own answer.
    void ExpectOwnAnswers(const RunFiles& files, const std::map<std::string, std::string>& answers) {
        for (const auto& [label, answer] : answers) {
            const Json& line = LineOf(files, label);
            EXPECT_EQ(line["verdict"].Str(), "passed")
                << label << ": " << line["errorText"].Str() << " " << line["errorDetail"].Str();
            EXPECT_EQ(line["value"].Str(), answer) << label;
        }
    }
};

// --- Answers late, long, dripping and never completing ----------------------------------------------

// After a query whose answer came too late, each later query reads its own answer; the queries and
// their answers all differ, so an answer taken by the wrong line shows.
const char* const LateAnswerCase = R"(NEED|PMX|Meter
BLOCK|Main|Late answer
Main|Meter|:FETC:POW?|Late power|IsdBm|0.00
Main|Meter|:MEAS:POW?|Measured power|IsdBm|0.00
Main|Meter|*IDN?|Identity|IsString
Main|Meter|:CONF:POW 5|Configure
Main|Meter|:CONF:POW?|Setting|IsdBm|0.00
Main|Meter|:MEAS:POW?|Measured again|IsdBm|0.00
)";

class RunAnswerTransport : public RunHardening, public ::testing::WithParamInterface<Transport> {};

TEST_P(RunAnswerTransport, AnAnswerAfterTheReadTimeOutIsLeftToNoLaterQuery) {
    WriteSettings("OPCTimeout=3\n");
    // 1.5 s after the 2 s read time-out: late enough to stay late on a loaded machine, early
    // enough to come while the next query waits for its own answer.
    ASSERT_NO_FATAL_FAILURE(StartSimulator(GetParam(), {"--stall", "3500", "--fault-header", ":FETC:POW?"}));
    WriteCase(LateAnswerCase);
    const RunFiles files = Run("Case");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    ExpectVisaError(files, "Late power", VisaDetail("query \":FETC:POW?\"", "VI_ERROR_TMO"));
    ExpectOwnAnswers(files, {{"Measured power", "-7.25"},
                             {"Identity", Identification},
                             {"Setting", "5"},
                             {"Measured again", "-7.25"}});
    ExpectPassed(files, "Configure");
}

INSTANTIATE_TEST_SUITE_P(Transports, RunAnswerTransport, ::testing::ValuesIn(AvailableTransports()),
                         [](const auto& param) { return std::string(TransportName(param.param)); });

// An answer longer than one read (64 KiB) is read whole; over MaxAnswerBytes it is an error naming the
// cap, and what was left of it reaches no later query.
struct LongAnswerRow {
    const char* name;
    const char* settings;
    std::optional<std::string> detail; // the Trace line's error, nothing when it passes
};
void PrintTo(const LongAnswerRow& row, std::ostream* out) {
    *out << row.name;
}

class RunLongAnswer : public RunHardening,
                      public ::testing::WithParamInterface<std::tuple<Transport, LongAnswerRow>> {};

TEST_P(RunLongAnswer, IsReadWholeOrRefusedOverTheCap) {
    const auto& [transport, row] = GetParam();
    std::string trace;
    for (int i = 0; i < 160000; ++i)
        trace += static_cast<char>('a' + i % 26);
    std::ofstream(dir_ / "Long.ZEP_INST") << "IDN|" << Identification << "\nQUERY|:TRACe?|text " << trace
                                          << "\nQUERY|:MEASure:POWer?|number -7.25\n";
    WriteSettings(std::string("OPCTimeout=3\n") + row.settings);
    ASSERT_NO_FATAL_FAILURE(StartSimulator(transport, {}, 120, dir_ / "Long.ZEP_INST"));
    WriteCase(R"(NEED|PMX|Meter
BLOCK|Main|Long answer
Main|Meter|:TRAC?|Trace|IsString
Main|Meter|:MEAS:POW?|Measured power|IsdBm|0.00
Main|Meter|*IDN?|Identity|IsString
)");
    const RunFiles files = Run("Case");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    if (row.detail) {
        ExpectVisaError(files, "Trace", *row.detail);
    } else {
        const Json& line = LineOf(files, "Trace");
        EXPECT_EQ(line["verdict"].Str(), "passed") << line["errorDetail"].Str();
        EXPECT_EQ(line["value"].Str().size(), trace.size());
        EXPECT_TRUE(line["value"].Str() == trace) << "the answer is not the one sent";
    }
    ExpectOwnAnswers(files, {{"Measured power", "-7.25"}, {"Identity", Identification}});
    EXPECT_EQ(files.run.exitCode, row.detail ? 1 : 0);
}

const LongAnswerRow LongAnswerRows[] = {
    {"Whole", "", std::nullopt},
    {"OverTheCap", "MaxAnswerBytes=100000\n",
     VisaDetail("query \":TRAC?\"", "answer longer than 100000 bytes")},
};

INSTANTIATE_TEST_SUITE_P(Table, RunLongAnswer,
                         ::testing::Combine(::testing::ValuesIn(AvailableTransports()),
                                            ::testing::ValuesIn(LongAnswerRows)),
                         [](const auto& param) {
                             return std::string(TransportName(std::get<0>(param.param))) + "_" +
                                    std::get<1>(param.param).name;
                         });

// An answer that drips a byte every 100 ms for 4 s: the query times out while it still comes, and the
// status-byte answers the next command's completion wait asks for queue up behind it. No later query
// may take one of them, or the rest of the drip, for its answer: a value it shows is its own.
TEST_F(RunHardening, ADrippingAnswerLeavesNoStatusByteForALaterQuery) {
    ScriptedInstrument meter(Meter("96", {{":DRIP?", {std::string(40, 'd'), 100}}}));
    ASSERT_TRUE(meter.Listening());
    WriteDeviceCache({meter.Resource()});
    WriteSettings("OPCTimeout=10\n");
    WriteCase(R"(NEED|PMX|Meter
BLOCK|Main|Dripping answer
Main|Meter|:DRIP?|Drip|IsString
Main|Meter|:CONF:POW 5|Configure
Main|Meter|:MEAS:POW?|Measured power|IsdBm|0.00
Main|Meter|*IDN?|Identity|IsString
Main|Meter|:FETC:POW?|Fetched power|IsdBm|0.00
)");
    const RunFiles files = Run("Case");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    ExpectVisaError(files, "Drip", VisaDetail("query \":DRIP?\"", "VI_ERROR_TMO"));
    const std::map<std::string, std::string> answers{
        {"Measured power", "-7.25"}, {"Identity", Identification}, {"Fetched power", "-12.5"}};
    for (const auto& [label, answer] : answers) {
        const Json& line = LineOf(files, label);
        if (line["value"].IsNull()) {
            EXPECT_EQ(line["verdict"].Str(), "error") << label;
        } else {
            EXPECT_EQ(line["value"].Str(), answer) << label;
        }
    }
}

// A status byte that stays 0 never reports the completion: the wait ends after OPCTimeout, and the
// instrument answers the next lines as before.
TEST_F(RunHardening, AStatusByteThatStaysZeroEndsTheCompletionWaitAtOPCTimeout) {
    ScriptedInstrument meter(Meter("0"));
    ASSERT_TRUE(meter.Listening());
    WriteDeviceCache({meter.Resource()});
    WriteSettings("OPCTimeout=2\n");
    WriteCase(R"(NEED|PMX|Meter
BLOCK|Main|Never complete
Main|Meter|:CONF:POW 5|Configure
Main|Meter|:MEAS:POW?|Measured power|IsdBm|0.00
Main|Meter|*IDN?|Identity|IsString
)");
    const RunFiles files = Run("Case");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    ExpectVisaError(files, "Configure", "operation-complete wait: no completion after 2 s");
    ExpectOwnAnswers(files, {{"Measured power", "-7.25"}, {"Identity", Identification}});
}

// An instrument's error text and answer in Windows-1252 ("5 µV" with the byte B5) reach the JSON and
// JUnit files as UTF-8.
TEST_F(RunHardening, WindowsBytesFromTheInstrumentBecomeUtf8) {
    ScriptedInstrument meter(Meter("96", {{":UNIT?", {"5 \xb5V"}}}, "-222,\"Data out of range 5 \xb5V\""));
    ASSERT_TRUE(meter.Listening());
    WriteDeviceCache({meter.Resource()});
    WriteSettings("OPCTimeout=3\n");
    WriteCase(R"(NEED|PMX|Meter
BLOCK|Main|Windows bytes
Main|Meter|:CONF:POW 5|Configure
Main|Meter|:UNIT?|Unit|IsString
)");
    const RunFiles files = Run("Case");
    ExpectFilesAgree(files); // both files valid UTF-8
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    const Json& configure = LineOf(files, "Configure");
    EXPECT_EQ(configure["verdict"].Str(), "error");
    EXPECT_EQ(configure["errorText"].Str(), "SCPI ERROR");
    EXPECT_EQ(configure["errorDetail"].Str(), "-222,\"Data out of range 5 \xc2\xb5V\"");
    EXPECT_EQ(LineOf(files, "Unit")["value"].Str(), "5 \xc2\xb5V");
    EXPECT_NE(files.junit.find("5 \xc2\xb5V"), std::string::npos) << files.junit;
}

// --- Store and Calculator lines that fail -----------------------------------------------------------

struct FailingLineRow {
    const char* name;
    const char* line;  // kind|argument
    const char* cause; // what the error detail names
    bool posixOnly = false;
};
void PrintTo(const FailingLineRow& row, std::ostream* out) {
    *out << row.name;
}

class RunFailingLine : public RunHardening, public ::testing::WithParamInterface<FailingLineRow> {};

TEST_P(RunFailingLine, IsAnErrorNamingTheCauseAndTheRunGoesOn) {
    const FailingLineRow& row = GetParam();
#ifdef _WIN32
    if (row.posixOnly) GTEST_SKIP() << "no /dev/full and FIFOs";
#else
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
#endif
    fs::create_directory(dir_ / "folder");
    WriteDeviceCache({});
    WriteSettings("");
    // A Store that works first, so that what fails is the row's own cause.
    WriteCase(std::string("BLOCK|Main|Store and calculate\n"
                          "Main|Calculator|P = 5|P\n"
                          "Main|Store|P = stored.txt|Stored\n"
                          "Main|") +
              row.line +
              "|Failing line\n"
              "Main|Calculator|After = P + 1|After\n");
    const RunFiles files = Run("Case");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    EXPECT_EQ(ReadFile(dir_ / "stored.txt"), "5\n");
    ExpectPassed(files, "Stored");
    const Json& line = LineOf(files, "Failing line");
    EXPECT_EQ(line["verdict"].Str(), "error");
    EXPECT_TRUE(line["value"].IsNull()) << line["value"].Str();
    EXPECT_NE(line["errorText"].Str(), "(OK)");
    EXPECT_NE(line["errorText"].Str(), "");
    EXPECT_NE(line["errorDetail"].Str().find(row.cause), std::string::npos)
        << "detail \"" << line["errorDetail"].Str() << "\" does not name " << row.cause;
    ExpectOwnAnswers(files, {{"After", "6"}});
    EXPECT_EQ(files.json["verdict"].Str(), "error");
}

const FailingLineRow FailingLineRows[] = {
    {"StoreToAFullDevice", "Store|P = /dev/full", "No space left on device", true},
    {"StoreToAFolder", "Store|P = folder", "is a folder"},
    {"StoreIntoAMissingFolder", "Store|P = missing/out.txt", "No such file or directory"},
    {"StoreOfAnUnknownVariable", "Store|Nosuch = out.txt", "<Nosuch>"},
    // Opening a FIFO that nobody reads would block: it fails at once instead.
    {"StoreToAFifoNobodyReads", "Store|P = fifo", "nobody reads it", true},
    {"CalculatorWithAnUnknownVariable", "Calculator|Q = nosuch * 2", "nosuch"},
    {"CalculatorDividingByZero", "Calculator|Q = 1/0", "1 / 0"},
};

INSTANTIATE_TEST_SUITE_P(Table, RunFailingLine, ::testing::ValuesIn(FailingLineRows),
                         [](const auto& param) { return std::string(param.param.name); });

// --- Huge waits -------------------------------------------------------------------------------------

#ifndef _WIN32
// Starts zep-cli on the case and waits for the message line it writes just before the step to stop.
bool StartUntil(ChildProcess& run, const std::vector<std::string>& command, const ChildOptions& options,
                const std::string& message) {
    if (!run.Start(command, options)) {
        ADD_FAILURE() << run.Error();
        return false;
    }
    if (!run.WaitForStderr([&](const std::string& err) { return err.find(message) != std::string::npos; },
                           60000)) {
        ADD_FAILURE() << "no \"" << message << "\" from the run\n" << run.Stderr();
        return false;
    }
    return true;
}
#endif

class RunHugeWait : public RunHardening, public ::testing::WithParamInterface<const char*> {};

// A wait of years does not overflow (the sanitizer build reports it) and, stopped, reports the time it
// waited: a finite number, never the time asked for.
TEST_P(RunHugeWait, StoppedReportsTheTimeItWaited) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals";
#else
    WriteDeviceCache({});
    WriteSettings("");
    WriteCase(std::string("BLOCK|Main|Huge wait\n"
                          "BLOCK|Later|After the wait\n"
                          "Main|Message|waiting now\n"
                          "Main|Wait|") +
              GetParam() +
              "|Wait\n"
              "Later|Comment|later block\n");
    ChildProcess run;
    ASSERT_TRUE(StartUntil(run, Command("Case"), Options(), "waiting now"));
    // The stop comes a while into the wait. Nothing depends on how long: the message comes just before
    // the wait, and a stop that came sooner would be taken by the wait as it begins (a run looks for
    // the stop only while it pauses).
    std::this_thread::sleep_for(1s);
    run.Signal(SIGINT);
    const RunFiles files = Finish(run, 30000);
    ExpectFilesAgree(files); // no "inf": the document parses
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    EXPECT_EQ(files.json["stopped"].boolean, true);
    const Json& wait = LineOf(files, "Wait");
    EXPECT_EQ(wait["state"].Str(), "aborted");
    EXPECT_EQ(wait["time"].kind, Json::Kind::Number) << files.jsonText;
    EXPECT_GT(wait["time"].number, 0);
    EXPECT_LT(wait["time"].number, 600000) << "the time asked for, not the time waited";
    EXPECT_EQ(files.run.err.find("runtime error"), std::string::npos) << files.run.err;
    EXPECT_EQ((*files.Block("After the wait"))["state"].Str(), "not run");
#endif
}

INSTANTIATE_TEST_SUITE_P(Waits, RunHugeWait, ::testing::Values("1e18", "1e308"), [](const auto& param) {
    return std::string(param.param) == "1e18" ? "Years" : "BeyondEveryClock";
});

// --- A stop while a step blocks ---------------------------------------------------------------------

#ifndef _WIN32
// The processes (zombies left out) whose environment holds the entry, as "pid command line".
std::vector<std::string> ProcessesWith(const std::string& entry) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(process.path() / "stat");
        const size_t state = stat.rfind(") ");
        if (state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0) continue;
        const std::string environment = ReadFile(process.path() / "environ");
        if (environment.find(std::string(1, '\0') + entry + '\0') == std::string::npos &&
            !environment.starts_with(entry + '\0'))
            continue;
        std::string commandLine = ReadFile(process.path() / "cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        found.push_back(pid + " " + commandLine);
    }
    return found;
}
#endif

// A command that ignores SIGTERM is killed after the grace time: the run ends, nothing it started is
// left, and its temporary files are gone. The shell of the line may ignore it itself, or only a
// program it started.
class RunStubbornCommand : public RunHardening, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunStubbornCommand, IsEndedByTheStop) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals and shell";
#else
    WriteDeviceCache({});
    WriteSettings("");
    WriteCase(R"(BLOCK|Main|Stubborn command
BLOCK|Later|After the command
Main|Message|starting the command
Main|DOSCommand|)" +
              std::string(GetParam()) +
              R"(|Output|IsString
Main|Comment|after the command
Later|Comment|later block
)");
    // The run's own temporary folder: what its commands leave there, and which processes it started.
    const std::string marker = "TMPDIR=" + dir_.string();
    environment_.push_back(marker);
    ChildProcess run;
    ASSERT_TRUE(StartUntil(run, Command("Case"), Options(), "starting the command"));
    const auto sleeping = [&] {
        for (const std::string& process : ProcessesWith(marker))
            if (process.find("sleep 60") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(sleeping, 30s, 20ms)) << "the command never started";
    run.Signal(SIGINT);
    // The 2 s grace, then the kill; the sleep alone would take a minute.
    const RunFiles files = Finish(run, 30000);
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    EXPECT_EQ(files.json["stopped"].boolean, true);
    const Json& command = LineOf(files, "Output");
    EXPECT_EQ(command["state"].Str(), "aborted");
    EXPECT_EQ(command["verdict"].Str(), "aborted");
    EXPECT_EQ((*files.Block("After the command"))["state"].Str(), "not run");
    std::vector<std::string> left;
    EXPECT_TRUE(WaitFor(
        [&] {
            left = ProcessesWith(marker);
            return left.empty();
        },
        10s, 20ms))
        << "left running: " << ::testing::PrintToString(left);
    for (const auto& file : fs::directory_iterator(dir_))
        EXPECT_FALSE(file.path().filename().string().starts_with("MyShell")) << file.path() << " left behind";
#endif
}

INSTANTIATE_TEST_SUITE_P(Commands, RunStubbornCommand,
                         ::testing::Values("sh -c 'trap \"\" TERM; sleep 60'", "trap '' TERM; sleep 60"),
                         [](const auto& param) {
                             return std::string(param.param).starts_with("sh") ? "ProgramItStarted"
                                                                               : "ItsShell";
                         });

// A simulated query reads its answer from standard input; a stop while it waits there (the input stays
// open and silent) ends the run, and the files are written.
TEST_F(RunHardening, StopEndsAWaitForAnAnswerOnStandardInput) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals and FIFOs";
#else
    WriteSettings("");
    WriteCase(R"(NEED|PMX|Meter
BLOCK|Main|Asks for an answer
BLOCK|Later|After the question
Main|Message|asking now
Main|Meter|:MEAS:POW?|Measured power|IsdBm|0.00
Later|Comment|later block
)");
    // Standard input is a FIFO this test holds open for writing and never writes to.
    const std::string fifo = Path("input");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::vector<std::string> command{"/bin/sh", "-c", "exec \"$@\" < \"$ZEP_TEST_INPUT\"", "sh"};
    const std::vector<std::string> cli = Command("Case", true);
    command.insert(command.end(), cli.begin(), cli.end());
    environment_.push_back("ZEP_TEST_INPUT=" + fifo);
    ChildProcess run;
    const bool started = StartUntil(run, command, Options(), "asking now");
    if (started) {
        // The stop comes a while into the question. Nothing depends on how long: the message comes
        // just before it, and a stop that came sooner would end the question as it begins (it looks
        // for the stop before every character it reads).
        std::this_thread::sleep_for(1s);
        run.Signal(SIGINT);
    }
    const RunFiles files = Finish(run, 30000);
    ::close(writer);
    ASSERT_TRUE(started);
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    EXPECT_EQ(files.json["stopped"].boolean, true);
    EXPECT_EQ((*files.Block("Asks for an answer"))["state"].Str(), "aborted");
    EXPECT_EQ((*files.Block("After the question"))["state"].Str(), "not run");
#endif
}

// A scan of resources that accept connections and never answer costs a second each; a stop during
// the scan ends it and the run, long before the scan would end by itself.
TEST_F(RunHardening, StopEndsTheScanOfSilentResources) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals";
#else
    struct Listeners {
        std::vector<int> sockets;
        ~Listeners() {
            for (int s : sockets)
                net::CloseSocket(s);
        }
    } silent;
    std::vector<std::string> resources;
    for (int i = 0; i < 100; ++i) {
        std::uint16_t port = 0;
        const int s = Listen(port);
        ASSERT_GE(s, 0);
        silent.sockets.push_back(s);
        resources.push_back(SocketResource(port));
    }
    WriteDeviceCache(resources);
    WriteSettings("");
    WriteCase(R"(NEED|PMX|Meter
BLOCK|Main|Needs the meter
Main|Meter|*IDN?|Identity|IsString
)");
    ChildProcess run;
    ASSERT_TRUE(run.Start(Command("Case"), Options())) << run.Error();
    // The scan has begun when the first resource has a connection waiting.
    const auto scanning = [&] {
        std::vector<pollfd> entries;
        for (int s : silent.sockets)
            entries.push_back(net::PollEntry(s, POLLIN));
        return net::Poll(entries.data(), entries.size(), 0) > 0;
    };
    ASSERT_TRUE(WaitFor(scanning, 60s)) << "the scan never began\n" << run.Stderr();
    run.Signal(SIGINT);
    // The whole scan would take 100 s.
    const RunFiles files = Finish(run, 40000);
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    EXPECT_EQ(files.json["stopped"].boolean, true);
    const Json* block = files.Block("Needs the meter");
    ASSERT_NE(block, nullptr);
    EXPECT_NE((*block)["state"].Str(), "done");
    EXPECT_NE((*block)["verdict"].Str(), "passed");
#endif
}

// --- Standard output and command output -------------------------------------------------------------

// A reader of standard output that goes away after one byte: the run still writes every file, and the
// failed output makes the exit status 2.
TEST_F(RunHardening, AStandardOutputWhoseReaderWentAwayExits2WithTheFilesWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX pipes and shell";
#else
    WriteDeviceCache({});
    WriteSettings("");
    // A report far larger than a pipe holds, so that writing it must fail once the reader is gone.
    std::string lines = "BLOCK|Main|Many comments\n";
    for (int i = 0; i < 2000; ++i)
        lines += "Main|Comment|comment " + std::to_string(i) + " " + std::string(60, 'c') + "\n";
    WriteCase(lines);
    std::vector<std::string> command{
        "/bin/sh", "-c", "{ \"$@\"; echo $? > \"$ZEP_TEST_STATUS\"; } | head -c 1 > /dev/null", "sh"};
    const std::vector<std::string> cli = Command("Case");
    command.insert(command.end(), cli.begin(), cli.end());
    environment_.push_back("ZEP_TEST_STATUS=" + Path("status"));
    const RunFiles files = Collect(RunChild(command, Options(), 90000));
    EXPECT_EQ(ReadFile(dir_ / "status"), "2\n") << files.run.err;
    EXPECT_GT(files.report.size(), 100000U);
    EXPECT_NE(files.report.find("comment 1999 "), std::string::npos) << "the stored report is not whole";
    ASSERT_TRUE(files.jsonRead) << files.jsonText;
    EXPECT_EQ(files.json["verdict"].Str(), "passed");
    EXPECT_EQ(JUnitOutcomes(files.junit)["Many comments"], "passed") << files.junit;
    EXPECT_NE(files.run.err.find("standard output"), std::string::npos)
        << "the failed output is not reported\n"
        << files.run.err;
#endif
}

struct OutputRow {
    const char* name;
    const char* settings;
    size_t bytes;                      // what the command writes
    size_t kept;                       // what the value holds
    std::optional<std::string> detail; // the error detail saying it was cut
};
void PrintTo(const OutputRow& row, std::ostream* out) {
    *out << row.name;
}

class RunCommandOutput : public RunHardening, public ::testing::WithParamInterface<OutputRow> {};

// A command's output is kept up to MaxOutputBytes (16 MiB by default); more is cut, and the detail
// says where.
TEST_P(RunCommandOutput, IsKeptUpToTheCap) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX shell and awk";
#else
    const OutputRow& row = GetParam();
    WriteDeviceCache({});
    WriteSettings(row.settings);
    // Writes row.bytes letters x without a line end.
    const std::string awk = "awk 'BEGIN { ORS = \"\"; s = \"x\"; while (length(s) < " +
                            std::to_string(row.bytes) + ") s = s s; print substr(s, 1, " +
                            std::to_string(row.bytes) + ") }'";
    WriteCase("BLOCK|Main|Much output\nMain|DOSCommand|" + awk + "|Output|IsString\n");
    const RunFiles files = Run("Case");
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    const Json& line = LineOf(files, "Output");
    const std::string& value = line["value"].text;
    EXPECT_EQ(value.size(), row.kept);
    EXPECT_EQ(value.find_first_not_of('x'), std::string::npos) << "not the command's output";
    if (row.detail) {
        EXPECT_EQ(line["errorDetail"].Str(), *row.detail);
    } else {
        EXPECT_EQ(line["errorDetail"].Str().find("cut"), std::string::npos) << line["errorDetail"].Str();
    }
#endif
}

const OutputRow OutputRows[] = {
    {"OverTheDefaultCap", "", 17000000, 16777216, "output cut at 16777216 bytes"},
    {"OverASetCap", "MaxOutputBytes=1000\n", 5000, 1000, "output cut at 1000 bytes"},
    {"JustTheSetCap", "MaxOutputBytes=1000\n", 1000, 1000, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, RunCommandOutput, ::testing::ValuesIn(OutputRows),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zep::test
