// The run controls: stop, run all blocks, the command list, step-by-step mode with Next, and the
// simulation switch.
#pragma once

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace zep {
class Session;
}

namespace zep::app {

class ButtonForm : public QWidget {
    Q_OBJECT
  public:
    ButtonForm(Session& session, QWidget* parent = nullptr);

    // While a block runs, stop is enabled and run-all is not.
    void SetRunning(bool running);
    // Reflects the step and simulation settings.
    void ShowSettings();

    QPushButton* StopButton() const { return stop_; }
    QPushButton* RunButton() const { return run_; }
    QPushButton* CommandListButton() const { return commands_; }
    QPushButton* NextButton() const { return next_; }
    QCheckBox* StepCheck() const { return step_; }
    QCheckBox* SimulationCheck() const { return simulation_; }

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

  private:
    Session& session_;
    QPushButton* stop_;
    QPushButton* run_;
    QPushButton* commands_;
    QPushButton* next_;
    QCheckBox* step_;
    QCheckBox* simulation_;
};

} // namespace zep::app
