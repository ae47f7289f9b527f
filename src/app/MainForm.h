// The main window: start-up and shutdown in their fixed order, the menus, the status bar, the
// results window in the middle and the other windows as docks, and the remote receiver.
#pragma once

#include "discovery/DeviceCache.h"
#include "remote/RemoteSocket.h"
#include "remote/WinMsgRec.h"
#include "session/Session.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

class QAction;
class QDockWidget;
class QLabel;
class QMenu;

namespace zep {
class DiagnosticLog;
class RunRecorder;
class RunRecording;
} // namespace zep

namespace zep::app {

class AboutForm;
class AdvancedStatForm;
class AppHost;
class BlockExeForm;
class CodeGenForm;
class CommandDetail;
class ButtonForm;
class DeviceForm;
class DiagnosticForm;
class HistoryForm;
class IEEEForm;
class StatForm;
class NextStepForm;
class ScanForm;
class SettingForm;
class VISARscEditorForm;
class TabForm;
class TestForm;

class MainForm : public QMainWindow {
    Q_OBJECT
  public:
    // settingsFile: ZEP_INIT.INI (ResolveSettingsPath); appFolder: the application folder.
    MainForm(AppHost& host, std::filesystem::path settingsFile, std::filesystem::path appFolder);
    ~MainForm() override;

    // The start-up sequence with the command-line arguments (without the program name).
    void Load(const QStringList& arguments);

    // Opens a test set (the menu, the recent files, the command line); nothing while a run is on.
    void OpenTestSet(const std::string& path);
    void LoadNewTestSet();
    void EditTestSet();
    void MainStatus();
    void RecentFile(int index);
    // Closes the window; during a run it asks whether to stop the run and quit.
    void FileExit();
    // Closes without asking (a termination signal): a run stops and the window closes at its end.
    void Terminate();
    void RefreshRecent(const std::string& path);
    // Colours of the settings on every window; SetColorRemote the red lists of a remote session.
    void SetColor();
    void SetColorRemote();

    void ClearReportMenu();
    void CopyReportMenu();
    void CopyReportRawMenu();
    void StoreReportMenu();
    // The file name Store report proposes: "<test key>_<date>_<time>.rtf" in the folder a report
    // was last stored in (the test folder before the first).
    QString ProposedReportPath() const;

    Session& GetSession() { return session_; }
    TabForm* Results() const { return tab_; }
    TestForm* Tests() const { return tests_; }
    BlockExeForm* Blocks() const { return blocks_; }
    ButtonForm* Buttons() const { return buttons_; }
    NextStepForm* NextStep() const { return next_; }
    StatForm* Instruments() const { return stat_; }
    IEEEForm* Commands() const { return ieeeForm_; }
    QDockWidget* CommandDock() const { return commandDock_; }
    // The device list, created on first use.
    DeviceForm* Devices();
    void ShowDevices();
    // The detail and statistics windows, created on first use.
    CommandDetail* Detail();
    AdvancedStatForm* AdvancedStatistics();
    SettingForm* Setup();
    // The results history of the selected test, created and read on first use.
    HistoryForm* History();
    void ShowHistory();
    // What records every run in the results store; none when ResultsStore is off or refused.
    RunRecorder* Recorder() const { return recorder_.get(); }
    // The status-bar field with the results store's last message (the store away, the spool sent).
    QLabel* ResultsStatus() const { return resultsStatus_; }
    // The status-bar field that says where the last run was recorded, or why it was not.
    QLabel* RecordStatus() const { return recordStatus_; }
    // The folder runs are recorded into while the Record run switch is on; empty when it is off.
    const std::filesystem::path& RecordFolder() const { return recordFolder_; }
    CodeGenForm* CodeGenSetup();
    VISARscEditorForm* FileVISARsc();
    ScanForm* Scan();
    // One edit of the settings, stored in the settings file at once.
    void ChangeSettings(const std::function<void(Settings&)>& change);
    // The code generator's menu: all lines or the selected rows of the command list on the
    // clipboard as code; the command list as a padded or unpadded text table.
    void CodeAll();
    void CopySelected();
    void CodeReport(bool padded);
    // Scans for instruments now, as a run would before its first block.
    void ScanNow();

    // The diagnostic log the window writes its operations to (none: nothing is logged).
    void SetDiagnosticLog(DiagnosticLog* log) { log_ = log; }
    // Called between the steps of Load (the splash shows them).
    void SetStartupStep(std::function<void(const QString&)> step) { startupStep_ = std::move(step); }
    AboutForm* About();
    DiagnosticForm* ShowDiagnosticLog();
    // The report window after a start that found the last run ended abnormally.
    DiagnosticForm* ShowCrashReport();
    QMenu* ReportMenu() const { return reportMenu_; }
    const std::array<QAction*, 10>& RecentActions() const { return recent_; }
    QAction* RecentSeparator() const { return recentSeparator_; }
    bool DebugMode() const { return debug_; }
    bool RemoteInstalled() const { return remote_ != nullptr; }
    WinMsgRec* Remote() const { return remote_.get(); }
    const std::string& RemotePath() const { return remotePath_; }
    QLabel* StatusPanel(int index) const { return status_[static_cast<size_t>(index)]; }
    bool Running() const { return running_; }

    // Where the settings file is; the dock layout is kept beside the window placement.
    const std::filesystem::path& SettingsFile() const { return settingsFile_; }

  signals:
    void TestCaseLoaded();
    // A run ended (after its verdict is shown); a cancelled loop-count box is no run.
    void RunFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void BuildMenus();
    void BuildDocks();
    void OnTestChosen(bool found);
    void OnRunState(bool running);
    void OnRunEnded(Verdict verdict);
    void FollowReload();
    void OnTestCaseReloaded();
    void StopAndClose();
    void OnIndicator(ViewIndicator which, bool on);
    void OnProgress(ProgressKind kind, const QString& what, int done, int total);
    // The searches a scan makes: servers x resource patterns of the device cache.
    int PlannedSearches() const;
    void InstallRemote();
    void RemoveRemote();
    void PollRemote();
    void Shutdown();
    void SetSimulation(bool on);
    void RestorePlacement();
    // The docks' sizes by their content and the window's size (the layout of a first start).
    void ArrangeDocks();
    // The left column wide enough for the test names, up to a third of the window.
    int TestNamesWidth() const;
    void WidenForTestNames();
    MainWindowPlacement CurrentPlacement() const;
    void UpdateSettings(const std::function<void(Settings&)>& change);
    void Log(const std::string& text);
    // Builds the recorder the settings ask for (ResultsStore, Station, Operator) unless it is the
    // one there; while a run is on, once the run has ended.
    void ApplyResultsStore();
    void ShowResultsMessage(const QString& text);
    // The Record run switch: on asks for the folder and checks it can be written, else it goes off.
    void SetRecording(bool on);
    void RecordingOff();
    // Around every run (the session's hooks): the recording started, refusing the run when it
    // cannot be; then written, and the status bar told where.
    bool StartRecording();
    void EndRecording();
    void StartupStep(const QString& text);

    AppHost& host_;
    std::filesystem::path settingsFile_;
    // The settings as read at start or last stored: storing writes only what changed since, so
    // keys another program wrote meanwhile survive.
    Settings storedSettings_;
    std::filesystem::path appFolder_;
    // Declared before the session so that it outlives the session that holds it; its writer
    // thread posts its messages to this window.
    std::unique_ptr<RunRecorder> recorder_;
    // The settings the recorder was built for (ResultsStore, Station, Operator).
    std::optional<std::array<std::string, 3>> recorderFor_;
    // The Record run switch's part in every run, whoever starts it.
    class RecordSwitch final : public RunParticipant {
      public:
        explicit RecordSwitch(MainForm& form) : form_(form) {}
        bool RunStarting() override { return form_.StartRecording(); }
        void RunEnded(const RunRecord& /*run*/) override { form_.EndRecording(); }

      private:
        MainForm& form_;
    };
    RecordSwitch recordSwitch_{*this};
    Session session_;
    // The running run's recording; after the session, so that it goes first.
    std::unique_ptr<RunRecording> recording_;
    std::filesystem::path recordFolder_;
    std::unique_ptr<DeviceCache> cache_;
    std::string caption_;
    bool debug_ = false;
    bool loading_ = true;
    bool running_ = false;
    bool closeAfterRun_ = false;
    bool terminating_ = false;
    bool quitAsked_ = false;
    bool shutDown_ = false;
    // Where the program started: relative test-set names are taken from there.
    std::filesystem::path startFolder_;
    std::filesystem::path reportFolder_;

    TabForm* tab_ = nullptr;
    TestForm* tests_ = nullptr;
    BlockExeForm* blocks_ = nullptr;
    ButtonForm* buttons_ = nullptr;
    NextStepForm* next_ = nullptr;
    StatForm* stat_ = nullptr;
    IEEEForm* ieeeForm_ = nullptr;
    DeviceForm* deviceForm_ = nullptr;
    CommandDetail* detail_ = nullptr;
    AdvancedStatForm* advanced_ = nullptr;
    SettingForm* setup_ = nullptr;
    CodeGenForm* codeGen_ = nullptr;
    VISARscEditorForm* resourceEditor_ = nullptr;
    ScanForm* scan_ = nullptr;
    HistoryForm* history_ = nullptr;
    AboutForm* about_ = nullptr;
    DiagnosticForm* diagnostic_ = nullptr;
    DiagnosticLog* log_ = nullptr;
    std::function<void(const QString&)> startupStep_;
    bool scanKeptOpen_ = false;
    bool layoutRestored_ = false;
    // The docks follow the window's size until the user moves a separator.
    bool autoArrange_ = false;
    QDockWidget* statDock_ = nullptr;
    QDockWidget* commandDock_ = nullptr;
    QDockWidget* testDock_ = nullptr;
    QDockWidget* blockDock_ = nullptr;
    QDockWidget* buttonDock_ = nullptr;
    QMenu* reportMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    std::array<QAction*, 10> recent_{};
    QAction* recentSeparator_ = nullptr;
    QAction* openAction_ = nullptr;
    QAction* runAction_ = nullptr;
    QAction* stopAction_ = nullptr;
    QAction* nextAction_ = nullptr;
    QAction* stepAction_ = nullptr;
    QAction* simulationAction_ = nullptr;
    std::array<QLabel*, 3> status_{};
    QLabel* resultsStatus_ = nullptr;
    QLabel* recordStatus_ = nullptr;

    RemoteSocketServer server_;
    std::unique_ptr<WinMsgRec> remote_;
    std::string remotePath_;
    QTimer remotePoll_;
};

} // namespace zep::app
