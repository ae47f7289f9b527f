// The History window: the runs of the selected test from the results store with their verdicts,
// the trend of one result line (label, unit and place in the test case) across the runs with its
// limits, spread and capability figures, and the report of the run selected. It reads the store when it is
// shown and on Refresh, never at start-up.
#pragma once

#include "results/ResultsLabels.h"
#include "results/StoreConnection.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace zep {
class Session;
}

namespace zep::app {

class PlotView;

class HistoryForm : public QDialog {
    Q_OBJECT
  public:
    enum Column { StartedColumn, StationColumn, OperatorColumn, VerdictColumn, SimulatedColumn, RunIdColumn };
    // The most runs the list shows, the latest.
    static constexpr size_t MaxRuns = 1000;

    explicit HistoryForm(Session& session, QWidget* parent = nullptr);
    ~HistoryForm() override;

    // Reads the runs and labels of the selected test anew from the store the settings name; a store
    // that cannot be read is named (password masked) in the window.
    void Refresh();
    // The trend of the line in that item of Labels(): one label on several lines is several items.
    void ShowTrend(int item);
    // The report of the run in that row of the list.
    void ShowRun(int row);

    QTableWidget* Runs() const { return runs_; }
    QComboBox* Labels() const { return labels_; }
    // Whether runs with simulated answers enter the trend and its figures (off at first).
    QCheckBox* IncludeSimulated() const { return simulated_; }
    PlotView* TrendPlot() const { return plot_; }
    QLabel* Statistics() const { return statistics_; }
    QPlainTextEdit* Report() const { return report_; }
    // Why nothing could be read; hidden when all is well.
    QLabel* Problem() const { return problem_; }
    QLabel* StoreName() const { return store_; }

  private:
    // The store, opened on first need; nullptr with the problem shown.
    StoreConnection* Store();
    // error: something failed (red); else a notice (no run yet).
    void ShowProblem(const QString& text, bool error = true);
    // A failed read: the message shown, and a lost connection opened anew next time.
    void ReadFailed(const StoreError& error);
    void ClearViews();

    Session& session_;
    std::string test_; // the test whose runs are shown
    std::unique_ptr<StoreConnection> db_;
    QLabel* heading_;
    QLabel* store_;
    QPushButton* refresh_;
    QLabel* problem_;
    QTableWidget* runs_;
    QComboBox* labels_;
    QCheckBox* simulated_;
    std::vector<TrendLine> lines_; // behind the items of labels_
    PlotView* plot_;
    QLabel* statistics_;
    QPlainTextEdit* report_;
    bool filling_ = false;
};

} // namespace zep::app
