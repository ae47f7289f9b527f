/*
 * Edits the server and resource lists held by model_, built from host and cache. Buttons and the
 * kind menu call model_ methods whose result says whether anything changed; Changed then rebuilds
 * both lists from the model through ShowLists, which blocks list signals so a refill does not feed
 * back into the model's selection. When the selected resource names one serial port, a row shows
 * and edits its stored serial line through the two callbacks SetSerialPorts installs; without them
 * the row stays hidden. OK hides the dialog only when model_.OK() agrees; Cancel just hides it.
 */
#include "app/VISARscEditorForm.h"

#include "app/AppHost.h"
#include "app/DiscoverPanel.h"
#include "app/SerialLineBox.h"
#include "app/SerialPortsPage.h"
#include "settings/SerialSettings.h"

#include <QCursor>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace zep::app {

namespace {

// The object name lets Button find the button later through findChild.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

VISARscEditorForm::VISARscEditorForm(Host& host, DeviceCache& cache, QWidget* parent)
    : QDialog(parent), model_(host, cache) {
    setObjectName(QStringLiteral("VISARscEditor"));
    setWindowTitle(QStringLiteral("VISA Resource Editor"));
    auto* layout = new QVBoxLayout(this);

    // The list spans four grid rows beside the three buttons in rows 0 to 2; row 3 stretches so
    // the buttons stay at the top, and column 0 takes the extra width. The buttons move from the
    // dialog into the box.
    auto frame = [this](const QString& title, QListWidget*& list, const char* listName,
                        std::array<QPushButton*, 3> buttons) {
        auto* box = new QGroupBox(title, this);
        auto* grid = new QGridLayout(box);
        list = new QListWidget(box);
        list->setObjectName(QString::fromLatin1(listName));
        grid->addWidget(list, 0, 0, 4, 1);
        for (int i = 0; i < 3; ++i) {
            buttons[static_cast<size_t>(i)]->setParent(box);
            grid->addWidget(buttons[static_cast<size_t>(i)], i, 1);
        }
        grid->setRowStretch(3, 1);
        grid->setColumnStretch(0, 1);
        return box;
    };
    QPushButton* addServer = MakeButton(this, "AddServer", QStringLiteral("Add"));
    QPushButton* delServer = MakeButton(this, "DelServer", QStringLiteral("Remove"));
    QPushButton* renameServer = MakeButton(this, "RenameServer", QStringLiteral("Rename"));
    QPushButton* addDevice = MakeButton(this, "AddDevice", QStringLiteral("Add"));
    QPushButton* delDevice = MakeButton(this, "DelDevice", QStringLiteral("Remove"));
    QPushButton* renameDevice = MakeButton(this, "RenameDevice", QStringLiteral("Rename"));
    layout->addWidget(frame(QStringLiteral("VISA servers to use"), servers_, "ServerList",
                            {addServer, delServer, renameServer}));
    // The resource frame and the discovery panel get stretch 1, so extra height goes to them
    // rather than to the server frame.
    layout->addWidget(frame(QStringLiteral("VISA resources to scan"), devices_, "DevList",
                            {addDevice, delDevice, renameDevice}),
                      1);
    auto* serialRow = new QHBoxLayout;
    serialLine_ = new QLabel(this);
    serialLine_->setObjectName(QStringLiteral("SerialLineText"));
    serialLine_->setWordWrap(true);
    serialButton_ = MakeButton(this, "SerialLine", QStringLiteral("Serial line..."));
    serialButton_->setToolTip(tr("The line of the selected serial port, kept in the settings"));
    serialRow->addWidget(serialLine_, 1);
    serialRow->addWidget(serialButton_);
    layout->addLayout(serialRow);
    auto* note = new QLabel(
        tr("The scan before a run looks for every resource on every server, in this order."), this);
    note->setStyleSheet(QStringLiteral("color: #6b7280;"));
    layout->addWidget(note);
    discovery_ = new DiscoverPanel(this);
    discovery_->SetAdd([this](const std::vector<DiscoveredInstrument>& ticked) {
        // The lists are rebuilt only when the model reports at least one added entry.
        Changed(!model_.AddDiscovered(ticked).empty());
    });
    layout->addWidget(discovery_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    layout->addWidget(buttons);

    kinds_ = new QMenu(this);
    kinds_->setObjectName(QStringLiteral("DefaultResource"));
    // One action per entry of ResourceKindNames, its index taken as the ResourceKind; the resource
    // Add button pops this menu at the cursor instead of adding at once.
    for (size_t k = 0; k < ResourceKindNames.size(); ++k) {
        const auto kind = static_cast<ResourceKind>(k);
        kinds_->addAction(ToQt(ResourceKindNames[k]), this,
                          [this, kind] { Changed(model_.AddDevice(kind)); });
    }

    // ShowLists blocks these signals while refilling, so only the user's row changes reach the
    // model.
    connect(servers_, &QListWidget::currentRowChanged, this, [this](int row) { model_.SelectServer(row); });
    connect(devices_, &QListWidget::currentRowChanged, this, [this](int row) {
        model_.SelectDevice(row);
        ShowSerialLine();
    });
    connect(serialButton_, &QPushButton::clicked, this, &VISARscEditorForm::EditSerialLine);
    connect(addServer, &QPushButton::clicked, this, [this] { Changed(model_.AddServer()); });
    connect(delServer, &QPushButton::clicked, this, [this] { Changed(model_.DeleteServer()); });
    connect(renameServer, &QPushButton::clicked, this, [this] { Changed(model_.RenameServer()); });
    connect(addDevice, &QPushButton::clicked, this, [this] { kinds_->popup(QCursor::pos()); });
    connect(delDevice, &QPushButton::clicked, this, [this] { Changed(model_.DeleteDevice()); });
    connect(renameDevice, &QPushButton::clicked, this, [this] { Changed(model_.RenameDevice()); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // A false model_.OK() keeps the dialog open.
        if (model_.OK()) hide();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    // No callbacks are installed yet, so the serial row starts hidden and its button disabled.
    ShowSerialLine();
    resize(720, 760);
}

void VISARscEditorForm::SetSerialPorts(std::function<SerialPorts()> current,
                                       std::function<void(const SerialPorts&)> store) {
    // current reads the stored ports and store writes a full set back; the row is refreshed at
    // once.
    serialPorts_ = std::move(current);
    storeSerialPorts_ = std::move(store);
    ShowSerialLine();
}

SerialLineDialog* VISARscEditorForm::SerialLineEditor() const {
    // The open serial-line editor found among this dialog's children by object name, or null.
    return findChild<SerialLineDialog*>(QStringLiteral("SerialLineDialog"));
}

void VISARscEditorForm::ShowSerialLine() {
    const int selected = model_.DevSelected();
    // A selection of -1 or past the end gives an empty resource name.
    const std::string resource = selected >= 0 && static_cast<size_t>(selected) < model_.DevList().size()
                                     ? model_.DevList()[static_cast<size_t>(selected)]
                                     : std::string();
    const bool serial = serialPorts_ && IsOneSerialPort(resource);
    serialButton_->setEnabled(serial);
    serialLine_->setVisible(serial);
    if (!serial) return;
    const SerialPorts ports = serialPorts_();
    const SerialPort* port = ports.Find(resource);
    QString text = tr("Serial line: %1").arg(ToQt(SerialLineSummary(port ? port->Line : SerialLine{})));
    // A port absent from the stored set shows the summary of a default SerialLine with a note; a
    // stored port whose line failed to parse shows its Problem text.
    if (!port)
        text += tr(" (the defaults)");
    else if (!port->Problem.empty())
        text += tr(" (its settings line is malformed: %1)").arg(ToQt(port->Problem));
    serialLine_->setText(text);
}

void VISARscEditorForm::EditSerialLine() {
    const int selected = model_.DevSelected();
    if (!serialPorts_ || selected < 0 || static_cast<size_t>(selected) >= model_.DevList().size()) return;
    const std::string resource = model_.DevList()[static_cast<size_t>(selected)];
    if (!IsOneSerialPort(resource)) return;
    // An editor already open is closed first, so one shows at a time; WA_DeleteOnClose frees each
    // on close. open() returns at once, so results arrive only through the signals below.
    if (SerialLineDialog* open = SerialLineEditor()) open->close();
    auto* dialog = new SerialLineDialog(resource, serialPorts_().For(resource), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The current ports are read again, the line is set for the resource captured by value, and
    // the whole set is stored.
    connect(dialog, &SerialLineDialog::LineChosen, this, [this, resource](const SerialLine& line) {
        SerialPorts ports = serialPorts_();
        SetSerialLine(ports, resource, line);
        storeSerialPorts_(ports);
        ShowSerialLine();
    });
    connect(dialog, &SerialLineDialog::DefaultsChosen, this, [this, resource] {
        SerialPorts ports = serialPorts_();
        // The store is written only when RemoveSerialLine reports an entry was removed; the row
        // shows the defaults either way.
        if (RemoveSerialLine(ports, resource)) storeSerialPorts_(ports);
        ShowSerialLine();
    });
    dialog->open();
}

QPushButton* VISARscEditorForm::Button(const QString& name) const {
    return findChild<QPushButton*>(name);
}

void VISARscEditorForm::UpdateList(const std::string& cacheKey) {
    // The lists are redrawn whatever the update changed.
    model_.UpdateList(cacheKey);
    ShowLists();
}

void VISARscEditorForm::Changed(bool changed) {
    if (changed) ShowLists();
}

void VISARscEditorForm::ShowLists() {
    auto fill = [](QListWidget* list, const std::vector<std::string>& entries, int selected) {
        // Blocking keeps clear and setCurrentRow from reporting rows such as -1 to the model
        // during the refill.
        const QSignalBlocker block(list);
        list->clear();
        for (const auto& entry : entries)
            list->addItem(ToQt(entry));
        list->setCurrentRow(selected);
    };
    fill(servers_, model_.ServerList(), model_.ServerSelected());
    fill(devices_, model_.DevList(), model_.DevSelected());
    discovery_->MarkHeld(model_.DevList());
    // The device list's row signal was blocked, so the serial row is refreshed here.
    ShowSerialLine();
}

} // namespace zep::app
