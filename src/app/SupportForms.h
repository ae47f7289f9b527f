// The support windows: the about window with the facts a support request needs and a button that
// copies them, the diagnostic log viewer (also the report window after a crash), and the splash
// shown while start-up takes longer than a moment.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QSplashScreen;

namespace zep {
class DiagnosticLog;
class Session;
} // namespace zep

namespace zep::app {

class AboutForm : public QDialog {
    Q_OBJECT
  public:
    // settingsFile and logFile are shown among the facts.
    AboutForm(Session& session, const QString& settingsFile, const QString& logFile,
              QWidget* parent = nullptr);

    // Version, build, Qt, VISA, system and files, one fact per line.
    QString SupportText() const { return support_; }
    void CopySupportText();

  private:
    QString support_;
};

class DiagnosticForm : public QDialog {
    Q_OBJECT
  public:
    // crashReport: the window after a start that found the last run ended abnormally.
    DiagnosticForm(DiagnosticLog& log, bool crashReport, QWidget* parent = nullptr);

    void Reload();
    void CopyLog();
    QPlainTextEdit* Text() const { return text_; }
    bool CrashReport() const { return crashReport_; }

  private:
    DiagnosticLog& log_;
    bool crashReport_;
    QPlainTextEdit* text_;
};

// Shows a splash once start-up has taken longer than thresholdMs, at its next step.
class StartupSplash {
  public:
    explicit StartupSplash(int thresholdMs = 300);
    ~StartupSplash();
    void Step(const QString& text);
    void Finish(QWidget* window);
    bool Shown() const { return splash_ != nullptr; }
    QSplashScreen* Splash() const { return splash_.get(); }

  private:
    QElapsedTimer clock_;
    int thresholdMs_;
    std::unique_ptr<QSplashScreen> splash_;
};

} // namespace zep::app
