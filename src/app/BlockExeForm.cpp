/*
 * Builds a scrolling list of rows from the session's blocks, each row a BlockButton beside a
 * status label. rows_ maps block indices to those widgets. A click runs the block through
 * Session::ExecuteBlock, bracketed by the RunStarted and RunEnded signals. DisplayBlockStatus
 * fills a label from Session::BlockField and starts or stops one shared 400 ms timer, which swaps
 * the colours of every flashing label. CreateButtons must run again whenever the model's blocks
 * change, because the rows hold block indices.
 */
#include "app/BlockExeForm.h"

#include "app/AppHost.h"
#include "app/Colours.h"
#include "sequencer/BlockRun.h"
#include "session/Session.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zep::app {

namespace {

// The block button takes the Shift state at the moment the mouse button is released.
class BlockButton : public QPushButton {
  public:
    using QPushButton::QPushButton;
    // The click handler reads this after the button is released. For keyboard activation,
    // keyPressEvent sets it instead.
    bool ShiftAtRelease = false;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        ShiftAtRelease = (event->modifiers() & Qt::ShiftModifier) != 0;
        QPushButton::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // For keyboard activation there is no mouse event, so the Shift state is taken from the
        // application's modifiers when the key is pressed.
        ShiftAtRelease = (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
        QPushButton::keyPressEvent(event);
    }
};

// Both colours are turned into hex names through ToQColor for the style sheet.
QString StatusStyle(int32_t back, int32_t fore) {
    return QStringLiteral(
               "QLabel { background: %1; color: %2; border: 1px solid #9a9a9a; border-radius: 3px; "
               "font-weight: 600; padding: 2px 6px; }")
        .arg(ToQColor(back).name(), ToQColor(fore).name());
}

} // namespace

BlockExeForm::BlockExeForm(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("BlockExeForm"));
    setWindowTitle(tr("Test Case Commands"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(4);
    // The placeholder stays in the layout for good; CreateButtons only shows or hides it.
    empty_ = new QLabel(tr("No test case loaded"), list_);
    empty_->setEnabled(false);
    listLayout_->addWidget(empty_);
    // The stretch comes last, and rows are inserted at count() - 1, just before it, so they pack
    // at the top.
    listLayout_->addStretch(1);
    scroll->setWidget(list_);
    outer->addWidget(scroll);
    // The timer only starts once some row is flashing.
    flash_.setInterval(400);
    connect(&flash_, &QTimer::timeout, this, [this] { Flash(); });
}

void BlockExeForm::CreateButtons() {
    // A button may be the one whose click is being handled: its row goes when the event ends.
    for (auto& row : rows_) {
        row.Button->parentWidget()->hide();
        row.Button->parentWidget()->deleteLater();
    }
    // rows_ is cleared right away, even though the old widgets are deleted later, so RowOf can no
    // longer hand them out.
    rows_.clear();
    const auto& blocks = session_.Model().Blocks;
    for (size_t b = 0; b < blocks.size(); ++b) {
        // Blocks captioned "---" get no row, so row position and block index differ. For blocks A,
        // ---, B, rows exist for indices 0 and 2, and Button(1) returns nullptr.
        if (blocks[b].Caption == "---") continue;
        auto* line = new QWidget(list_);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* button = new BlockButton(ToQt(blocks[b].Caption), line);
        // Object names carry the block index, not the row position.
        button->setObjectName(QStringLiteral("ExecuteBlock%1").arg(b));
        button->setToolTip(tr("Run this block; Shift-click to run it in loops"));
        button->setMinimumHeight(28);
        auto* status = new QLabel(line);
        status->setObjectName(QStringLiteral("StatCaption%1").arg(b));
        status->setAlignment(Qt::AlignCenter);
        status->setMinimumWidth(56);
        layout->addWidget(button, 1);
        layout->addWidget(status);
        listLayout_->insertWidget(listLayout_->count() - 1, line);
        // The list is already visible, so a row added to it must be shown explicitly.
        line->show();
        const int index = static_cast<int>(b);
        connect(button, &QPushButton::clicked, this,
                [this, index, button] { Run(index, button->ShiftAtRelease); });
        rows_.push_back({index, button, status});
        DisplayBlockStatus(index);
    }
    empty_->setVisible(rows_.empty());
}

const BlockExeForm::Row* BlockExeForm::RowOf(int blockIndex) const {
    for (const auto& row : rows_)
        if (row.Block == blockIndex) return &row;
    return nullptr;
}

QPushButton* BlockExeForm::Button(int blockIndex) const {
    const Row* row = RowOf(blockIndex);
    return row ? row->Button : nullptr;
}

QLabel* BlockExeForm::Status(int blockIndex) const {
    const Row* row = RowOf(blockIndex);
    return row ? row->Status : nullptr;
}

void BlockExeForm::DisplayBlockStatus(int blockIndex) {
    const auto& blocks = session_.Model().Blocks;
    // Out-of-range indices are ignored. An index with no row, such as a "---" block, updates
    // nothing in the loop.
    if (blockIndex < 0 || static_cast<size_t>(blockIndex) >= blocks.size()) return;
    for (auto& row : rows_) {
        if (row.Block != blockIndex) continue;
        const BlockStatusField field = session_.BlockField(static_cast<size_t>(blockIndex));
        row.Status->setText(ToQt(field.Text));
        row.Flashing = field.Flashing;
        row.Status->setProperty("tag", field.Flashing ? "1" : "0");
        // Text on red (FAIL, STOP) is white, so it stays readable.
        const int32_t fore = field.BackColour == 255 ? 0xFFFFFF : 0;
        // A flashing label starts in the white-background style, and Flash alternates it from
        // there.
        row.Status->setStyleSheet(field.Flashing ? StatusStyle(0xFFFFFF, 0x0000FF)
                                                 : StatusStyle(field.BackColour, fore));
    }
    // The flash timer runs while at least one row is flashing and stops as soon as none is.
    bool any = false;
    for (const auto& row : rows_)
        any = any || row.Flashing;
    if (any && !flash_.isActive()) flash_.start();
    if (!any) flash_.stop();
}

void BlockExeForm::Flash() {
    // flashOn_ is shared, so all flashing rows blink in step.
    flashOn_ = !flashOn_;
    for (auto& row : rows_)
        if (row.Flashing)
            row.Status->setStyleSheet(flashOn_ ? StatusStyle(0x0000FF, 0xFFFFFF)
                                               : StatusStyle(0xFFFFFF, 0x0000FF));
}

void BlockExeForm::SetButtonsEnabled(bool enabled) {
    for (auto& row : rows_)
        row.Button->setEnabled(enabled);
}

void BlockExeForm::Run(int blockIndex, bool shift) {
    // If blocks are disabled, nothing happens and neither signal is emitted.
    if (!session_.BlocksEnabled()) return;
    emit RunStarted();
    session_.ExecuteBlock(blockIndex, shift);
    // This is emitted only after ExecuteBlock returns, so the two signals bracket the whole run.
    emit RunEnded();
}

} // namespace zep::app
