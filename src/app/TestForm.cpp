/*
 * Lists the groups of the session's test model and shows the tests of the chosen group as a tree,
 * nesting entries under headings by their Level. A group row change reaches FillTests, which
 * rebuilds the tree and items_, stores CurrentGroup and CurrentCase in the settings, emits
 * GroupChosen and selects the stored case. Selecting a test goes through OnTestItem, which asks
 * the session to load it, stores its position and emits TestChosen. filling_ mutes the widgets'
 * own signals while a list is rebuilt, and every selection path returns early while the session is
 * running.
 */
#include "app/TestForm.h"

#include "app/AppHost.h"
#include "app/Colours.h"
#include "session/Session.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zep::app {

TestForm::TestForm(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("TestForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    groups_ = new QListWidget(splitter);
    groups_->setObjectName(QStringLiteral("Groups"));
    tests_ = new QTreeWidget(splitter);
    tests_->setObjectName(QStringLiteral("Tests"));
    tests_->setHeaderHidden(true);
    tests_->setRootIsDecorated(true);
    tests_->setUniformRowHeights(true);
    splitter->addWidget(groups_);
    splitter->addWidget(tests_);
    // With stretch factors 1 and 3 the test tree gets three times the extra height the group list
    // gets.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    auto* caption = new QLabel(tr("Test groups and tests"), this);
    caption->setObjectName(QStringLiteral("TestFormCaption"));
    layout->addWidget(caption);
    layout->addWidget(splitter);

    connect(groups_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1 arrives when the list empties; it and rows set during a refill fill nothing.
        if (filling_ || row < 0) return;
        FillTests(row);
    });
    connect(tests_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { OnTestItem(item); });
    connect(tests_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) { OnTestItem(item); });
}

// items_ is cleared with the tree so no pointer to a deleted item remains; filling_ keeps any row
// change during the refill from filling tests.
void TestForm::ShowGroups() {
    filling_ = true;
    groups_->clear();
    tests_->clear();
    items_.clear();
    for (const auto& name : session_.Model().Groups)
        groups_->addItem(ToQt(name));
    filling_ = false;
}

void TestForm::SelectGroup(int group) {
    if (session_.Running()) return;
    if (group < 0 || group >= groups_->count()) return;
    // setCurrentRow on the row already current raises no currentRowChanged, so that case calls
    // FillTests itself.
    if (groups_->currentRow() == group)
        FillTests(group); // a repeated selection fills the list again, as a click does
    else
        groups_->setCurrentRow(group);
}

void TestForm::FillTests(int group) {
    if (session_.Running()) return;
    filling_ = true;
    tests_->clear();
    items_.clear();
    const auto& entries = session_.Loader().TestListAt(static_cast<size_t>(group));
    const QIcon testIcon = style()->standardIcon(QStyle::SP_FileIcon);
    const QIcon headingIcon = style()->standardIcon(QStyle::SP_DirIcon);
    // A heading holds the entries below it with a deeper level.
    std::vector<std::pair<int, QTreeWidgetItem*>> parents;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TestEntry& entry = entries[i];
        // Parents at the same or a deeper level are closed; for levels heading 1, test 2, heading
        // 1, the second heading returns to the top after the test nested under the first.
        while (!parents.empty() && parents.back().first >= entry.Level)
            parents.pop_back();
        QTreeWidgetItem* item =
            parents.empty() ? new QTreeWidgetItem(tests_) : new QTreeWidgetItem(parents.back().second);
        item->setText(0, ToQt(entry.Text));
        // UserRole keeps the position in the test list, which equals the item's index in items_
        // and is what OnTestItem and CurrentTest read back.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        item->setToolTip(0, ToQt(entry.Key));
        item->setIcon(0, entry.Heading ? headingIcon : testIcon);
        if (entry.Heading) {
            QFont bold = item->font(0);
            bold.setBold(true);
            item->setFont(0, bold);
            parents.emplace_back(entry.Level, item);
        }
        items_.push_back(item);
    }
    tests_->expandAll();
    // filling_ ends before the settings and signal, so the selection below does load its test.
    filling_ = false;
    Settings settings = session_.GetSettings();
    settings.CurrentGroup = static_cast<int16_t>(group);
    // Outside start-up a newly chosen group starts at its first case.
    if (!loading_) settings.CurrentCase = 1;
    session_.SetSettings(settings);
    emit GroupChosen(group);
    const int position = settings.CurrentCase;
    // CurrentCase is 1-based: 3 selects items_[2]; 0 or a value past the last entry selects
    // nothing.
    if (position >= 1 && static_cast<size_t>(position) <= items_.size()) SelectTest(position - 1);
}

void TestForm::SelectTest(int index) {
    if (session_.Running()) return;
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
    QTreeWidgetItem* item = items_[static_cast<size_t>(index)];
    // setCurrentItem raises neither itemClicked nor itemActivated, so the item is loaded directly.
    tests_->setCurrentItem(item);
    OnTestItem(item);
}

void TestForm::OnTestItem(QTreeWidgetItem* item) {
    // The core refuses the selection as well; the windows must not rebuild for the refused one.
    if (!item || filling_ || session_.Running()) return;
    // The group comes from the list, so the item must belong to the group currently shown.
    const int group = groups_->currentRow();
    if (group < 0) return;
    const int index = item->data(0, Qt::UserRole).toInt();
    const auto& entries = session_.Loader().TestListAt(static_cast<size_t>(group));
    if (index < 0 || static_cast<size_t>(index) >= entries.size()) return;
    const TestEntry entry = entries[static_cast<size_t>(index)];
    // A heading loads nothing and leaves CurrentCase as it was.
    if (entry.Heading) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool found = session_.SelectTest(entry);
    QApplication::restoreOverrideCursor();
    Settings settings = session_.GetSettings();
    // The position is stored 1-based whether or not the test case was found.
    settings.CurrentCase = static_cast<int16_t>(index + 1);
    session_.SetSettings(settings);
    emit TestChosen(found);
}

// Measures every group, not just the one shown, replaying FillTests's nesting per group. An entry
// at depth 2 with indentation 20, a 16-pixel icon and 150-pixel text needs 2*20+16+8+150 = 214
// pixels.
int TestForm::ContentWidth() const {
    const QFontMetrics plain(tests_->font());
    QFont boldFont = tests_->font();
    boldFont.setBold(true);
    const QFontMetrics bold(boldFont);
    const int icon = tests_->iconSize().isValid() ? tests_->iconSize().width()
                                                  : style()->pixelMetric(QStyle::PM_SmallIconSize);
    int widest = 0;
    for (int g = 0; g < groups_->count(); ++g) {
        widest = std::max(widest, groups_->fontMetrics().horizontalAdvance(groups_->item(g)->text()));
        // The depth of an entry as FillTests nests it.
        std::vector<int> levels;
        for (const TestEntry& entry : session_.Loader().TestListAt(static_cast<size_t>(g))) {
            while (!levels.empty() && levels.back() >= entry.Level)
                levels.pop_back();
            const int depth = static_cast<int>(levels.size()) + 1; // the root decoration counts
            const int text = (entry.Heading ? bold : plain).horizontalAdvance(ToQt(entry.Text));
            widest = std::max(widest, depth * tests_->indentation() + icon + 8 + text);
            if (entry.Heading) levels.push_back(entry.Level);
        }
    }
    // Frames, the scroll bar and the margins around the lists.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QMargins margins = layout()->contentsMargins();
    // Adds both frame edges, a vertical scroll bar, the layout's side margins and 8 more pixels.
    return widest + 2 * tests_->frameWidth() + scrollBar + margins.left() + margins.right() + 8;
}

int TestForm::CurrentGroup() const {
    return groups_->currentRow();
}

int TestForm::CurrentTest() const {
    const QTreeWidgetItem* item = tests_->currentItem();
    // The test-list position, not a tree row; -1 when no item is current.
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

void TestForm::SetColours(int32_t selectors, int32_t testList) {
    QPalette groups = groups_->palette();
    groups.setColor(QPalette::Base, ToQColor(selectors));
    groups_->setPalette(groups);
    QPalette tests = tests_->palette();
    tests.setColor(QPalette::Base, ToQColor(testList));
    tests_->setPalette(tests);
}

} // namespace zep::app
