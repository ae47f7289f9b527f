// What the application tests share: a temporary home for one application (settings file, device
// cache, remote socket, VISA choice), the simulator behind it, answers to the modal dialogs the
// application opens, and a remote-control peer on the real socket.
#pragma once

#include "InstsimProcess.h"
#include "app/AppHost.h"
#include "app/MainForm.h"
#include "session/SupportInfo.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zep::test {

class AppHome {
  public:
    AppHome();
    ~AppHome();
    AppHome(const AppHome&) = delete;
    AppHome& operator=(const AppHome&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }
    std::filesystem::path Settings() const { return dir_ / "ZEP_INIT.INI"; }
    std::string SocketPath() const { return (dir_ / "remote.sock").string(); }
    void WriteSettings(const std::string& text) const;
    std::string ReadSettings() const;
    // Copies the application test set (tests/fixtures/app) into the home; returns the set's path.
    std::filesystem::path CopyTestSet(const std::string& folder = "set") const;

    // Starts zep-instsim with a bench and lists its raw-socket resources in the device cache.
    bool StartInstsim(const std::string& bench);
    // Ends zep-instsim now: its instruments vanish in the middle of whatever they were doing.
    void KillInstsim() { simulator_.Stop(); }

    // The main window over a fresh host, through its start-up sequence.
    app::MainForm& Start(const QStringList& arguments = {});
    app::MainForm& Window() { return *window_; }
    // The diagnostic log of the home's state folder, which the window writes to.
    DiagnosticLog& Log() { return *log_; }
    // Closes the window as the user does (the shutdown sequence runs).
    void Close();

  private:
    std::filesystem::path dir_;
    std::unique_ptr<DiagnosticLog> log_;
    std::unique_ptr<app::AppHost> host_;
    std::unique_ptr<app::MainForm> window_;
    InstsimProcess simulator_;
};

// Answers the next modal dialog when it opens: a message box with the button, an input box with
// the text. The dialog's title and text are kept for the test to look at.
struct SeenDialog {
    QString Title;
    QString Text;
    bool Seen = false;
};
std::shared_ptr<SeenDialog> AnswerMessageBox(QMessageBox::StandardButton button);
std::shared_ptr<SeenDialog> AnswerInputDialog(const QString& answer);
// Cancels the next input box.
std::shared_ptr<SeenDialog> CancelInputDialog();

// Clicks the test-list entry of that text (the group that lists it selected before).
void ClickTestEntry(app::MainForm& window, const QString& text);
// The button of the block with that caption; nullptr when there is none.
QPushButton* FindBlockButton(app::MainForm& window, const QString& caption);
// Clicks the cell as the user does.
void ClickGridCell(QTableWidget* grid, int row, int column);
void ClickGridCell(QTableView* view, int row, int column);
// The first command line with that label; -1 when there is none.
int LineByLabel(app::MainForm& window, const std::string& label);
// The panels' test case (fixture Panels) loaded against the example bench in zep-instsim, with the
// analyser left out.
app::MainForm& StartPanelsCase(AppHome& home);

// Calls check every few milliseconds from the event loop (also while a block runs) until it
// returns true or timeoutMs pass. With an owner (the window whose run it watches) it stops when
// the owner goes, so a check that was still waiting cannot reach into the next test.
void WhileRunning(std::function<bool()> check, int timeoutMs = 20000, QObject* owner = nullptr);

// Processes events until the condition holds; false when it does not within timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// A remote-control peer: connects to the socket, keeps its handle from the greeting, sends texts
// and collects the replies.
class RemotePeer {
  public:
    ~RemotePeer();
    bool Connect(const std::string& path);
    void Send(const std::string& text);
    // Reads what arrived without waiting.
    void Read();
    std::uint64_t Handle() const { return handle_; }
    const std::vector<std::string>& Replies() const { return replies_; }
    void ClearReplies() { replies_.clear(); }
    // Processes events until a reply equal to text has arrived.
    bool WaitForReply(const std::string& text, int timeoutMs = 20000);

  private:
    int fd_ = -1;
    std::string in_;
    std::uint64_t handle_ = 0;
    std::vector<std::string> replies_;
};

} // namespace zep::test
