// "Instruments on the LAN" under the resource editor's lists: Discover runs the discovery of
// zep-cli discover (VXI-11 broadcast and mDNS, then "*IDN?" on each resource) on a worker thread,
// with a progress bar and a Stop, and lists the instruments found with tick boxes; Add hands the
// ticked ones to the editor. Nothing is sent until Discover is pressed.
#pragma once

#include "discovery/LanDiscovery.h"
#include "instio/Visa.h"

#include <QGroupBox>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace zep::app {

class DiscoverPanel : public QGroupBox {
    Q_OBJECT
  public:
    explicit DiscoverPanel(QWidget* parent = nullptr);
    // Stops a discovery under way and waits for its thread (bounded by the answer time-out).
    ~DiscoverPanel() override;

    // How long answers are collected, and each "*IDN?" read's time-out.
    void SetTimeout(int ms) { options_.timeoutMs = ms; }
    // Called with the ticked instruments when Add is pressed.
    void SetAdd(std::function<void(const std::vector<DiscoveredInstrument>&)> add) { add_ = std::move(add); }
    // The resource list the instruments go into: one it holds under any of its resources is shown
    // unticked and cannot be ticked.
    void MarkHeld(const std::vector<std::string>& entries);

    void Discover();
    // Ends the collection at once and asks no further resource; the thread reports when it is done.
    void Stop();
    bool Running() const { return worker_.joinable(); }

    // The instruments of the last discovery, in the rows' order, and those ticked.
    const std::vector<DiscoveredInstrument>& Found() const { return found_; }
    std::vector<DiscoveredInstrument> Ticked() const;

    QPushButton* DiscoverButton() const { return discover_; }
    QPushButton* StopButton() const { return stop_; }
    QPushButton* AddButton() const { return addButton_; }
    QProgressBar* Bar() const { return bar_; }
    QTableWidget* FoundList() const { return list_; }
    QLabel* Status() const { return status_; }
    QLabel* Problems() const { return problems_; }

  protected:
    // The editor closed: a discovery under way ends.
    void hideEvent(QHideEvent* event) override;

  private:
    struct Outcome {
        std::vector<DiscoveredInstrument> instruments;
        std::vector<std::string> problems;
        size_t interfaces = 0;
        bool stopped = false;
    };
    void ShowProgress(int percent, bool identifying);
    void Finished(const Outcome& outcome);
    void ShowFound();
    void UpdateButtons();
    void Join();

    LanDiscoveryOptions options_;
    std::function<void(const std::vector<DiscoveredInstrument>&)> add_;
    std::vector<std::string> held_; // lower case
    std::vector<DiscoveredInstrument> found_;
    std::unique_ptr<Visa> visa_; // made on the first Discover, used by the worker alone
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> stopped_;

    QPushButton* discover_;
    QPushButton* stop_;
    QProgressBar* bar_;
    QLabel* status_;
    QTableWidget* list_;
    QLabel* problems_;
    QPushButton* addButton_;
};

} // namespace zep::app
