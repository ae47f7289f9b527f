#include "app/DiscoverPanel.h"

#include "app/AppHost.h"
#include "common/StringOp.h"
#include "instio/VisaFactory.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace zep::app {

namespace {

// The bar's share of the collection, which takes the first half of the time-out; asking "*IDN?"
// fills the rest.
constexpr int CollectShare = 50;
// Problems shown under the list; the rest are counted.
constexpr size_t ShownProblems = 4;

QString Joined(const std::vector<std::string>& parts) {
    QStringList list;
    for (const std::string& part : parts)
        list << ToQt(part);
    return list.join(QStringLiteral(", "));
}

} // namespace

DiscoverPanel::DiscoverPanel(QWidget* parent) : QGroupBox(tr("Instruments on the LAN"), parent) {
    setObjectName(QStringLiteral("DiscoverPanel"));
    auto* grid = new QGridLayout(this);
    discover_ = new QPushButton(tr("Discover"), this);
    discover_->setObjectName(QStringLiteral("Discover"));
    discover_->setToolTip(tr("Sends one VXI-11 broadcast and one mDNS query on every interface, then asks "
                             "each instrument that answers for its identification"));
    stop_ = new QPushButton(tr("Stop"), this);
    stop_->setObjectName(QStringLiteral("StopDiscovery"));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("DiscoverProgress"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    auto* top = new QHBoxLayout;
    top->addWidget(discover_);
    top->addWidget(stop_);
    top->addWidget(bar_, 1);
    grid->addLayout(top, 0, 0, 1, 2);
    status_ = new QLabel(tr("Discover lists the instruments that answer a VXI-11 broadcast or an mDNS "
                            "query; nothing is sent before."),
                         this);
    status_->setObjectName(QStringLiteral("DiscoverStatus"));
    status_->setWordWrap(true);
    grid->addWidget(status_, 1, 0, 1, 2);
    list_ = new QTableWidget(0, 3, this);
    list_->setObjectName(QStringLiteral("DiscoveredList"));
    list_->setHorizontalHeaderLabels({tr("Resource"), tr("Identification"), tr("Found by")});
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 8);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setWordWrap(false);
    list_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->horizontalHeader()->setStretchLastSection(true);
    grid->addWidget(list_, 2, 0, 1, 2);
    problems_ = new QLabel(this);
    problems_->setObjectName(QStringLiteral("DiscoverProblems"));
    problems_->setWordWrap(true);
    problems_->setStyleSheet(QStringLiteral("color: #92400e;"));
    problems_->hide();
    grid->addWidget(problems_, 3, 0, 1, 2);
    addButton_ = new QPushButton(tr("Add ticked to the list"), this);
    addButton_->setObjectName(QStringLiteral("AddDiscovered"));
    grid->addWidget(addButton_, 4, 1);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(2, 1);

    connect(discover_, &QPushButton::clicked, this, &DiscoverPanel::Discover);
    connect(stop_, &QPushButton::clicked, this, &DiscoverPanel::Stop);
    connect(list_, &QTableWidget::itemChanged, this, [this] { UpdateButtons(); });
    connect(addButton_, &QPushButton::clicked, this, [this] {
        const std::vector<DiscoveredInstrument> ticked = Ticked();
        if (!ticked.empty() && add_) add_(ticked);
    });
    UpdateButtons();
}

DiscoverPanel::~DiscoverPanel() {
    Stop();
    Join();
}

void DiscoverPanel::Join() {
    if (worker_.joinable()) worker_.join();
}

void DiscoverPanel::hideEvent(QHideEvent* event) {
    Stop();
    QGroupBox::hideEvent(event);
}

void DiscoverPanel::Discover() {
    if (Running()) return;
    if (!visa_) {
        std::string error;
        visa_ = MakeVisa(VisaChoiceFromEnvironment(""), error);
        if (!visa_) {
            status_->setText(tr("No discovery: %1").arg(ToQt(error)));
            return;
        }
    }
    found_.clear();
    ShowFound();
    problems_->hide();
    status_->setText(tr("Listening for answers to the VXI-11 broadcast and the mDNS queries..."));
    ShowProgress(0, false);
    stopped_ = std::make_shared<std::atomic<bool>>(false);
    // The worker reaches the panel only through posted calls, which the panel's event loop runs;
    // the destructor joins it first, so the panel outlives every call it posts.
    worker_ = std::thread([this, options = options_, stopped = stopped_, &visa = *visa_] {
        const auto isStopped = [stopped] { return stopped->load(); };
        const auto post = [this](std::function<void()> call) {
            QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
        };
        int shown = -1; // a call per step of the bar, not per poll
        const auto progress = [&](int percent, bool identifying) {
            const int value = identifying ? CollectShare + percent * (100 - CollectShare) / 100
                                          : percent * CollectShare / 100;
            if (value == shown) return;
            shown = value;
            post([this, value, identifying] { ShowProgress(value, identifying); });
        };
        Outcome outcome;
        // The time-out covers listening and asking: both count from here.
        const ProbeLimits limits = ProbeLimits::Of(options, DiscoveryClock::now());
        LanDiscoveryResult services = FindLanServices(
            options, [&](int percent) { progress(percent, false); }, isStopped);
        outcome.problems = std::move(services.problems);
        outcome.interfaces = services.interfaces.size();
        if (!services.services.empty() && !isStopped())
            outcome.instruments = IdentifyLanInstruments(
                visa, services.services, limits, outcome.problems,
                [&](int percent) { progress(percent, true); }, isStopped);
        outcome.stopped = isStopped();
        post([this, outcome = std::move(outcome)] { Finished(outcome); });
    });
    UpdateButtons();
}

void DiscoverPanel::Stop() {
    if (!Running() || !stopped_ || stopped_->load()) return;
    stopped_->store(true);
    status_->setText(tr("Stopping: resources being asked finish their answer..."));
    UpdateButtons();
}

void DiscoverPanel::ShowProgress(int percent, bool identifying) {
    bar_->setValue(std::clamp(percent, 0, 100));
    bar_->setFormat(identifying ? tr("Asking *IDN?") : tr("Listening for answers"));
    bar_->setTextVisible(true);
    if (identifying && stopped_ && !stopped_->load())
        status_->setText(tr("Asking each resource found for its identification..."));
}

void DiscoverPanel::Finished(const Outcome& outcome) {
    Join();
    found_ = outcome.instruments;
    ShowFound();
    const int count = static_cast<int>(found_.size());
    QString text = count == 0   ? tr("No instrument found")
                   : count == 1 ? tr("1 instrument found")
                                : tr("%1 instruments found").arg(count);
    if (outcome.interfaces == 0)
        text = tr("No network interface to search: none is up with broadcast or multicast");
    else if (outcome.stopped)
        text = tr("Stopped: ") + text.left(1).toLower() + text.mid(1);
    status_->setText(text);
    bar_->setValue(outcome.stopped ? bar_->value() : 100);
    bar_->setFormat(outcome.stopped ? tr("Stopped") : tr("Done"));
    if (outcome.problems.empty()) {
        problems_->hide();
    } else {
        QStringList lines;
        for (size_t i = 0; i < std::min(outcome.problems.size(), ShownProblems); ++i)
            lines << ToQt(outcome.problems[i]);
        if (outcome.problems.size() > ShownProblems)
            lines << tr("and %1 more").arg(outcome.problems.size() - ShownProblems);
        problems_->setText(lines.join(QLatin1Char('\n')));
        problems_->show();
    }
    UpdateButtons();
}

void DiscoverPanel::MarkHeld(const std::vector<std::string>& entries) {
    held_.clear();
    for (const std::string& entry : entries)
        if (const std::string trimmed = TrimBlanks(entry); !trimmed.empty())
            held_.push_back(ToLowerAscii(trimmed));
    ShowFound();
}

void DiscoverPanel::ShowFound() {
    const QSignalBlocker block(list_);
    // Drawn again over the same instruments (the list changed), a box the user cleared stays clear.
    std::vector<bool> cleared(found_.size(), false);
    if (static_cast<size_t>(list_->rowCount()) == found_.size())
        for (int row = 0; row < list_->rowCount(); ++row)
            if (const QTableWidgetItem* item = list_->item(row, 0))
                cleared[static_cast<size_t>(row)] =
                    (item->flags() & Qt::ItemIsEnabled) && item->checkState() == Qt::Unchecked;
    list_->setRowCount(0);
    for (const DiscoveredInstrument& instrument : found_) {
        const bool held = std::any_of(
            instrument.resources.begin(), instrument.resources.end(), [this](const std::string& resource) {
                return std::find(held_.begin(), held_.end(), ToLowerAscii(resource)) != held_.end();
            });
        const int row = list_->rowCount();
        list_->insertRow(row);
        auto* resource =
            new QTableWidgetItem(ToQt(instrument.resource) + (held ? tr("  (in the list)") : QString()));
        resource->setToolTip(tr("Its resources: %1").arg(Joined(instrument.resources)));
        if (held) {
            resource->setFlags(resource->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
            resource->setCheckState(Qt::Unchecked);
        } else {
            resource->setFlags(resource->flags() | Qt::ItemIsUserCheckable);
            resource->setCheckState(cleared[static_cast<size_t>(row)] ? Qt::Unchecked : Qt::Checked);
        }
        list_->setItem(row, 0, resource);
        list_->setItem(
            row, 1,
            new QTableWidgetItem(instrument.probed ? ToQt(instrument.identification) : tr(NotProbedText)));
        list_->setItem(row, 2, new QTableWidgetItem(Joined(instrument.foundBy)));
        for (int column = 1; column < 3 && held; ++column)
            list_->item(row, column)->setFlags(list_->item(row, column)->flags() & ~Qt::ItemIsEnabled);
    }
    UpdateButtons();
}

std::vector<DiscoveredInstrument> DiscoverPanel::Ticked() const {
    std::vector<DiscoveredInstrument> ticked;
    for (int row = 0; row < list_->rowCount() && static_cast<size_t>(row) < found_.size(); ++row) {
        const QTableWidgetItem* item = list_->item(row, 0);
        if (item && (item->flags() & Qt::ItemIsEnabled) && item->checkState() == Qt::Checked)
            ticked.push_back(found_[static_cast<size_t>(row)]);
    }
    return ticked;
}

void DiscoverPanel::UpdateButtons() {
    const bool running = Running();
    discover_->setEnabled(!running);
    stop_->setEnabled(running && stopped_ && !stopped_->load());
    addButton_->setEnabled(!running && !Ticked().empty());
}

} // namespace zep::app
