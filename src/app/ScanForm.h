// "VISA scan": the scan's lines as they happen ("SCANNING...", "checking ...", " >> ...") with a
// progress bar over the resources of the pattern being examined.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QListWidget;
class QProgressBar;

namespace zep::app {

class ScanForm : public QDialog {
    Q_OBJECT
  public:
    explicit ScanForm(QWidget* parent = nullptr);

    void ClearLines();
    // Adds a line, selects it and repaints at once.
    void AddLine(const QString& text);
    void SetProgress(int done, int total);
    // While a scan runs the window cannot be closed; afterwards it can.
    void SetScanning(bool scanning);

    QListWidget* ScanList() const { return list_; }
    QProgressBar* Bar() const { return bar_; }

    // Closing waits for the end of a running scan.
    void reject() override;

  private:
    QListWidget* list_;
    QProgressBar* bar_;
    QDialogButtonBox* buttons_;
    bool scanning_ = false;
};

} // namespace zep::app
