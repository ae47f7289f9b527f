#include "AppTestSupport.h"

#include "app/BlockExeForm.h"
#include "app/StatForm.h"
#include "app/TestForm.h"
#include "remote/RemoteSocket.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zep::test {

namespace fs = std::filesystem;

namespace {
std::atomic<int> homes{0};
}

AppHome::AppHome() {
    dir_ = fs::temp_directory_path() /
           ("zep_app_" + std::to_string(::getpid()) + "_" + std::to_string(homes.fetch_add(1)));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteSettings("");
    qputenv("ZEP_SETTINGS", QByteArray::fromStdString(Settings().string()));
    qputenv("ZEP_REGISTRY", QByteArray::fromStdString((dir_ / "cache.ini").string()));
    qputenv("ZEP_REMOTE_SOCKET", QByteArray::fromStdString(SocketPath()));
    qputenv("ZEP_VISA", "builtin");
    qputenv("ZEP_STATE_DIR", QByteArray::fromStdString((dir_ / "state").string()));
    // The default results store and its spool in the home, never in the user's data folder.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir_ / "data").string()));
    log_ = std::make_unique<DiagnosticLog>(dir_ / "state");
}

AppHome::~AppHome() {
    window_.reset();
    host_.reset();
    simulator_.Stop();
    std::error_code error;
    fs::remove_all(dir_, error);
}

void AppHome::WriteSettings(const std::string& text) const {
    std::ofstream(Settings(), std::ios::binary) << text;
}

std::string AppHome::ReadSettings() const {
    std::ifstream in(Settings(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path AppHome::CopyTestSet(const std::string& folder) const {
    const fs::path target = dir_ / folder;
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(fs::path(ZEP_FIXTURES_DIR) / "app"))
        fs::copy_file(entry.path(), target / entry.path().filename(), fs::copy_options::overwrite_existing);
    return target / "AppTests.ZEP_SET";
}

bool AppHome::StartInstsim(const std::string& bench) {
    if (!simulator_.Start(ZEP_INSTSIM_PATH, {"--config", bench, "--portmap-port", "0"}, 120)) return false;
    std::ofstream cache(dir_ / "cache.ini");
    cache << "[SOFTWARE\\Veltmark\\VISADeviceCache]\n";
    int n = 0;
    for (const auto& [resource, identification] : simulator_.Resources())
        if (resource.ends_with("::SOCKET")) cache << "DEVICE" << ++n << "=" << resource << "\n";
    cache << "SERVER1=localhost\n";
    return true;
}

app::MainForm& AppHome::Start(const QStringList& arguments) {
    host_ = std::make_unique<app::AppHost>();
    window_ = std::make_unique<app::MainForm>(*host_, Settings(), dir_);
    window_->SetDiagnosticLog(log_.get());
    window_->Load(arguments);
    return *window_;
}

void AppHome::Close() {
    if (window_) window_->close();
}

namespace {

void WhenModal(std::function<void(QWidget*)> act, int triesLeft = 1000) {
    QTimer::singleShot(10, QCoreApplication::instance(), [act = std::move(act), triesLeft]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (triesLeft > 0) WhenModal(std::move(act), triesLeft - 1);
            return;
        }
        act(modal);
    });
}

} // namespace

std::shared_ptr<SeenDialog> AnswerMessageBox(QMessageBox::StandardButton button) {
    auto seen = std::make_shared<SeenDialog>();
    WhenModal([seen, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        seen->Title = box->windowTitle();
        seen->Text = box->text();
        seen->Seen = true;
        if (QAbstractButton* pressed = box->button(button))
            pressed->click();
        else
            box->reject();
    });
    return seen;
}

std::shared_ptr<SeenDialog> AnswerInputDialog(const QString& answer) {
    auto seen = std::make_shared<SeenDialog>();
    WhenModal([seen, answer](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog) return;
        seen->Title = dialog->windowTitle();
        seen->Text = dialog->labelText();
        seen->Seen = true;
        dialog->setTextValue(answer);
        dialog->accept();
    });
    return seen;
}

std::shared_ptr<SeenDialog> CancelInputDialog() {
    auto seen = std::make_shared<SeenDialog>();
    WhenModal([seen](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog) return;
        seen->Title = dialog->windowTitle();
        seen->Text = dialog->labelText();
        seen->Seen = true;
        dialog->reject();
    });
    return seen;
}

void ClickTestEntry(app::MainForm& window, const QString& text) {
    const auto items = window.Tests()->Tests()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    if (items.isEmpty()) qFatal("no test entry %s", qPrintable(text));
    QTreeWidget* tree = window.Tests()->Tests();
    tree->scrollToItem(items.first());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(items.first()).center());
}

QPushButton* FindBlockButton(app::MainForm& window, const QString& caption) {
    const auto& blocks = window.GetSession().Model().Blocks;
    for (size_t b = 0; b < blocks.size(); ++b)
        if (QString::fromStdString(blocks[b].Caption) == caption)
            return window.Blocks()->Button(static_cast<int>(b));
    return nullptr;
}

void ClickGridCell(QTableWidget* grid, int row, int column) {
    QTableWidgetItem* item = grid->item(row, column);
    if (!item) qFatal("no cell %d, %d", row, column);
    grid->scrollToItem(item);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(item).center());
}

void ClickGridCell(QTableView* view, int row, int column) {
    const QModelIndex index = view->model()->index(row, column);
    if (!index.isValid()) qFatal("no cell %d, %d", row, column);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

int LineByLabel(app::MainForm& window, const std::string& label) {
    const auto& commands = window.GetSession().Model().Commands;
    for (size_t i = 0; i < commands.size(); ++i)
        if (commands[i].Label == label) return static_cast<int>(i);
    return -1;
}

app::MainForm& StartPanelsCase(AppHome& home) {
    if (!home.StartInstsim(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH"))
        qFatal("zep-instsim did not start");
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    window.Tests()->SelectGroup(2);
    ClickTestEntry(window, QStringLiteral("Generator and sensor with an instrument error"));
    window.Instruments()->DevControl(2)->setChecked(false);
    return window;
}

void WhileRunning(std::function<bool()> check, int timeoutMs, QObject* owner) {
    // Owned by the owner or else the application, so a timer still pending when the test ends is
    // not leaked.
    auto* timer = new QTimer(owner ? owner : QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, check = std::move(check), clock, timeoutMs] {
        if (check() || clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}

RemotePeer::~RemotePeer() {
    if (fd_ >= 0) ::close(fd_);
}

bool RemotePeer::Connect(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // The greeting (dwData 0) carries this connection's handle.
    return WaitUntil([this] {
        Read();
        return handle_ != 0;
    });
}

void RemotePeer::Send(const std::string& text) {
    const std::string frame = RemoteFrame(RemoteTextData, text);
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else
            QTest::qWait(1);
    }
}

void RemotePeer::Read() {
    char buffer[65536];
    while (true) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in_.append(buffer, static_cast<size_t>(n));
    }
    bool bad = false;
    while (auto frame = TakeRemoteFrame(in_, bad)) {
        if (frame->first == RemoteHandleData)
            handle_ = std::strtoull(frame->second.c_str(), nullptr, 10);
        else if (frame->first == RemoteTextData)
            replies_.push_back(frame->second);
    }
}

bool RemotePeer::WaitForReply(const std::string& text, int timeoutMs) {
    return WaitUntil(
        [this, &text] {
            Read();
            for (const auto& reply : replies_)
                if (reply == text) return true;
            return false;
        },
        timeoutMs);
}

} // namespace zep::test
