#include "app/IEEEForm.h"

#include "app/AppHost.h"
#include "app/Colours.h"
#include "session/InstrumentsPanel.h"
#include "session/Session.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace zep::app {

namespace {
constexpr int CellPadding = 16;
// The line that waits for Next in step mode.
const QColor NextLineColour(0xBF, 0xDB, 0xFE);
} // namespace

CommandListModel::CommandListModel(Session& session, QObject* parent)
    : QAbstractTableModel(parent), session_(session) {}

void CommandListModel::SetLines(std::vector<int> lines) {
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

int CommandListModel::RowOf(int lineIndex) const {
    const auto at = std::lower_bound(lines_.begin(), lines_.end(), lineIndex);
    return at != lines_.end() && *at == lineIndex ? static_cast<int>(at - lines_.begin()) : -1;
}

void CommandListModel::RowChanged(int row) {
    if (row >= 0 && row < rowCount()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CommandListModel::SetNextLine(int lineIndex) {
    if (lineIndex == nextLine_) return;
    const int before = RowOf(nextLine_);
    nextLine_ = lineIndex;
    RowChanged(before);
    RowChanged(RowOf(nextLine_));
}

void CommandListModel::AllChanged() {
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int CommandListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int CommandListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(CommandListHeadings.size());
}

QVariant CommandListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto line = static_cast<size_t>(lines_[static_cast<size_t>(index.row())]);
    if (line >= session_.Model().Commands.size()) return {};
    const auto column = static_cast<size_t>(index.column());
    const bool next = static_cast<int>(line) == nextLine_;
    switch (role) {
    case Qt::DisplayRole:
        return ToQt(CommandListCells(session_.Model(), session_.CaseState(), line)[column].Text);
    case Qt::BackgroundRole: {
        const int32_t colour =
            CommandListCells(session_.Model(), session_.CaseState(), line)[column].BackColour;
        // The waiting line stands out where its cells show no state of their own.
        return next && colour == 0xFFFFFF ? NextLineColour : ToQColor(colour);
    }
    case Qt::FontRole: {
        if (!next) return {};
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    case Qt::ForegroundRole:
        // Text on red is white, so it stays readable.
        return CommandListCells(session_.Model(), session_.CaseState(), line)[column].BackColour == 255
                   ? QColor(Qt::white)
                   : QColor(0x11, 0x18, 0x27);
    case Qt::TextAlignmentRole:
        return column >= 3 ? QVariant(Qt::AlignCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant CommandListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    return ToQt(CommandListHeadings[static_cast<size_t>(section)]);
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

    model_ = new CommandListModel(session_, this);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("CommandList"));
    view_->setModel(model_);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 8);
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->hide();
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setTabKeyNavigation(false); // Tab goes on to the next control
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ContiguousSelection);
    view_->setWordWrap(false);
    view_->horizontalHeader()->setHighlightSections(false);
    const QFontMetrics metrics = view_->fontMetrics();
    view_->setColumnWidth(0, 220);
    view_->setColumnWidth(1, 90);
    for (size_t i = 0; i < CommandListMinimumTexts.size(); ++i)
        view_->setColumnWidth(3 + static_cast<int>(i),
                              metrics.horizontalAdvance(ToQt(CommandListMinimumTexts[i])) + CellPadding);
    view_->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Fixed);
    // The comment and the command share the room the others leave, so both stay readable in a
    // narrow window.
    view_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    view_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(view_, 1);

    connect(view_, &QTableView::clicked, this, &IEEEForm::CellClicked);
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
    std::vector<int> lines;
    const auto& commands = session_.Model().Commands;
    for (size_t i = 0; i < commands.size(); ++i)
        if (blockIndex < 0 || commands[i].BlockIndex == blockIndex) lines.push_back(static_cast<int>(i));
    model_->SetLines(std::move(lines));
    // The first columns as wide as their texts need (looked at for the first rows only, so a long
    // list shows at once; MarkCommand widens them later).
    const size_t sample = std::min<size_t>(model_->Lines().size(), 200);
    for (size_t r = 0; r < sample; ++r)
        MarkCommand(model_->Lines()[r]);
}

void IEEEForm::MarkCommand(int lineIndex) {
    const int row = model_->RowOf(lineIndex);
    if (row < 0 || static_cast<size_t>(lineIndex) >= session_.Model().Commands.size()) return;
    model_->RowChanged(row);
    const CommandListRow cells =
        CommandListCells(session_.Model(), session_.CaseState(), static_cast<size_t>(lineIndex));
    const QFontMetrics metrics = view_->fontMetrics();
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
        if (c == 0 || c == 2 || c == 5) continue;
        const int wanted = metrics.horizontalAdvance(ToQt(cells[static_cast<size_t>(c)].Text)) + CellPadding;
        if (wanted > view_->columnWidth(c)) view_->setColumnWidth(c, std::min(wanted, 600));
    }
}

void IEEEForm::MarkAll() {
    model_->AllChanged();
}

void IEEEForm::ShowNextLine(int lineIndex) {
    model_->SetNextLine(lineIndex);
    const int row = model_->RowOf(lineIndex);
    if (row >= 0) view_->scrollTo(model_->index(row, 0), QAbstractItemView::EnsureVisible);
}

QString IEEEForm::CellText(int row, int column) const {
    return model_->data(model_->index(row, column), Qt::DisplayRole).toString();
}

void IEEEForm::CellClicked(const QModelIndex& index) {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= model_->Lines().size()) return;
    const int line = model_->Lines()[static_cast<size_t>(index.row())];
    if (index.column() < 5) {
        emit DetailRequested(line);
        return;
    }
    // A line's state belongs to the run while a block runs.
    if (!session_.BlocksEnabled()) return;
    ToggleSuppression(session_.Model().Commands[static_cast<size_t>(line)]);
    MarkCommand(line);
}

std::optional<RowSelection> IEEEForm::SelectedRows() const {
    const auto rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    int first = rows.first().row();
    int last = first;
    for (const auto& index : rows) {
        first = std::min(first, index.row());
        last = std::max(last, index.row());
    }
    const auto& lines = model_->Lines();
    if (first < 0 || static_cast<size_t>(last) >= lines.size()) return std::nullopt;
    return RowSelection{lines[static_cast<size_t>(first)] + 1, lines[static_cast<size_t>(last)] + 1};
}

TextGrid IEEEForm::Grid() const {
    TextGrid grid;
    std::vector<std::string> captions;
    for (const auto heading : CommandListHeadings)
        captions.emplace_back(heading);
    grid.push_back(std::move(captions));
    for (const int line : model_->Lines()) {
        std::vector<std::string> cells;
        for (const auto& cell :
             CommandListCells(session_.Model(), session_.CaseState(), static_cast<size_t>(line)))
            cells.push_back(cell.Text);
        grid.push_back(std::move(cells));
    }
    return grid;
}

} // namespace zep::app
