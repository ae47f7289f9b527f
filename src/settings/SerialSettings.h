// The serial ports' line settings in the settings file: section [Serial], one key per resource, its
// value the line in one plain form:
//
//   ASRL/dev/ttyUSB0::INSTR=19200,8,N,1,RTS/CTS
//
// baud rate, data bits (5 to 8), parity (N, E, O, M, S), stop bits (1, 1.5, 2), flow control (none,
// XON/XOFF, RTS/CTS), then optionally the read end and the write end (LF, CR or none; LF when not
// given). A port without a line uses 9600,8,N,1,none with LF both ways.
#pragma once

#include "instio/SerialLine.h"
#include "settings/IniFile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

constexpr std::string_view SerialSection = "Serial";

// The line as the settings file stores it; the two ends only when they are not LF both.
std::string SerialLineText(const SerialLine& line);
// The line read from its text; nullopt with the field and what is wrong with it in *problem.
std::optional<SerialLine> ParseSerialLine(std::string_view text, std::string* problem = nullptr);
// The line as the device list shows it: "9600 8N1 none", the ends added when they are not LF both.
std::string SerialLineSummary(const SerialLine& line);

// Words of the fields, for the editors' choices.
std::string_view SerialParityText(SerialParity parity);    // "N", "E", ...
std::string_view SerialStopBitsText(SerialStopBits stops); // "1", "1.5", "2"
std::string_view SerialFlowText(SerialFlow flow);          // "none", "XON/XOFF", "RTS/CTS"
std::string_view SerialEndText(SerialEnd end);             // "LF", "CR", "none"

// Gives the resource this line (a new entry at the end when it has none); its problem is gone.
void SetSerialLine(SerialPorts& ports, std::string_view resource, const SerialLine& line);
// Removes the resource's entry; false when it had none.
bool RemoveSerialLine(SerialPorts& ports, std::string_view resource);

// Every key of the section; a malformed value keeps its text and problem and uses the defaults.
SerialPorts ReadSerialPorts(const IniDocument& file);
// Every entry written (a malformed one as it was written), keys of entries no longer there removed.
void WriteSerialPorts(IniDocument& file, const SerialPorts& ports);
// Only the entries that differ between before and after: a changed line written, a removed one
// removed; nothing at all (not even the section) when nothing differs.
void WriteChangedSerialPorts(IniDocument& file, const SerialPorts& before, const SerialPorts& after);

// One message per malformed line: the resource, the field, and that the defaults are used.
std::vector<std::string> SerialPortProblems(const SerialPorts& ports);

} // namespace zep
