#include "app/IEEEForm.h"

#include "app/AppHost.h"
#include "app/Colours.h"
#include "session/InstrumentsPanel.h"
#include "session/Session.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zep::app {

namespace {
constexpr int CellPadding = 16;
}

IEEEForm::IEEEForm(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("IEEEForm"));
    setWindowTitle(tr("Command List"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("Block:"), this));
    blocks_ = new QComboBox(this);
    blocks_->setObjectName(QStringLiteral("BlockChooser"));
    blocks_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    bar->addWidget(blocks_);
    auto* hint =
        new QLabel(tr("Click a line for its details and plots; click \u201c->\u201d to suppress it"), this);
    hint->setStyleSheet(QStringLiteral("color: #6b7280;"));
    bar->addStretch(1);
    bar->addWidget(hint);
    layout->addLayout(bar);

    grid_ = new QTableWidget(this);
    grid_->setObjectName(QStringLiteral("CommandList"));
    grid_->setColumnCount(static_cast<int>(CommandListHeadings.size()));
    QStringList headings;
    for (const auto heading : CommandListHeadings)
        headings << ToQt(heading);
    grid_->setHorizontalHeaderLabels(headings);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 8);
    grid_->verticalHeader()->hide();
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid_->setWordWrap(false);
    grid_->horizontalHeader()->setHighlightSections(false);
    const QFontMetrics metrics = grid_->fontMetrics();
    grid_->setColumnWidth(0, 220);
    grid_->setColumnWidth(1, 90);
    grid_->setColumnWidth(2, 260);
    for (size_t i = 0; i < CommandListMinimumTexts.size(); ++i)
        grid_->setColumnWidth(3 + static_cast<int>(i),
                              metrics.horizontalAdvance(ToQt(CommandListMinimumTexts[i])) + CellPadding);
    grid_->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Fixed);
    // The command takes the room the others leave.
    grid_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(grid_, 1);

    connect(grid_, &QTableWidget::cellClicked, this, &IEEEForm::CellClicked);
    connect(blocks_, &QComboBox::activated, this,
            [this](int index) { ShowCommands(blocks_->itemData(index).toInt()); });
}

void IEEEForm::ShowTestCase() {
    const QSignalBlocker block(blocks_);
    blocks_->clear();
    blocks_->addItem(tr("All blocks"), -1);
    const auto& blocks = session_.Model().Blocks;
    for (size_t b = 0; b < blocks.size(); ++b)
        if (blocks[b].Caption != "---") blocks_->addItem(ToQt(blocks[b].Caption), static_cast<int>(b));
    ShowCommands(-1);
}

void IEEEForm::ShowCommands(int blockIndex) {
    block_ = blockIndex;
    const int chooser = blocks_->findData(blockIndex);
    if (chooser >= 0 && chooser != blocks_->currentIndex()) {
        const QSignalBlocker block(blocks_);
        blocks_->setCurrentIndex(chooser);
    }
    lines_.clear();
    const auto& commands = session_.Model().Commands;
    for (size_t i = 0; i < commands.size(); ++i)
        if (blockIndex < 0 || commands[i].BlockIndex == blockIndex) lines_.push_back(static_cast<int>(i));
    grid_->clearContents();
    grid_->setRowCount(static_cast<int>(lines_.size()));
    for (const int line : lines_)
        MarkCommand(line);
}

int IEEEForm::RowOf(int lineIndex) const {
    const auto at = std::lower_bound(lines_.begin(), lines_.end(), lineIndex);
    return at != lines_.end() && *at == lineIndex ? static_cast<int>(at - lines_.begin()) : -1;
}

void IEEEForm::MarkCommand(int lineIndex) {
    const int row = RowOf(lineIndex);
    if (row < 0 || static_cast<size_t>(lineIndex) >= session_.Model().Commands.size()) return;
    const CommandListRow cells = CommandListCells(session_.Model(), static_cast<size_t>(lineIndex));
    const QFontMetrics metrics = grid_->fontMetrics();
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
        const QString text = ToQt(cells[static_cast<size_t>(c)].Text);
        const QColor back = ToQColor(cells[static_cast<size_t>(c)].BackColour);
        QTableWidgetItem* item = grid_->item(row, c);
        if (!item) {
            item = new QTableWidgetItem;
            if (c >= 3) item->setTextAlignment(Qt::AlignCenter);
            grid_->setItem(row, c, item);
        }
        if (item->text() == text && item->background().color() == back) continue;
        item->setText(text);
        item->setBackground(back);
        // Text on red is white, so it stays readable.
        item->setForeground(cells[static_cast<size_t>(c)].BackColour == 255 ? QColor(Qt::white)
                                                                            : QColor(0x11, 0x18, 0x27));
        if (c == 5 || c == 2) continue;
        const int wanted = metrics.horizontalAdvance(text) + CellPadding;
        if (wanted > grid_->columnWidth(c)) grid_->setColumnWidth(c, std::min(wanted, 600));
    }
}

void IEEEForm::MarkAll() {
    for (const int line : lines_)
        MarkCommand(line);
}

void IEEEForm::CellClicked(int row, int column) {
    if (row < 0 || static_cast<size_t>(row) >= lines_.size()) return;
    const int line = lines_[static_cast<size_t>(row)];
    if (column < 5) {
        emit DetailRequested(line);
        return;
    }
    // A line's state belongs to the run while a block runs.
    if (!session_.BlocksEnabled()) return;
    ToggleSuppression(session_.Model().Commands[static_cast<size_t>(line)]);
    MarkCommand(line);
}

std::optional<RowSelection> IEEEForm::SelectedRows() const {
    const auto ranges = grid_->selectedRanges();
    if (ranges.isEmpty()) return std::nullopt;
    int first = ranges.first().topRow();
    int last = ranges.first().bottomRow();
    for (const auto& range : ranges) {
        first = std::min(first, range.topRow());
        last = std::max(last, range.bottomRow());
    }
    if (first < 0 || static_cast<size_t>(last) >= lines_.size()) return std::nullopt;
    return RowSelection{lines_[static_cast<size_t>(first)] + 1, lines_[static_cast<size_t>(last)] + 1};
}

TextGrid IEEEForm::Grid() const {
    TextGrid grid;
    std::vector<std::string> captions;
    for (const auto heading : CommandListHeadings)
        captions.emplace_back(heading);
    grid.push_back(std::move(captions));
    for (int r = 0; r < grid_->rowCount(); ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < grid_->columnCount(); ++c)
            cells.push_back(grid_->item(r, c) ? FromQt(grid_->item(r, c)->text()) : std::string());
        grid.push_back(std::move(cells));
    }
    return grid;
}

} // namespace zep::app
