// The four ways the end-to-end run tests reach zep-instsim through the built-in VISA: what the
// simulator needs for each, which of its resources a test lists, and what zep-cli needs to reach it.
#pragma once

#include "InstsimProcess.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zep::test {

enum class Transport { Socket, Vxi11, Hislip, Serial };

// The name in test names ("Socket") and in failure messages ("raw socket").
inline const char* TransportName(Transport transport) {
    switch (transport) {
    case Transport::Socket:
        return "Socket";
    case Transport::Vxi11:
        return "Vxi11";
    case Transport::Hislip:
        return "Hislip";
    case Transport::Serial:
        return "Serial";
    }
    return "?";
}

inline void PrintTo(Transport transport, std::ostream* out) {
    switch (transport) {
    case Transport::Socket:
        *out << "raw socket";
        break;
    case Transport::Vxi11:
        *out << "VXI-11";
        break;
    case Transport::Hislip:
        *out << "HiSLIP";
        break;
    case Transport::Serial:
        *out << "serial line";
        break;
    }
}

// The simulator has no pseudo-terminals on Windows.
inline bool TransportAvailable(Transport transport) {
#ifdef _WIN32
    return transport != Transport::Serial;
#else
    (void)transport;
    return true;
#endif
}

// The transports a table runs over here, in this order.
inline std::vector<Transport> AvailableTransports() {
    std::vector<Transport> transports;
    for (Transport transport : {Transport::Socket, Transport::Vxi11, Transport::Hislip, Transport::Serial})
        if (TransportAvailable(transport)) transports.push_back(transport);
    return transports;
}

// The simulator's options besides the test's own: HiSLIP on a port the system gives, so parallel tests
// never meet on 4880; pseudo-terminals only when asked for.
inline std::vector<std::string> SimulatorOptions(Transport transport) {
    std::vector<std::string> options{"--portmap-port", "0", "--hislip-port", "0"};
    if (transport == Transport::Serial) options.push_back("--serial");
    return options;
}

// Whether a resource of the simulator's READY list is one of the transport's.
inline bool ServedOver(Transport transport, std::string_view resource) {
    switch (transport) {
    case Transport::Socket:
        return resource.ends_with("::SOCKET");
    case Transport::Vxi11:
        return resource.find("::inst") != std::string_view::npos && resource.ends_with("::INSTR");
    case Transport::Hislip:
        return resource.find("::hislip") != std::string_view::npos;
    case Transport::Serial:
        return resource.starts_with("ASRL");
    }
    return false;
}

// Every resource of the transport, in the simulator's order of instruments.
inline std::vector<std::string> ResourcesOver(Transport transport, const InstsimProcess& simulator) {
    std::vector<std::string> resources;
    for (const auto& [resource, identification] : simulator.Resources())
        if (ServedOver(transport, resource)) resources.push_back(resource);
    return resources;
}

// What zep-cli needs in its environment to reach the simulator: its portmapper for VXI-11.
inline std::vector<std::string> ClientEnvironment(Transport transport, const InstsimProcess& simulator) {
    if (transport != Transport::Vxi11) return {};
    return {"ZEP_VXI11_PORTMAPPER=" + std::to_string(simulator.PortmapperPort())};
}

} // namespace zep::test
