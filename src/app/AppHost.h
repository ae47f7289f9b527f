// The host of the desktop application: Qt message and input boxes, the Qt event loop for the
// waits of a run, the core's timers fired from a Qt timer, the system clipboard, and the views of a
// run handed on to the windows as signals.
#pragma once

#include "host/Host.h"
#include "host/TimerQueue.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

namespace zep::app {

class AppHost : public QObject, public Host, public HostView {
    Q_OBJECT
  public:
    explicit AppHost(QObject* parent = nullptr);

    // Boxes open over this window (the main window once it exists).
    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }

    int MessageBox(std::string_view text, int style, std::string_view title) override;
    std::optional<std::string> InputBox(std::string_view prompt, std::string_view title,
                                        std::string_view defaultAnswer) override;
    void ProcessEvents() override;
    void DeliverPendingStop() override;
    void Pause(HostTime duration) override;
    HostTime Now() const override;
    TimerId StartTimer(HostTime delay, TimerCallback callback) override;
    void CancelTimer(TimerId id) override;
    void SetClipboardRtf(std::string_view rtf) override;
    void SetClipboardText(std::string_view text) override;
    HostView& View() override { return *this; }

    void BlockStatus(int blockIndex, std::string_view state) override;
    void MarkCommand(int lineIndex) override;
    void NextStep(std::string_view text) override;
    void ClearScanLines() override;
    void ScanLine(std::string_view text) override;
    void Indicator(ViewIndicator which, bool on) override;
    void Progress(ProgressKind kind, std::string_view what, int done, int total) override;
    void RunFinished(Verdict verdict) override;
    void TestCaseReloaded() override;

  signals:
    void BlockStatusChanged(int blockIndex, const QString& state);
    void CommandMarked(int lineIndex);
    void NextStepShown(const QString& text);
    void ScanCleared();
    void ScanLineAdded(const QString& text);
    void IndicatorChanged(zep::ViewIndicator which, bool on);
    void ProgressChanged(zep::ProgressKind kind, const QString& what, int done, int total);
    void RunEnded(zep::Verdict verdict);
    void TestCaseReloadedFromDisk();

  private:
    void ScheduleTimers();
    void FireTimers();

    QWidget* dialogParent_ = nullptr;
    TimerQueue timers_;
    QTimer pump_; // due when the next core timer is
};

QString ToQt(std::string_view text);
std::string FromQt(const QString& text);

} // namespace zep::app
