// zep-cli discover: LAN instruments found by VXI-11 broadcast and mDNS, each asked "*IDN?" within
// the same time-out, and with --add written into the device cache.
#include "cli/CliArgs.h"
#include "cli/CliCommands.h"
#include "cli/CliTestSet.h"
#include "cli/TerminalHost.h"
#include "common/JsonWriter.h"
#include "discovery/DeviceCache.h"
#include "discovery/LanDiscovery.h"
#include "instio/VisaFactory.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace zep::cli {

namespace {

constexpr int MaxTimeoutMs = 60000;

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : std::string(separator)) + part;
    return text;
}

} // namespace

int RunDiscover(const Args& args) {
    CliArgs parsed;
    if (auto error = parsed.Parse(args, CommandHelp("discover"));
        !error.empty() || !parsed.Positionals().empty()) {
        PrintError(error.empty() ? UsageLine("discover") : error);
        return ExitUsage;
    }
    LanDiscoveryOptions options;
    if (const auto timeout = parsed.Value("timeout")) {
        int value = 0;
        const auto [end, problem] =
            std::from_chars(timeout->data(), timeout->data() + timeout->size(), value);
        if (problem != std::errc() || end != timeout->data() + timeout->size() || value < 1 ||
            value > MaxTimeoutMs) {
            PrintError("--timeout needs milliseconds from 1 to " + std::to_string(MaxTimeoutMs) + ", not \"" +
                       *timeout + "\"");
            return ExitUsage;
        }
        options.timeoutMs = value;
    }
    const Settings settings = ReadCliSettings(parsed.Value("settings"));
    std::string error;
    const std::unique_ptr<Visa> visa = MakeVisa(VisaChoiceFromEnvironment(""), error);
    if (!visa) {
        PrintError(error);
        return ExitUsage;
    }

    // The time-out covers listening and asking: both count from here.
    const ProbeLimits limits = ProbeLimits::Of(options, DiscoveryClock::now());
    LanDiscoveryResult found = FindLanServices(options);
    std::vector<std::string> problems = found.problems;
    const std::vector<DiscoveredInstrument> instruments =
        IdentifyLanInstruments(*visa, found.services, limits, problems);
    for (const std::string& problem : problems)
        PrintError(problem);
    if (found.interfaces.empty())
        PrintError("no network interface to search: none is up with broadcast or multicast");

    std::string out;
    if (parsed.Flag("json")) {
        // Resources carry names from mDNS answers and identifications bytes from instruments: the
        // writer converts what is not UTF-8, so the output always parses.
        JsonWriter json;
        json.BeginArray();
        for (const DiscoveredInstrument& instrument : instruments) {
            json.Break(1).BeginObject().Key("resource").String(instrument.resource);
            json.Key("identification")
                .String(instrument.identification)
                .Key("probed")
                .Bool(instrument.probed);
            json.Key("address").String(instrument.address).Key("resources").Strings(instrument.resources);
            json.Key("foundBy").Strings(instrument.foundBy).EndObject();
        }
        out = json.EndArray().Take() + "\n";
    } else {
        for (const DiscoveredInstrument& instrument : instruments)
            out += instrument.resource + "\t" +
                   (instrument.probed ? instrument.identification : NotProbedText) + "\t" +
                   Joined(instrument.foundBy, ", ") + "\n";
    }
    WriteOut(out);

    if (parsed.Flag("add")) {
        const std::unique_ptr<DeviceCache> cache = OpenDeviceCache(parsed.Value("registry"));
        if (!cache) {
            PrintError("device cache \"" + ResolveDeviceCachePath(parsed.Value("registry")).string() +
                       "\" cannot be opened");
            return ExitFailed;
        }
        // Only what answered is known to be an instrument.
        std::vector<DiscoveredInstrument> identified;
        std::copy_if(instruments.begin(), instruments.end(), std::back_inserter(identified),
                     [](const DiscoveredInstrument& instrument) { return instrument.probed; });
        std::vector<std::string> added;
        if (!AddToDeviceCache(*cache, settings.DeviceRegEntry, identified, added, error)) {
            PrintError(error);
            return ExitFailed;
        }
        PrintError(std::to_string(added.size()) + " added to the device cache" +
                   (added.empty() ? "" : ": " + Joined(added, ", ")));
    }
    return instruments.empty() ? ExitFailed : ExitOk;
}

} // namespace zep::cli
