// The device list: every instrument of the test case with its connection data and the answers it
// gave; a click on the error command, the mapping or the address changes it.
#pragma once

#include <QDialog>

class QTableWidget;

namespace zep {
class Session;
}

namespace zep::app {

class DeviceForm : public QDialog {
    Q_OBJECT
  public:
    DeviceForm(Session& session, QWidget* parent = nullptr);

    // Fills the grid from the needs and their entries.
    void ShowDevices();
    QTableWidget* Grid() const { return grid_; }

  private:
    void CellClicked(int row, int column);

    Session& session_;
    QTableWidget* grid_;
};

} // namespace zep::app
