// zep-cli dump: the loaded test model as one JSON document.
#include "cli/CliArgs.h"
#include "cli/CliCommands.h"
#include "cli/CliTestSet.h"
#include "cli/TerminalHost.h"
#include "common/JsonWriter.h"

#include <cstdio>

namespace zep::cli {

namespace {

void Variable(JsonWriter& json, const VariableDef& variable) {
    const ResultSpec& r = variable.Result;
    json.BeginObject()
        .Key("Name")
        .String(variable.Name)
        .Key("Text")
        .String(r.Text)
        .Key("Kind")
        .Integer(r.Kind);
    json.Key("ListName").String(r.ListName).Key("Argument").String(r.Argument).Key("Format").String(r.Format);
    json.Key("Value").String(r.Value).EndObject();
}

// Items one per line at indent + 2, the closing bracket at indent; an empty array stays "[]".
template <typename T, typename F>
void Array(JsonWriter& json, const std::vector<T>& items, F write, int indent) {
    json.BeginArray();
    for (const auto& item : items) {
        json.Break(indent + 2);
        write(json, item);
    }
    if (!items.empty()) json.Break(indent);
    json.EndArray();
}

void Need(JsonWriter& json, const InstrumentNeed& need) {
    json.BeginObject().Key("Name").String(need.Name).Key("Type").String(need.Type);
    json.Key("Options").Strings(need.Options).Key("ErrorQuery").String(need.ErrorQuery);
    json.Key("ResetCommand")
        .String(need.ResetCommand)
        .Key("ClearCommand")
        .String(need.ClearCommand)
        .EndObject();
}

void Block(JsonWriter& json, const BlockDef& block) {
    json.BeginObject().Key("Name").String(block.Name).Key("Caption").String(block.Caption);
    json.Key("IsParallel").Bool(block.IsParallel).EndObject();
}

void Command(JsonWriter& json, const CommandLine& line) {
    const ResultForm& r = line.Result;
    json.BeginObject()
        .Key("BlockIndex")
        .Integer(line.BlockIndex)
        .Key("InstrumentIndex")
        .Integer(line.InstrumentIndex);
    json.Key("CommandText").String(line.CommandText).Key("Label").String(line.Label);
    json.Key("Result").BeginObject().Key("Kind").Integer(r.Kind).Key("ListName").String(r.ListName);
    json.Key("Argument").String(r.Argument).Key("NoScaling").Bool(r.NoScaling);
    json.Key("NoStatistics").Bool(r.NoStatistics).Key("Format").String(r.Format).EndObject().EndObject();
}

void Finding(JsonWriter& json, const LoadFinding& finding) {
    json.BeginObject()
        .Key("file")
        .String(finding.File)
        .Key("line")
        .Integer(static_cast<int64_t>(finding.Line));
    json.Key("message").String(finding.Message).Key("detail").String(finding.Detail).EndObject();
}

void TestEntryJson(JsonWriter& json, const TestEntry& entry) {
    json.BeginObject().Key("key").String(entry.Key).Key("text").String(entry.Text);
    json.Key("level").Integer(entry.Level).Key("heading").Bool(entry.Heading).EndObject();
}

void Message(JsonWriter& json, const std::string& text) {
    json.String(text);
}

} // namespace

int RunDump(const Args& args) {
    CliArgs parsed;
    if (auto error = parsed.Parse(args, CommandHelp("dump"));
        !error.empty() || parsed.Positionals().size() != 1) {
        PrintError(error.empty() ? UsageLine("dump") : error);
        return ExitUsage;
    }
    TerminalHost host;
    auto session =
        OpenTestSetOrReport(host, parsed.Positionals()[0], ReadCliSettings(parsed.Value("settings")));
    if (!session) return ExitUsage;
    const TestModel& model = session->Model();

    JsonWriter json;
    json.BeginObject().Break(2).Key("groups").BeginArray();
    for (size_t g = 0; g < model.Groups.size(); ++g) {
        json.Break(4).BeginObject().Key("name").String(model.Groups[g]).Key("tests");
        Array(json, session->Loader().TestListAt(g), TestEntryJson, 4);
        json.EndObject();
    }
    if (!model.Groups.empty()) json.Break(2);
    json.EndArray().Break(2).Key("setVariables");
    Array(json, model.SetVariables, Variable, 2);
    json.Break(2).Key("messageFile").String(model.MessageFilePath);

    bool loaded = false;
    if (auto key = parsed.Value("test")) {
        const TestEntry entry = session->EntryForKey(*key);
        if (!entry.Heading) {
            session->SelectTest(entry);
            loaded = true;
        }
    }
    json.Break(2).Key("testCase");
    if (!loaded) {
        json.Null();
    } else {
        json.BeginObject().Break(4).Key("found").Bool(model.TestCaseFound);
        json.Break(4).Key("path").String(model.TestCasePath).Break(4).Key("noOpc").Bool(model.NoOpc);
        json.Break(4).Key("instruments");
        Array(json, model.Instruments, Need, 4);
        json.Break(4).Key("blocks");
        Array(json, model.Blocks, Block, 4);
        json.Break(4).Key("commands");
        Array(json, model.Commands, Command, 4);
        json.Break(4).Key("caseVariables");
        Array(json, model.CaseVariables, Variable, 4);
        json.Break(2).EndObject();
    }
    json.Break(2).Key("messages");
    Array(json, session->Report().PlainLines(), Message, 2);
    const std::vector<LoadFinding> none;
    json.Break(2).Key("diagnostics");
    Array(json, loaded ? session->Loader().Findings() : none, Finding, 2);
    json.Break(0).EndObject();
    WriteOut(json.Take() + "\n");
    return ExitOk;
}

} // namespace zep::cli
