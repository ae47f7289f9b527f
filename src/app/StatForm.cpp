#include "app/StatForm.h"

#include "app/AppHost.h"
#include "app/Colours.h"
#include "session/InstrumentsPanel.h"
#include "session/Session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace zep::app {

namespace {

constexpr int TotalBarRange = 1000;

int Twips(const QWidget* widget, int twips) {
    return twips * std::max(1, widget->logicalDpiX()) / 1440;
}

} // namespace

Led::Led(QWidget* parent) : QWidget(parent) {
    setFixedSize(18, 18);
}

void Led::SetColour(int32_t colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void Led::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = ToQColor(colour_);
    painter.setPen(QPen(fill.darker(150), 1));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
}

StatForm::StatForm(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("StatForm"));
    setWindowTitle(QStringLiteral("Instruments and Parameters"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* instruments = new QGroupBox(QStringLiteral("Test Case Instruments"), this);
    auto* instrumentLayout = new QVBoxLayout(instruments);
    instrumentLayout->setContentsMargins(6, 6, 6, 6);
    instrumentBox_ = new QWidget(instruments);
    instrumentGrid_ = new QGridLayout(instrumentBox_);
    instrumentGrid_->setContentsMargins(0, 0, 0, 0);
    instrumentGrid_->setHorizontalSpacing(8);
    instrumentGrid_->setVerticalSpacing(2);
    const QStringList headings{tr("Instrument"), tr("Use"),   tr("Reset"), tr("Found"),
                               tr("Busy"),       tr("Error"), QString()};
    for (int c = 0; c < headings.size(); ++c) {
        auto* heading = new QLabel(headings[c], instrumentBox_);
        heading->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 8pt;"));
        instrumentGrid_->addWidget(heading, 0, c, c == 0 ? Qt::AlignLeft : Qt::AlignHCenter);
    }
    instrumentGrid_->setColumnStretch(0, 1);
    noInstruments_ = new QLabel(tr("No instruments in this test case"), instrumentBox_);
    noInstruments_->setEnabled(false);
    instrumentGrid_->addWidget(noInstruments_, 1, 0, 1, 7);
    instrumentLayout->addWidget(instrumentBox_);
    layout->addWidget(instruments);

    auto* parameters = new QGroupBox(QStringLiteral("Test Case Parameters"), this);
    auto* parameterLayout = new QVBoxLayout(parameters);
    parameterLayout->setContentsMargins(6, 6, 6, 6);
    varTab_ = new QTableWidget(parameters);
    varTab_->setObjectName(QStringLiteral("VarTab"));
    varTab_->verticalHeader()->hide();
    // The arrow keys move the marked cell; Tab leaves the grid for the next control.
    varTab_->setSelectionMode(QAbstractItemView::SingleSelection);
    varTab_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    varTab_->setTabKeyNavigation(false);
    varTab_->setAlternatingRowColors(true);
    varTab_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 10);
    varTab_->setToolTip(tr("Click a value to change it; later runs use the new value"));
    parameterLayout->addWidget(varTab_);
    layout->addWidget(parameters, 1); // a taller panel shows more parameters

    auto* progress = new QGroupBox(tr("Progress"), this);
    auto* progressGrid = new QGridLayout(progress);
    progressGrid->setContentsMargins(6, 6, 6, 6);
    totalBar_ = new QProgressBar(progress);
    totalBar_->setObjectName(QStringLiteral("TotalProgress"));
    totalBar_->setRange(0, TotalBarRange);
    totalBar_->setTextVisible(false);
    totalLabel_ = new QLabel(progress);
    totalLabel_->setObjectName(QStringLiteral("TotProg"));
    totalLabel_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("000/000 ")));
    bar_ = new QProgressBar(progress);
    bar_->setObjectName(QStringLiteral("Progress"));
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    barLabel_ = new QLabel(progress);
    barLabel_->setObjectName(QStringLiteral("ProgValue"));
    progressGrid->addWidget(new QLabel(tr("Loops"), progress), 0, 0);
    progressGrid->addWidget(totalBar_, 0, 1);
    progressGrid->addWidget(totalLabel_, 0, 2);
    progressGrid->addWidget(new QLabel(tr("Lines"), progress), 1, 0);
    progressGrid->addWidget(bar_, 1, 1);
    progressGrid->addWidget(barLabel_, 1, 2);
    progressGrid->setColumnStretch(1, 1);
    layout->addWidget(progress);
    layout->addStretch(0);

    connect(varTab_, &QTableWidget::cellClicked, this, [this](int row, int column) {
        if (column == 1) EditValue(row);
    });
    // Enter on a cell of a row edits its value, as a click on the value does; an Enter that ends an
    // edit comes from the editor, which has the focus.
    connect(varTab_, &QTableWidget::activated, this, [this](const QModelIndex& index) {
        if (varTab_->hasFocus()) EditValue(index.row());
    });
    errorFlash_.setInterval(500);
    connect(&errorFlash_, &QTimer::timeout, this, [this] { FlashTick(); });
    InitVarTable();
    Reset();
    UpProg(0);
}

void StatForm::SetRunning(bool running) {
    running_ = running;
    for (const auto& row : rows_) {
        row.Control->setEnabled(!running);
        row.Reset->setEnabled(!running);
    }
}

void StatForm::Reset() {
    UpProgTotal(0, -1);
    totalBar_->setValue(0);
}

void StatForm::SetParameterlistSize(int rows) {
    parameterRows_ = std::clamp(rows, 1, 100);
    // The list shows up to that many rows and scrolls beyond; a short window may show fewer.
    const int rowHeight = varTab_->verticalHeader()->defaultSectionSize();
    const int frame = varTab_->horizontalHeader()->sizeHint().height() + 2 * varTab_->frameWidth();
    varTab_->setMinimumHeight(frame + rowHeight * std::min(parameterRows_, 2));
    varTab_->setMaximumHeight(frame + rowHeight * parameterRows_);
}

void StatForm::UpProgTotal(int done, int total) {
    // done is the loop that runs: the bar shows the loops before it as complete.
    const double fraction = TotalProgressFraction(done - 1, total);
    if (fraction >= 0 && fraction <= 1) totalBar_->setValue(static_cast<int>(fraction * TotalBarRange + 0.5));
    totalLabel_->setText(ToQt(TotalProgressLabel(done, total)));
}

void StatForm::UpProg(int value) {
    if (value < bar_->minimum() || value > bar_->maximum()) return;
    bar_->setValue(value);
    barLabel_->setText(ToQt(ProgressPercentLabel(value, bar_->maximum())));
}

void StatForm::InitVarTable() {
    varTab_->setColumnCount(4);
    varTab_->setHorizontalHeaderLabels({tr("Parameter"), tr("Value"), tr("Unit"), QString()});
    varTab_->setColumnWidth(0, Twips(this, 2500));
    varTab_->setColumnWidth(1, Twips(this, 950));
    varTab_->setColumnWidth(2, Twips(this, 480));
    varTab_->setColumnHidden(3, true);
    varTab_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    varTab_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    varTab_->horizontalHeader()->setMinimumSectionSize(Twips(this, 480));
    SetParameterlistSize(parameterRows_);
}

void StatForm::ShowVarTable() {
    const auto rows = VarTableRows(session_.Model(), session_.GetSettings().Report.Format);
    varTab_->clearContents();
    varTab_->setRowCount(static_cast<int>(rows.size()));
    int valueWidth = Twips(this, 950);
    for (size_t r = 0; r < rows.size(); ++r) {
        const int row = static_cast<int>(r);
        auto* name = new QTableWidgetItem(ToQt(rows[r].Name));
        name->setData(Qt::UserRole, ToQt(rows[r].RawValue));
        varTab_->setItem(row, 0, name);
        auto* value = new QTableWidgetItem(ToQt(rows[r].Value));
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setData(Qt::UserRole, rows[r].Kind);
        varTab_->setItem(row, 1, value);
        varTab_->setItem(row, 2, new QTableWidgetItem(ToQt(rows[r].Unit)));
        varTab_->setItem(row, 3, new QTableWidgetItem(QString::number(rows[r].Table)));
        valueWidth = std::max(valueWidth, varTab_->fontMetrics().horizontalAdvance(value->text()) + 16);
    }
    varTab_->setColumnWidth(1, valueWidth);
    int unitWidth = Twips(this, 480);
    for (const auto& row : rows)
        unitWidth = std::max(unitWidth, varTab_->fontMetrics().horizontalAdvance(ToQt(row.Unit)) + 16);
    varTab_->setColumnWidth(2, unitWidth);
}

void StatForm::EditValue(int row) {
    QTableWidgetItem* value = varTab_->item(row, 1);
    QTableWidgetItem* name = varTab_->item(row, 0);
    if (!value || !name) return;
    const int kind = value->data(Qt::UserRole).toInt();
    const QString current = name->data(Qt::UserRole).toString();
    QWidget* editor = nullptr;
    if (kind == ResultKind::List) {
        auto* list = new QComboBox(varTab_);
        list->setObjectName(QStringLiteral("IsListInput"));
        list->setEditable(true);
        list->addItem(current);
        connect(list, &QComboBox::activated, this,
                [this, row, list] { CommitValue(row, list->currentText()); });
        connect(list->lineEdit(), &QLineEdit::editingFinished, this,
                [this, row, list] { CommitValue(row, list->currentText()); });
        editor = list;
    } else if (kind == ResultKind::BinFile) {
        auto* box = new QWidget(varTab_);
        box->setObjectName(QStringLiteral("IsBinFileInput"));
        auto* boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->setSpacing(2);
        auto* file = new QLineEdit(current, box);
        auto* browse = new QToolButton(box);
        browse->setText(QStringLiteral("..."));
        boxLayout->addWidget(file, 1);
        boxLayout->addWidget(browse);
        connect(file, &QLineEdit::editingFinished, this, [this, row, file] {
            if (!file->parentWidget()->findChild<QToolButton*>()->isDown()) CommitValue(row, file->text());
        });
        connect(browse, &QToolButton::clicked, this, [this, row, file] {
            const QString chosen =
                QFileDialog::getOpenFileName(this, QStringLiteral("select binary file name"), file->text(),
                                             QStringLiteral("Wavora WV files (*.wv);;all files (*.*)"));
            CommitValue(row, chosen.isEmpty() ? file->text() : chosen);
        });
        editor = box;
        file->setFocus();
    } else {
        auto* text = new QLineEdit(current, varTab_);
        text->setObjectName(QStringLiteral("IsNumericInput"));
        text->selectAll();
        connect(text, &QLineEdit::editingFinished, this,
                [this, row, text] { CommitValue(row, text->text()); });
        editor = text;
    }
    varTab_->setCellWidget(row, 1, editor);
    if (!editor->focusWidget()) editor->setFocus();
}

void StatForm::CommitValue(int row, const QString& value) {
    if (committing_) return;
    QTableWidgetItem* name = varTab_->item(row, 0);
    QTableWidgetItem* table = varTab_->item(row, 3);
    if (!name || !table) return;
    committing_ = true;
    session_.StoreVariable(table->text().toInt(), FromQt(name->text()), FromQt(value));
    // The editor is the sender: the grid is rebuilt once its signal has returned.
    QTimer::singleShot(0, this, [this] {
        committing_ = false;
        ShowVarTable();
    });
}

void StatForm::ClearRows() {
    for (const auto& row : rows_) {
        for (QWidget* w : std::initializer_list<QWidget*>{row.Caption, row.Control, row.Reset, row.Info,
                                                          row.Found, row.Busy, row.Error}) {
            w->hide();
            w->deleteLater();
        }
    }
    rows_.clear();
}

void StatForm::CreateInstruments() {
    ClearRows();
    auto& needs = session_.Model().Instruments;
    for (size_t n = 0; n < needs.size(); ++n) {
        if (needs[n].Name == "---") continue;
        const int gridRow = static_cast<int>(rows_.size()) + 1;
        const int need = static_cast<int>(n);
        Row row{need,
                new QLabel(ToQt(needs[n].Name), instrumentBox_),
                new QCheckBox(instrumentBox_),
                new QCheckBox(instrumentBox_),
                new QToolButton(instrumentBox_),
                new Led(instrumentBox_),
                new Led(instrumentBox_),
                new Led(instrumentBox_)};
        row.Caption->setObjectName(QStringLiteral("DevCaption%1").arg(rows_.size()));
        row.Caption->setToolTip(ToQt(needs[n].Type));
        row.Control->setObjectName(QStringLiteral("DevControl%1").arg(rows_.size()));
        row.Control->setToolTip(tr("The instrument takes part in the run"));
        row.Reset->setObjectName(QStringLiteral("DevReset%1").arg(rows_.size()));
        row.Reset->setToolTip(tr("Send the instrument's reset command before the run"));
        row.Control->setEnabled(!running_);
        row.Reset->setEnabled(!running_);
        row.Info->setObjectName(QStringLiteral("DevInfo%1").arg(rows_.size()));
        row.Info->setText(QStringLiteral("i"));
        row.Info->setToolTip(tr("Device list: connection data of the instruments"));
        row.Info->setAutoRaise(true);
        row.Found->setToolTip(tr("Found"));
        row.Busy->setToolTip(tr("Busy"));
        row.Error->setToolTip(tr("Error"));
        const NeedState use =
            n < session_.CaseState().Needs.size() ? session_.CaseState().Needs[n] : NeedState{};
        row.Control->setChecked(use.Used);
        row.Reset->setChecked(use.ResetMarked);
        instrumentGrid_->addWidget(row.Caption, gridRow, 0);
        instrumentGrid_->addWidget(row.Control, gridRow, 1, Qt::AlignHCenter);
        instrumentGrid_->addWidget(row.Reset, gridRow, 2, Qt::AlignHCenter);
        instrumentGrid_->addWidget(row.Found, gridRow, 3, Qt::AlignHCenter);
        instrumentGrid_->addWidget(row.Busy, gridRow, 4, Qt::AlignHCenter);
        instrumentGrid_->addWidget(row.Error, gridRow, 5, Qt::AlignHCenter);
        instrumentGrid_->addWidget(row.Info, gridRow, 6, Qt::AlignHCenter);
        for (QWidget* w : std::initializer_list<QWidget*>{row.Caption, row.Control, row.Reset, row.Info,
                                                          row.Found, row.Busy, row.Error})
            w->show();
        auto storeControl = [this, need](bool checked) {
            auto& uses = session_.CaseState().Needs;
            if (static_cast<size_t>(need) >= uses.size()) return;
            uses[static_cast<size_t>(need)].Used = checked;
            UpdateLEDFound();
        };
        auto storeReset = [this, need](bool checked) {
            auto& uses = session_.CaseState().Needs;
            if (static_cast<size_t>(need) < uses.size())
                uses[static_cast<size_t>(need)].ResetMarked = checked;
        };
        connect(row.Control, &QCheckBox::toggled, this, [this, storeControl](bool checked) {
            storeControl(checked);
            AssignInstruments();
        });
        connect(row.Reset, &QCheckBox::toggled, this, storeReset);
        connect(row.Info, &QToolButton::clicked, this, [this] { emit InfoRequested(); });
        // The boxes and the flags agree from the start.
        storeControl(row.Control->isChecked());
        storeReset(row.Reset->isChecked());
        rows_.push_back(row);
    }
    noInstruments_->setVisible(rows_.empty());
    UpdateLEDs();
}

void StatForm::ShowInit() {
    CreateInstruments();
    AssignInstruments();
    ShowVarTable();
    Reset();
    UpProg(0);
}

void StatForm::AssignInstruments() {
    // During a run its own check decides.
    if (!session_.Running()) session_.Runner().AssignInstruments();
    UpdateLEDFound();
}

void StatForm::UpdateLEDs() {
    UpdateLEDBusy();
    UpdateLEDError();
    UpdateLEDFound();
}

void StatForm::UpdateLEDFound() {
    const auto& needs = session_.CaseState().Needs;
    for (auto& row : rows_) {
        if (static_cast<size_t>(row.Need) >= needs.size()) continue;
        const NeedState& need = needs[static_cast<size_t>(row.Need)];
        row.Found->SetColour(FoundLedColour(need, session_.AvailableInstruments()));
        // The run's reset is done once it went out: the box shows the flag as it is now.
        if (row.Reset->isChecked() != need.ResetMarked) {
            const QSignalBlocker block(row.Reset);
            row.Reset->setChecked(need.ResetMarked);
        }
    }
}

void StatForm::UpdateLEDBusy() {
    const auto& needs = session_.CaseState().Needs;
    for (auto& row : rows_)
        if (static_cast<size_t>(row.Need) < needs.size())
            row.Busy->SetColour(
                BusyLedColour(needs[static_cast<size_t>(row.Need)], session_.AvailableInstruments()));
}

void StatForm::UpdateLEDError() {
    const auto& needs = session_.CaseState().Needs;
    bool any = false;
    for (auto& row : rows_) {
        const bool flashing =
            static_cast<size_t>(row.Need) < needs.size() &&
            ErrorLedFlashing(needs[static_cast<size_t>(row.Need)], session_.AvailableInstruments());
        if (flashing) {
            row.Error->SetTag(QStringLiteral("1")); // the next ErrorFlash tick turns it red
        } else {
            row.Error->SetTag(QStringLiteral("0"));
            row.Error->SetColour(LedColour::Off);
        }
        any = any || flashing;
    }
    if (any && !errorFlash_.isActive()) {
        errorFlash_.start();
        FlashTick(); // the first tick at once: the error shows without waiting for the timer
    }
    if (!any) errorFlash_.stop();
}

void StatForm::FlashTick() {
    for (auto& row : rows_)
        if (row.Error->Tag() == QLatin1String("1"))
            row.Error->SetColour(NextFlashColour(row.Error->Colour()));
}

} // namespace zep::app
