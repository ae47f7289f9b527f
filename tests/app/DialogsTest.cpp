// The settings dialog, the code generator, the VISA resource editor and the scan window driven
// through their controls: settings stored at once, the clipboard's code, the editor's questions
// and its stored lists, the scan's lines; and the program itself as child processes: termination,
// every setting stored at exit, and instances that keep their running state and log lines apart.
#include "AppTestSupport.h"
#include "SettingsTable.h"

#include "app/ButtonForm.h"
#include "app/CodeGenForm.h"
#include "app/IEEEForm.h"
#include "app/ScanForm.h"
#include "app/SerialLineBox.h"
#include "app/SerialPortsPage.h"
#include "app/SettingForm.h"
#include "app/StatForm.h"
#include "app/SupportForms.h"
#include "app/TestForm.h"
#include "app/VISARscEditorForm.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QSpinBox>
#include <QSplashScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace zep;
using namespace zep::test;
namespace fs = std::filesystem;

namespace {

void Trigger(app::MainForm& window, const char* action) {
    auto* found = window.findChild<QAction*>(QString::fromLatin1(action));
    QVERIFY2(found, action);
    found->trigger();
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Answers input boxes in turn, each only when its prompt is the expected one.
void AnswerInputs(std::shared_ptr<std::vector<std::pair<QString, QString>>> answers, int triesLeft = 500) {
    QTimer::singleShot(10, [answers, triesLeft] {
        if (answers->empty() || triesLeft == 0) return;
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible() && dialog->labelText() == answers->front().first) {
            dialog->setTextValue(answers->front().second);
            answers->erase(answers->begin());
            dialog->accept();
        }
        AnswerInputs(answers, triesLeft - 1);
    });
}

std::string ClipboardText() {
    return QGuiApplication::clipboard()->text().toStdString();
}

// Whether the process has a handler for the signal in place, as the system reports it.
bool CatchesSignal(qint64 pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1U) != 0;
    return false;
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void SettingsDialogStoresEachChangeAtOnce();
    void CodeGeneratorFillsTheClipboard();
    void ResourceEditorAsksAndStoresTheLists();
    void SerialLinesEditedInTheSettingsAndTheResourceEditor();
    void ScanWindowShowsTheScanAsItHappens();
    void AboutWindowCopiesTheSupportInformation();
    void DiagnosticLogAndCrashReport();
    void SplashOnlyForASlowStart();
    void TerminationEndsTheProgramAsClosingDoes();
    void InstancesKeepTheirOwnRunningState();
};

void DialogsTest::SettingsDialogStoresEachChangeAtOnce() {
    AppHome home;
    app::MainForm& window = home.Start();
    Trigger(window, "Setup");
    app::SettingForm* setup = window.Setup();
    QVERIFY(setup->isVisible());
    auto* changes = setup->findChild<QCheckBox*>(QStringLiteral("CheckChanges"));
    QVERIFY(changes->isChecked());
    QTest::mouseClick(changes, Qt::LeftButton);
    QVERIFY(!window.GetSession().GetSettings().CheckForChanges);
    QVERIFY(Holds(home.ReadSettings(), "CheckForChanges=0"));

    setup->SetTabs()->setCurrentIndex(1);
    auto* format = setup->findChild<QLineEdit*>(QStringLiteral("DefNumFormat"));
    format->setFocus();
    format->selectAll();
    QTest::keyClicks(format, QStringLiteral("0.0"));
    QTest::keyClick(format, Qt::Key_Return);
    auto* statistics = setup->findChild<QListWidget*>(QStringLiteral("StatItem"));
    statistics->item(3)->setCheckState(Qt::Checked); // median
    auto* report = setup->findChild<QListWidget*>(QStringLiteral("RepItem"));
    report->item(6)->setCheckState(Qt::Checked); // detailed times
    setup->SetTabs()->setCurrentIndex(0);
    setup->findChild<QSpinBox*>(QStringLiteral("NumOfParams"))->setValue(12);
    auto* simTime = setup->findChild<QLineEdit*>(QStringLiteral("MSimTime"));
    simTime->setText(QStringLiteral("2.5"));
    emit simTime->editingFinished();
    std::string written = home.ReadSettings();
    for (const char* key :
         {"NumFormatDefault=0.0", "ShowMedian=1", "TimeDetailed=1", "NumOfParams=12", "SimMaxTime=2.5"})
        QVERIFY2(Holds(written, key), (std::string(key) + " missing in:\n" + written).c_str());

    // A colour from the colour dialog, then the defaults again.
    QTimer::singleShot(50, [] {
        if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
            dialog->setCurrentColor(QColor(255, 0, 0));
            dialog->accept();
        }
    });
    setup->ChooseColour(1);
    QCOMPARE(window.GetSession().GetSettings().Colors.ResultColor, 255);
    QVERIFY(Holds(home.ReadSettings(), "ResultColor=255"));
    setup->SetTabs()->setCurrentIndex(2);
    setup->findChild<QPushButton*>(QStringLiteral("Default"))->click();
    QVERIFY(Holds(home.ReadSettings(), "ResultColor=15793151"));

    QTest::mouseClick(setup->findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
    QVERIFY(!setup->isVisible());
    // The next start reads what the dialog stored.
    written = home.ReadSettings();
    AppHome again;
    again.WriteSettings(written);
    app::MainForm& next = again.Start();
    QVERIFY(!next.GetSession().GetSettings().CheckForChanges);
    // The parameter list of the instruments panel takes its size from the settings at start-up.
    QTableWidget* parameters = next.Instruments()->VarTab();
    QCOMPARE(parameters->maximumHeight() - parameters->horizontalHeader()->sizeHint().height() -
                 2 * parameters->frameWidth(),
             12 * parameters->verticalHeader()->defaultSectionSize());
    QCOMPARE(next.GetSession().GetSettings().Report.Format.NumFormatDefault, std::string("0.0"));
}

void DialogsTest::CodeGeneratorFillsTheClipboard() {
    AppHome home;
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    window.Tests()->SelectGroup(2);
    ClickTestEntry(window, QStringLiteral("Generator and sensor with an instrument error"));
    Trigger(window, "CodeAll");
    // The longest wrapped command has 32 characters: comments start at column 36.
    std::string code = ClipboardText();
    const std::string first = "ibwrt(Inst0,':FREQ 1000000000')";
    QVERIFY2(code.starts_with(first + std::string(35 - first.size(), ' ') + "'Set frequency\r\n"),
             code.c_str());
    QVERIFY2(Holds(code, "\r\nibwrt(Inst1,':READ? <Sensor>')     'Sensor level\r\n"), code.c_str());
    QVERIFY2(Holds(code, "\r\n'Level within 0.5 dB\r\n"), code.c_str()); // a command kind: the comment only

    // The selected rows of the command list only.
    QTableView* list = window.Commands()->CommandList();
    list->selectionModel()->select(QItemSelection(list->model()->index(1, 0), list->model()->index(2, 5)),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Trigger(window, "CopySelected");
    QCOMPARE(QString::fromStdString(ClipboardText()),
             QStringLiteral("ibwrt(Inst0,':POW %Level%')        'Set level\r\nibwrt(Inst0,':OUTP ON')        "
                            "    'Output on"));

    // The style: commands off, another comment prefix; both stored at once.
    Trigger(window, "CodeGenSetup");
    app::CodeGenForm* style = window.CodeGenSetup();
    QVERIFY(style->isVisible());
    style->CopyCommand()->click();
    style->CodeCom()->selectAll();
    QTest::keyClicks(style->CodeCom(), QStringLiteral("// "));
    QCOMPARE(window.GetSession().GetSettings().Code.CommentPre, std::string("// "));
    Trigger(window, "CodeAll");
    code = ClipboardText();
    QVERIFY2(code.starts_with("// Set frequency\r\n// Set level\r\n"), code.c_str());
    const std::string written = home.ReadSettings();
    QVERIFY2(Holds(written, "CopyCommand=0") && Holds(written, "CommentPre=\"// \""), written.c_str());

    // The command list as a text table.
    Trigger(window, "CodeReportFile");
    code = ClipboardText();
    QVERIFY2(
        code.starts_with("Comment / Action|INST|Command|Return Value|Exec. Time|->\r\nSet frequency|Gen|"),
        code.c_str());
    Trigger(window, "CodeReportClipboard");
    QVERIFY2(ClipboardText().starts_with("Comment / Action        |INST |Command "), ClipboardText().c_str());
}

// The settings file's serial lines on the settings' page and in the resource editor: a malformed line
// shown with its reason, a line set or refused with its reason, and only the changed line written.
void DialogsTest::SerialLinesEditedInTheSettingsAndTheResourceEditor() {
    AppHome home;
    home.WriteSettings(
        "[Serial]\nASRL/dev/ttyUSB0::INSTR=19200,8,N,1,RTS/CTS\nASRL2::INSTR=9600,8,Q,1,none\n");
    {
        std::ofstream cache(home.Dir() / "cache.ini");
        cache << "[SOFTWARE\\Veltmark\\VISADeviceCache]\nDEVICE1=GPIB0::?*::INSTR\nDEVICE2=ASRL2::INSTR\n"
                 "SERVER1=localhost\n";
    }
    app::MainForm& window = home.Start();
    app::SettingForm* setup = window.Setup();
    app::SerialPortsPage* page = setup->SerialPortsTab();
    QCOMPARE(page->Table()->rowCount(), 2);
    QVERIFY2(page->Table()->item(1, 1)->text().contains(QStringLiteral("field 3 (parity) \"Q\"")),
             qPrintable(page->Table()->item(1, 1)->text()));

    // The malformed line chosen and mended: only its line changes in the file.
    page->Table()->setCurrentCell(1, 0);
    QCOMPARE(page->Resource()->text(), QStringLiteral("ASRL2::INSTR"));
    page->Box()->Baud()->setCurrentText(QStringLiteral("4800"));
    page->Box()->Field("Parity")->setCurrentText(QStringLiteral("E"));
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("SetSerialLine")), Qt::LeftButton);
    QVERIFY(page->Problem()->isHidden());
    std::string stored = home.ReadSettings();
    QVERIFY2(Holds(stored, "ASRL/dev/ttyUSB0::INSTR=19200,8,N,1,RTS/CTS\nASRL2::INSTR=4800,8,E,1,none\n"),
             stored.c_str());
    QCOMPARE(window.GetSession().GetSettings().Serial.For("ASRL2::INSTR").Baud, 4800u);

    // Refused with the reason, the file untouched: no serial port, a rate that is no number.
    const std::pair<QString, QString> refusals[] = {
        {QStringLiteral("GPIB0::7::INSTR"), QStringLiteral("is not one serial port")},
        {QStringLiteral("ASRL?*::INSTR"), QStringLiteral("is not one serial port")},
        {QStringLiteral("ASRL5::INSTR"), QStringLiteral("field 1 (baud rate) \"fast\"")},
    };
    for (const auto& [resource, reason] : refusals) {
        page->Resource()->setText(resource);
        page->Box()->Baud()->setCurrentText(
            resource == QStringLiteral("ASRL5::INSTR") ? QStringLiteral("fast") : QStringLiteral("9600"));
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("SetSerialLine")), Qt::LeftButton);
        QVERIFY2(!page->Problem()->isHidden() && page->Problem()->text().contains(reason),
                 qPrintable(page->Problem()->text()));
        QCOMPARE(home.ReadSettings(), stored);
    }
    setup->hide();

    // The resource editor: a pattern has no line; the serial port shows its own and edits it.
    app::VISARscEditorForm* editor = window.FileVISARsc();
    auto* button = editor->Button(QStringLiteral("SerialLine"));
    editor->DevList()->setCurrentRow(0);
    QVERIFY(!button->isEnabled());
    editor->DevList()->setCurrentRow(1);
    QVERIFY(button->isEnabled());
    QCOMPARE(editor->SerialLineText()->text(), QStringLiteral("Serial line: 4800 8E1 none"));
    QTest::mouseClick(button, Qt::LeftButton);
    app::SerialLineDialog* dialog = editor->SerialLineEditor();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->Box()->Baud()->currentText(), QStringLiteral("4800"));
    dialog->Box()->Field("ReadEnd")->setCurrentText(QStringLiteral("CR"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
    QVERIFY2(dialog->Problem()->text().contains(QStringLiteral("read end CR and write end LF differ")),
             qPrintable(dialog->Problem()->text()));
    dialog->Box()->Field("WriteEnd")->setCurrentText(QStringLiteral("CR"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return editor->SerialLineEditor() == nullptr; }));
    QCOMPARE(editor->SerialLineText()->text(),
             QStringLiteral("Serial line: 4800 8E1 none, read end CR, write end CR"));
    QVERIFY2(Holds(home.ReadSettings(), "ASRL2::INSTR=4800,8,E,1,none,CR,CR\n"), home.ReadSettings().c_str());

    // Defaults: the port loses its line.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(editor->SerialLineEditor()->findChild<QPushButton*>(QStringLiteral("Defaults")),
                      Qt::LeftButton);
    QCOMPARE(editor->SerialLineText()->text(), QStringLiteral("Serial line: 9600 8N1 none (the defaults)"));
    QVERIFY2(!Holds(home.ReadSettings(), "ASRL2::INSTR"), home.ReadSettings().c_str());
}

void DialogsTest::ResourceEditorAsksAndStoresTheLists() {
    AppHome home;
    app::MainForm& window = home.Start();
    Trigger(window, "FileVISARsc");
    app::VISARscEditorForm* editor = window.FileVISARsc();
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->windowTitle(), QStringLiteral("VISA Resource Editor"));
    QCOMPARE(editor->ServerList()->count(), 1);
    QCOMPARE(editor->ServerList()->item(0)->text(), QStringLiteral("localhost"));
    QCOMPARE(editor->DevList()->item(0)->text(), QStringLiteral("GPIB0::?*::INSTR"));

    // Removing localhost asks first; No keeps it.
    editor->ServerList()->setCurrentRow(0);
    auto seen = AnswerMessageBox(QMessageBox::No);
    QTest::mouseClick(editor->Button(QStringLiteral("DelServer")), Qt::LeftButton);
    QVERIFY(seen->Seen);
    QCOMPARE(seen->Text,
             QStringLiteral("By deleting localhost, instruments connected to the local PC\r\nwill NOT be "
                            "scanned any more.\r\n\r\nDelete localhost?"));
    QCOMPARE(editor->ServerList()->count(), 1);

    // A socket resource from its two questions, picked from the pop-up list of kinds.
    QTest::mouseClick(editor->Button(QStringLiteral("AddDevice")), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return editor->DefaultResource()->isVisible(); }));
    QStringList kinds;
    for (QAction* action : editor->DefaultResource()->actions())
        kinds << action->text();
    QCOMPARE(kinds, (QStringList{"GPIB bus", "GPIB instrument", "TCP/IP instrument (VXI11)",
                                 "TCP/IP instrument (VMIB)", "TCP/IP socket", "free entry"}));
    auto answers =
        std::make_shared<std::vector<std::pair<QString, QString>>>(std::vector<std::pair<QString, QString>>{
            {"TCPIP address or computer name of the instrument:", "localhost"}, {"PORT:", "5025"}});
    AnswerInputs(answers);
    editor->DefaultResource()->hide();
    editor->DefaultResource()->actions()[4]->trigger();
    QVERIFY(answers->empty());
    QCOMPARE(editor->DevList()->count(), 2);
    QCOMPARE(editor->DevList()->item(1)->text(), QStringLiteral("TCPIP::localhost::5025::SOCKET"));
    auto server = AnswerInputDialog(QStringLiteral("lab7"));
    QTest::mouseClick(editor->Button(QStringLiteral("AddServer")), Qt::LeftButton);
    QCOMPARE(server->Text, QStringLiteral("Server name:"));
    QCOMPARE(server->Title, QStringLiteral("SERVER"));
    QCOMPARE(editor->ServerList()->count(), 2);

    // Cancel discards; OK stores both lists.
    editor->reject();
    std::ifstream cache(home.Dir() / "cache.ini");
    std::string stored{std::istreambuf_iterator<char>(cache), std::istreambuf_iterator<char>()};
    QVERIFY(!Holds(stored, "lab7"));
    editor = window.FileVISARsc();
    QCOMPARE(editor->ServerList()->count(), 1);
    server = AnswerInputDialog(QStringLiteral("lab7"));
    QTest::mouseClick(editor->Button(QStringLiteral("AddServer")), Qt::LeftButton);
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
    QVERIFY(!editor->isVisible());
    std::ifstream again(home.Dir() / "cache.ini");
    stored.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
    QVERIFY2(Holds(stored, "SERVER1=localhost") && Holds(stored, "SERVER2=lab7") &&
                 Holds(stored, "DEVICE1=GPIB0::?*::INSTR"),
             stored.c_str());
}

void DialogsTest::ScanWindowShowsTheScanAsItHappens() {
    AppHome home;
    QVERIFY(home.StartInstsim(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH"));
    app::MainForm& window = home.Start();
    bool sawScanning = false;
    WhileRunning([&] {
        sawScanning = sawScanning || (window.Scan()->isVisible() && window.Scan()->ScanList()->count() > 1);
        return sawScanning;
    });
    // The bar's steps as the resources are probed.
    QList<int> steps;
    QObject::connect(window.Scan()->Bar(), &QProgressBar::valueChanged, window.Scan(),
                     [&steps](int value) { steps << value; });
    Trigger(window, "ScanNow");
    QVERIFY(sawScanning);
    app::ScanForm* scan = window.Scan();
    QVERIFY(scan->isVisible()); // a scan asked for stays open to be read
    QCOMPARE(scan->windowTitle(), QStringLiteral("VISA scan"));
    QListWidget* lines = scan->ScanList();
    QCOMPARE(lines->item(0)->text(), QStringLiteral("SCANNING..."));
    QVERIFY(lines->item(1)->text().startsWith(QStringLiteral("checking TCPIP")));
    int results = 0;
    for (int i = 0; i < lines->count(); ++i)
        if (lines->item(i)->text().startsWith(QStringLiteral(" >> "))) ++results;
    QCOMPARE(results, 4);
    QCOMPARE(lines->currentRow(), lines->count() - 1);
    QCOMPARE(window.GetSession().AvailableInstruments().size(), size_t{4});
    // The bar moved through the scan, ends full, and says how many resources were probed.
    QProgressBar* bar = scan->Bar();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->text(), QStringLiteral("4 resources probed"));
    QVERIFY2(std::is_sorted(steps.begin(), steps.end()), qPrintable(QString::number(steps.size())));
    QCOMPARE(std::count_if(steps.begin(), steps.end(), [bar](int v) { return v > 0 && v < bar->maximum(); }),
             3);
    // It ends with the instruments found, as zep-cli scan lists them.
    QCOMPARE(scan->FoundCaption()->text(), QStringLiteral("4 instruments found"));
    QTableWidget* found = scan->FoundList();
    QCOMPARE(found->rowCount(), 4);
    const auto& instruments = window.GetSession().AvailableInstruments();
    QStringList identifications;
    for (int row = 0; row < found->rowCount(); ++row) {
        const AvailableInstrument& entry = instruments[static_cast<size_t>(row)];
        QCOMPARE(found->item(row, 0)->text(), QString::number(row));
        QCOMPARE(found->item(row, 1)->text(), QString::fromStdString(entry.Resource));
        QCOMPARE(found->item(row, 2)->text(), QString::fromStdString(entry.Identification));
        QCOMPARE(found->item(row, 3)->text(), QString::fromStdString(entry.Options));
        identifications << found->item(row, 2)->text();
    }
    QVERIFY2(identifications.join(QLatin1Char(' ')).contains(QStringLiteral("Veltmark,FSA")),
             qPrintable(identifications.join(QLatin1Char(' '))));
    QVERIFY(found->item(0, 1)->text().startsWith(QStringLiteral("TCPIP")));
    scan->reject();
    QVERIFY(!scan->isVisible());
}

void DialogsTest::AboutWindowCopiesTheSupportInformation() {
    AppHome home;
    app::MainForm& window = home.Start();
    Trigger(window, "About");
    app::AboutForm* about = window.About();
    QVERIFY(about->isVisible());
    QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("CopySupport")), Qt::LeftButton);
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, about->SupportText());
    QVERIFY2(copied.startsWith(QStringLiteral("ZEP 0.1.0\nBuild: ")), qPrintable(copied));
    QVERIFY2(copied.contains(QStringLiteral("\nQt: %1 (built with").arg(QString::fromLatin1(qVersion()))),
             qPrintable(copied));
    QVERIFY2(copied.contains(QStringLiteral("\nVISA: built-in (raw sockets and VXI-11)\n")),
             qPrintable(copied));
    QVERIFY2(copied.contains(QString::fromStdString(home.Settings().string())), qPrintable(copied));
}

void DialogsTest::DiagnosticLogAndCrashReport() {
    AppHome home;
    QVERIFY(home.Log().Start().empty());
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    window.Buttons()->SimulationCheck()->setChecked(true);
    ClickTestEntry(window, QStringLiteral("Three calculations"));
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Calculate")), Qt::LeftButton);
    Trigger(window, "DiagnosticLog");
    app::DiagnosticForm* viewer = window.findChild<app::DiagnosticForm*>(QStringLiteral("DiagnosticForm"));
    QVERIFY(viewer && viewer->isVisible());
    const QString text = viewer->Text()->toPlainText();
    for (const char* operation : {"start-up done", "open test set ", "test selected: Steps",
                                  "block Calculate: RUN", "block Calculate: OK"})
        QVERIFY2(text.contains(QString::fromLatin1(operation)), qPrintable(text));
    // The crash report offers the log (which start shows it: InstancesKeepTheirOwnRunningState).
    app::DiagnosticForm* report = window.ShowCrashReport();
    QVERIFY(report->isVisible() && report->CrashReport());
    QTest::mouseClick(report->findChild<QPushButton*>(QStringLiteral("CopyLog")), Qt::LeftButton);
    QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("block Calculate: OK")));
    home.Log().Stop();
}

void DialogsTest::SplashOnlyForASlowStart() {
    app::StartupSplash quick(60000); // however slow the machine, the next line is sooner
    quick.Step(QStringLiteral("Reading the settings"));
    QVERIFY(!quick.Shown());
    app::StartupSplash slow(20);
    QTest::qWait(40);
    slow.Step(QStringLiteral("Opening the test set"));
    QVERIFY(slow.Shown());
    QVERIFY(slow.Splash()->isVisible());
    QCOMPARE(slow.Splash()->message(), QStringLiteral("Opening the test set"));
    QWidget window;
    window.show();
    slow.Finish(&window);
    QVERIFY(WaitUntil([&] { return !slow.Splash()->isVisible(); }));
}

void DialogsTest::TerminationEndsTheProgramAsClosingDoes() {
    AppHome home;
    const fs::path state = home.Dir() / "state";
    auto logText = [&] {
        std::ifstream in(state / "diagnostic.log");
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    // The program itself, as a user starts it (the home's environment names its files).
    auto start = [&](QProcess& program) {
        std::error_code error;
        fs::remove(state / "diagnostic.log", error); // each start is waited for by its own lines
        program.setProgram(QStringLiteral(ZEP_APP_PATH));
        program.setArguments({QString::fromStdString(home.CopyTestSet().string())});
        program.start();
        QVERIFY(program.waitForStarted(10000));
        QVERIFY(WaitUntil([&] { return Holds(logText(), "start-up done"); }, 20000));
        // The handler comes just after the start-up: a termination before it would end the program
        // as the system does, not as closing does.
        QVERIFY(WaitUntil([&] { return CatchesSignal(program.processId(), SIGTERM); }, 20000));
    };
    {
        QProcess program;
        start(program);
        program.terminate(); // SIGTERM
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
    QVERIFY(std::none_of(fs::directory_iterator(state), fs::directory_iterator(), [](const auto& entry) {
        return entry.path().filename().string().starts_with("running-");
    }));
    QVERIFY(!fs::exists(home.SocketPath()));
    QVERIFY(Holds(home.ReadSettings(), "TestSet=AppTests.ZEP_SET"));
    QVERIFY2(MissingSettingKeys(home.ReadSettings()).empty(), home.ReadSettings().c_str());
    QVERIFY(Holds(logText(), "termination requested"));
    QVERIFY(!Holds(logText(), "did not end normally"));
    // A normal end leaves nothing for the next start to report.
    {
        QProcess program;
        start(program);
        program.terminate();
        QVERIFY(program.waitForFinished(20000));
        // The whole log of that start, to its end.
        QVERIFY(Holds(logText(), "exit 0"));
        QVERIFY(!Holds(logText(), "did not end normally"));
    }
    {
        QProcess program;
        start(program);
        program.kill(); // SIGKILL: no chance to end normally
        QVERIFY(program.waitForFinished(20000));
    }
    {
        QProcess program;
        start(program);
        QVERIFY(WaitUntil(
            [&] { return Holds(logText(), "the last run did not end normally: crash report shown"); }));
        program.terminate();
        QVERIFY(program.waitForFinished(20000));
    }
}

void DialogsTest::InstancesKeepTheirOwnRunningState() {
    AppHome home;
    const fs::path state = home.Dir() / "state";
    const QString set = QString::fromStdString(home.CopyTestSet().string());
    auto logText = [&] {
        std::ifstream in(state / "diagnostic.log");
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    auto marker = [&](qint64 pid) { return state / ("running-" + std::to_string(pid)); };
    auto reports = [&] {
        const std::string text = logText();
        int count = 0;
        for (size_t at = text.find("did not end normally"); at != std::string::npos;
             at = text.find("did not end normally", at + 1))
            ++count;
        return count;
    };
    // Starts the program with a remote socket of its own; its id once it is up, else 0.
    auto start = [&](QProcess& program, const char* socket) -> qint64 {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEP_REMOTE_SOCKET"),
                           QString::fromStdString((home.Dir() / socket).string()));
        program.setProcessEnvironment(environment);
        program.setProgram(QStringLiteral(ZEP_APP_PATH));
        program.setArguments({set});
        program.start();
        if (!program.waitForStarted(10000)) return 0;
        const qint64 pid = program.processId();
        const std::string done = "[" + std::to_string(pid) + "] start-up done";
        if (!WaitUntil([&] { return Holds(logText(), done); }, 20000) ||
            !WaitUntil([&] { return CatchesSignal(pid, SIGTERM); }, 20000))
            return 0;
        return pid;
    };
    auto terminate = [](QProcess& program) {
        program.terminate();
        return program.waitForFinished(20000) && program.exitStatus() == QProcess::NormalExit &&
               program.exitCode() == 0;
    };

    QProcess first;
    const qint64 firstPid = start(first, "first.sock");
    QVERIFY(firstPid != 0);
    qint64 secondPid = 0;
    {
        QProcess second;
        secondPid = start(second, "second.sock");
        QVERIFY(secondPid != 0);
        QVERIFY(fs::exists(marker(firstPid)) && fs::exists(marker(secondPid)));
        QVERIFY(terminate(second));
    }
    // The second one's end took its own marker only, and neither start saw a crash.
    QVERIFY(!fs::exists(marker(secondPid)));
    QVERIFY(fs::exists(marker(firstPid)));
    QCOMPARE(reports(), 0);
    // Every line names the process that wrote it.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d+)\] .*)");
    std::istringstream lines(logText());
    std::set<std::string> writers;
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        QVERIFY2(std::regex_match(text, match, line), text.c_str());
        writers.insert(match[1]);
    }
    QCOMPARE(writers, (std::set<std::string>{std::to_string(firstPid), std::to_string(secondPid)}));
    QVERIFY(Holds(logText(), "[" + std::to_string(secondPid) + "] exit 0"));

    first.kill(); // SIGKILL after the second one ended: no chance to end normally
    QVERIFY(first.waitForFinished(20000));
    QVERIFY(fs::exists(marker(firstPid)));
    {
        QProcess third;
        QVERIFY(start(third, "third.sock") != 0);
        QVERIFY(WaitUntil([&] {
            return Holds(logText(), "did not end normally: crash report shown (process " +
                                        std::to_string(firstPid) + ")");
        }));
        QVERIFY(!fs::exists(marker(firstPid)));
        QVERIFY(terminate(third));
    }
    {
        QProcess fourth;
        QVERIFY(start(fourth, "fourth.sock") != 0);
        QVERIFY(terminate(fourth)); // the report would come before its exit line
    }
    QCOMPARE(reports(), 1);
}

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
