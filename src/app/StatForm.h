// "Instruments and Parameters": one row per instrument of the test case with its Found, Busy and
// Error indicators, the use and reset check boxes and the information button; the test-case
// parameters in the grid VarTab with an input control per result kind; the two progress displays.
#pragma once

#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QToolButton;

namespace zep {
class Session;
}

namespace zep::app {

// A round indicator in a 0x00BBGGRR colour; its tag "1" marks it as flashing.
class Led : public QWidget {
    Q_OBJECT
  public:
    explicit Led(QWidget* parent = nullptr);
    void SetColour(int32_t colour);
    int32_t Colour() const { return colour_; }
    void SetTag(const QString& tag) { tag_ = tag; }
    const QString& Tag() const { return tag_; }
    QSize sizeHint() const override { return {18, 18}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int32_t colour_ = 0xE0E0E0;
    QString tag_ = QStringLiteral("0");
};

class StatForm : public QWidget {
    Q_OBJECT
  public:
    StatForm(Session& session, QWidget* parent = nullptr);

    void Reset();
    // While a run is on, the Use and Reset boxes are held: the run decides with what it started.
    void SetRunning(bool running);
    // Rows of the parameter grid that show without scrolling.
    void SetParameterlistSize(int rows);
    // The loop that runs (done of total, as the status bar counts); a total of 0 or -1 shows none.
    void UpProgTotal(int done, int total);
    void UpProg(int value);
    void InitVarTable();
    void ShowVarTable();
    void CreateInstruments();
    // The panel for a newly loaded test case: rows, parameters, indicators and empty progress.
    void ShowInit();
    // Found as the last scan (or the simulation) has it, before any run: the pre-run check's
    // assignment without its messages.
    void AssignInstruments();
    void UpdateLEDs();
    void UpdateLEDFound();
    void UpdateLEDBusy();
    void UpdateLEDError();

    // For the tests and the screenshots.
    int RowCount() const { return static_cast<int>(rows_.size()); }
    Led* FoundLed(int row) const { return rows_[static_cast<size_t>(row)].Found; }
    Led* BusyLed(int row) const { return rows_[static_cast<size_t>(row)].Busy; }
    Led* ErrorLed(int row) const { return rows_[static_cast<size_t>(row)].Error; }
    QCheckBox* DevControl(int row) const { return rows_[static_cast<size_t>(row)].Control; }
    QCheckBox* DevReset(int row) const { return rows_[static_cast<size_t>(row)].Reset; }
    QToolButton* DevInfo(int row) const { return rows_[static_cast<size_t>(row)].Info; }
    QTableWidget* VarTab() const { return varTab_; }
    QProgressBar* TotalProgress() const { return totalBar_; }
    QLabel* TotProg() const { return totalLabel_; }
    QProgressBar* Progress() const { return bar_; }
    QLabel* ProgValue() const { return barLabel_; }
    QTimer& ErrorFlash() { return errorFlash_; }
    // One tick of ErrorFlash.
    void FlashTick();

  signals:
    void InfoRequested();

  private:
    struct Row {
        int Need;
        QLabel* Caption;
        QCheckBox* Control;
        QCheckBox* Reset;
        QToolButton* Info;
        Led* Found;
        Led* Busy;
        Led* Error;
    };
    void ClearRows();
    void EditValue(int row);
    void CommitValue(int row, const QString& value);

    Session& session_;
    QWidget* instrumentBox_;
    QGridLayout* instrumentGrid_;
    QLabel* noInstruments_;
    std::vector<Row> rows_;
    bool running_ = false;
    QTableWidget* varTab_;
    QProgressBar* totalBar_;
    QLabel* totalLabel_;
    QProgressBar* bar_;
    QLabel* barLabel_;
    QTimer errorFlash_;
    int parameterRows_ = 8;
    bool committing_ = false;
};

} // namespace zep::app
