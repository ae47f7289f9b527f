// The settings dialog: every control writes its setting at once (and the settings file with it).
// Pages: test environment, report and statistics, colours, priority, editor and VISA log, results,
// serial ports.
#pragma once

#include "settings/Settings.h"

#include <QDialog>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabWidget;

namespace zep {
class Session;
}

namespace zep::app {

class SerialPortsPage;

class SettingForm : public QDialog {
    Q_OBJECT
  public:
    using Change = std::function<void(Settings&)>;
    // change applies one edit to the program's settings and stores them.
    SettingForm(Session& session, std::function<void(const Change&)> change, QWidget* parent = nullptr);

    // The controls show the settings as they are now.
    void ShowSettings();

    QTabWidget* SetTabs() const { return tabs_; }
    QListWidget* ColorDisplay() const { return colours_; }
    // The Results page: where runs are stored, the station and the operator.
    QLineEdit* ResultsStoreField() const { return resultsStore_; }
    QLineEdit* StationField() const { return station_; }
    QLineEdit* OperatorField() const { return operator_; }
    // Why the store typed was refused; hidden when it was taken.
    QLabel* ResultsProblem() const { return resultsProblem_; }
    // The Serial ports page: the ports' lines of the settings file.
    SerialPortsPage* SerialPortsTab() const { return serialPorts_; }
    // Opens the colour dialog for entry 0 to 3 and stores the chosen colour.
    void ChooseColour(int entry);
    // Applies the selected priorities; false (after the error box) when they did not take.
    bool SetTaskPrior();

  signals:
    void ColoursApplied();
    void ParameterRowsChanged(int rows);

  private:
    QCheckBox* AddCheck(QWidget* page, const char* name, const QString& caption, bool& (*field)(Settings&));
    void DrawColourSamples();
    void BuildResultsPage();
    // Takes the store typed unless it carries a password.
    void ApplyResultsStore();

    Session& session_;
    std::function<void(const Change&)> change_;
    QTabWidget* tabs_;
    std::vector<std::pair<QCheckBox*, bool& (*)(Settings&)>> checks_;
    QListWidget* reportItems_;
    QListWidget* statisticsItems_;
    QListWidget* colours_;
    QLineEdit* numberFormat_;
    QLineEdit* simTime_;
    QSpinBox* parameterRows_;
    QLineEdit* editor_;
    QCheckBox* visaLog_;
    QLineEdit* visaLogFile_;
    QComboBox* processPriority_;
    QComboBox* threadPriority_;
    QLineEdit* resultsStore_;
    QLineEdit* station_;
    QLineEdit* operator_;
    QLabel* resultsProblem_;
    SerialPortsPage* serialPorts_;
    bool showing_ = false;
    bool keepOpen_ = false;
};

} // namespace zep::app
