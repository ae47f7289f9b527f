// What the command detail window plots and reports of one command line: its values (the loop
// history, else the last answer) and its execution times as series with captions and limits, the
// statistics text, and the series as CSV.
#pragma once

#include "common/FormatOptions.h"
#include "report/Statistics.h"
#include "sequencer/LineLimits.h"
#include "testdef/CaseRun.h"
#include "testdef/TestModel.h"

#include <string>
#include <vector>

namespace zep {

struct PlotSeries {
    std::string Name;
    std::vector<double> X;
    std::vector<double> Y;
};

struct LinePlot {
    std::string Title;
    std::string XCaption;
    std::string YCaption;
    std::vector<PlotSeries> Series;
    LineLimits Limits;
    // Shown instead of the plot when there is nothing to plot.
    std::string Notice;
    bool Empty() const { return Series.empty(); }
};

inline constexpr std::string_view NeedOneMeasurement = "Please run at least 1 measurement";

// The loop history's values against the measurement number (one series per marker of a marker
// sum), titled with the label and ", loop measurement"; without a loop history the last answer:
// the samples of a table or list, the markers of a marker sum, or the single value.
LinePlot ValuePlot(const TestModel& model, const CaseRun& state, const LineHistory& history,
                   size_t lineIndex);
// The execution time of every pass: "TIMING HISTORY" over "Loop Nr." and "Time [ms]".
LinePlot TimingPlot(const LineHistory& history);

// The statistics text of the detail window (first record), or the notice that at least two
// measurements are needed.
std::string LineStatisticsText(const TestModel& model, const LineHistory& history, size_t lineIndex);
// The execution times' maximum, minimum, mean, standard deviation and median as the statistics
// text shows them; the notice when fewer than two passes were timed.
std::string TimingStatisticsText(const LineHistory& history);
// The values of the loop history as numbers (the first marker's of a marker sum); empty without one.
std::vector<double> LineValues(const TestModel& model, const LineHistory& history, size_t lineIndex);

// What the advanced statistics window gets of a line: its values (as LineValues), named by its
// label (the command where it has none; the first marker of a marker sum says so), and the number
// format the report gives the line's values.
struct AdvancedSeries {
    std::string Name;
    std::vector<double> Values;
    std::string Format;
};
AdvancedSeries LineAdvancedSeries(const TestModel& model, const LineHistory& history, size_t lineIndex,
                                  const FormatOptions& format);

// The plot's series as comma-separated values: a heading with the captions, one row per x value.
std::string PlotCsv(const LinePlot& plot);

} // namespace zep
