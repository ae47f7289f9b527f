// Probing VISA resources and scanning the device cache's servers and patterns.
#include "discovery/VISAScan.h"

#include "common/StringOp.h"
#include "instio/SerialConfig.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zep {

namespace {

constexpr std::string_view Localhost = "localhost";
constexpr ViUInt32 IdnBufferSize = 1000;
constexpr ViUInt32 OptBufferSize = 4000;

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Writes one message; every message ends with exactly one line feed, which a raw-socket instrument
// waits for before it answers. A serial port given its line adds its own write end instead.
ViStatus WriteMessage(Visa& visa, ViSession session, std::string_view message, bool sessionEnds = false) {
    std::string bytes(message);
    if (!sessionEnds) bytes += '\n';
    ViUInt32 written = 0;
    return visa.viWrite(session, bytes.data(), static_cast<ViUInt32>(bytes.size()), written);
}

// Reads up to size bytes and cleans them as every instrument answer is cleaned.
std::string ReadAnswer(Visa& visa, ViSession session, ViUInt32 size) {
    std::string buffer(size, ' ');
    ViUInt32 read = 0;
    visa.viRead(session, buffer.data(), size, read);
    buffer.resize(std::min(read, size));
    return StripText(buffer);
}

} // namespace

VISAScan::VISAScan(Visa& visa, Host& host, DeviceTable& table) : visa_(visa), host_(host), table_(table) {}

std::string VISAScan::IDAnswer(size_t index) const {
    return At(index) ? At(index)->IDAnswer : std::string();
}
std::string VISAScan::VISAResString(size_t index) const {
    return At(index) ? At(index)->VISAResString : std::string();
}
std::string VISAScan::OptionList(size_t index) const {
    return At(index) ? At(index)->OptionList : std::string();
}
std::string VISAScan::DeviceTyp(size_t index) const {
    return At(index) ? At(index)->DeviceTyp : std::string();
}

void VISAScan::Scan(const DeviceCache& cache, std::string_view keyPath, int32_t timeoutMs,
                    bool /*resetIfNoIdn*/) {
    const std::vector<std::string> patterns = ReadNumberedValues(cache, keyPath, "DEVICE");
    const std::vector<std::string> servers = ReadNumberedValues(cache, keyPath, "SERVER");
    ScanStarting.Emit();
    table_.assign(1, DeviceRecord{});
    ViSession resourceManager = VI_NULL;
    visa_.viOpenDefaultRM(resourceManager);
    if (concurrency_ <= 1)
        ScanInOrder(resourceManager, servers, patterns, timeoutMs);
    else
        ScanConcurrently(resourceManager, servers, patterns, timeoutMs);
    // The find lists go with the resource manager.
    visa_.viClose(resourceManager);
}

void VISAScan::Record(long deviceIndex, ProbeOutcome outcome) {
    if (!table_[0].VISAResString.empty()) table_.emplace_back();
    table_[static_cast<size_t>(deviceIndex)] = std::move(outcome.record);
    if (outcome.result) ExploreResult.Emit(*outcome.result);
}

void VISAScan::ScanInOrder(ViSession resourceManager, const std::vector<std::string>& servers,
                           const std::vector<std::string>& patterns, int32_t timeoutMs) {
    const auto between = [this] {
        host_.ProcessEvents();
        return Stopped();
    };
    long deviceIndex = -1;
    for (const auto& server : servers) {
        if (Stopped()) break;
        const std::string prefix = server == Localhost ? std::string() : "visa://" + server + "/";
        for (const auto& pattern : patterns) {
            if (Stopped()) break;
            Exploring.Emit(pattern);
            const std::vector<std::string> found = FindResources(resourceManager, prefix + pattern);
            for (size_t i = 0; i < found.size() && !Stopped(); ++i) {
                Exploring.Emit(found[i]);
                host_.View().Progress(ProgressKind::Scan, "resource", static_cast<int>(i + 1),
                                      static_cast<int>(found.size()));
                Record(++deviceIndex, Probe(resourceManager, found[i], timeoutMs, between));
            }
            host_.View().Progress(ProgressKind::Done, "resource", 0, 0);
            host_.ProcessEvents();
        }
    }
}

void VISAScan::ScanConcurrently(ViSession resourceManager, const std::vector<std::string>& servers,
                                const std::vector<std::string>& patterns, int32_t timeoutMs) {
    // Every resource is found first (the find calls are local and quick), then probed by a pool of
    // threads while this thread tells the outcomes in the order the sequential scan has them.
    struct Group {
        std::string pattern;
        size_t first = 0; // into resources
        size_t count = 0;
    };
    std::vector<Group> groups;
    std::vector<std::string> resources;
    for (const auto& server : servers) {
        const std::string prefix = server == Localhost ? std::string() : "visa://" + server + "/";
        for (const auto& pattern : patterns) {
            std::vector<std::string> found = FindResources(resourceManager, prefix + pattern);
            groups.push_back({pattern, resources.size(), found.size()});
            for (auto& resource : found)
                resources.push_back(std::move(resource));
        }
    }

    // concurrency_ probes are at work at once. A probe that has not ended after StalledAfter is
    // waiting out its time-out at a resource that does not answer (a switched-off instrument): it
    // no longer counts, and another starts beside it, up to MostProbesOpen at once. A cache with
    // many silent entries then costs about one time-out, not one per round of the pool.
    constexpr auto StalledAfter = std::chrono::milliseconds(100);
    const size_t mostOpen = std::max(concurrency_, MostProbesOpen);
    using Clock = std::chrono::steady_clock;
    struct Slot {
        std::atomic<Clock::rep> busySince{0}; // 0 between probes
        std::atomic<bool> done{false};
    };

    std::vector<std::optional<ProbeOutcome>> outcomes(resources.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    std::atomic<bool> abort{false};
    const auto between = [&abort] { return abort.load(); };
    const auto work = [&](Slot& slot) {
        for (size_t i = next++; i < resources.size() && !abort; i = next++) {
            slot.busySince = Clock::now().time_since_epoch().count();
            ProbeOutcome outcome = Probe(resourceManager, resources[i], timeoutMs, between);
            slot.busySince = 0;
            const std::lock_guard lock(mutex);
            outcomes[i] = std::move(outcome);
            finished.notify_all();
        }
        slot.done = true;
    };
    std::deque<Slot> slots; // only this thread adds to it; the pool below ends before it goes
    bool cannotGrow = false;
    std::vector<std::jthread> pool;
    const auto topUp = [&] {
        const size_t taken = next.load();
        if (abort || taken >= resources.size()) return;
        const Clock::rep now = Clock::now().time_since_epoch().count();
        const auto stalled = std::chrono::duration_cast<Clock::duration>(StalledAfter).count();
        size_t working = 0, open = 0;
        for (const Slot& slot : slots) {
            if (slot.done) continue;
            ++open;
            const Clock::rep since = slot.busySince;
            if (since == 0 || now - since < stalled) ++working;
        }
        const size_t add = std::min({concurrency_ - std::min(working, concurrency_),
                                     mostOpen - std::min(open, mostOpen), resources.size() - taken});
        for (size_t i = 0; i < add && !cannotGrow; ++i) {
            Slot& slot = slots.emplace_back();
            try {
                pool.emplace_back(work, std::ref(slot));
            } catch (const std::system_error&) {
                // The system gives no more threads: the pool goes on with those it has.
                slot.done = true;
                cannotGrow = true;
            }
        }
    };
    topUp();
    if (pool.empty()) {
        // Not one thread: the probes run here, one after another, and are told below.
        Slot here;
        work(here);
    }

    // Waits for outcome i while the host's events go on; false when the scan was stopped meanwhile.
    const auto await = [&](size_t i) {
        std::unique_lock lock(mutex);
        while (!outcomes[i]) {
            finished.wait_for(lock, std::chrono::milliseconds(20));
            lock.unlock();
            host_.ProcessEvents();
            if (Stopped()) return false;
            topUp();
            lock.lock();
        }
        return true;
    };

    long deviceIndex = -1;
    for (const Group& group : groups) {
        if (Stopped()) break;
        Exploring.Emit(group.pattern);
        for (size_t i = 0; i < group.count && !Stopped(); ++i) {
            const size_t at = group.first + i;
            Exploring.Emit(resources[at]);
            host_.View().Progress(ProgressKind::Scan, "resource", static_cast<int>(i + 1),
                                  static_cast<int>(group.count));
            if (!await(at)) break;
            std::optional<ProbeOutcome> outcome;
            {
                const std::lock_guard lock(mutex);
                outcome = std::move(outcomes[at]);
            }
            Record(++deviceIndex, std::move(*outcome));
        }
        host_.View().Progress(ProgressKind::Done, "resource", 0, 0);
        host_.ProcessEvents();
    }
    // Probes under way end within their time-out; none starts after this.
    abort = true;
    pool.clear();
}

std::vector<std::string> VISAScan::FindResources(ViSession resourceManager, const std::string& expression) {
    ViFindList findList = VI_NULL;
    ViUInt32 count = 0;
    std::string descriptor;
    if (visa_.viFindRsrc(resourceManager, expression, findList, count, descriptor) < VI_SUCCESS || count == 0)
        return {expression}; // a complete resource string the library does not list is probed as it is
    std::vector<std::string> found{descriptor};
    for (ViUInt32 i = 1; i < count; ++i) {
        if (visa_.viFindNext(findList, descriptor) < VI_SUCCESS) break;
        found.push_back(descriptor);
    }
    return found;
}

VISAScan::ProbeOutcome VISAScan::Probe(ViSession resourceManager, const std::string& resource,
                                       int32_t timeoutMs, const std::function<bool()>& between) {
    ProbeOutcome outcome;
    DeviceRecord& record = outcome.record;
    record.VISAResString = resource;
    record.DeviceTyp = "Device";
    record.DeviceInfo = "----- (---)";

    ViSession session = VI_NULL;
    if (resource.find("LAN") == std::string::npos) {
        visa_.viOpen(resourceManager, resource, VI_NO_LOCK, 0, session);
    } else {
        // Tried as a VXI-11 instrument first, then with the maker's socket protocol.
        record.VISAResString = ReplaceAll(resource, "LAN", "TCPIP");
        visa_.viOpen(resourceManager, record.VISAResString, VI_NO_LOCK, 0, session);
        if (session < 1) {
            session = VI_NULL;
            record.VISAResString = ReplaceAll(record.VISAResString, "TCPIP", "VMIB");
            visa_.viOpen(resourceManager, record.VISAResString, VI_NO_LOCK, 0, session);
        }
    }
    visa_.viSetAttribute(session, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(timeoutMs));
    // A serial port gets its line before the first message; a port that refuses it is no instrument.
    const bool serial = session != VI_NULL && IsSerialResource(record.VISAResString);
    if (serial) {
        const std::string refused =
            ApplySerialLine(record.VISAResString, serialPorts_.For(record.VISAResString),
                            [&](const SerialAttribute& attribute) {
                                return visa_.viSetAttribute(session, attribute.Id, attribute.Value);
                            });
        if (!refused.empty()) {
            record.DeviceTyp = "NoDevice";
            record.DeviceInfo = refused;
            outcome.result = refused;
            visa_.viClose(session);
            return outcome;
        }
    }

    [&] {
        if (WriteMessage(visa_, session, "*IDN?", serial) == VI_ERROR_NLISTENERS)
            return; // nobody at that address
        record.IDAnswer = ReadAnswer(visa_, session, IdnBufferSize);
        if (record.IDAnswer.empty()) {
            outcome.result = "not found (output buffer empty)";
            return;
        }
        const std::string answer = Upper(record.IDAnswer);
        if (answer.find(MakerWord) == std::string::npos) {
            record.DeviceTyp = "DeviceUnknown";
            outcome.result = "unknown device";
            return;
        }
        if (between()) return;
        if (answer.find(NoOptionQueryFamily) == std::string::npos) {
            WriteMessage(visa_, session, "*OPT?", serial);
            record.OptionList = ReadAnswer(visa_, session, OptBufferSize);
        }
        between();
        outcome.result = record.DeviceInfo;
    }();

    visa_.viGpibControlREN(session, VI_GPIB_REN_DEASSERT_GTL);
    visa_.viClose(session);
    return outcome;
}

ScanWindowLines::ScanWindowLines(VISAScan& scan, HostView& view)
    : starting_(scan.ScanStarting.Subscribe([&view] {
          view.ClearScanLines();
          view.ScanLine("SCANNING...");
      })),
      exploring_(scan.Exploring.Subscribe(
          [&view](std::string_view text) { view.ScanLine("checking " + std::string(text)); })),
      result_(scan.ExploreResult.Subscribe(
          [&view](std::string_view text) { view.ScanLine(" >> " + std::string(text)); })) {}

std::vector<AvailableInstrument> InstrumentsFromDeviceTable(const DeviceTable& table) {
    std::vector<AvailableInstrument> instruments;
    for (const auto& record : table) {
        if (record.DeviceTyp == "NoDevice") continue;
        AvailableInstrument entry;
        entry.Identification = record.IDAnswer;
        entry.Options = record.OptionList;
        entry.Resource = record.VISAResString;
        entry.Session = -1;
        entry.InterfaceKind = 1;
        instruments.push_back(std::move(entry));
    }
    // Nothing accepted leaves the list as it was made: one entry per record, the first one "---".
    if (instruments.empty()) {
        instruments.resize(std::max<size_t>(table.size(), 1));
        instruments[0].Identification = "---";
    }
    return instruments;
}

} // namespace zep
