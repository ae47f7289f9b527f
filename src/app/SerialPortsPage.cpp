#include "app/SerialPortsPage.h"

#include "app/AppHost.h"
#include "app/SerialLineBox.h"
#include "instio/SerialConfig.h"
#include "settings/SerialSettings.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zep::app {

bool IsOneSerialPort(const std::string& resource) {
    return IsSerialResource(resource) && resource.find_first_of("?*[]") == std::string::npos;
}

SerialPortsPage::SerialPortsPage(std::function<SerialPorts()> current,
                                 std::function<void(const SerialPorts&)> store, QWidget* parent)
    : QWidget(parent), current_(std::move(current)), store_(std::move(store)) {
    setObjectName(QStringLiteral("SerialPortsPage"));
    auto* layout = new QVBoxLayout(this);
    auto* hint =
        new QLabel(tr("The line of each serial port, kept in the settings file's [Serial] section as "
                      "RESOURCE=baud,data bits,parity,stop bits,flow[,read end,write end]. "
                      "A port without a line uses %1.")
                       .arg(ToQt(SerialLineText(SerialLine{}))),
                   this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    table_ = new QTableWidget(0, 2, this);
    table_->setObjectName(QStringLiteral("SerialPortTable"));
    table_->setHorizontalHeaderLabels({tr("Resource"), tr("Line")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_, 1);

    auto* resourceRow = new QHBoxLayout;
    resourceRow->addWidget(new QLabel(tr("Resource"), this));
    resource_ = new QLineEdit(this);
    resource_->setObjectName(QStringLiteral("SerialResource"));
    resource_->setPlaceholderText(QStringLiteral("ASRL/dev/ttyUSB0::INSTR"));
    resourceRow->addWidget(resource_, 1);
    layout->addLayout(resourceRow);
    box_ = new SerialLineBox(this);
    layout->addWidget(box_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("SerialPortProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #b91c1c;"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QHBoxLayout;
    auto* set = new QPushButton(tr("Set line"), this);
    set->setObjectName(QStringLiteral("SetSerialLine"));
    auto* remove = new QPushButton(tr("Remove"), this);
    remove->setObjectName(QStringLiteral("RemoveSerialLine"));
    buttons->addStretch(1);
    buttons->addWidget(set);
    buttons->addWidget(remove);
    layout->addLayout(buttons);

    connect(set, &QPushButton::clicked, this, &SerialPortsPage::SetLine);
    connect(remove, &QPushButton::clicked, this, &SerialPortsPage::RemoveLine);
    connect(table_, &QTableWidget::currentCellChanged, this, [this](int row) {
        const SerialPorts ports = current_();
        if (row < 0 || static_cast<size_t>(row) >= ports.Ports.size()) return;
        const SerialPort& port = ports.Ports[static_cast<size_t>(row)];
        resource_->setText(ToQt(port.Resource));
        box_->SetLine(port.Line);
        problem_->hide();
    });
}

void SerialPortsPage::ShowPorts() {
    const SerialPorts ports = current_();
    const QSignalBlocker block(table_);
    table_->setRowCount(static_cast<int>(ports.Ports.size()));
    for (size_t i = 0; i < ports.Ports.size(); ++i) {
        const SerialPort& port = ports.Ports[i];
        std::string line = SerialLineText(port.Line);
        if (!port.Problem.empty())
            line = port.Text + "  (malformed: " + port.Problem + "; uses " + line + ")";
        table_->setItem(static_cast<int>(i), 0, new QTableWidgetItem(ToQt(port.Resource)));
        table_->setItem(static_cast<int>(i), 1, new QTableWidgetItem(ToQt(line)));
    }
    table_->resizeColumnToContents(0);
}

void SerialPortsPage::Refuse(const QString& text) {
    problem_->setText(text);
    problem_->show();
}

void SerialPortsPage::SetLine() {
    const std::string resource = FromQt(resource_->text().trimmed());
    if (!IsOneSerialPort(resource)) {
        Refuse(
            tr("\"%1\" is not one serial port (ASRL/dev/ttyUSB0::INSTR, ASRL3::INSTR)").arg(ToQt(resource)));
        return;
    }
    std::string reason;
    const auto line = box_->Line(&reason);
    if (!line) {
        Refuse(ToQt(reason));
        return;
    }
    SerialPorts ports = current_();
    SetSerialLine(ports, resource, *line);
    store_(ports);
    problem_->hide();
    ShowPorts();
}

void SerialPortsPage::RemoveLine() {
    SerialPorts ports = current_();
    if (!RemoveSerialLine(ports, FromQt(resource_->text().trimmed()))) {
        Refuse(tr("\"%1\" has no line of its own").arg(resource_->text().trimmed()));
        return;
    }
    store_(ports);
    problem_->hide();
    ShowPorts();
}

} // namespace zep::app
