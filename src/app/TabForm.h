// The results window: the measurement report as it grows, fed group by group from the report
// document (appends only, so a long report stays cheap), the message file of a test set shown in
// its place, font scaling with Ctrl+Up/Down and the report menu on a right click.
#pragma once

#include "common/Signal.h"
#include "report/ReportDocument.h"

#include <QPlainTextEdit>

#include <functional>
#include <vector>

class QMenu;

namespace zep {
class Session;
}

namespace zep::app {

class TabForm : public QPlainTextEdit {
    Q_OBJECT
  public:
    TabForm(Session& session, QWidget* parent = nullptr);

    // Shows what is waiting to be shown; called before the view is looked at (tests, copies).
    void Flush();
    // The report menu that a right click opens (the main window's report menu).
    void SetReportMenu(QMenu* menu) { reportMenu_ = menu; }
    // Recomputes the report font from the width and the scaling settings and re-renders.
    void ApplyFontSize();
    void SetBackground(int32_t colour);
    // Ctrl+Up (up) or Ctrl+Down changes RTFScalingFactor by 10.
    void ScaleFont(bool up);
    int16_t FontHalfPoints() const { return fontSize_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Reload();
    void AppendGroup(const ReportGroup& group);
    void SchedulePending();

    Session& session_;
    QMenu* reportMenu_ = nullptr;
    std::vector<ReportGroup> pending_;
    bool flushQueued_ = false;
    bool settingFont_ = false;
    int16_t fontSize_ = 20;
    Subscription appendSub_;
    Subscription clearSub_;
    Subscription reloadSub_;
};

} // namespace zep::app
