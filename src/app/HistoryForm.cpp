#include "app/HistoryForm.h"

#include "app/AppHost.h"
#include "app/Colours.h"
#include "app/PlotView.h"
#include "results/Capability.h"
#include "results/ResultsLabels.h"
#include "results/ResultsQuery.h"
#include "results/ResultsSchema.h"
#include "results/ResultsText.h"
#include "results/StoreLocation.h"
#include "session/Session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace zep::app {

namespace {

// Reading waits at most this long for a server, so the window never hangs on one that is away.
constexpr int ConnectSeconds = 5;

const QString ProblemStyle = QStringLiteral("QLabel { color: #991b1b; background: #fee2e2; border: 1px solid "
                                            "#fca5a5; border-radius: 4px; padding: 6px; }");
const QString NoticeStyle = QStringLiteral("QLabel { color: #1f2937; background: #f3f4f6; border: 1px solid "
                                           "#d1d5db; border-radius: 4px; padding: 6px; }");

// The wait cursor while the store is read, taken back however the reading ends.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

QString LocalTime(const std::string& utc) {
    const QDateTime time = QDateTime::fromString(ToQt(utc), Qt::ISODateWithMs);
    if (!time.isValid()) return ToQt(utc);
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString Number(double value) {
    return QString::number(value, 'g', 6);
}

QString OptionalNumber(const std::optional<double>& value) {
    return value ? Number(*value) : QStringLiteral("&ndash;");
}

QString Row(const QString& name, const QString& value) {
    return QStringLiteral("<tr><td>%1</td><td align='right' style='padding-left:16px'>%2</td></tr>")
        .arg(name, value);
}

// The figures of one set of limits, each named for the spread it stands on.
QString LimitSetHtml(const LimitSetFigures& set, bool dated) {
    QString limits;
    if (set.LimitLow && set.LimitHigh)
        limits = Number(*set.LimitLow) + QStringLiteral(" .. ") + Number(*set.LimitHigh);
    else if (set.LimitLow)
        limits = QStringLiteral("&ge; ") + Number(*set.LimitLow);
    else
        limits = QStringLiteral("&le; ") + Number(*set.LimitHigh);
    QString html = QStringLiteral("<p style='margin:6px 0 2px 0'><b>%1</b> %2</p>")
                       .arg(QObject::tr("Limits %1").arg(limits),
                            QObject::tr("(%1 values of %2 runs)").arg(set.Count).arg(set.Runs));
    if (dated)
        html +=
            QStringLiteral("<p style='color:#6b7280;margin:0'>%1</p>")
                .arg(QObject::tr("%1 to %2").arg(ToQt(UtcTimeText(set.First)), ToQt(UtcTimeText(set.Last))));
    html += QStringLiteral("<table cellspacing='0' cellpadding='1'>");
    html += Row(QObject::tr("Mean"), Number(set.Mean));
    html += Row(QObject::tr("s overall"), OptionalNumber(set.StdDev));
    html += Row(QObject::tr("s within runs"), OptionalNumber(set.StdDevWithin));
    const bool twoSided = set.LimitLow && set.LimitHigh;
    for (const bool within : {false, true}) {
        const CapabilityIndices& indices = within ? set.Within : set.Overall;
        if (twoSided) {
            html += Row(ToQt(CapabilityName(within, 0)), OptionalNumber(indices.Index));
            html += Row(ToQt(CapabilityName(within, 1)), OptionalNumber(indices.IndexK));
        } else if (set.LimitHigh) {
            html += Row(ToQt(CapabilityName(within, 2)), OptionalNumber(indices.Upper));
        } else {
            html += Row(ToQt(CapabilityName(within, 3)), OptionalNumber(indices.Lower));
        }
    }
    return html + QStringLiteral("</table>");
}

QString StatisticsHtml(const std::string& title, const TrendSummary& summary) {
    const QString none = QStringLiteral("&ndash;");
    const std::pair<QString, QString> rows[] = {
        {QObject::tr("Count"), QString::number(summary.Count)},
        {QObject::tr("Minimum"), summary.Count ? Number(summary.Minimum) : none},
        {QObject::tr("Maximum"), summary.Count ? Number(summary.Maximum) : none},
        {QObject::tr("Mean"), summary.Count ? Number(summary.Mean) : none},
        {QObject::tr("Std deviation"), summary.Count > 1 ? Number(summary.StdDev) : none},
    };
    QString html = QStringLiteral("<p style='margin-bottom:2px'><b>%1</b></p><table cellspacing='0' "
                                  "cellpadding='1'>")
                       .arg(ToQt(title).toHtmlEscaped());
    for (const auto& [name, value] : rows)
        html += Row(name, value);
    html += QStringLiteral("</table>");
    const bool changed = summary.LimitSets.size() > 1;
    if (changed)
        html += QStringLiteral("<p style='color:#92400e'>%1</p>")
                    .arg(QObject::tr("The limits changed between runs: figures per set of limits."));
    for (const auto& set : summary.LimitSets)
        html += LimitSetHtml(set, changed);
    html += QStringLiteral("<p style='color:#6b7280'>%1</p>")
                .arg(summary.LimitSets.empty()
                         ? QObject::tr("Capability needs a limit.")
                         : QObject::tr("Pp/Ppk from the overall spread, Cp/Cpk from the spread within runs "
                                       "(their loops, pooled)."));
    return html;
}

// The name of a line in the list: its label, with unit and place where the label names several.
QString LineName(const TrendLine& line, const std::vector<TrendLine>& lines) {
    const auto sameLabel = std::count_if(lines.begin(), lines.end(),
                                         [&](const TrendLine& other) { return other.Label == line.Label; });
    if (sameLabel == 1) return ToQt(line.Label);
    return QObject::tr("%1 [%2] (%3, line %4)")
        .arg(ToQt(line.Label), line.Unit.empty() ? QObject::tr("no unit") : ToQt(line.Unit),
             line.Block.empty() ? QObject::tr("block ?") : ToQt(line.Block))
        .arg(line.LineIndex);
}

// A stored time in the report of a run: local, to the second, marked so.
std::string LocalTimeText(std::string_view utc) {
    return utc.empty() ? std::string() : FromQt(LocalTime(std::string(utc))) + " (local)";
}

} // namespace

HistoryForm::HistoryForm(Session& session, QWidget* parent) : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("HistoryForm"));
    setWindowTitle(tr("History"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("HistoryHeading"));
    heading_->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: 600;"));
    titles->addWidget(heading_);
    store_ = new QLabel(this);
    store_->setObjectName(QStringLiteral("HistoryStore"));
    store_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    store_->setStyleSheet(QStringLiteral("color: #4b5563;"));
    titles->addWidget(store_);
    top->addLayout(titles, 1);
    refresh_ = new QPushButton(tr("&Refresh"), this);
    refresh_->setObjectName(QStringLiteral("Refresh"));
    refresh_->setToolTip(tr("Read the runs of the selected test anew from the results store"));
    top->addWidget(refresh_, 0, Qt::AlignTop);
    layout->addLayout(top);

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("HistoryProblem"));
    problem_->setWordWrap(true);
    problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problem_->hide();
    layout->addWidget(problem_);

    auto* split = new QSplitter(Qt::Vertical, this);
    runs_ = new QTableWidget(0, 6, split);
    runs_->setObjectName(QStringLiteral("HistoryRuns"));
    runs_->setHorizontalHeaderLabels({tr("Started (local time)"), tr("Station"), tr("Operator"),
                                      tr("Verdict"), tr("Simulated"), tr("Run id")});
    runs_->setSelectionBehavior(QAbstractItemView::SelectRows);
    runs_->setSelectionMode(QAbstractItemView::SingleSelection);
    runs_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    runs_->verticalHeader()->hide();
    runs_->horizontalHeader()->setStretchLastSection(true);
    runs_->setAlternatingRowColors(true);
    split->addWidget(runs_);

    auto* bottom = new QSplitter(Qt::Horizontal, split);
    auto* trend = new QGroupBox(tr("Trend across runs"), bottom);
    auto* trendLayout = new QVBoxLayout(trend);
    auto* labelRow = new QHBoxLayout;
    auto* labelCaption = new QLabel(tr("Result &label:"), trend);
    labels_ = new QComboBox(trend);
    labels_->setObjectName(QStringLiteral("TrendLabel"));
    labels_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    labelCaption->setBuddy(labels_);
    labelRow->addWidget(labelCaption);
    labelRow->addWidget(labels_, 1);
    simulated_ = new QCheckBox(tr("Include &simulated runs"), trend);
    simulated_->setObjectName(QStringLiteral("TrendIncludeSimulated"));
    simulated_->setToolTip(tr("Values of runs whose answers were simulated enter the trend and its figures"));
    labelRow->addWidget(simulated_);
    trendLayout->addLayout(labelRow);
    auto* plotRow = new QHBoxLayout;
    plot_ = new PlotView(trend);
    plot_->setObjectName(QStringLiteral("TrendPlot"));
    plot_->setMinimumHeight(220);
    plotRow->addWidget(plot_, 1);
    statistics_ = new QLabel(trend);
    statistics_->setObjectName(QStringLiteral("TrendStatistics"));
    statistics_->setTextFormat(Qt::RichText);
    statistics_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statistics_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    statistics_->setWordWrap(true);
    statistics_->setFixedWidth(190);
    plotRow->addWidget(statistics_);
    trendLayout->addLayout(plotRow, 1);
    bottom->addWidget(trend);

    auto* reportBox = new QGroupBox(tr("Report of the selected run"), bottom);
    auto* reportLayout = new QVBoxLayout(reportBox);
    report_ = new QPlainTextEdit(reportBox);
    report_->setObjectName(QStringLiteral("RunReport"));
    report_->setReadOnly(true);
    report_->setLineWrapMode(QPlainTextEdit::NoWrap);
    report_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    reportLayout->addWidget(report_);
    bottom->addWidget(reportBox);
    bottom->setStretchFactor(0, 3);
    bottom->setStretchFactor(1, 2);
    split->addWidget(bottom);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    layout->addWidget(split, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);

    connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(labels_, &QComboBox::currentIndexChanged, this, [this](int item) {
        if (!filling_) ShowTrend(item);
    });
    connect(simulated_, &QCheckBox::toggled, this, [this] { ShowTrend(labels_->currentIndex()); });
    connect(runs_, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (!filling_ && row != previous) ShowRun(row);
    });
    resize(1180, 760);
}

HistoryForm::~HistoryForm() = default;

void HistoryForm::ShowProblem(const QString& text, bool error) {
    problem_->setText(text);
    problem_->setStyleSheet(error ? ProblemStyle : NoticeStyle);
    problem_->setVisible(!text.isEmpty());
}

void HistoryForm::ClearViews() {
    filling_ = true;
    runs_->setRowCount(0);
    labels_->clear();
    lines_.clear();
    filling_ = false;
    LinePlot empty;
    empty.Notice = FromQt(tr("No trend to show"));
    plot_->SetPlot(empty);
    statistics_->clear();
    report_->clear();
}

StoreConnection* HistoryForm::Store() {
    if (db_) return db_.get();
    const std::string setting = session_.GetSettings().ResultsStore;
    if (HasPassword(setting)) {
        store_->setText(tr("Results store: %1").arg(ToQt(MaskPassword(setting))));
        ShowProblem(
            tr("The ResultsStore setting carries a password, which ZEP does not use from its settings: %1 "
               "(Utilities > Settings > Results).")
                .arg(ToQt(PasswordHint())));
        return nullptr;
    }
    const StoreLocation location = ParseStoreLocation(setting);
    const QString where = ToQt(Describe(location));
    store_->setText(tr("Results store: %1").arg(where));
    if (location.Type == StoreLocation::Kind::Off) {
        ShowProblem(tr("Runs are not recorded: the setting ResultsStore is off. Choose a store in "
                       "Utilities > Settings > Results."));
        return nullptr;
    }
    std::error_code noFile;
    if (location.Type == StoreLocation::Kind::Sqlite && !std::filesystem::exists(location.Target, noFile)) {
        ShowProblem(tr("No run is recorded yet: the results store %1 does not exist. Runs are recorded "
                       "there from the next run on.")
                        .arg(where),
                    false);
        return nullptr;
    }
    const WaitCursor waiting;
    try {
        auto db = OpenStore(location, false, ConnectSeconds);
        const int version = StoredSchemaVersion(*db);
        if (version == 0) {
            ShowProblem(tr("No run is recorded yet in the results store %1.").arg(where), false);
            return nullptr;
        }
        // An older store is upgraded in place, as the next run would; a newer one is refused.
        if (version != ResultsSchemaVersion) PrepareSchema(*db);
        db_ = std::move(db);
    } catch (const StoreError& error) {
        ShowProblem(
            tr("The results store %1 cannot be read: %2").arg(where, ToQt(MaskPassword(error.what()))));
        return nullptr;
    }
    return db_.get();
}

void HistoryForm::ReadFailed(const StoreError& error) {
    // A connection that failed is opened anew at the next read.
    db_.reset();
    ShowProblem(tr("Reading the results store failed: %1").arg(ToQt(MaskPassword(error.what()))));
}

void HistoryForm::Refresh() {
    const std::string previousRun = runs_->currentRow() >= 0 && runs_->item(runs_->currentRow(), RunIdColumn)
                                        ? FromQt(runs_->item(runs_->currentRow(), RunIdColumn)->text())
                                        : std::string();
    const QString previousLabel = labels_->currentText();
    const bool sameTest = test_ == session_.Model().SelectedTestKey;
    test_ = session_.Model().SelectedTestKey;
    db_.reset();
    ClearViews();
    ShowProblem({});
    if (test_.empty()) {
        heading_->setText(tr("No test selected"));
        ShowProblem(tr("Select a test in the main window to see its runs."), false);
        return;
    }
    heading_->setText(tr("Runs of %1: %2").arg(ToQt(test_), ToQt(session_.Model().SelectedTestText)));
    setWindowTitle(tr("History: %1").arg(ToQt(test_)));
    StoreConnection* db = Store();
    if (!db) return;
    std::vector<RunSummary> runs;
    std::vector<TrendLine> lines;
    try {
        const WaitCursor waiting;
        RunFilter filter;
        filter.Test = test_;
        filter.Limit = MaxRuns;
        runs = ListRuns(*db, filter);
        TrendFilter everyLine;
        everyLine.Test = test_;
        lines = TrendLines(*db, everyLine);
    } catch (const StoreError& error) {
        ReadFailed(error);
        return;
    }

    filling_ = true;
    runs_->setRowCount(static_cast<int>(runs.size()));
    int reselect = runs.empty() ? -1 : 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const RunSummary& run = runs[i];
        const int row = static_cast<int>(i);
        const QString verdict = ToQt(run.Verdict);
        const QString cells[] = {LocalTime(run.Started),
                                 ToQt(run.Station),
                                 ToQt(run.Operator),
                                 verdict.toUpper(),
                                 run.Simulated ? tr("yes") : QString(),
                                 ToQt(run.RunId)};
        for (int column = 0; column < 6; ++column)
            runs_->setItem(row, column, new QTableWidgetItem(cells[column]));
        const VerdictColours colours = ColoursOfVerdict(VerdictOfName(run.Verdict));
        runs_->item(row, VerdictColumn)->setBackground(colours.Back);
        runs_->item(row, VerdictColumn)->setForeground(colours.Fore);
        runs_->item(row, StartedColumn)->setToolTip(ToQt(run.Started));
        if (run.Stopped) runs_->item(row, VerdictColumn)->setToolTip(tr("stopped by the user"));
        if (sameTest && run.RunId == previousRun) reselect = row;
    }
    runs_->resizeColumnsToContents();
    lines_ = std::move(lines);
    for (const auto& line : lines_)
        labels_->addItem(LineName(line, lines_));
    if (sameTest && labels_->findText(previousLabel) >= 0) labels_->setCurrentText(previousLabel);
    filling_ = false;

    if (runs.empty())
        ShowProblem(tr("No run of %1 is recorded in this results store yet.").arg(ToQt(test_)), false);
    else if (runs.size() == MaxRuns)
        ShowProblem(tr("The list shows the latest %1 runs.").arg(MaxRuns), false);
    if (labels_->count() > 0) ShowTrend(labels_->currentIndex());
    if (reselect >= 0) runs_->setCurrentCell(reselect, 0);
}

void HistoryForm::ShowTrend(int item) {
    LinePlot plot;
    statistics_->clear();
    if (item < 0 || static_cast<size_t>(item) >= lines_.size() || test_.empty()) {
        plot.Notice = FromQt(tr("No result label of this test holds a number"));
        plot_->SetPlot(plot);
        return;
    }
    const TrendLine& line = lines_[static_cast<size_t>(item)];
    StoreConnection* db = Store();
    if (!db) return;
    TrendFilter filter;
    filter.Label = line.Label;
    filter.Test = test_;
    filter.Unit = line.Unit;
    filter.Line = line.LineIndex;
    filter.IncludeSimulated = simulated_->isChecked();
    std::vector<TrendPoint> points;
    try {
        points = Trend(*db, filter);
    } catch (const StoreError& error) {
        ReadFailed(error);
        return;
    }
    const TrendSummary summary = Summarize(points);
    const QString name = labels_->itemText(item);
    plot.Title = FromQt(name);
    plot.XCaption = "Measurement (oldest first)";
    plot.YCaption = line.Unit.empty() ? line.Label : line.Label + " [" + line.Unit + "]";
    // Simulated answers are their own series, never taken for measured ones.
    PlotSeries measured, simulated;
    measured.Name = FromQt(tr("measured"));
    simulated.Name = FromQt(tr("simulated"));
    for (size_t i = 0; i < points.size(); ++i) {
        PlotSeries& series = points[i].Simulated ? simulated : measured;
        series.X.push_back(static_cast<double>(i + 1));
        series.Y.push_back(points[i].Value);
    }
    if (simulated.X.empty()) measured.Name = line.Label;
    if (!measured.X.empty()) plot.Series.push_back(std::move(measured));
    if (!simulated.X.empty()) plot.Series.push_back(std::move(simulated));
    plot.Limits.Lower = summary.LimitLow;
    plot.Limits.Upper = summary.LimitHigh;
    plot.Notice = FromQt(simulated_->isChecked() || line.SimulatedValues == 0
                             ? tr("No value of %1 is stored").arg(name)
                             : tr("%1 has only values of runs with simulated answers: tick \"Include "
                                  "simulated runs\" to see them")
                                   .arg(name));
    plot_->SetPlot(plot);
    statistics_->setText(
        StatisticsHtml(FromQt(name) + (line.Unit.empty() ? "" : " [" + line.Unit + "]"), summary));
}

void HistoryForm::ShowRun(int row) {
    report_->clear();
    if (row < 0 || row >= runs_->rowCount() || !runs_->item(row, RunIdColumn)) return;
    const std::string id = FromQt(runs_->item(row, RunIdColumn)->text());
    StoreConnection* db = Store();
    if (!db) return;
    std::string error;
    std::optional<StoredRun> run;
    try {
        run = LoadRun(*db, id, error);
    } catch (const StoreError& failure) {
        ReadFailed(failure);
        return;
    }
    if (!run) {
        report_->setPlainText(tr("The run %1 cannot be shown: %2").arg(ToQt(id), ToQt(error)));
        return;
    }
    report_->setPlainText(ToQt(StoredRunText(*run, &LocalTimeText)));
}

} // namespace zep::app
