// The pre-run check: the instrument list a run uses (scanned, or simulated from the test case's
// needs) and the assignment of a listed device to every instrument the test case uses.
#include "sequencer/PreRunCheck.h"

namespace zep {

namespace {

// One pattern element against one character: "?" any, "#" a digit, "[...]" / "[!...]" a set with
// ranges, anything else itself. length receives the element's length in the pattern.
bool ElementMatches(std::string_view pattern, size_t at, char c, size_t& length) {
    const char p = pattern[at];
    length = 1;
    if (p == '?') return true;
    if (p == '#') return c >= '0' && c <= '9';
    if (p == '[') {
        const size_t close = pattern.find(']', at + 1);
        if (close != std::string_view::npos) {
            length = close - at + 1;
            std::string_view set = pattern.substr(at + 1, close - at - 1);
            const bool negate = !set.empty() && set.front() == '!';
            if (negate) set.remove_prefix(1);
            bool found = false;
            for (size_t i = 0; i < set.size(); ++i) {
                if (i + 2 < set.size() && set[i + 1] == '-') {
                    found = found || (c >= set[i] && c <= set[i + 2]);
                    i += 2;
                } else {
                    found = found || c == set[i];
                }
            }
            return found != negate;
        }
    }
    return c == p;
}

} // namespace

// Greedy matching with one remembered "*": each "*" only moves the resume point forward, so the
// work stays within text length x pattern length however many stars the pattern has.
bool LikeMatch(std::string_view text, std::string_view pattern) {
    size_t t = 0, p = 0;
    size_t starPattern = std::string_view::npos, starText = 0;
    while (t < text.size()) {
        size_t length = 1;
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = ++p;
            starText = t;
        } else if (p < pattern.size() && ElementMatches(pattern, p, text[t], length)) {
            p += length;
            ++t;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void PreRunCheck::PrepareInstruments() {
    if (!simulation_) {
        if (loadInstruments_) loadInstruments_();
        loaded_ = true;
        return;
    }
    // One entry per need, the need's own type and options, so that the check matches each. The
    // sessions of a scanned list close with it.
    for (size_t d = 0; d < instruments_.size(); ++d)
        ieee_.CloseInstrument(d);
    instruments_.assign(model_.Instruments.size(), AvailableInstrument{});
    for (size_t i = 0; i < model_.Instruments.size(); ++i) {
        const InstrumentNeed& need = model_.Instruments[i];
        AvailableInstrument& entry = instruments_[i];
        entry.Identification = need.Type;
        for (size_t k = 0; k < need.Options.size(); ++k)
            entry.Options += (k ? "," : "") + need.Options[k];
        entry.Resource = std::to_string(i + 1);
        entry.Session = 0;
        entry.Opened = true;
    }
    loaded_ = false;
}

bool PreRunCheck::CheckOnce(bool& anyCounted, bool quiet) {
    bool ok = true;
    anyCounted = false;
    for (auto& entry : instruments_) {
        entry.Busy = false;
        entry.FreeForAssignment = true;
    }
    if (!state_.Fits(model_)) state_.Fit(model_);
    for (size_t n = 0; n < model_.Instruments.size(); ++n) {
        const InstrumentNeed& need = model_.Instruments[n];
        NeedState& use = state_.Needs[n];
        if (!use.Used) {
            // The panel shows an unused instrument grey, whatever an earlier check found for it.
            if (quiet) {
                use.CheckState = CheckResult::NotFound;
                use.DeviceIndex = -1;
            }
            continue;
        }
        anyCounted = true;
        // An entry marked as selected by hand in the device list stays this need's.
        const int16_t pinned = use.AvailableIndex;
        use.CheckState = CheckResult::NotFound;
        use.DeviceIndex = -1;
        use.AvailableIndex = -1;
        if (pinned >= 0 && static_cast<size_t>(pinned) < instruments_.size() &&
            instruments_[static_cast<size_t>(pinned)].ManualAssignment &&
            instruments_[static_cast<size_t>(pinned)].FreeForAssignment) {
            AvailableInstrument& entry = instruments_[static_cast<size_t>(pinned)];
            use.CheckState = CheckResult::Found;
            use.DeviceIndex = pinned;
            use.AvailableIndex = pinned;
            entry.FreeForAssignment = false;
            entry.NeedIndex = static_cast<int16_t>(n);
        }
        for (size_t d = 0; d < instruments_.size() && use.CheckState == CheckResult::NotFound; ++d) {
            AvailableInstrument& entry = instruments_[d];
            if (!entry.FreeForAssignment || !LikeMatch(entry.Identification, "*" + need.Type + "*")) continue;
            // A list the simulation made is no instrument on the bench.
            if (quiet && !simulation_ && entry.InterfaceKind != 1) continue;
            use.CheckState = CheckResult::Found;
            use.DeviceIndex = static_cast<int16_t>(d);
            use.AvailableIndex = static_cast<int16_t>(d);
            entry.FreeForAssignment = false;
            entry.NeedIndex = static_cast<int16_t>(n); // completions find this need's line
            break;
        }
        if (use.CheckState == CheckResult::NotFound) {
            if (!quiet) notifier_.ReportError(need.Name + " (" + need.Type + ") was not found!", false);
            ok = false;
            continue;
        }
        std::string missing;
        for (const auto& option : need.Options) {
            if (LikeMatch(instruments_[static_cast<size_t>(use.DeviceIndex)].Options, "*" + option + "*"))
                continue;
            use.CheckState = CheckResult::OptionMissing;
            missing += missing.empty() ? option : "," + option;
        }
        if (use.CheckState == CheckResult::OptionMissing && !quiet) {
            notifier_.ReportError("Option " + missing + " missing for " + need.Name + " (" + need.Type + ")!",
                                  false);
        }
        if (use.CheckState == CheckResult::OptionMissing) ok = false;
    }
    return ok;
}

bool PreRunCheck::CheckInstruments() {
    bool anyCounted = false;
    bool ok = CheckOnce(anyCounted);
    if (!ok) {
        notifier_.DiscardPending();
        PrepareInstruments();
        ok = CheckOnce(anyCounted);
    }
    if (!anyCounted && model_.Instruments.size() > 1) {
        notifier_.ReportError("No instrument selected for operation!", true);
        return false;
    }
    if (!ok) {
        notifier_.ReportError("Missing instruments, sequence is not executed!", true);
        return false;
    }
    return true;
}

bool PreRunCheck::AssignInstruments() {
    // The simulated list follows the needs of the test case; a scanned one stays as the last scan
    // left it, since a scan here would hold up the selection.
    if (simulation_) PrepareInstruments();
    bool anyCounted = false;
    return CheckOnce(anyCounted, true);
}

const AvailableInstrument* PreRunCheck::DeviceOf(const CommandLine& line) const {
    if (line.InstrumentIndex < 0 || static_cast<size_t>(line.InstrumentIndex) >= state_.Needs.size())
        return nullptr;
    const int16_t device = state_.Needs[static_cast<size_t>(line.InstrumentIndex)].DeviceIndex;
    return device >= 0 && static_cast<size_t>(device) < instruments_.size()
               ? &instruments_[static_cast<size_t>(device)]
               : nullptr;
}

CommandSetup PreRunCheck::SetupOf(const CommandLine& line) const {
    const InstrumentNeed& need = model_.Instruments[static_cast<size_t>(line.InstrumentIndex)];
    CommandSetup setup;
    setup.ClearCommand = need.ClearCommand;
    setup.ErrorQuery = need.ErrorQuery;
    setup.NoOpc = model_.NoOpc;
    return setup;
}

std::string PreRunCheck::PrepareDevices(int blockIndex) {
    std::string failures;
    for (size_t n = 0; n < model_.Instruments.size() && n < state_.Needs.size(); ++n) {
        const InstrumentNeed& need = model_.Instruments[n];
        NeedState& use = state_.Needs[n];
        if (!use.Used || use.DeviceIndex < 0) continue;
        const auto device = static_cast<size_t>(use.DeviceIndex);
        // A session lost in an earlier run is opened again here.
        if (!instruments_[device].Opened) {
            if (std::string failure = ieee_.InitInstrument(device); !failure.empty()) {
                host_.View().Indicator(ViewIndicator::LinkLost, true);
                failures += (failures.empty() ? "" : "\r\n") + need.Name + ": " + failure;
            }
        }
        if (blockIndex == 0 && use.ResetMarked && !need.ResetCommand.empty() && instruments_[device].Opened) {
            const QueryResult reset = ieee_.SendAndWaitComplete(device, need.ResetCommand, model_.NoOpc);
            if (!reset.Ok)
                failures += (failures.empty() ? "" : "\r\n") + need.Name + ": " + reset.ErrorDetail;
        }
        use.ResetMarked = false;
    }
    return failures;
}

} // namespace zep
