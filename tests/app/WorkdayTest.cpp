// The main window as a test engineer uses it all day: its size and dock layout at start, the
// keyboard (mnemonics, Tab through the parameter grid, the focus ring), the Found indicators right
// after a selection, the next line of step mode in the command list, and the loop count shown
// alike in the panel and the status bar.
#include "AppTestSupport.h"

#include "app/AppStyle.h"
#include "app/BlockExeForm.h"
#include "app/ButtonForm.h"
#include "app/IEEEForm.h"
#include "app/NextStepForm.h"
#include "app/ScanForm.h"
#include "app/StatForm.h"
#include "app/TestForm.h"
#include "session/InstrumentsPanel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <map>

using namespace zep;
using namespace zep::test;
namespace fs = std::filesystem;

namespace {

const QString ExampleSet = QStringLiteral(ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET");

void SelectTest(app::MainForm& window, const QString& text) {
    const auto items = window.Tests()->Tests()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    if (items.isEmpty()) qFatal("no test %s", qPrintable(text));
    window.Tests()->SelectTest(items.first()->data(0, Qt::UserRole).toInt());
}

// The mnemonic of a menu text ("Ru&n": 'N'); none for a text without one ("&&" is a plain "&").
QChar Mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toUpper();
        ++i;
    }
    return {};
}

// Every mnemonic of the actions once; the texts that share one otherwise.
QStringList Clashes(const QList<QAction*>& actions) {
    std::map<QChar, QString> seen;
    QStringList clashes;
    for (QAction* action : actions) {
        const QChar key = Mnemonic(action->text());
        if (action->isSeparator() || key.isNull()) continue;
        if (const auto [at, fresh] = seen.emplace(key, action->text()); !fresh)
            clashes << at->second + QStringLiteral(" / ") + action->text();
    }
    return clashes;
}

int BottomOfVisibleRow(QTableView* view, int row) {
    return view->visualRect(view->model()->index(row, 0)).bottom();
}

} // namespace

class WorkdayTest : public QObject {
    Q_OBJECT
  private slots:
    // The application's own look: the focus ring comes from its style sheet.
    void initTestCase() { app::ApplyAppStyle(*qApp); }
    void LayoutAtStart();
    void MnemonicsAreUniqueInEveryMenu();
    void TabLeavesTheParameterGridAndButtonsShowTheFocus();
    void FoundShowsTheLastScanAtSelection();
    void StepModeMarksTheNextLineInTheCommandList();
    void LoopsFieldCountsAsTheStatusBar();
};

void WorkdayTest::LayoutAtStart() {
    AppHome home;
    app::MainForm& window = home.Start({ExampleSet});
    // Small screens: the window goes down to 1024 x 700.
    QVERIFY2(window.minimumSizeHint().height() <= 700 && window.minimumSizeHint().width() <= 1024,
             qPrintable(QStringLiteral("%1 x %2")
                            .arg(window.minimumSizeHint().width())
                            .arg(window.minimumSizeHint().height())));
    QCOMPARE(window.size(), QSize(1280, 800));
    QCoreApplication::processEvents(); // the docks take their sizes with the layout's next pass
    // The command list starts at a third of the window's height, behind a handle that can be hit.
    const int third = window.height() / 3;
    QVERIFY2(std::abs(window.CommandDock()->height() - third) <= 12,
             qPrintable(QString::number(window.CommandDock()->height())));
    QTableView* list = window.Commands()->CommandList();
    QVERIFY(list->viewport()->height() / list->verticalHeader()->defaultSectionSize() >= 6);
    QVERIFY(window.style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, &window) >= 5);
    // Every test name of the group fits the left column.
    QTreeWidget* tree = window.Tests()->Tests();
    QTreeWidgetItemIterator it(tree);
    int names = 0;
    for (; *it; ++it, ++names) {
        QFont font = (*it)->font(0);
        const int text = QFontMetrics(font).horizontalAdvance((*it)->text(0));
        const QRect cell = tree->visualItemRect(*it);
        QVERIFY2(cell.left() + tree->iconSize().width() + text <= tree->viewport()->width(),
                 qPrintable((*it)->text(0)));
    }
    QCOMPARE(names, 7);
    // The report keeps the larger share of the width, the block buttons no more than their controls.
    QVERIFY(window.centralWidget()->width() > window.width() * 2 / 5);
    QVERIFY(window.Buttons()->parentWidget()->width() <= window.Buttons()->sizeHint().width() + 24);

    // At the smallest size every dock keeps some room.
    window.resize(1024, 700);
    QVERIFY(WaitUntil([&] { return window.size() == QSize(1024, 700); }));
    QCoreApplication::processEvents();
    for (QDockWidget* dock : window.findChildren<QDockWidget*>())
        QVERIFY2(dock->height() >= 90 && dock->width() >= 200, qPrintable(dock->objectName()));
    QVERIFY(list->viewport()->height() / list->verticalHeader()->defaultSectionSize() >= 5);
    // Until the user takes a separator the docks follow the window; then they keep their sizes.
    QVERIFY(std::abs(window.CommandDock()->height() - 700 / 3) <= 12);
    const QRect commands = window.CommandDock()->geometry();
    QVERIFY(!window.childAt(commands.center().x(), commands.top() - 3));
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(commands.center().x(), commands.top() - 3));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(commands.center().x(), commands.top() - 3));
    window.resize(1280, 800);
    QCoreApplication::processEvents();
    QCOMPARE(window.CommandDock()->height(), commands.height());
}

void WorkdayTest::MnemonicsAreUniqueInEveryMenu() {
    AppHome home;
    app::MainForm& window = home.Start({ExampleSet});
    window.FileVISARsc(); // its menu of resource kinds too
    const QStringList menuBar = Clashes(window.menuBar()->actions());
    QVERIFY2(menuBar.isEmpty(), qPrintable(menuBar.join(QStringLiteral(", "))));
    const auto menus = window.findChildren<QMenu*>();
    QVERIFY(menus.size() >= 8);
    for (QMenu* menu : menus) {
        const QStringList clashes = Clashes(menu->actions());
        QVERIFY2(clashes.isEmpty(), qPrintable(menu->title() + QStringLiteral(": ") + clashes.join(", ")));
    }
    // The menus of the menu bar give every entry a key.
    for (QAction* top : window.menuBar()->actions()) {
        QVERIFY2(!Mnemonic(top->text()).isNull(), qPrintable(top->text()));
        for (QAction* action : top->menu()->actions())
            if (!action->isSeparator() && !action->text().isEmpty())
                QVERIFY2(!Mnemonic(action->text()).isNull(), qPrintable(action->text()));
    }
}

void WorkdayTest::TabLeavesTheParameterGridAndButtonsShowTheFocus() {
    AppHome home;
    app::MainForm& window = home.Start({ExampleSet});
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    SelectTest(window, QStringLiteral("Generator level against the power sensor"));
    QTableWidget* grid = window.Instruments()->VarTab();
    QVERIFY(grid->rowCount() >= 3);
    grid->setFocus(Qt::TabFocusReason);
    grid->setCurrentCell(0, 0);
    // The arrow keys move between the cells...
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(grid->currentRow(), 1);
    QTest::keyClick(grid, Qt::Key_Right);
    QCOMPARE(grid->currentColumn(), 1);
    QCOMPARE(QApplication::focusWidget(), grid);
    // ... Tab goes on to the next control, and Shift+Tab comes back.
    QTest::keyClick(grid, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    QVERIFY(next && next != grid && !grid->isAncestorOf(next));
    QTest::keyClick(next, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), grid);
    QCOMPARE(grid->currentRow(), 1);
    // Enter edits the value of the row, as a click on it does.
    QTest::keyClick(grid, Qt::Key_Return);
    QWidget* editor = grid->cellWidget(1, 1);
    QVERIFY(editor);
    QCOMPARE(editor->objectName(), QStringLiteral("IsNumericInput"));

    // A button with the keyboard focus wears the ring.
    QPushButton* run = window.Buttons()->RunButton();
    const QColor ring(0x25, 0x63, 0xEB);
    auto ringShows = [&] {
        const QImage image = run->grab().toImage();
        return image.pixelColor(1, image.height() / 2) == ring ||
               image.pixelColor(image.width() / 2, 1) == ring;
    };
    window.Tests()->Tests()->setFocus(Qt::TabFocusReason);
    QVERIFY(!ringShows());
    run->setFocus(Qt::TabFocusReason);
    QVERIFY(run->hasFocus());
    QVERIFY(ringShows());
}

void WorkdayTest::FoundShowsTheLastScanAtSelection() {
    AppHome home;
    QVERIFY(home.StartInstsim(ZEP_FIXTURES_DIR "/app/Slow.ZEP_BENCH")); // a generator, nothing else
    app::MainForm& window = home.Start({QString::fromStdString(home.CopyTestSet().string())});
    app::StatForm* panel = window.Instruments();
    window.Tests()->SelectGroup(0);
    SelectTest(window, QStringLiteral("Three calculations"));
    // Nothing scanned yet: the generator is not found.
    QCOMPARE(panel->FoundLed(0)->Colour(), LedColour::Red);
    window.findChild<QAction*>(QStringLiteral("ScanNow"))->trigger();
    QCOMPARE(panel->FoundLed(0)->Colour(), LedColour::Found);
    window.Scan()->reject();

    // The next selection shows the last scan at once, without a message.
    auto box = AnswerMessageBox(QMessageBox::Ok);
    window.Tests()->SelectGroup(2);
    SelectTest(window, QStringLiteral("Generator and sensor with an instrument error"));
    QCOMPARE(panel->RowCount(), 3);
    QCOMPARE(panel->FoundLed(0)->Colour(), LedColour::Found); // Gen
    QCOMPARE(panel->FoundLed(1)->Colour(), LedColour::Red);   // the sensor is not on the bench
    QCOMPARE(panel->FoundLed(2)->Colour(), LedColour::Red);   // nor the analyser
    QVERIFY(window.GetSession().CaseState().Needs[0].CheckState == CheckResult::Found);
    // Taken out of use: grey; back in use: red again.
    QTest::mouseClick(panel->DevControl(2), Qt::LeftButton);
    QCOMPARE(panel->FoundLed(2)->Colour(), LedColour::Off);
    QTest::mouseClick(panel->DevControl(2), Qt::LeftButton);
    QCOMPARE(panel->FoundLed(2)->Colour(), LedColour::Red);
    // In simulation every instrument is there; the simulated list is no bench once it is off.
    window.Buttons()->SimulationCheck()->setChecked(true);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(panel->FoundLed(row)->Colour(), LedColour::Found);
    window.Buttons()->SimulationCheck()->setChecked(false);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(panel->FoundLed(row)->Colour(), LedColour::Red);
    QTest::qWait(50);
    QVERIFY2(!box->Seen, qPrintable(box->Text));
}

void WorkdayTest::StepModeMarksTheNextLineInTheCommandList() {
    AppHome home;
    QVERIFY(home.StartInstsim(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH"));
    app::MainForm& window = home.Start({ExampleSet});
    window.resize(1024, 700);
    SelectTest(window, QStringLiteral("Power sweep with limits"));
    window.Buttons()->StepCheck()->setChecked(true);
    app::IEEEForm* commands = window.Commands();
    QTableView* list = commands->CommandList();
    int steps = 0;
    int lastRow = -1;
    int shownRows = 0;
    QStringList faults;
    WhileRunning(
        [&] {
            const int line = window.GetSession().Runner().StepLine();
            if (line < 0 || !window.Buttons()->NextButton()->isEnabled()) return false;
            const int row = commands->RowOf(line);
            const auto* model = commands->Model();
            const QColor back = model->data(model->index(row, 0), Qt::BackgroundRole).value<QColor>();
            const QFont font = model->data(model->index(row, 2), Qt::FontRole).value<QFont>();
            if (model->NextLine() != line || back == QColor(Qt::white) || !font.bold())
                faults << QStringLiteral("row %1 not marked").arg(row);
            if (row > 0 && model->data(model->index(row - 1, 0), Qt::FontRole).value<QFont>().bold())
                faults << QStringLiteral("row %1 still marked").arg(row - 1);
            const int bottom = BottomOfVisibleRow(list, row);
            if (list->visualRect(model->index(row, 0)).top() < 0 || bottom > list->viewport()->height())
                faults << QStringLiteral("row %1 out of view").arg(row);
            lastRow = std::max(lastRow, row);
            if (shownRows == 0)
                shownRows = list->viewport()->height() / list->verticalHeader()->defaultSectionSize();
            ++steps;
            QTest::mouseClick(window.Buttons()->NextButton(), Qt::LeftButton);
            return false;
        },
        60000, &window);
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Power sweep")), Qt::LeftButton);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral(", "))));
    QVERIFY(steps >= 10);
    // The last lines were below the rows the dock shows: the list followed them.
    QVERIFY2(lastRow >= shownRows, qPrintable(QStringLiteral("%1 of %2").arg(lastRow).arg(shownRows)));
    QCOMPARE(commands->Model()->NextLine(), -1);
}

void WorkdayTest::LoopsFieldCountsAsTheStatusBar() {
    AppHome home;
    QVERIFY(home.StartInstsim(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH"));
    app::MainForm& window = home.Start({ExampleSet});
    SelectTest(window, QStringLiteral("Generator level against the power sensor"));
    const QRegularExpression loopOf(QStringLiteral("loop (\\d+) of (\\d+)"));
    QStringList seen;
    QStringList faults;
    WhileRunning(
        [&] {
            const auto match = loopOf.match(window.StatusPanel(0)->text());
            if (!match.hasMatch()) return false;
            const QString expected = QStringLiteral("%1/%2")
                                         .arg(match.captured(1).toInt(), 3, 10, QLatin1Char('0'))
                                         .arg(match.captured(2).toInt(), 3, 10, QLatin1Char('0'));
            const QString shown = window.Instruments()->TotProg()->text();
            if (shown != expected) faults << shown + QStringLiteral(" against ") + match.captured(0);
            if (!seen.contains(expected)) seen << expected;
            return false;
        },
        60000, &window);
    AnswerInputDialog(QStringLiteral("20"));
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Loop measurement")), Qt::LeftButton,
                      Qt::ShiftModifier);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral(", "))));
    QVERIFY2(seen.size() >= 2, qPrintable(seen.join(QStringLiteral(", "))));
    QCOMPARE(window.Instruments()->TotProg()->text(), QStringLiteral("---"));
}

QTEST_MAIN(WorkdayTest)
#include "WorkdayTest.moc"
