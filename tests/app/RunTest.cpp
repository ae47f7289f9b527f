// Runs as the window shows them, against zep-instsim: the verdict of a failed limit in the block
// field, the command list and the run's verdict field, from a click and from remote control; an
// instrument lost in the middle of a run; selections and test sets refused while a run is on; a
// cancelled loop-count box; a run recorded with the Record run switch.
#include "AppTestSupport.h"

#include "app/BlockExeForm.h"
#include "app/ButtonForm.h"
#include "app/IEEEForm.h"
#include "app/StatForm.h"
#include "app/TabForm.h"
#include "app/TestForm.h"
#include "session/InstrumentsPanel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace zep;
using namespace zep::test;
namespace fs = std::filesystem;

namespace {

constexpr int ValueColumn = 3;

// The verdicts test set (tests/fixtures/app/Verdicts.ZEP_SET) in the home, against the slow
// generator; its one test is selected with its group.
app::MainForm& StartVerdicts(AppHome& home) {
    if (!home.StartInstsim(ZEP_FIXTURES_DIR "/app/Slow.ZEP_BENCH")) qFatal("zep-instsim did not start");
    const fs::path set = home.CopyTestSet().parent_path() / "Verdicts.ZEP_SET";
    app::MainForm& window = home.Start({QString::fromStdString(set.string())});
    if (window.GetSession().Model().SelectedTestKey != "Verdicts")
        qFatal("the verdicts test was not selected");
    return window;
}

QLabel* BlockField(app::MainForm& window, const std::string& key) {
    return window.Blocks()->Status(window.GetSession().Loader().FindBlock(key));
}

// The command-list row of a line, with every block's lines shown.
int CommandRow(app::MainForm& window, const std::string& label) {
    window.Commands()->ShowCommands(-1);
    return window.Commands()->RowOf(LineByLabel(window, label));
}

QColor CellBackground(app::MainForm& window, int row, int column) {
    const auto* model = window.Commands()->Model();
    return model->data(model->index(row, column), Qt::BackgroundRole).value<QColor>();
}

bool WasSent(app::MainForm& window, const std::string& label) {
    const int line = LineByLabel(window, label);
    if (line < 0) return false;
    const LineRun& command = window.GetSession().CaseState().Lines[static_cast<size_t>(line)];
    return command.SentText.View().find_first_not_of(' ') != std::string_view::npos;
}

std::string ReportText(app::MainForm& window) {
    window.Results()->Flush();
    return window.GetSession().Report().VisiblePlainText().data();
}

QAction* MenuAction(app::MainForm& window, const QString& name) {
    return window.findChild<QAction*>(name);
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Answers the next folder dialog with the folder, typed as the user does; seen once it was asked.
void ChooseFolderWhenAsked(std::shared_ptr<bool> seen, const QString& folder, int triesLeft) {
    QTimer::singleShot(10, QCoreApplication::instance(), [seen, folder, triesLeft] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if (triesLeft > 0) ChooseFolderWhenAsked(seen, folder, triesLeft - 1);
            return;
        }
        *seen = true;
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(folder);
        else
            dialog->selectFile(folder);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

std::shared_ptr<bool> ChooseFolder(const fs::path& folder) {
    auto seen = std::make_shared<bool>(false);
    ChooseFolderWhenAsked(seen, QString::fromStdString(folder.string()), 1000);
    return seen;
}

} // namespace

class RunTest : public QObject {
    Q_OBJECT
  private slots:
    void FailedLimitShowsEverywhere_data();
    void FailedLimitShowsEverywhere();
    void LostInstrumentEndsTheRunInError();
    void TestSetsAndSelectionsWaitForTheRun();
    void CancelledLoopCountChangesNothing();
    void EscapeStopsTheWholeRun();
    void RecordRunWritesTheNextRunsExchanges();
};

void RunTest::FailedLimitShowsEverywhere_data() {
    QTest::addColumn<bool>("remote");
    QTest::newRow("block button") << false;
    QTest::newRow("remote EXECUTE") << true;
}

void RunTest::FailedLimitShowsEverywhere() {
    QFETCH(bool, remote);
    AppHome home;
    app::MainForm& window = StartVerdicts(home);
    QLabel* verdict = window.Buttons()->VerdictField();
    QCOMPARE(verdict->text(), QStringLiteral("No run yet"));
    QCOMPARE(BlockField(window, "Check")->text(), QStringLiteral("---"));
    QSignalSpy finished(&window, &app::MainForm::RunFinished);
    if (remote) {
        RemotePeer peer;
        QVERIFY(peer.Connect(home.SocketPath()));
        peer.Send("MSGTARGET::" + std::to_string(peer.Handle()));
        peer.Send("EXECUTE::Check limits");
        QVERIFY(peer.WaitForReply("EXECUTE::FINISHED"));
    } else {
        QTest::mouseClick(FindBlockButton(window, QStringLiteral("Check limits")), Qt::LeftButton);
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(window.GetSession().LastRun().Result, Verdict::Failed);

    QLabel* field = BlockField(window, "Check");
    QCOMPARE(field->text(), QStringLiteral("FAIL"));
    QVERIFY2(field->styleSheet().contains(QStringLiteral("background: #ff0000")),
             qPrintable(field->styleSheet()));
    QCOMPARE(BlockField(window, "Once")->text(), QStringLiteral("---"));

    // The failed limit stands out in the command list as an error does; the one that held does not.
    const int failed = CommandRow(window, "Below 1 MHz");
    QCOMPARE(window.Commands()->CellText(failed, ValueColumn), QStringLiteral("FAILED"));
    QCOMPARE(CellBackground(window, failed, ValueColumn), QColor(Qt::red));
    const int held = CommandRow(window, "Above 1 MHz");
    QVERIFY(window.Commands()->CellText(held, ValueColumn) != QStringLiteral("FAILED"));
    QVERIFY(CellBackground(window, held, ValueColumn) != QColor(Qt::red));
    const int measured = CommandRow(window, "Frequency");
    QCOMPARE(window.Commands()->CellText(measured, ValueColumn), QStringLiteral("+2 MHz"));

    QCOMPARE(verdict->text(), QStringLiteral("Last run: FAILED"));
    QVERIFY2(verdict->styleSheet().contains(QStringLiteral("background: #ff0000")),
             qPrintable(verdict->styleSheet()));
}

void RunTest::LostInstrumentEndsTheRunInError() {
    AppHome home;
    app::MainForm& window = StartVerdicts(home);
    QVERIFY(window.Instruments()->FoundLed(0));
    // The simulator goes while the generator works on its slow preset. Should the run not end
    // by itself, a stop ends it (and the verdict then says aborted).
    bool killed = false;
    bool stopped = false;
    QElapsedTimer sinceKill;
    WhileRunning(
        [&] {
            // The errors that follow (the value the instrument never gave) are acknowledged.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
            if (!killed && WasSent(window, "Slow preset") && !window.GetSession().BlocksEnabled()) {
                home.KillInstsim();
                killed = true;
                sinceKill.start();
            }
            if (killed && !stopped && sinceKill.elapsed() > 60000 && window.GetSession().Running()) {
                window.GetSession().Stop();
                stopped = true;
            }
            return stopped || (killed && !window.GetSession().Running());
        },
        120000, &window);
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("One slow preset")), Qt::LeftButton);
    QVERIFY(killed);
    QVERIFY2(!stopped, "the run did not end after the instrument went");
    QVERIFY(window.GetSession().BlocksEnabled());
    QCOMPARE(window.GetSession().LastRun().Result, Verdict::Error);
    QCOMPARE(window.Instruments()->FoundLed(0)->Colour(), LedColour::Red);
    QCOMPARE(BlockField(window, "Once")->text(), QStringLiteral("ERR"));
    QCOMPARE(window.Buttons()->VerdictField()->text(), QStringLiteral("Last run: ERROR"));
    // The buttons are back for the next run.
    QVERIFY(FindBlockButton(window, QStringLiteral("One slow preset"))->isEnabled());
    QVERIFY(window.Buttons()->RunButton()->isEnabled());
    // Selected again, the test shows the lost link still.
    window.Tests()->SelectTest(window.Tests()->CurrentTest());
    QVERIFY(window.GetSession().CaseState().Needs[0].CheckState == CheckResult::Found);
    QCOMPARE(window.Instruments()->FoundLed(0)->Colour(), LedColour::Red);
}

void RunTest::TestSetsAndSelectionsWaitForTheRun() {
    AppHome home;
    app::MainForm& window = StartVerdicts(home);
    const fs::path verdicts = home.Dir() / "set" / "Verdicts.ZEP_SET";
    const fs::path other = home.Dir() / "set" / "AppTests.ZEP_SET";
    // The other set first, so the recent-files menu offers it during the run.
    window.OpenTestSet(other.string());
    window.OpenTestSet(verdicts.string());
    QAction* recentOther = nullptr;
    QStringList recent;
    for (QAction* action : window.RecentActions()) {
        if (action->data().toString() == QString::fromStdString(other.string())) recentOther = action;
        recent << action->data().toString();
    }
    QVERIFY(recentOther && recentOther->isVisible());
    QSignalSpy loaded(&window, &app::MainForm::TestCaseLoaded);

    bool tried = false;
    bool refusedInWindow = false;
    WhileRunning(
        [&] {
            if (!WasSent(window, "Slow preset") || !window.GetSession().Running()) return false;
            // The menus and the test selection are out of reach while the run is on ...
            refusedInWindow = !MenuAction(window, QStringLiteral("LoadNewTestSet"))->isEnabled() &&
                              !recentOther->isEnabled() && !window.Tests()->isEnabled() &&
                              !window.Buttons()->SimulationCheck()->isEnabled() &&
                              !window.Instruments()->DevControl(0)->isEnabled() &&
                              !window.Instruments()->DevReset(0)->isEnabled();
            // ... and every way in that is still there is refused.
            recentOther->trigger();
            window.OpenTestSet(other.string());
            window.LoadNewTestSet();
            window.Tests()->SelectGroup(0);
            window.Tests()->SelectTest(0);
            ClickTestEntry(window, QStringLiteral("Limits on the generator frequency"));
            tried = true;
            return true;
        },
        20000, &window);
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("One slow preset")), Qt::LeftButton);
    QVERIFY(tried);
    QVERIFY(refusedInWindow);

    // The run went to its end on the test set it started with.
    const RunRecord& run = window.GetSession().LastRun();
    QCOMPARE(run.Result, Verdict::Passed);
    QCOMPARE(run.Blocks.size(), size_t{1});
    QCOMPARE(run.Blocks[0].LoopsCompleted, 1);
    QCOMPARE(BlockField(window, "Once")->text(), QStringLiteral("OK"));
    QCOMPARE(window.Buttons()->VerdictField()->text(), QStringLiteral("Last run: PASSED"));
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(window.Tests()->Groups()->count(), 1);
    QCOMPARE(window.Tests()->Groups()->item(0)->text(), QStringLiteral("Verdicts"));
    QCOMPARE(window.GetSession().GetSettings().TestSet, std::string("Verdicts.ZEP_SET"));
    QCOMPARE(window.StatusPanel(1)->text(), QString::fromStdString(verdicts.string()));
    QStringList recentAfter;
    for (QAction* action : window.RecentActions())
        recentAfter << action->data().toString();
    QCOMPARE(recentAfter, recent);

    // Afterwards every way in is open again.
    QVERIFY(MenuAction(window, QStringLiteral("LoadNewTestSet"))->isEnabled());
    QVERIFY(window.Tests()->isEnabled());
    QVERIFY(recentOther->isEnabled());
    QVERIFY(window.Instruments()->DevControl(0)->isEnabled());
    recentOther->trigger();
    QCOMPARE(window.Tests()->Groups()->count(), 4);
    QVERIFY(loaded.count() > 0);
    // A new test case shows no verdict of the one before.
    QCOMPARE(window.Buttons()->VerdictField()->text(), QStringLiteral("No run yet"));
}

void RunTest::CancelledLoopCountChangesNothing() {
    AppHome home;
    app::MainForm& window = StartVerdicts(home);
    QPushButton* check = FindBlockButton(window, QStringLiteral("Check limits"));
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(window.GetSession().LastRun().Result, Verdict::Failed);

    const std::string report = ReportText(window);
    const auto started = window.GetSession().LastRun().Started;
    const int block = window.GetSession().Loader().FindBlock("Check");
    const int16_t loops = window.GetSession().CaseState().Blocks[static_cast<size_t>(block)].LoopCount;
    window.Commands()->ShowCommands(-1);
    QStringList cells;
    for (int row = 0; row < window.Commands()->Model()->rowCount(); ++row)
        for (int column = 0; column < window.Commands()->Model()->columnCount(); ++column)
            cells << window.Commands()->CellText(row, column);
    QSignalSpy finished(&window, &app::MainForm::RunFinished);

    auto seen = CancelInputDialog();
    QTest::mouseClick(check, Qt::LeftButton, Qt::ShiftModifier);
    QVERIFY(seen->Seen);
    QCOMPARE(seen->Title, QStringLiteral("Loops to run"));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(window.GetSession().LastRun().Started, started);
    QCOMPARE(ReportText(window), report);
    QCOMPARE(window.GetSession().CaseState().Blocks[static_cast<size_t>(block)].LoopCount, loops);
    QCOMPARE(window.Blocks()->Status(block)->text(), QStringLiteral("FAIL"));
    QCOMPARE(window.Buttons()->VerdictField()->text(), QStringLiteral("Last run: FAILED"));
    QStringList after;
    for (int row = 0; row < window.Commands()->Model()->rowCount(); ++row)
        for (int column = 0; column < window.Commands()->Model()->columnCount(); ++column)
            after << window.Commands()->CellText(row, column);
    QCOMPARE(after, cells);
    QVERIFY(check->isEnabled());
}

void RunTest::EscapeStopsTheWholeRun() {
    AppHome home;
    app::MainForm& window = StartVerdicts(home);
    QVERIFY(window.Buttons()->StopButton()->toolTip().startsWith(QStringLiteral("Stop the run")));
    window.activateWindow();
    bool pressed = false;
    WhileRunning(
        [&] {
            if (!WasSent(window, "Slow preset") || !window.GetSession().Running()) return false;
            QTest::keyClick(&window, Qt::Key_Escape);
            pressed = true;
            return true;
        },
        20000, &window);
    QTest::mouseClick(window.Buttons()->RunButton(), Qt::LeftButton);
    QVERIFY(pressed);
    // The slow block is aborted and the block after it does not run.
    const RunRecord& run = window.GetSession().LastRun();
    QVERIFY(run.Stopped);
    QCOMPARE(run.Result, Verdict::Aborted);
    QCOMPARE(run.Blocks.size(), size_t{2});
    QCOMPARE(run.Blocks[1].State, BlockState::NotRun);
    QCOMPARE(BlockField(window, "Once")->text(), QStringLiteral("STOP"));
    QCOMPARE(BlockField(window, "Check")->text(), QStringLiteral("---"));
    QVERIFY(!WasSent(window, "Set frequency"));
    QCOMPARE(window.Buttons()->VerdictField()->text(), QStringLiteral("Last run: ABORTED"));
    QVERIFY(!MenuAction(window, QStringLiteral("StopRun"))->isEnabled());
}

// With the switch on, the next runs are recorded into the folder chosen when it was turned on, even
// after a run that left the instrument's session open; a folder gone bad by the next run refuses it
// with a message and turns the switch off.
void RunTest::RecordRunWritesTheNextRunsExchanges() {
    AppHome home;
    app::MainForm& window = StartVerdicts(home);
    QPushButton* check = FindBlockButton(window, QStringLiteral("Check limits"));
    QCheckBox* record = window.Buttons()->RecordCheck();
    QVERIFY(!record->isChecked());
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(window.GetSession().LastRun().Result, Verdict::Failed);

    const fs::path folder = home.Dir() / "recording";
    fs::create_directories(folder);
    const auto asked = ChooseFolder(folder);
    record->click();
    QVERIFY(*asked);
    QVERIFY(record->isChecked());
    QCOMPARE(window.RecordFolder(), folder);
    QVERIFY(window.RecordStatus()->isHidden());
    QSignalSpy finished(&window, &app::MainForm::RunFinished);
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(window.GetSession().LastRun().Result, Verdict::Failed);

    const std::string definition = ReadText(folder / "Gen.ZEP_INST");
    QVERIFY2(definition.find("IDN|Veltmark,SMG,100777/001,2.10.4\n") != std::string::npos,
             definition.c_str());
    QVERIFY2(definition.find("\nSENT|:FREQ 2000000|") != std::string::npos, definition.c_str());
    QVERIFY2(std::regex_search(definition, std::regex("\nREPLY\\|:FREQ\\?\\|order\\|[0-9]+\\|[^|\n]+\n")),
             definition.c_str());
    const std::string bench = ReadText(folder / "bench.ZEP_BENCH");
    QVERIFY2(bench.find("INSTRUMENT|Gen.ZEP_INST|Gen\n") != std::string::npos, bench.c_str());
    QVERIFY(window.RecordStatus()->isVisible());
    QVERIFY2(window.RecordStatus()->toolTip().endsWith(QStringLiteral("Run recorded in ") +
                                                       QString::fromStdString(folder.string())),
             qPrintable(window.RecordStatus()->toolTip()));
    QVERIFY(record->isChecked()); // for the runs after this one too

    // The folder replaced by a file: the run is refused before anything of it happens.
    fs::remove_all(folder);
    std::ofstream(folder) << "in the way";
    const auto message = AnswerMessageBox(QMessageBox::Ok);
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(message->Seen);
    QVERIFY2(message->Text.contains(QStringLiteral("cannot be recorded")) &&
                 message->Text.contains(QString::fromStdString(folder.string())),
             qPrintable(message->Text));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!record->isChecked());
    QVERIFY(window.RecordFolder().empty());
    QCOMPARE(ReadText(folder), std::string("in the way"));
    // Off, the switch records nothing and refuses nothing.
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(ReadText(folder), std::string("in the way"));
}

QTEST_MAIN(RunTest)
#include "RunTest.moc"
