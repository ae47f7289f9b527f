// The in-memory test model: instrument needs, blocks, command lines and variables of the loaded
// test set and test case.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

// Result kinds of an instrument answer (the result-kind field of a command or variable line).
namespace ResultKind {
constexpr int32_t NoResult = 0;
constexpr int32_t Number = 1; // "Is" followed by the unit
constexpr int32_t String = 2;
constexpr int32_t ValueTable = 3;
constexpr int32_t ACPTab = 4;
constexpr int32_t Boolean0_OK = 5;
constexpr int32_t List = 6;
constexpr int32_t BinFile = 7;
constexpr int32_t MSUM = 8;
constexpr int32_t RawFile = 9;
} // namespace ResultKind

// Command kinds carried out by the sequencer itself; a command line stores the negated code.
namespace CommandKindCode {
constexpr int16_t Comment = 1;
constexpr int16_t Message = 2;
constexpr int16_t Calculator = 3;
constexpr int16_t Limit = 4;
constexpr int16_t Wait = 5;
constexpr int16_t ProcessCall = 6;
constexpr int16_t DOSCommand = 7;
constexpr int16_t Shell = 8;
constexpr int16_t Store = 9;
} // namespace CommandKindCode

constexpr int16_t UnknownIndex = -10;
constexpr int CommandKindCount = 9;

// How a line or variable reads its value: the result kind with its unit, list, format and flags.
struct ResultForm {
    std::string Text;
    int32_t Kind = ResultKind::NoResult;
    std::string ListName;
    std::string Format;
    std::string Argument;
    bool NoScaling = false;
    bool NoStatistics = false;

    bool operator==(const ResultForm&) const = default;
};

// A value: as read, as equations use it, as the report shows it.
struct ResultValue {
    std::string RawValue;
    std::string Value;
    std::string ValueText;
    // A run variable whose query or equation failed: it holds no value, and an equation that uses
    // it fails instead of taking an old one.
    bool NotMeasured = false;

    bool operator==(const ResultValue&) const = default;
};

// A variable's result: its form and its value.
struct ResultSpec : ResultForm, ResultValue {
    bool operator==(const ResultSpec&) const = default;
};

struct InstrumentNeed {
    std::string Name;
    std::string Type;
    std::vector<std::string> Options;
    bool ResetAtStart = false;
    std::string ErrorQuery;
    std::string ResetCommand;
    std::string ClearCommand;
};

struct CommandKind {
    std::string Keyword;
    std::string DisplayName;
};

struct BlockDef {
    std::string Name;
    std::string Caption;
    bool IsParallel = false;
};

struct CommandLine {
    CommandLine() = default;
    CommandLine(int16_t blockIndex, int16_t instrumentIndex, std::string_view command, std::string_view label)
        : BlockIndex(blockIndex), InstrumentIndex(instrumentIndex), CommandText(command), Label(label) {}

    int16_t BlockIndex = 0;
    int16_t InstrumentIndex = 0;
    std::string CommandText;
    // Switched off in the command list: a run skips it.
    bool Suppressed = false;
    std::string Label;
    ResultForm Result;

    // Makes this record what the constructor above makes, keeping the strings' storage: a reload
    // of a large test case then allocates almost nothing. Mirror every field's initial value here.
    void Reuse(int16_t blockIndex, int16_t instrumentIndex, std::string_view command,
               std::string_view label) {
        BlockIndex = blockIndex;
        InstrumentIndex = instrumentIndex;
        CommandText.assign(command);
        Suppressed = false;
        Label.assign(label);
        Result.Text.clear();
        Result.Kind = ResultKind::NoResult;
        Result.ListName.clear();
        Result.Format.clear();
        Result.Argument.clear();
        Result.NoScaling = false;
        Result.NoStatistics = false;
    }

    bool operator==(const CommandLine&) const = default;
};

struct VariableDef {
    std::string Name;
    ResultSpec Result;
};

enum VariableTable : int { SetVariableTable = 0, CaseVariableTable = 1, RunVariableTable = 2 };

// One entry of a group's test list: a runnable test (key = case name) or a heading (BASE_nnn).
struct TestEntry {
    std::string Key;
    std::string Text;
    int Level = 0;
    bool Heading = false;
    size_t Line = 0; // 1-based line in the test-set file; 0 for an entry made up from a key alone
};

// A file a test case was read from, with its time stamp when it was read.
struct SourceFile {
    std::string Path;
    std::filesystem::file_time_type Stamp{};
};

// The program-wide model. Tables start empty; the first real element has index 0.
struct TestModel {
    // Set model, from one test-set load to the next.
    std::string TestDirectory;
    std::string TestSetFileName;
    std::string MessageFilePath;
    std::vector<std::string> Groups;
    std::vector<std::vector<TestEntry>> GroupTests; // the test list of each group, read with the set
    std::vector<VariableDef> SetVariables;
    bool InstrumentsPrepared = false;

    // Selection.
    std::string SelectedTestKey;
    std::string SelectedTestText;

    // Case model, rebuilt by every test-case load.
    std::vector<InstrumentNeed> Instruments;
    std::vector<BlockDef> Blocks;
    std::vector<CommandLine> Commands;
    std::vector<CommandKind> CommandKinds;
    std::vector<VariableDef> CaseVariables;
    std::vector<VariableDef> RunVariables;
    std::string TestCasePath; // the test case's own file, not one of its includes
    std::filesystem::file_time_type TestCaseStamp{};
    std::vector<SourceFile> IncludedFiles; // every MAKRO include read, each once
    bool TestCaseFound = false;
    bool CommandsPresent = false;
    bool NoOpc = false;

    std::vector<VariableDef>& VariableTableOf(int table);
};

} // namespace zep
