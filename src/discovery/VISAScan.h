// The instrument scan: every VISA server of the device cache, every resource pattern on each, every
// match probed with "*IDN?" (and "*OPT?" for the maker's instruments); the outcome is the device
// table, one record per probed resource in probing order.
#pragma once

#include "common/Signal.h"
#include "discovery/DeviceCache.h"
#include "host/Host.h"
#include "instio/AvailableInstrument.h"
#include "instio/SerialLine.h"
#include "instio/Visa.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

struct DeviceRecord {
    std::string VISAResString; // as opened, after the "LAN" rewrite; may carry "visa://server/"
    std::string DeviceTyp;     // "Device", "DeviceUnknown" (another maker's); "NoDevice": no instrument
    std::string DeviceGroup;
    std::string SerialNumber;
    std::string FirmwareVersion;
    std::string DeviceInfo; // display text
    std::string IDAnswer;   // "*IDN?" answer after StripText
    std::string OptionList; // "*OPT?" answer after StripText
    bool OptionQuery = false;
};

// The device table: element i describes the i-th probed resource; a scan starts it afresh with one
// empty element.
using DeviceTable = std::vector<DeviceRecord>;

// The maker's word in an identification answer, compared upper-cased.
inline constexpr std::string_view MakerWord = "VELTM";
// Instruments of the power-sensor family whose answers hold this are not asked for options.
inline constexpr std::string_view NoOptionQueryFamily = "PWS-Z";

class VISAScan {
  public:
    // The probe talks to visa directly, with its own resource manager and sessions, and writes
    // nothing to the call log. The table is shared by every scan of the program.
    VISAScan(Visa& visa, Host& host, DeviceTable& table);

    // Runs one scan over the servers and patterns of the cache at keyPath, each probe reading with
    // timeoutMs. resetIfNoIdn is not consulted.
    void Scan(const DeviceCache& cache, std::string_view keyPath, int32_t timeoutMs,
              bool resetIfNoIdn = false);
    // Asked before each probe and inside it: true ends the scan there (the run was stopped). With
    // several probes at once it is asked on the scanning thread while it waits; no probe starts
    // after it said true, and the scan returns once the probes under way have ended (each within
    // its time-out).
    void SetStop(std::function<bool()> stopped) { stopped_ = std::move(stopped); }
    // How many resources are probed at once, each on a session of its own on a thread of its own.
    // A probe still waiting for its answer after 100 ms (a resource that does not answer waits out
    // its time-out) makes room for another, up to MostProbesOpen probes (or the number, if larger).
    // 1 probes one after another on the calling thread. Whatever the number, the events, the table
    // and their order are those of the one-after-another scan: outcomes are held and told in order.
    static constexpr size_t MostProbesOpen = 128;
    void SetConcurrency(size_t probes) { concurrency_ = std::max<size_t>(probes, 1); }
    // The serial ports' lines: an ASRL resource gets its own (or the defaults) before the first
    // message, and one whose port refuses a value is reported and left out.
    void SetSerialPorts(SerialPorts ports) { serialPorts_ = std::move(ports); }

    // Accessors by device index; an index outside the table is the caller's error (empty text).
    std::string IDAnswer(size_t index) const;
    std::string VISAResString(size_t index) const;
    std::string OptionList(size_t index) const;
    std::string DeviceTyp(size_t index) const;
    size_t DeviceCount() const { return table_.size(); }

    Signal<> ScanStarting;
    Signal<std::string_view> Exploring;
    Signal<std::string_view> ExploreResult;

  private:
    // What a probe found: the record and the result line it tells, if any.
    struct ProbeOutcome {
        DeviceRecord record;
        std::optional<std::string> result;
    };
    // Touches neither the table nor the host, so it may run on any thread; between() is called
    // between the queries and true from it skips the rest.
    ProbeOutcome Probe(ViSession resourceManager, const std::string& resource, int32_t timeoutMs,
                       const std::function<bool()>& between);
    void ScanInOrder(ViSession resourceManager, const std::vector<std::string>& servers,
                     const std::vector<std::string>& patterns, int32_t timeoutMs);
    void ScanConcurrently(ViSession resourceManager, const std::vector<std::string>& servers,
                          const std::vector<std::string>& patterns, int32_t timeoutMs);
    void Record(long deviceIndex, ProbeOutcome outcome);
    std::vector<std::string> FindResources(ViSession resourceManager, const std::string& expression);
    const DeviceRecord* At(size_t index) const { return index < table_.size() ? &table_[index] : nullptr; }

    bool Stopped() const { return stopped_ && stopped_(); }

    Visa& visa_;
    Host& host_;
    DeviceTable& table_;
    std::function<bool()> stopped_;
    size_t concurrency_ = 1;
    SerialPorts serialPorts_;
};

// The scan window's lines for a scan's events, through the host's scan view: "SCANNING...",
// "checking " + text, " >> " + text. Listens while it lives.
class ScanWindowLines {
  public:
    ScanWindowLines(VISAScan& scan, HostView& view);

  private:
    Subscription starting_;
    Subscription exploring_;
    Subscription result_;
};

// The list of available instruments from the device table: one entry per record whose type is not
// "NoDevice" (identification, options, resource; session -1, reached through VISA, free for
// assignment).
std::vector<AvailableInstrument> InstrumentsFromDeviceTable(const DeviceTable& table);

} // namespace zep
