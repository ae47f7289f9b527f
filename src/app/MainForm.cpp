#include "app/MainForm.h"

#include "app/AdvancedStatForm.h"
#include "app/AppHost.h"
#include "app/BlockExeForm.h"
#include "app/ButtonForm.h"
#include "app/CodeGenForm.h"
#include "app/Colours.h"
#include "app/CommandDetail.h"
#include "app/DeviceForm.h"
#include "app/HistoryForm.h"
#include "app/IEEEForm.h"
#include "app/MainStart.h"
#include "app/NextStepForm.h"
#include "app/ScanForm.h"
#include "app/SettingForm.h"
#include "app/StatForm.h"
#include "app/SupportForms.h"
#include "app/TabForm.h"
#include "app/TestForm.h"
#include "app/VISARscEditorForm.h"
#include "codegen/CodeGen.h"
#include "instio/VisaFactory.h"
#include "report/ReportStore.h"
#include "results/RunRecorder.h"
#include "results/StoreLocation.h"
#include "session/ReportHeader.h"
#include "session/RunRecording.h"
#include "session/SupportInfo.h"
#include "settings/INIIO.h"
#include "settings/MainFormSettings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTime>

#include <cstdio>
#include <system_error>

#ifndef ZEP_VERSION_TEXT
#define ZEP_VERSION_TEXT "0.0.0"
#endif

namespace zep::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DockLayoutKey = "DockLayout";
constexpr std::string_view ReportFolderKey = "ReportFolder";
constexpr std::string_view RecordFolderKey = "RecordFolder";
constexpr int DesignedWidth = 1280;
constexpr int DesignedHeight = 800;

// A status-bar panel that reports clicks (the third one shows the test case's file facts).
class ClickLabel : public QLabel {
  public:
    std::function<void()> Clicked;
    using QLabel::QLabel;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (Clicked) Clicked();
    }
};

int TwipsToPixels(int twips, int dpi) {
    return static_cast<int>(static_cast<long long>(twips) * dpi / 1440);
}
int PixelsToTwips(int pixels, int dpi) {
    return static_cast<int>(static_cast<long long>(pixels) * 1440 / dpi);
}

} // namespace

MainForm::MainForm(AppHost& host, fs::path settingsFile, fs::path appFolder)
    : host_(host), settingsFile_(std::move(settingsFile)), appFolder_(std::move(appFolder)),
      session_(host, DefaultSettings(appFolder_.string())) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowIcon(QIcon(QStringLiteral(":/zep/zep.svg")));
    std::error_code noFolder;
    startFolder_ = fs::current_path(noFolder);
    host_.SetDialogParent(this);
    tab_ = new TabForm(session_, this);
    setCentralWidget(tab_);
    BuildDocks();
    BuildMenus();
    tab_->SetReportMenu(reportMenu_);

    for (size_t i = 0; i < status_.size(); ++i) {
        auto* label = i == 2 ? new ClickLabel(this) : new QLabel(this);
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        label->setContentsMargins(6, 0, 6, 0);
        statusBar()->addWidget(label, i == 0 ? 0 : 1);
        status_[i] = label;
    }
    resultsStatus_ = new QLabel(this);
    resultsStatus_->setObjectName(QStringLiteral("ResultsStatus"));
    resultsStatus_->setContentsMargins(6, 0, 6, 0);
    resultsStatus_->setStyleSheet(QStringLiteral("color: #92400e;"));
    statusBar()->addPermanentWidget(resultsStatus_);
    resultsStatus_->hide();
    recordStatus_ = new QLabel(this);
    recordStatus_->setObjectName(QStringLiteral("RecordStatus"));
    recordStatus_->setContentsMargins(6, 0, 6, 0);
    statusBar()->addPermanentWidget(recordStatus_);
    recordStatus_->hide();
    static_cast<ClickLabel*>(status_[2])->Clicked = [this] { MainStatus(); };
    status_[2]->setToolTip(tr("Click for the file facts of the test case"));
    status_[0]->setText(tr("Ready"));

    connect(&host_, &AppHost::BlockStatusChanged, this, [this](int block, const QString& state) {
        if (static_cast<size_t>(block) < session_.Model().Blocks.size())
            Log("block " + session_.Model().Blocks[static_cast<size_t>(block)].Caption + ": " +
                FromQt(state));
        blocks_->DisplayBlockStatus(block);
        stat_->UpdateLEDs();
        // A block that starts is the one the command list shows.
        if (state == QLatin1String("RUN") && ieeeForm_->ShownBlock() != block) ieeeForm_->ShowCommands(block);
        ieeeForm_->MarkAll();
        if (deviceForm_ && deviceForm_->isVisible()) deviceForm_->ShowDevices();
        if (detail_ && detail_->isVisible() && state != QLatin1String("RUN"))
            detail_->ShowCommandDetail(detail_->Line());
    });
    connect(&host_, &AppHost::CommandMarked, this, [this](int line) { ieeeForm_->MarkCommand(line); });
    connect(&host_, &AppHost::ScanCleared, this, [this] { Scan()->ClearLines(); });
    connect(&host_, &AppHost::ScanLineAdded, this, [this](const QString& text) { Scan()->AddLine(text); });
    connect(&host_, &AppHost::IndicatorChanged, this, &MainForm::OnIndicator);
    connect(&host_, &AppHost::NextStepShown, this, [this](const QString& text) {
        const int line = text.isEmpty() ? -1 : session_.Runner().StepLine();
        next_->ShowNextCommand(line);
        ieeeForm_->ShowNextLine(line);
        buttons_->SetNextEnabled(line >= 0);
        nextAction_->setEnabled(line >= 0);
    });
    connect(&host_, &AppHost::ProgressChanged, this, &MainForm::OnProgress);
    // Every run ends here, whoever started it (a block button, Run all, remote control).
    connect(&host_, &AppHost::RunEnded, this, &MainForm::OnRunEnded);
    connect(&host_, &AppHost::TestCaseReloadedFromDisk, this, &MainForm::OnTestCaseReloaded);
    // Whoever starts a run (a block button, Run all, remote control), the recording is around it.
    session_.AddParticipant(recordSwitch_);
    remotePoll_.setInterval(10);
    connect(&remotePoll_, &QTimer::timeout, this, [this] { PollRemote(); });
}

MainForm::~MainForm() {
    Shutdown();
    // The recorder writes what is left and ends its thread while the window still takes messages.
    if (recorder_) session_.RemoveParticipant(*recorder_);
    recorder_.reset();
}

void MainForm::BuildDocks() {
    setDockNestingEnabled(true);
    // The left column runs the full height: the command list sits under the report and the block
    // buttons, and the test names and parameters get the rows.
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    tests_ = new TestForm(session_, this);
    testDock_ = new QDockWidget(tr("Test Selection"), this);
    testDock_->setObjectName(QStringLiteral("TestDock"));
    testDock_->setWidget(tests_);
    addDockWidget(Qt::LeftDockWidgetArea, testDock_);

    blocks_ = new BlockExeForm(session_, this);
    blockDock_ = new QDockWidget(tr("Test Case Commands"), this);
    blockDock_->setObjectName(QStringLiteral("BlockDock"));
    blockDock_->setWidget(blocks_);
    addDockWidget(Qt::RightDockWidgetArea, blockDock_);

    buttons_ = new ButtonForm(session_, this);
    buttonDock_ = new QDockWidget(tr("Run Control"), this);
    buttonDock_->setObjectName(QStringLiteral("ButtonDock"));
    buttonDock_->setWidget(buttons_);
    addDockWidget(Qt::RightDockWidgetArea, buttonDock_);
    resizeDocks({testDock_, blockDock_}, {300, 280}, Qt::Horizontal);

    stat_ = new StatForm(session_, this);
    statDock_ = new QDockWidget(QStringLiteral("Instruments and Parameters"), this);
    statDock_->setObjectName(QStringLiteral("StatDock"));
    // It scrolls in a short window rather than setting the window's least height.
    auto* statScroll = new QScrollArea(statDock_);
    statScroll->setObjectName(QStringLiteral("StatScroll"));
    statScroll->setWidgetResizable(true);
    statScroll->setFrameShape(QFrame::NoFrame);
    statScroll->setWidget(stat_);
    // The dock's colour shows through, as in the other docks.
    stat_->setAutoFillBackground(false);
    statScroll->viewport()->setAutoFillBackground(false);
    statDock_->setWidget(statScroll);
    splitDockWidget(testDock_, statDock_, Qt::Vertical);

    ieeeForm_ = new IEEEForm(session_, this);
    commandDock_ = new QDockWidget(tr("Command List"), this);
    commandDock_->setObjectName(QStringLiteral("CommandDock"));
    commandDock_->setWidget(ieeeForm_);
    addDockWidget(Qt::BottomDockWidgetArea, commandDock_);
    resizeDocks({commandDock_}, {230}, Qt::Vertical);

    next_ = new NextStepForm(session_, this);
    next_->hide();

    connect(stat_, &StatForm::InfoRequested, this, [this] { ShowDevices(); });
    connect(ieeeForm_, &IEEEForm::DetailRequested, this,
            [this](int line) { Detail()->ShowCommandDetail(line); });
    connect(buttons_, &ButtonForm::CommandListRequested, this, [this] {
        commandDock_->show();
        commandDock_->raise();
    });

    connect(tests_, &TestForm::GroupChosen, this, [this](int group) {
        if (remote_) remote_->SelectGroup(static_cast<size_t>(group));
    });
    connect(tests_, &TestForm::TestChosen, this, &MainForm::OnTestChosen);
    // The changed-file question may reload the test case even when nothing runs after it.
    connect(blocks_, &BlockExeForm::RunEnded, this, [this] { FollowReload(); });
    connect(buttons_, &ButtonForm::RunAllRequested, this, [this] {
        session_.RunAllBlocks();
        FollowReload();
    });
    connect(buttons_, &ButtonForm::SimulationChanged, this, [this](bool on) { SetSimulation(on); });
    connect(buttons_, &ButtonForm::RecordToggled, this, [this](bool on) { SetRecording(on); });
    connect(next_, &NextStepForm::NextPressed, buttons_, &ButtonForm::Next);
}

void MainForm::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    openAction_ = file->addAction(tr("&Load new test set..."), this, [this] { LoadNewTestSet(); });
    openAction_->setObjectName(QStringLiteral("LoadNewTestSet"));
    openAction_->setShortcut(QKeySequence::Open);
    QAction* edit = file->addAction(tr("&Edit test set"), this, [this] { EditTestSet(); });
    edit->setObjectName(QStringLiteral("EditTestSet"));
    edit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    QAction* facts = file->addAction(tr("Test case &information"), this, [this] { MainStatus(); });
    facts->setObjectName(QStringLiteral("MainStatus"));
    recentSeparator_ = file->addSeparator();
    recentSeparator_->setVisible(false);
    for (size_t i = 0; i < recent_.size(); ++i) {
        const int index = static_cast<int>(i);
        recent_[i] = file->addAction(QString(), this, [this, index] { RecentFile(index); });
        recent_[i]->setObjectName(QStringLiteral("Recent%1").arg(i));
        recent_[i]->setVisible(false);
    }
    file->addSeparator();
    QAction* exit = file->addAction(tr("E&xit"), this, [this] { FileExit(); });
    exit->setObjectName(QStringLiteral("FileExit"));
    exit->setShortcut(QKeySequence::Quit);

    reportMenu_ = menuBar()->addMenu(tr("&Report"));
    reportMenu_->setObjectName(QStringLiteral("ReportMenu"));
    reportMenu_->addAction(tr("&Clear report..."), this, [this] { ClearReportMenu(); })
        ->setObjectName(QStringLiteral("ClearReport"));
    reportMenu_->addSeparator();
    reportMenu_->addAction(tr("Copy as &RTF"), this, [this] { CopyReportMenu(); })
        ->setObjectName(QStringLiteral("CopyReport"));
    reportMenu_->addAction(tr("Copy as &text"), this, [this] { CopyReportRawMenu(); })
        ->setObjectName(QStringLiteral("CopyReportRaw"));
    reportMenu_->addSeparator();
    QAction* store = reportMenu_->addAction(tr("&Store report..."), this, [this] { StoreReportMenu(); });
    store->setObjectName(QStringLiteral("StoreReport"));
    store->setShortcut(QKeySequence::Save);

    QMenu* run = menuBar()->addMenu(tr("Ru&n"));
    runAction_ = run->addAction(tr("&Run all blocks"), buttons_, &ButtonForm::RunAll);
    runAction_->setShortcut(QKeySequence(Qt::Key_F5));
    stopAction_ = run->addAction(tr("&Stop run"), buttons_, &ButtonForm::Stop);
    stopAction_->setObjectName(QStringLiteral("StopRun"));
    stopAction_->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction_->setEnabled(false);
    nextAction_ = run->addAction(tr("&Next step"), buttons_, &ButtonForm::Next);
    nextAction_->setShortcut(QKeySequence(Qt::Key_F10));
    nextAction_->setEnabled(false);
    run->addSeparator();
    stepAction_ = run->addAction(tr("Step &by step"));
    stepAction_->setCheckable(true);
    connect(stepAction_, &QAction::toggled, buttons_, &ButtonForm::SetStepMode);
    connect(buttons_->StepCheck(), &QCheckBox::toggled, stepAction_, &QAction::setChecked);
    simulationAction_ = run->addAction(tr("S&imulation"));
    simulationAction_->setCheckable(true);
    connect(simulationAction_, &QAction::toggled, buttons_, &ButtonForm::SetSimulation);
    connect(buttons_->SimulationCheck(), &QCheckBox::toggled, simulationAction_, &QAction::setChecked);
    for (QAction* action : {runAction_, stopAction_, nextAction_})
        action->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* utilities = menuBar()->addMenu(tr("&Utilities"));
    utilities
        ->addAction(tr("&Settings..."), this,
                    [this] {
                        Setup()->ShowSettings();
                        setup_->show();
                        setup_->raise();
                    })
        ->setObjectName(QStringLiteral("Setup"));
    utilities->addAction(tr("&VISA resources..."), this, [this] { FileVISARsc(); })
        ->setObjectName(QStringLiteral("FileVISARsc"));
    utilities->addAction(tr("Scan for &instruments"), this, [this] { ScanNow(); })
        ->setObjectName(QStringLiteral("ScanNow"));
    QMenu* code = utilities->addMenu(tr("&Code generator"));
    code->addAction(tr("Code &style..."), this,
                    [this] {
                        CodeGenSetup()->ShowStyle();
                        codeGen_->show();
                        codeGen_->raise();
                    })
        ->setObjectName(QStringLiteral("CodeGenSetup"));
    code->addSeparator();
    code->addAction(tr("Copy code of &all lines"), this, [this] { CodeAll(); })
        ->setObjectName(QStringLiteral("CodeAll"));
    code->addAction(tr("Copy code of the s&elected lines"), this, [this] { CopySelected(); })
        ->setObjectName(QStringLiteral("CopySelected"));
    code->addSeparator();
    code->addAction(tr("Copy command list as &table"), this, [this] { CodeReport(true); })
        ->setObjectName(QStringLiteral("CodeReportClipboard"));
    code->addAction(tr("Copy command list &unpadded"), this, [this] { CodeReport(false); })
        ->setObjectName(QStringLiteral("CodeReportFile"));

    viewMenu_ = menuBar()->addMenu(tr("&View"));
    // The docks' own titles carry no mnemonic.
    const std::pair<QDockWidget*, QString> docks[] = {{testDock_, tr("&Test selection")},
                                                      {blockDock_, tr("Test case co&mmands")},
                                                      {buttonDock_, tr("&Run control")},
                                                      {statDock_, tr("&Instruments and parameters")},
                                                      {commandDock_, tr("Command &list")}};
    for (const auto& [dock, text] : docks) {
        dock->toggleViewAction()->setText(text);
        viewMenu_->addAction(dock->toggleViewAction());
    }
    viewMenu_->addSeparator();
    viewMenu_->addAction(tr("&Device list"), this, [this] { ShowDevices(); })
        ->setObjectName(QStringLiteral("DeviceList"));
    viewMenu_->addAction(tr("&Advanced statistics"), this, [this] {
        AdvancedStatistics()->show();
        advanced_->raise();
    });
    viewMenu_->addAction(tr("&History"), this, [this] { ShowHistory(); })
        ->setObjectName(QStringLiteral("History"));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("&Diagnostic log"), this, [this] { ShowDiagnosticLog(); })
        ->setObjectName(QStringLiteral("DiagnosticLog"));
    help->addAction(tr("&About ZEP"), this,
                    [this] {
                        About()->show();
                        about_->raise();
                    })
        ->setObjectName(QStringLiteral("About"));
}

void MainForm::UpdateSettings(const std::function<void(Settings&)>& change) {
    Settings settings = session_.GetSettings();
    change(settings);
    session_.SetSettings(std::move(settings));
}

void MainForm::Load(const QStringList& arguments) {
    // 1. The window shows first: everything below may take a moment.
    resize(DesignedWidth, DesignedHeight);
    show();
    Log("start-up with \"" + FromQt(arguments.join(QLatin1Char(' '))) + "\"");
    // 2. The empty test model.
    session_.Loader().ResetTestModel();
    StartupStep(tr("Reading the settings"));
    // 3. Every setting, and the window where it was.
    std::string problem;
    session_.SetSettings(LoadSettings(settingsFile_, appFolder_.string(), &problem));
    storedSettings_ = session_.GetSettings();
    if (!problem.empty()) std::fprintf(stderr, "zep: %s\n", problem.c_str());
    ApplyResultsStore();
    stat_->SetParameterlistSize(session_.GetSettings().NumOfParams);
    RestorePlacement();
    if (const auto layout = ReadSetting(settingsFile_, "MainForm", DockLayoutKey, std::string());
        !layout.empty())
        layoutRestored_ = restoreState(QByteArray::fromHex(QByteArray::fromStdString(layout)));
    reportFolder_ = ReadSetting(settingsFile_, "MainForm", ReportFolderKey, std::string());
    // 4. The defaults of the server and resource list, and the instruments' way in.
    cache_ = OpenDeviceCache(std::nullopt);
    if (cache_) {
        EnsureCacheDefaults(*cache_, session_.GetSettings().DeviceRegEntry);
        if (const std::string cacheProblem = cache_->Problem(); !cacheProblem.empty())
            std::fprintf(stderr, "zep: %s\n", cacheProblem.c_str());
    }
    if (std::string error; !session_.UseVisa(VisaChoiceFromEnvironment(""), error))
        std::fprintf(stderr, "zep: %s\n", error.c_str());
    // 5. The caption.
    const QString exe = QCoreApplication::applicationFilePath();
    caption_ = GetMainCaption(AppTitle, ZEP_VERSION_TEXT, FileDate(FromQt(exe)));
    // 6. The command line as one text; "/DEBUG" switches the VISA call log as the settings say.
    const StartCommandLine line = ReadCommandLine(FromQt(arguments.join(QLatin1Char(' '))));
    debug_ = line.Debug;
    if (session_.Wrap())
        session_.Wrap()->ConfigureLog(debug_, session_.GetSettings().VISALog,
                                      session_.GetSettings().VISALogFile);
    if (debug_) caption_ += " DEBUG";
    setWindowTitle(ToQt(caption_));
    // 7. A test folder without files falls back to the application folder.
    if (!FolderHoldsFiles(session_.GetSettings().TestFolder))
        UpdateSettings([this](Settings& s) {
            s.TestFolder = appFolder_.string();
            s.TestSet.clear();
        });
    StartupStep(tr("Opening the test set"));
    // 8. The given test set, else the last one.
    tests_->SetLoading(true);
    if (!line.Path.empty()) {
        OpenTestSet(line.Path);
    } else if (const Settings& s = session_.GetSettings(); !s.TestSet.empty()) {
        OpenTestSet((fs::path(s.TestFolder) / s.TestSet).string());
    }
    // 9.
    tests_->SetLoading(false);
    loading_ = false;
    // 10. Colours.
    SetColor();
    buttons_->ShowSettings();
    session_.PrepareRun(cache_.get());
    stat_->AssignInstruments(); // the test selected above met the simulation setting only now
    StartupStep(tr("Starting remote control"));
    // 11, 12. The remote receiver; connected and verbose start cleared.
    if (session_.GetSettings().MSGRemote) InstallRemote();
    session_.Remote().Connected = false;
    // 13. Block buttons, 14. the recent-files menu.
    blocks_->CreateButtons();
    RefreshRecent("");
    if (!layoutRestored_) {
        ArrangeDocks();
        autoArrange_ = true; // until the user moves a separator
    }
    Log("start-up done");
}

int MainForm::TestNamesWidth() const {
    return std::min(tests_->ContentWidth(), width() * 32 / 100);
}

void MainForm::WidenForTestNames() {
    if (testDock_->width() < TestNamesWidth()) resizeDocks({testDock_}, {TestNamesWidth()}, Qt::Horizontal);
}

void MainForm::ArrangeDocks() {
    // The run controls as wide and tall as they need, the block buttons the rest of their column.
    resizeDocks({blockDock_}, {buttons_->sizeHint().width()}, Qt::Horizontal);
    resizeDocks({buttonDock_}, {buttonDock_->sizeHint().height()}, Qt::Vertical);
    resizeDocks({testDock_}, {std::max(TestNamesWidth(), statDock_->minimumSizeHint().width())},
                Qt::Horizontal);
    // The panel as tall as its rows need (up to 60 % of the column), the test list the rest; the
    // scroll area around the panel does not tell that height.
    const int statWanted = stat_->sizeHint().height() + statDock_->height() - statDock_->widget()->height();
    resizeDocks({statDock_}, {std::min(statWanted, height() * 60 / 100)}, Qt::Vertical);
    resizeDocks({commandDock_}, {height() / 3}, Qt::Vertical);
}

bool MainForm::event(QEvent* event) {
    // A press on no child is on a dock separator: from then on the user sizes the docks.
    if (event->type() == QEvent::MouseButtonPress &&
        !childAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
        autoArrange_ = false;
    return QMainWindow::event(event);
}

void MainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (autoArrange_) ArrangeDocks();
}

void MainForm::RestorePlacement() {
    const int dpi = std::max(1, logicalDpiX());
    MainWindowPlacement designed;
    designed.Left = PixelsToTwips(x(), dpi);
    designed.Top = PixelsToTwips(y(), dpi);
    designed.Width = PixelsToTwips(DesignedWidth, dpi);
    designed.Height = PixelsToTwips(DesignedHeight, dpi);
    const MainWindowPlacement window = RestoreMainWindow(session_.GetSettings().MainWindow, designed);
    if (window.WindowState == 2) {
        showMaximized();
        return;
    }
    move(TwipsToPixels(window.Left, dpi), TwipsToPixels(window.Top, dpi));
    resize(TwipsToPixels(window.Width, dpi), TwipsToPixels(window.Height, dpi));
}

MainWindowPlacement MainForm::CurrentPlacement() const {
    const int dpi = std::max(1, logicalDpiX());
    MainWindowPlacement placement;
    placement.WindowState = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
    const QRect frame = normalGeometry().isValid() ? normalGeometry() : geometry();
    placement.Left = PixelsToTwips(frame.x(), dpi);
    placement.Top = PixelsToTwips(frame.y(), dpi);
    placement.Width = PixelsToTwips(frame.width(), dpi);
    placement.Height = PixelsToTwips(frame.height(), dpi);
    return placement;
}

void MainForm::OpenTestSet(const std::string& path) {
    // A new test set would reset the model under the running block; the settings keep the set
    // that runs.
    if (session_.Running()) {
        Log("open test set " + path + " refused: " + std::string(RunInProgressText));
        return;
    }
    if (path.empty()) return;
    // A relative name means the folder the program started in, whatever folder is current now
    // (opening a test set makes its folder current).
    fs::path file(path);
    if (file.is_relative()) file = startFolder_ / file;
    file = file.lexically_normal();
    const std::string name = file.string();
    Log("open test set " + name);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) {
        // The last test set gone at start-up is no error; asked for anywhere else, it is.
        status_[0]->setText(tr("Test set not found: %1").arg(ToQt(name)));
        Log("test set not found");
        if (!loading_)
            host_.MessageBox("The test set \"" + name + "\" cannot be read: the file does not exist.",
                             MsgStyle::Exclamation, "ERROR");
        return;
    }
    std::string problem;
    if (error) {
        problem = error.message();
    } else if (fs::is_directory(status)) {
        problem = "it is a folder, not a file";
    } else if (!fs::is_regular_file(status)) {
        problem = "it is not a regular file";
    } else if (QFile probe(ToQt(name)); !probe.open(QIODevice::ReadOnly)) {
        problem = FromQt(probe.errorString());
    } else if (!session_.OpenTestSet(name)) {
        problem = "reading it failed";
    }
    if (!problem.empty()) {
        // Nothing of it is kept: the settings and the recent files still name the last good set.
        Log("test set could not be read: " + problem);
        status_[0]->setText(tr("Test set not read: %1").arg(ToQt(name)));
        host_.MessageBox("The test set \"" + name + "\" cannot be read: " + problem + ".",
                         MsgStyle::Exclamation, "ERROR");
        return;
    }
    const fs::path folder = file.parent_path();
    UpdateSettings([&](Settings& s) {
        s.TestFolder = folder.string();
        s.TestSet = file.filename().string();
    });
    fs::current_path(folder, error);
    status_[1]->setText(ToQt(name));
    status_[1]->setToolTip(ToQt(name));
    tests_->ShowGroups();
    if (!loading_) WidenForTestNames();
    blocks_->CreateButtons();
    const size_t groups = session_.Model().Groups.size();
    if (static_cast<size_t>(std::max<int16_t>(session_.GetSettings().CurrentGroup, 0)) >= groups ||
        session_.GetSettings().CurrentGroup < 0)
        UpdateSettings([](Settings& s) { s.CurrentGroup = 0; });
    if (groups > 0) tests_->SelectGroup(session_.GetSettings().CurrentGroup);
    session_.Report().ShowFile(session_.Model().MessageFilePath);
    RefreshRecent(name);
}

void MainForm::LoadNewTestSet() {
    if (session_.Running()) return;
    const Settings& s = session_.GetSettings();
    const std::string current = (fs::path(s.TestFolder) / s.TestSet).string();
    std::error_code error;
    const QString start =
        !s.TestSet.empty() && fs::is_regular_file(current, error) ? ToQt(current) : QString();
    const QString title = ToQt("Load new test files (current: " + current + ")");
    const QString chosen =
        QFileDialog::getOpenFileName(this, title, start, tr("ZEP test-set files (*.ZEP_SET);;all files (*)"));
    // A cancelled dialog keeps its start name: the current test set is loaded again.
    OpenTestSet(FromQt(chosen.isEmpty() ? start : chosen));
}

void MainForm::EditTestSet() {
    const Settings& s = session_.GetSettings();
    const std::string path = (fs::path(s.TestFolder) / s.TestSet).string();
    QStringList parts = QProcess::splitCommand(ToQt(EditTestSetCommand(s.TestCaseEditor, path)));
    bool started = false;
    if (!parts.isEmpty()) {
        const QString program = parts.takeFirst();
        started = QProcess::startDetached(program, parts);
    }
    if (!started)
        host_.MessageBox(
            "Opening the test set file failed!\r\n\r\n  - Check if file exists\r\n  - Check if editor "
            "setting is correct (Utilities -> Settings -> Editor and log)",
            MsgStyle::Exclamation, "ERROR");
}

void MainForm::MainStatus() {
    const Settings& s = session_.GetSettings();
    host_.MessageBox(MainStatusText(session_.Model().TestCasePath, s.TestFolder, s.TestSet),
                     MsgStyle::Information, "Information on current selected test case");
}

void MainForm::RecentFile(int index) {
    if (index < 0 || index >= static_cast<int>(recent_.size())) return;
    QAction* action = recent_[static_cast<size_t>(index)];
    if (!action->isVisible()) return;
    OpenTestSet(FromQt(action->data().toString()));
}

void MainForm::FileExit() {
    close();
}

void MainForm::Terminate() {
    terminating_ = true;
    close();
}

void MainForm::RefreshRecent(const std::string& path) {
    std::string error;
    const RecentMenu menu = zep::RefreshRecent(settingsFile_, path, &error);
    if (!error.empty()) std::fprintf(stderr, "zep: %s\n", error.c_str());
    for (size_t i = 0; i < recent_.size(); ++i) {
        recent_[i]->setVisible(menu.Visible[i]);
        recent_[i]->setText(QStringLiteral("&%1 %2").arg((i + 1) % 10).arg(ToQt(menu.Captions[i])));
        recent_[i]->setData(ToQt(menu.Captions[i]));
    }
    recentSeparator_->setVisible(menu.SeparatorVisible);
}

void MainForm::SetColor() {
    const ColorSettings& colours = session_.GetSettings().Colors;
    setStyleSheet(QStringLiteral("QMainWindow, QDockWidget > QWidget { background: %1; }")
                      .arg(ToQColorName(colours.MainColor)));
    tab_->SetBackground(colours.ResultColor);
    tests_->SetColours(colours.TestSelColor, colours.TestListBackColor);
}

void MainForm::SetColorRemote() {
    tests_->SetColours(0x0000FF, 0x0000FF);
}

void MainForm::ClearReportMenu() {
    ClearReport(session_.Report(), host_);
}

void MainForm::CopyReportMenu() {
    CopyReport(session_.Report(), host_);
}

void MainForm::CopyReportRawMenu() {
    CopyReportRaw(session_.Report(), host_);
}

QString MainForm::ProposedReportPath() const {
    const fs::path folder =
        reportFolder_.empty() ? fs::path(session_.GetSettings().TestFolder) : reportFolder_;
    const std::string name =
        ProposedReportName(session_.Model().SelectedTestKey, std::chrono::system_clock::now());
    return ToQt((folder / name).string());
}

void MainForm::StoreReportMenu() {
    QString filter;
    const QString name = QFileDialog::getSaveFileName(
        this, tr("Store measurement report"), ProposedReportPath(),
        tr("RTF measurement report (*.rtf);;text report (*.txt);;HTML report (*.html);;all files (*)"),
        &filter);
    if (name.isEmpty()) return;
    const fs::path file(FromQt(name));
    if (const std::string error = StoreReport(session_.Report(), file,
                                              ReportHeader(session_, CurrentStation(session_.GetSettings())));
        !error.empty()) {
        host_.MessageBox(error, MsgStyle::Exclamation, "ERROR");
        return;
    }
    Log("report stored: " + file.string());
    reportFolder_ = file.parent_path();
    if (const std::string error =
            WriteSetting(settingsFile_, "MainForm", ReportFolderKey, reportFolder_.string());
        !error.empty())
        std::fprintf(stderr, "zep: %s\n", error.c_str());
}

void MainForm::OnTestChosen(bool found) {
    Log("test selected: " + session_.Model().SelectedTestKey + (found ? "" : " (test case not found)"));
    if (found) {
        status_[2]->setText(ToQt(session_.Model().TestCasePath));
        // Every instrument of the test takes part until the instruments panel says otherwise.
        session_.CaseState().UseEveryNeed();
    } else {
        status_[2]->setText(tr("test case not found"));
    }
    blocks_->CreateButtons();
    blocks_->setEnabled(found);
    // The verdict shown belongs to the test case that ran.
    buttons_->ShowVerdict({});
    stat_->ShowInit();
    ieeeForm_->ShowTestCase();
    if (found && session_.GetSettings().AutoIEEE) commandDock_->show();
    if (deviceForm_ && deviceForm_->isVisible()) deviceForm_->ShowDevices();
    if (history_ && history_->isVisible()) history_->Refresh();
    emit TestCaseLoaded();
}

void MainForm::OnRunState(bool running) {
    running_ = running;
    buttons_->SetRunning(running);
    blocks_->SetButtonsEnabled(!running);
    stat_->SetRunning(running);
    // A selection or another test set would reload the model under the run.
    tests_->setEnabled(!running);
    openAction_->setEnabled(!running);
    for (QAction* recent : recent_)
        recent->setEnabled(!running);
    simulationAction_->setEnabled(!running);
    runAction_->setEnabled(!running);
    stopAction_->setEnabled(running);
    status_[0]->setText(running ? tr("Running") : tr("Ready"));
    if (running) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QApplication::restoreOverrideCursor();
        // Settings changed during the run take effect now.
        ApplyResultsStore();
        if (closeAfterRun_) QTimer::singleShot(0, this, [this] { close(); });
    }
}

void MainForm::OnRunEnded(Verdict verdict) {
    Log("run ended: " + std::string(VerdictName(verdict)));
    FollowReload();
    for (int b = 0; b < static_cast<int>(session_.Model().Blocks.size()); ++b)
        blocks_->DisplayBlockStatus(b);
    ieeeForm_->MarkAll();
    buttons_->ShowVerdict(verdict);
    // The recorder has written the run by now (its end waits for that).
    if (history_ && history_->isVisible()) history_->Refresh();
    emit RunFinished();
}

void MainForm::OnTestCaseReloaded() {
    // The panels hold rows of the records the reload replaced.
    Log("test case reloaded: " + session_.Model().SelectedTestKey);
    blocks_->CreateButtons();
    stat_->ShowInit();
    ieeeForm_->ShowTestCase();
    if (deviceForm_ && deviceForm_->isVisible()) deviceForm_->ShowDevices();
}

void MainForm::FollowReload() {
    // A reload at the start of the run (the changed-file question) brings other blocks.
    size_t blocks = 0;
    for (const auto& block : session_.Model().Blocks)
        if (block.Caption != "---") ++blocks;
    if (blocks != blocks_->ButtonCount()) blocks_->CreateButtons();
}

DeviceForm* MainForm::Devices() {
    if (!deviceForm_) deviceForm_ = new DeviceForm(session_, this);
    return deviceForm_;
}

void MainForm::ShowDevices() {
    Devices()->ShowDevices();
    deviceForm_->show();
    deviceForm_->raise();
}

CommandDetail* MainForm::Detail() {
    if (!detail_) {
        detail_ = new CommandDetail(session_, this);
        connect(detail_, &CommandDetail::AdvancedRequested, this,
                [this](const QString& name, const std::vector<double>& values, const QString& format) {
                    AdvancedStatistics()->AddValues(name, values, FromQt(format),
                                                    session_.GetSettings().Report.Format.DecimalSymbol);
                    advanced_->show();
                    advanced_->raise();
                });
    }
    return detail_;
}

void MainForm::Log(const std::string& text) {
    if (log_) log_->Write(text);
}

void MainForm::StartupStep(const QString& text) {
    Log("start-up: " + FromQt(text));
    if (startupStep_) startupStep_(text);
}

AboutForm* MainForm::About() {
    if (!about_)
        about_ = new AboutForm(session_, ToQt(settingsFile_.string()),
                               log_ ? ToQt(log_->File().string()) : tr("none"), this);
    return about_;
}

DiagnosticForm* MainForm::ShowDiagnosticLog() {
    if (!log_) return nullptr;
    if (!diagnostic_) diagnostic_ = new DiagnosticForm(*log_, false, this);
    diagnostic_->Reload();
    diagnostic_->show();
    diagnostic_->raise();
    return diagnostic_;
}

DiagnosticForm* MainForm::ShowCrashReport() {
    if (!log_) return nullptr;
    auto* report = new DiagnosticForm(*log_, true, this);
    report->setAttribute(Qt::WA_DeleteOnClose);
    report->show();
    report->raise();
    return report;
}

void MainForm::ChangeSettings(const std::function<void(Settings&)>& change) {
    const Settings before = session_.GetSettings();
    UpdateSettings(change);
    UpdateSettings([this](Settings& s) { s.MainWindow = CurrentPlacement(); });
    Log("settings changed and stored");
    const Settings& settings = session_.GetSettings();
    // What the dialogs change takes effect at once, and a crash does not lose it.
    if (const std::string error = SaveChangedSettings(settingsFile_, storedSettings_, settings);
        !error.empty())
        host_.MessageBox("The settings could not be stored: " + error, MsgStyle::Exclamation, "ERROR");
    else
        storedSettings_ = settings;
    if (session_.Wrap()) session_.Wrap()->ConfigureLog(debug_, settings.VISALog, settings.VISALogFile);
    // The command layer takes the simulation time now; other changes keep the instruments found
    // (and the device list's edits of them).
    if (session_.BlocksEnabled() &&
        (before.SimMaxTime != settings.SimMaxTime || before.IEEEDisp != settings.IEEEDisp))
        session_.PrepareRun(cache_.get());
    ApplyResultsStore();
}

void MainForm::ApplyResultsStore() {
    const Settings& settings = session_.GetSettings();
    const std::array<std::string, 3> wanted{settings.ResultsStore, settings.Station, settings.Operator};
    // A run keeps the recorder it started with; the new one comes when the run has ended.
    if (recorderFor_ == wanted || session_.Running()) return;
    if (recorder_) session_.RemoveParticipant(*recorder_);
    recorder_.reset();
    recorderFor_ = wanted;
    if (HasPassword(settings.ResultsStore)) {
        // Written into the file by hand: ZEP does not use a password kept in plain text.
        ShowResultsMessage(tr("results: runs are not recorded: the ResultsStore setting carries a password, "
                              "which ZEP does not take from its settings: %1")
                               .arg(ToQt(PasswordHint())));
        return;
    }
    const StoreLocation location = ParseStoreLocation(settings.ResultsStore);
    if (location.Type == StoreLocation::Kind::Off) {
        Log("results: runs are not recorded (ResultsStore is off)");
        return;
    }
    RecorderOptions options;
    options.Location = location;
    options.Station = settings.Station;
    options.Operator = settings.Operator;
    options.ProgramVersion = ZEP_VERSION_TEXT;
    // Called from the recorder's writer thread: the window shows it from its own thread, and never
    // in a box that would hold the run up. The recorder ends before the window does.
    options.Message = [this](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, message = ToQt(text)] { ShowResultsMessage(message); }, Qt::QueuedConnection);
    };
    recorder_ = std::make_unique<RunRecorder>(std::move(options));
    session_.AddParticipant(*recorder_);
    Log("results: runs are recorded in " + Describe(location));
}

void MainForm::ShowResultsMessage(const QString& text) {
    const std::string masked = MaskPassword(FromQt(text));
    Log(masked);
    const QString stamped = QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + ToQt(masked);
    resultsStatus_->setToolTip(stamped);
    resultsStatus_->setText(resultsStatus_->fontMetrics().elidedText(stamped, Qt::ElideRight, 480));
    resultsStatus_->show();
}

void MainForm::SetRecording(bool on) {
    if (!on) {
        if (!recordFolder_.empty()) Log("runs are no longer recorded");
        recordFolder_.clear();
        return;
    }
    // The folder of the last recording is proposed again, in this and later sessions.
    QString start = ToQt(ReadSetting(settingsFile_, "MainForm", RecordFolderKey, std::string()));
    if (start.isEmpty()) start = ToQt(session_.GetSettings().TestFolder);
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Record runs into folder"), start);
    if (chosen.isEmpty()) {
        RecordingOff();
        return;
    }
    const fs::path folder(FromQt(chosen));
    if (const std::string error = PrepareRecordFolder(folder); !error.empty()) {
        RecordingOff();
        host_.MessageBox("Runs cannot be recorded: " + error, MsgStyle::Exclamation, "ERROR");
        return;
    }
    recordFolder_ = folder;
    Log("runs are recorded into " + folder.string());
    if (const std::string error = WriteSetting(settingsFile_, "MainForm", RecordFolderKey, folder.string());
        !error.empty())
        std::fprintf(stderr, "zep: %s\n", error.c_str());
}

void MainForm::RecordingOff() {
    recordFolder_.clear();
    const QSignalBlocker quiet(buttons_->RecordCheck());
    buttons_->RecordCheck()->setChecked(false);
}

bool MainForm::StartRecording() {
    if (recordFolder_.empty()) return true;
    recording_ = std::make_unique<RunRecording>(session_);
    if (const std::string error = recording_->Start(recordFolder_); !error.empty()) {
        // Nothing runs unrecorded while the switch says it records.
        recording_.reset();
        RecordingOff();
        Log("run refused: it cannot be recorded: " + error);
        session_.Notifier().NotifyUser("The run was not started: it cannot be recorded: " + error +
                                           "\r\nRecord run is off now.",
                                       MsgStyle::Exclamation, "ERROR");
        return false;
    }
    return true;
}

void MainForm::EndRecording() {
    if (!recording_) return;
    const std::string error = recording_->Finish();
    const fs::path folder = recording_->Folder();
    recording_.reset();
    const std::string text =
        error.empty() ? "Run recorded in " + folder.string() : "Run not recorded: " + error;
    Log(text);
    const QString stamped = QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + ToQt(text);
    recordStatus_->setToolTip(stamped);
    recordStatus_->setText(recordStatus_->fontMetrics().elidedText(stamped, Qt::ElideMiddle, 480));
    recordStatus_->setStyleSheet(error.empty() ? QString() : QStringLiteral("color: #b91c1c;"));
    recordStatus_->show();
    if (!error.empty())
        session_.Notifier().NotifyUser("The run was not recorded: " + error, MsgStyle::Exclamation, "ERROR");
}

HistoryForm* MainForm::History() {
    if (!history_) history_ = new HistoryForm(session_, this);
    return history_;
}

void MainForm::ShowHistory() {
    History()->show();
    history_->raise();
    history_->Refresh();
}

SettingForm* MainForm::Setup() {
    if (!setup_) {
        setup_ = new SettingForm(
            session_, [this](const SettingForm::Change& change) { ChangeSettings(change); }, this);
        connect(setup_, &SettingForm::ColoursApplied, this, [this] { SetColor(); });
        connect(setup_, &SettingForm::ParameterRowsChanged, stat_, &StatForm::SetParameterlistSize);
    }
    return setup_;
}

CodeGenForm* MainForm::CodeGenSetup() {
    if (!codeGen_)
        codeGen_ = new CodeGenForm(
            session_, [this](const CodeGenForm::Change& change) { ChangeSettings(change); }, this);
    return codeGen_;
}

VISARscEditorForm* MainForm::FileVISARsc() {
    if (!cache_) {
        host_.MessageBox("The device cache cannot be opened.", MsgStyle::Exclamation, "ERROR");
        return nullptr;
    }
    if (!resourceEditor_) {
        resourceEditor_ = new VISARscEditorForm(host_, *cache_, this);
        resourceEditor_->SetSerialPorts(
            [this] { return session_.GetSettings().Serial; },
            [this](const SerialPorts& ports) { ChangeSettings([ports](Settings& s) { s.Serial = ports; }); });
    }
    resourceEditor_->show();
    resourceEditor_->raise();
    resourceEditor_->UpdateList(session_.GetSettings().DeviceRegEntry);
    return resourceEditor_;
}

ScanForm* MainForm::Scan() {
    if (!scan_) scan_ = new ScanForm(this);
    return scan_;
}

void MainForm::ScanNow() {
    if (!cache_ || !session_.BlocksEnabled()) return;
    scanKeptOpen_ = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    session_.LoadIEEEInstruments(*cache_);
    QApplication::restoreOverrideCursor();
    scanKeptOpen_ = false;
    stat_->AssignInstruments();
    if (deviceForm_ && deviceForm_->isVisible()) deviceForm_->ShowDevices();
}

void MainForm::CodeAll() {
    host_.SetClipboardText("");
    host_.SetClipboardText(GenerateCode(session_.Model(), session_.GetSettings().Code));
}

void MainForm::CopySelected() {
    const auto rows = ieeeForm_->SelectedRows();
    if (!rows) {
        host_.MessageBox("Select the lines in the command list first.", MsgStyle::Information,
                         "Code generator");
        return;
    }
    host_.SetClipboardText("");
    host_.SetClipboardText(GenerateCode(session_.Model(), session_.GetSettings().Code, rows));
}

void MainForm::CodeReport(bool padded) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    host_.SetClipboardText(GridToText(ieeeForm_->Grid(), padded));
    QApplication::restoreOverrideCursor();
}

AdvancedStatForm* MainForm::AdvancedStatistics() {
    if (!advanced_) advanced_ = new AdvancedStatForm(this);
    return advanced_;
}

void MainForm::OnProgress(ProgressKind kind, const QString& what, int done, int total) {
    if (kind == ProgressKind::Scan || (kind == ProgressKind::Done && what == QLatin1String("resource"))) {
        if (!scan_) return;
        if (kind == ProgressKind::Scan)
            scan_->SetProgress(done, total);
        else
            scan_->SearchDone();
        return;
    }
    const QString unit = kind == ProgressKind::Line   ? tr(", line")
                         : kind == ProgressKind::Loop ? tr(", loop")
                                                      : QString();
    status_[0]->setText(total > 0 ? tr("%1%2 %3 of %4").arg(what, unit).arg(done).arg(total)
                                  : (running_ ? tr("Running") : tr("Ready")));
    if (kind == ProgressKind::Loop) {
        stat_->UpProgTotal(done, total);
    } else if (kind == ProgressKind::Line) {
        stat_->UpProg(total > 0 ? 100 * done / total : 0);
    } else if (kind == ProgressKind::Done) {
        stat_->Reset();
    }
}

int MainForm::PlannedSearches() const {
    if (!cache_) return 0;
    const std::string& key = session_.GetSettings().DeviceRegEntry;
    return static_cast<int>(ReadNumberedValues(*cache_, key, "SERVER").size() *
                            ReadNumberedValues(*cache_, key, "DEVICE").size());
}

void MainForm::OnIndicator(ViewIndicator which, bool on) {
    if (which == ViewIndicator::Busy) {
        stat_->UpdateLEDBusy();
        return;
    }
    if (which == ViewIndicator::InstrumentError) {
        stat_->UpdateLEDError();
        return;
    }
    if (which == ViewIndicator::LinkLost) {
        stat_->UpdateLEDs();
        return;
    }
    if (which == ViewIndicator::Scanning) {
        Log(on ? "scan started"
               : "scan ended: " + std::to_string(session_.AvailableInstruments().size()) + " instruments");
        if (on) Scan()->PlanSearches(PlannedSearches());
        Scan()->SetScanning(on);
        if (!on) scan_->ShowFound(session_.AvailableInstruments());
        if (on) {
            scan_->show();
            scan_->raise();
        } else if (!scanKeptOpen_) {
            scan_->hide();
        }
        QCoreApplication::processEvents();
        return;
    }
    if (which == ViewIndicator::RunActive) {
        OnRunState(on);
    } else if (which == ViewIndicator::RemoteConnected) {
        if (on)
            SetColorRemote();
        else
            SetColor();
    }
}

void MainForm::SetSimulation(bool on) {
    UpdateSettings([on](Settings& s) { s.Simulation = on; });
    session_.PrepareRun(cache_.get());
    stat_->AssignInstruments();
    status_[0]->setText(on ? tr("Simulation on") : tr("Simulation off"));
}

void MainForm::InstallRemote() {
    remotePath_ = ResolveRemoteSocketPath(std::nullopt);
    std::string error;
    if (!server_.Listen(remotePath_, error)) {
        std::fprintf(stderr, "zep: remote control not available: %s\n", error.c_str());
        status_[0]->setText(tr("Remote control not available"));
        return;
    }
    server_.SetLog([](const std::string& text) { std::fprintf(stderr, "zep: %s\n", text.c_str()); });
    remote_ = std::make_unique<WinMsgRec>(
        session_, [this](std::uint64_t peer, std::string_view text) { server_.Send(peer, text); });
    remote_->SetErrorLog([](std::string_view text) {
        std::fprintf(stderr, "zep: %.*s\n", static_cast<int>(text.size()), text.data());
    });
    WinMsgRec::SelectionView view;
    view.SelectGroup = [this](size_t group) { tests_->SelectGroup(static_cast<int>(group)); };
    view.SelectTest = [this](size_t group, size_t entry) {
        if (tests_->CurrentGroup() != static_cast<int>(group)) tests_->SelectGroup(static_cast<int>(group));
        tests_->SelectTest(static_cast<int>(entry));
    };
    remote_->SetSelectionView(std::move(view));
    remote_->Hook();
    if (tests_->CurrentGroup() >= 0) remote_->SelectGroup(static_cast<size_t>(tests_->CurrentGroup()));
    remotePoll_.start();
}

void MainForm::RemoveRemote() {
    remotePoll_.stop();
    if (!remote_) return;
    remote_->Unhook();
    remote_.reset();
    server_.Close();
}

void MainForm::PollRemote() {
    server_.Poll([this](std::uint64_t, const std::string& text) {
        Log("remote: " + text.substr(0, 200));
        if (remote_) remote_->ProcessRemoteCommand(text);
    });
}

void MainForm::closeEvent(QCloseEvent* event) {
    if (running_) {
        event->ignore();
        if (closeAfterRun_ || quitAsked_) return;
        if (terminating_) {
            StopAndClose();
            return;
        }
        // Results of a run cut short are easily lost: the user says whether the run may stop. The
        // question comes once the close is turned down, not from inside it.
        quitAsked_ = true;
        QTimer::singleShot(0, this, [this] {
            const bool stop =
                !running_ ||
                host_.MessageBox("A run is in progress.\r\n\r\nStop the run and quit?",
                                 MsgStyle::YesNo | MsgStyle::Question, "QUIT?") == MsgAnswer::Yes;
            quitAsked_ = false;
            if (stop) StopAndClose();
        });
        return;
    }
    Shutdown();
    event->accept();
}

void MainForm::StopAndClose() {
    if (!running_) {
        close();
        return;
    }
    // The run is stopped; the window closes once it has ended.
    closeAfterRun_ = true;
    session_.Stop();
}

void MainForm::Shutdown() {
    if (shutDown_ || loading_) return;
    shutDown_ = true;
    Log("shutdown");
    // 1. The remote receiver goes, 2. every setting is written: what this window changed since it
    // last stored gets its new value, the rest keeps what the file holds now (another window may
    // have stored it meanwhile), and a key the file lacks gets the value stored last.
    RemoveRemote();
    UpdateSettings([this](Settings& s) { s.MainWindow = CurrentPlacement(); });
    if (const std::string error =
            SaveAllSettings(settingsFile_, storedSettings_, storedSettings_, session_.GetSettings());
        !error.empty())
        std::fprintf(stderr, "zep: %s\n", error.c_str());
    else if (const std::string layoutError =
                 WriteSetting(settingsFile_, "MainForm", DockLayoutKey, saveState().toHex().toStdString());
             !layoutError.empty())
        std::fprintf(stderr, "zep: %s\n", layoutError.c_str());
}

} // namespace zep::app
