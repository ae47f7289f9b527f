// "VISA scan": the scan's lines as they happen ("SCANNING...", "checking ...", " >> ...") with a
// progress bar over the searches of the scan and the resources each found, and at its end the
// instruments found (resource, identification, options, as zep-cli scan lists them).
#pragma once

#include "instio/AvailableInstrument.h"

#include <QDialog>

#include <vector>

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QTableWidget;

namespace zep::app {

class ScanForm : public QDialog {
    Q_OBJECT
  public:
    explicit ScanForm(QWidget* parent = nullptr);

    // The searches the next scan makes (servers x resource patterns; 0 when not known): the bar's
    // length.
    void PlanSearches(int searches);
    void ClearLines();
    // Adds a line, selects it and repaints at once.
    void AddLine(const QString& text);
    // Resource done of the total the running search found is being probed.
    void SetProgress(int done, int total);
    // The running search has probed all its resources.
    void SearchDone();
    // While a scan runs the window cannot be closed; afterwards it can.
    void SetScanning(bool scanning);
    // The list the scan made; entries without a resource (nothing found) are left out.
    void ShowFound(const std::vector<AvailableInstrument>& instruments);

    QListWidget* ScanList() const { return list_; }
    QProgressBar* Bar() const { return bar_; }
    QTableWidget* FoundList() const { return found_; }
    QLabel* FoundCaption() const { return foundCaption_; }

    // Closing waits for the end of a running scan.
    void reject() override;

  private:
    void ShowProgress();

    QListWidget* list_;
    QProgressBar* bar_;
    QLabel* foundCaption_;
    QTableWidget* found_;
    QDialogButtonBox* buttons_;
    bool scanning_ = false;
    int searches_ = 0;     // planned
    int searchesDone_ = 0; // complete
    int probedBefore_ = 0; // resources of the complete searches
    int done_ = 0;         // of the running search
    int total_ = 0;
};

} // namespace zep::app
