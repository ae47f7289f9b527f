// The command detail window's plots and statistics.
#include "session/LinePlots.h"

#include "common/StringOp.h"
#include "expr/NumberText.h"
#include "report/ValueFormat.h"

#include <map>

namespace zep {

namespace {

std::string Caption(const CommandLine& line) {
    return line.Label.empty() ? line.CommandText : line.Label;
}

std::string UnitCaption(const CommandLine& line) {
    return line.Result.Argument.empty() ? "Value" : "Value [" + line.Result.Argument + "]";
}

PlotSeries Numbered(std::string name, const std::vector<double>& values, double first) {
    PlotSeries series{std::move(name), {}, values};
    for (size_t i = 0; i < values.size(); ++i)
        series.X.push_back(first + static_cast<double>(i));
    return series;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace

LinePlot ValuePlot(const TestModel& model, const CaseRun& state, const LineHistory& history,
                   size_t lineIndex) {
    LinePlot plot;
    if (lineIndex >= model.Commands.size()) {
        plot.Notice = NeedOneMeasurement;
        return plot;
    }
    const CommandLine& line = model.Commands[lineIndex];
    plot.YCaption = UnitCaption(line);
    plot.Limits = FindLineLimits(model, lineIndex);
    const int32_t kind = line.Result.Kind;
    if (HasValues(history.Values)) {
        plot.Title = Caption(line) + ", loop measurement";
        plot.XCaption = "Measurement Number";
        if (kind == ResultKind::MSUM) {
            const auto markers = MarkerSeries(history.Values);
            for (size_t m = 0; m < markers.size(); ++m)
                plot.Series.push_back(Numbered("Marker " + std::to_string(m + 1), markers[m], 1));
        } else {
            plot.Series.push_back(Numbered(Caption(line), HistorySeries(history.Values), 1));
        }
        return plot;
    }
    const LineRun last = state.Fits(model) ? state.Lines[lineIndex] : LineRun{};
    if (last.Status != LineStatus::Done || kind == ResultKind::NoResult || last.Result.Value.empty()) {
        plot.Notice = NeedOneMeasurement;
        return plot;
    }
    plot.Title = Caption(line);
    const auto parts = SplitValue(last.Result.Value, DetectListSeparator(last.Result.Value));
    std::vector<double> numbers;
    for (const auto& part : parts)
        numbers.push_back(LeadingNumber(part));
    if (kind == ResultKind::MSUM) {
        plot.XCaption = "Marker number";
        plot.Series.push_back(Numbered(Caption(line), numbers, 1));
    } else if (kind == ResultKind::ValueTable || kind == ResultKind::List || kind == ResultKind::ACPTab) {
        plot.XCaption = "Sample";
        plot.Series.push_back(Numbered(Caption(line), numbers, 0));
    } else {
        plot.XCaption = "Measurement Number";
        plot.Series.push_back(Numbered(Caption(line), {LeadingNumber(last.Result.Value)}, 1));
    }
    return plot;
}

LinePlot TimingPlot(const LineHistory& history) {
    LinePlot plot;
    plot.Title = "TIMING HISTORY";
    plot.XCaption = "Loop Nr.";
    plot.YCaption = "Time [ms]";
    if (history.Times.empty() || (history.Times.size() == 1 && history.Times[0] == -1.0)) {
        plot.Notice = NeedOneMeasurement;
        return plot;
    }
    plot.Series.push_back(Numbered("Time", history.Times, 1));
    return plot;
}

std::vector<double> LineValues(const TestModel& model, const LineHistory& history, size_t lineIndex) {
    if (lineIndex >= model.Commands.size() || !HasValues(history.Values)) return {};
    if (model.Commands[lineIndex].Result.Kind == ResultKind::MSUM) {
        auto markers = MarkerSeries(history.Values);
        return markers.empty() ? std::vector<double>{} : markers[0];
    }
    return HistorySeries(history.Values);
}

AdvancedSeries LineAdvancedSeries(const TestModel& model, const LineHistory& history, size_t lineIndex,
                                  const FormatOptions& format) {
    AdvancedSeries series;
    if (lineIndex >= model.Commands.size()) return series;
    const CommandLine& line = model.Commands[lineIndex];
    series.Name = Caption(line);
    if (line.Result.Kind == ResultKind::MSUM) series.Name += ", marker 1";
    series.Values = LineValues(model, history, lineIndex);
    series.Format = std::string(SelectFormat(line.Result.Format, format));
    return series;
}

std::string LineStatisticsText(const TestModel& model, const LineHistory& history, size_t lineIndex) {
    const auto values = LineValues(model, history, lineIndex);
    if (values.size() < 2) return std::string(NeedTwoMeasurements);
    return StatisticsDetailText(ComputeRecord(values));
}

std::string TimingStatisticsText(const LineHistory& history) {
    if (history.Times.size() < 2) return std::string(NeedTwoMeasurements);
    return StatisticsDetailText(ComputeRecord(history.Times));
}

std::string PlotCsv(const LinePlot& plot) {
    std::string text = CsvField(plot.XCaption);
    for (const auto& series : plot.Series) {
        text += ',';
        text += CsvField(series.Name);
    }
    text += "\r\n";
    // Every x of any series, in order; a series without a value there leaves its field empty.
    std::map<double, std::vector<std::string>> rows;
    for (size_t s = 0; s < plot.Series.size(); ++s)
        for (size_t i = 0; i < plot.Series[s].X.size() && i < plot.Series[s].Y.size(); ++i) {
            auto& row = rows[plot.Series[s].X[i]];
            row.resize(plot.Series.size());
            row[s] = FormatNumber15(plot.Series[s].Y[i]);
        }
    for (const auto& [x, fields] : rows) {
        text += FormatNumber15(x);
        for (size_t s = 0; s < plot.Series.size(); ++s)
            text += "," + (s < fields.size() ? fields[s] : std::string());
        text += "\r\n";
    }
    return text;
}

} // namespace zep
