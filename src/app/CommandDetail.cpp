#include "app/CommandDetail.h"

#include "app/AppHost.h"
#include "app/PlotView.h"
#include "common/StringOp.h"
#include "common/TextFile.h"
#include "session/LinePlots.h"
#include "session/Session.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace zep::app {

namespace {

const LineHistory& HistoryOf(Session& session, int line) {
    static const LineHistory none;
    const auto& histories = session.Runner().Histories();
    return line >= 0 && static_cast<size_t>(line) < histories.size() ? histories[static_cast<size_t>(line)]
                                                                     : none;
}

// The statistics text ("NAME<tabs>value" lines) as a small table, or the notice it is.
QString StatisticsTable(const QString& title, const std::string& text) {
    QString html = QStringLiteral("<p style='margin-bottom:2px'><b>%1</b></p>").arg(title.toHtmlEscaped());
    const QStringList lines = ToQt(text).split(QStringLiteral("\r\n"));
    if (lines.size() < 2 || !lines.first().contains(QLatin1Char('\t')))
        return html + QStringLiteral("<p style='color:#6b7280'>%1</p>").arg(ToQt(text).toHtmlEscaped());
    html += QStringLiteral("<table cellspacing='0' cellpadding='1'>");
    for (const QString& line : lines) {
        const int tab = static_cast<int>(line.indexOf(QLatin1Char('\t')));
        html += QStringLiteral("<tr><td>%1</td><td align='right' style='padding-left:16px'>%2</td></tr>")
                    .arg(line.left(tab).toHtmlEscaped(), line.mid(tab).trimmed().toHtmlEscaped());
    }
    return html + QStringLiteral("</table><br>");
}

} // namespace

CommandDetail::CommandDetail(Session& session, QWidget* parent) : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("CommandDetail"));
    setWindowTitle(tr("Command details"));
    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    heading_->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: 600;"));
    layout->addWidget(heading_);
    facts_ = new QLabel(this);
    facts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    facts_->setWordWrap(true);
    layout->addWidget(facts_);

    auto* middle = new QHBoxLayout;
    pages_ = new QTabWidget(this);
    values_ = new PlotView(pages_);
    times_ = new PlotView(pages_);
    pages_->addTab(values_, tr("Values"));
    pages_->addTab(times_, tr("Timing"));
    middle->addWidget(pages_, 1);
    auto* numbers = new QGroupBox(tr("Statistics"), this);
    auto* numbersLayout = new QVBoxLayout(numbers);
    statistics_ = new QLabel(numbers);
    statistics_->setObjectName(QStringLiteral("StatisticsText"));
    statistics_->setTextFormat(Qt::RichText);
    statistics_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statistics_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    statistics_->setWordWrap(true);
    statistics_->setMinimumWidth(220);
    numbersLayout->addWidget(statistics_, 1);
    auto* advanced = new QPushButton(tr("Advanced statistics..."), numbers);
    advanced->setObjectName(QStringLiteral("AdvancedStatistics"));
    numbersLayout->addWidget(advanced);
    middle->addWidget(numbers);
    layout->addLayout(middle, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* zoom = buttons->addButton(tr("Reset zoom"), QDialogButtonBox::ActionRole);
    auto* png = buttons->addButton(tr("Export PNG..."), QDialogButtonBox::ActionRole);
    auto* csv = buttons->addButton(tr("Export CSV..."), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    connect(zoom, &QPushButton::clicked, this, [this] { CurrentPlot()->ResetZoom(); });
    connect(png, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, tr("Export plot"), QString(), tr("PNG picture (*.png)"));
        if (!path.isEmpty() && !ExportPng(path))
            session_.GetHost().MessageBox("The picture could not be written to " + FromQt(path),
                                          MsgStyle::Exclamation, "ERROR");
    });
    connect(csv, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Export values"), QString(),
                                                          tr("comma-separated values (*.csv)"));
        if (!path.isEmpty() && !ExportCsv(path))
            session_.GetHost().MessageBox("The values could not be written to " + FromQt(path),
                                          MsgStyle::Exclamation, "ERROR");
    });
    connect(advanced, &QPushButton::clicked, this, [this] {
        if (line_ < 0) return;
        const AdvancedSeries series =
            LineAdvancedSeries(session_.Model(), HistoryOf(session_, line_), static_cast<size_t>(line_),
                               session_.GetSettings().Report.Format);
        if (series.Values.empty()) {
            session_.GetHost().MessageBox(NeedOneMeasurement, MsgStyle::Information, "");
            return;
        }
        emit AdvancedRequested(ToQt(series.Name), series.Values, ToQt(series.Format));
    });
    resize(980, 600);
}

void CommandDetail::ShowCommandDetail(int lineIndex) {
    const auto& commands = session_.Model().Commands;
    if (lineIndex < 0 || static_cast<size_t>(lineIndex) >= commands.size()) return;
    line_ = lineIndex;
    const CommandLine& line = commands[static_cast<size_t>(lineIndex)];
    const auto index = static_cast<size_t>(lineIndex);
    heading_->setText(ToQt(line.Label.empty() ? line.CommandText : line.Label));
    setWindowTitle(tr("Command details: %1").arg(heading_->text()));
    QString facts = tr("Command: %1").arg(ToQt(line.CommandText).toHtmlEscaped());
    const LineRun& run =
        session_.CaseState().Fits(session_.Model()) ? session_.CaseState().Lines[index] : LineRun{};
    const std::string sent(TrimBlanks(run.SentText.View()));
    if (!sent.empty()) facts += tr("<br>Sent: %1").arg(ToQt(sent).toHtmlEscaped());
    if (run.Status == LineStatus::Done) {
        if (!run.Result.Value.empty())
            facts += tr("<br>Last answer: %1").arg(ToQt(run.Result.Value).toHtmlEscaped());
        if (!run.ErrorText.empty()) {
            facts += tr("<br>State: %1").arg(ToQt(run.ErrorText).toHtmlEscaped());
            if (!run.ErrorDetail.empty())
                facts +=
                    QStringLiteral(" (%1)").arg(ToQt(run.ErrorDetail)
                                                    .toHtmlEscaped()
                                                    .replace(QStringLiteral("\r\n"), QStringLiteral("; ")));
        }
    }
    facts_->setText(facts);
    const LineHistory& history = HistoryOf(session_, lineIndex);
    values_->SetPlot(zep::ValuePlot(session_.Model(), session_.CaseState(), history, index));
    times_->SetPlot(zep::TimingPlot(history));
    statistics_->setText(StatisticsTable(tr("Values"), LineStatisticsText(session_.Model(), history, index)) +
                         StatisticsTable(tr("Execution time [ms]"), TimingStatisticsText(history)));
    show();
    raise();
}

PlotView* CommandDetail::CurrentPlot() const {
    return pages_->currentWidget() == times_ ? times_ : values_;
}

bool CommandDetail::ExportPng(const QString& path) {
    return CurrentPlot()->SavePng(path);
}

bool CommandDetail::ExportCsv(const QString& path) {
    const PlotView* plot = CurrentPlot();
    if (plot->Plot().Empty()) return false;
    return WriteFileAtomically(FromQt(path), PlotCsv(plot->Plot())).empty();
}

} // namespace zep::app
