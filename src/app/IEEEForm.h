// The command list: the command lines of a block with their state, answer and duration, updated
// while the block runs. A click opens a line's details; the "->" column suppresses a line. The
// grid reads the cells from the core as they are painted, so a test case of many thousand lines
// shows at once.
#pragma once

#include "codegen/CodeGen.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QTableView;

namespace zep {
class Session;
}

namespace zep::app {

// The rows of the command list: one command line each.
class CommandListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit CommandListModel(Session& session, QObject* parent = nullptr);

    void SetLines(std::vector<int> lines);
    const std::vector<int>& Lines() const { return lines_; }
    // The row of a command line; -1 when it is not shown.
    int RowOf(int lineIndex) const;
    void RowChanged(int row);
    void AllChanged();
    // The line that waits for Next in step mode (-1: none): its row stands out.
    void SetNextLine(int lineIndex);
    int NextLine() const { return nextLine_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    Session& session_;
    std::vector<int> lines_;
    int nextLine_ = -1;
};

class IEEEForm : public QWidget {
    Q_OBJECT
  public:
    IEEEForm(Session& session, QWidget* parent = nullptr);

    // One row per command line of the block (every line for -1).
    void ShowCommands(int blockIndex);
    // Shows the line's row as the line is now, widening columns whose text needs more room.
    void MarkCommand(int lineIndex);
    // Every row again (after a run).
    void MarkAll();
    // Step mode: marks the line that runs at the next Next and scrolls it into view; -1 unmarks.
    void ShowNextLine(int lineIndex);
    // Fills the block chooser from the loaded test case and shows every line.
    void ShowTestCase();

    int ShownBlock() const { return block_; }
    QTableView* CommandList() const { return view_; }
    CommandListModel* Model() const { return model_; }
    int RowOf(int lineIndex) const { return model_->RowOf(lineIndex); }
    // The text of a cell as shown.
    QString CellText(int row, int column) const;
    // The selected rows as rows of the whole command list (row 1 is command line 0).
    std::optional<RowSelection> SelectedRows() const;
    // The grid as the code generator's text table.
    TextGrid Grid() const;

  signals:
    void DetailRequested(int lineIndex);

  private:
    void CellClicked(const QModelIndex& index);

    Session& session_;
    QComboBox* blocks_;
    QTableView* view_;
    CommandListModel* model_;
    int block_ = -1;
};

} // namespace zep::app
