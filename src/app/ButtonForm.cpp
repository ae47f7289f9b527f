/*
 * Lays out the run controls: Run all, Stop, Step by step, Next, Simulation, Command list and
 * Record run, above a verdict label. Stop, Next and step mode act on the session directly. Run
 * all, Command list, Simulation and Record only emit signals for the owner to handle. SetRunning
 * switches the enabled states for a run, ShowSettings copies the saved settings into the check
 * boxes without triggering their handlers, and ShowVerdict colours the label from the last
 * verdict.
 */
#include "app/ButtonForm.h"

#include "app/Colours.h"
#include "session/InstrumentsPanel.h"
#include "session/Session.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace zep::app {

namespace {

// The verdict field in the colours of the block status fields, so green and red mean the same
// everywhere; white text on red.
QString VerdictStyle(const QColor& back, const QColor& fore) {
    // In the template, %1 is the background and %2 the text colour; QColor::name gives each as
    // #rrggbb.
    return QStringLiteral(
               "QLabel { background: %1; color: %2; border: 1px solid #9a9a9a; border-radius: 4px; "
               "font-weight: 700; padding: 6px 8px; }")
        .arg(back.name(), fore.name());
}

} // namespace

ButtonForm::ButtonForm(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("ButtonForm"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    stop_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), tr("Stop"), this);
    stop_->setObjectName(QStringLiteral("Stop"));
    stop_->setToolTip(tr("Stop the run: the running block is aborted, later blocks are not run (Esc)"));
    // Stop and Next start disabled; SetRunning and SetNextEnabled enable them.
    stop_->setEnabled(false);
    run_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), tr("Run all"), this);
    run_->setObjectName(QStringLiteral("RunBlock"));
    run_->setToolTip(tr("Run every enabled block one after the other (F5)"));
    commands_ =
        new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView), tr("Command list"), this);
    commands_->setObjectName(QStringLiteral("CommandList"));
    step_ = new QCheckBox(tr("Step by step"), this);
    step_->setObjectName(QStringLiteral("StepByStep"));
    next_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaSkipForward), tr("Next"), this);
    next_->setObjectName(QStringLiteral("StepIt"));
    next_->setToolTip(tr("Run the line shown in the next-step window (F10)"));
    next_->setEnabled(false);
    simulation_ = new QCheckBox(tr("Simulation"), this);
    simulation_->setObjectName(QStringLiteral("Simulation"));
    simulation_->setToolTip(tr("Simulate the instruments: no real input or output"));
    record_ = new QCheckBox(tr("Record run"), this);
    record_->setObjectName(QStringLiteral("RecordRun"));
    record_->setToolTip(
        tr("Record the exchanges of the next runs with the instruments into a folder, for zep-instsim to "
           "replay"));
    verdict_ = new QLabel(this);
    verdict_->setObjectName(QStringLiteral("RunVerdict"));
    verdict_->setAlignment(Qt::AlignCenter);
    verdict_->setToolTip(tr("The verdict of the last run of this test case"));
    QFont bigger = verdict_->font();
    // The verdict text is set 15% larger than the default font.
    bigger.setPointSizeF(bigger.pointSizeF() * 1.15);
    verdict_->setFont(bigger);
    layout->addWidget(run_, 0, 0);
    layout->addWidget(stop_, 0, 1);
    layout->addWidget(step_, 1, 0);
    layout->addWidget(next_, 1, 1);
    layout->addWidget(simulation_, 2, 0);
    layout->addWidget(commands_, 2, 1);
    layout->addWidget(record_, 3, 0, 1, 2);
    layout->addWidget(verdict_, 4, 0, 1, 2);
    // The stretch in row 5 keeps the controls packed at the top.
    layout->setRowStretch(5, 1);

    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(run_, &QPushButton::clicked, this, [this] { RunAll(); });
    connect(commands_, &QPushButton::clicked, this, [this] { emit CommandListRequested(); });
    connect(next_, &QPushButton::clicked, this, [this] { Next(); });
    connect(step_, &QCheckBox::toggled, this, [this](bool on) { SetStepMode(on); });
    connect(simulation_, &QCheckBox::toggled, this, [this](bool on) { SetSimulation(on); });
    connect(record_, &QCheckBox::toggled, this, [this](bool on) { emit RecordToggled(on); });
    // This runs after the connections, which is safe because ShowSettings blocks the boxes'
    // signals. ShowVerdict({}) shows "No run yet".
    ShowSettings();
    ShowVerdict({});
}

void ButtonForm::ShowSettings() {
    const Settings& settings = session_.GetSettings();
    // Without these blockers, setChecked would fire toggled, which would write the step setting
    // back or emit SimulationChanged.
    const QSignalBlocker stepBlock(step_);
    const QSignalBlocker simBlock(simulation_);
    step_->setChecked(settings.StepByStep);
    simulation_->setChecked(settings.Simulation);
}

void ButtonForm::SetRunning(bool running) {
    stop_->setEnabled(running);
    run_->setEnabled(!running);
    simulation_->setEnabled(!running);
    record_->setEnabled(!running);
    // Next is always disabled when a run ends; during a run only SetNextEnabled turns it on.
    if (!running) next_->setEnabled(false);
    if (running) {
        verdict_->setText(tr("Run in progress"));
        verdict_->setStyleSheet(VerdictStyle(ToQColor(LedColour::Busy), QColor(0x11, 0x18, 0x27)));
    }
}

void ButtonForm::ShowVerdict(std::optional<Verdict> verdict) {
    if (!verdict) {
        verdict_->setText(tr("No run yet"));
        verdict_->setStyleSheet(VerdictStyle(ToQColor(LedColour::Off), QColor(0x6b, 0x72, 0x80)));
        return;
    }
    // The verdict's name is shown in upper case.
    verdict_->setText(tr("Last run: %1")
                          .arg(QString::fromUtf8(VerdictName(*verdict).data(),
                                                 static_cast<qsizetype>(VerdictName(*verdict).size()))
                                   .toUpper()));
    const VerdictColours colours = ColoursOfVerdict(verdict);
    verdict_->setStyleSheet(VerdictStyle(colours.Back, colours.Fore));
}

void ButtonForm::Stop() {
    session_.Stop();
}

void ButtonForm::RunAll() {
    // This uses the same guard as a block button; the run itself is started by whoever handles the
    // signal.
    if (!session_.BlocksEnabled()) return;
    emit RunAllRequested();
}

void ButtonForm::Next() {
    session_.Runner().PressNext();
    // Next is disabled again after each press until SetNextEnabled offers the next step.
    next_->setEnabled(false);
}

void ButtonForm::SetNextEnabled(bool enabled) {
    // Next is only ever enabled while Step by step is checked.
    next_->setEnabled(enabled && step_->isChecked());
}

void ButtonForm::SetStepMode(bool on) {
    if (step_->isChecked() != on) {
        step_->setChecked(on); // comes back here through toggled
        return;
    }
    // By the time this runs, the box matches on, so the mode is applied to the runner and saved in
    // the settings exactly once per change.
    session_.Runner().StepMode = on;
    Settings settings = session_.GetSettings();
    settings.StepByStep = on;
    session_.SetSettings(settings);
    // Leaving step mode also disables Next, because there is no step left to take.
    if (!on) next_->setEnabled(false);
}

void ButtonForm::SetSimulation(bool on) {
    // Whether called directly or through toggled, SimulationChanged is emitted only once the box
    // matches, so it fires once per change.
    if (simulation_->isChecked() != on) {
        simulation_->setChecked(on);
        return;
    }
    emit SimulationChanged(on);
}

} // namespace zep::app
