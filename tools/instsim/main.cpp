// zep-instsim: serves simulated SCPI instruments on loopback over raw sockets, VXI-11 and HiSLIP, and on
// pseudo-terminals as serial instruments.
#include "Definition.h"
#include "Server.h"

#include "common/StringOp.h"
#include "help/ProgramHelp.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) {
    stopRequested = 1;
}

int UsageError(const std::string& message) {
    std::cerr << "zep-instsim: " << message << " (see --help)\n";
    return 2;
}

bool ReadNumber(const std::string& text, long long low, long long high, long long& value) {
    try {
        std::size_t used = 0;
        value = std::stoll(text, &used);
        return used == text.size() && value >= low && value <= high;
    } catch (...) {
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes as elsewhere: scripts and tests compare the output, line ends included.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    using namespace zep::instsim;
    std::vector<std::string> configs;
    ServerOptions options;
    double maxSeconds = 0;
    std::vector<std::pair<std::string, std::string>> faultOptions; // kind, value
    std::string faultHeader, faultInstrument;
    bool fast = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        long long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::cout << zep::help::CommandHelpText(zep::help::InstsimHelp(),
                                                    zep::help::InstsimHelp().Commands.front());
            return 0;
        } else if (arg == "--version") {
            std::cout << zep::help::VersionLine("zep-instsim") << '\n';
            return 0;
        } else if (arg == "--config") {
            if (!value(text)) return UsageError("--config needs a file");
            configs.push_back(text);
        } else if (arg == "--host") {
            if (!value(options.host)) return UsageError("--host needs an address");
        } else if (arg == "--max-seconds") {
            if (!value(text) || !ReadNumber(text, 1, 86400 * 365, number))
                return UsageError("--max-seconds needs a whole number of seconds from 1");
            maxSeconds = static_cast<double>(number);
        } else if (arg == "--base-port") {
            if (!value(text) || !ReadNumber(text, 1, 65535, number))
                return UsageError("--base-port needs a port from 1 to 65535");
            options.basePort = static_cast<int>(number);
        } else if (arg == "--portmap-port") {
            if (!value(text) || !ReadNumber(text, 0, 65535, number))
                return UsageError("--portmap-port needs a port from 0 to 65535");
            options.portmapPort = static_cast<int>(number);
        } else if (arg == "--max-connections" || arg == "--max-links") {
            if (!value(text) || !ReadNumber(text, 1, 65536, number))
                return UsageError(arg + " needs a number from 1 to 65536");
            (arg == "--max-links" ? options.maxLinks : options.maxConnections) =
                static_cast<std::size_t>(number);
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--no-raw") {
            options.raw = false;
        } else if (arg == "--no-vxi11") {
            options.vxi11 = false;
        } else if (arg == "--no-hislip") {
            options.hislip = false;
        } else if (arg == "--hislip-port") {
            if (!value(text) || !ReadNumber(text, 0, 65535, number))
                return UsageError("--hislip-port needs a port from 0 to 65535");
            options.hislipPort = static_cast<int>(number);
        } else if (arg == "--hislip-synchronized") {
            options.hislipOverlapped = false;
        } else if (arg == "--mdns") {
            options.mdns = true;
        } else if (arg == "--mdns-port") {
            if (!value(text) || !ReadNumber(text, 1, 65535, number))
                return UsageError("--mdns-port needs a port from 1 to 65535");
            options.mdnsPort = static_cast<int>(number);
        } else if (arg == "--serial") {
            options.serial = true;
        } else if (arg == "--serial-link") {
            if (!value(options.serialLinkDir)) return UsageError("--serial-link needs a folder");
        } else if (arg == "--seed") {
            if (!value(text) || !ReadNumber(text, 0, 0xFFFFFFFFLL, number))
                return UsageError("--seed needs a number");
            options.seed = static_cast<std::uint32_t>(number);
        } else if (arg == "--fast") {
            fast = true;
        } else if (arg == "--drop-after" || arg == "--stall") {
            if (!value(text)) return UsageError(arg + " needs a number");
            faultOptions.emplace_back(arg.substr(2), text);
        } else if (arg == "--garbage" || arg == "--never-complete") {
            faultOptions.emplace_back(arg.substr(2), "");
        } else if (arg == "--fault-header") {
            if (!value(faultHeader)) return UsageError("--fault-header needs a header");
        } else if (arg == "--fault-instrument") {
            if (!value(faultInstrument)) return UsageError("--fault-instrument needs an instrument name");
        } else {
            return UsageError("unknown option \"" + arg + "\"");
        }
    }
    if (!options.raw && !options.vxi11 && !options.hislip && !options.serial)
        return UsageError("--no-raw, --no-vxi11 and --no-hislip leave nothing to serve");
    if (!options.serialLinkDir.empty() && !options.serial) return UsageError("--serial-link needs --serial");

    std::vector<InstrumentDefinition> instruments;
    for (const std::string& config : configs) {
        LoadResult loaded = LoadConfig(config);
        if (!loaded.error.empty()) {
            std::cerr << "zep-instsim: " << loaded.error << '\n';
            return 2;
        }
        for (InstrumentDefinition& def : loaded.instruments)
            instruments.push_back(std::move(def));
    }
    for (InstrumentDefinition& def : instruments) {
        if (!fast || def.recorded.empty()) continue;
        def.resetMs = 0;
        for (RecordedUnit& unit : def.recorded)
            unit.durationMs = 0;
    }
    if (instruments.empty()) instruments.push_back(GenericInstrument());
    for (std::size_t i = 0; i < instruments.size(); ++i)
        if (instruments[i].name.empty()) instruments[i].name = "inst" + std::to_string(i);
    for (std::size_t i = 0; i < instruments.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (zep::EqualsIgnoreCase(instruments[i].name, instruments[j].name))
                return UsageError("two instruments are named \"" + instruments[i].name + "\"");

    bool targetFound = faultInstrument.empty();
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        bool target = faultInstrument.empty() ||
                      zep::EqualsIgnoreCase(instruments[i].name, faultInstrument) ||
                      zep::EqualsIgnoreCase("inst" + std::to_string(i), faultInstrument);
        if (!target) continue;
        targetFound = true;
        for (const auto& [kind, text] : faultOptions) {
            std::string error;
            auto fault = ParseFault(kind, text, faultHeader, error);
            if (!fault) return UsageError(error);
            instruments[i].faults.push_back(*fault);
        }
    }
    if (!targetFound)
        return UsageError("--fault-instrument names no served instrument: \"" + faultInstrument + "\"");

#ifdef _WIN32
    // Ctrl+C and Ctrl+Break reach a console program as SIGINT and SIGBREAK.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGBREAK, OnSignal);
    std::signal(SIGTERM, OnSignal);
#else
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif

    Server server(std::move(instruments), options);
    std::string error;
    if (!server.Start(error)) {
        std::cerr << "zep-instsim: " << error << '\n';
        return 2;
    }
    std::cout << "READY\n";
    for (const std::string& line : server.ResourceLines())
        std::cout << line << '\n';
    std::cout.flush();
    server.Run(maxSeconds, &stopRequested);
    return 0;
}
