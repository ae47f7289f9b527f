// The command detail window's plots, statistics text and CSV of one command line.
#include "session/LinePlots.h"

#include <gtest/gtest.h>

namespace zep {
namespace {

TestModel OneQuery(int32_t kind, const std::string& unit) {
    TestModel model;
    model.Instruments.push_back({});
    model.Commands.emplace_back(0, 0, ":READ? <P>", "Power");
    model.Commands[0].Result.Kind = kind;
    model.Commands[0].Result.Argument = unit;
    model.Commands.emplace_back(0, -CommandKindCode::Limit, "abs(P + 10) < 1", "limit");
    return model;
}

TEST(LinePlotsTest, LoopHistoryIsPlottedWithLimitsAndStatistics) {
    const TestModel model = OneQuery(ResultKind::Number, "dBm");
    LineHistory history;
    for (const char* v : {"-10.5", "-9.5", "-10"})
        AppendHistory(history, v);
    for (const double ms : {4.0, 5.0, 6.0})
        AppendTime(history, ms);
    CaseRun state;
    state.Fit(model);
    const LinePlot values = ValuePlot(model, state, history, 0);
    EXPECT_EQ(values.Title, "Power, loop measurement");
    EXPECT_EQ(values.XCaption, "Measurement Number");
    EXPECT_EQ(values.YCaption, "Value [dBm]");
    ASSERT_EQ(values.Series.size(), 1U);
    EXPECT_EQ(values.Series[0].X, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(values.Series[0].Y, (std::vector<double>{-10.5, -9.5, -10}));
    EXPECT_EQ(values.Limits.Lower, -11.0);
    EXPECT_EQ(values.Limits.Upper, -9.0);
    EXPECT_EQ(PlotCsv(values), "Measurement Number,Power\r\n1,-10.5\r\n2,-9.5\r\n3,-10\r\n");

    const LinePlot times = TimingPlot(history);
    EXPECT_EQ(times.Title, "TIMING HISTORY");
    EXPECT_EQ(times.XCaption, "Loop Nr.");
    EXPECT_EQ(times.YCaption, "Time [ms]");
    EXPECT_EQ(times.Series[0].Y, (std::vector<double>{4, 5, 6}));

    EXPECT_EQ(
        LineStatisticsText(model, history, 0),
        "MAXIMUM\t-9.500\r\nMINIMUM\t\t-10.500\r\nMEAN\t\t-10.000\r\nSTD DEV\t\t0.500\r\nMEDIAN\t\t-10.000");
}

TEST(LinePlotsTest, AdvancedSeriesIsNamedByTheLabelInTheLinesFormat) {
    TestModel model = OneQuery(ResultKind::Number, "dBm");
    LineHistory history;
    for (const char* v : {"-95.019", "-94.986"})
        AppendHistory(history, v);
    FormatOptions format;
    format.NumFormatDefault = "#0.0000";
    AdvancedSeries series = LineAdvancedSeries(model, history, 0, format);
    EXPECT_EQ(series.Name, "Power");
    EXPECT_EQ(series.Values, (std::vector<double>{-95.019, -94.986}));
    EXPECT_EQ(series.Format, "#0.0000");
    // The line's own format before the default; the command where there is no label.
    model.Commands[0].Result.Format = "0.00";
    model.Commands[0].Label.clear();
    series = LineAdvancedSeries(model, history, 0, format);
    EXPECT_EQ(series.Name, ":READ? <P>");
    EXPECT_EQ(series.Format, "0.00");
    model.Commands[0].Label = "Markers";
    model.Commands[0].Result.Kind = ResultKind::MSUM;
    EXPECT_EQ(LineAdvancedSeries(model, history, 0, format).Name, "Markers, marker 1");
}

TEST(LinePlotsTest, WithoutALoopTheLastAnswerOrANotice) {
    TestModel model = OneQuery(ResultKind::ValueTable, "dB");
    CaseRun state;
    state.Fit(model);
    const LineHistory none;
    LinePlot plot = ValuePlot(model, state, none, 0);
    EXPECT_TRUE(plot.Empty());
    EXPECT_EQ(plot.Notice, "Please run at least 1 measurement");
    EXPECT_EQ(TimingPlot(none).Notice, "Please run at least 1 measurement");
    EXPECT_EQ(LineStatisticsText(model, none, 0), "Please run at least 2 measurements for statistics");

    state.Lines[0].Status = LineStatus::Done;
    state.Lines[0].Result.Value = "1.5,2.5,3.5";
    plot = ValuePlot(model, state, none, 0);
    EXPECT_EQ(plot.XCaption, "Sample");
    EXPECT_EQ(plot.Series[0].X, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(plot.Series[0].Y, (std::vector<double>{1.5, 2.5, 3.5}));

    model.Commands[0].Result.Kind = ResultKind::MSUM;
    EXPECT_EQ(ValuePlot(model, state, none, 0).XCaption, "Marker number");
    // A marker sum's loop history gives one series per marker.
    LineHistory loops;
    AppendHistory(loops, "1,10");
    AppendHistory(loops, "2,20");
    plot = ValuePlot(model, state, loops, 0);
    ASSERT_EQ(plot.Series.size(), 2U);
    EXPECT_EQ(plot.Series[1].Name, "Marker 2");
    EXPECT_EQ(plot.Series[1].Y, (std::vector<double>{10, 20}));
    EXPECT_EQ(PlotCsv(plot), "Measurement Number,Marker 1,Marker 2\r\n1,1,10\r\n2,2,20\r\n");
}

} // namespace
} // namespace zep
