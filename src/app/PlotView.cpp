/*
 * Draws a LinePlot into a chart, or shows a centred notice in its place when the plot is empty,
 * switching between the two through a stacked layout. SetPlot rebuilds the chart from scratch on
 * every call: it drops all series and axes, adds one coloured line per series and one dashed red
 * line per limit, and then sets the axis ranges from the points and limits. ZoomChartView adds
 * zooming by wheel to the view's rubber-band zoom, and ResetZoom undoes both.
 */
#include "app/PlotView.h"

#include "app/AppHost.h"

#include <QChart>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QScatterSeries>
#include <QStackedLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace zep::app {

namespace {

// Series take these colours in turn, starting over after the last.
const QColor SeriesColours[] = {QColor(0x25, 0x63, 0xEB), QColor(0xD9, 0x77, 0x06), QColor(0x05, 0x96, 0x69),
                                QColor(0x7C, 0x3A, 0xED), QColor(0xDB, 0x27, 0x77)};

// Range of the values with a margin, so that points and limits do not sit on the frame.
std::pair<double, double> Padded(double low, double high) {
    // Bounds left infinite, as when there are no points, give the range 0 to 1.
    if (!std::isfinite(low) || !std::isfinite(high)) return {0, 1};
    // A flat range widens by 5% of its value each way, at least 0.5: a constant 20 gives 19 to 21,
    // a constant 0 gives -0.5 to 0.5. Otherwise 8% of the span goes on each side: 0 to 10 gives
    // -0.8 to 10.8.
    if (high - low < 1e-12) {
        const double half = std::max(std::abs(low) * 0.05, 0.5);
        return {low - half, high + half};
    }
    const double margin = (high - low) * 0.08;
    return {low - margin, high + margin};
}

} // namespace

void ZoomChartView::wheelEvent(QWheelEvent* event) {
    if (!chart()) return;
    // Wheel up zooms in by 1.25 and down by 0.8; since 1.25 × 0.8 = 1, one notch each way returns
    // to the same scale.
    chart()->zoom(event->angleDelta().y() > 0 ? 1.25 : 0.8);
    event->accept();
}

PlotView::PlotView(QWidget* parent) : QWidget(parent) {
    stack_ = new QStackedLayout(this);
    chart_ = new QChart;
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(6, 6, 6, 6));
    view_ = new ZoomChartView(chart_, this); // the view owns the chart
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setRubberBand(QChartView::RectangleRubberBand);
    view_->setToolTip(tr("Drag a rectangle to zoom in, use the wheel to zoom, right-click to zoom out"));
    notice_ = new QLabel(this);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 11pt; background: white;"));
    stack_->addWidget(view_);
    stack_->addWidget(notice_);
}

void PlotView::SetPlot(const LinePlot& plot) {
    plot_ = plot;
    chart_->removeAllSeries();
    // removeAxis only detaches an axis, so each one is deleted here; otherwise repeated plots
    // would leave old axes behind.
    for (QAbstractAxis* axis : chart_->axes()) {
        chart_->removeAxis(axis);
        delete axis;
    }
    // An empty plot shows its Notice text and leaves the chart without series or axes.
    if (plot.Empty()) {
        notice_->setText(ToQt(plot.Notice));
        stack_->setCurrentWidget(notice_);
        return;
    }
    stack_->setCurrentWidget(view_);
    chart_->setTitle(ToQt(plot.Title));
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setTitleText(ToQt(plot.XCaption));
    y->setTitleText(ToQt(plot.YCaption));
    chart_->addAxis(x, Qt::AlignBottom);
    chart_->addAxis(y, Qt::AlignLeft);

    // The bounds start inverted so that the first point sets both ends.
    double xLow = INFINITY, xHigh = -INFINITY, yLow = INFINITY, yHigh = -INFINITY;
    size_t colour = 0;
    for (const auto& series : plot.Series) {
        auto* line = new QLineSeries;
        line->setName(ToQt(series.Name));
        line->setPen(QPen(SeriesColours[colour % std::size(SeriesColours)], 2));
        // Point markers are drawn only for series of at most 60 points.
        line->setPointsVisible(series.Y.size() <= 60);
        // Points pair by index; the longer of X and Y is cut to the length of the shorter.
        for (size_t i = 0; i < series.X.size() && i < series.Y.size(); ++i) {
            line->append(series.X[i], series.Y[i]);
            xLow = std::min(xLow, series.X[i]);
            xHigh = std::max(xHigh, series.X[i]);
            yLow = std::min(yLow, series.Y[i]);
            yHigh = std::max(yHigh, series.Y[i]);
        }
        chart_->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
        ++colour;
    }
    // All points at a single x widen to ±1 around it, so the axis and the limit lines have a
    // width.
    if (xLow == xHigh) {
        xLow -= 1;
        xHigh += 1;
    }
    // Limit lines span the x range fixed above, and they widen the y range so that a limit outside
    // the data still shows.
    auto addLimit = [&](double value, const QString& name) {
        auto* limit = new QLineSeries;
        limit->setName(name);
        limit->setPen(QPen(QColor(0xDC, 0x26, 0x26), 1.5, Qt::DashLine));
        limit->append(xLow, value);
        limit->append(xHigh, value);
        chart_->addSeries(limit);
        limit->attachAxis(x);
        limit->attachAxis(y);
        yLow = std::min(yLow, value);
        yHigh = std::max(yHigh, value);
    };
    if (plot.Limits.Lower) addLimit(*plot.Limits.Lower, tr("Lower limit"));
    if (plot.Limits.Upper) addLimit(*plot.Limits.Upper, tr("Upper limit"));
    x->setRange(xLow, xHigh);
    const auto [low, high] = Padded(yLow, yHigh);
    y->setRange(low, high);
    // applyNiceNumbers can widen both ranges further to reach round tick values.
    x->applyNiceNumbers();
    y->applyNiceNumbers();
    // Measurement numbers are whole numbers.
    if (plot.XCaption != "Sample") x->setLabelFormat(QStringLiteral("%d"));
    // The legend shows only when there are lines to tell apart: several series or any limit.
    chart_->legend()->setVisible(plot.Series.size() > 1 || plot.Limits.Any());
}

void PlotView::ResetZoom() {
    chart_->zoomReset();
}

bool PlotView::SavePng(const QString& path) const {
    // grab renders the view at its current zoom; save returns false when the file cannot be
    // written.
    return const_cast<ZoomChartView*>(view_)->grab().save(path, "PNG");
}

} // namespace zep::app
