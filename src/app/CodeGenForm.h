// The code generator's style: whether commands and comments are copied, the comment prefix, and
// the text before and after the commands of instruments 0 and 1. Every change is stored at once.
#pragma once

#include "settings/Settings.h"

#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QLineEdit;

namespace zep {
class Session;
}

namespace zep::app {

class CodeGenForm : public QDialog {
    Q_OBJECT
  public:
    using Change = std::function<void(Settings&)>;
    CodeGenForm(Session& session, std::function<void(const Change&)> change, QWidget* parent = nullptr);

    void ShowStyle();
    QCheckBox* CopyCommand() const { return copyCommand_; }
    QCheckBox* CopyComment() const { return copyComment_; }
    QLineEdit* CodeCom() const { return comment_; }
    QLineEdit* PreFix(int i) const { return preFix_[static_cast<size_t>(i)]; }
    QLineEdit* PostFix(int i) const { return postFix_[static_cast<size_t>(i)]; }

  private:
    Session& session_;
    std::function<void(const Change&)> change_;
    QCheckBox* copyCommand_;
    QCheckBox* copyComment_;
    QLineEdit* comment_;
    std::array<QLineEdit*, 2> preFix_{};
    std::array<QLineEdit*, 2> postFix_{};
    QLineEdit* example_;
    bool showing_ = false;
};

} // namespace zep::app
