/*
 * Shows the session's report document in a read-only, unwrapped text view that follows the
 * document's append, clear and reload notifications. Appended groups wait in pending_ and are laid
 * out together by Flush on the next turn of the event loop. The font size is kept in half points;
 * ApplyFontSize and ScaleFont derive it from the viewport width in twips and hand it back to the
 * document with settingFont_ set, so the reload that handover may raise does not rebuild the view.
 */
#include "app/TabForm.h"

#include "app/AppHost.h"
#include "app/Colours.h"
#include "report/ReportStore.h"
#include "session/Session.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

namespace zep::app {

namespace {

// QFontInfo reports the font actually matched, so a missing family that resolves to a proportional
// font falls back to the system fixed font.
QFont ReportFont() {
    // The report is laid out in a fixed-pitch font; the one named in stored reports first.
    QFont font(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::Monospace);
    if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return font;
}

} // namespace

TabForm::TabForm(Session& session, QWidget* parent) : QPlainTextEdit(parent), session_(session) {
    setObjectName(QStringLiteral("Results"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    fontSize_ = session_.Report().FontSize();
    QFont font = ReportFont();
    // fontSize_ is in half points, so a stored 20 gives a 10 pt font.
    font.setPointSizeF(fontSize_ / 2.0);
    setFont(font);
    ReportDocument& report = session_.Report();
    // Each append is only queued, so a burst of groups costs one layout pass instead of one per
    // group.
    appendSub_ = report.OnAppend([this](const ReportGroup& group) {
        pending_.push_back(group);
        SchedulePending();
    });
    // Queued groups are dropped as well, otherwise a flush already scheduled would bring back text
    // from before the clear.
    clearSub_ = report.OnClear([this] {
        pending_.clear();
        clear();
    });
    // settingFont_ is true only while ApplyFontSize or ScaleFont pushes the size into the
    // document, and the view already carries the new font then.
    reloadSub_ = report.OnReload([this] {
        if (!settingFont_) Reload();
    });
    Reload();
}

void TabForm::SchedulePending() {
    // At most one zero-delay flush is outstanding; appends before it fires just join pending_.
    if (flushQueued_) return;
    flushQueued_ = true;
    // Groups appended in one round of events are laid out together.
    QTimer::singleShot(0, this, [this] { Flush(); });
}

void TabForm::Flush() {
    // Cleared first, so an append that arrives during this flush schedules a new one.
    flushQueued_ = false;
    if (pending_.empty()) return;
    QScrollBar* bar = verticalScrollBar();
    // The view counts as following the end when within 2 of the bottom; only then is it scrolled
    // to the new end, so a reader further up is not moved.
    const bool atEnd = bar->value() >= bar->maximum() - 2;
    std::vector<ReportGroup> groups;
    // The swap takes the whole queue and leaves pending_ empty in one step.
    groups.swap(pending_);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const auto& group : groups) {
        QTextCharFormat format;
        format.setForeground(ToQColor(group.textColour));
        if (group.highlight != Colour::NoHighlight) format.setBackground(ToQColor(group.highlight));
        if (group.bold) format.setFontWeight(QFont::Bold);
        format.setFontItalic(group.italic);
        format.setFontUnderline(group.underline);
        cursor.insertText(ToQt(group.text), format);
        // The new line starts with empty block and character formats.
        if (group.newLine) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    cursor.endEditBlock();
    if (atEnd) bar->setValue(bar->maximum());
}

void TabForm::AppendGroup(const ReportGroup& group) {
    // Only queues; the caller flushes.
    pending_.push_back(group);
}

// VisibleGroups already holds everything the document shows, so queued groups are dropped, and
// Flush is called directly so the text is laid out before returning.
void TabForm::Reload() {
    pending_.clear();
    clear();
    for (const auto& group : session_.Report().VisibleGroups())
        AppendGroup(group);
    Flush();
    moveCursor(QTextCursor::End);
}

void TabForm::ApplyFontSize() {
    const int dpi = std::max(1, logicalDpiX());
    // Width in twips is pixels times 1440 over dpi: 960 px at 96 dpi gives 14400 twips; dpi is
    // held at 1 or more so the division never divides by zero.
    const long twips = static_cast<long>(viewport()->width()) * 1440L / dpi;
    const int16_t size = ReportFontSizeFor(session_.GetSettings().Report, twips);
    fontSize_ = size;
    QFont font = this->font();
    font.setPointSizeF(size / 2.0);
    setFont(font);
    settingFont_ = true;
    session_.Report().SetFontSize(size); // the stored and copied RTF follows
    settingFont_ = false;
}

void TabForm::ScaleFont(bool up) {
    Settings settings = session_.GetSettings();
    settings.Report.RTFScalingFactor = AdjustScalingFactor(settings.Report.RTFScalingFactor, up);
    session_.SetSettings(std::move(settings));
    // The key changes the size whether or not scaling is on, as the width gives it.
    const int dpi = std::max(1, logicalDpiX());
    const long twips = static_cast<long>(viewport()->width()) * 1440L / dpi;
    // RTFScaling is forced on only in this local copy; the stored settings keep their own value.
    ReportOptions options = session_.GetSettings().Report;
    options.RTFScaling = true;
    fontSize_ = ReportFontSizeFor(options, twips);
    QFont font = this->font();
    font.setPointSizeF(fontSize_ / 2.0);
    setFont(font);
    settingFont_ = true;
    session_.Report().SetFontSize(fontSize_);
    settingFont_ = false;
}

void TabForm::SetBackground(int32_t colour) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, ToQColor(colour));
    setPalette(palette);
}

void TabForm::keyPressEvent(QKeyEvent* event) {
    // Only Ctrl+Up and Ctrl+Down are taken here; every other key, Ctrl combinations included, goes
    // to the base class.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
            ScaleFont(event->key() == Qt::Key_Up);
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TabForm::contextMenuEvent(QContextMenuEvent* event) {
    // Without a report menu the standard text-edit menu appears.
    if (reportMenu_)
        reportMenu_->exec(event->globalPos());
    else
        QPlainTextEdit::contextMenuEvent(event);
}

void TabForm::resizeEvent(QResizeEvent* event) {
    // The base handler runs first so the viewport width is current before the font is derived from
    // it.
    QPlainTextEdit::resizeEvent(event);
    if (session_.GetSettings().Report.RTFScaling) ApplyFontSize();
}

} // namespace zep::app
