/*
 * Shows a table of statistics rows above a bar chart of the current row's histogram. AddValues
 * takes each row's cell texts and grey shades from ComputeAdvancedRow and keeps the raw values in
 * values_, so values_[r] always belongs to grid row r. ShowHistogram recomputes the histogram from
 * those raw values whenever the current row changes. Clear empties the grid and values_ together,
 * keeping that match. Each AddValues also resizes the splitter so the grid fits its rows and the
 * plot takes the rest.
 */
#include "app/AdvancedStatForm.h"

#include "app/AppHost.h"
#include "report/Statistics.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLegend>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace zep::app {

namespace {

// The number of captions sets the column count, and columns 3 to 11 are the nine histogram cells
// that the constructor and AddValues address by these fixed indices, so a caption inserted before
// them shifts every histogram column.
const QStringList Captions{QStringLiteral("Name"),     QStringLiteral("Mean"),    QStringLiteral("Min"),
                           QStringLiteral("1"),        QStringLiteral("2"),       QStringLiteral("3"),
                           QStringLiteral("4"),        QStringLiteral("5"),       QStringLiteral("6"),
                           QStringLiteral("7"),        QStringLiteral("8"),       QStringLiteral("9"),
                           QStringLiteral("Max"),      QStringLiteral("5% Perc"), QStringLiteral("Median"),
                           QStringLiteral("95% Perc"), QStringLiteral("StdDev"),  QStringLiteral("-2 Sigma"),
                           QStringLiteral("+2 Sigma")};

} // namespace

AdvancedStatForm::AdvancedStatForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AdvancedStatForm"));
    setWindowTitle(tr("Advanced statistics"));
    auto* layout = new QVBoxLayout(this);
    splitter_ = new QSplitter(Qt::Vertical, this);
    QSplitter* splitter = splitter_;
    grid_ = new QTableWidget(0, static_cast<int>(Captions.size()), splitter);
    grid_->setObjectName(QStringLiteral("StatT"));
    grid_->setHorizontalHeaderLabels(Captions);
    // The tooltip number is c - 2, so column 3 reads "interval 1" and column 11 reads "interval
    // 9".
    for (int c = 3; c <= 11; ++c)
        grid_->horizontalHeaderItem(c)->setToolTip(tr("Histogram interval %1 of 9").arg(c - 2));
    grid_->verticalHeader()->hide();
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A selected row would hide the grey histogram cells: only the cell clicked is marked.
    grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->horizontalHeader()->setMinimumSectionSize(34);
    // The histogram cells share the width the numbers leave.
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    for (int c = 3; c <= 11; ++c)
        grid_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    chart_ = new QChart;
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->legend()->hide();
    chart_->setMargins(QMargins(6, 6, 6, 6));
    view_ = new QChartView(chart_, splitter); // owns the chart
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setMinimumHeight(240);
    splitter->addWidget(grid_);
    splitter->addWidget(view_);
    // Index 1 is the chart view, so any extra height goes to the plot rather than the grid.
    splitter->setStretchFactor(1, 1);
    // These are only starting sizes; each AddValues sets them again from the grid's height.
    splitter->setSizes({130, 400});
    layout->addWidget(splitter, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* clear = buttons->addButton(tr("Clear"), QDialogButtonBox::ResetRole);
    // The grid and values_ are emptied together so row indices keep matching, and
    // ShowHistogram(-1) takes its out-of-range branch and leaves an empty chart with no title.
    connect(clear, &QPushButton::clicked, this, [this] {
        grid_->setRowCount(0);
        values_.clear();
        ShowHistogram(-1);
    });
    // Close only hides the dialog, so its rows and values stay for later AddValues calls.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);
    // The signal passes the new current row first and the lambda takes only that. A row of -1 (no
    // current cell) clears the chart.
    connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row) { ShowHistogram(row); });
    resize(1200, 580);
}

// This forwards to the statistics' rule, so the dialog and the report compute percentiles the same
// way.
double AdvancedStatForm::Percentil(const std::vector<double>& sorted, double percent) {
    return zep::Percentil(sorted, percent);
}

void AdvancedStatForm::AddValues(const QString& name, const std::vector<double>& values,
                                 const std::string& format, const std::string& decimalSymbol) {
    // Besides the cell texts, the row carries a grey level and a white-text flag for each
    // histogram cell. These are indexed c - 3 below.
    const AdvancedStatisticsRow row = ComputeAdvancedRow(FromQt(name), values, format, decimalSymbol);
    const int r = grid_->rowCount();
    grid_->insertRow(r);
    // The values are stored in the same step as the row insert, so index r in values_ matches grid
    // row r.
    values_.push_back(values);
    for (int c = 0; c < static_cast<int>(row.Cells.size()); ++c) {
        auto* item = new QTableWidgetItem(ToQt(row.Cells[static_cast<size_t>(c)]));
        if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // c - 3 maps column 3 to shade index 0 and column 11 to shade index 8.
        if (c >= 3 && c <= 11) {
            const int grey = row.Grey[static_cast<size_t>(c - 3)];
            item->setBackground(QColor(grey, grey, grey));
            item->setForeground(row.WhiteText[static_cast<size_t>(c - 3)] ? Qt::white : Qt::black);
            item->setTextAlignment(Qt::AlignCenter);
        }
        grid_->setItem(r, c, item);
    }
    // The grid as tall as its rows (up to a point), the plot below takes the rest.
    // The numbers in the lines' formats may need more than the window's width: room for the
    // scroll bar below the rows.
    const int rows = grid_->horizontalHeader()->sizeHint().height() + 2 * grid_->frameWidth() + 4 +
                     grid_->verticalHeader()->length() + grid_->horizontalScrollBar()->sizeHint().height();
    grid_->setMinimumHeight(std::min(rows, 240));
    const QList<int> sizes = splitter_->sizes();
    // Before the splitter is laid out its sizes may sum to zero, and 480 is used in its place.
    const int total = sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : 480;
    const int top = std::min(rows, 240);
    // The plot keeps at least 200 pixels. With a total of 480 and top = 137, it gets 343.
    splitter_->setSizes({top, std::max(total - top, 200)});
    // Making the new row current can also fire currentCellChanged. The call below draws its
    // histogram in any case.
    grid_->setCurrentCell(r, 0);
    ShowHistogram(r);
}

void AdvancedStatForm::ShowHistogram(int row) {
    // The old series and axes go before each redraw. The axes are deleted by hand because
    // removeAxis hands their ownership back to the caller.
    chart_->removeAllSeries();
    for (QAbstractAxis* axis : chart_->axes()) {
        chart_->removeAxis(axis);
        delete axis;
    }
    if (row < 0 || static_cast<size_t>(row) >= values_.size()) {
        chart_->setTitle(QString());
        return;
    }
    const auto& values = values_[static_cast<size_t>(row)];
    const Histogram histogram = ComputeHistogram(values);
    // The title takes the row's name from column 0 of the grid.
    chart_->setTitle(tr("Histogram of %1 (%2 values)").arg(grid_->item(row, 0)->text()).arg(values.size()));
    auto* set = new QBarSet(tr("Count"));
    set->setColor(QColor(0x64, 0x74, 0x8B));
    QStringList categories;
    int largest = 0;
    for (size_t i = 0; i < histogram.Counts.size(); ++i) {
        *set << histogram.Counts[i];
        largest = std::max(largest, histogram.Counts[i]);
        // Each category label is the lower edge of its interval. For example, Lowest = 2, Width =
        // 0.5 and i = 3 give 3.5, printed with up to five significant digits.
        const double from = histogram.Lowest + histogram.Width * static_cast<double>(i);
        categories << QString::number(from, 'g', 5);
    }
    auto* series = new QBarSeries;
    series->append(set);
    series->setBarWidth(0.9);
    chart_->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    x->setTitleText(tr("Interval from"));
    auto* y = new QValueAxis;
    // The upper bound is at least 1, so a histogram whose counts are all zero still gets a valid
    // range.
    y->setRange(0, std::max(1, largest));
    y->setLabelFormat(QStringLiteral("%d"));
    // Ticks are min(largest, 10) + 1, but never fewer than 2. So largest = 4 gives 5 ticks (0 to
    // 4), largest = 30 gives 11, and largest = 0 gives 2.
    y->setTickCount(std::min(largest, 10) + 1 > 2 ? std::min(largest, 10) + 1 : 2);
    y->setTitleText(tr("Count"));
    // The axes are added to the chart before the series attaches to them.
    chart_->addAxis(x, Qt::AlignBottom);
    chart_->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
}

} // namespace zep::app
