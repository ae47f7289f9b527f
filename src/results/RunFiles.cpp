// The JSON and JUnit files of a run.
#include "results/RunFiles.h"

#include "common/JsonWriter.h"
#include "common/Markup.h"
#include "common/Outcome.h"
#include "common/Utf8.h"

#include <cmath>
#include <cstdio>

namespace zep {

namespace {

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

} // namespace

std::string RunJson(const RunRecord& run) {
    JsonWriter json;
    const auto when = [&](std::chrono::system_clock::time_point time) -> JsonWriter& {
        return time == std::chrono::system_clock::time_point{} ? json.Null() : json.String(UtcText(time));
    };
    json.BeginObject().Break(2).Key("run").String(run.RunId).Break(2).Key("station").String(run.Station);
    json.Break(2).Key("operator").String(run.Operator).Break(2).Key("started");
    when(run.Started).Break(2).Key("ended");
    when(run.Ended).Break(2).Key("test").String(run.TestKey).Break(2).Key("text").String(run.TestText);
    json.Break(2).Key("verdict").String(VerdictName(run.Result)).Break(2).Key("stopped").Bool(run.Stopped);
    json.Break(2).Key("blocks").BeginArray();
    for (const BlockRecord& block : run.Blocks) {
        json.Break(4).BeginObject().Key("caption").String(block.Caption);
        json.Key("state")
            .String(BlockStateName(block.State))
            .Key("verdict")
            .String(VerdictName(block.Result));
        json.Key("loops").Integer(block.LoopsCompleted).Key("loopsRequested").Integer(block.LoopsRequested);
        json.Key("time").Number(block.Seconds).Key("message").String(block.Message);
        json.Break(5).Key("lines").BeginArray();
        for (const LineRecord& line : block.Lines) {
            json.Break(7).BeginObject().Key("label").String(line.Label).Key("command").String(line.Command);
            json.Key("value");
            if (line.Value)
                json.String(*line.Value);
            else
                json.Null();
            json.Key("unit").String(line.Unit).Key("verdict").String(VerdictName(line.Worst));
            json.Key("state").String(LineStateName(line.State)).Key("errorText").String(line.ErrorText);
            json.Key("errorDetail").String(line.ErrorDetail).Key("time");
            if (line.Milliseconds < 0)
                json.Null();
            else
                json.Number(line.Milliseconds);
            json.Key("limitLow").Number(line.LimitLow).Key("limitHigh").Number(line.LimitHigh).EndObject();
        }
        json.EndArray().Break(5).Key("statistics").BeginArray();
        for (const LineStatistics& s : block.Statistics) {
            json.Break(7).BeginObject().Key("label").String(s.Label).Key("count").Integer(
                static_cast<int64_t>(s.Count));
            json.Key("max").Number(s.Maximum).Key("min").Number(s.Minimum).Key("mean").Number(s.Mean);
            json.Key("median").Number(s.Median).Key("stdDev").Number(s.StdDev).EndObject();
        }
        json.EndArray().EndObject();
    }
    json.Break(2).EndArray().Break(0).EndObject();
    return json.Take() + "\n";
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
