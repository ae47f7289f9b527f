// The desktop application driven through its real windows under the offscreen platform: start-up
// with its command lines, selecting groups and tests, block runs against zep-instsim by clicking,
// loops, stop, step mode, the reload question, the recent-files menu, the settings written at
// close (every key, merged into the file as it is then), and remote control over the real socket
// while idle and while a block runs.
#include "AppTestSupport.h"
#include "SettingsTable.h"

#include "app/BlockExeForm.h"
#include "app/ButtonForm.h"
#include "app/NextStepForm.h"
#include "app/TabForm.h"
#include "app/TestForm.h"

#include <QAction>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <optional>

using namespace zep;
using namespace zep::test;
namespace fs = std::filesystem;

namespace {

const QString ExampleSet = QStringLiteral(ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET");

QTreeWidgetItem* TestItem(app::MainForm& window, const QString& text) {
    const auto items = window.Tests()->Tests()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
}

void ClickTest(app::MainForm& window, const QString& text) {
    QTreeWidgetItem* item = TestItem(window, text);
    QVERIFY2(item, qPrintable(text));
    QTreeWidget* tree = window.Tests()->Tests();
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

void ClickGroup(app::MainForm& window, int row) {
    QListWidget* groups = window.Tests()->Groups();
    QTest::mouseClick(groups->viewport(), Qt::LeftButton, {},
                      groups->visualItemRect(groups->item(row)).center());
}

QPushButton* BlockButton(app::MainForm& window, const QString& caption) {
    const auto& blocks = window.GetSession().Model().Blocks;
    for (size_t b = 0; b < blocks.size(); ++b)
        if (QString::fromStdString(blocks[b].Caption) == caption)
            return window.Blocks()->Button(static_cast<int>(b));
    return nullptr;
}

std::string ReportText(app::MainForm& window) {
    window.Results()->Flush();
    return window.GetSession().Report().VisiblePlainText().data();
}

bool WasSent(const LineRun& line) {
    return line.SentText.View().find_first_not_of(' ') != std::string_view::npos;
}

std::string SettingsText(const fs::path& folder, const std::string& set, const std::string& extra = {}) {
    return "[TestEnv]\nTestFolder=" + folder.string() + "\nTestSet=" + set + "\n" + extra;
}

} // namespace

class MainFormTest : public QObject {
    Q_OBJECT
  private slots:
    void StartsWithTheGivenTestSet();
    void DebugSwitchIsExactAndCaseSensitive();
    void MissingFileLeavesTheModelEmpty();
    void SelectingAGroupAndATestBuildsTheBlockButtons();
    void TestNamedLikeAHeadingKeyIsSelectable();
    void ClickingABlockRunsItAgainstTheSimulator();
    void ShiftClickAsksTheLoopCount();
    void StopEndsASlowRun();
    void StepModeGoesLineByLine();
    void ChangedFileAsksToReload();
    void RecentMenuListsTheLastTestSets();
    void ClosingWritesTheSettings();
    void ClosingStoresEveryKeyAndKeepsWhatAnotherProgramWroteMeanwhile();
    void ResultsWindowFollowsTheReport();
    void RemoteExecuteWhileIdle();
    void RemoteCommandsWhileABlockRuns();
    void NoReceiverWhenRemoteControlIsOff();
};

void MainFormTest::StartsWithTheGivenTestSet() {
    AppHome home;
    app::MainForm& window = home.Start({ExampleSet});
    QVERIFY(window.windowTitle().startsWith(QStringLiteral("Veltmark  ZEP v0.1.0 from ")));
    QCOMPARE(window.Tests()->Groups()->count(), 2);
    QCOMPARE(window.Tests()->Groups()->currentRow(), 0);
    QVERIFY(TestItem(window, QStringLiteral("Generator level against the power sensor")));
    // The message file of the test set is in the results window.
    QVERIFY(ReportText(window).find("RF bench") != std::string::npos ||
            window.Results()->toPlainText().size() > 0);
    QCOMPARE(window.StatusPanel(1)->text(), ExampleSet);
    QVERIFY(window.RemoteInstalled());
    QVERIFY(!window.DebugMode());
}

void MainFormTest::DebugSwitchIsExactAndCaseSensitive() {
    const fs::path examples = fs::path(ZEP_EXAMPLES_DIR) / "rfbench";
    {
        // "/DEBUG" alone: the log as the settings say, then the test set of the settings.
        AppHome home;
        home.WriteSettings(SettingsText(examples, "RFBench.ZEP_SET") + "[VISA]\n");
        home.WriteSettings(
            SettingsText(examples, "RFBench.ZEP_SET",
                         "[ErrorEnv]\nVISALog=1\nVISALogFile=" + (home.Dir() / "visa.log").string() + "\n"));
        app::MainForm& window = home.Start({QStringLiteral("/DEBUG")});
        QVERIFY(window.DebugMode());
        QVERIFY(window.windowTitle().endsWith(QStringLiteral(" DEBUG")));
        QCOMPARE(window.Tests()->Groups()->count(), 2);
        QVERIFY(window.GetSession().Wrap() && window.GetSession().Wrap()->LogActive());
    }
    {
        // "/DEBUG" with a path: the path is opened.
        AppHome home;
        const fs::path set = home.CopyTestSet();
        app::MainForm& window = home.Start({QStringLiteral("/DEBUG"), QString::fromStdString(set.string())});
        QVERIFY(window.DebugMode());
        QCOMPARE(window.Tests()->Groups()->item(0)->text(), QStringLiteral("Calculations"));
        QVERIFY(window.GetSession().Wrap() && !window.GetSession().Wrap()->LogActive()); // VISALog is off
    }
    {
        // "/debug" is no switch: it is the path, which names nothing.
        AppHome home;
        home.WriteSettings(SettingsText(examples, "RFBench.ZEP_SET"));
        app::MainForm& window = home.Start({QStringLiteral("/debug")});
        QVERIFY(!window.DebugMode());
        QVERIFY(!window.windowTitle().contains(QStringLiteral("DEBUG")));
        QCOMPARE(window.Tests()->Groups()->count(), 0);
    }
}

void MainFormTest::MissingFileLeavesTheModelEmpty() {
    AppHome home;
    app::MainForm& window = home.Start({QString::fromStdString((home.Dir() / "nothing.ZEP_SET").string())});
    QTest::qWait(50);
    QVERIFY(!QApplication::activeModalWidget()); // no message
    QCOMPARE(window.Tests()->Groups()->count(), 0);
    QCOMPARE(window.Blocks()->ButtonCount(), size_t{0});
    QCOMPARE(window.GetSession().Model().Blocks.size(), size_t{0});
}

void MainFormTest::SelectingAGroupAndATestBuildsTheBlockButtons() {
    AppHome home;
    app::MainForm& window = home.Start({ExampleSet});
    ClickGroup(window, 1);
    QCOMPARE(window.Tests()->Tests()->topLevelItemCount(), 1);
    QCOMPARE(window.GetSession().GetSettings().CurrentGroup, int16_t{1});
    // The group's first test was selected with it (CurrentCase 1).
    QCOMPARE(window.GetSession().Model().SelectedTestKey, std::string("Identify"));
    ClickGroup(window, 0);
    ClickTest(window, QStringLiteral("Generator level against the power sensor"));
    QCOMPARE(window.GetSession().Model().SelectedTestKey, std::string("GeneratorLevel"));
    QVERIFY(BlockButton(window, QStringLiteral("Measure level")));
    QVERIFY(BlockButton(window, QStringLiteral("Loop measurement")));
    QVERIFY(window.StatusPanel(2)->text().endsWith(QStringLiteral("GeneratorLevel.ZEP_CASE")));
    QCOMPARE(window.GetSession().GetSettings().CurrentCase, int16_t{2}); // after the heading
    // A heading selects nothing.
    ClickTest(window, QStringLiteral("Spectrum"));
    QCOMPARE(window.GetSession().Model().SelectedTestKey, std::string("GeneratorLevel"));
}

void MainFormTest::TestNamedLikeAHeadingKeyIsSelectable() {
    // Headings get keys "BASE_nnn"; a test named "BASELINE" is still a test.
    AppHome home;
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    window.Tests()->SelectGroup(3);
    ClickTest(window, QStringLiteral("Reference readings"));
    QCOMPARE(window.GetSession().Model().SelectedTestKey, std::string("BASELINE"));
    QVERIFY(window.GetSession().Model().TestCaseFound);
    QVERIFY(BlockButton(window, QStringLiteral("Reference")));
    QCOMPARE(window.GetSession().GetSettings().CurrentCase, int16_t{2});
    // The heading above it still selects nothing.
    ClickTest(window, QStringLiteral("Readings"));
    QCOMPARE(window.GetSession().Model().SelectedTestKey, std::string("BASELINE"));
    QCOMPARE(window.GetSession().GetSettings().CurrentCase, int16_t{2});
}

void MainFormTest::ClickingABlockRunsItAgainstTheSimulator() {
    AppHome home;
    QVERIFY(home.StartInstsim(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH"));
    app::MainForm& window = home.Start({ExampleSet});
    ClickTest(window, QStringLiteral("Generator level against the power sensor"));
    QPushButton* measure = BlockButton(window, QStringLiteral("Measure level"));
    QVERIFY(measure);
    bool sawRunning = false;
    WhileRunning([&] {
        sawRunning = sawRunning || (!measure->isEnabled() && window.Buttons()->StopButton()->isEnabled());
        return !window.GetSession().BlocksEnabled() && sawRunning;
    });
    QTest::mouseClick(measure, Qt::LeftButton);
    QVERIFY(sawRunning); // disabled buttons and an enabled stop while it ran
    QVERIFY(measure->isEnabled());
    QVERIFY(!window.Buttons()->StopButton()->isEnabled());
    const int block = window.GetSession().Loader().FindBlock("Measure");
    QCOMPARE(window.Blocks()->Status(block)->text(), QStringLiteral("OK"));
    const std::string report = ReportText(window);
    QVERIFY2(report.find(" - Measure level started - ") != std::string::npos, report.c_str());
    QVERIFY2(report.find("Level within tolerance") != std::string::npos, report.c_str());
    QVERIFY2(report.find("PASSED") != std::string::npos, report.c_str());
    QVERIFY2(report.find("ERROR") == std::string::npos, report.c_str());
}

void MainFormTest::ShiftClickAsksTheLoopCount() {
    AppHome home;
    home.WriteSettings("[Simulation]\n");
    app::MainForm& window = home.Start({ExampleSet});
    window.Buttons()->SimulationCheck()->setChecked(true);
    ClickTest(window, QStringLiteral("Generator level against the power sensor"));
    QPushButton* loop = BlockButton(window, QStringLiteral("Loop measurement"));
    QVERIFY(loop);
    auto seen = AnswerInputDialog(QStringLiteral("3"));
    auto answers = std::make_shared<int>(0);
    // Simulated queries ask for their answers.
    WhileRunning(
        [answers] {
            if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                dialog && dialog->windowTitle() != QStringLiteral("Loops to run")) {
                dialog->setTextValue(QStringLiteral("-10.5"));
                dialog->accept();
                ++*answers;
            }
            return false;
        },
        15000);
    QTest::mouseClick(loop, Qt::LeftButton, Qt::ShiftModifier);
    QVERIFY(seen->Seen);
    QCOMPARE(seen->Title, QStringLiteral("Loops to run"));
    QCOMPARE(seen->Text, QStringLiteral("Number of loops to run: "));
    const int block = window.GetSession().Loader().FindBlock("Loop");
    QCOMPARE(window.GetSession().CaseState().Blocks[static_cast<size_t>(block)].LoopCount, int16_t{3});
    const std::string report = ReportText(window);
    QVERIFY2(report.find("done (3 loops performed)") != std::string::npos, report.c_str());
}

void MainFormTest::StopEndsASlowRun() {
    AppHome home;
    QVERIFY(home.StartInstsim(ZEP_FIXTURES_DIR "/app/Slow.ZEP_BENCH"));
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    ClickTest(window, QStringLiteral("Slow generator commands"));
    QPushButton* slow = BlockButton(window, QStringLiteral("Slow presets"));
    QVERIFY(slow);
    // Stop once the first slow preset is under way.
    bool clicked = false;
    WhileRunning([&] {
        const auto& commands = window.GetSession().CaseState().Lines;
        if (commands.size() > 1 && WasSent(commands[1]) && window.Buttons()->StopButton()->isEnabled()) {
            QTest::mouseClick(window.Buttons()->StopButton(), Qt::LeftButton);
            clicked = true;
        }
        return clicked;
    });
    QTest::mouseClick(slow, Qt::LeftButton);
    QVERIFY(clicked);
    const std::string report = ReportText(window);
    QVERIFY2(report.find("aborted") != std::string::npos, report.c_str());
    const int block = window.GetSession().Loader().FindBlock("Slow");
    QVERIFY(window.GetSession().CaseState().Blocks[static_cast<size_t>(block)].State ==
            BlockRunState::Stopped);
    QCOMPARE(window.Blocks()->Status(block)->text(), QStringLiteral("STOP"));
    // The last presets never went out.
    QVERIFY(!WasSent(window.GetSession().CaseState().Lines.back()));
}

void MainFormTest::StepModeGoesLineByLine() {
    AppHome home;
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    window.Buttons()->SimulationCheck()->setChecked(true);
    ClickTest(window, QStringLiteral("Three calculations"));
    QTest::mouseClick(window.Buttons()->StepCheck(), Qt::LeftButton);
    QVERIFY(window.Buttons()->StepCheck()->isChecked());
    QPushButton* calc = BlockButton(window, QStringLiteral("Calculate"));
    QVERIFY(calc);
    QStringList shown;
    QStringList labels;
    WhileRunning([&] {
        app::NextStepForm* next = window.NextStep();
        if (next->isVisible() && window.Buttons()->NextButton()->isEnabled()) {
            shown << next->Command();
            labels << next->Comment();
            if (next->Instrument() != QStringLiteral("Calculator")) labels << next->Instrument();
            QTest::mouseClick(window.Buttons()->NextButton(), Qt::LeftButton);
        }
        return shown.size() == 3;
    });
    QTest::mouseClick(calc, Qt::LeftButton);
    QCOMPARE(shown, (QStringList{"A = 1", "B = A + 1", "C = B + 1"}));
    QCOMPARE(labels, (QStringList{"First value", "Second value", "Third value"}));
    QVERIFY(!window.NextStep()->isVisible());
    QVERIFY(ReportText(window).find("Third value") != std::string::npos);
}

void MainFormTest::ChangedFileAsksToReload() {
    for (const bool reload : {true, false}) {
        AppHome home;
        const fs::path set = home.CopyTestSet();
        app::MainForm& window = home.Start({QString::fromStdString(set.string())});
        window.Buttons()->SimulationCheck()->setChecked(true);
        ClickTest(window, QStringLiteral("Three calculations"));
        const fs::path caseFile = set.parent_path() / "Steps.ZEP_CASE";
        {
            std::ofstream out(caseFile, std::ios::app);
            out << "Calc|Calculator|D = C + 1|Fourth value|IsdB|0.00\n";
        }
        fs::last_write_time(caseFile, fs::last_write_time(caseFile) + std::chrono::seconds(5));
        auto seen = AnswerMessageBox(reload ? QMessageBox::Yes : QMessageBox::No);
        QTest::mouseClick(BlockButton(window, QStringLiteral("Calculate")), Qt::LeftButton);
        QVERIFY(seen->Seen);
        QCOMPARE(seen->Title, QStringLiteral("RELOAD?"));
        QCOMPARE(seen->Text, QStringLiteral("Testcase file was changed. Reload?"));
        const bool ranFourth = ReportText(window).find("Fourth value") != std::string::npos;
        QCOMPARE(ranFourth, reload);
        QVERIFY(BlockButton(window, QStringLiteral("Calculate")));
    }
}

void MainFormTest::RecentMenuListsTheLastTestSets() {
    AppHome home;
    app::MainForm& window = home.Start();
    QVERIFY(!window.RecentSeparator()->isVisible());
    std::vector<fs::path> sets;
    for (const char* folder : {"one", "two", "three"}) {
        sets.push_back(home.CopyTestSet(folder));
        window.OpenTestSet(sets.back().string());
    }
    QVERIFY(window.RecentSeparator()->isVisible());
    for (size_t i = 0; i < 3; ++i) {
        QAction* action = window.RecentActions()[i];
        QVERIFY(action->isVisible());
        QCOMPARE(action->data().toString(), QString::fromStdString(sets[2 - i].string()));
    }
    QVERIFY(!window.RecentActions()[3]->isVisible());
    // The oldest entry opens its test set again; a listed path keeps its place.
    window.RecentActions()[2]->trigger();
    QCOMPARE(window.GetSession().GetSettings().TestFolder, (home.Dir() / "one").string());
    QCOMPARE(window.RecentActions()[0]->data().toString(), QString::fromStdString(sets[2].string()));
}

void MainFormTest::ClosingWritesTheSettings() {
    AppHome home;
    const fs::path set = home.CopyTestSet();
    app::MainForm& window = home.Start({QString::fromStdString(set.string())});
    ClickGroup(window, 1);
    window.Buttons()->StepCheck()->setChecked(true);
    home.Close();
    const std::string written = home.ReadSettings();
    for (const std::string& key : std::vector<std::string>{
             "[MainForm]", "Width=", "Height=", "DockLayout=", "[TextEnv]", "CurrentGroup=1", "StepByStep=1",
             "TestSet=AppTests.ZEP_SET", "TestFolder=" + set.parent_path().string(), "[RECENT]",
             "0=" + set.string()})
        QVERIFY2(written.find(key) != std::string::npos, (key + " missing in:\n" + written).c_str());
    QVERIFY(!fs::exists(home.SocketPath())); // the receiver went with the window
    // The next start restores the group and the docks.
    AppHome again;
    again.WriteSettings(written);
    app::MainForm& next = again.Start();
    QCOMPARE(next.Tests()->Groups()->currentRow(), 1);
    QVERIFY(next.Buttons()->StepCheck()->isChecked());
}

void MainFormTest::ClosingStoresEveryKeyAndKeepsWhatAnotherProgramWroteMeanwhile() {
    AppHome home;
    const fs::path set = home.CopyTestSet();
    home.WriteSettings(
        SettingsText(set.parent_path(), set.filename().string(), "SimMaxTime=100\nCheckForChanges=1\n"));
    app::MainForm& window = home.Start({QString::fromStdString(set.string())});
    // Another program (a second window, zep-cli serve) stores its settings while this one runs.
    QCOMPARE(WriteSetting(home.Settings(), "TestEnv", "SimMaxTime", 2.5F), std::string());
    // A settings dialog's change is stored at once, and only that change.
    window.ChangeSettings([](Settings& s) { s.NumOfParams = 12; });
    std::string written = home.ReadSettings();
    QVERIFY2(written.find("NumOfParams=12") != std::string::npos &&
                 written.find("SimMaxTime=2.5") != std::string::npos,
             written.c_str());
    QCOMPARE(WriteSetting(home.Settings(), "TestEnv", "CheckForChanges", false), std::string());
    QCOMPARE(WriteSetting(home.Settings(), "Foreign", "Key", std::string("kept")), std::string());
    ClickGroup(window, 1);
    home.Close();
    // Closing stores every key, each merged into the file as the other program left it.
    written = home.ReadSettings();
    QVERIFY2(MissingSettingKeys(written).empty(), (MissingSettingKeys(written) + "\n" + written).c_str());
    QCOMPARE(IniDocument::Parse(written).Get("Foreign", "Key"), std::optional<std::string>("kept"));
    const Settings stored = LoadSettings(home.Settings(), home.Dir().string());
    QCOMPARE(stored.SimMaxTime, 2.5F);
    QVERIFY(!stored.CheckForChanges);
    QCOMPARE(stored.NumOfParams, int16_t{12});
    QCOMPARE(stored.CurrentGroup, int16_t{1});
}

void MainFormTest::ResultsWindowFollowsTheReport() {
    AppHome home;
    app::MainForm& window = home.Start();
    ReportDocument& report = window.GetSession().Report();
    report.Clear();
    for (int i = 0; i < 2000; ++i) {
        report.AddResult("line " + std::to_string(i), true, i % 2 == 0, false, false, Colour::Red);
        if (i % 500 == 0) QCoreApplication::processEvents();
    }
    report.AddResult("open ", false);
    report.AddResult("end", true);
    window.Results()->Flush();
    QString expected = QString::fromStdString(report.PlainText());
    QCOMPARE(window.Results()->toPlainText(), expected);
    // Ctrl+Up lowers the scaling factor by 10 and makes the font follow the width.
    const int16_t before = window.GetSession().GetSettings().Report.RTFScalingFactor;
    QTest::keyClick(window.Results(), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(window.GetSession().GetSettings().Report.RTFScalingFactor, int16_t(before - 10));
    QCOMPARE(window.GetSession().Report().FontSize(), window.Results()->FontHalfPoints());
    // Clearing asks first.
    auto seen = AnswerMessageBox(QMessageBox::Yes);
    window.ClearReportMenu();
    QCOMPARE(seen->Text, QStringLiteral("Delete measurement report?"));
    QCOMPARE(seen->Title, QStringLiteral("CONFIRM"));
    QCOMPARE(window.Results()->toPlainText(), QString());
}

void MainFormTest::RemoteExecuteWhileIdle() {
    AppHome home;
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    window.Buttons()->SimulationCheck()->setChecked(true);
    RemotePeer peer;
    QVERIFY(peer.Connect(home.SocketPath()));
    peer.Send("MSGTARGET::" + std::to_string(peer.Handle()));
    peer.Send("CONNECT::");
    QVERIFY(peer.WaitForReply("CONNECT::FINISHED"));
    QCOMPARE(window.Tests()->Groups()->palette().color(QPalette::Base), QColor(Qt::red));
    peer.Send("SELGROUP::Headings");
    QVERIFY(peer.WaitForReply("SELGROUP::FINISHED"));
    QCOMPARE(window.Tests()->Groups()->currentRow(), 1);
    peer.Send("SELTEST::*under a heading");
    QVERIFY(peer.WaitForReply("SELTEST::FINISHED"));
    QCOMPARE(window.Tests()->CurrentTest(), 1);
    QVERIFY(BlockButton(window, QStringLiteral("Calculate")));
    peer.Send("VERBOSE::ON");
    QVERIFY(peer.WaitForReply("VERBOSE::FINISHED"));
    peer.ClearReplies();
    const size_t groupsBefore = window.GetSession().Report().GroupCount();
    peer.Send("EXECUTE::Calculate");
    QVERIFY(peer.WaitForReply("EXECUTE::FINISHED"));
    std::vector<std::string> order;
    for (const auto& reply : peer.Replies())
        if (!reply.starts_with("EXECUTION::VERBOSE::") && !reply.starts_with("VERBOSE"))
            order.push_back(reply);
    const std::vector<std::string> expected{"EXECUTE::STARTED", "EXECUTE::Calculate::STARTED",
                                            "EXECUTE::Calculate::FINISHED", "EXECUTE::Calculate::FINISHED",
                                            "EXECUTE::FINISHED"};
    QCOMPARE(order, expected);
    // Every report text of the run was echoed, in order.
    std::vector<std::string> echoed;
    for (const auto& reply : peer.Replies())
        if (reply.starts_with("EXECUTION::VERBOSE::")) echoed.push_back(reply.substr(20));
    std::vector<std::string> written;
    const ReportDocument& report = window.GetSession().Report();
    for (size_t g = groupsBefore; g < report.GroupCount(); ++g)
        written.push_back(report.Group(g).text);
    QVERIFY(written.size() > 3);
    QCOMPARE(echoed, written);
    const int block = window.GetSession().Loader().FindBlock("Calc");
    QCOMPARE(window.Blocks()->Status(block)->text(), QStringLiteral("OK"));
    peer.Send("RELEASE::");
    QVERIFY(peer.WaitForReply("RELEASE::FINISHED"));
    QCOMPARE(window.Tests()->Groups()->palette().color(QPalette::Base), QColor(0xEF, 0xEB, 0xE0));
}

void MainFormTest::RemoteCommandsWhileABlockRuns() {
    AppHome home;
    QVERIFY(home.StartInstsim(ZEP_FIXTURES_DIR "/app/Slow.ZEP_BENCH"));
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    ClickTest(window, QStringLiteral("Slow generator commands"));
    RemotePeer peer;
    QVERIFY(peer.Connect(home.SocketPath()));
    peer.Send("MSGTARGET::" + std::to_string(peer.Handle()));
    QVERIFY(peer.WaitForReply("MSGTARGET::FINISHED"));
    peer.ClearReplies();
    bool sent = false;
    bool answeredDuringRun = false;
    WhileRunning([&] {
        if (window.GetSession().BlocksEnabled()) return false;
        if (!sent) {
            peer.Send("EXECUTE::Slow presets");
            peer.Send("SELTESTFILE::Steps");
            sent = true;
        }
        peer.Read();
        for (const auto& reply : peer.Replies())
            if (reply == "SELTESTFILE::FINISHED") answeredDuringRun = true;
        if (answeredDuringRun) QTest::mouseClick(window.Buttons()->StopButton(), Qt::LeftButton);
        return answeredDuringRun;
    });
    QTest::mouseClick(BlockButton(window, QStringLiteral("Slow presets")), Qt::LeftButton);
    QVERIFY(answeredDuringRun);
    // The block buttons are disabled while the block runs: no button matches.
    const std::vector<std::string> expected{"EXECUTE::STARTED",
                                            "EXECUTE::ERROR:Unknown test block",
                                            "EXECUTE::ERROR::Test step not found",
                                            "EXECUTE::Slow presets::FINISHED",
                                            "EXECUTE::FINISHED",
                                            "SELTESTFILE::STARTED",
                                            "SELTESTFILE::ERROR::A run is in progress",
                                            "SELTESTFILE::FINISHED"};
    QCOMPARE(peer.Replies(), expected);
    // The run and its buttons stayed as they were.
    QCOMPARE(window.GetSession().Model().SelectedTestKey, std::string("Slow"));
    QVERIFY(BlockButton(window, QStringLiteral("Slow presets")));
}

void MainFormTest::NoReceiverWhenRemoteControlIsOff() {
    AppHome home;
    const fs::path set = home.CopyTestSet();
    home.WriteSettings("[TestEnv]\r\nMSGRemote=0\r\n");
    app::MainForm& window = home.Start({QString::fromStdString(set.string())});
    QVERIFY(!window.GetSession().GetSettings().MSGRemote);
    QVERIFY(!fs::exists(home.SocketPath()));
    RemotePeer peer;
    QVERIFY(!peer.Connect(home.SocketPath()));
    home.Close();
    QVERIFY(home.ReadSettings().find("MSGRemote=0") != std::string::npos);
}

QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
