// The settings' "Serial ports" page: the ports with a line of their own (the settings file's [Serial]
// section), one row each; a row chosen fills the controls, Set gives a resource a line, Remove takes
// it away so the port uses the defaults.
#pragma once

#include "instio/SerialLine.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QTableWidget;

namespace zep::app {

class SerialLineBox;

// Whether the text names one serial port ("ASRL/dev/ttyUSB0::INSTR", "ASRL3::INSTR"), not a pattern.
bool IsOneSerialPort(const std::string& resource);

class SerialPortsPage : public QWidget {
    Q_OBJECT
  public:
    // current gives the ports as the settings hold them now; store replaces them (and the file's lines).
    SerialPortsPage(std::function<SerialPorts()> current, std::function<void(const SerialPorts&)> store,
                    QWidget* parent = nullptr);

    // The table shows the ports as they are now.
    void ShowPorts();

    QTableWidget* Table() const { return table_; }
    QLineEdit* Resource() const { return resource_; }
    SerialLineBox* Box() const { return box_; }
    QLabel* Problem() const { return problem_; }

  private:
    void SetLine();
    void RemoveLine();
    void Refuse(const QString& text);

    std::function<SerialPorts()> current_;
    std::function<void(const SerialPorts&)> store_;
    QTableWidget* table_;
    QLineEdit* resource_;
    SerialLineBox* box_;
    QLabel* problem_;
};

} // namespace zep::app
