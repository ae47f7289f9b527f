// The line of one serial port as controls: baud rate, data bits, parity, stop bits, flow control and
// the two ends. The resource editor's "Serial line" dialog and the settings' "Serial ports" page
// both show it; what it holds is checked by the settings' own reading of a line.
#pragma once

#include "instio/SerialLine.h"

#include <QDialog>
#include <QWidget>

#include <optional>
#include <string>

class QComboBox;
class QLabel;

namespace zep::app {

class SerialLineBox : public QWidget {
    Q_OBJECT
  public:
    explicit SerialLineBox(QWidget* parent = nullptr);

    void SetLine(const SerialLine& line);
    // The line the controls show; nothing, with the reason in *problem, when it is no line.
    std::optional<SerialLine> Line(std::string* problem) const;

    QComboBox* Baud() const { return baud_; }
    QComboBox* Field(const char* name) const;

  private:
    QComboBox* baud_;
    QComboBox* bits_;
    QComboBox* parity_;
    QComboBox* stops_;
    QComboBox* flow_;
    QComboBox* readEnd_;
    QComboBox* writeEnd_;
};

// "Serial line of RESOURCE": the box, OK (taken only when the line is valid, else the reason is
// shown), Cancel, and Defaults (the port loses its own line).
class SerialLineDialog : public QDialog {
    Q_OBJECT
  public:
    SerialLineDialog(const std::string& resource, const SerialLine& line, QWidget* parent = nullptr);

    SerialLineBox* Box() const { return box_; }
    QLabel* Problem() const { return problem_; }

  signals:
    void LineChosen(const SerialLine& line);
    void DefaultsChosen();

  private:
    SerialLineBox* box_;
    QLabel* problem_;
};

} // namespace zep::app
