// The window as a test engineer uses it all day: a relative test set on the command line, a test
// set that cannot be read, the reload after a change on disk, quitting during a run, the stored
// report's header, the test-set editor, the resource editor's checks and parameter edits kept per
// test.
#include "AppTestSupport.h"

#include "app/BlockExeForm.h"
#include "app/ButtonForm.h"
#include "app/MainStart.h"
#include "app/StatForm.h"
#include "app/TestForm.h"
#include "app/VISARscEditorForm.h"
#include "session/InstrumentsPanel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>

using namespace zep;
using namespace zep::test;
namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void Trigger(app::MainForm& window, const char* action) {
    auto* found = window.findChild<QAction*>(QString::fromLatin1(action));
    if (!found) qFatal("no action %s", action);
    found->trigger();
}

// Makes a folder current for the test and goes back to the one before at its end.
class CurrentFolder {
  public:
    explicit CurrentFolder(const fs::path& folder) : before_(QDir::currentPath()) {
        QDir::setCurrent(QString::fromStdString(folder.string()));
    }
    ~CurrentFolder() { QDir::setCurrent(before_); }

  private:
    QString before_;
};

// Answers the modal dialogs as they open, in turn: an input box with the next text, a message box
// with Ok; the message boxes' texts are kept.
struct Modals {
    std::deque<QString> inputs;
    QStringList messages;
};
void AnswerModals(std::shared_ptr<Modals> modals, int triesLeft = 500) {
    QTimer::singleShot(10, QCoreApplication::instance(), [modals, triesLeft] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* input = qobject_cast<QInputDialog*>(modal);
            input && input->isVisible() && !modals->inputs.empty()) {
            input->setTextValue(modals->inputs.front());
            modals->inputs.pop_front();
            input->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            modals->messages << box->text();
            box->accept();
        }
        if (triesLeft > 0) AnswerModals(modals, triesLeft - 1);
    });
}

// The next save dialog: what it proposed, then the file chosen in it.
struct SaveDialog {
    QString Proposed;
    bool Seen = false;
};
void ChooseFileWhenAsked(std::shared_ptr<SaveDialog> seen, const QString& file, int triesLeft) {
    QTimer::singleShot(10, QCoreApplication::instance(), [seen, file, triesLeft] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if (triesLeft > 0) ChooseFileWhenAsked(seen, file, triesLeft - 1);
            return;
        }
        seen->Seen = true;
        const QStringList selected = dialog->selectedFiles();
        seen->Proposed = selected.isEmpty() ? QString() : selected.first();
        // Typed as the user does: selectFile does not always win over the proposal.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(file);
        else
            dialog->selectFile(file);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

std::shared_ptr<SaveDialog> ChooseFile(const QString& file) {
    auto seen = std::make_shared<SaveDialog>();
    ChooseFileWhenAsked(seen, file, 1000);
    return seen;
}

// The application test set's Verdicts set (one generator test) without instruments, in simulation.
app::MainForm& StartSimulatedVerdicts(AppHome& home) {
    const fs::path set = home.CopyTestSet().parent_path() / "Verdicts.ZEP_SET";
    app::MainForm& window = home.Start({QString::fromStdString(set.string())});
    window.Buttons()->SimulationCheck()->setChecked(true);
    return window;
}

} // namespace

class DailyUseTest : public QObject {
    Q_OBJECT
  private slots:
    void RelativeTestSetIsTakenFromTheStartFolder();
    void UnreadableTestSetIsNamedAndNotKept_data();
    void UnreadableTestSetIsNamedAndNotKept();
    void ReloadKeepsTheInstrumentTicksAndTheBlockRuns();
    void QuitDuringARunAsksFirst_data();
    void QuitDuringARunAsksFirst();
    void StoredReportBeginsWithItsHeader();
    void EditorStartsOnThisSystemOrSaysWhereToSetIt();
    void ResourceEditorRefusesAWrongPort();
    void ParameterEditsStayWithTheirTest();
};

void DailyUseTest::RelativeTestSetIsTakenFromTheStartFolder() {
    AppHome home;
    const fs::path set = home.CopyTestSet();
    CurrentFolder started(home.Dir());
    app::MainForm& window = home.Start({QStringLiteral("set/AppTests.ZEP_SET")});
    QCOMPARE(window.Tests()->Groups()->count(), 4);
    QCOMPARE(window.StatusPanel(1)->text(), QString::fromStdString(set.string()));
    QCOMPARE(window.GetSession().GetSettings().TestFolder, set.parent_path().string());
    // Opening made the set's folder current; a relative name still means the start folder.
    window.OpenTestSet("set/Verdicts.ZEP_SET");
    QCOMPARE(window.Tests()->Groups()->item(0)->text(), QStringLiteral("Verdicts"));
    QCOMPARE(window.GetSession().GetSettings().TestSet, std::string("Verdicts.ZEP_SET"));
    home.Close();
    const std::string written = home.ReadSettings();
    QVERIFY2(Holds(written, "TestFolder=" + set.parent_path().string() + "\n"), written.c_str());
    QVERIFY2(Holds(written, "0=" + (set.parent_path() / "Verdicts.ZEP_SET").string()), written.c_str());
}

void DailyUseTest::UnreadableTestSetIsNamedAndNotKept_data() {
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder on the command line")
        << true << true << QStringLiteral("it is a folder, not a file");
    QTest::newRow("a folder from the menu") << false << true << QStringLiteral("it is a folder, not a file");
    QTest::newRow("a missing file from the menu")
        << false << false << QStringLiteral("the file does not exist");
}

void DailyUseTest::UnreadableTestSetIsNamedAndNotKept() {
    QFETCH(bool, atStart);
    QFETCH(bool, folder);
    QFETCH(QString, reason);
    AppHome home;
    const fs::path good = home.CopyTestSet();
    const fs::path bad = home.Dir() / "Broken.ZEP_SET";
    if (folder) fs::create_directories(bad);
    const QString badName = QString::fromStdString(bad.string());
    const QString message = QStringLiteral("The test set \"%1\" cannot be read: %2.").arg(badName, reason);

    if (atStart) {
        auto seen = AnswerMessageBox(QMessageBox::Ok);
        app::MainForm& window = home.Start({badName});
        QVERIFY(seen->Seen);
        QCOMPARE(seen->Text, message);
        QCOMPARE(window.StatusPanel(0)->text(), QStringLiteral("Test set not read: %1").arg(badName));
        QCOMPARE(window.Tests()->Groups()->count(), 0);
    } else {
        app::MainForm& window = home.Start({QString::fromStdString(good.string())});
        auto seen = AnswerMessageBox(QMessageBox::Ok);
        window.OpenTestSet(bad.string());
        QVERIFY(seen->Seen);
        QCOMPARE(seen->Text, message);
        QVERIFY(window.StatusPanel(0)->text().endsWith(badName));
        // The set that was open stays, and so do the settings and the recent files.
        QCOMPARE(window.Tests()->Groups()->count(), 4);
        QCOMPARE(window.StatusPanel(1)->text(), QString::fromStdString(good.string()));
        QCOMPARE(window.GetSession().GetSettings().TestSet, std::string("AppTests.ZEP_SET"));
        QCOMPARE(window.RecentActions()[0]->data().toString(), QString::fromStdString(good.string()));
    }
    home.Close();
    const std::string written = home.ReadSettings();
    QVERIFY2(!Holds(written, "Broken"), written.c_str());
}

void DailyUseTest::ReloadKeepsTheInstrumentTicksAndTheBlockRuns() {
    AppHome home;
    app::MainForm& window = StartPanelsCase(home); // Gen and PWS used, SA not
    app::StatForm* panel = window.Instruments();
    QTest::mouseClick(panel->DevReset(0), Qt::LeftButton);
    QVERIFY(window.GetSession().CaseState().Needs[0].ResetMarked);
    const fs::path caseFile = home.Dir() / "set" / "Panels.ZEP_CASE";
    std::ofstream(caseFile, std::ios::app) << "Measure|Comment|after the reload\n";
    fs::last_write_time(caseFile, fs::last_write_time(caseFile) + std::chrono::seconds(5));

    // Yes to the question, then no loop count: the reload alone, nothing runs.
    auto question = AnswerMessageBox(QMessageBox::Yes);
    auto loops = CancelInputDialog();
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton,
                      Qt::ShiftModifier);
    QVERIFY(question->Seen);
    QCOMPARE(question->Text, QStringLiteral("Testcase file was changed. Reload?"));
    QVERIFY(loops->Seen);
    QVERIFY(LineByLabel(window, "Sensor level") >= 0);
    const auto& needs = window.GetSession().CaseState().Needs;
    QCOMPARE(panel->RowCount(), 3);
    const std::vector<std::pair<bool, bool>> expected{{true, true}, {true, false}, {false, false}};
    for (int row = 0; row < 3; ++row) {
        const auto& need = needs[static_cast<size_t>(row)];
        QCOMPARE(std::make_pair(need.Used, need.ResetMarked), expected[static_cast<size_t>(row)]);
        QCOMPARE(panel->DevControl(row)->isChecked(), need.Used);
        QCOMPARE(panel->DevReset(row)->isChecked(), need.ResetMarked);
    }

    // The next click runs the block on the instruments ticked.
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton);
    const RunRecord& run = window.GetSession().LastRun();
    QCOMPARE(run.Blocks.size(), size_t{1});
    QVERIFY(run.Blocks[0].State != BlockState::NotRun);
    QVERIFY(!Holds(window.GetSession().Report().PlainText(), "No instrument selected"));
    QVERIFY(Holds(window.GetSession().Report().PlainText(), "after the reload"));
    QCOMPARE(panel->FoundLed(0)->Colour(), LedColour::Found);
    QCOMPARE(panel->FoundLed(1)->Colour(), LedColour::Found);
    QCOMPARE(panel->FoundLed(2)->Colour(), LedColour::Off);
    QVERIFY(!panel->DevReset(0)->isChecked()); // the kept reset went out with the block
}

void DailyUseTest::QuitDuringARunAsksFirst_data() {
    QTest::addColumn<bool>("quit");
    QTest::newRow("No keeps running") << false;
    QTest::newRow("Yes stops and quits") << true;
}

void DailyUseTest::QuitDuringARunAsksFirst() {
    QFETCH(bool, quit);
    AppHome home;
    QVERIFY(home.StartInstsim(ZEP_FIXTURES_DIR "/app/Slow.ZEP_BENCH"));
    const fs::path set = home.CopyTestSet().parent_path() / "Verdicts.ZEP_SET";
    app::MainForm& window = home.Start({QString::fromStdString(set.string())});
    QCOMPARE(window.findChild<QAction*>(QStringLiteral("FileExit"))->shortcut(),
             QKeySequence(QKeySequence::Quit));
    std::shared_ptr<SeenDialog> seen;
    WhileRunning(
        [&] {
            if (seen) return true;
            const int line = LineByLabel(window, "Slow preset");
            const auto& command = window.GetSession().CaseState().Lines[static_cast<size_t>(line)];
            if (!window.GetSession().Running() ||
                command.SentText.View().find_first_not_of(' ') == std::string_view::npos)
                return false;
            seen = AnswerMessageBox(quit ? QMessageBox::Yes : QMessageBox::No);
            // File > Exit (Ctrl+Q) asks in one case, the window's close button in the other.
            if (quit)
                window.close();
            else
                Trigger(window, "FileExit");
            return true;
        },
        20000, &window);
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("One slow preset")), Qt::LeftButton);
    QVERIFY(seen && seen->Seen);
    QCOMPARE(seen->Title, QStringLiteral("QUIT?"));
    QCOMPARE(seen->Text, QStringLiteral("A run is in progress.\r\n\r\nStop the run and quit?"));
    const RunRecord& run = window.GetSession().LastRun();
    if (quit) {
        QVERIFY(run.Stopped);
        QCOMPARE(run.Result, Verdict::Aborted);
        QVERIFY(WaitUntil([&] { return !window.isVisible(); }));
        QVERIFY(Holds(home.ReadSettings(), "TestSet=Verdicts.ZEP_SET"));
    } else {
        QVERIFY(!run.Stopped);
        QCOMPARE(run.Result, Verdict::Passed);
        QTest::qWait(50);
        QVERIFY(window.isVisible());
    }
}

void DailyUseTest::StoredReportBeginsWithItsHeader() {
    AppHome home;
    app::MainForm& window = StartSimulatedVerdicts(home);
    // In simulation the query's answer is typed.
    auto answer = AnswerInputDialog(QStringLiteral("2000000"));
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Check limits")), Qt::LeftButton);
    QVERIFY(answer->Seen);
    QCOMPARE(window.GetSession().LastRun().Result, Verdict::Failed);

    const fs::path text = home.Dir() / "stored" / "report.txt";
    fs::create_directories(text.parent_path());
    auto dialog = ChooseFile(QString::fromStdString(text.string()));
    Trigger(window, "StoreReport");
    QVERIFY(dialog->Seen);
    // The first proposal is in the test folder, named after the test and the time.
    const QRegularExpression proposed(
        QRegularExpression::escape(QString::fromStdString((home.Dir() / "set").string()) + "/") +
        QStringLiteral("Verdicts_\\d{8}_\\d{6}\\.rtf"));
    QVERIFY2(proposed.match(dialog->Proposed).hasMatch(), qPrintable(dialog->Proposed));

    const std::string stored = ReadText(text);
    const std::string header = "Station: " + QSysInfo::machineHostName().toStdString() + "\nOperator: ";
    QVERIFY2(stored.starts_with("Date: ") && Holds(stored, header), stored.c_str());
    for (const std::string& line : {
             "Test set: " + (home.Dir() / "set" / "Verdicts.ZEP_SET").string() + "\n",
             std::string("Test: Verdicts (Limits on the generator frequency)\n"),
             std::string("Instrument Gen: resource simulated; identification SMG; options none\n"),
             std::string("SIMULATED: the answers were simulated, not measured\n\n"),
         })
        QVERIFY2(Holds(stored, line), (line + " missing in:\n" + stored).c_str());
    QVERIFY(stored.find("SIMULATED") < stored.find("Below 1 MHz"));

    // The next proposal is in the folder the last report went to.
    const fs::path html = home.Dir() / "stored" / "report.html";
    dialog = ChooseFile(QString::fromStdString(html.string()));
    Trigger(window, "StoreReport");
    QVERIFY(dialog->Seen);
    QVERIFY2(dialog->Proposed.startsWith(QString::fromStdString(text.parent_path().string()) + "/Verdicts_"),
             qPrintable(dialog->Proposed));
    const std::string page = ReadText(html);
    for (const std::string& part :
         {std::string("<span style=\"font-weight:bold;\">Station:</span>"),
          std::string("Verdicts (Limits on the generator frequency)"), std::string("SIMULATED:")})
        QVERIFY2(Holds(page, part), (part + " missing in:\n" + page).c_str());
    QVERIFY(page.find("SIMULATED") < page.find("Below 1 MHz"));
    // The folder is kept for the next start.
    home.Close();
    QVERIFY(Holds(home.ReadSettings(), "ReportFolder=" + text.parent_path().string()));
}

void DailyUseTest::EditorStartsOnThisSystemOrSaysWhereToSetIt() {
    AppHome home;
    const fs::path set = home.CopyTestSet();
    // A settings file from Windows names notepad: the user's editor opens the set instead.
    const fs::path editor = home.Dir() / "editor.sh";
    const fs::path edited = home.Dir() / "edited.txt";
    std::ofstream(editor) << "#!/bin/sh\necho \"$1\" > '" << edited.string() << "'\n";
    fs::permissions(editor, fs::perms::owner_all);
    const QByteArray visual = qgetenv("VISUAL");
    qputenv("VISUAL", QByteArray::fromStdString(editor.string()));
    home.WriteSettings("[TestEnv]\nTestCaseEditor=NOTEPAD.EXE\n");
    app::MainForm& window = home.Start({QString::fromStdString(set.string())});
    QCOMPARE(app::EditTestSetCommand("NOTEPAD.EXE", "x"), editor.string() + " \"x\"");
    Trigger(window, "EditTestSet");
    const bool opened = WaitUntil([&] { return ReadText(edited) == set.string() + "\n"; });
    if (visual.isNull())
        qunsetenv("VISUAL");
    else
        qputenv("VISUAL", visual);
    QVERIFY2(opened, ReadText(edited).c_str());

    // An editor that cannot start: the message names the settings page to fix it on.
    window.ChangeSettings([&](Settings& s) { s.TestCaseEditor = (home.Dir() / "no-such-editor").string(); });
    auto seen = AnswerMessageBox(QMessageBox::Ok);
    Trigger(window, "EditTestSet");
    QVERIFY(seen->Seen);
    QVERIFY2(seen->Text.contains(QStringLiteral("(Utilities -> Settings -> Editor and log)")),
             qPrintable(seen->Text));
}

void DailyUseTest::ResourceEditorRefusesAWrongPort() {
    AppHome home;
    app::MainForm& window = home.Start();
    app::VISARscEditorForm* editor = window.FileVISARsc();
    const int before = editor->DevList()->count();
    const QAction* socket = editor->DefaultResource()->actions()[4];
    QCOMPARE(socket->text(), QStringLiteral("TCP/IP socket"));
    auto modals = std::make_shared<Modals>();
    modals->inputs = {QStringLiteral("localhost"), QStringLiteral("abc")};
    AnswerModals(modals);
    editor->DefaultResource()->actions()[4]->trigger();
    QVERIFY(WaitUntil([&] { return !modals->messages.isEmpty(); }));
    QCOMPARE(modals->messages,
             QStringList{QStringLiteral("\"abc\" is not a port: give a number from 1 to 65535.")});
    QCOMPARE(editor->DevList()->count(), before);

    modals->inputs = {QStringLiteral("lab-7"), QStringLiteral("5025")};
    editor->DefaultResource()->actions()[4]->trigger();
    QCOMPARE(editor->DevList()->count(), before + 1);
    QCOMPARE(editor->DevList()->item(before)->text(), QStringLiteral("TCPIP::lab-7::5025::SOCKET"));
    QCOMPARE(modals->messages.size(), 1);
}

void DailyUseTest::ParameterEditsStayWithTheirTest() {
    AppHome home;
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    const auto openPanels = [&] {
        window.Tests()->SelectGroup(2);
        ClickTestEntry(window, QStringLiteral("Generator and sensor with an instrument error"));
    };
    openPanels();
    QTableWidget* grid = window.Instruments()->VarTab();
    QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("Level"));
    ClickGridCell(grid, 0, 1);
    auto* input = qobject_cast<QLineEdit*>(grid->cellWidget(0, 1));
    QVERIFY(input);
    input->setText(QStringLiteral("-5"));
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(WaitUntil([&] { return grid->cellWidget(0, 1) == nullptr; }));
    QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("-5.0 dBm"));

    // Another test, then this one again: the typed value is back.
    window.Tests()->SelectGroup(0);
    ClickTestEntry(window, QStringLiteral("Three calculations"));
    QCOMPARE(window.GetSession().Model().SelectedTestKey, std::string("Steps"));
    openPanels();
    QCOMPARE(window.GetSession().Model().SelectedTestKey, std::string("Panels"));
    QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("-5.0 dBm"));
    QCOMPARE(window.GetSession().Model().CaseVariables[0].Result.Value, std::string("-5"));
}

QTEST_MAIN(DailyUseTest)
#include "DailyUseTest.moc"
