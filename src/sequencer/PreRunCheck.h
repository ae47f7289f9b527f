// The instruments a block run uses: the list (scanned, or simulated from the test case's needs), the
// pre-run check that assigns a listed device to every instrument the test case uses, and the
// preparation of their sessions before a block.
#pragma once

#include "ieee/IEEE.h"
#include "instio/AvailableInstrument.h"
#include "report/ReportLines.h"
#include "testdef/CaseRun.h"
#include "testdef/TestModel.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

// VB-style pattern match: "*" any text, "?" one character, "#" one digit, "[...]" one of a set.
bool LikeMatch(std::string_view text, std::string_view pattern);

class PreRunCheck {
  public:
    // What it finds goes into the state's needs.
    PreRunCheck(Host& host, const TestModel& model, CaseRun& state,
                std::vector<AvailableInstrument>& instruments, IEEE& ieee, ErrorNotifier& notifier)
        : host_(host), model_(model), state_(state), instruments_(instruments), ieee_(ieee),
          notifier_(notifier) {}

    // Simulation builds the list from the needs; otherwise loadInstruments scans it.
    void SetSource(bool simulation, std::function<void()> loadInstruments) {
        simulation_ = simulation;
        loadInstruments_ = std::move(loadInstruments);
    }
    // The list is scanned again at the next run.
    void Invalidate() { loaded_ = false; }
    bool Loaded() const { return loaded_; }

    // Builds the list: the scan, or one simulated entry per need.
    void PrepareInstruments();
    // Assigns a device to every used instrument; false with the messages sent.
    bool CheckInstruments();
    // The check's assignment alone, for the panel before a run: no messages and no scan (the list
    // of the last scan, or the simulated one); true when every used instrument was found with its
    // options. Unused instruments lose their assignment.
    bool AssignInstruments();
    // Opens the used instruments' sessions and sends the reset commands marked (before the first
    // block); the failures, one line each.
    std::string PrepareDevices(int blockIndex);

    // The device the line's instrument was assigned by the check; none for an unassigned one.
    const AvailableInstrument* DeviceOf(const CommandLine& line) const;
    CommandSetup SetupOf(const CommandLine& line) const;

  private:
    // quiet: no messages, and without simulation only scanned entries are matched.
    bool CheckOnce(bool& anyCounted, bool quiet = false);

    Host& host_;
    const TestModel& model_;
    CaseRun& state_;
    std::vector<AvailableInstrument>& instruments_;
    IEEE& ieee_;
    ErrorNotifier& notifier_;
    bool simulation_ = false;
    std::function<void()> loadInstruments_;
    bool loaded_ = false;
};

} // namespace zep
