// The test selection: the group list and the test list of the selected group, headings at their
// levels. Selecting a group fills the test list and selects the test at CurrentCase; selecting a
// test loads its test case (with the wait cursor) and tells the main window what was found. While a
// run is on, neither happens: the run's test case stays loaded and shown.
#pragma once

#include "testdef/TestModel.h"

#include <QWidget>

class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace zep {
class Session;
}

namespace zep::app {

class TestForm : public QWidget {
    Q_OBJECT
  public:
    TestForm(Session& session, QWidget* parent = nullptr);

    // Fills the group list from the loaded test set (the test list empties).
    void ShowGroups();
    // Selects group g as a click does: the test list is filled, the test at CurrentCase selected.
    void SelectGroup(int group);
    // Selects the test-list entry at index (from 0) as a click does.
    void SelectTest(int index);
    // True while a test set is being opened at start-up: CurrentCase is then kept.
    void SetLoading(bool loading) { loading_ = loading; }
    void SetColours(int32_t selectors, int32_t testList);

    int CurrentGroup() const;
    int CurrentTest() const;
    // The width that shows the names of every group and test of the test set in full.
    int ContentWidth() const;
    QListWidget* Groups() const { return groups_; }
    QTreeWidget* Tests() const { return tests_; }

  signals:
    void GroupChosen(int group);
    // A test was selected and its test case loaded (found) or not.
    void TestChosen(bool found);

  private:
    void FillTests(int group);
    void OnTestItem(QTreeWidgetItem* item);

    Session& session_;
    QListWidget* groups_;
    QTreeWidget* tests_;
    std::vector<QTreeWidgetItem*> items_; // by test-list position
    bool loading_ = false;
    bool filling_ = false;
};

} // namespace zep::app
