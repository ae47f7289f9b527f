// The text, table, CSV and JSON forms of the results history.
#include "results/ResultsText.h"

#include "common/JsonWriter.h"
#include "common/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace zep {

namespace {

// Instrument answers and user files may hold anything: what is not UTF-8 is taken as Windows-1252.
std::string Valid(std::string_view text) {
    return utf8::IsValid(text) ? std::string(text) : utf8::Repair(text);
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : ExactNumber(value);
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS[.mmm]", or nothing.
std::optional<double> EpochSeconds(std::string_view utc) {
    if (utc.size() < 19) return std::nullopt;
    auto field = [&](size_t at, size_t length, int& out) {
        const auto result = std::from_chars(utc.data() + at, utc.data() + at + length, out);
        return result.ec == std::errc() && result.ptr == utc.data() + at + length;
    };
    int year, month, day, hour, minute, second;
    if (!field(0, 4, year) || !field(5, 2, month) || !field(8, 2, day) || !field(11, 2, hour) ||
        !field(14, 2, minute) || !field(17, 2, second))
        return std::nullopt;
    // Days from the civil date (the proleptic Gregorian calendar).
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const double days = era * 146097.0 + dayOfEra - 719468;
    double seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    if (utc.size() > 20 && utc[19] == '.') {
        int milliseconds = 0;
        size_t digits = 0;
        while (20 + digits < utc.size() && digits < 3 && utc[20 + digits] >= '0' && utc[20 + digits] <= '9')
            ++digits;
        if (digits && field(20, digits, milliseconds))
            seconds += milliseconds / std::pow(10.0, static_cast<double>(digits));
    }
    return seconds;
}

std::string Duration(const RunSummary& run) {
    const auto started = EpochSeconds(run.Started);
    const auto ended = EpochSeconds(run.Ended);
    if (!started || !ended) return {};
    return Fixed(*ended - *started, 1);
}

struct Column {
    std::string Title;
    bool Right = false; // numbers line up on their last digit
};

// Columns two blanks apart, each as wide as its widest cell (in characters); no blanks at a
// line's end.
std::string Table(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows,
                  std::string_view indent = {}) {
    std::vector<size_t> widths(columns.size());
    for (size_t c = 0; c < columns.size(); ++c)
        widths[c] = utf8::Length(columns[c].Title);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size() && c < columns.size(); ++c)
            widths[c] = std::max(widths[c], utf8::Length(row[c]));
    std::string out;
    out.reserve((rows.size() + 1) * (indent.size() + 2 * columns.size() + 16));
    auto line = [&](auto cellOf) {
        const size_t start = out.size();
        out += indent;
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string_view cell = cellOf(c);
            const size_t pad = widths[c] - std::min(widths[c], utf8::Length(cell));
            if (c) out += "  ";
            if (columns[c].Right) out.append(pad, ' ');
            out += cell;
            if (!columns[c].Right) out.append(pad, ' ');
        }
        while (out.size() > start && out.back() == ' ')
            out.pop_back();
        out += '\n';
    };
    line([&](size_t c) { return std::string_view(columns[c].Title); });
    for (const auto& row : rows)
        line([&](size_t c) { return c < row.size() ? std::string_view(row[c]) : std::string_view(); });
    return out;
}

std::string Limits(const std::optional<double>& low, const std::optional<double>& high) {
    if (low && high) return ExactNumber(*low) + " .. " + ExactNumber(*high);
    if (low) return ">= " + ExactNumber(*low);
    if (high) return "<= " + ExactNumber(*high);
    return {};
}

std::string LineLimits(const StoredLine& line) {
    const std::string bounds = Limits(line.LimitLow, line.LimitHigh);
    return bounds.empty() ? line.LimitExpression : bounds;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string UtcWithZone(std::string_view utc) {
    return utc.empty() ? std::string() : UtcTimeText(utc) + " UTC";
}

void BlockText(std::string& out, const StoredBlock& block) {
    out += "\nBlock " + std::to_string(block.Sequence + 1) + ": " + Valid(block.Caption) + "\n  " +
           block.State + ", " + Upper(block.Verdict) + ", " + std::to_string(block.LoopsCompleted) + " of " +
           std::to_string(block.LoopsRequested) + (block.LoopsRequested == 1 ? " loop" : " loops") + ", " +
           Fixed(block.Seconds, 3) + " s\n";
    if (!block.Message.empty()) out += "  " + Valid(block.Message) + "\n";
    const bool loopHeadings =
        block.LoopsRequested > 1 ||
        std::any_of(block.Lines.begin(), block.Lines.end(), [](const auto& l) { return l.Loop != 1; });
    static const std::vector<Column> columns = {{"Label"},   {"Value", true}, {"Unit"},
                                                {"Verdict"}, {"Limits"},      {"Error"}};
    // One table for the block, so that its loops line up; cut by loop, the error details on the
    // lines under their row.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(block.Lines.size());
    for (const auto& line : block.Lines)
        rows.push_back({Valid(line.Label.empty() ? line.Command : line.Label),
                        Valid(line.ValueText.value_or("")), Valid(line.Unit), line.Verdict,
                        Valid(LineLimits(line)), Valid(line.ErrorText)});
    const std::string indent = loopHeadings ? "    " : "  ";
    const std::string table = Table(columns, rows, indent);
    const size_t titleEnd = table.find('\n') + 1;
    size_t at = titleEnd;
    for (size_t i = 0; i < block.Lines.size(); ++i) {
        const StoredLine& line = block.Lines[i];
        if (i == 0 || line.Loop != block.Lines[i - 1].Loop) {
            if (loopHeadings) out += "  Loop " + std::to_string(line.Loop) + "\n";
            out.append(table, 0, titleEnd);
        }
        const size_t next = table.find('\n', at) + 1;
        out.append(table, at, next - at);
        at = next;
        const std::string detail = Valid(line.ErrorDetail);
        for (std::string_view rest = detail; !rest.empty();) {
            const size_t cut = rest.find('\n');
            std::string_view part = rest.substr(0, cut);
            if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
            if (!part.empty()) out += indent + "    " + std::string(part) + "\n";
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        }
    }
    if (block.Lines.empty()) out += "  (no line was recorded)\n";
}

// The run's facts as members of the object that is open.
void RunFactsJson(JsonWriter& json, const RunSummary& run) {
    json.Key("run").String(run.RunId).Key("started").String(run.Started).Key("ended").StringOrNull(run.Ended);
    json.Key("station")
        .String(run.Station)
        .Key("operator")
        .String(run.Operator)
        .Key("testSet")
        .String(run.TestSet);
    json.Key("contentHash")
        .String(run.ContentHash)
        .Key("test")
        .String(run.TestKey)
        .Key("text")
        .String(run.TestText);
    json.Key("programVersion").String(run.ProgramVersion).Key("simulated").Bool(run.Simulated);
    json.Key("stopped").Bool(run.Stopped).Key("verdict").String(run.Verdict).Key("exitStatus");
    if (run.ExitStatus)
        json.Integer(*run.ExitStatus);
    else
        json.Null();
}

std::string CsvField(std::string_view raw) {
    const std::string text = Valid(raw);
    if (text.find_first_of(",\"\r\n") == std::string::npos &&
        (text.empty() || (text.front() != ' ' && text.back() != ' ')))
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string CsvNumber(const std::optional<double>& value) {
    return value ? ExactNumber(*value) : std::string();
}

} // namespace

std::string UtcTimeText(std::string_view utc) {
    std::string text(utc.substr(0, 19));
    if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
    return text;
}

std::string ExactNumber(double value) {
    return ExactNumberText(value);
}

std::string StatisticNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

std::string StoredRunText(const StoredRun& stored, TimeText time) {
    const RunSummary& run = stored.Run;
    auto when = [&](const std::string& utc) { return time ? time(utc) : UtcWithZone(utc); };
    std::vector<std::vector<std::string>> facts;
    facts.push_back({"Run", run.RunId});
    facts.push_back({"Test", Valid(run.TestKey + (run.TestText.empty() ? "" : " (" + run.TestText + ")"))});
    facts.push_back({"Test set", Valid(run.TestSet)});
    facts.push_back({"Content hash", run.ContentHash});
    facts.push_back({"Started", when(run.Started)});
    facts.push_back({"Ended", run.Ended.empty() ? "never: the run is incomplete" : when(run.Ended)});
    facts.push_back({"Station", Valid(run.Station)});
    facts.push_back({"Operator", Valid(run.Operator)});
    facts.push_back({"Program", "ZEP " + Valid(run.ProgramVersion)});
    std::string verdict = Upper(run.Verdict);
    if (run.Stopped) verdict += ", stopped";
    if (run.ExitStatus) verdict += " (exit status " + std::to_string(*run.ExitStatus) + ")";
    facts.push_back({"Verdict", verdict});
    if (run.Simulated) facts.push_back({"SIMULATED", "the answers were simulated, not measured"});

    // "Label   value" lines: the table without its title row.
    const std::string header = Table({{""}, {""}}, facts);
    std::string out = header.substr(header.find('\n') + 1);
    // Every value traced to the instrument that measured it: identification and options.
    if (!stored.Instruments.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& instrument : stored.Instruments)
            rows.push_back(
                {Valid(instrument.Need), Valid(instrument.Type),
                 instrument.Resource.empty() ? std::string("(simulated)") : Valid(instrument.Resource),
                 Valid(instrument.Identification), Valid(instrument.Options)});
        out += "\nInstruments\n" +
               Table({{"Name"}, {"Type"}, {"Resource"}, {"Identification"}, {"Options"}}, rows, "  ");
    }
    if (!stored.Variables.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& variable : stored.Variables)
            rows.push_back({variable.Scope, Valid(variable.Name), Valid(variable.Value)});
        out += "\nVariables at the start\n" + Table({{"Scope"}, {"Name"}, {"Value"}}, rows, "  ");
    }
    for (const auto& block : stored.Blocks)
        BlockText(out, block);
    return out;
}

std::string RunsTable(const std::vector<RunSummary>& runs) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(runs.size());
    for (const auto& run : runs)
        rows.push_back({run.RunId, UtcTimeText(run.Started), Duration(run), Valid(run.Station),
                        Valid(run.Operator), Valid(run.TestKey),
                        run.Verdict + (run.Simulated ? " (simulated)" : "")});
    return Table(
        {{"Run"}, {"Started (UTC)"}, {"Seconds", true}, {"Station"}, {"Operator"}, {"Test"}, {"Verdict"}},
        rows);
}

std::string CapabilityName(bool within, int which) {
    static const char* const names[2][4] = {{"Pp", "Ppk", "PPU", "PPL"}, {"Cp", "Cpk", "CPU", "CPL"}};
    return names[within ? 1 : 0][std::clamp(which, 0, 3)];
}

namespace {

size_t RunsOf(const std::vector<TrendPoint>& points) {
    // The points come run by run.
    size_t runs = 0;
    for (size_t i = 0; i < points.size(); ++i)
        if (i == 0 || points[i].RunId != points[i - 1].RunId) ++runs;
    return runs;
}

std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The capability figures of one spread: the two-sided pair where both limits are, else the one
// side's index; or why there are none.
void IndexFacts(std::vector<std::vector<std::string>>& facts, const LimitSetFigures& set, bool within) {
    const CapabilityIndices& indices = within ? set.Within : set.Overall;
    const std::string spread = within ? " (within runs)" : " (overall)";
    const bool twoSided = set.LimitLow && set.LimitHigh;
    if (!indices.Upper && !indices.Lower) {
        const std::string names = twoSided ? CapabilityName(within, 0) + ", " + CapabilityName(within, 1)
                                  : set.LimitHigh ? CapabilityName(within, 2)
                                                  : CapabilityName(within, 3);
        facts.push_back({names + spread, within ? "none: no run has two or more values that spread"
                                                : "none: fewer than two values or no spread"});
        return;
    }
    if (twoSided) {
        facts.push_back({CapabilityName(within, 0) + spread, StatisticNumber(*indices.Index)});
        facts.push_back({CapabilityName(within, 1) + spread, StatisticNumber(*indices.IndexK)});
    } else if (indices.Upper) {
        facts.push_back({CapabilityName(within, 2) + spread, StatisticNumber(*indices.Upper)});
    } else {
        facts.push_back({CapabilityName(within, 3) + spread, StatisticNumber(*indices.Lower)});
    }
}

std::string LimitSetText(const LimitSetFigures& set, bool dated) {
    std::string out = "\nLimits " + Limits(set.LimitLow, set.LimitHigh) + ": " +
                      Counted(set.Count, "value", "values") + " of " + Counted(set.Runs, "run", "runs");
    if (dated) out += ", " + UtcTimeText(set.First) + " to " + UtcTimeText(set.Last);
    out += "\n";
    std::vector<std::vector<std::string>> facts;
    facts.push_back({"Mean", StatisticNumber(set.Mean)});
    facts.push_back(
        {"Std deviation, overall", set.StdDev ? StatisticNumber(*set.StdDev) : "none: one value"});
    facts.push_back({"Std deviation, within runs",
                     set.StdDevWithin ? StatisticNumber(*set.StdDevWithin) + " (pooled over " +
                                            Counted(set.WithinRuns, "run", "runs") + ")"
                                      : "none: no run has two or more values"});
    IndexFacts(facts, set, false);
    IndexFacts(facts, set, true);
    const std::string table = Table({{""}, {""}}, facts, "  ");
    return out + table.substr(table.find('\n') + 1);
}

} // namespace

std::string TrendTable(std::string_view label, const std::vector<TrendPoint>& points,
                       const TrendSummary& summary) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(points.size());
    for (const auto& point : points)
        rows.push_back({UtcTimeText(point.Started), point.RunId, Valid(point.Station),
                        std::to_string(point.Loop), ExactNumber(point.Value),
                        Limits(point.LimitLow, point.LimitHigh),
                        point.Verdict + (point.Simulated ? " (simulated)" : "")});
    std::string out = Table(
        {{"Started (UTC)"}, {"Run"}, {"Station"}, {"Loop", true}, {"Value", true}, {"Limits"}, {"Verdict"}},
        rows);
    std::vector<std::vector<std::string>> facts;
    facts.push_back({"Count", std::to_string(summary.Count)});
    if (summary.Count) {
        facts.push_back({"Minimum", ExactNumber(summary.Minimum)});
        facts.push_back({"Maximum", ExactNumber(summary.Maximum)});
        facts.push_back({"Mean", StatisticNumber(summary.Mean)});
    }
    if (summary.Count > 1) facts.push_back({"Std deviation", StatisticNumber(summary.StdDev)});
    const std::string table = Table({{""}, {""}}, facts, "  ");
    out += "\n" + Valid(label) + ": " + Counted(points.size(), "value", "values") + " of " +
           Counted(RunsOf(points), "run", "runs") +
           (summary.Simulated ? " (" + std::to_string(summary.Simulated) + " simulated)" : "") + "\n" +
           table.substr(table.find('\n') + 1);
    const bool changed = summary.LimitSets.size() > 1;
    if (changed) out += "\nThe limits changed between runs: the figures are per set of limits.\n";
    for (const auto& set : summary.LimitSets)
        out += LimitSetText(set, changed);
    return out;
}

std::string YieldTable(const std::vector<YieldRow>& rows, std::string_view by) {
    std::vector<std::vector<std::string>> cells;
    for (const auto& row : rows)
        cells.push_back({Valid(row.Group), std::to_string(row.Runs), std::to_string(row.Passed),
                         std::to_string(row.Failed), std::to_string(row.Error), std::to_string(row.Aborted),
                         std::to_string(row.Incomplete),
                         row.Yield ? Fixed(*row.Yield * 100, 1) + " %" : "-"});
    const std::string group = by == "day" ? "Day (UTC)" : by == "station" ? "Station" : "Group";
    return Table({{group},
                  {"Runs", true},
                  {"Passed", true},
                  {"Failed", true},
                  {"Error", true},
                  {"Aborted", true},
                  {"Incomplete", true},
                  {"Yield", true}},
                 cells);
}

std::string RunsJson(const std::vector<RunSummary>& runs) {
    JsonWriter json;
    json.BeginObject().Key("runs").BeginArray();
    for (const auto& run : runs) {
        json.Break(2).BeginObject();
        RunFactsJson(json, run);
        json.EndObject();
    }
    if (!runs.empty()) json.Break(0);
    return json.EndArray().EndObject().Take() + "\n";
}

std::string StoredRunsJson(const std::vector<StoredRun>& runs) {
    JsonWriter json;
    json.BeginObject().Key("runs").BeginArray();
    for (const StoredRun& stored : runs) {
        json.Break(2).BeginObject();
        RunFactsJson(json, stored.Run);
        json.Break(3).Key("instruments").BeginArray();
        for (const StoredInstrument& instrument : stored.Instruments) {
            json.BeginObject().Key("need").String(instrument.Need).Key("type").String(instrument.Type);
            json.Key("resource")
                .String(instrument.Resource)
                .Key("identification")
                .String(instrument.Identification);
            json.Key("options").String(instrument.Options).EndObject();
        }
        json.EndArray().Break(3).Key("variables").BeginArray();
        for (const StoredVariable& variable : stored.Variables) {
            json.BeginObject().Key("scope").String(variable.Scope).Key("name").String(variable.Name);
            json.Key("value").String(variable.Value).EndObject();
        }
        json.EndArray().Break(3).Key("blocks").BeginArray();
        for (const StoredBlock& block : stored.Blocks) {
            json.Break(4).BeginObject().Key("sequence").Integer(static_cast<int64_t>(block.Sequence));
            json.Key("index")
                .Integer(static_cast<int64_t>(block.BlockIndex))
                .Key("caption")
                .String(block.Caption);
            json.Key("state").String(block.State).Key("verdict").String(block.Verdict);
            json.Key("loops").Integer(static_cast<int64_t>(block.LoopsCompleted));
            json.Key("loopsRequested").Integer(static_cast<int64_t>(block.LoopsRequested));
            json.Key("time").Number(block.Seconds).Key("message").String(block.Message);
            json.Break(5).Key("lines").BeginArray();
            for (const StoredLine& line : block.Lines) {
                json.Break(6).BeginObject().Key("loop").Integer(static_cast<int64_t>(line.Loop));
                json.Key("index")
                    .Integer(static_cast<int64_t>(line.LineIndex))
                    .Key("label")
                    .String(line.Label);
                json.Key("command").String(line.Command).Key("value");
                if (line.ValueText)
                    json.String(*line.ValueText);
                else
                    json.Null();
                json.Key("number").Number(line.ValueNumber).Key("unit").String(line.Unit);
                json.Key("verdict").String(line.Verdict).Key("limit").StringOrNull(line.LimitExpression);
                json.Key("limitLow").Number(line.LimitLow).Key("limitHigh").Number(line.LimitHigh);
                json.Key("errorText").String(line.ErrorText).Key("errorDetail").String(line.ErrorDetail);
                json.Key("time").Number(line.Milliseconds).EndObject();
            }
            json.EndArray().EndObject();
        }
        json.EndArray().EndObject();
    }
    if (!runs.empty()) json.Break(0);
    return json.EndArray().EndObject().Take() + "\n";
}

namespace {

void IndicesJson(JsonWriter& json, const CapabilityIndices& indices, bool within) {
    json.Key(within ? "cp" : "pp").Number(indices.Index).Key(within ? "cpk" : "ppk").Number(indices.IndexK);
    json.Key(within ? "cpu" : "ppu").Number(indices.Upper).Key(within ? "cpl" : "ppl").Number(indices.Lower);
}

} // namespace

std::string TrendJson(std::string_view label, std::string_view test, const std::vector<TrendLine>& lines,
                      const std::vector<TrendPoint>& points, const TrendSummary& summary) {
    JsonWriter json;
    json.BeginObject().Key("label").String(label).Key("test").String(test).Key("lines").BeginArray();
    for (const TrendLine& line : lines) {
        json.Break(2).BeginObject().Key("test").String(line.Test).Key("block").String(line.Block);
        json.Key("line")
            .Integer(line.LineIndex)
            .Key("label")
            .String(line.Label)
            .Key("unit")
            .String(line.Unit);
        json.Key("values").Integer(static_cast<int64_t>(line.Values));
        json.Key("simulatedValues").Integer(static_cast<int64_t>(line.SimulatedValues));
        json.Key("options").String(PickingOptions(line, lines)).EndObject();
    }
    if (!lines.empty()) json.Break(1);
    json.EndArray().Key("values").BeginArray();
    for (const TrendPoint& point : points) {
        json.Break(2).BeginObject().Key("run").String(point.RunId).Key("started").String(point.Started);
        json.Key("station")
            .String(point.Station)
            .Key("loop")
            .Integer(point.Loop)
            .Key("value")
            .Number(point.Value);
        json.Key("limitLow").Number(point.LimitLow).Key("limitHigh").Number(point.LimitHigh);
        json.Key("verdict").String(point.Verdict).Key("simulated").Bool(point.Simulated).EndObject();
    }
    if (!points.empty()) json.Break(0);
    json.EndArray();
    const bool any = summary.Count > 0;
    const LimitSetFigures* latest = summary.Latest();
    const auto numberIf = [&json](bool known, double value) -> JsonWriter& {
        return known ? json.Number(value) : json.Null();
    };
    json.Break(1).Key("summary").BeginObject().Key("count").Integer(static_cast<int64_t>(summary.Count));
    json.Key("simulated").Integer(static_cast<int64_t>(summary.Simulated)).Key("min");
    numberIf(any, summary.Minimum).Key("max");
    numberIf(any, summary.Maximum).Key("mean");
    numberIf(any, summary.Mean).Key("stdDev");
    numberIf(summary.Count > 1, summary.StdDev).Key("limitLow").Number(summary.LimitLow);
    json.Key("limitHigh").Number(summary.LimitHigh);
    json.Key("stdDevWithin").Number(latest ? latest->StdDevWithin : std::nullopt);
    IndicesJson(json, latest ? latest->Overall : CapabilityIndices{}, false);
    IndicesJson(json, latest ? latest->Within : CapabilityIndices{}, true);
    json.Break(2).Key("limitSets").BeginArray();
    for (const LimitSetFigures& set : summary.LimitSets) {
        json.Break(3)
            .BeginObject()
            .Key("limitLow")
            .Number(set.LimitLow)
            .Key("limitHigh")
            .Number(set.LimitHigh);
        json.Key("count")
            .Integer(static_cast<int64_t>(set.Count))
            .Key("runs")
            .Integer(static_cast<int64_t>(set.Runs));
        json.Key("first").String(set.First).Key("last").String(set.Last).Key("mean").Number(set.Mean);
        json.Key("stdDev").Number(set.StdDev).Key("stdDevWithin").Number(set.StdDevWithin);
        json.Key("withinRuns").Integer(static_cast<int64_t>(set.WithinRuns));
        IndicesJson(json, set.Overall, false);
        IndicesJson(json, set.Within, true);
        json.EndObject();
    }
    if (!summary.LimitSets.empty()) json.Break(2);
    return json.EndArray().EndObject().EndObject().Take() + "\n";
}

std::string YieldJson(std::string_view by, std::string_view test, const std::vector<YieldRow>& rows) {
    JsonWriter json;
    json.BeginObject()
        .Key("by")
        .String(by.empty() ? "all" : by)
        .Key("test")
        .String(test)
        .Key("runs")
        .BeginArray();
    for (const YieldRow& row : rows) {
        json.Break(2).BeginObject().Key("group").String(row.Group).Key("count").Integer(
            static_cast<int64_t>(row.Runs));
        json.Key("passed")
            .Integer(static_cast<int64_t>(row.Passed))
            .Key("failed")
            .Integer(static_cast<int64_t>(row.Failed));
        json.Key("error")
            .Integer(static_cast<int64_t>(row.Error))
            .Key("aborted")
            .Integer(static_cast<int64_t>(row.Aborted));
        json.Key("incomplete")
            .Integer(static_cast<int64_t>(row.Incomplete))
            .Key("yield")
            .Number(row.Yield)
            .EndObject();
    }
    if (!rows.empty()) json.Break(0);
    return json.EndArray().EndObject().Take() + "\n";
}

std::string StoredRunsCsv(const std::vector<StoredRun>& runs) {
    std::string out =
        "run,started,ended,station,operator,test,text,run_verdict,simulated,block,caption,block_state,"
        "loop,line,label,command,value,number,unit,verdict,limit,limit_low,limit_high,error_text,"
        "error_detail,milliseconds\n";
    for (const auto& stored : runs) {
        const RunSummary& run = stored.Run;
        const std::string runFields =
            CsvField(run.RunId) + "," + CsvField(run.Started) + "," + CsvField(run.Ended) + "," +
            CsvField(run.Station) + "," + CsvField(run.Operator) + "," + CsvField(run.TestKey) + "," +
            CsvField(run.TestText) + "," + CsvField(run.Verdict) + "," + (run.Simulated ? "1" : "0");
        bool any = false;
        for (const auto& block : stored.Blocks) {
            const std::string blockFields = std::to_string(block.Sequence + 1) + "," +
                                            CsvField(block.Caption) + "," + CsvField(block.State);
            for (const auto& line : block.Lines) {
                any = true;
                out += runFields + "," + blockFields + "," + std::to_string(line.Loop) + "," +
                       std::to_string(line.LineIndex) + "," + CsvField(line.Label) + "," +
                       CsvField(line.Command) + "," + CsvField(line.ValueText.value_or("")) + "," +
                       CsvNumber(line.ValueNumber) + "," + CsvField(line.Unit) + "," +
                       CsvField(line.Verdict) + "," + CsvField(line.LimitExpression) + "," +
                       CsvNumber(line.LimitLow) + "," + CsvNumber(line.LimitHigh) + "," +
                       CsvField(line.ErrorText) + "," + CsvField(line.ErrorDetail) + "," +
                       CsvNumber(line.Milliseconds) + "\n";
            }
        }
        if (!any) out += runFields + std::string(17, ',') + "\n";
    }
    return out;
}

} // namespace zep
