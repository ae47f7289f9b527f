// The graph window's plot: a line plot of one or more series with the limits drawn as dashed
// lines, zoom by dragging a rectangle or with the wheel, a notice in its place when there is
// nothing to plot, and export of the picture.
#pragma once

#include "session/LinePlots.h"

#include <QChartView>
#include <QWidget>

class QChart;
class QLabel;
class QStackedLayout;

namespace zep::app {

class ZoomChartView : public QChartView {
    Q_OBJECT
  public:
    using QChartView::QChartView;

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

class PlotView : public QWidget {
    Q_OBJECT
  public:
    explicit PlotView(QWidget* parent = nullptr);

    void SetPlot(const LinePlot& plot);
    const LinePlot& Plot() const { return plot_; }
    void ResetZoom();
    // The plot as a picture; false when it could not be written.
    bool SavePng(const QString& path) const;

    QChart* Chart() const { return chart_; }
    QLabel* Notice() const { return notice_; }

  private:
    LinePlot plot_;
    QStackedLayout* stack_;
    ZoomChartView* view_;
    QChart* chart_;
    QLabel* notice_;
};

} // namespace zep::app
