// The exchanges are kept as they happened and interpreted when the files are written, once the need
// of each instrument (its name and error query) is known.
#include "session/ExchangeRecorder.h"

#include "common/FieldEscape.h"
#include "common/ProgramMessage.h"
#include "common/StringOp.h"
#include "common/TextFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>

namespace zep {

namespace {

std::string HeaderOf(const std::string& unit) {
    return unit.substr(0, unit.find_first_of(" \t"));
}

bool IsQuery(const std::string& unit) {
    const std::string header = HeaderOf(unit);
    return !header.empty() && header.back() == '?';
}

// The code of an error-queue answer ("-113,\"Undefined header\"" gives -113).
std::optional<long> ErrorCode(const std::string& answer) {
    const std::string text = TrimWhiteSpace(answer.substr(0, answer.find(',')));
    if (text.empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const long code = std::stol(text, &used);
        if (used != text.size()) return std::nullopt;
        return code;
    } catch (...) {
        return std::nullopt;
    }
}

long long RoundMs(const std::vector<double>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const double sample : samples)
        sum += sample;
    return std::llround(std::max(0.0, sum / static_cast<double>(samples.size())));
}

struct Unit {
    std::string text;
    bool query = false;
    long long runs = 0;
    std::vector<std::string> answers;
    std::vector<double> times; // operation times (commands), answer times (queries)
    std::vector<std::pair<long long, std::string>> errors;
};

} // namespace

void ExchangeRecorder::Add(ViSession session, Event event) {
    event.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    std::lock_guard lock(mutex_);
    const auto resource = resources_.find(session);
    if (resource != resources_.end()) events_[resource->second].push_back(std::move(event));
}

void ExchangeRecorder::Opened(ViSession session, std::string_view resource) {
    std::lock_guard lock(mutex_);
    resources_[session] = std::string(resource);
}

void ExchangeRecorder::Written(ViSession session, std::string_view bytes) {
    Add(session, Event{Event::Kind::Write, std::string(bytes), VI_SUCCESS, 0, 0});
}

void ExchangeRecorder::Read(ViSession session, std::string_view bytes, ViStatus status) {
    Add(session, Event{Event::Kind::Read, std::string(bytes), status, 0, 0});
}

void ExchangeRecorder::StatusByte(ViSession session, ViUInt16 statusByte, ViStatus status) {
    Add(session, Event{Event::Kind::StatusByte, {}, status, statusByte, 0});
}

std::string ExchangeRecorder::Definition(const InstrumentNeed& need,
                                         const AvailableInstrument& instrument) const {
    std::vector<Event> events;
    {
        std::lock_guard lock(mutex_);
        const auto found = events_.find(instrument.Resource);
        if (found != events_.end()) events = found->second;
    }
    std::string errorQuery = need.ErrorQuery.empty() ? "SYST:ERR" : need.ErrorQuery;
    const bool errorPolling = errorQuery != "-";
    errorQuery += "?";

    std::vector<Unit> units;
    std::map<std::string, std::size_t> unitIndex;
    std::string idn = instrument.Identification;
    std::string opt = instrument.Options.empty() ? "0" : instrument.Options;
    std::vector<double> resetTimes;
    std::vector<std::string> unplaced; // error entries that came after no recorded unit

    // What an answer being read belongs to, one slot per query unit of the message.
    enum class Slot { Idn, Opt, Error, Unit, OpcQuery, Other };
    std::vector<std::pair<Slot, std::size_t>> slots;
    std::string answer;
    double writtenAt = 0;
    // The operation started by the last command message, until the status byte or *OPC? says done.
    struct Operation {
        std::optional<std::size_t> unit; // nothing: *RST
        double startedAt = 0;
    };
    std::optional<Operation> operation;
    std::optional<std::size_t> lastUnit; // the errors read next came after it

    const auto finishOperation = [&](double at) {
        if (!operation) return;
        if (operation->unit)
            units[*operation->unit].times.push_back(at - operation->startedAt);
        else
            resetTimes.push_back(at - operation->startedAt);
        operation.reset();
    };

    for (const Event& event : events) {
        if (event.kind == Event::Kind::StatusByte) {
            // The command layer takes any bit as the completion it waits for.
            if (event.status >= VI_SUCCESS && event.statusByte != 0) finishOperation(event.ms);
            continue;
        }
        if (event.kind == Event::Kind::Write) {
            std::string message = event.bytes;
            while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
                message.pop_back();
            slots.clear();
            answer.clear();
            writtenAt = event.ms;
            bool opc = false;
            bool reset = false;
            std::optional<std::size_t> command;
            for (const std::string& raw : SplitMessageUnits(message)) {
                const std::string text = TrimWhiteSpace(raw);
                if (text.empty()) continue;
                const std::string header = ToUpperAscii(HeaderOf(text));
                if (header.front() == '*') {
                    if (header == "*IDN?")
                        slots.emplace_back(Slot::Idn, 0);
                    else if (header == "*OPT?")
                        slots.emplace_back(Slot::Opt, 0);
                    else if (header == "*OPC?")
                        slots.emplace_back(Slot::OpcQuery, 0);
                    else if (IsQuery(text))
                        slots.emplace_back(Slot::Other, 0);
                    opc = opc || header == "*OPC";
                    reset = reset || header == "*RST";
                    continue;
                }
                if (errorPolling && EqualsIgnoreCase(text, errorQuery)) {
                    slots.emplace_back(Slot::Error, 0);
                    continue;
                }
                auto [where, added] = unitIndex.emplace(text, units.size());
                if (added) {
                    units.emplace_back();
                    units.back().text = text;
                    units.back().query = IsQuery(text);
                }
                Unit& unit = units[where->second];
                ++unit.runs;
                lastUnit = where->second;
                if (unit.query)
                    slots.emplace_back(Slot::Unit, where->second);
                else
                    command = where->second;
            }
            // A new operation; one before it that was never waited for keeps no time. Without ";*OPC"
            // here, an "*OPC?" of its own may follow.
            if (command || (reset && opc)) operation = Operation{command, event.ms};
            continue;
        }
        // A read: the answer is whole once a read ends without "more to come".
        if (event.status < VI_SUCCESS) {
            slots.clear();
            answer.clear();
            continue;
        }
        answer += event.bytes;
        if (event.status == VI_SUCCESS_MAX_CNT) continue;
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        std::vector<std::string> parts;
        if (slots.size() > 1) parts = SplitMessageUnits(answer);
        if (parts.size() != slots.size()) parts = {answer};
        for (std::size_t i = 0; i < slots.size() && i < parts.size(); ++i) {
            const auto [slot, index] = slots[i];
            const std::string& part = parts[i];
            if (slot == Slot::Idn) {
                idn = part;
            } else if (slot == Slot::Opt) {
                opt = part;
            } else if (slot == Slot::OpcQuery) {
                finishOperation(event.ms);
            } else if (slot == Slot::Error) {
                const auto code = ErrorCode(part);
                if (!code || *code == 0) continue;
                if (lastUnit)
                    units[*lastUnit].errors.emplace_back(units[*lastUnit].runs, part);
                else
                    unplaced.push_back(part);
            } else if (slot == Slot::Unit) {
                units[index].answers.push_back(part);
                units[index].times.push_back(event.ms - writtenAt);
            }
        }
        slots.clear();
        answer.clear();
    }

    std::string text = "# A recorded run (zep-cli run --record, or Record run in zep): the exchanges with " +
                       need.Name + " (" + instrument.Resource +
                       "), replayed by zep-instsim.\n"
                       "# Answers are stored as received; they may hold serial numbers.\n";
    text += "IDN|" + (idn.empty() ? std::string("unknown") : idn) + "\n";
    text += "OPT|" + opt + "\n";
    text += "NAME|" + RecordedName(need.Name) + "\n";
    if (!resetTimes.empty()) text += "RESET|" + std::to_string(RoundMs(resetTimes)) + "\n";
    for (const Unit& unit : units) {
        const std::string escaped = EscapeField(unit.text);
        if (unit.query && unit.answers.empty()) {
            // Its answer was never read (sent as a command): accepted again, answered with nothing.
            text += "SENT|" + escaped + "|" + std::to_string(RoundMs(unit.times)) + "\n";
        } else if (unit.query) {
            text += "REPLY|" + escaped + "|order|" + std::to_string(RoundMs(unit.times));
            for (const std::string& answerText : unit.answers) {
                text += '|';
                text += EscapeField(answerText);
            }
            text += "\n";
        } else {
            text += "SENT|" + escaped + "|" + std::to_string(RoundMs(unit.times)) + "\n";
        }
        for (const auto& [run, entry] : unit.errors)
            text += "ERRORAFTER|" + escaped + "|" + std::to_string(run) + "|" + EscapeField(entry) + "\n";
    }
    for (const std::string& entry : unplaced)
        text += "# error entry after no recorded command, not replayed: " + EscapeField(entry) + "\n";
    return text;
}

std::string ExchangeRecorder::WriteTo(const std::filesystem::path& dir,
                                      const std::vector<InstrumentNeed>& needs,
                                      const std::vector<NeedState>& uses,
                                      const std::vector<AvailableInstrument>& instruments,
                                      const std::string& deviceCacheSection) const {
    std::string bench =
        "# A recorded run: zep-instsim --config bench.ZEP_BENCH replays it (--fast: without the\n"
        "# recorded times). A device cache that points a run at the replay lists the resources\n"
        "# zep-instsim prints, for example over VXI-11 with the portmapper on port 111:\n"
        "#   [" +
        deviceCacheSection + "]\n";
    std::string instrumentLines;
    std::set<std::string> written;
    int device = 0;
    for (std::size_t n = 0; n < needs.size() && n < uses.size(); ++n) {
        const InstrumentNeed& need = needs[n];
        const NeedState& use = uses[n];
        if (!use.Used || use.AvailableIndex < 0 ||
            static_cast<std::size_t>(use.AvailableIndex) >= instruments.size())
            continue;
        const std::string name = RecordedName(need.Name);
        if (!written.insert(ToLowerAscii(name)).second) continue;
        const std::string file = name + ".ZEP_INST";
        if (auto error = WriteFileAtomically(
                dir / file, Definition(need, instruments[static_cast<std::size_t>(use.AvailableIndex)]));
            !error.empty())
            return error;
        bench += "#   DEVICE" + std::to_string(++device) + "=TCPIP::127.0.0.1::" + name + "::INSTR\n";
        instrumentLines += "INSTRUMENT|" + file + "|" + name + "\n";
    }
    if (instrumentLines.empty()) return "the run used no instrument: nothing to record in " + dir.string();
    bench += "#   SERVER1=localhost\n" + instrumentLines;
    return WriteFileAtomically(dir / "bench.ZEP_BENCH", bench);
}

std::string PrepareRecordFolder(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error || !std::filesystem::is_directory(dir))
        return "cannot make the recording folder " + dir.string() + (error ? ": " + error.message() : "");
    // A probe file shows now, not after the run, that the recording can be written there.
    const std::filesystem::path probe = dir / ".zep-record-probe";
    {
        std::ofstream file(probe, std::ios::binary);
        file << "probe";
        if (!file.flush()) {
            std::filesystem::remove(probe, error);
            return "cannot write the recording into " + dir.string();
        }
    }
    std::filesystem::remove(probe, error);
    return {};
}

std::string RecordedName(std::string_view needName) {
    std::string name;
    for (const char c : needName)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
    return name.empty() ? "instrument" : name;
}

} // namespace zep
