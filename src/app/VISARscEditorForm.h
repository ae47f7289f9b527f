// "VISA Resource Editor": the VISA servers and the resources to scan of the device cache, edited
// through the core's editor model; OK stores both lists, closing otherwise discards the changes.
#pragma once

#include "discovery/VISARscEditor.h"

#include <QDialog>

#include <memory>

class QListWidget;
class QMenu;
class QPushButton;

namespace zep {
class Session;
}

namespace zep::app {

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

  private:
    void ShowLists();
    void Changed(bool changed);

    VISARscEditor model_;
    QListWidget* servers_;
    QListWidget* devices_;
    QMenu* kinds_;
};

} // namespace zep::app
