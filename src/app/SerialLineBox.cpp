#include "app/SerialLineBox.h"

#include "app/AppHost.h"
#include "settings/SerialSettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zep::app {

namespace {

QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(items);
    return box;
}

} // namespace

SerialLineBox::SerialLineBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SerialLineBox"));
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    baud_ = Combo(this, "Baud",
                  {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                   QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                   QStringLiteral("57600"), QStringLiteral("115200"), QStringLiteral("230400")});
    // Any rate may be typed; the port says whether it takes it when it is opened.
    baud_->setEditable(true);
    bits_ = Combo(this, "DataBits",
                  {QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("6"), QStringLiteral("5")});
    parity_ = Combo(this, "Parity",
                    {QStringLiteral("N"), QStringLiteral("E"), QStringLiteral("O"), QStringLiteral("M"),
                     QStringLiteral("S")});
    stops_ = Combo(this, "StopBits", {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    flow_ =
        Combo(this, "Flow", {QStringLiteral("none"), QStringLiteral("XON/XOFF"), QStringLiteral("RTS/CTS")});
    readEnd_ = Combo(this, "ReadEnd", {QStringLiteral("LF"), QStringLiteral("CR"), QStringLiteral("none")});
    writeEnd_ = Combo(this, "WriteEnd", {QStringLiteral("LF"), QStringLiteral("CR"), QStringLiteral("none")});
    form->addRow(tr("Baud rate"), baud_);
    form->addRow(tr("Data bits"), bits_);
    form->addRow(tr("Parity (None, Even, Odd, Mark, Space)"), parity_);
    form->addRow(tr("Stop bits"), stops_);
    form->addRow(tr("Flow control"), flow_);
    form->addRow(tr("A read ends at"), readEnd_);
    form->addRow(tr("A message ends with"), writeEnd_);
    SetLine(SerialLine{});
}

QComboBox* SerialLineBox::Field(const char* name) const {
    return findChild<QComboBox*>(QString::fromLatin1(name));
}

void SerialLineBox::SetLine(const SerialLine& line) {
    baud_->setCurrentText(QString::number(line.Baud));
    bits_->setCurrentText(QString::number(line.DataBits));
    parity_->setCurrentText(ToQt(SerialParityText(line.Parity)));
    stops_->setCurrentText(ToQt(SerialStopBitsText(line.StopBits)));
    flow_->setCurrentText(ToQt(SerialFlowText(line.Flow)));
    readEnd_->setCurrentText(ToQt(SerialEndText(line.ReadEnd)));
    writeEnd_->setCurrentText(ToQt(SerialEndText(line.WriteEnd)));
}

std::optional<SerialLine> SerialLineBox::Line(std::string* problem) const {
    const QString text =
        QStringList{baud_->currentText().trimmed(), bits_->currentText(), parity_->currentText(),
                    stops_->currentText(),          flow_->currentText(), readEnd_->currentText(),
                    writeEnd_->currentText()}
            .join(QLatin1Char(','));
    return ParseSerialLine(FromQt(text), problem);
}

SerialLineDialog::SerialLineDialog(const std::string& resource, const SerialLine& line, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("SerialLineDialog"));
    setWindowTitle(tr("Serial line of %1").arg(ToQt(resource)));
    auto* layout = new QVBoxLayout(this);
    box_ = new SerialLineBox(this);
    box_->SetLine(line);
    layout->addWidget(box_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("SerialLineProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #b91c1c;"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    QPushButton* defaults = buttons->addButton(tr("Defaults"), QDialogButtonBox::ResetRole);
    defaults->setObjectName(QStringLiteral("Defaults"));
    defaults->setToolTip(
        tr("The port loses its own line and uses %1").arg(ToQt(SerialLineText(SerialLine{}))));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        std::string reason;
        if (const auto chosen = box_->Line(&reason)) {
            emit LineChosen(*chosen);
            accept();
            return;
        }
        problem_->setText(ToQt(reason));
        problem_->show();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(defaults, &QPushButton::clicked, this, [this] {
        emit DefaultsChosen();
        accept();
    });
}

} // namespace zep::app
