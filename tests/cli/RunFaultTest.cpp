// zep-cli run with the built-in VISA against zep-instsim's fault options, over raw sockets and VXI-11:
// the line an instrument fault hits is an error naming the failed operation and has no value, nothing
// later takes a stale or foreign answer, the run goes on (or stops with StopOnBlockError), and the
// report, JUnit and JSON files agree. Also the simulator ended mid-run, an event status register of
// two digits, and a run stopped by SIGINT or SIGTERM.
#include "ChildProcess.h"
#include "InstsimProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zep {
namespace {

namespace fs = std::filesystem;

const fs::path Fixtures = fs::path(ZEP_FIXTURES_DIR) / "run" / "faults";
const char* const Identification = "Veltmark,PMX,200001/001,1.0";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A JSON value, read by a parser of its own so that the document is checked independently of the writer.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;       // Array, and the values of an Object
    std::vector<std::string> keys; // Object

    bool IsNull() const { return kind == Kind::Null; }
    // The member, or null when there is none.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return items[i];
        return none;
    }
    // The text of a string, "<kind>" otherwise, so a wrong kind shows in a comparison.
    std::string Str() const { return kind == Kind::String ? text : IsNull() ? "<null>" : "<not a string>"; }
};

class JsonParser {
  public:
    explicit JsonParser(std::string_view text) : text_(text) {}
    std::optional<Json> Document() {
        Json value;
        if (!Value(value)) return std::nullopt;
        Space();
        if (pos_ != text_.size()) return std::nullopt;
        return value;
    }

  private:
    void Space() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    bool Literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool String(std::string& out) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return false;
        for (++pos_; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++pos_ >= text_.size()) return false;
            const char escaped = text_[pos_];
            const std::string_view simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
            if (const size_t which = simple.find(escaped); which != std::string_view::npos) {
                out += meaning[which];
            } else if (escaped == 'u' && pos_ + 4 < text_.size()) {
                const unsigned code =
                    static_cast<unsigned>(std::stoul(std::string(text_.substr(pos_ + 1, 4)), nullptr, 16));
                pos_ += 4;
                // Enough for these documents: one UTF-16 unit as UTF-8 (control characters, Latin-1).
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
            } else {
                return false;
            }
        }
        return false;
    }
    bool Value(Json& value) {
        Space();
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            value.kind = object ? Json::Kind::Object : Json::Kind::Array;
            ++pos_;
            Space();
            if (pos_ < text_.size() && text_[pos_] == (object ? '}' : ']')) {
                ++pos_;
                return true;
            }
            for (;;) {
                Space();
                if (object) {
                    std::string key;
                    if (!String(key)) return false;
                    Space();
                    if (!Literal(":")) return false;
                    value.keys.push_back(std::move(key));
                }
                Json item;
                if (!Value(item)) return false;
                value.items.push_back(std::move(item));
                Space();
                if (Literal(",")) continue;
                return Literal(object ? "}" : "]");
            }
        }
        if (c == '"') {
            value.kind = Json::Kind::String;
            return String(value.text);
        }
        if (Literal("null")) return true;
        for (const bool truth : {true, false}) {
            if (Literal(truth ? "true" : "false")) {
                value.kind = Json::Kind::Bool;
                value.boolean = truth;
                return true;
            }
        }
        const std::string rest(text_.substr(pos_, 40));
        char* end = nullptr;
        value.number = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) return false;
        value.kind = Json::Kind::Number;
        pos_ += static_cast<size_t>(end - rest.c_str());
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// True when the text is well-formed UTF-8, as JSON and the XML files declare: instrument bytes that are
// not must have been replaced or escaped on the way.
bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned lead = byte(i);
        size_t length = 1;
        unsigned low = 0x80, high = 0xBF; // the second byte's range; overlong forms and surrogates excluded
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return false;
        for (size_t k = 2; k < length; ++k)
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
        i += length;
    }
    return true;
}

// What one run left: its exit, output and the three result files.
struct RunFiles {
    test::ChildResult run;
    std::string report;
    std::string junit;
    std::string jsonText;
    Json json;
    bool jsonRead = false;

    const Json* Block(const std::string& caption) const {
        for (const Json& block : json["blocks"].items)
            if (block["caption"].Str() == caption) return &block;
        return nullptr;
    }
    const Json* Line(const std::string& label) const {
        for (const Json& block : json["blocks"].items)
            for (const Json& line : block["lines"].items)
                if (line["label"].Str() == label) return &line;
        return nullptr;
    }
};

// The JUnit element of each test case: "passed", "failure", "error" or "skipped".
std::map<std::string, std::string> JUnitOutcomes(const std::string& xml) {
    std::map<std::string, std::string> outcomes;
    static const std::regex testcase("<testcase\\b[^>]*\\bname=\"([^\"]*)\"[^>]*?(/?)>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), testcase); it != std::sregex_iterator();
         ++it) {
        const std::smatch& match = *it;
        std::string outcome = "passed";
        if (match[2].length() == 0) {
            const size_t from = static_cast<size_t>(match.position(0) + match.length(0));
            const std::string body = xml.substr(from, xml.find("</testcase>", from) - from);
            for (const char* element : {"failure", "error", "skipped"})
                if (body.find(std::string("<") + element) != std::string::npos) outcome = element;
        }
        outcomes[match[1]] = outcome;
    }
    return outcomes;
}

// The Error fields of the plain-text report's ERROR entries: each "  Error      : " line with the lines
// that go on in its value column.
std::string ReportErrorLines(const std::string& report) {
    const std::string field = "  Error      : ", column(field.size(), ' ');
    std::istringstream in(report);
    std::string lines;
    bool inEntry = false, inField = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "ERROR") {
            inEntry = true;
            inField = false;
        } else if (!line.starts_with("  ")) {
            inEntry = inField = false;
        } else if (inEntry && (line.starts_with(field) || (inField && line.starts_with(column)))) {
            inField = true;
            lines += line.substr(field.size()) + "\n";
        } else {
            inField = false;
        }
    }
    return lines;
}

// The report, JUnit and JSON files were all written and tell the same; the exit status follows them.
void ExpectFilesAgree(const RunFiles& files) {
    ASSERT_TRUE(files.jsonRead) << "the JSON file is no JSON document:\n" << files.jsonText;
    EXPECT_TRUE(IsUtf8(files.jsonText)) << "the JSON file is not UTF-8";
    EXPECT_TRUE(IsUtf8(files.junit)) << "the JUnit file is not UTF-8";
    EXPECT_EQ(files.report, files.run.out) << "the stored report is the one printed";
    EXPECT_NE(files.report, "");
    const std::string verdict = files.json["verdict"].Str();
    EXPECT_EQ(files.run.exitCode, verdict == "passed" ? 0 : 1) << "run verdict " << verdict << "\n"
                                                               << files.run.err;
    EXPECT_EQ(files.json["stopped"].kind, Json::Kind::Bool);

    const auto junit = JUnitOutcomes(files.junit);
    EXPECT_EQ(junit.size(), files.json["blocks"].items.size()) << files.junit;
    const std::string errorLines = ReportErrorLines(files.report);
    const std::map<std::string, std::string> expected{{"passed", "passed"},
                                                      {"failed", "failure"},
                                                      {"error", "error"},
                                                      {"aborted", "error"},
                                                      {"not run", "skipped"}};
    for (const Json& block : files.json["blocks"].items) {
        const std::string caption = block["caption"].Str();
        const std::string blockVerdict = block["verdict"].Str();
        ASSERT_TRUE(expected.contains(blockVerdict)) << caption << ": block verdict " << blockVerdict;
        const auto found = junit.find(caption);
        ASSERT_NE(found, junit.end()) << caption << " has no JUnit test case\n" << files.junit;
        EXPECT_EQ(found->second, expected.at(blockVerdict)) << caption;
        for (const Json& line : block["lines"].items) {
            if (line["errorText"].Str() != "VISA ERROR") continue;
            EXPECT_NE(errorLines.find("VISA ERROR"), std::string::npos) << files.report;
            EXPECT_NE(errorLines.find(line["errorDetail"].Str()), std::string::npos)
                << "the report's error entries miss the detail of " << line["label"].Str() << ": "
                << line["errorDetail"].Str() << "\n"
                << files.report;
        }
    }
}

// A line the instrument failed on: an error without a value, the failed operation in its detail.
void ExpectVisaError(const RunFiles& files, const std::string& label, const std::string& detailPattern) {
    const Json* line = files.Line(label);
    ASSERT_NE(line, nullptr) << label << " is not in the JSON file\n" << files.jsonText;
    EXPECT_EQ((*line)["verdict"].Str(), "error") << label;
    EXPECT_EQ((*line)["errorText"].Str(), "VISA ERROR") << label;
    EXPECT_TRUE((*line)["value"].IsNull()) << label << " has the value " << (*line)["value"].Str();
    EXPECT_TRUE(std::regex_match((*line)["errorDetail"].Str(), std::regex(detailPattern)))
        << label << ": detail \"" << (*line)["errorDetail"].Str() << "\", expected /" << detailPattern << "/";
}

void ExpectPassed(const RunFiles& files, const std::string& label) {
    const Json* line = files.Line(label);
    ASSERT_NE(line, nullptr) << label;
    EXPECT_EQ((*line)["verdict"].Str(), "passed")
        << label << ": " << (*line)["errorText"].Str() << " " << (*line)["errorDetail"].Str();
}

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

// A detail pattern: the operation, then the VISA status (the status code may follow in brackets).
std::string VisaDetail(const std::string& operation, const std::string& status) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(operation, special, "\\$&") + ": " + status + "( \\(0x[0-9A-Fa-f]+\\))?";
}

enum class Transport { Socket, Vxi11 };

class RunFaultBase : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        dir_ = fs::temp_directory_path() / ("zep_runfault_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        simulator_.Stop();
        fs::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Serves the meter with the options and lists its resource of the transport in a device cache.
    void StartSimulator(Transport transport, std::vector<std::string> options, int maxSeconds = 120) {
        transport_ = transport;
        options.insert(options.begin(), {"--config", (Fixtures / "Meter.ZEP_INST").string(), "--portmap-port",
                                         "0", "--seed", "1"});
        ASSERT_TRUE(simulator_.Start(ZEP_INSTSIM_PATH, options, maxSeconds)) << simulator_.Error();
        const std::string resource = transport == Transport::Socket ? simulator_.ResourceOfClass("SOCKET")
                                                                    : "TCPIP0::127.0.0.1::inst0::INSTR";
        bool served = false;
        for (const auto& [listed, identification] : simulator_.Resources())
            served = served || listed == resource;
        ASSERT_TRUE(served) << resource << " is not served";
        if (transport == Transport::Vxi11) {
            ASSERT_NE(simulator_.PortmapperPort(), 0);
        }
        std::ofstream(dir_ / "cache.ini")
            << "[SOFTWARE\\Veltmark\\VISADeviceCache]\nDEVICE1=" << resource << "\nSERVER1=localhost\n";
    }
    void WriteSettings(const std::string& testEnv) {
        std::ofstream(dir_ / "ZEP_INIT.INI") << "[TestEnv]\n" << testEnv;
    }
    std::vector<std::string> Command(const std::string& test, bool simulate = false) const {
        std::vector<std::string> command{ZEP_CLI_PATH,
                                         "run",
                                         (Fixtures / "Faults.ZEP_SET").string(),
                                         "--test",
                                         test,
                                         "--all",
                                         "--report",
                                         Path("report.txt"),
                                         "--junit",
                                         Path("junit.xml"),
                                         "--json",
                                         Path("result.json")};
        if (simulate) {
            command.push_back("--simulate");
        } else {
            command.insert(command.end(), {"--registry", Path("cache.ini"), "--visa", "builtin"});
        }
        return command;
    }
    test::ChildOptions Options() const {
        test::ChildOptions options;
        options.environment = {"ZEP_SETTINGS=" + Path("ZEP_INIT.INI")};
        // The simulator's portmapper is not on port 111.
        if (transport_ == Transport::Vxi11)
            options.environment.push_back("ZEP_VXI11_PORTMAPPER=" +
                                          std::to_string(simulator_.PortmapperPort()));
        return options;
    }
    RunFiles Collect(test::ChildResult run) const {
        if (run.timedOut) ADD_FAILURE() << "the run did not end within its bound\n" << run.err;
        RunFiles files;
        files.run = std::move(run);
        files.report = ReadFile(Path("report.txt"));
        files.junit = ReadFile(Path("junit.xml"));
        files.jsonText = ReadFile(Path("result.json"));
        if (auto json = JsonParser(files.jsonText).Document()) {
            files.json = std::move(*json);
            files.jsonRead = true;
        }
        return files;
    }
    RunFiles Run(const std::string& test) const {
        return Collect(test::RunChild(Command(test), Options(), 90000));
    }

    fs::path dir_;
    test::InstsimProcess simulator_;
    Transport transport_ = Transport::Socket;
};

// One row of the fault table: zep-instsim's fault options, the line they hit and what its detail says
// on each transport (nothing: the row is left out there).
struct FaultRow {
    const char* name;
    std::vector<std::string> options;
    const char* line;
    std::optional<std::string> socketDetail;
    std::optional<std::string> vxi11Detail;
    // false: the instrument answered, but nothing usable; the details are then text the detail holds
    bool visaError = true;
};

// Rows left out:
// - stall and garbage on a plain command: it gets no answer, so there is nothing to hold back or
//   garble; what it leaves waiting is its completion, which is the never-complete row.
// - never-complete on the query, the status byte and the error query: only operations complete;
//   answers are not held back by it.
// - garbage on the status byte over VXI-11: device_readstb returns it as a number in the RPC reply;
//   there is no text to garble, and any byte would be a valid status.
// Stalls are longer than any read time-out; a status-byte read that times out may also end as the
// bounded operation-complete wait.
const std::string StatusByteTimedOut =
    VisaDetail("read status byte", "VI_ERROR_TMO") + "|operation-complete wait: no completion after 3 s";

const std::vector<FaultRow>& FaultRows() {
    static const std::vector<FaultRow> rows{
        // A raw socket takes the command whole before the simulator closes it: the status-byte read
        // after it is the first to find the connection gone. Over VXI-11 the write's own reply is missing.
        {"DropOnCommand",
         {"--drop-after", "0", "--fault-header", ":CONF:POW"},
         "Configure",
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST"),
         VisaDetail("write \":CONF:POW 5;*OPC\"", "VI_ERROR_CONN_LOST")},
        {"DropOnQuery",
         {"--drop-after", "0", "--fault-header", ":MEAS:POW?"},
         "Measured power",
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_CONN_LOST"),
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_CONN_LOST")},
        {"DropOnStatusByte",
         {"--drop-after", "0", "--fault-header", "*STB?"},
         "Configure",
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST"),
         VisaDetail("read status byte", "VI_ERROR_CONN_LOST")},
        {"DropOnErrorQuery",
         {"--drop-after", "0", "--fault-header", "SYST:ERR?"},
         "Configure",
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_CONN_LOST"),
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_CONN_LOST")},
        {"StallOnQuery",
         {"--stall", "15000", "--fault-header", ":MEAS:POW?"},
         "Measured power",
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_TMO"),
         VisaDetail("query \":MEAS:POW?\"", "VI_ERROR_TMO")},
        {"StallOnStatusByte",
         {"--stall", "15000", "--fault-header", "*STB?"},
         "Configure",
         StatusByteTimedOut,
         StatusByteTimedOut},
        {"StallOnErrorQuery",
         {"--stall", "15000", "--fault-header", "SYST:ERR?"},
         "Configure",
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_TMO"),
         VisaDetail("query \"SYST:ERR?\"", "VI_ERROR_TMO")},
        // Random bytes where a number is due: no value, whatever the error text says.
        {"GarbageOnQuery", {"--garbage", "--fault-header", ":MEAS:POW?"}, "Measured power", "", "", false},
        // Seed 1 garbles the first status byte into bytes that are no number.
        {"GarbageOnStatusByte",
         {"--garbage", "--fault-header", "*STB?"},
         "Configure",
         VisaDetail("read status byte", "VI_ERROR_IO"),
         std::nullopt},
        // An error-queue answer that cannot be read tells nothing about the line: never "(OK)".
        {"GarbageOnErrorQuery",
         {"--garbage", "--fault-header", "SYST:ERR?"},
         "Configure",
         "SYST:ERR?",
         "SYST:ERR?",
         false},
        {"NeverCompleteCommand",
         {"--never-complete", "--fault-header", ":CONF:POW"},
         "Configure",
         "operation-complete wait: no completion after 3 s",
         "operation-complete wait: no completion after 3 s"},
    };
    return rows;
}

struct FaultCase {
    Transport transport;
    const FaultRow* row;
    std::string detail;
};

void PrintTo(const FaultCase& faultCase, std::ostream* out) {
    *out << (faultCase.transport == Transport::Socket ? "socket " : "VXI-11 ") << faultCase.row->name;
}

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases;
    for (const FaultRow& row : FaultRows()) {
        if (row.socketDetail) cases.push_back({Transport::Socket, &row, *row.socketDetail});
        if (row.vxi11Detail) cases.push_back({Transport::Vxi11, &row, *row.vxi11Detail});
    }
    return cases;
}

class RunFault : public RunFaultBase, public ::testing::WithParamInterface<FaultCase> {};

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
    return std::string(param.param.transport == Transport::Socket ? "Socket_" : "Vxi11_") +
           param.param.row->name;
});

class RunFaultTransport : public RunFaultBase, public ::testing::WithParamInterface<Transport> {};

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
    test::ChildProcess run;
    ASSERT_TRUE(run.Start(Command("Killed"), Options())) << run.Error();
    bool calibrating = false;
    for (int i = 0; i < 1500 && !calibrating && run.Running(); ++i) {
        calibrating = simulator_.Log().find("<- :CAL") != std::string::npos;
        if (!calibrating) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(calibrating) << "the calibration never reached the simulator\n"
                             << simulator_.Log() << run.Stderr();
    simulator_.Stop();
    ASSERT_TRUE(run.Wait(60000)) << "the run did not end after the simulator went";
    test::ChildResult result;
    result.exitCode = run.ExitCode();
    result.out = run.Stdout();
    result.err = run.Stderr();
    const RunFiles files = Collect(result);
    ExpectFilesAgree(files);
    ASSERT_TRUE(files.jsonRead);
    EXPECT_EQ(files.run.exitCode, 1);
    ExpectPassed(files, "Configure");
    // The write's own reply may be what finds the link gone, when the simulator ends as it answers.
    ExpectVisaError(files, "Calibrate",
                    VisaDetail("read status byte", "VI_ERROR_CONN_LOST") + "|" +
                        VisaDetail("write \":CAL;*OPC\"", "VI_ERROR_CONN_LOST"));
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

INSTANTIATE_TEST_SUITE_P(Transports, RunFaultTransport,
                         ::testing::Values(Transport::Socket, Transport::Vxi11), [](const auto& param) {
                             return param.param == Transport::Socket ? "Socket" : "Vxi11";
                         });

class RunStopped : public RunFaultBase, public ::testing::WithParamInterface<int> {};

TEST_P(RunStopped, TheRunningBlockIsAbortedTheRestNotRunAndTheFilesWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals";
#endif
    WriteSettings("");
    test::ChildProcess run;
    ASSERT_TRUE(run.Start(Command("Stop", true), Options())) << run.Error();
    // The message line comes just before the long wait.
    ASSERT_TRUE(run.WaitForStderr(
        [](const std::string& err) { return err.find("waiting now") != std::string::npos; }, 60000))
        << run.Stderr();
    run.Signal(GetParam());
    ASSERT_TRUE(run.Wait(60000)) << "the run did not stop";
    test::ChildResult result;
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
} // namespace zep
