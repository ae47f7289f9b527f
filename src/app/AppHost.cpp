/*
 * Implements the core's Host and HostView on top of Qt. Message and input boxes run modally
 * through exec over dialogParent_. The core's timers live in a TimerQueue, and a single-shot
 * QTimer, pump_, is re-armed after every start, cancel and firing so it goes off when the earliest
 * timer is due. Every view call is re-emitted as a Qt signal with its text turned into a QString.
 * Text crosses between core and Qt as UTF-8 through ToQt and FromQt.
 */
#include "app/AppHost.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include <chrono>

namespace zep::app {

QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) {
    return text.toUtf8().toStdString();
}

AppHost::AppHost(QObject* parent) : QObject(parent) {
    // Single-shot, because ScheduleTimers re-arms it after each FireTimers for whichever timer is
    // due next.
    pump_.setSingleShot(true);
    pump_.setTimerType(Qt::PreciseTimer);
    connect(&pump_, &QTimer::timeout, this, [this] { FireTimers(); });
}

int AppHost::MessageBox(std::string_view text, int style, std::string_view title) {
    QMessageBox box(dialogParent_);
    box.setWindowTitle(ToQt(title));
    box.setText(ToQt(text));
    // The bits under 0x70 pick the icon and the bits under 0x0F pick the buttons. A style matching
    // no icon case shows no icon.
    switch (style & 0x70) {
    case MsgStyle::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case MsgStyle::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case MsgStyle::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgStyle::Information:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    if ((style & 0x0F) == MsgStyle::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int pressed = box.exec();
    switch (pressed) {
    case QMessageBox::Yes:
        return MsgAnswer::Yes;
    case QMessageBox::No:
        return MsgAnswer::No;
    case QMessageBox::Ok:
        return MsgAnswer::Ok;
    default:
        // Any other result, such as closing the box without a button, counts as No for a Yes/No
        // box and Ok otherwise.
        return (style & 0x0F) == MsgStyle::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
    }
}

std::optional<std::string> AppHost::InputBox(std::string_view prompt, std::string_view title,
                                             std::string_view defaultAnswer) {
    QInputDialog dialog(dialogParent_);
    dialog.setWindowTitle(ToQt(title));
    dialog.setLabelText(ToQt(prompt));
    dialog.setTextValue(ToQt(defaultAnswer));
    dialog.setInputMode(QInputDialog::TextInput);
    // A cancelled dialog gives nullopt, so the caller can tell it apart from an accepted empty
    // answer.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return FromQt(dialog.textValue());
}

void AppHost::ProcessEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Timers are fired after the event pass, so any that came due run now even if the pump's
    // timeout has not been delivered yet.
    FireTimers();
}

void AppHost::DeliverPendingStop() {
    // The stop button and Esc are events in the queue.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void AppHost::Pause(HostTime duration) {
    // Wait in the event loop, so clicks, remote messages and timers are taken as they come.
    PauseInRounds(*this, timers_, duration, [](HostTime wait) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        // The wait is truncated to whole milliseconds, so a round under 1 ms returns at once.
        if (ms <= 0) return;
        QEventLoop loop;
        // A nested event loop runs until the single shot quits it, so events and the pump keep
        // being handled during the wait.
        QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    });
}

HostTime AppHost::Now() const {
    // The steady clock is used so that changes to the wall clock do not shift timer due times.
    return std::chrono::duration_cast<HostTime>(std::chrono::steady_clock::now().time_since_epoch());
}

TimerId AppHost::StartTimer(HostTime delay, TimerCallback callback) {
    const TimerId id = timers_.Start(Now(), delay, std::move(callback));
    ScheduleTimers();
    return id;
}

void AppHost::CancelTimer(TimerId id) {
    timers_.Cancel(id);
    ScheduleTimers();
}

void AppHost::ScheduleTimers() {
    const auto due = timers_.NextDue();
    if (!due) {
        pump_.stop();
        return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Now()).count();
    // An overdue timer gives a negative remainder, which is clamped to 0 so the pump fires on the
    // next pass of the event loop.
    pump_.start(static_cast<int>(std::max<long long>(0, ms)));
}

void AppHost::FireTimers() {
    timers_.FireDue(Now());
    ScheduleTimers();
}

void AppHost::SetClipboardRtf(std::string_view rtf) {
    // The clipboard takes ownership of this QMimeData. The same bytes go under both RTF MIME
    // types.
    auto* data = new QMimeData;
    const QByteArray bytes(rtf.data(), static_cast<qsizetype>(rtf.size()));
    data->setData("text/rtf", bytes);
    data->setData("application/rtf", bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

void AppHost::SetClipboardText(std::string_view text) {
    QGuiApplication::clipboard()->setText(ToQt(text));
}

// Each view call below only converts its text and emits the matching signal for the windows to
// connect to.
void AppHost::BlockStatus(int blockIndex, std::string_view state) {
    emit BlockStatusChanged(blockIndex, ToQt(state));
}
void AppHost::MarkCommand(int lineIndex) {
    emit CommandMarked(lineIndex);
}
void AppHost::NextStep(std::string_view text) {
    emit NextStepShown(ToQt(text));
}
void AppHost::ClearScanLines() {
    emit ScanCleared();
}
void AppHost::ScanLine(std::string_view text) {
    emit ScanLineAdded(ToQt(text));
}
void AppHost::Indicator(ViewIndicator which, bool on) {
    emit IndicatorChanged(which, on);
}
void AppHost::Progress(ProgressKind kind, std::string_view what, int done, int total) {
    emit ProgressChanged(kind, ToQt(what), done, total);
}
void AppHost::RunFinished(Verdict verdict) {
    emit RunEnded(verdict);
}
void AppHost::TestCaseReloaded() {
    emit TestCaseReloadedFromDisk();
}

} // namespace zep::app
