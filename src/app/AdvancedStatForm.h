// The advanced statistics window: one row per series with mean, minimum, a 9-interval histogram
// in grey cells, maximum, percentiles, median, standard deviation and the two-sigma band, and a
// histogram plot of the selected row.
#pragma once

#include <QDialog>

#include <string>
#include <string_view>
#include <vector>

class QChart;
class QChartView;
class QSplitter;
class QTableWidget;

namespace zep::app {

class AdvancedStatForm : public QDialog {
    Q_OBJECT
  public:
    explicit AdvancedStatForm(QWidget* parent = nullptr);

    // Appends a row for the values, its numbers in the number format given, and selects it.
    void AddValues(const QString& name, const std::vector<double>& values,
                   const std::string& format = "#0.000", const std::string& decimalSymbol = ".");
    // The percentile of sorted values (the statistics' rule).
    static double Percentil(const std::vector<double>& sorted, double percent);

    QTableWidget* StatT() const { return grid_; }
    QChart* HistogramChart() const { return chart_; }

  private:
    void ShowHistogram(int row);

    QSplitter* splitter_;
    QTableWidget* grid_;
    QChartView* view_;
    QChart* chart_;
    std::vector<std::vector<double>> values_; // per row
};

} // namespace zep::app
