// What users read about the programs: --version, --help of every program and sub-command, the
// manual pages and zep-cli's bash completion, each checked against the option table it comes from.
#include "help/ProgramHelp.h"
#include "RunProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <unistd.h>

namespace zep {
namespace {

using test::RunProcess;
using test::ShellQuote;

struct ProgramUnderTest {
    const help::Program& table;
    std::string path;
};

std::vector<ProgramUnderTest> Programs() {
    std::vector<ProgramUnderTest> programs = {
        {help::CliHelp(), ZEP_CLI_PATH},
        {help::RemoteHelp(), ZEP_REMOTE_PATH},
        {help::InstsimHelp(), ZEP_INSTSIM_PATH},
    };
    if (!std::string(ZEP_APP_PATH).empty()) programs.push_back({help::AppHelp(), ZEP_APP_PATH});
    return programs;
}

// The line of the help text that explains the option, or empty.
std::string LineOf(const std::string& help, const help::Option& option) {
    std::string head = "  " + std::string(option.Name);
    if (!option.Argument.empty()) head += " " + std::string(option.Argument);
    for (size_t at = help.find("\n" + head + " "); at != std::string::npos;
         at = help.find("\n" + head + " ", at + 1))
        return help.substr(at + 1, help.find('\n', at + 1) - at - 1);
    return {};
}

TEST(ProgramHelp, VersionNamesTheVersionTheCommitItWasBuiltFromAndTheDate) {
    const std::regex line(R"(([a-z-]+) ([0-9]+\.[0-9]+\.[0-9]+) \(commit ([0-9a-f]{4,40}|unknown), built )"
                          R"(([0-9]{4}-[0-9]{2}-[0-9]{2})\)\n)");
    for (const auto& program : Programs()) {
        SCOPED_TRACE(program.path);
        const auto result =
            RunProcess("QT_QPA_PLATFORM=offscreen " + ShellQuote(program.path) + " --version");
        EXPECT_EQ(result.exitCode, 0);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(result.out, match, line)) << result.out;
        EXPECT_EQ(match[1].str(), program.table.Name);
        EXPECT_EQ(match[2].str(), std::string(help::Version()));
        // The commit is one of this repository's, when the build came from a git checkout.
        if (match[3].str() != "unknown") {
            const std::string object = ShellQuote(match[3].str() + "^{commit}");
            EXPECT_EQ(RunProcess("git -C " + ShellQuote(ZEP_SOURCE_DIR) + " cat-file -e " + object).exitCode,
                      0)
                << match[3].str();
        }
    }
}

// The usage lines scripts and the documentation rely on, made from the tables.
TEST(ProgramHelp, UsageLinesAreTheDocumentedOnes) {
    const std::pair<const help::Program&, std::vector<std::string>> expected[] = {
        {help::CliHelp(),
         {"zep-cli list TESTSETFILE", "zep-cli dump TESTSETFILE [--test KEY] [--settings FILE]",
          "zep-cli check TESTSETFILE [--test KEY] [--report FILE] [--settings FILE]",
          "zep-cli eval [--var NAME=VALUE]... [--eval1 X] EQUATION",
          "zep-cli codegen TESTSETFILE --test KEY [--rows FIRST-LAST] [--settings FILE]",
          "zep-cli run TESTSETFILE --test KEY [--group NAME] [--block CAPTION]... [--all] [--loops N] "
          "[--simulate] "
          "[--step] [--reset NAME]... [--report FILE]... [--junit FILE] [--json FILE] [--results STORE] "
          "[--record DIR] [--settings FILE] [--registry FILE] [--visa V]",
          "zep-cli scan [--settings FILE] [--registry FILE] [--visa V]",
          "zep-cli discover [--timeout MS] [--add] [--json] [--settings FILE] [--registry FILE]",
          "zep-cli serve [TESTSETFILE] [--socket PATH] [--simulate] [--results STORE] [--settings FILE] "
          "[--registry FILE] [--visa V]"}},
        {help::RemoteHelp(), {"zep-remote [--socket PATH] [--timeout SECONDS] COMMAND::ARGUMENT..."}},
        {help::AppHelp(), {"zep [/DEBUG] [TESTSETFILE]"}},
    };
    for (const auto& [program, lines] : expected)
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(help::UsageLine(program, program.Commands.at(i)), lines[i]);
}

// Every option of the table has one line of its own in --help, with its text; so has --help.
TEST(ProgramHelp, HelpExplainsEveryOptionOnALineOfItsOwn) {
    for (const auto& program : Programs()) {
        for (const help::Command& command : program.table.Commands) {
            const std::string args = command.Name.empty() ? "--help" : "help " + std::string(command.Name);
            SCOPED_TRACE(program.path + " " + args);
            const auto result =
                RunProcess("QT_QPA_PLATFORM=offscreen " + ShellQuote(program.path) + " " + args);
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out.rfind("usage: " + help::UsageLine(program.table, command) + "\n", 0), 0U)
                << result.out;
            std::vector<help::Option> options = command.Options;
            options.push_back(help::StandardOptions().front());
            for (const help::Option& option : options) {
                const std::string line = LineOf(result.out, option);
                EXPECT_NE(line.find(option.Text), std::string::npos) << option.Name << ":\n" << result.out;
            }
        }
    }
    // The sub-command's own --help is the same text; an unknown one is a usage error.
    EXPECT_EQ(RunProcess(ShellQuote(ZEP_CLI_PATH) + " run --help").out,
              RunProcess(ShellQuote(ZEP_CLI_PATH) + " help run").out);
    const auto unknown = RunProcess(ShellQuote(ZEP_CLI_PATH) + " help frobnicate");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("zep-cli: help takes one sub-command's name"), std::string::npos)
        << unknown.err;
}

// The pages render without a complaint from groff and show every sub-command and option.
TEST(ProgramHelp, ManualPagesShowEveryOption) {
    if (RunProcess("command -v man && command -v groff").exitCode != 0) GTEST_SKIP() << "no man or groff";
    for (const auto& program : Programs()) {
        const std::string page = std::string(ZEP_MAN_DIR) + "/" + std::string(program.table.Name) + ".1";
        SCOPED_TRACE(page);
        ASSERT_TRUE(std::filesystem::exists(page));
        const auto check = RunProcess("groff -man -ww -z -Tutf8 " + ShellQuote(page));
        EXPECT_EQ(check.exitCode, 0);
        EXPECT_EQ(check.err, "");
        auto shown = RunProcess("LC_ALL=C MANWIDTH=100 man -l " + ShellQuote(page) + " | col -b");
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        // Lines wrap where the page is narrower than a usage line.
        shown.out = std::regex_replace(shown.out, std::regex("\\s+"), " ");
        EXPECT_NE(
            shown.out.find(std::string(program.table.Name) + " - " + std::string(program.table.Summary)),
            std::string::npos)
            << shown.out;
        for (const help::Command& command : program.table.Commands) {
            EXPECT_NE(shown.out.find(help::UsageLine(program.table, command)), std::string::npos)
                << "usage of " << command.Name << "\n"
                << shown.out;
            for (const help::Option& option : command.Options)
                EXPECT_NE(shown.out.find(std::string(option.Text)), std::string::npos) << option.Name;
        }
    }
}

TEST(ProgramHelp, CompletionInTheRepositoryIsWhatTheTableGives) {
    const auto generated = RunProcess(ShellQuote(ZEP_DOCGEN_PATH) + " completion zep-cli");
    EXPECT_EQ(generated.exitCode, 0);
    EXPECT_EQ(generated.out, test::ReadWholeFile(ZEP_SOURCE_DIR "/src/cli/zep-cli.bash-completion"))
        << "regenerate it: zep-docgen completion zep-cli src/cli/zep-cli.bash-completion";
}

// bash with the completion sourced, asked as the shell asks when Tab is pressed at the end of the
// words.
TEST(ProgramHelp, BashCompletesSubCommandsOptionsAndFiles) {
    if (RunProcess("command -v bash").exitCode != 0) GTEST_SKIP() << "no bash";
    const auto dir =
        std::filesystem::temp_directory_path() / ("zep_completion_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "records");
    std::ofstream(dir / "Bench.ZEP_SET") << "";
    std::ofstream(dir / "Bench.rtf") << "";
    struct Case {
        std::string words;
        std::string expected; // COMPREPLY, one blank between
    } cases[] = {
        {"zep-cli ru", "run"},
        {"zep-cli run --resu", "--results"},
        {"zep-cli run --res", "--reset --results"},
        {"zep-cli --vers", "--version"},
        {"zep-cli help dis", "discover"},
        {"zep-cli run Bench.ZEP", "Bench.ZEP_SET"},
        {"zep-cli run Bench.ZEP_SET --test K --report Bench.r", "Bench.rtf"},
        {"zep-cli run Bench.ZEP_SET --record rec", "records"},
        {"zep-cli run Bench.ZEP_SET --test ", ""},
        {"zep-cli run Bench.ZEP_SET --test K Bench", ""},
        {"zep-cli results fl", "flush"},
        {"zep-cli results runs --by st", "station"},
        {"zep-cli scan --registry Bench.r", "Bench.rtf"},
        {"zep-cli frobnicate --", ""},
    };
    for (const auto& c : cases) {
        const std::string script =
            "source " + ShellQuote(ZEP_SOURCE_DIR "/src/cli/zep-cli.bash-completion") + "; COMP_WORDS=(" +
            c.words + (c.words.ends_with(" ") ? " ''" : "") +
            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zep_cli; echo \"${COMPREPLY[*]}\"";
        const auto result = RunProcess("bash -c " + ShellQuote(script), dir.string());
        EXPECT_EQ(result.exitCode, 0) << c.words << result.err;
        EXPECT_EQ(result.err, "") << c.words;
        EXPECT_EQ(result.out, c.expected + "\n") << c.words;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace zep
