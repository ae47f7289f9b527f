// The command detail window of one command line: what was sent and answered, the plots of its
// values and execution times, its statistics, the advanced statistics, and export of the plots.
#pragma once

#include <QDialog>

#include <vector>

class QLabel;
class QTabWidget;

namespace zep {
class Session;
}

namespace zep::app {

class PlotView;

class CommandDetail : public QDialog {
    Q_OBJECT
  public:
    CommandDetail(Session& session, QWidget* parent = nullptr);

    void ShowCommandDetail(int lineIndex);
    int Line() const { return line_; }

    // Writes the plot of the current page; false when it could not be written.
    bool ExportPng(const QString& path);
    bool ExportCsv(const QString& path);

    PlotView* ValuePlot() const { return values_; }
    PlotView* TimingPlot() const { return times_; }
    QTabWidget* Pages() const { return pages_; }
    QLabel* StatisticsText() const { return statistics_; }

  signals:
    // The line's value history as numbers, for the advanced statistics window: the row's name and
    // the number format of the line's values.
    void AdvancedRequested(const QString& name, const std::vector<double>& values, const QString& format);

  private:
    PlotView* CurrentPlot() const;

    Session& session_;
    int line_ = -1;
    QLabel* heading_;
    QLabel* facts_;
    QTabWidget* pages_;
    PlotView* values_;
    PlotView* times_;
    QLabel* statistics_;
};

} // namespace zep::app
