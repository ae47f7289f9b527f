#include "app/DeviceForm.h"

#include "app/AppHost.h"
#include "session/InstrumentsPanel.h"
#include "session/Session.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zep::app {

DeviceForm::DeviceForm(Session& session, QWidget* parent) : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("DeviceForm"));
    setWindowTitle(tr("Device list"));
    auto* layout = new QVBoxLayout(this);
    auto* hint =
        new QLabel(tr("Click ERR COMMAND, MAPPED or ADR to change it; the next run uses the change."), this);
    hint->setStyleSheet(QStringLiteral("color: #4b5563;"));
    layout->addWidget(hint);
    grid_ = new QTableWidget(this);
    grid_->setObjectName(QStringLiteral("DeviceGrid"));
    grid_->setColumnCount(static_cast<int>(DeviceListHeadings.size()));
    QStringList headings;
    for (const auto heading : DeviceListHeadings)
        headings << ToQt(heading);
    grid_->setHorizontalHeaderLabels(headings);
    grid_->verticalHeader()->hide();
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setWordWrap(true);
    grid_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grid_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);
    connect(grid_, &QTableWidget::cellClicked, this, &DeviceForm::CellClicked);
    resize(1100, 320);
}

void DeviceForm::ShowDevices() {
    const auto rows = DeviceListRows(session_.Model(), session_.CaseState(), session_.AvailableInstruments(),
                                     session_.GetSettings().Serial);
    grid_->clearContents();
    grid_->setRowCount(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            QString text = ToQt(rows[r][c]);
            // The answers cell holds a leading tab and CR LF: shown as two lines.
            if (c == DeviceAnswers)
                text = text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).remove(QLatin1Char('\t'));
            auto* item = new QTableWidgetItem(text);
            if (c == DeviceErrCommand || c == DeviceMapped || c == DeviceAddress) {
                item->setForeground(QColor(0x1d, 0x4e, 0xd8));
                item->setToolTip(tr("Click to change"));
            }
            grid_->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }
    grid_->resizeColumnsToContents();
    grid_->resizeRowsToContents();
}

void DeviceForm::CellClicked(int row, int column) {
    if (!session_.BlocksEnabled()) return; // the entries are in use while a block runs
    if (EditDeviceListCell(session_.GetHost(), session_.Model(), session_.CaseState(),
                           session_.AvailableInstruments(), row, column))
        ShowDevices();
}

} // namespace zep::app
