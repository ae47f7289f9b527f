#include "app/ScanForm.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zep::app {

ScanForm::ScanForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ScanForm"));
    setWindowTitle(QStringLiteral("VISA scan"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("VISA Instrument Scan"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: 600;"));
    layout->addWidget(heading);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ScanList"));
    list_->setUniformItemSizes(true);
    layout->addWidget(list_, 1);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("ScanProgress"));
    bar_->setRange(0, 1);
    bar_->setValue(0);
    bar_->setFormat(tr("resource %v of %m"));
    layout->addWidget(bar_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons_, &QDialogButtonBox::rejected, this, &ScanForm::reject);
    layout->addWidget(buttons_);
    resize(620, 420);
}

void ScanForm::ClearLines() {
    list_->clear();
    SetProgress(0, 0);
}

void ScanForm::AddLine(const QString& text) {
    list_->addItem(text);
    list_->setCurrentRow(list_->count() - 1);
    list_->scrollToBottom();
    list_->repaint();
}

void ScanForm::SetProgress(int done, int total) {
    bar_->setRange(0, std::max(total, 1));
    bar_->setValue(total > 0 ? done : 0);
    bar_->setTextVisible(total > 0);
}

void ScanForm::SetScanning(bool scanning) {
    scanning_ = scanning;
    buttons_->button(QDialogButtonBox::Close)->setEnabled(!scanning);
}

void ScanForm::reject() {
    // The scan holds the instrument list being built: it ends first.
    if (!scanning_) QDialog::reject();
}

} // namespace zep::app
