// Reading and writing the serial ports' lines of the settings file.
#include "settings/SerialSettings.h"

#include "common/StringOp.h"

#include <array>
#include <charconv>

namespace zep {

namespace {

constexpr std::string_view Expected =
    "expected baud rate,data bits,parity,stop bits,flow control[,read end[,write end]]";

template <typename E, size_t N>
std::optional<E> Lookup(const std::array<std::pair<std::string_view, E>, N>& words, std::string_view text) {
    for (const auto& [word, value] : words)
        if (EqualsIgnoreCase(word, text)) return value;
    return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, SerialParity>, 10> ParityWords{{
    {"N", SerialParity::None},
    {"E", SerialParity::Even},
    {"O", SerialParity::Odd},
    {"M", SerialParity::Mark},
    {"S", SerialParity::Space},
    {"none", SerialParity::None},
    {"even", SerialParity::Even},
    {"odd", SerialParity::Odd},
    {"mark", SerialParity::Mark},
    {"space", SerialParity::Space},
}};
constexpr std::array<std::pair<std::string_view, SerialStopBits>, 3> StopWords{{
    {"1", SerialStopBits::One},
    {"1.5", SerialStopBits::OneAndHalf},
    {"2", SerialStopBits::Two},
}};
constexpr std::array<std::pair<std::string_view, SerialFlow>, 3> FlowWords{{
    {"none", SerialFlow::None},
    {"XON/XOFF", SerialFlow::XonXoff},
    {"RTS/CTS", SerialFlow::RtsCts},
}};
constexpr std::array<std::pair<std::string_view, SerialEnd>, 3> EndWords{{
    {"LF", SerialEnd::LF},
    {"CR", SerialEnd::CR},
    {"none", SerialEnd::None},
}};

template <typename E, size_t N>
std::string_view WordOf(const std::array<std::pair<std::string_view, E>, N>& words, E value) {
    for (const auto& [word, v] : words)
        if (v == value) return word;
    return "?";
}

std::string Quote(std::string_view text) {
    return Concat({"\"", text, "\""});
}

std::string Field(int number, std::string_view name, std::string_view text) {
    return Concat({"field ", std::to_string(number), " (", name, ") ", Quote(text)});
}

std::string EntryText(const SerialPort& port) {
    return port.Problem.empty() ? SerialLineText(port.Line) : port.Text;
}

// Whether the stored text already says what the entry holds, however the user spelled it.
bool Holds(const std::string& text, const SerialPort& port) {
    if (!port.Problem.empty()) return text == port.Text;
    const auto line = ParseSerialLine(text);
    return line && *line == port.Line;
}

} // namespace

std::string_view SerialParityText(SerialParity parity) {
    return WordOf(ParityWords, parity);
}
std::string_view SerialStopBitsText(SerialStopBits stops) {
    return WordOf(StopWords, stops);
}
std::string_view SerialFlowText(SerialFlow flow) {
    return WordOf(FlowWords, flow);
}
std::string_view SerialEndText(SerialEnd end) {
    return WordOf(EndWords, end);
}

std::string SerialLineText(const SerialLine& line) {
    std::string text = std::to_string(line.Baud) + "," + std::to_string(line.DataBits) + "," +
                       std::string(SerialParityText(line.Parity)) + "," +
                       std::string(SerialStopBitsText(line.StopBits)) + "," +
                       std::string(SerialFlowText(line.Flow));
    if (line.ReadEnd != SerialEnd::LF || line.WriteEnd != SerialEnd::LF)
        text += Concat({",", SerialEndText(line.ReadEnd), ",", SerialEndText(line.WriteEnd)});
    return text;
}

std::optional<SerialLine> ParseSerialLine(std::string_view text, std::string* problem) {
    const auto fail = [problem](std::string message) -> std::optional<SerialLine> {
        if (problem) *problem = std::move(message);
        return std::nullopt;
    };
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        fields.push_back(
            TrimBlanks(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (fields.size() < 5 || fields.size() > 7)
        return fail(std::to_string(fields.size()) + (fields.size() == 1 ? " field; " : " fields; ") +
                    std::string(Expected));

    SerialLine line;
    const std::string& baud = fields[0];
    const auto [baudEnd, baudError] = std::from_chars(baud.data(), baud.data() + baud.size(), line.Baud);
    if (baud.empty() || baudError != std::errc() || baudEnd != baud.data() + baud.size() || line.Baud == 0)
        return fail(Field(1, "baud rate", baud) + " is not a whole number from 1 to 4294967295");

    const std::string& bits = fields[1];
    if (bits.size() != 1 || bits[0] < '5' || bits[0] > '8')
        return fail(Field(2, "data bits", bits) + " is not 5, 6, 7 or 8");
    line.DataBits = static_cast<std::uint16_t>(bits[0] - '0');

    const auto parity = Lookup(ParityWords, fields[2]);
    if (!parity) return fail(Field(3, "parity", fields[2]) + " is not N, E, O, M or S");
    line.Parity = *parity;

    const auto stops = Lookup(StopWords, fields[3]);
    if (!stops) return fail(Field(4, "stop bits", fields[3]) + " is not 1, 1.5 or 2");
    line.StopBits = *stops;

    const auto flow = Lookup(FlowWords, fields[4]);
    if (!flow) return fail(Field(5, "flow control", fields[4]) + " is not none, XON/XOFF or RTS/CTS");
    line.Flow = *flow;

    if (fields.size() > 5) {
        const auto end = Lookup(EndWords, fields[5]);
        if (!end) return fail(Field(6, "read end", fields[5]) + " is not LF, CR or none");
        line.ReadEnd = *end;
    }
    if (fields.size() > 6) {
        const auto end = Lookup(EndWords, fields[6]);
        if (!end) return fail(Field(7, "write end", fields[6]) + " is not LF, CR or none");
        line.WriteEnd = *end;
    }
    if (line.ReadEnd != SerialEnd::None && line.WriteEnd != SerialEnd::None && line.ReadEnd != line.WriteEnd)
        return fail("read end " + std::string(SerialEndText(line.ReadEnd)) + " and write end " +
                    std::string(SerialEndText(line.WriteEnd)) +
                    " differ; a port has one termination character");
    return line;
}

std::string SerialLineSummary(const SerialLine& line) {
    std::string text = std::to_string(line.Baud) + " " + std::to_string(line.DataBits) +
                       std::string(SerialParityText(line.Parity)) +
                       std::string(SerialStopBitsText(line.StopBits)) + " " +
                       std::string(SerialFlowText(line.Flow));
    if (line.ReadEnd != SerialEnd::LF || line.WriteEnd != SerialEnd::LF)
        text += ", read end " + std::string(SerialEndText(line.ReadEnd)) + ", write end " +
                std::string(SerialEndText(line.WriteEnd));
    return text;
}

void SetSerialLine(SerialPorts& ports, std::string_view resource, const SerialLine& line) {
    SerialPort* port = ports.Find(resource);
    if (!port) {
        ports.Ports.push_back(SerialPort{std::string(resource), line, {}, {}});
        return;
    }
    port->Line = line;
    port->Problem.clear();
    port->Text.clear();
}

bool RemoveSerialLine(SerialPorts& ports, std::string_view resource) {
    const SerialPort* port = ports.Find(resource);
    if (!port) return false;
    ports.Ports.erase(ports.Ports.begin() + (port - ports.Ports.data()));
    return true;
}

SerialPorts ReadSerialPorts(const IniDocument& file) {
    SerialPorts ports;
    for (const auto& [resource, text] : file.Keys(SerialSection)) {
        SerialPort port;
        port.Resource = resource;
        if (auto line = ParseSerialLine(text, &port.Problem)) {
            port.Line = *line;
        } else {
            port.Text = text;
        }
        ports.Ports.push_back(std::move(port));
    }
    return ports;
}

void WriteSerialPorts(IniDocument& file, const SerialPorts& ports) {
    for (const auto& [resource, text] : file.Keys(SerialSection))
        if (!ports.Find(resource)) file.Remove(SerialSection, resource);
    for (const SerialPort& port : ports.Ports) {
        const auto stored = file.Get(SerialSection, port.Resource);
        if (!stored || !Holds(*stored, port)) file.Set(SerialSection, port.Resource, EntryText(port));
    }
}

void WriteChangedSerialPorts(IniDocument& file, const SerialPorts& before, const SerialPorts& after) {
    for (const SerialPort& port : before.Ports)
        if (!after.Find(port.Resource)) file.Remove(SerialSection, port.Resource);
    for (const SerialPort& port : after.Ports) {
        const SerialPort* then = before.Find(port.Resource);
        if (!then || *then != port) file.Set(SerialSection, port.Resource, EntryText(port));
    }
}

std::vector<std::string> SerialPortProblems(const SerialPorts& ports) {
    std::vector<std::string> problems;
    for (const SerialPort& port : ports.Ports)
        if (!port.Problem.empty())
            problems.push_back("settings [" + std::string(SerialSection) + "] " + port.Resource + "=" +
                               port.Text + ": " + port.Problem + "; the port uses the defaults " +
                               SerialLineText(SerialLine{}));
    return problems;
}

} // namespace zep
