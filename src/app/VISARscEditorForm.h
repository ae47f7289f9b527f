// "VISA Resource Editor": the VISA servers and the resources to scan of the device cache, edited
// through the core's editor model; OK stores both lists, closing otherwise discards the changes.
#pragma once

#include "discovery/VISARscEditor.h"
#include "instio/SerialLine.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

namespace zep {
class Session;
}

namespace zep::app {

class DiscoverPanel;
class SerialLineDialog;

class VISARscEditorForm : public QDialog {
    Q_OBJECT
  public:
    VISARscEditorForm(Host& host, DeviceCache& cache, QWidget* parent = nullptr);

    // Remembers the key path for OK and loads both lists.
    void UpdateList(const std::string& cacheKey);

    QListWidget* ServerList() const { return servers_; }
    QListWidget* DevList() const { return devices_; }
    // The pop-up list of the kinds of new resource (hidden until Add is pressed).
    QMenu* DefaultResource() const { return kinds_; }
    QPushButton* Button(const QString& name) const;
    VISARscEditor& Model() { return model_; }
    // "Instruments on the LAN": discovery when its button is pressed, the ticked instruments added
    // to the resource list as the device cache would take them.
    DiscoverPanel* Discovery() const { return discovery_; }

    // The serial ports' lines of the settings: a selected resource that is one serial port shows its
    // line, and "Serial line" edits it (stored at once, as the settings dialog stores).
    void SetSerialPorts(std::function<SerialPorts()> current, std::function<void(const SerialPorts&)> store);
    QLabel* SerialLineText() const { return serialLine_; }
    // The open "Serial line" dialog; none when it is closed.
    SerialLineDialog* SerialLineEditor() const;

  private:
    void ShowLists();
    void Changed(bool changed);
    // The selected resource's line in the label, and the button only for one serial port.
    void ShowSerialLine();
    void EditSerialLine();

    VISARscEditor model_;
    QListWidget* servers_;
    QListWidget* devices_;
    QMenu* kinds_;
    DiscoverPanel* discovery_;
    QLabel* serialLine_;
    QPushButton* serialButton_;
    std::function<SerialPorts()> serialPorts_;
    std::function<void(const SerialPorts&)> storeSerialPorts_;
};

} // namespace zep::app
