/*
 * Builds an always-on-top tool window that previews the command line a stepped run executes next
 * and passes clicks on Next on as NextPressed. ShowNextCommand reads the session's model on every
 * call, so the fields show the model as it is at that moment. The accessors return the fields'
 * text exactly as shown.
 */
#include "app/NextStepForm.h"

#include "app/AppHost.h"
#include "session/Session.h"
#include "testdef/ResultKinds.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace zep::app {

NextStepForm::NextStepForm(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), session_(session) {
    setObjectName(QStringLiteral("NextStepForm"));
    setWindowTitle(tr("Next step"));
    auto* form = new QFormLayout(this);
    instrument_ = new QLineEdit(this);
    instrument_->setObjectName(QStringLiteral("NextInstrument"));
    command_ = new QLineEdit(this);
    command_->setObjectName(QStringLiteral("NextCommand"));
    comment_ = new QLineEdit(this);
    comment_->setObjectName(QStringLiteral("NextComment"));
    // Read-only: the fields only display the line, and the user acts through the Next button.
    for (QLineEdit* field : {instrument_, command_, comment_})
        field->setReadOnly(true);
    command_->setMinimumWidth(360);
    next_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaSkipForward), tr("Next"), this);
    next_->setObjectName(QStringLiteral("NextStepNext"));
    // As the default button, Next is pressed by Enter anywhere in the window.
    next_->setDefault(true);
    form->addRow(tr("Instrument:"), instrument_);
    form->addRow(tr("Command:"), command_);
    form->addRow(tr("Comment:"), comment_);
    form->addRow(QString(), next_);
    connect(next_, &QPushButton::clicked, this, [this] { emit NextPressed(); });
}

void NextStepForm::ShowNextCommand(int lineIndex) {
    const auto& model = session_.Model();
    // Any index outside the command list, -1 included, hides the window instead of leaving stale
    // text.
    if (lineIndex < 0 || static_cast<size_t>(lineIndex) >= model.Commands.size()) {
        hide();
        return;
    }
    const CommandLine& line = model.Commands[static_cast<size_t>(lineIndex)];
    QString who;
    // A negative index names a standard command kind: -1 is kind 0, -2 kind 1. An index beyond
    // either list leaves the instrument field empty.
    if (line.InstrumentIndex < 0) {
        const auto& kinds = StandardCommandKinds();
        const auto kind = static_cast<size_t>(-line.InstrumentIndex - 1);
        if (kind < kinds.size()) who = ToQt(kinds[kind].Keyword);
    } else if (static_cast<size_t>(line.InstrumentIndex) < model.Instruments.size()) {
        who = ToQt(model.Instruments[static_cast<size_t>(line.InstrumentIndex)].Name);
    }
    instrument_->setText(who);
    command_->setText(ToQt(line.CommandText));
    comment_->setText(ToQt(line.Label));
    // raise brings a window that is already open to the front for each new line.
    show();
    raise();
}

QString NextStepForm::Instrument() const {
    return instrument_->text();
}
QString NextStepForm::Command() const {
    return command_->text();
}
QString NextStepForm::Comment() const {
    return comment_->text();
}

} // namespace zep::app
