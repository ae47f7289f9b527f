// The line settings of a serial port as a user keeps them per resource: the settings hold the table,
// the command layer and the scan put one line on a port when they open it. A leaf header, so the
// settings see this record and nothing else of the access layer.
#pragma once

#include "common/CaseFold.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

enum class SerialParity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class SerialStopBits : std::uint8_t { One, OneAndHalf, Two };
enum class SerialFlow : std::uint8_t { None, XonXoff, RtsCts };
// The termination character of one direction; a port has one character for both.
enum class SerialEnd : std::uint8_t { None, LF, CR };

struct SerialLine {
    std::uint32_t Baud = 9600;
    std::uint16_t DataBits = 8;
    SerialParity Parity = SerialParity::None;
    SerialStopBits StopBits = SerialStopBits::One;
    SerialFlow Flow = SerialFlow::None;
    SerialEnd ReadEnd = SerialEnd::LF;  // a read ends at this character
    SerialEnd WriteEnd = SerialEnd::LF; // every message ends with this character

    bool operator==(const SerialLine&) const = default;
};

// One resource's line as the settings file holds it. A text that did not parse keeps its Text and
// the reason in Problem, and uses the defaults in Line until the user gives it a valid one.
struct SerialPort {
    std::string Resource;
    SerialLine Line;
    std::string Problem;
    std::string Text; // the malformed text as written; empty when Line came from a valid one

    bool operator==(const SerialPort&) const = default;
};

// The ports with a line of their own, in the settings file's order. Resource strings compare
// case-insensitively, as the settings file compares its keys.
struct SerialPorts {
    std::vector<SerialPort> Ports;

    const SerialPort* Find(std::string_view resource) const {
        for (const SerialPort& port : Ports)
            if (EqualsFoldingCase(port.Resource, resource)) return &port;
        return nullptr;
    }
    SerialPort* Find(std::string_view resource) {
        for (SerialPort& port : Ports)
            if (EqualsFoldingCase(port.Resource, resource)) return &port;
        return nullptr;
    }
    // The resource's line; the defaults when it has none.
    SerialLine For(std::string_view resource) const {
        const SerialPort* port = Find(resource);
        return port ? port->Line : SerialLine{};
    }

    bool operator==(const SerialPorts&) const = default;
};

} // namespace zep
