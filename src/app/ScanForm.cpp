/*
 * Shows a VISA scan while it runs and then what it found: a list of progress lines, a progress bar
 * and a table of instruments. The caller announces the planned searches with PlanSearches and
 * resets with ClearLines. It then reports SetScanning(true), SetProgress for each resource being
 * probed, SearchDone at the end of each search, and finally SetScanning(false) and ShowFound. Each
 * search owns an equal SearchSteps share of the bar, split among its resources. Because the scan
 * holds the event loop, every update repaints at once.
 */
#include "app/ScanForm.h"

#include "app/AppHost.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zep::app {

namespace {
// Steps of the bar per search: a search's resources share them.
constexpr int SearchSteps = 1000;
} // namespace

ScanForm::ScanForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ScanForm"));
    setWindowTitle(QStringLiteral("VISA scan"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("VISA Instrument Scan"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: 600;"));
    layout->addWidget(heading);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    list_ = new QListWidget(splitter);
    list_->setObjectName(QStringLiteral("ScanList"));
    list_->setUniformItemSizes(true);
    auto* results = new QWidget(splitter);
    auto* resultsLayout = new QVBoxLayout(results);
    resultsLayout->setContentsMargins(0, 6, 0, 0);
    foundCaption_ = new QLabel(results);
    foundCaption_->setObjectName(QStringLiteral("FoundCaption"));
    foundCaption_->setStyleSheet(QStringLiteral("font-weight: 600;"));
    resultsLayout->addWidget(foundCaption_);
    found_ = new QTableWidget(0, 4, results);
    found_->setObjectName(QStringLiteral("FoundList"));
    found_->setHorizontalHeaderLabels({tr("#"), tr("Resource"), tr("Identification"), tr("Options")});
    found_->verticalHeader()->hide();
    found_->verticalHeader()->setDefaultSectionSize(found_->fontMetrics().height() + 8);
    found_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    found_->setSelectionBehavior(QAbstractItemView::SelectRows);
    found_->setTabKeyNavigation(false);
    found_->setWordWrap(false);
    found_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    found_->horizontalHeader()->setStretchLastSection(true);
    resultsLayout->addWidget(found_, 1);
    splitter->addWidget(list_);
    splitter->addWidget(results);
    splitter->setSizes({260, 200});
    layout->addWidget(splitter, 1);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("ScanProgress"));
    layout->addWidget(bar_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons_, &QDialogButtonBox::rejected, this, &ScanForm::reject);
    layout->addWidget(buttons_);
    // The window starts with an empty list, an idle bar and the no-instruments caption.
    ClearLines();
    ShowFound({});
    resize(760, 560);
}

void ScanForm::PlanSearches(int searches) {
    // A negative count is treated as 0 (not known); ShowProgress then sizes the bar by the
    // searches it has seen.
    searches_ = std::max(searches, 0);
}

void ScanForm::ClearLines() {
    list_->clear();
    // Resets the per-scan counters so the next scan's bar starts at zero; the planned count
    // searches_ is kept.
    searchesDone_ = 0;
    probedBefore_ = 0;
    done_ = 0;
    total_ = 0;
    ShowProgress();
}

void ScanForm::AddLine(const QString& text) {
    list_->addItem(text);
    list_->setCurrentRow(list_->count() - 1);
    list_->scrollToBottom();
    // Repaints now rather than scheduling an update, since the scan does not return to the event
    // loop between lines.
    list_->repaint();
}

void ScanForm::SetProgress(int done, int total) {
    // done is held within 0..total, and a negative total counts as 0.
    done_ = std::clamp(done, 0, std::max(total, 0));
    total_ = std::max(total, 0);
    ShowProgress();
}

void ScanForm::SearchDone() {
    ++searchesDone_;
    // The finished search's resources join the running probe count before its own counters are
    // cleared.
    probedBefore_ += total_;
    done_ = 0;
    total_ = 0;
    ShowProgress();
}

void ScanForm::ShowProgress() {
    // More searches than planned (the cache changed meanwhile) lengthen the bar.
    const int searches = std::max({searches_, searchesDone_ + (total_ > 0 ? 1 : 0), 1});
    bar_->setRange(0, searches * SearchSteps);
    // Resource done_ is being probed: the ones before it are done.
    const int probedHere = std::max(done_ - 1, 0);
    // With total 4 and done 3, two resources are probed, so within = 1000 × 2 / 4 = 500; after one
    // finished search the bar reads 1500.
    const int within = total_ > 0 ? SearchSteps * probedHere / total_ : 0;
    bar_->setValue(std::min(searchesDone_ * SearchSteps + within, bar_->maximum()));
    const int probed = probedBefore_ + probedHere;
    bar_->setFormat(probed == 1 ? tr("1 resource probed") : tr("%1 resources probed").arg(probed));
    // The text shows during a scan and after any probe; before the first scan the bar stays blank.
    bar_->setTextVisible(scanning_ || probed > 0);
    // The scan holds the event loop: the bar is drawn now, as the lines are.
    bar_->repaint();
}

void ScanForm::SetScanning(bool scanning) {
    scanning_ = scanning;
    // Close is disabled while scanning, matching the refusal in reject.
    buttons_->button(QDialogButtonBox::Close)->setEnabled(!scanning);
    if (scanning) {
        // A new scan empties the previous results table first.
        ShowFound({});
        foundCaption_->setText(tr("Scanning..."));
    } else {
        // Every search the scan made is done: the bar is full.
        searches_ = searchesDone_;
        ShowProgress();
        // Set explicitly because a search that never got SearchDone still counts in the bar's
        // length, so the computed value would fall short of full.
        bar_->setValue(bar_->maximum());
    }
}

void ScanForm::ShowFound(const std::vector<AvailableInstrument>& instruments) {
    found_->setRowCount(0);
    for (size_t i = 0; i < instruments.size(); ++i) {
        const AvailableInstrument& entry = instruments[i];
        // Skipped entries leave gaps in the # column, which keeps each entry's index in the input
        // list.
        if (entry.Resource.empty()) continue;
        const int row = found_->rowCount();
        found_->insertRow(row);
        const QStringList cells{QString::number(i), ToQt(entry.Resource), ToQt(entry.Identification),
                                ToQt(entry.Options)};
        for (int c = 0; c < cells.size(); ++c)
            found_->setItem(row, c, new QTableWidgetItem(cells[c]));
    }
    const int count = found_->rowCount();
    // The caption counts only the rows shown, which leaves out the skipped entries.
    foundCaption_->setText(count == 0   ? tr("No instruments found")
                           : count == 1 ? tr("1 instrument found")
                                        : tr("%1 instruments found").arg(count));
}

// Escape and the Close button both end here; while a scan runs it returns without closing.
void ScanForm::reject() {
    // The scan holds the instrument list being built: it ends first.
    if (!scanning_) QDialog::reject();
}

} // namespace zep::app
