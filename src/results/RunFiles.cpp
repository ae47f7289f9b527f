// The JSON and JUnit files of a run.
#include "results/RunFiles.h"

#include "common/Json.h"
#include "common/Markup.h"
#include "common/Outcome.h"
#include "common/Utf8.h"

#include <cmath>
#include <cstdio>

namespace zep {

namespace {

// Instrument answers may be anything: what is not UTF-8 is taken as Windows-1252.
std::string Text(std::string_view text) {
    return JsonString(utf8::Repair(text));
}

// A number, or null where there is none (JSON has no infinity).
std::string Number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string VerdictText(Verdict verdict) {
    return JsonString(VerdictName(verdict));
}

std::string XmlText(std::string_view raw) {
    std::string out;
    AppendMarkupEscaped(out, raw);
    return out;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::isfinite(s) ? s : 0.0);
    return text;
}

std::string LineName(const LineRecord& line) {
    return line.Label.empty() ? line.Command : line.Label;
}

// "label: FAILED" or "label: error text detail" for each line that did not pass.
std::string Failures(const BlockRecord& block, std::string& first) {
    std::string details;
    for (const auto& line : block.Lines) {
        if (line.Worst != Verdict::Failed && line.Worst != Verdict::Error && line.Worst != Verdict::Aborted)
            continue;
        const std::string text = LineName(line) + ": " +
                                 (line.Worst == Verdict::Failed ? std::string(LimitText(line.Worst))
                                                                : line.ErrorText + " " + line.ErrorDetail);
        if (first.empty()) first = text;
        details += text + "\n";
    }
    return details;
}

// A clock reading in UTC with its zone; null for one never taken.
std::string UtcJson(std::chrono::system_clock::time_point time) {
    return time == std::chrono::system_clock::time_point{} ? std::string("null") : JsonString(UtcText(time));
}

} // namespace

std::string RunJson(const RunRecord& run) {
    std::string json = "{\n  \"run\": " + Text(run.RunId) + ",\n  \"station\": " + Text(run.Station) +
                       ",\n  \"operator\": " + Text(run.Operator) +
                       ",\n  \"started\": " + UtcJson(run.Started) + ",\n  \"ended\": " + UtcJson(run.Ended) +
                       ",\n  \"test\": " + Text(run.TestKey) + ",\n  \"text\": " + Text(run.TestText) +
                       ",\n  \"verdict\": " + VerdictText(run.Result) +
                       ",\n  \"stopped\": " + (run.Stopped ? "true" : "false") + ",\n  \"blocks\": [";
    for (size_t b = 0; b < run.Blocks.size(); ++b) {
        const BlockRecord& block = run.Blocks[b];
        json += std::string(b ? "," : "") + "\n    {\"caption\": " + Text(block.Caption) +
                ", \"state\": " + JsonString(BlockStateName(block.State)) +
                ", \"verdict\": " + VerdictText(block.Result) +
                ", \"loops\": " + std::to_string(block.LoopsCompleted) +
                ", \"loopsRequested\": " + std::to_string(block.LoopsRequested) +
                ", \"time\": " + Number(block.Seconds) + ", \"message\": " + Text(block.Message) +
                ",\n     \"lines\": [";
        for (size_t i = 0; i < block.Lines.size(); ++i) {
            const LineRecord& line = block.Lines[i];
            json +=
                std::string(i ? "," : "") + "\n       {\"label\": " + Text(line.Label) +
                ", \"command\": " + Text(line.Command) +
                ", \"value\": " + (line.Value ? Text(*line.Value) : std::string("null")) +
                ", \"unit\": " + Text(line.Unit) + ", \"verdict\": " + VerdictText(line.Worst) +
                ", \"state\": " + JsonString(LineStateName(line.State)) +
                ", \"errorText\": " + Text(line.ErrorText) + ", \"errorDetail\": " + Text(line.ErrorDetail) +
                ", \"time\": " + (line.Milliseconds < 0 ? std::string("null") : Number(line.Milliseconds)) +
                ", \"limitLow\": " + (line.LimitLow ? Number(*line.LimitLow) : std::string("null")) +
                ", \"limitHigh\": " + (line.LimitHigh ? Number(*line.LimitHigh) : std::string("null")) + "}";
        }
        json += "],\n     \"statistics\": [";
        for (size_t i = 0; i < block.Statistics.size(); ++i) {
            const LineStatistics& s = block.Statistics[i];
            json += std::string(i ? "," : "") + "\n       {\"label\": " + Text(s.Label) +
                    ", \"count\": " + std::to_string(s.Count) + ", \"max\": " + Number(s.Maximum) +
                    ", \"min\": " + Number(s.Minimum) + ", \"mean\": " + Number(s.Mean) +
                    ", \"median\": " + Number(s.Median) + ", \"stdDev\": " + Number(s.StdDev) + "}";
        }
        json += "]}";
    }
    json += "\n  ]\n}\n";
    return json;
}

std::string RunJUnit(const RunRecord& run) {
    size_t failures = 0, errors = 0, skipped = 0;
    double total = 0;
    for (const auto& block : run.Blocks) {
        if (block.Result == Verdict::Failed)
            ++failures;
        else if (block.Result == Verdict::Error || block.Result == Verdict::Aborted)
            ++errors;
        else if (block.Result == Verdict::NotRun)
            ++skipped;
        total += block.Seconds;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    xml += "  <testsuite name=\"" + XmlText(run.TestKey) + "\" tests=\"" + std::to_string(run.Blocks.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
           "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + Seconds(total) + "\" id=\"" +
           XmlText(run.RunId) + "\" hostname=\"" + XmlText(run.Station) + "\" timestamp=\"" +
           (run.Started == std::chrono::system_clock::time_point{} ? std::string() : UtcText(run.Started)) +
           "\">\n    <properties>\n      <property name=\"run\" value=\"" + XmlText(run.RunId) +
           "\"/>\n      <property name=\"station\" value=\"" + XmlText(run.Station) +
           "\"/>\n      <property name=\"operator\" value=\"" + XmlText(run.Operator) +
           "\"/>\n    </properties>\n";
    for (const auto& block : run.Blocks) {
        xml += "    <testcase classname=\"" + XmlText(run.TestKey) + "\" name=\"" + XmlText(block.Caption) +
               "\" time=\"" + Seconds(block.Seconds) + "\"";
        std::string first;
        const std::string details = Failures(block, first);
        switch (block.Result) {
        case Verdict::Passed:
            xml += "/>\n";
            continue;
        case Verdict::NotRun:
            xml += ">\n      <skipped message=\"" +
                   XmlText(block.Message.empty() ? "not run" : block.Message) + "\"/>\n";
            break;
        case Verdict::Failed:
            xml +=
                ">\n      <failure message=\"" + XmlText(first) + "\">" + XmlText(details) + "</failure>\n";
            break;
        case Verdict::Aborted:
            xml += ">\n      <error message=\"aborted\">" + XmlText(details) + "</error>\n";
            break;
        case Verdict::Error:
            xml += ">\n      <error message=\"" + XmlText(!first.empty() ? first : block.Message) + "\">" +
                   XmlText(details.empty() ? block.Message : details) + "</error>\n";
            break;
        }
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

} // namespace zep
