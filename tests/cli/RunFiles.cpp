// The shared parts of the zep-cli run tests.
#include "RunFiles.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace zep::test {

namespace fs = std::filesystem;

const fs::path FaultFixtures = fs::path(ZEP_FIXTURES_DIR) / "run" / "faults";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const Json& Json::operator[](const std::string& key) const {
    static const Json none;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return items[i];
    return none;
}

namespace {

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
        // Only JSON's number syntax: strtod would also take "inf", "nan" and hexadecimal numbers.
        const std::string rest(text_.substr(pos_, 40));
        const size_t digits = rest[0] == '-' ? 1 : 0;
        if (digits >= rest.size() || !std::isdigit(static_cast<unsigned char>(rest[digits]))) return false;
        char* end = nullptr;
        value.number = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) return false;
        if (std::string_view(rest.c_str(), static_cast<size_t>(end - rest.c_str()))
                .find_first_not_of("0123456789+-.eE") != std::string_view::npos)
            return false;
        value.kind = Json::Kind::Number;
        pos_ += static_cast<size_t>(end - rest.c_str());
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

} // namespace

std::optional<Json> ParseJson(std::string_view text) {
    return JsonParser(text).Document();
}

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

const Json* RunFiles::Block(const std::string& caption) const {
    for (const Json& block : json["blocks"].items)
        if (block["caption"].Str() == caption) return &block;
    return nullptr;
}

const Json* RunFiles::Line(const std::string& label) const {
    for (const Json& block : json["blocks"].items)
        for (const Json& line : block["lines"].items)
            if (line["label"].Str() == label) return &line;
    return nullptr;
}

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

void ExpectFilesAgree(const RunFiles& files) {
    ASSERT_TRUE(files.jsonRead) << "the JSON file is no JSON document:\n" << files.jsonText;
    EXPECT_TRUE(IsUtf8(files.jsonText)) << "the JSON file is not UTF-8";
    EXPECT_TRUE(IsUtf8(files.junit)) << "the JUnit file is not UTF-8";
    // The stored report is the printed one after its header (when, where, who, what ran) and a
    // blank line.
    EXPECT_TRUE(files.report.starts_with("Date: ")) << files.report;
    const size_t headerEnd = files.report.find("\n\n");
    ASSERT_NE(headerEnd, std::string::npos) << files.report;
    const std::string body = files.report.substr(headerEnd + 2);
    EXPECT_EQ(body, files.run.out) << "the stored report is the one printed";
    // A run stopped before its first block (in the instrument scan) has nothing to report.
    bool started = false;
    for (const Json& block : files.json["blocks"].items)
        started = started || block["state"].Str() != "not run";
    if (started) {
        EXPECT_NE(body, "");
    }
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
            // The entry's error field is the detail; the error text is the command list's.
            EXPECT_NE(errorLines.find(line["errorDetail"].Str()), std::string::npos)
                << "the report's error entries miss the detail of " << line["label"].Str() << ": "
                << line["errorDetail"].Str() << "\n"
                << files.report;
        }
    }
}

void ExpectVisaError(const RunFiles& files, const std::string& label, const std::string& detailPattern) {
    const Json* line = files.Line(label);
    ASSERT_NE(line, nullptr) << label << " is not in the JSON file\n" << files.jsonText;
    EXPECT_EQ((*line)["verdict"].Str(), "error") << label;
    EXPECT_EQ((*line)["errorText"].Str(), "VISA ERROR") << label;
    EXPECT_TRUE((*line)["value"].IsNull()) << label << " has the value " << (*line)["value"].Str();
    // A lost link gets one new session: when that fails too (the instrument is gone), it says why.
    const std::string pattern = "(" + detailPattern + ")(; a new session failed: open \".+\": .+)?";
    EXPECT_TRUE(std::regex_match((*line)["errorDetail"].Str(), std::regex(pattern)))
        << label << ": detail \"" << (*line)["errorDetail"].Str() << "\", expected /" << detailPattern << "/";
}

void ExpectPassed(const RunFiles& files, const std::string& label) {
    const Json* line = files.Line(label);
    ASSERT_NE(line, nullptr) << label;
    EXPECT_EQ((*line)["verdict"].Str(), "passed")
        << label << ": " << (*line)["errorText"].Str() << " " << (*line)["errorDetail"].Str();
}

std::string VisaDetail(const std::string& operation, const std::string& status) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(operation, special, "\\$&") + ": " + status + "( \\(0x[0-9A-Fa-f]+\\))?";
}

void RunFixture::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    dir_ = fs::temp_directory_path() / ("zep_run_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

void RunFixture::TearDown() {
    simulator_.Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void RunFixture::StartSimulator(Transport transport, std::vector<std::string> options, int maxSeconds,
                                const fs::path& definition) {
    transport_ = transport;
    options.insert(options.begin(),
                   {"--config", (definition.empty() ? FaultFixtures / "Meter.ZEP_INST" : definition).string(),
                    "--seed", "1"});
    const std::vector<std::string> own = SimulatorOptions(transport);
    options.insert(options.end(), own.begin(), own.end());
    ASSERT_TRUE(simulator_.Start(ZEP_INSTSIM_PATH, options, maxSeconds)) << simulator_.Error();
    const std::vector<std::string> resources = ResourcesOver(transport, simulator_);
    ASSERT_FALSE(resources.empty()) << "nothing served over " << ::testing::PrintToString(transport);
    if (transport == Transport::Vxi11) {
        ASSERT_NE(simulator_.PortmapperPort(), 0);
    }
    WriteDeviceCache({resources.front()});
}

void RunFixture::WriteDeviceCache(const std::vector<std::string>& resources) const {
    std::ofstream cache(dir_ / "cache.ini");
    cache << "[SOFTWARE\\Veltmark\\VISADeviceCache]\n";
    for (size_t i = 0; i < resources.size(); ++i)
        cache << "DEVICE" << i + 1 << "=" << resources[i] << "\n";
    cache << "SERVER1=localhost\n";
}

void RunFixture::WriteSettings(const std::string& testEnv) const {
    std::ofstream(dir_ / "ZEP_INIT.INI") << "[TestEnv]\n" << testEnv;
}

std::vector<std::string> RunFixture::Command(const std::string& test, bool simulate) const {
    std::vector<std::string> command{ZEP_CLI_PATH,
                                     "run",
                                     testSet_.string(),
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

ChildOptions RunFixture::Options() const {
    ChildOptions options;
    options.environment = {"ZEP_SETTINGS=" + Path("ZEP_INIT.INI")};
    // The simulator's portmapper is not on port 111.
    const std::vector<std::string> reach = ClientEnvironment(transport_, simulator_);
    options.environment.insert(options.environment.end(), reach.begin(), reach.end());
    options.environment.insert(options.environment.end(), environment_.begin(), environment_.end());
    return options;
}

RunFiles RunFixture::Collect(ChildResult run) const {
    if (run.timedOut) ADD_FAILURE() << "the run did not end within its bound\n" << run.err;
    RunFiles files;
    files.run = std::move(run);
    files.report = ReadFile(Path("report.txt"));
    files.junit = ReadFile(Path("junit.xml"));
    files.jsonText = ReadFile(Path("result.json"));
    if (auto json = ParseJson(files.jsonText)) {
        files.json = std::move(*json);
        files.jsonRead = true;
    }
    return files;
}

RunFiles RunFixture::Finish(ChildProcess& run, int timeoutMs) const {
    ChildResult result;
    if (!run.Wait(timeoutMs)) {
        result.timedOut = true;
        run.Stop(2000);
    }
    result.exitCode = run.ExitCode();
    result.signal = run.TermSignal();
    result.out = run.Stdout();
    result.err = run.Stderr();
    return Collect(std::move(result));
}

RunFiles RunFixture::Run(const std::string& test) const {
    return Collect(RunChild(Command(test), Options(), 90000));
}

} // namespace zep::test
