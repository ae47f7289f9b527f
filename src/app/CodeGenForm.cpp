#include "app/CodeGenForm.h"

#include "app/AppHost.h"
#include "session/Session.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zep::app {

CodeGenForm::CodeGenForm(Session& session, std::function<void(const Change&)> change, QWidget* parent)
    : QDialog(parent), session_(session), change_(std::move(change)) {
    setObjectName(QStringLiteral("CodeGenForm"));
    setWindowTitle(tr("Code generator"));
    auto* layout = new QVBoxLayout(this);
    copyCommand_ = new QCheckBox(tr("Copy the commands"), this);
    copyCommand_->setObjectName(QStringLiteral("CopyCommand"));
    copyComment_ = new QCheckBox(tr("Copy the labels as comments"), this);
    copyComment_->setObjectName(QStringLiteral("CopyComment"));
    layout->addWidget(copyCommand_);
    layout->addWidget(copyComment_);
    auto* box = new QGroupBox(tr("Code style"), this);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(tr("Comment starts with:"), box), 0, 0);
    comment_ = new QLineEdit(box);
    comment_->setObjectName(QStringLiteral("CodeCom"));
    grid->addWidget(comment_, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Before the command"), box), 1, 1);
    grid->addWidget(new QLabel(tr("After the command"), box), 1, 2);
    for (int i = 0; i < 2; ++i) {
        grid->addWidget(new QLabel(tr("Instrument %1:").arg(i), box), 2 + i, 0);
        preFix_[static_cast<size_t>(i)] = new QLineEdit(box);
        preFix_[static_cast<size_t>(i)]->setObjectName(QStringLiteral("PreFix%1").arg(i));
        postFix_[static_cast<size_t>(i)] = new QLineEdit(box);
        postFix_[static_cast<size_t>(i)]->setObjectName(QStringLiteral("PostFix%1").arg(i));
        grid->addWidget(preFix_[static_cast<size_t>(i)], 2 + i, 1);
        grid->addWidget(postFix_[static_cast<size_t>(i)], 2 + i, 2);
    }
    grid->addWidget(new QLabel(tr("Example:"), box), 4, 0);
    example_ = new QLineEdit(box);
    example_->setReadOnly(true);
    grid->addWidget(example_, 4, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    layout->addWidget(box);
    auto* note = new QLabel(tr("Other instruments get their commands without prefix and suffix."), this);
    note->setStyleSheet(QStringLiteral("color: #6b7280;"));
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::hide);
    layout->addWidget(buttons);

    auto flag = [this](QCheckBox* check, bool CodeStyle::*field) {
        connect(check, &QCheckBox::toggled, this, [this, field](bool on) {
            if (!showing_) change_([field, on](Settings& s) { s.Code.*field = on; });
        });
    };
    flag(copyCommand_, &CodeStyle::CopyCommand);
    flag(copyComment_, &CodeStyle::CopyComment);
    connect(comment_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const std::string value = FromQt(text);
        change_([value](Settings& s) { s.Code.CommentPre = value; });
        ShowStyle();
    });
    for (size_t i = 0; i < 2; ++i) {
        connect(preFix_[i], &QLineEdit::textEdited, this, [this, i](const QString& text) {
            const std::string value = FromQt(text);
            change_([value, i](Settings& s) { s.Code.PreFix[i] = value; });
            ShowStyle();
        });
        connect(postFix_[i], &QLineEdit::textEdited, this, [this, i](const QString& text) {
            const std::string value = FromQt(text);
            change_([value, i](Settings& s) { s.Code.PostFix[i] = value; });
            ShowStyle();
        });
    }
    ShowStyle();
    resize(560, 300);
}

void CodeGenForm::ShowStyle() {
    showing_ = true;
    const CodeStyle& style = session_.GetSettings().Code;
    copyCommand_->setChecked(style.CopyCommand);
    copyComment_->setChecked(style.CopyComment);
    // A box being typed in keeps its cursor.
    auto show = [](QLineEdit* edit, const std::string& text) {
        if (edit->text() != ToQt(text)) edit->setText(ToQt(text));
    };
    show(comment_, style.CommentPre);
    for (size_t i = 0; i < 2; ++i) {
        show(preFix_[i], style.PreFix[i]);
        show(postFix_[i], style.PostFix[i]);
    }
    example_->setText(
        ToQt(style.PreFix[0] + "*IDN?" + style.PostFix[0] + "  " + style.CommentPre + "Identify"));
    showing_ = false;
}

} // namespace zep::app
