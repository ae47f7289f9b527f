// Takes the screenshots of docs/desktop.md (the README shows main-window-run.png): the main window with the
// example test set, after runs against zep-instsim, the instruments panel during a loop run, the command list
// with an error line, the command detail plots, the advanced statistics window, the scan window, the main
// window in a loop run in step mode at 1024 x 700 and 1600 x 1000, and the History window with a trend after
// recorded runs; and the resource editor after a discovery, made in a network namespace of its
// own (as root). Usage: zep_app_screenshots OUTPUT_FOLDER (under QT_QPA_PLATFORM=offscreen).
#include "AppTestSupport.h"
#include "LanNamespace.h"

#include "app/AdvancedStatForm.h"
#include "app/AppStyle.h"
#include "app/BlockExeForm.h"
#include "app/ButtonForm.h"
#include "app/CommandDetail.h"
#include "app/DiscoverPanel.h"
#include "app/HistoryForm.h"
#include "app/IEEEForm.h"
#include "app/PlotView.h"
#include "app/ScanForm.h"
#include "app/StatForm.h"
#include "app/TestForm.h"
#include "app/VISARscEditorForm.h"
#include "session/InstrumentsPanel.h"
#include "session/LinePlots.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace zep;

namespace {

bool Grab(QWidget& window, const QString& path) {
    QTest::qWait(100);
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

bool MainWindowShots(const QString& out) {
    test::AppHome home;
    if (!home.StartInstsim(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH")) {
        std::fprintf(stderr, "zep-instsim did not start\n");
        return false;
    }
    app::MainForm& window = home.Start({QStringLiteral(ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET")});
    window.resize(1280, 800);
    const auto items = window.Tests()->Tests()->findItems(
        QStringLiteral("Generator level against the power sensor"), Qt::MatchExactly | Qt::MatchRecursive);
    if (items.isEmpty()) return false;
    window.Tests()->Tests()->setCurrentItem(items.first());
    window.Tests()->SelectTest(items.first()->data(0, Qt::UserRole).toInt());
    bool ok = Grab(window, out + QStringLiteral("/main-window.png"));
    const auto& blocks = window.GetSession().Model().Blocks;
    for (size_t b = 0; b < blocks.size(); ++b) {
        QPushButton* button = window.Blocks()->Button(static_cast<int>(b));
        if (!button) continue;
        const bool loops = blocks[b].Caption == "Loop measurement";
        if (loops) test::AnswerInputDialog(QStringLiteral("5"));
        QTest::mouseClick(button, Qt::LeftButton, loops ? Qt::ShiftModifier : Qt::KeyboardModifiers());
    }
    ok = Grab(window, out + QStringLiteral("/main-window-run.png")) && ok;
    home.Close();
    return ok;
}

bool PanelShots(const QString& out) {
    test::AppHome home;
    app::MainForm& window = test::StartPanelsCase(home);
    window.resize(1280, 800);
    // The measure block first: its unknown command is the error line of the command list.
    QTest::mouseClick(test::FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton);
    window.Commands()->ShowCommands(-1);
    // The command list on its own, tall enough for every line.
    window.CommandDock()->setFloating(true);
    window.CommandDock()->resize(1100, 252);
    bool ok = Grab(*window.Commands(), out + QStringLiteral("/command-list.png"));
    window.CommandDock()->setFloating(false);

    // The instruments panel in the middle of a 20-loop run.
    bool grabbed = false;
    test::WhileRunning([&] {
        const int progress = window.Instruments()->TotalProgress()->value();
        const bool busy = window.Instruments()->BusyLed(1)->Colour() == LedColour::Busy;
        if (!grabbed && ((progress >= 450 && busy) || progress >= 800)) {
            grabbed = true;
            ok = Grab(window, out + QStringLiteral("/instruments-panel.png")) && ok;
        }
        return grabbed;
    });
    test::AnswerInputDialog(QStringLiteral("20"));
    QTest::mouseClick(test::FindBlockButton(window, QStringLiteral("Loop measurement")), Qt::LeftButton,
                      Qt::ShiftModifier);
    ok = ok && grabbed;

    const int line = test::LineByLabel(window, "Loop level");
    app::CommandDetail* detail = window.Detail();
    detail->ShowCommandDetail(line);
    ok = Grab(*detail, out + QStringLiteral("/command-detail.png")) && ok;
    app::AdvancedStatForm* advanced = window.AdvancedStatistics();
    const auto& history = window.GetSession().Runner().Histories()[static_cast<size_t>(line)];
    const AdvancedSeries series =
        LineAdvancedSeries(window.GetSession().Model(), history, static_cast<size_t>(line), FormatOptions{});
    advanced->AddValues(QString::fromStdString(series.Name), series.Values, series.Format);
    advanced->AddValues(QStringLiteral("Loop level: execution time [ms]"), history.Times, "0.0");
    advanced->show();
    advanced->StatT()->setCurrentCell(0, 0);
    ok = Grab(*advanced, out + QStringLiteral("/advanced-statistics.png")) && ok;
    home.Close();
    return ok;
}

// The main window in the middle of a loop run in step mode, at the smallest size and a large one:
// the command list with the next line marked; and the scan window after a scan.
bool StepRunShots(const QString& out) {
    test::AppHome home;
    if (!home.StartInstsim(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH")) return false;
    app::MainForm& window = home.Start({QStringLiteral(ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET")});
    window.findChild<QAction*>(QStringLiteral("ScanNow"))->trigger();
    bool ok = Grab(*window.Scan(), out + QStringLiteral("/scan-window.png"));
    window.Scan()->reject();
    const auto items = window.Tests()->Tests()->findItems(QStringLiteral("Power sweep with limits"),
                                                          Qt::MatchExactly | Qt::MatchRecursive);
    if (items.isEmpty()) return false;
    window.Tests()->Tests()->setCurrentItem(items.first());
    window.Tests()->SelectTest(items.first()->data(0, Qt::UserRole).toInt());
    for (const QSize size : {QSize(1024, 700), QSize(1600, 1000)}) {
        window.resize(size);
        window.Buttons()->StepCheck()->setChecked(true);
        // Into the second loop, then the picture; the step mode ends and the run goes on.
        int steps = 0;
        bool grabbed = false;
        test::WhileRunning(
            [&] {
                if (window.GetSession().Runner().StepLine() < 0 ||
                    !window.Buttons()->NextButton()->isEnabled())
                    return false;
                if (++steps == 24) {
                    grabbed =
                        Grab(window, out + QStringLiteral("/main-window-step-%1.png").arg(size.width()));
                    window.Buttons()->StepCheck()->setChecked(false);
                    return true;
                }
                QTest::mouseClick(window.Buttons()->NextButton(), Qt::LeftButton);
                return false;
            },
            60000, &window);
        test::AnswerInputDialog(QStringLiteral("3"));
        QTest::mouseClick(test::FindBlockButton(window, QStringLiteral("Power sweep")), Qt::LeftButton,
                          Qt::ShiftModifier);
        ok = grabbed && ok;
    }
    home.Close();
    return ok;
}

// The History window after runs of the power sweep recorded in the default store (in the home):
// the runs with their verdicts, the trend of one level with its limits, and the latest report.
bool HistoryShots(const QString& out) {
    test::AppHome home;
    if (!home.StartInstsim(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH")) return false;
    app::MainForm& window = home.Start({QStringLiteral(ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET")});
    window.ChangeSettings([](Settings& s) {
        s.Station = "line2-bench3";
        s.Operator = "mara";
    });
    const auto items = window.Tests()->Tests()->findItems(QStringLiteral("Power sweep with limits"),
                                                          Qt::MatchExactly | Qt::MatchRecursive);
    if (items.isEmpty()) return false;
    window.Tests()->Tests()->setCurrentItem(items.first());
    window.Tests()->SelectTest(items.first()->data(0, Qt::UserRole).toInt());
    for (int run = 0; run < 8; ++run) {
        // The operator stops one run among its loops: an aborted run among the passed ones.
        if (run == 5)
            test::WhileRunning(
                [&] {
                    if (!window.GetSession().Running() ||
                        window.Instruments()->TotalProgress()->value() < 300)
                        return false;
                    QTest::mouseClick(window.Buttons()->StopButton(), Qt::LeftButton);
                    return true;
                },
                20000, &window);
        test::AnswerInputDialog(QStringLiteral("4"));
        QTest::mouseClick(test::FindBlockButton(window, QStringLiteral("Power sweep")), Qt::LeftButton,
                          Qt::ShiftModifier);
    }
    window.ShowHistory();
    app::HistoryForm* history = window.History();
    history->resize(1280, 800);
    history->Labels()->setCurrentText(QStringLiteral("Level at -10 dBm"));
    history->Runs()->setCurrentCell(0, 0);
    const bool ok = history->Runs()->rowCount() == 8 && history->TrendPlot()->Plot().Series.size() == 1 &&
                    Grab(*history, out + QStringLiteral("/history-window.png"));
    home.Close();
    return ok;
}

// The resource editor after a discovery of the namespace's small LAN (see LanNamespace.h): the
// generator and the multimeter ticked, the analyser already in the list under another resource.
// Runs only inside the namespace that main makes for it.
bool ResourceEditorShot(const QString& out) {
    if (std::string why; !test::InPrivateNetworkNamespace(why)) {
        std::fprintf(stderr, "resource editor: %s\n", why.c_str());
        return false;
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("zep_shot_discover_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    test::DiscoverableLan lan;
    std::string error;
    bool ok = lan.Start(folder, error);
    if (!ok) std::fprintf(stderr, "resource editor: %s\n", error.c_str());
    constexpr std::string_view Key = "SOFTWARE\\Veltmark\\VISADeviceCache";
    std::ofstream(folder / "cache.ini")
        << "[" << Key << "]\nDEVICE1=GPIB0::?*::INSTR\nDEVICE2=" << lan.AnalyserSocket()
        << "\nSERVER1=localhost\n";
    if (ok) {
        qputenv("ZEP_VISA", "builtin");
        app::AppHost host;
        const auto cache = OpenFileDeviceCache(folder / "cache.ini");
        app::VISARscEditorForm editor(host, *cache);
        editor.UpdateList(std::string(Key));
        editor.resize(1280, 800);
        editor.show();
        app::DiscoverPanel& panel = *editor.Discovery();
        panel.SetTimeout(1500);
        QTest::mouseClick(panel.DiscoverButton(), Qt::LeftButton);
        ok = test::WaitUntil([&] { return !panel.Running(); }, 60000) && panel.Found().size() == 3;
        if (!ok)
            std::fprintf(stderr, "resource editor: the discovery found %zu instruments (%s)\n",
                         panel.Found().size(), qPrintable(panel.Status()->text()));
        ok = ok && Grab(editor, out + QStringLiteral("/resource-editor-discover.png"));
    }
    std::filesystem::remove_all(folder);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    app::ApplyAppStyle(application);
    if (argc < 2) {
        std::fprintf(stderr, "usage: zep_app_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    // Absolute: opening a test set changes the current folder.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (argc > 2 && std::string_view(argv[2]) == "--resource-editor") return ResourceEditorShot(out) ? 0 : 1;
    bool ok = MainWindowShots(out);
    ok = PanelShots(out) && ok;
    ok = StepRunShots(out) && ok;
    ok = HistoryShots(out) && ok;
    // Discovery broadcasts: this one is made in a network namespace of its own.
    const test::NamespaceRun editor =
        test::RunInNewNetworkNamespace({qPrintable(out), "--resource-editor"}, 240000);
    if (!editor.skipped.empty())
        std::fprintf(stderr, "resource-editor-discover.png not made: %s\n", editor.skipped.c_str());
    std::fputs(editor.result.out.c_str(), stdout);
    std::fputs(editor.result.err.c_str(), stderr);
    ok = editor.skipped.empty() && editor.result.exitCode == 0 && ok;
    return ok ? 0 : 1;
}
