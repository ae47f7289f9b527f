// "Test Case Commands": one button per block of the loaded test case with its status field. A
// click runs the block once, a Shift-click asks the loop count first; the buttons are disabled
// while a run is on.
#pragma once

#include <QTimer>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zep {
class Session;
}

namespace zep::app {

class BlockExeForm : public QWidget {
    Q_OBJECT
  public:
    BlockExeForm(Session& session, QWidget* parent = nullptr);

    // One button and status field per block whose Caption is not "---".
    void CreateButtons();
    // Shows the block's status field (Session::BlockField: its state and last verdict).
    void DisplayBlockStatus(int blockIndex);
    void SetButtonsEnabled(bool enabled);

    // The button of a block; nullptr when it has none.
    QPushButton* Button(int blockIndex) const;
    QLabel* Status(int blockIndex) const;
    size_t ButtonCount() const { return rows_.size(); }

  signals:
    void RunStarted();
    void RunEnded();

  private:
    struct Row {
        int Block;
        QPushButton* Button;
        QLabel* Status;
        bool Flashing = false;
    };
    const Row* RowOf(int blockIndex) const;
    void Run(int blockIndex, bool shift);
    void Flash();

    Session& session_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* empty_;
    std::vector<Row> rows_;
    QTimer flash_;
    bool flashOn_ = false;
};

} // namespace zep::app
