// What the zep-cli run tests share: a JSON reader of their own, checks that the report, JUnit and JSON
// files of a run agree, and a fixture that gives each test a folder, settings, a device cache and the
// simulator, and runs zep-cli with the result files written there.
#pragma once

#include "ChildProcess.h"
#include "InstsimProcess.h"
#include "Transports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zep::test {

// The fault tests' test set and simulated power meter.
extern const std::filesystem::path FaultFixtures;

std::string ReadFile(const std::filesystem::path& path);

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
    const Json& operator[](const std::string& key) const;
    // The text of a string, "<kind>" otherwise, so a wrong kind shows in a comparison.
    std::string Str() const { return kind == Kind::String ? text : IsNull() ? "<null>" : "<not a string>"; }
};

// The document, or nothing when the text is not exactly one JSON value.
std::optional<Json> ParseJson(std::string_view text);

// True when the text is well-formed UTF-8, as JSON and the XML files declare: instrument bytes that are
// not must have been replaced or escaped on the way.
bool IsUtf8(std::string_view text);

// What one run left: its exit, output and the three result files.
struct RunFiles {
    ChildResult run;
    std::string report;
    std::string junit;
    std::string jsonText;
    Json json;
    bool jsonRead = false;

    const Json* Block(const std::string& caption) const;
    const Json* Line(const std::string& label) const;
};

// The JUnit element of each test case: "passed", "failure", "error" or "skipped".
std::map<std::string, std::string> JUnitOutcomes(const std::string& xml);

// The Error fields of the plain-text report's ERROR entries: each "  Error      : " line with the lines
// that go on in its value column.
std::string ReportErrorLines(const std::string& report);

// The report, JUnit and JSON files were all written and tell the same; the exit status follows them.
void ExpectFilesAgree(const RunFiles& files);

// A line the instrument failed on: an error without a value, the failed operation in its detail.
void ExpectVisaError(const RunFiles& files, const std::string& label, const std::string& detailPattern);

void ExpectPassed(const RunFiles& files, const std::string& label);

// A detail pattern: the operation, then the VISA status (the status code may follow in brackets).
std::string VisaDetail(const std::string& operation, const std::string& status);

// Each test gets a folder of its own for settings, device cache and result files, removed afterwards.
class RunFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Serves the definition (default: the fault tests' meter) with the options and lists its resource
    // of the transport in the device cache.
    void StartSimulator(Transport transport, std::vector<std::string> options, int maxSeconds = 120,
                        const std::filesystem::path& definition = {});
    // A device cache listing these resources on the local server.
    void WriteDeviceCache(const std::vector<std::string>& resources) const;
    void WriteSettings(const std::string& testEnv) const;
    std::vector<std::string> Command(const std::string& test, bool simulate = false) const;
    ChildOptions Options() const;
    RunFiles Collect(ChildResult run) const;
    // What a child started with Command() left once it has ended (or been killed after its bound).
    RunFiles Finish(ChildProcess& run, int timeoutMs = 60000) const;
    RunFiles Run(const std::string& test) const;

    std::filesystem::path dir_;
    std::filesystem::path testSet_ = FaultFixtures / "Faults.ZEP_SET";
    std::vector<std::string> environment_; // more NAME=VALUE entries for zep-cli
    InstsimProcess simulator_;
    Transport transport_ = Transport::Socket;
};

} // namespace zep::test
