// The run controls: stop, run all blocks, the command list, step-by-step mode with Next, the
// simulation switch, the run recording switch, and the verdict of the last run.
#pragma once

#include "common/Verdict.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace zep {
class Session;
}

namespace zep::app {

class ButtonForm : public QWidget {
    Q_OBJECT
  public:
    ButtonForm(Session& session, QWidget* parent = nullptr);

    // While a run is on, stop is enabled; run-all and the simulation and recording switches are not
    // (they would change the instruments' access under the running block).
    void SetRunning(bool running);
    // The verdict field: a run's verdict, or nothing for no run of the test case shown.
    void ShowVerdict(std::optional<Verdict> verdict);
    // Reflects the step and simulation settings.
    void ShowSettings();

    QPushButton* StopButton() const { return stop_; }
    QPushButton* RunButton() const { return run_; }
    QPushButton* CommandListButton() const { return commands_; }
    QPushButton* NextButton() const { return next_; }
    QCheckBox* StepCheck() const { return step_; }
    QCheckBox* SimulationCheck() const { return simulation_; }
    QCheckBox* RecordCheck() const { return record_; }
    QLabel* VerdictField() const { return verdict_; }

    void Stop();
    void RunAll();
    void Next();
    void SetStepMode(bool on);
    void SetSimulation(bool on);
    // Enables Next while a line waits for it.
    void SetNextEnabled(bool enabled);

  signals:
    void RunAllRequested();
    void CommandListRequested();
    void SimulationChanged(bool on);
    // The recording switch was turned on or off by the user.
    void RecordToggled(bool on);

  private:
    Session& session_;
    QPushButton* stop_;
    QPushButton* run_;
    QPushButton* commands_;
    QPushButton* next_;
    QCheckBox* step_;
    QCheckBox* simulation_;
    QCheckBox* record_;
    QLabel* verdict_;
};

} // namespace zep::app
