#include "app/HistoryForm.h"

#include "app/AppHost.h"
#include "app/Colours.h"
#include "app/PlotView.h"
#include "results/ResultsLabels.h"
#include "results/ResultsQuery.h"
#include "results/ResultsSchema.h"
#include "results/ResultsText.h"
#include "results/StoreLocation.h"
#include "session/Session.h"

#include <QApplication>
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

QString StatisticsHtml(const std::string& label, const TrendSummary& summary) {
    const QString none = QStringLiteral("&ndash;");
    auto optional = [&](const std::optional<double>& value) { return value ? Number(*value) : none; };
    const std::pair<QString, QString> rows[] = {
        {QObject::tr("Count"), QString::number(summary.Count)},
        {QObject::tr("Minimum"), summary.Count ? Number(summary.Minimum) : none},
        {QObject::tr("Maximum"), summary.Count ? Number(summary.Maximum) : none},
        {QObject::tr("Mean"), summary.Count ? Number(summary.Mean) : none},
        {QObject::tr("Std deviation"), summary.Count > 1 ? Number(summary.StdDev) : none},
        {QObject::tr("Lower limit"), optional(summary.LimitLow)},
        {QObject::tr("Upper limit"), optional(summary.LimitHigh)},
        {QObject::tr("Cp"), optional(summary.Cp)},
        {QObject::tr("Cpk"), optional(summary.Cpk)},
    };
    QString html = QStringLiteral("<p style='margin-bottom:2px'><b>%1</b></p><table cellspacing='0' "
                                  "cellpadding='1'>")
                       .arg(ToQt(label).toHtmlEscaped());
    for (const auto& [name, value] : rows)
        html += QStringLiteral("<tr><td>%1</td><td align='right' style='padding-left:16px'>%2</td></tr>")
                    .arg(name, value);
    html += QStringLiteral("</table>");
    if (!summary.Cp)
        html += QStringLiteral("<p style='color:#6b7280'>%1</p>")
                    .arg(QObject::tr("Cp and Cpk need a lower and an upper limit and a spread."));
    html += QStringLiteral("<p style='color:#6b7280'>%1</p>")
                .arg(QObject::tr("Limits as the latest run set them."));
    return html;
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
    connect(labels_, &QComboBox::currentTextChanged, this, [this](const QString& label) {
        if (!filling_) ShowTrend(label);
    });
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
    std::vector<std::string> labels;
    try {
        const WaitCursor waiting;
        RunFilter filter;
        filter.Test = test_;
        filter.Limit = MaxRuns;
        runs = ListRuns(*db, filter);
        labels = TrendLabels(*db, test_);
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
    for (const auto& label : labels)
        labels_->addItem(ToQt(label));
    if (sameTest && labels_->findText(previousLabel) >= 0) labels_->setCurrentText(previousLabel);
    filling_ = false;

    if (runs.empty())
        ShowProblem(tr("No run of %1 is recorded in this results store yet.").arg(ToQt(test_)), false);
    else if (runs.size() == MaxRuns)
        ShowProblem(tr("The list shows the latest %1 runs.").arg(MaxRuns), false);
    if (labels_->count() > 0) ShowTrend(labels_->currentText());
    if (reselect >= 0) runs_->setCurrentCell(reselect, 0);
}

void HistoryForm::ShowTrend(const QString& label) {
    LinePlot plot;
    statistics_->clear();
    if (label.isEmpty() || test_.empty()) {
        plot.Notice = FromQt(tr("No result label of this test holds a number"));
        plot_->SetPlot(plot);
        return;
    }
    StoreConnection* db = Store();
    if (!db) return;
    std::vector<TrendPoint> points;
    try {
        points = Trend(*db, FromQt(label), test_);
    } catch (const StoreError& error) {
        ReadFailed(error);
        return;
    }
    const TrendSummary summary = Summarize(points);
    plot.Title = FromQt(label);
    plot.XCaption = "Measurement (oldest first)";
    plot.YCaption = FromQt(label);
    PlotSeries series;
    series.Name = FromQt(label);
    for (size_t i = 0; i < points.size(); ++i) {
        series.X.push_back(static_cast<double>(i + 1));
        series.Y.push_back(points[i].Value);
    }
    if (!points.empty()) plot.Series.push_back(std::move(series));
    plot.Limits.Lower = summary.LimitLow;
    plot.Limits.Upper = summary.LimitHigh;
    plot.Notice = FromQt(tr("No value of %1 is stored").arg(label));
    plot_->SetPlot(plot);
    statistics_->setText(StatisticsHtml(FromQt(label), summary));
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
