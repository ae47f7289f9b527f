// The command detail and advanced statistics windows after a 20-loop run against zep-instsim:
// value and timing plots with limits, zoom, statistics, export, and the histogram row.
#include "AppTestSupport.h"

#include "app/AdvancedStatForm.h"
#include "app/CommandDetail.h"
#include "app/IEEEForm.h"
#include "app/PlotView.h"
#include "report/Statistics.h"
#include "report/ValueFormat.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

using namespace zep;
using namespace zep::test;

class StatisticsWindowsTest : public QObject {
    Q_OBJECT
  private slots:
    void WindowsAfterATwentyLoopRun();
};

void StatisticsWindowsTest::WindowsAfterATwentyLoopRun() {
    AppHome home;
    app::MainForm& window = StartPanelsCase(home);
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton); // output on
    auto loops = AnswerInputDialog(QStringLiteral("20"));
    QElapsedTimer run;
    run.start();
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Loop measurement")), Qt::LeftButton,
                      Qt::ShiftModifier);
    const qint64 runMs = run.elapsed();
    QVERIFY(loops->Seen);
    const std::string report = window.GetSession().Report().PlainText();
    QVERIFY2(report.find("done (20 loops performed)") != std::string::npos, report.c_str());
    QVERIFY(report.find(" -- STATISTICS -- ") != std::string::npos);

    // A click on the loop line in the command list opens its details.
    const int line = LineByLabel(window, "Loop level");
    QTableView* list = window.Commands()->CommandList();
    ClickGridCell(list, window.Commands()->RowOf(line), 0);
    app::CommandDetail* detail = window.Detail();
    QVERIFY(detail->isVisible());
    QCOMPARE(detail->Line(), line);

    const LinePlot& values = detail->ValuePlot()->Plot();
    QCOMPARE(values.Title, std::string("Loop level, loop measurement"));
    QCOMPARE(values.XCaption, std::string("Measurement Number"));
    QCOMPARE(values.Series.size(), size_t{1});
    QCOMPARE(values.Series[0].Y.size(), size_t{20});
    for (const double level : values.Series[0].Y)
        QVERIFY2(level > -10.3 && level < -9.8, qPrintable(QString::number(level)));
    // The loop's Limit line: within 0.2 dB of the level, drawn as two dashed lines.
    QVERIFY(values.Limits.Lower && values.Limits.Upper);
    QCOMPARE(*values.Limits.Lower, -10.2);
    QCOMPARE(*values.Limits.Upper, -9.8);
    QChart* chart = detail->ValuePlot()->Chart();
    QCOMPARE(chart->series().size(), 3);
    QCOMPARE(static_cast<QLineSeries*>(chart->series()[0])->count(), 20);
    QCOMPARE(chart->series()[1]->name(), QStringLiteral("Lower limit"));

    // Zoom in, and back.
    auto* y = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).first());
    const double span = y->max() - y->min();
    chart->zoom(2.0);
    QVERIFY(y->max() - y->min() < span * 0.75);
    detail->ValuePlot()->ResetZoom();
    QVERIFY(std::abs((y->max() - y->min()) - span) < span * 1e-6);

    const LinePlot& times = detail->TimingPlot()->Plot();
    QCOMPARE(times.Title, std::string("TIMING HISTORY"));
    QCOMPARE(times.YCaption, std::string("Time [ms]"));
    QCOMPARE(times.Series[0].Y.size(), size_t{20});
    // Milliseconds of this run: together no more than the whole run took (to the millisecond).
    double sum = 0;
    for (const double ms : times.Series[0].Y) {
        QVERIFY(ms >= 0);
        sum += ms;
    }
    QVERIFY2(sum <= static_cast<double>(runMs + 1),
             qPrintable(QStringLiteral("%1 ms of %2").arg(sum).arg(runMs)));

    // The statistics agree with the plotted values.
    const QString statistics = detail->StatisticsText()->text();
    QVERIFY2(statistics.contains(QStringLiteral("MAXIMUM")), qPrintable(statistics));
    const double highest = *std::max_element(values.Series[0].Y.begin(), values.Series[0].Y.end());
    QVERIFY2(statistics.contains(QString::fromStdString(FormatNumber(highest, "0.000"))),
             qPrintable(statistics));

    // Export of the current page.
    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("values.csv"));
    QVERIFY(detail->ExportCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    QCOMPARE(rows.size(), 21);
    QCOMPARE(rows[0].trimmed(), QByteArray("Measurement Number,Loop level"));
    QVERIFY(rows[1].startsWith("1,-"));
    const QString png = folder.filePath(QStringLiteral("values.png"));
    QVERIFY(detail->ExportPng(png));
    QVERIFY(QImage(png).width() > 200);
    detail->Pages()->setCurrentIndex(1);
    QVERIFY(detail->ExportCsv(csv));

    // The advanced statistics window gets the history as a row named by the line's label.
    QTest::mouseClick(detail->findChild<QPushButton*>(QStringLiteral("AdvancedStatistics")), Qt::LeftButton);
    app::AdvancedStatForm* advanced = window.AdvancedStatistics();
    QVERIFY(advanced->isVisible());
    QTableWidget* grid = advanced->StatT();
    QCOMPARE(grid->columnCount(), 19);
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->horizontalHeaderItem(13)->text(), QStringLiteral("5% Perc"));
    QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("Loop level"));
    int total = 0, largest = 0, largestColumn = 3;
    for (int c = 3; c <= 11; ++c) {
        const int count = grid->item(0, c)->text().toInt();
        total += count;
        if (count > largest) {
            largest = count;
            largestColumn = c;
        }
    }
    QCOMPARE(total, 20);
    // The fullest interval is the darkest cell, its text white.
    const QColor darkest = grid->item(0, largestColumn)->background().color();
    for (int c = 3; c <= 11; ++c) {
        const QColor cell = grid->item(0, c)->background().color();
        QCOMPARE(cell.red(), cell.blue()); // grey
        QVERIFY(cell.red() >= darkest.red());
    }
    // The numbers in the line's own format (##0.000), so a spread of hundredths of a dB shows.
    const double lowest = *std::min_element(values.Series[0].Y.begin(), values.Series[0].Y.end());
    QCOMPARE(grid->item(0, 12)->text(), QString::fromStdString(FormatNumber(highest, "##0.000")));
    QCOMPARE(grid->item(0, 2)->text(), QString::fromStdString(FormatNumber(lowest, "##0.000")));
    const double spread = StandardDeviation(values.Series[0].Y);
    QCOMPARE(grid->item(0, 16)->text(), QString::fromStdString(FormatNumber(spread, "##0.000")));
    QCOMPARE(grid->item(0, 16)->text().section(QLatin1Char('.'), 1).size(), 3);
    auto* bars = qobject_cast<QBarSeries*>(advanced->HistogramChart()->series().first());
    QVERIFY(bars);
    QCOMPARE(bars->barSets().first()->count(), 9);
    QCOMPARE(static_cast<int>(bars->barSets().first()->sum()), 20);

    // A line measured once has no statistics yet.
    ClickGridCell(list, window.Commands()->RowOf(LineByLabel(window, "Loop level within 0.2 dB")), 0);
    QVERIFY(detail->StatisticsText()->text().contains(
        QStringLiteral("Please run at least 2 measurements for statistics")));
    QCOMPARE(detail->ValuePlot()->Notice()->text(), QStringLiteral("Please run at least 1 measurement"));
}

QTEST_MAIN(StatisticsWindowsTest)
#include "StatisticsWindowsTest.moc"
