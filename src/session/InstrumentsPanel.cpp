// The instruments panel, the device list and the command list, as texts and colours.
#include "session/InstrumentsPanel.h"

#include "common/StringOp.h"
#include "instio/SerialConfig.h"
#include "report/ValueFormat.h"
#include "settings/SerialSettings.h"
#include "testdef/ResultKinds.h"

#include <cmath>
#include <cstdio>

namespace zep {

namespace {

constexpr std::string_view ModifyTitle = "MODIFY PARAMETER";
constexpr std::string_view Placeholder = "---";

// The line a serial port is opened with; a malformed settings line says so, its port on the defaults.
std::string SerialViaText(const SerialPorts& serial, std::string_view resource) {
    const SerialPort* port = serial.Find(resource);
    std::string text = "serial " + SerialLineSummary(port ? port->Line : SerialLine{});
    if (port && !port->Problem.empty()) text += " (settings line malformed: " + port->Problem + ")";
    return text;
}

bool IsKindLine(const CommandLine& line) {
    return line.InstrumentIndex < 0 && line.InstrumentIndex >= -CommandKindCount;
}

std::string RemoveAll(std::string text, std::string_view what) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
    return text;
}

std::vector<std::string> SplitFields(std::string_view text) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t at = text.find("::", start);
        fields.emplace_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return fields;
        start = at + 2;
    }
}

std::string JoinFields(const std::vector<std::string>& fields) {
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i)
        text += (i ? "::" : "") + fields[i];
    return text;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

} // namespace

const AvailableInstrument* AssignedEntry(const NeedState& need,
                                         const std::vector<AvailableInstrument>& instruments) {
    if (need.AvailableIndex < 0 || static_cast<size_t>(need.AvailableIndex) >= instruments.size())
        return nullptr;
    return &instruments[static_cast<size_t>(need.AvailableIndex)];
}

AvailableInstrument* AssignedEntry(const NeedState& need, std::vector<AvailableInstrument>& instruments) {
    if (need.AvailableIndex < 0 || static_cast<size_t>(need.AvailableIndex) >= instruments.size())
        return nullptr;
    return &instruments[static_cast<size_t>(need.AvailableIndex)];
}

int32_t FoundLedColour(const NeedState& need, const std::vector<AvailableInstrument>& instruments) {
    if (need.CheckState == CheckResult::Found) {
        const AvailableInstrument* entry = AssignedEntry(need, instruments);
        return entry && entry->LinkLost ? LedColour::Red : LedColour::Found;
    }
    if (need.CheckState == CheckResult::OptionMissing || need.Used) return LedColour::Red;
    return LedColour::Off;
}

int32_t BusyLedColour(const NeedState& need, const std::vector<AvailableInstrument>& instruments) {
    const AvailableInstrument* entry = AssignedEntry(need, instruments);
    return entry && entry->Busy ? LedColour::Busy : LedColour::Off;
}

bool ErrorLedFlashing(const NeedState& need, const std::vector<AvailableInstrument>& instruments) {
    const AvailableInstrument* entry = AssignedEntry(need, instruments);
    return entry && entry->ErrorCount != 0;
}

std::string TotalProgressLabel(int done, int total) {
    if (total == 0 || total == -1) return std::string(Placeholder);
    char text[32];
    std::snprintf(text, sizeof text, "%03d/%03d", done, total);
    return text;
}

double TotalProgressFraction(int done, int total) {
    if (total <= 0 || done == total) return 0;
    return static_cast<double>(done) / total;
}

std::string ProgressPercentLabel(int value, int maximum) {
    const double percent = maximum != 0 ? 100.0 * value / maximum : 0;
    return FormatNumber(percent, "#0") + " %";
}

std::vector<VarTableRow> VarTableRows(const TestModel& model, const FormatOptions& format) {
    std::vector<VarTableRow> rows;
    for (const int table : {static_cast<int>(SetVariableTable), static_cast<int>(CaseVariableTable)}) {
        const auto& variables = table == SetVariableTable ? model.SetVariables : model.CaseVariables;
        for (const auto& variable : variables) {
            if (variable.Name == Placeholder || variable.Name.empty()) continue;
            const ResultSpec& r = variable.Result;
            rows.push_back({variable.Name,
                            AntFormat(r.Value, r.Kind, r.Argument, !r.NoScaling, format, r.Format),
                            r.Argument, table, r.Kind, r.Value});
        }
    }
    return rows;
}

void StoreVariableValue(TestModel& model, int table, std::string_view name, std::string_view value) {
    auto& variables = table == SetVariableTable ? model.SetVariables : model.CaseVariables;
    for (auto& variable : variables) {
        if (variable.Name != name) continue;
        variable.Result.Value = std::string(value);
        variable.Result.RawValue = std::string(value);
        return;
    }
    VariableDef added;
    added.Name = std::string(name);
    added.Result.Value = std::string(value);
    added.Result.RawValue = std::string(value);
    // An empty table's placeholder gives way to the first real record.
    if (variables.size() == 1 && variables[0].Name == Placeholder)
        variables[0] = std::move(added);
    else
        variables.push_back(std::move(added));
}

int DeviceListNeed(const TestModel& model, int row) {
    int shown = -1;
    for (size_t n = 0; n < model.Instruments.size(); ++n) {
        if (model.Instruments[n].Name == Placeholder) continue;
        if (++shown == row) return static_cast<int>(n);
    }
    return -1;
}

std::vector<DeviceListRow> DeviceListRows(const TestModel& model, const CaseRun& state,
                                          const std::vector<AvailableInstrument>& instruments,
                                          const SerialPorts& serial) {
    std::vector<DeviceListRow> rows;
    for (size_t n = 0; n < model.Instruments.size(); ++n) {
        const InstrumentNeed& need = model.Instruments[n];
        if (need.Name == Placeholder) continue;
        const NeedState use = n < state.Needs.size() ? state.Needs[n] : NeedState{};
        DeviceListRow row;
        row[DeviceInstrument] = need.Name;
        row[DeviceType] = need.Type;
        for (size_t i = 0; i < need.Options.size(); ++i)
            row[DeviceOptions] += (i ? "," : "") + need.Options[i];
        if (row[DeviceOptions].empty()) row[DeviceOptions] = Placeholder;
        row[DeviceErrCommand] = need.ErrorQuery == "-" ? "DISABLED" : need.ErrorQuery;
        const AvailableInstrument* entry =
            use.CheckState != CheckResult::NotFound ? AssignedEntry(use, instruments) : nullptr;
        if (entry) {
            row[DeviceVia] = entry->InterfaceKind != 1           ? "unknown"
                             : IsSerialResource(entry->Resource) ? SerialViaText(serial, entry->Resource)
                                                                 : "IEEE";
            row[DeviceAddress] = entry->Resource;
            row[DeviceMapped] = entry->ManualAssignment ? "MAN" : "AUTO";
            row[DeviceAnswers] =
                "\tID:" + entry->Identification + "\r\nOptions:" + RemoveAll(entry->Options, ",0");
        } else {
            row[DeviceVia] = "not routed";
            row[DeviceAddress] = "not defined";
            row[DeviceMapped] = Placeholder;
            row[DeviceAnswers] = "ID: ---\r\nOptions: ---";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> WithBusAddress(std::string_view resource, long address) {
    if (address < 0) return std::nullopt;
    std::vector<std::string> fields = SplitFields(resource);
    // "visa://server/" stays in front of the first field.
    if (StartsWithIgnoreCase(fields[0], "GPIB") || fields[0].find("/GPIB") != std::string::npos ||
        fields[0].find("/gpib") != std::string::npos) {
        if (fields.size() < 3 || address > 30) return std::nullopt;
        fields[1] = std::to_string(address);
        return JoinFields(fields);
    }
    if (fields.size() == 4 && (fields[3] == "SOCKET" || fields[3] == "socket")) {
        if (address == 0 || address > 65535) return std::nullopt;
        fields[2] = std::to_string(address);
        return JoinFields(fields);
    }
    return std::nullopt;
}

bool EditDeviceListCell(Host& host, TestModel& model, const CaseRun& state,
                        std::vector<AvailableInstrument>& instruments, int row, int column) {
    const int needIndex = DeviceListNeed(model, row);
    if (needIndex < 0) return false;
    InstrumentNeed& need = model.Instruments[static_cast<size_t>(needIndex)];
    const NeedState use = static_cast<size_t>(needIndex) < state.Needs.size()
                              ? state.Needs[static_cast<size_t>(needIndex)]
                              : NeedState{};
    switch (column) {
    case DeviceErrCommand: {
        if (host.MessageBox("Query error status from the instrument?", MsgStyle::YesNo | MsgStyle::Question,
                            ModifyTitle) != MsgAnswer::Yes) {
            need.ErrorQuery.assign(1, '-');
            return true;
        }
        const std::string current = need.ErrorQuery == "-" ? "SYST:ERR" : need.ErrorQuery;
        const auto answer =
            host.InputBox("Please specify error query command (without ? at the end)", ModifyTitle, current);
        if (!answer) return false;
        // An empty query would send a bare "?": it keeps the current one.
        const std::string query = TrimBlanks(*answer);
        if (query.empty()) return false;
        need.ErrorQuery = query;
        return true;
    }
    case DeviceMapped: {
        AvailableInstrument* entry =
            use.CheckState != CheckResult::NotFound ? AssignedEntry(use, instruments) : nullptr;
        if (!entry) return false;
        entry->ManualAssignment =
            host.MessageBox("Mark instrument as manually selected?", MsgStyle::YesNo | MsgStyle::Question,
                            ModifyTitle) == MsgAnswer::Yes;
        return true;
    }
    case DeviceAddress: {
        AvailableInstrument* entry =
            use.CheckState != CheckResult::NotFound ? AssignedEntry(use, instruments) : nullptr;
        if (!entry) return false;
        const auto answer = host.InputBox("IEEE adress: ", ModifyTitle, "");
        if (!answer || TrimBlanks(*answer).empty()) return false;
        const auto resource = WithBusAddress(entry->Resource, std::lround(LeadingNumber(*answer)));
        if (!resource) {
            host.MessageBox(
                "The address of " + entry->Resource + " cannot be set to " + TrimBlanks(*answer) +
                    ": only GPIB addresses (0 to 30) and socket ports (1 to 65535) can be changed.",
                MsgStyle::Exclamation, ModifyTitle);
            return false;
        }
        if (*resource == entry->Resource) return false;
        // The next run opens the instrument at its new address.
        entry->Resource = *resource;
        entry->Opened = false;
        entry->Session = -1;
        return true;
    }
    default:
        return false;
    }
}

CommandListRow CommandListCells(const TestModel& model, const CaseRun& state, size_t lineIndex) {
    CommandListRow row;
    if (lineIndex >= model.Commands.size()) return row;
    const CommandLine& line = model.Commands[lineIndex];
    // A state not fitted to this model (a load not finished) shows the line as not run.
    const LineRun run = state.Fits(model) ? state.Lines[lineIndex] : LineRun{};
    row[0].Text = line.Label;
    if (IsKindLine(line)) {
        const auto& kinds = model.CommandKinds.empty() ? StandardCommandKinds() : model.CommandKinds;
        const auto kind = static_cast<size_t>(-line.InstrumentIndex - 1);
        if (kind < kinds.size()) row[1].Text = kinds[kind].Keyword;
    } else if (line.InstrumentIndex >= 0 &&
               static_cast<size_t>(line.InstrumentIndex) < model.Instruments.size()) {
        row[1].Text = model.Instruments[static_cast<size_t>(line.InstrumentIndex)].Name;
    }
    row[2].Text = line.CommandText.size() >= 50 ? line.CommandText.substr(0, 50) + " ..." : line.CommandText;

    GridCell& value = row[3];
    const bool notUsed = !IsKindLine(line) && line.InstrumentIndex >= 0 &&
                         static_cast<size_t>(line.InstrumentIndex) < state.Needs.size() &&
                         !state.Needs[static_cast<size_t>(line.InstrumentIndex)].Used;
    switch (run.Status) {
    case LineStatus::Running:
        value = {"PROCESS", 0x80FFFF};
        break;
    case LineStatus::Done:
        // A line that failed has no value to show: its error, in red.
        if (run.LastVerdict == Verdict::Error || run.LastVerdict == Verdict::Aborted ||
            (run.LastVerdict == Verdict::Failed && line.InstrumentIndex == -CommandKindCode::Limit))
            value = {run.ErrorText, 255};
        else if (line.InstrumentIndex == -CommandKindCode::Limit)
            value = {std::string(LimitText(Verdict::Passed)), 0x80FF80};
        else if (run.LastVerdict == Verdict::Failed)
            value = {run.Result.ValueText, 255}; // a value its limits failed
        else if (line.Result.Kind != ResultKind::NoResult)
            value = {run.Result.ValueText, 0x80FF80};
        else
            value = {run.ErrorText, 0xFFFFFF};
        break;
    default:
        switch (line.Result.Kind) {
        case ResultKind::NoResult:
            value.Text = "---";
            break;
        case ResultKind::String:
            value.Text = "<STRING>";
            break;
        case ResultKind::ValueTable:
            value.Text = "<VALUE TABLE>";
            break;
        case ResultKind::ACPTab:
            value.Text = "<ACP TABLE>";
            break;
        case ResultKind::Boolean0_OK:
            value.Text = "<value BOOL>";
            break;
        case ResultKind::List:
            value.Text = "<LIST>";
            break;
        case ResultKind::MSUM:
            value.Text = "<MARK SUM>";
            break;
        default:
            value.Text = "<VALUE " + line.Result.Argument + ">";
            break;
        }
        break;
    }
    if (line.Suppressed)
        value = {"SUPRESSED", 0xC0C0C0};
    else if (notUsed)
        value = {"-- NOT USED --", 0xFFFFFF};

    row[4].Text = run.LastTime < 0 ? "---" : FormatNumber(run.LastTime, "###0") + " ms";
    row[5] = line.Suppressed ? GridCell{"X", 255} : GridCell{">", 0xFFFFFF};
    return row;
}

void ToggleSuppression(CommandLine& line) {
    line.Suppressed = !line.Suppressed;
}

} // namespace zep
