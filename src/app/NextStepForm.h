// The next-step window of a stepped run: the instrument (or the command kind), the command text
// and the label of the line that runs when Next is pressed.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zep {
class Session;
}

namespace zep::app {

class NextStepForm : public QWidget {
    Q_OBJECT
  public:
    NextStepForm(Session& session, QWidget* parent = nullptr);

    // Shows the line about to run; lineIndex -1 hides the window.
    void ShowNextCommand(int lineIndex);

    QString Instrument() const;
    QString Command() const;
    QString Comment() const;
    QPushButton* NextButton() const { return next_; }

  signals:
    void NextPressed();

  private:
    Session& session_;
    QLineEdit* instrument_;
    QLineEdit* command_;
    QLineEdit* comment_;
    QPushButton* next_;
};

} // namespace zep::app
