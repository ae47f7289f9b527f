#include "app/SettingForm.h"

#include "app/AppHost.h"
#include "app/Colours.h"
#include "app/SerialPortsPage.h"
#include "common/StationNames.h"
#include "common/StringOp.h"
#include "results/RunRecorder.h"
#include "results/StoreLocation.h"
#include "session/Session.h"
#include "settings/TaskAccess.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace zep::app {

namespace {

using Field = bool& (*)(Settings&);

struct ListEntry {
    const char* caption;
    Field field;
};

// Report items, entries 0 to 6.
const std::array<ListEntry, 7> ReportItems{{
    {"Test name", [](Settings& s) -> bool& { return s.Report.TestName; }},
    {"Block state", [](Settings& s) -> bool& { return s.Report.BlockState; }},
    {"Execution time", [](Settings& s) -> bool& { return s.Report.Time; }},
    {"Results", [](Settings& s) -> bool& { return s.Report.Results; }},
    {"Errors", [](Settings& s) -> bool& { return s.Report.Errors; }},
    {"Limit results (PASSED / FAILED)", [](Settings& s) -> bool& { return s.Report.LimitResult; }},
    {"Detailed times per instrument", [](Settings& s) -> bool& { return s.Report.TimeDetailed; }},
}};

// Statistics columns, entries 0 to 4.
const std::array<ListEntry, 5> StatisticsItems{{
    {"Maximum", [](Settings& s) -> bool& { return s.Report.ShowMax; }},
    {"Minimum", [](Settings& s) -> bool& { return s.Report.ShowMin; }},
    {"Mean", [](Settings& s) -> bool& { return s.Report.ShowMean; }},
    {"Median", [](Settings& s) -> bool& { return s.Report.ShowMedian; }},
    {"Standard deviation", [](Settings& s) -> bool& { return s.Report.ShowStdDev; }},
}};

const QStringList ColourNames{QStringLiteral("Main windows"), QStringLiteral("Results window"),
                              QStringLiteral("Group and test selectors"), QStringLiteral("Test list")};

int32_t& ColourOf(Settings& s, int entry) {
    switch (entry) {
    case 0:
        return s.Colors.MainColor;
    case 1:
        return s.Colors.ResultColor;
    case 2:
        return s.Colors.TestSelColor;
    default:
        return s.Colors.TestListBackColor;
    }
}

QIcon Sample(int32_t colour) {
    QPixmap pixmap(28, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x9c, 0xa3, 0xaf));
    painter.setBrush(ToQColor(colour));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 27, 15), 3, 3);
    return QIcon(pixmap);
}

QVBoxLayout* Page(QTabWidget* tabs, const QString& title, QWidget** page) {
    *page = new QWidget(tabs);
    auto* layout = new QVBoxLayout(*page);
    tabs->addTab(*page, title);
    return layout;
}

QListWidget* CheckList(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    return list;
}

} // namespace

SettingForm::SettingForm(Session& session, std::function<void(const Change&)> change, QWidget* parent)
    : QDialog(parent), session_(session), change_(std::move(change)) {
    setObjectName(QStringLiteral("SettingForm"));
    setWindowTitle(tr("Settings"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("SetTabs"));
    layout->addWidget(tabs_, 1);

    // Test environment.
    QWidget* environment = nullptr;
    QVBoxLayout* environmentLayout = Page(tabs_, tr("Test environment"), &environment);
    AddCheck(environment, "OnlyOneInst", tr("Only one instance of the program"),
             [](Settings& s) -> bool& { return s.OnlyOneInstance; });
    AddCheck(environment, "CheckChanges", tr("Reload a changed test case before a block runs (asks first)"),
             [](Settings& s) -> bool& { return s.CheckForChanges; });
    AddCheck(environment, "ShowAutoIEEE", tr("Show the command list when a test is selected"),
             [](Settings& s) -> bool& { return s.AutoIEEE; });
    AddCheck(environment, "ToggleSREBut", tr("Switch remote enable on while a block runs"),
             [](Settings& s) -> bool& { return s.ToggleSRE; });
    AddCheck(environment, "StopOnBlockError", tr("Stop a block at its first instrument or parser error"),
             [](Settings& s) -> bool& { return s.Report.StopOnBlockError; });
    AddCheck(environment, "MSGRemCheck", tr("Remote control (takes effect at the next start)"),
             [](Settings& s) -> bool& { return s.MSGRemote; });
    auto* numbers = new QFormLayout;
    simTime_ = new QLineEdit(environment);
    simTime_->setObjectName(QStringLiteral("MSimTime"));
    simTime_->setToolTip(tr("Longest simulated command duration in ms"));
    numbers->addRow(tr("Longest simulated command (ms):"), simTime_);
    parameterRows_ = new QSpinBox(environment);
    parameterRows_->setObjectName(QStringLiteral("NumOfParams"));
    parameterRows_->setRange(1, 100);
    numbers->addRow(tr("Rows of the parameter list:"), parameterRows_);
    environmentLayout->addLayout(numbers);
    environmentLayout->addStretch(1);

    // Report and statistics.
    QWidget* report = nullptr;
    QVBoxLayout* reportLayout = Page(tabs_, tr("Report"), &report);
    auto* columns = new QHBoxLayout;
    auto* items = new QGroupBox(tr("Report items"), report);
    auto* itemsLayout = new QVBoxLayout(items);
    reportItems_ = CheckList(items, "RepItem");
    for (const auto& entry : ReportItems)
        reportItems_->addItem(QString::fromLatin1(entry.caption));
    itemsLayout->addWidget(reportItems_);
    columns->addWidget(items);
    auto* statistics = new QGroupBox(tr("Statistics columns"), report);
    auto* statisticsLayout = new QVBoxLayout(statistics);
    statisticsItems_ = CheckList(statistics, "StatItem");
    for (const auto& entry : StatisticsItems)
        statisticsItems_->addItem(QString::fromLatin1(entry.caption));
    statisticsLayout->addWidget(statisticsItems_);
    statisticsLayout->addStretch(1);
    columns->addWidget(statistics);
    reportLayout->addLayout(columns);
    AddCheck(report, "NoOutputForLoop", tr("Report every pass of a loop run"),
             [](Settings& s) -> bool& { return s.Report.OutputForLoop; });
    AddCheck(report, "DelOnFirst", tr("Clear the report when the first block of a test starts"),
             [](Settings& s) -> bool& { return s.Report.ClearOnFirstCase; });
    AddCheck(report, "DelOnNew", tr("Clear the report when another test is selected"),
             [](Settings& s) -> bool& { return s.Report.ClearOnNewCase; });
    AddCheck(report, "RTFScaling", tr("Report font follows the window width"),
             [](Settings& s) -> bool& { return s.Report.RTFScaling; });
    auto* format = new QHBoxLayout;
    QCheckBox* useFormat = AddCheck(report, "DefNumUse", tr("Default number format:"),
                                    [](Settings& s) -> bool& { return s.Report.Format.NumFormatUseDefault; });
    reportLayout->removeWidget(useFormat);
    format->addWidget(useFormat);
    numberFormat_ = new QLineEdit(report);
    numberFormat_->setObjectName(QStringLiteral("DefNumFormat"));
    numberFormat_->setMaximumWidth(160);
    format->addWidget(numberFormat_);
    format->addStretch(1);
    reportLayout->addLayout(format);
    reportLayout->addStretch(1);

    // Colours.
    QWidget* colourPage = nullptr;
    QVBoxLayout* colourLayout = Page(tabs_, tr("Colours"), &colourPage);
    colourLayout->addWidget(new QLabel(tr("Click a window to choose its colour:"), colourPage));
    colours_ = new QListWidget(colourPage);
    colours_->setObjectName(QStringLiteral("ColorDisplay"));
    colours_->setIconSize(QSize(28, 16));
    for (const auto& name : ColourNames)
        colours_->addItem(name);
    colourLayout->addWidget(colours_);
    auto* colourButtons = new QHBoxLayout;
    auto* apply = new QPushButton(tr("Apply to all windows"), colourPage);
    apply->setObjectName(QStringLiteral("ApplyColor"));
    auto* defaults = new QPushButton(tr("Default colours"), colourPage);
    defaults->setObjectName(QStringLiteral("Default"));
    colourButtons->addWidget(apply);
    colourButtons->addWidget(defaults);
    colourButtons->addStretch(1);
    colourLayout->addLayout(colourButtons);
    connect(colours_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ChooseColour(colours_->row(item)); });
    connect(apply, &QPushButton::clicked, this, [this] { emit ColoursApplied(); });
    connect(defaults, &QPushButton::clicked, this, [this] {
        change_([](Settings& s) { ResetColors(s); });
        DrawColourSamples();
        emit ColoursApplied();
    });

    // Priority.
    QWidget* priority = nullptr;
    QVBoxLayout* priorityLayout = Page(tabs_, tr("Priority"), &priority);
    auto* priorityForm = new QFormLayout;
    processPriority_ = new QComboBox(priority);
    processPriority_->setObjectName(QStringLiteral("TaskPrio"));
    processPriority_->addItems({QStringLiteral("Idle"), QStringLiteral("Normal"), QStringLiteral("High"),
                                QStringLiteral("Real-Time")});
    threadPriority_ = new QComboBox(priority);
    threadPriority_->setObjectName(QStringLiteral("PriorityPrio"));
    threadPriority_->addItems({QStringLiteral("idle"), QStringLiteral("lowest"),
                               QStringLiteral("below normal"), QStringLiteral("normal"),
                               QStringLiteral("above normal"), QStringLiteral("highest"),
                               QStringLiteral("time critical")});
    priorityForm->addRow(tr("Process priority class:"), processPriority_);
    priorityForm->addRow(tr("Thread priority:"), threadPriority_);
    priorityLayout->addLayout(priorityForm);
    auto* applyPriority = new QPushButton(tr("Apply priority"), priority);
    applyPriority->setObjectName(QStringLiteral("SetTaskPrior"));
    priorityLayout->addWidget(applyPriority, 0, Qt::AlignLeft);
    auto* priorityNote =
        new QLabel(tr("Priorities last until the program ends; they are not stored. Raising them "
                      "usually needs administrator rights."),
                   priority);
    priorityNote->setWordWrap(true);
    priorityNote->setStyleSheet(QStringLiteral("color: #6b7280;"));
    priorityLayout->addWidget(priorityNote);
    priorityLayout->addStretch(1);
    connect(applyPriority, &QPushButton::clicked, this, [this] { SetTaskPrior(); });

    // Editor and VISA log.
    QWidget* misc = nullptr;
    QVBoxLayout* miscLayout = Page(tabs_, tr("Editor and log"), &misc);
    auto* editorBox = new QGroupBox(tr("Test case editor"), misc);
    auto* editorLayout = new QHBoxLayout(editorBox);
    editor_ = new QLineEdit(editorBox);
    editor_->setObjectName(QStringLiteral("TCaseEditor"));
    auto* browse = new QPushButton(tr("Browse..."), editorBox);
    browse->setObjectName(QStringLiteral("EditTCEditor"));
    editorLayout->addWidget(editor_, 1);
    editorLayout->addWidget(browse);
    miscLayout->addWidget(editorBox);
    auto* logBox = new QGroupBox(tr("VISA call log (with /DEBUG)"), misc);
    auto* logLayout = new QVBoxLayout(logBox);
    visaLog_ = new QCheckBox(tr("Log every VISA call"), logBox);
    visaLog_->setObjectName(QStringLiteral("VISALog"));
    visaLogFile_ = new QLineEdit(logBox);
    visaLogFile_->setObjectName(QStringLiteral("VISALogFile"));
    logLayout->addWidget(visaLog_);
    logLayout->addWidget(visaLogFile_);
    miscLayout->addWidget(logBox);
    miscLayout->addStretch(1);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen =
            QFileDialog::getOpenFileName(this, QStringLiteral("Select Test Case Editor"), editor_->text(),
                                         QStringLiteral("executable files (*.exe);;all files (*.*)"));
        if (!chosen.isEmpty()) {
            editor_->setText(chosen);
            emit editor_->editingFinished();
        }
    });

    BuildResultsPage();
    serialPorts_ = new SerialPortsPage(
        [this] { return session_.GetSettings().Serial; },
        [this](const SerialPorts& ports) { change_([ports](Settings& s) { s.Serial = ports; }); }, tabs_);
    tabs_->addTab(serialPorts_, tr("Serial ports"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // The Return that finished a refused entry (or the click that took the focus from it) leaves
        // the dialog open, so that its reason is seen.
        if (std::exchange(keepOpen_, false)) return;
        hide();
    });
    layout->addWidget(buttons);

    // Every control writes its setting at once.
    auto listWrites = [this](QListWidget* list, auto& entries) {
        connect(list, &QListWidget::itemChanged, this, [this, list, &entries](QListWidgetItem* item) {
            if (showing_) return;
            const auto row = static_cast<size_t>(list->row(item));
            if (row >= entries.size()) return;
            const bool on = item->checkState() == Qt::Checked;
            const Field field = entries[row].field;
            change_([field, on](Settings& s) { field(s) = on; });
        });
    };
    listWrites(reportItems_, ReportItems);
    listWrites(statisticsItems_, StatisticsItems);
    connect(numberFormat_, &QLineEdit::editingFinished, this, [this] {
        const std::string text = FromQt(numberFormat_->text());
        change_([text](Settings& s) { s.Report.Format.NumFormatDefault = text; });
    });
    connect(simTime_, &QLineEdit::editingFinished, this, [this] {
        const auto value = static_cast<float>(LeadingNumber(FromQt(simTime_->text())));
        change_([value](Settings& s) { s.SimMaxTime = value; });
    });
    connect(parameterRows_, &QSpinBox::valueChanged, this, [this](int rows) {
        if (showing_) return;
        change_([rows](Settings& s) { s.NumOfParams = static_cast<int16_t>(rows); });
        emit ParameterRowsChanged(rows);
    });
    connect(editor_, &QLineEdit::editingFinished, this, [this] {
        const std::string text = FromQt(editor_->text());
        change_([text](Settings& s) { s.TestCaseEditor = text; });
    });
    connect(visaLog_, &QCheckBox::toggled, this, [this](bool on) {
        if (!showing_) change_([on](Settings& s) { s.VISALog = on; });
    });
    connect(visaLogFile_, &QLineEdit::editingFinished, this, [this] {
        const std::string text = FromQt(visaLogFile_->text());
        change_([text](Settings& s) { s.VISALogFile = text; });
    });
    ShowSettings();
    resize(620, 520);
}

QCheckBox* SettingForm::AddCheck(QWidget* page, const char* name, const QString& caption, Field field) {
    auto* box = new QCheckBox(caption, page);
    box->setObjectName(QString::fromLatin1(name));
    static_cast<QVBoxLayout*>(page->layout())->addWidget(box);
    checks_.emplace_back(box, field);
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
        if (!showing_) change_([field, on](Settings& s) { field(s) = on; });
    });
    return box;
}

void SettingForm::ShowSettings() {
    showing_ = true;
    Settings settings = session_.GetSettings();
    for (auto& [box, field] : checks_)
        box->setChecked(field(settings));
    for (size_t i = 0; i < ReportItems.size(); ++i)
        reportItems_->item(static_cast<int>(i))
            ->setCheckState(ReportItems[i].field(settings) ? Qt::Checked : Qt::Unchecked);
    for (size_t i = 0; i < StatisticsItems.size(); ++i)
        statisticsItems_->item(static_cast<int>(i))
            ->setCheckState(StatisticsItems[i].field(settings) ? Qt::Checked : Qt::Unchecked);
    numberFormat_->setText(ToQt(settings.Report.Format.NumFormatDefault));
    simTime_->setText(ToQt(SettingText(settings.SimMaxTime)));
    parameterRows_->setValue(settings.NumOfParams);
    editor_->setText(ToQt(settings.TestCaseEditor));
    visaLog_->setChecked(settings.VISALog);
    visaLogFile_->setText(ToQt(settings.VISALogFile));
    resultsStore_->setText(ToQt(settings.ResultsStore));
    station_->setText(ToQt(settings.Station));
    operator_->setText(ToQt(settings.Operator));
    resultsProblem_->hide();
    serialPorts_->ShowPorts();
    std::string thread = "normal", process = "Normal";
    if (GetPriority(thread, process)) {
        threadPriority_->setCurrentText(ToQt(thread));
        processPriority_->setCurrentText(ToQt(process));
    }
    DrawColourSamples();
    showing_ = false;
}

void SettingForm::BuildResultsPage() {
    QWidget* page = nullptr;
    QVBoxLayout* layout = Page(tabs_, tr("Results"), &page);
    auto* storeBox = new QGroupBox(tr("Results store"), page);
    auto* storeLayout = new QVBoxLayout(storeBox);
    auto* storeRow = new QHBoxLayout;
    resultsStore_ = new QLineEdit(storeBox);
    resultsStore_->setObjectName(QStringLiteral("ResultsStore"));
    resultsStore_->setPlaceholderText(tr("default: %1").arg(ToQt(DefaultResultsPath())));
    auto* browse = new QPushButton(tr("Browse..."), storeBox);
    browse->setObjectName(QStringLiteral("BrowseResultsStore"));
    storeRow->addWidget(resultsStore_, 1);
    storeRow->addWidget(browse);
    storeLayout->addLayout(storeRow);
    auto* hint = new QLabel(tr("A SQLite file for one station, a postgresql://user@host/database URL (or "
                               "service=NAME) for a server that a line of stations shares, or off. The "
                               "server's password belongs in libpq's password file (PGPASSFILE) or a "
                               "service file, never here."),
                            storeBox);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #6b7280;"));
    storeLayout->addWidget(hint);
    resultsProblem_ = new QLabel(storeBox);
    resultsProblem_->setObjectName(QStringLiteral("ResultsStoreProblem"));
    resultsProblem_->setWordWrap(true);
    resultsProblem_->setStyleSheet(QStringLiteral("color: #b91c1c;"));
    resultsProblem_->hide();
    storeLayout->addWidget(resultsProblem_);
    layout->addWidget(storeBox);

    auto* who = new QFormLayout;
    station_ = new QLineEdit(page);
    station_->setObjectName(QStringLiteral("Station"));
    station_->setPlaceholderText(tr("default: the host name (%1)").arg(ToQt(HostName())));
    who->addRow(tr("Station:"), station_);
    operator_ = new QLineEdit(page);
    operator_->setObjectName(QStringLiteral("Operator"));
    operator_->setPlaceholderText(tr("default: the login name (%1)").arg(ToQt(LoginName())));
    who->addRow(tr("Operator:"), operator_);
    layout->addLayout(who);
    auto* note = new QLabel(tr("Every run is recorded with the station and the operator; a change takes "
                               "effect at the next run."),
                            page);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #6b7280;"));
    layout->addWidget(note);
    layout->addStretch(1);

    connect(resultsStore_, &QLineEdit::editingFinished, this, [this] { ApplyResultsStore(); });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString current = resultsStore_->text().trimmed();
        const StoreLocation location = ParseStoreLocation(FromQt(current));
        const QString start =
            ToQt(location.Type == StoreLocation::Kind::Sqlite ? location.Target : DefaultResultsPath());
        const QString chosen = QFileDialog::getSaveFileName(
            this, tr("Results store file"), start, tr("SQLite results files (*.sqlite *.db);;all files (*)"),
            nullptr, QFileDialog::DontConfirmOverwrite);
        if (chosen.isEmpty()) return;
        resultsStore_->setText(chosen);
        ApplyResultsStore();
    });
    connect(station_, &QLineEdit::editingFinished, this, [this] {
        const std::string text = TrimBlanks(FromQt(station_->text()));
        if (text != session_.GetSettings().Station) change_([text](Settings& s) { s.Station = text; });
    });
    connect(operator_, &QLineEdit::editingFinished, this, [this] {
        const std::string text = TrimBlanks(FromQt(operator_->text()));
        if (text != session_.GetSettings().Operator) change_([text](Settings& s) { s.Operator = text; });
    });
}

void SettingForm::ApplyResultsStore() {
    const std::string text = TrimBlanks(FromQt(resultsStore_->text()));
    if (HasPassword(text)) {
        // Refused, and taken off the screen: the settings file is plain text.
        resultsStore_->setText(ToQt(session_.GetSettings().ResultsStore));
        resultsProblem_->setText(
            tr("Not taken: the URL carries a password, and ZEP never keeps a password in its settings: %1.")
                .arg(ToQt(PasswordHint())));
        resultsProblem_->show();
        keepOpen_ = true;
        return;
    }
    resultsProblem_->hide();
    keepOpen_ = false;
    if (text != session_.GetSettings().ResultsStore) change_([text](Settings& s) { s.ResultsStore = text; });
}

void SettingForm::DrawColourSamples() {
    Settings settings = session_.GetSettings();
    for (int i = 0; i < colours_->count(); ++i)
        colours_->item(i)->setIcon(Sample(ColourOf(settings, i)));
}

void SettingForm::ChooseColour(int entry) {
    if (entry < 0 || entry > 3) return;
    Settings settings = session_.GetSettings();
    QColorDialog dialog(ToQColor(ColourOf(settings, entry)), this);
    dialog.setWindowTitle(ColourNames[entry]);
    if (dialog.exec() != QDialog::Accepted) return;
    const QColor chosen = dialog.selectedColor();
    const int32_t colour = chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16);
    change_([entry, colour](Settings& s) { ColourOf(s, entry) = colour; });
    DrawColourSamples();
}

bool SettingForm::SetTaskPrior() {
    if (!zep::SetTaskPrior(FromQt(threadPriority_->currentText()), FromQt(processPriority_->currentText())))
        return true;
    session_.GetHost().MessageBox(PriorityFailedText, MsgStyle::Critical, PriorityFailedTitle);
    std::string thread, process;
    if (GetPriority(thread, process)) {
        threadPriority_->setCurrentText(ToQt(thread));
        processPriority_->setCurrentText(ToQt(process));
    }
    return false;
}

} // namespace zep::app
