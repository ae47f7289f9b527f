// The instruments panel, the device list and the command list driven through the real windows
// against zep-instsim: indicators during a run, a suppressed line, the device list's and the
// parameter grid's edits reaching the next run.
#include "AppTestSupport.h"

#include "app/BlockExeForm.h"
#include "app/DeviceForm.h"
#include "app/IEEEForm.h"
#include "app/ScanForm.h"
#include "app/StatForm.h"
#include "app/TestForm.h"
#include "session/InstrumentsPanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using namespace zep;
using namespace zep::test;

class PanelsTest : public QObject {
    Q_OBJECT
  private slots:
    void IndicatorsFollowARun();
    void CommandListShowsLinesAndSuppressesOne();
    void DeviceListEditsReachTheNextRun();
    void ParameterEditsReachTheNextRun();
};

void PanelsTest::IndicatorsFollowARun() {
    AppHome home;
    app::MainForm& window = StartPanelsCase(home);
    app::StatForm* panel = window.Instruments();
    QCOMPARE(panel->RowCount(), 3);
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("DevCaption2"))->text(), QStringLiteral("SA"));
    // Used and not yet found: red; once unticked, the analyser is grey.
    QCOMPARE(panel->FoundLed(0)->Colour(), LedColour::Red);
    panel->DevControl(2)->setChecked(true);
    QCOMPARE(panel->FoundLed(2)->Colour(), LedColour::Red);
    QTest::mouseClick(panel->DevControl(2), Qt::LeftButton);
    QVERIFY(!window.GetSession().CaseState().Needs[2].Used);
    QCOMPARE(panel->FoundLed(2)->Colour(), LedColour::Off);
    QCOMPARE(panel->TotProg()->text(), QStringLiteral("---"));
    // The reset box marks the need.
    QTest::mouseClick(panel->DevReset(1), Qt::LeftButton);
    QVERIFY(window.GetSession().CaseState().Needs[1].ResetMarked);

    bool sawBusy = false;
    WhileRunning([&] {
        sawBusy = sawBusy || panel->BusyLed(0)->Colour() == LedColour::Busy ||
                  panel->BusyLed(1)->Colour() == LedColour::Busy;
        return sawBusy;
    });
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton);
    QVERIFY(sawBusy);
    // The run scanned first: the scan window showed the scan and went with it.
    QVERIFY(window.Scan()->ScanList()->count() > 1);
    QVERIFY(!window.Scan()->isVisible());
    QCOMPARE(panel->FoundLed(0)->Colour(), LedColour::Found);
    QCOMPARE(panel->FoundLed(1)->Colour(), LedColour::Found);
    QCOMPARE(panel->FoundLed(2)->Colour(), LedColour::Off);
    QCOMPARE(panel->BusyLed(0)->Colour(), LedColour::Off);
    QVERIFY(!panel->DevReset(1)->isChecked()); // the reset went out with the first block
    // The generator's unknown command: its error indicator flashes, the sensor's does not.
    QCOMPARE(panel->ErrorLed(0)->Tag(), QStringLiteral("1"));
    QCOMPARE(panel->ErrorLed(1)->Tag(), QStringLiteral("0"));
    QVERIFY(panel->ErrorFlash().isActive());
    const int32_t before = panel->ErrorLed(0)->Colour();
    panel->FlashTick();
    QCOMPARE(panel->ErrorLed(0)->Colour(), before == LedColour::Red ? LedColour::FlashDark : LedColour::Red);
    const int32_t first = panel->ErrorLed(0)->Colour();
    panel->FlashTick();
    QCOMPARE(panel->ErrorLed(0)->Colour(), NextFlashColour(first));
    QCOMPARE(panel->ErrorLed(1)->Colour(), LedColour::Off);
    // The progress displays end empty.
    QCOMPARE(panel->TotProg()->text(), QStringLiteral("---"));
    QCOMPARE(panel->TotalProgress()->value(), 0);
    QCOMPARE(panel->ProgValue()->text(), QStringLiteral("100 %"));
}

void PanelsTest::CommandListShowsLinesAndSuppressesOne() {
    AppHome home;
    app::MainForm& window = StartPanelsCase(home);
    app::IEEEForm* commands = window.Commands();
    QTableView* grid = commands->CommandList();
    auto text = [commands](int row, int column) { return commands->CellText(row, column); };
    auto back = [commands](int row, int column) {
        return commands->Model()
            ->data(commands->Model()->index(row, column), Qt::BackgroundRole)
            .value<QColor>();
    };
    QCOMPARE(commands->Model()->rowCount(), 8);
    QCOMPARE(commands->Model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Return Value"));
    const int bogus = LineByLabel(window, "Unknown command");
    const int sensor = LineByLabel(window, "Sensor level");
    const int bogusRow = window.Commands()->RowOf(bogus);
    QCOMPARE(text(bogusRow, 1), QStringLiteral("Gen"));
    QCOMPARE(text(bogusRow, 3), QStringLiteral("---"));
    QCOMPARE(text(window.Commands()->RowOf(sensor), 3), QStringLiteral("<VALUE dBm>"));
    QCOMPARE(text(window.Commands()->RowOf(LineByLabel(window, "Level within 0.5 dB")), 1),
             QStringLiteral("Limit"));

    // Suppressed, the unknown command is not sent and the run has no error.
    ClickGridCell(grid, bogusRow, 5);
    QCOMPARE(text(bogusRow, 5), QStringLiteral("X"));
    QCOMPARE(back(bogusRow, 5), QColor(Qt::red));
    QCOMPARE(text(bogusRow, 3), QStringLiteral("SUPRESSED"));
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton);
    QVERIFY(window.GetSession().Model().Commands[static_cast<size_t>(bogus)].Suppressed);
    QCOMPARE(window.Commands()->ShownBlock(), 0);
    QCOMPARE(commands->Model()->rowCount(), 6); // the running block's lines
    QVERIFY(text(window.Commands()->RowOf(sensor), 3).endsWith(QStringLiteral("dBm")));
    QCOMPARE(back(window.Commands()->RowOf(sensor), 3), QColor(0x80, 0xFF, 0x80));
    QVERIFY(text(window.Commands()->RowOf(sensor), 4).endsWith(QStringLiteral(" ms")));
    QVERIFY(window.GetSession().Report().PlainText().find("SCPI ERROR") == std::string::npos);

    // Back in, it fails in red.
    ClickGridCell(grid, bogusRow, 5);
    QCOMPARE(text(bogusRow, 5), QStringLiteral(">"));
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton);
    QCOMPARE(text(bogusRow, 3), QStringLiteral("SCPI ERROR"));
    QCOMPARE(back(bogusRow, 3), QColor(Qt::red));
    QCOMPARE(text(window.Commands()->RowOf(LineByLabel(window, "Set level")), 3), QStringLiteral("(OK)"));
}

void PanelsTest::DeviceListEditsReachTheNextRun() {
    AppHome home;
    app::MainForm& window = StartPanelsCase(home);
    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton);
    const int bogus = LineByLabel(window, "Unknown command");
    QCOMPARE(
        QString::fromStdString(window.GetSession().CaseState().Lines[static_cast<size_t>(bogus)].ErrorText),
        QStringLiteral("SCPI ERROR"));

    QTest::mouseClick(window.Instruments()->DevInfo(0), Qt::LeftButton);
    app::DeviceForm* devices = window.Devices();
    QVERIFY(devices->isVisible());
    QTableWidget* grid = devices->Grid();
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(grid->item(0, DeviceVia)->text(), QStringLiteral("IEEE"));
    QVERIFY(grid->item(0, DeviceAddress)->text().endsWith(QStringLiteral("::SOCKET")));
    QCOMPARE(grid->item(0, DeviceMapped)->text(), QStringLiteral("AUTO"));
    QVERIFY(grid->item(0, DeviceAnswers)->text().startsWith(QStringLiteral("ID:Veltmark,SMG,")));
    QCOMPARE(grid->item(2, DeviceVia)->text(), QStringLiteral("not routed"));
    QCOMPARE(grid->item(2, DeviceOptions)->text(), QStringLiteral("B25"));

    // No error polling for the generator: the next run sees no error.
    auto seen = AnswerMessageBox(QMessageBox::No);
    ClickGridCell(grid, 0, DeviceErrCommand);
    QVERIFY(seen->Seen);
    QCOMPARE(seen->Title, QStringLiteral("MODIFY PARAMETER"));
    QCOMPARE(seen->Text, QStringLiteral("Query error status from the instrument?"));
    QCOMPARE(grid->item(0, DeviceErrCommand)->text(), QStringLiteral("DISABLED"));
    seen = AnswerMessageBox(QMessageBox::Yes);
    ClickGridCell(grid, 0, DeviceMapped);
    QCOMPARE(grid->item(0, DeviceMapped)->text(), QStringLiteral("MAN"));

    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton);
    const LineRun& line = window.GetSession().CaseState().Lines[static_cast<size_t>(bogus)];
    QCOMPARE(QString::fromStdString(line.ErrorText), QStringLiteral("(OK)"));
    QCOMPARE(window.Commands()->CellText(window.Commands()->RowOf(bogus), 3), QStringLiteral("(OK)"));
}

void PanelsTest::ParameterEditsReachTheNextRun() {
    AppHome home;
    app::MainForm& window = StartPanelsCase(home);
    QTableWidget* grid = window.Instruments()->VarTab();
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("Level"));
    QCOMPARE(grid->item(0, 2)->text(), QStringLiteral("dBm"));
    ClickGridCell(grid, 0, 1);
    auto* input = qobject_cast<QLineEdit*>(grid->cellWidget(0, 1));
    QVERIFY(input);
    QCOMPARE(input->objectName(), QStringLiteral("IsNumericInput"));
    input->setText(QStringLiteral("-5"));
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(WaitUntil([&] { return grid->cellWidget(0, 1) == nullptr; }));
    QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("-5.0 dBm"));
    QCOMPARE(window.GetSession().Model().CaseVariables[0].Result.Value, std::string("-5"));

    QTest::mouseClick(FindBlockButton(window, QStringLiteral("Measure level")), Qt::LeftButton);
    const LineRun& sensor =
        window.GetSession().CaseState().Lines[static_cast<size_t>(LineByLabel(window, "Sensor level"))];
    const double level = std::stod(sensor.Result.Value);
    QVERIFY2(level > -5.2 && level < -4.9, sensor.Result.Value.c_str());
    QVERIFY(window.GetSession().Report().PlainText().find("PASSED") != std::string::npos);
}

QTEST_MAIN(PanelsTest)
#include "PanelsTest.moc"
