// Finding LAN instruments when the user asks for it: an ONC RPC portmapper GETPORT call for the
// VXI-11 core program broadcast on every IPv4 interface that has a broadcast address, and one-shot
// multicast DNS queries for the instrument service types on every multicast interface; then
// "*IDN?" on every resource found, the resources of one instrument merged into one entry.
//
// What goes on the wire and how long it takes are bounded: one GETPORT datagram per broadcast
// interface, one mDNS query per multicast interface plus at most one follow-up for instances whose
// SRV record did not come, at most MaxReplies datagrams read, at most MaxOpenProbes resources asked
// at once, and nothing asked or waited for after the time-out. Nothing is sent at start-up: only
// these functions send.
#pragma once

#include "common/LanProtocols.h"
#include "discovery/DeviceCache.h"
#include "instio/Visa.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zep {

// The service types asked for, in the order of preference of the transports they give.
inline constexpr const char* MdnsServiceTypes[] = {"_hislip._tcp.local", "_vxi-11._tcp.local",
                                                   "_scpi-raw._tcp.local", "_lxi._tcp.local"};

enum class LanTransport { Hislip, Vxi11, Socket }; // best first

struct LanService {
    std::string address; // IPv4, dotted
    LanTransport transport = LanTransport::Vxi11;
    std::string resource;             // the VISA resource string
    std::vector<std::string> foundBy; // "VXI-11 broadcast", "mDNS _vxi-11._tcp": each way that gave it
    std::string name;                 // mDNS instance name; empty for the broadcast
};

inline constexpr int MaxOpenProbes = 64;

struct LanDiscoveryOptions {
    // The whole discovery: answers are listened for during the first half (ListeningMs), *IDN? is
    // asked in the rest, and nothing is asked or waited for once it has passed.
    int timeoutMs = 2000;
    int maxOpenProbes = MaxOpenProbes; // resources asked *IDN? at once
    std::uint16_t portmapperPort = protocol::PortmapperPort;
    std::uint16_t mdnsPort = protocol::MdnsPort;
    std::string mdnsGroup = protocol::MdnsGroup;
};

// How long FindLanServices listens for answers: the first half of the time-out.
int ListeningMs(const LanDiscoveryOptions& options);

using DiscoveryClock = std::chrono::steady_clock;

// Where asking *IDN? ends: no resource is asked after deadline, and no answer waited for beyond it.
struct ProbeLimits {
    DiscoveryClock::time_point deadline;
    int maxOpen = MaxOpenProbes; // sessions open at once

    // The limits of a discovery with these options that started at start.
    static ProbeLimits Of(const LanDiscoveryOptions& options, DiscoveryClock::time_point start);
};

struct LanDiscoveryResult {
    std::vector<LanService> services;    // each resource once, in the order found
    std::vector<std::string> problems;   // sockets that could not be opened, malformed replies, ...
    std::vector<std::string> interfaces; // "eth0 10.0.0.5 (broadcast 10.0.0.255, multicast)"
};

// Progress: the part of the time-out gone, 0 to 100. stopped() true ends the collection early.
using DiscoveryProgress = std::function<void(int percent)>;

inline constexpr int MaxReplies = 1024;

LanDiscoveryResult FindLanServices(const LanDiscoveryOptions& options, const DiscoveryProgress& progress = {},
                                   const std::function<bool()>& stopped = {});

// The resource string of a service as a VISA library writes it.
std::string LanResource(LanTransport transport, const std::string& address, std::uint16_t port,
                        const std::string& device);

struct DiscoveredInstrument {
    std::string resource;       // by the best transport found
    std::string identification; // the "*IDN?" answer, trimmed, as UTF-8; empty when not probed
    std::string address;
    std::vector<std::string> resources; // every resource of it, best first
    std::vector<std::string> foundBy;   // every way it was found, without repeats
    // False for a resource found but not asked *IDN? (the deadline or a stop came first, or every
    // probe was busy until then): it stands alone, with no identification.
    bool probed = true;
};

// What the listings show in place of the identification of an instrument not probed.
inline constexpr const char* NotProbedText = "(not probed)";

// Asks each service's resource "*IDN?" (at most limits.maxOpen at once, each on a session of its
// own, each answer waited for until limits.deadline at the latest) and merges the services of one
// address whose answers are the same. A resource that cannot be opened or does not answer is named
// in problems and left out. Resources not asked when the deadline passes or stopped() says true are
// listed as not probed, and counted in problems. A session being opened at the deadline ends within
// the VISA library's own connection time. progress and stopped may be called from the asking
// threads, one call at a time.
std::vector<DiscoveredInstrument> IdentifyLanInstruments(Visa& visa, const std::vector<LanService>& services,
                                                         const ProbeLimits& limits,
                                                         std::vector<std::string>& problems,
                                                         const DiscoveryProgress& progress = {},
                                                         const std::function<bool()>& stopped = {});

// Where discovered instruments go in a numbered list (entries[i] is number i + 1, an empty or blank
// entry a free number): each instrument the list does not hold under any of its resources (letter
// case and surrounding blanks aside) takes the first free number, else a new one at the end while
// the list has fewer than maxEntries. Returns the numbers' indexes taken, in the order of the
// instruments; those that found no room are named in full.
std::vector<size_t> PlaceDiscovered(std::vector<std::string>& entries,
                                    const std::vector<DiscoveredInstrument>& instruments, size_t maxEntries,
                                    std::vector<std::string>& full);

// Writes the resources into the DEVICE values at keyPath, each into the first number that holds
// none (existing numbers keep their entries, so the resource editor's numbering stays), skipping
// those the cache holds already (any resource of the instrument, compared without regard to
// case); sets SERVER1 to "localhost" when no server is named. Returns the resources written, or
// false with *error when the cache could not be written.
bool AddToDeviceCache(DeviceCache& cache, std::string_view keyPath,
                      const std::vector<DiscoveredInstrument>& instruments, std::vector<std::string>& added,
                      std::string& error);

} // namespace zep
