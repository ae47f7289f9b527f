// The command list: the command lines of a block with their state, answer and duration, updated
// while the block runs. A click opens a line's details; the "->" column suppresses a line.
#pragma once

#include "codegen/CodeGen.h"

#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QTableWidget;

namespace zep {
class Session;
}

namespace zep::app {

class IEEEForm : public QWidget {
    Q_OBJECT
  public:
    IEEEForm(Session& session, QWidget* parent = nullptr);

    // One row per command line of the block (every line for -1), each filled by MarkCommand.
    void ShowCommands(int blockIndex);
    // Writes the cells of the line's row whose text changed, widening columns as needed.
    void MarkCommand(int lineIndex);
    // Every row again (after a run).
    void MarkAll();
    // Fills the block chooser from the loaded test case and shows every line.
    void ShowTestCase();

    int ShownBlock() const { return block_; }
    QTableWidget* CommandList() const { return grid_; }
    // The row of a command line; -1 when it is not shown.
    int RowOf(int lineIndex) const;
    // The selected rows as rows of the whole command list (row 1 is command line 0).
    std::optional<RowSelection> SelectedRows() const;
    // The grid as the code generator's text table.
    TextGrid Grid() const;

  signals:
    void DetailRequested(int lineIndex);

  private:
    void CellClicked(int row, int column);

    Session& session_;
    QComboBox* blocks_;
    QTableWidget* grid_;
    int block_ = -1;
    std::vector<int> lines_; // command line of each row
};

} // namespace zep::app
