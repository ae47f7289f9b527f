// The results history in the desktop application: runs made through the window are recorded in a
// real SQLite file and come back in the History window with their verdicts, the trend of a label
// with its limits and each run's report; a store that cannot be read is named in the window; a
// store that is away is told in the status bar and the diagnostic log while the run goes on; the
// settings dialog refuses a URL that carries a password.
#include "AppTestSupport.h"

#include "app/ButtonForm.h"
#include "app/Colours.h"
#include "app/HistoryForm.h"
#include "app/PlotView.h"
#include "app/SettingForm.h"
#include "results/ResultsSchema.h"
#include "results/RunRecorder.h"
#include "results/StoreConnection.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <fstream>

using namespace zep;
using namespace zep::test;
namespace fs = std::filesystem;

namespace {

// The history test set in the home with simulation on; its one test (Levels) is selected.
app::MainForm& StartLevels(AppHome& home) {
    const fs::path set = home.CopyTestSet().parent_path() / "History.ZEP_SET";
    app::MainForm& window = home.Start({QString::fromStdString(set.string())});
    if (window.GetSession().Model().SelectedTestKey != "Levels") qFatal("the Levels test was not selected");
    window.Buttons()->SimulationCheck()->setChecked(true);
    return window;
}

// Types into a field of the settings dialog as the user does, ending with Return.
void TypeSetting(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// The store typed into the settings dialog, opened from its menu.
void SetStore(app::MainForm& window, const std::string& store) {
    window.findChild<QAction*>(QStringLiteral("Setup"))->trigger();
    QTabWidget* tabs = window.Setup()->SetTabs();
    for (int page = 0; page < tabs->count(); ++page)
        if (tabs->tabText(page) == QLatin1String("Results")) tabs->setCurrentIndex(page);
    TypeSetting(window.Setup()->ResultsStoreField(), QString::fromStdString(store));
}

// Runs a block to its end; with loops > 1 through the loop-count box.
void RunBlock(app::MainForm& window, const QString& caption, int loops = 1) {
    QPushButton* button = FindBlockButton(window, caption);
    QVERIFY(button);
    if (loops > 1) AnswerInputDialog(QString::number(loops));
    QTest::mouseClick(button, Qt::LeftButton, loops > 1 ? Qt::ShiftModifier : Qt::KeyboardModifiers());
    QVERIFY(WaitUntil([&] { return !window.GetSession().Running(); }, 30000));
}

// The value text the last run left in the line with this label.
std::string LastValue(app::MainForm& window, const std::string& label) {
    for (const auto& block : window.GetSession().LastRun().Blocks)
        for (const auto& line : block.Lines)
            if (line.Label == label && line.Value) return *line.Value;
    return {};
}

QString Cell(app::HistoryForm* history, int row, int column) {
    QTableWidgetItem* item = history->Runs()->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

class HistoryTest : public QObject {
    Q_OBJECT
  private slots:
    void RunsTrendAndReportComeFromTheStore();
    void UnreadableStoreIsNamedInTheWindow_data();
    void UnreadableStoreIsNamedInTheWindow();
    void StoreAwayIsToldWithoutHoldingTheRun();
    void SettingsRefuseAPassword_data();
    void SettingsRefuseAPassword();
};

void HistoryTest::RunsTrendAndReportComeFromTheStore() {
    AppHome home;
    app::MainForm& window = StartLevels(home);
    const fs::path store = home.Dir() / "results" / "history.sqlite";
    SetStore(window, store.string());
    TypeSetting(window.Setup()->StationField(), QStringLiteral("bench-7"));
    TypeSetting(window.Setup()->OperatorField(), QStringLiteral("alice"));
    window.Setup()->hide();
    QVERIFY(window.Recorder());

    RunBlock(window, QStringLiteral("Level in range"), 3);
    QCOMPARE(window.GetSession().LastRun().Result, Verdict::Passed);
    const std::optional<double> goodLast = ValueNumber(LastValue(window, "Level"));
    QVERIFY(goodLast);
    RunBlock(window, QStringLiteral("Level out of range"));
    QCOMPARE(window.GetSession().LastRun().Result, Verdict::Failed);
    const std::string failedValue = LastValue(window, "Level");
    QVERIFY(!failedValue.empty());
    QVERIFY(fs::exists(store));

    window.findChild<QAction*>(QStringLiteral("History"))->trigger();
    app::HistoryForm* history = window.History();
    QVERIFY(history->isVisible());
    QVERIFY2(!history->Problem()->isVisible(), qPrintable(history->Problem()->text()));
    QVERIFY(history->StoreName()->text().contains(QString::fromStdString(store.string())));

    // Latest first, with the verdicts in the colours of the block fields.
    QCOMPARE(history->Runs()->rowCount(), 2);
    using H = app::HistoryForm;
    QCOMPARE(Cell(history, 0, H::VerdictColumn), QStringLiteral("FAILED"));
    QCOMPARE(Cell(history, 1, H::VerdictColumn), QStringLiteral("PASSED"));
    QCOMPARE(history->Runs()->item(0, H::VerdictColumn)->background().color(),
             app::ColoursOfVerdict(Verdict::Failed).Back);
    QCOMPARE(history->Runs()->item(1, H::VerdictColumn)->background().color(),
             app::ColoursOfVerdict(Verdict::Passed).Back);
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(Cell(history, row, H::StationColumn), QStringLiteral("bench-7"));
        QCOMPARE(Cell(history, row, H::OperatorColumn), QStringLiteral("alice"));
        QCOMPARE(Cell(history, row, H::SimulatedColumn), QStringLiteral("yes"));
    }
    QVERIFY(Cell(history, 0, H::RunIdColumn) != Cell(history, 1, H::RunIdColumn));

    // "Level" stands on two lines, one per block: two results, each an item of its own, never
    // one trend.
    QStringList items;
    for (int i = 0; i < history->Labels()->count(); ++i)
        items << history->Labels()->itemText(i);
    const int good = history->Labels()->findText(QStringLiteral("Level [dB] (Level in range, line 1)"));
    const int bad = history->Labels()->findText(QStringLiteral("Level [dB] (Level out of range, line 3)"));
    QVERIFY2(good >= 0 && bad >= 0, qPrintable(items.join(QStringLiteral(" | "))));
    QCOMPARE(history->Labels()->findText(QStringLiteral("Level")), -1);
    history->Labels()->setCurrentIndex(good);
    // Every run here had simulated answers: left out until asked for, and then a series of their own.
    QVERIFY(!history->IncludeSimulated()->isChecked());
    QVERIFY(history->TrendPlot()->Plot().Series.empty());
    QVERIFY2(
        QString::fromStdString(history->TrendPlot()->Plot().Notice).contains(QStringLiteral("simulated")),
        history->TrendPlot()->Plot().Notice.c_str());
    history->IncludeSimulated()->setChecked(true);
    const LinePlot& plot = history->TrendPlot()->Plot();
    QCOMPARE(plot.Series.size(), size_t{1});
    QCOMPARE(plot.Series[0].Name, std::string("simulated"));
    QCOMPARE(plot.YCaption, std::string("Level [dB]"));
    // The three loops of the first run (5 + rnd(1)), oldest first, with the limits the Limit lines set.
    const std::vector<double>& values = plot.Series[0].Y;
    QCOMPARE(values.size(), size_t{3});
    for (size_t i = 0; i < 3; ++i)
        QVERIFY2(values[i] >= 5 && values[i] < 6, qPrintable(QString::number(values[i])));
    QCOMPARE(values[2], *goodLast);
    QCOMPARE(plot.Limits.Lower, std::optional<double>(1.0));
    QCOMPARE(plot.Limits.Upper, std::optional<double>(9.0));
    const QString statistics = history->Statistics()->text();
    QVERIFY2(statistics.contains(QStringLiteral(">Count</td><td align='right' style='padding-left:16px'>3<")),
             qPrintable(statistics));
    for (const char* figure : {">Pp<", ">Ppk<", ">Cp<", ">Cpk<", ">s within runs<"})
        QVERIFY2(statistics.contains(QLatin1String(figure)), figure);
    // The other line: the one value of the second run.
    history->Labels()->setCurrentIndex(bad);
    QCOMPARE(history->TrendPlot()->Plot().Series.size(), size_t{1});
    QCOMPARE(history->TrendPlot()->Plot().Series[0].Y, std::vector<double>{12.0});
    QVERIFY(history->Statistics()->text().contains(QStringLiteral(">12<")));

    // A run's report from the store, with the value the window showed.
    ClickGridCell(history->Runs(), 0, H::StartedColumn);
    const QString failedReport = history->Report()->toPlainText();
    QVERIFY2(failedReport.contains(QString::fromStdString(failedValue)), qPrintable(failedReport));
    QVERIFY(failedReport.contains(QStringLiteral("FAILED")));
    QVERIFY(failedReport.contains(QStringLiteral("Level out of range")));
    QVERIFY(failedReport.contains(QStringLiteral("SIMULATED")));
    ClickGridCell(history->Runs(), 1, H::StartedColumn);
    const QString passedReport = history->Report()->toPlainText();
    QVERIFY(passedReport.contains(QStringLiteral("Level in range")));
    QVERIFY(!passedReport.contains(QStringLiteral("Level out of range")));

    // A run made while the window is open is there after it, without a Refresh.
    RunBlock(window, QStringLiteral("Level out of range"));
    QVERIFY(WaitUntil([&] { return history->Runs()->rowCount() == 3; }));
    QCOMPARE(history->TrendPlot()->Plot().Series[0].Y.size(), size_t{2});
}

void HistoryTest::UnreadableStoreIsNamedInTheWindow_data() {
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("recording");
    // Settings written into the file by hand reach the window unchecked.
    QTest::newRow("not a database") << "garbage"
                                    << "cannot be read" << true;
    QTest::newRow("newer schema") << "newer"
                                  << "newer than this program" << true;
    QTest::newRow("missing file") << "missing"
                                  << "does not exist" << true;
    QTest::newRow("server away") << "postgresql://zep@127.0.0.1:1/results"
                                 << "127.0.0.1:1" << true;
    QTest::newRow("password in the setting") << "postgresql://zep:s3cret@127.0.0.1:1/results"
                                             << "PGPASSFILE" << false;
    QTest::newRow("off") << "off"
                         << "off" << false;
}

void HistoryTest::UnreadableStoreIsNamedInTheWindow() {
    QFETCH(QString, store);
    QFETCH(QString, expected);
    QFETCH(bool, recording);
    AppHome home;
    const fs::path file = home.Dir() / "store.sqlite";
    std::string setting = store.toStdString();
    if (store == QLatin1String("garbage")) {
        std::ofstream(file) << "this is no database, only text that looks like none\n";
        setting = file.string();
    } else if (store == QLatin1String("newer")) {
        auto db = OpenSqlite(file.string());
        PrepareSchema(*db);
        db->Exec("UPDATE zep_schema SET version = 99");
        setting = file.string();
    } else if (store == QLatin1String("missing")) {
        setting = file.string();
    }
    home.WriteSettings("[Results]\nResultsStore=" + setting + "\n");
    app::MainForm& window = StartLevels(home);
    QCOMPARE(window.Recorder() != nullptr, recording);
    window.findChild<QAction*>(QStringLiteral("History"))->trigger();
    app::HistoryForm* history = window.History();
    QVERIFY(history->Problem()->isVisible());
    const QString shown = history->Problem()->text() + history->StoreName()->text();
    QVERIFY2(shown.contains(expected), qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral("s3cret")), qPrintable(shown));
    if (!setting.starts_with("postgresql") && setting != "off")
        QVERIFY2(shown.contains(QString::fromStdString(file.string())), qPrintable(shown));
    QCOMPARE(history->Runs()->rowCount(), 0);
    // Refresh reads again and says the same: nothing was left half open.
    QTest::mouseClick(history->findChild<QPushButton*>(QStringLiteral("Refresh")), Qt::LeftButton);
    QVERIFY(history->Problem()->isVisible());
    QVERIFY((history->Problem()->text() + history->StoreName()->text()).contains(expected));
}

void HistoryTest::StoreAwayIsToldWithoutHoldingTheRun() {
    AppHome home;
    app::MainForm& window = StartLevels(home);
    // Nothing listens on port 1 of the loopback: the connection is refused at once.
    SetStore(window, "postgresql://zep@127.0.0.1:1/results");
    window.Setup()->hide();
    QVERIFY(window.Recorder());
    QVERIFY(!window.ResultsStatus()->isVisible());
    RunBlock(window, QStringLiteral("Level in range"));
    QCOMPARE(window.GetSession().LastRun().Result, Verdict::Passed);
    // The message comes from the writer thread through the window's event queue.
    QVERIFY(WaitUntil([&] { return window.ResultsStatus()->isVisible(); }));
    const QString told = window.ResultsStatus()->toolTip();
    QVERIFY2(told.contains(QStringLiteral("spool")) && told.contains(QStringLiteral("127.0.0.1:1")),
             qPrintable(told));
    bool logged = false;
    for (const auto& line : home.Log().Tail(200))
        logged = logged ||
                 (line.find("spool") != std::string::npos && line.find("127.0.0.1:1") != std::string::npos);
    QVERIFY(logged);
    // The run's rows wait in the spool beside the default store.
    const fs::path spool = home.Dir() / "data" / "zep" / "spool.sqlite";
    QVERIFY(fs::exists(spool));
    auto db = OpenSqlite(spool.string());
    QCOMPARE(IntegerOf(db->Query("SELECT COUNT(*) FROM runs WHERE verdict = 'passed'")[0][0]),
             std::optional<int64_t>(1));
}

void HistoryTest::SettingsRefuseAPassword_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("user and password") << "postgresql://zep:s3cret@db.line.example/results";
    QTest::newRow("password parameter") << "postgresql://db.line.example/results?user=zep&password=s3cret";
}

void HistoryTest::SettingsRefuseAPassword() {
    QFETCH(QString, url);
    AppHome home;
    app::MainForm& window = StartLevels(home);
    const fs::path file = home.Dir() / "mine.sqlite";
    SetStore(window, file.string());
    app::SettingForm* setup = window.Setup();
    QVERIFY(setup->ResultsProblem()->isHidden());
    RunRecorder* recorder = window.Recorder();
    QVERIFY(recorder);

    SetStore(window, url.toStdString());
    QVERIFY(setup->ResultsProblem()->isVisible());
    QVERIFY2(setup->ResultsProblem()->text().contains(QStringLiteral("PGPASSFILE")),
             qPrintable(setup->ResultsProblem()->text()));
    QCOMPARE(window.GetSession().GetSettings().ResultsStore, file.string());
    QCOMPARE(setup->ResultsStoreField()->text(), QString::fromStdString(file.string()));
    QCOMPARE(window.Recorder(), recorder);

    // The Return that was refused left the dialog open with its reason; Return on a store taken
    // closes it. Off means no recorder; the file again, a new one.
    SetStore(window, "off");
    QVERIFY(setup->ResultsProblem()->isHidden());
    QVERIFY(!setup->isVisible());
    QVERIFY(!window.Recorder());
    SetStore(window, file.string());
    QVERIFY(window.Recorder());

    home.Close();
    const std::string written = home.ReadSettings();
    QVERIFY(written.find("ResultsStore=" + file.string()) != std::string::npos);
    QVERIFY2(written.find("s3cret") == std::string::npos, written.c_str());
    for (const auto& line : home.Log().Tail(1000))
        QVERIFY2(line.find("s3cret") == std::string::npos, line.c_str());
}

QTEST_MAIN(HistoryTest)
#include "HistoryTest.moc"
