// LAN discovery: the VXI-11 portmapper broadcast, the one-shot mDNS querier, and the probe.
#include "discovery/LanDiscovery.h"

#include "common/OncRpcCodec.h"
#include "common/Sockets.h"
#include "common/StringOp.h"
#include "common/Utf8.h"
#include "discovery/DnsMessage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#ifndef _WIN32
#include <ifaddrs.h>
#include <net/if.h>
#endif

namespace zep {
namespace {

constexpr std::size_t MaxInterfaces = 32;
constexpr std::size_t MaxFollowUpQuestions = 32;

const char* TransportRank(LanTransport transport) {
    switch (transport) {
    case LanTransport::Hislip:
        return "0";
    case LanTransport::Vxi11:
        return "1";
    default:
        return "2";
    }
}

std::string DottedAddress(const sockaddr_in& address) {
    const std::uint32_t host = ntohl(address.sin_addr.s_addr);
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
}

std::uint32_t RandomId() {
    std::random_device device;
    return device();
}

struct Interface {
    std::string name;
    in_addr address{};
    std::optional<in_addr> broadcast;
    bool multicast = false;
};

std::vector<Interface> ListInterfaces(std::vector<std::string>& problems) {
    std::vector<Interface> found;
#ifdef _WIN32
    problems.push_back("listing the network interfaces is not available on this system");
#else
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        problems.push_back("cannot list the network interfaces: " + net::ErrorText(net::LastError()));
        return found;
    }
    for (const ifaddrs* entry = list; entry != nullptr && found.size() < MaxInterfaces;
         entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        Interface interface;
        interface.name = entry->ifa_name;
        interface.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if ((entry->ifa_flags & IFF_BROADCAST) != 0 && entry->ifa_broadaddr != nullptr)
            interface.broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr;
        interface.multicast = (entry->ifa_flags & IFF_MULTICAST) != 0;
        if (interface.broadcast || interface.multicast) found.push_back(interface);
    }
    freeifaddrs(list);
#endif
    return found;
}

class UdpSocket {
  public:
    UdpSocket() : fd_(net::OpenSocket(AF_INET, SOCK_DGRAM)) {
        if (fd_ >= 0) net::SetNonBlocking(fd_);
    }
    ~UdpSocket() {
        if (fd_ >= 0) net::CloseSocket(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int Fd() const { return fd_; }
    bool Ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

bool SendTo(int fd, const std::string& bytes, in_addr to, std::uint16_t port, std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = to;
    address.sin_port = htons(port);
    if (sendto(fd, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&address),
               sizeof address) < 0) {
        error = net::ErrorText(net::LastError());
        return false;
    }
    return true;
}

std::string GetPortCall(std::uint32_t xid) {
    using namespace protocol;
    return oncrpc::EncodeCall(xid, PortmapperProgram, PortmapperVersion, PortmapperGetPort,
                              oncrpc::GetPortArguments(Vxi11CoreProgram, Vxi11CoreVersion, IpProtocolTcp));
}

// The port of a GETPORT reply; nullopt with *error for anything but an accepted reply to xid.
std::optional<std::uint16_t> GetPortReply(std::string_view bytes, std::uint32_t xid, std::string& error) {
    const oncrpc::Reply reply = oncrpc::DecodeReply(bytes, xid);
    if (!reply.Ok()) {
        error = reply.Error();
        return std::nullopt;
    }
    return oncrpc::GetPortResult(reply.results, error);
}

std::string ShortType(const std::string& type) {
    const std::size_t local = type.rfind(".local");
    return local == std::string::npos ? type : type.substr(0, local);
}

// What the mDNS answers told, gathered from every response.
struct MdnsRecords {
    std::map<std::string, std::set<std::string>> instances; // service type -> instance names
    std::map<std::string, dns::Record> services;            // instance name (lower case) -> SRV
    std::map<std::string, std::vector<std::string>> texts;  // instance name (lower case) -> TXT
    std::map<std::string, std::string> addresses;           // host name (lower case) -> A
    std::map<std::string, std::string> sources;             // instance name (lower case) -> sender

    void Take(const dns::Message& message, const std::string& sender) {
        for (const dns::Record& record : message.records) {
            const std::string key = ToLowerAscii(record.name);
            if (record.type == dns::TypePtr) {
                for (const char* type : MdnsServiceTypes)
                    if (EqualsIgnoreCase(record.name, type)) {
                        instances[type].insert(record.target);
                        sources.emplace(ToLowerAscii(record.target), sender);
                    }
            } else if (record.type == dns::TypeSrv) {
                services[key] = record;
                sources.emplace(key, sender);
            } else if (record.type == dns::TypeTxt) {
                texts[key] = record.texts;
            } else if (record.type == dns::TypeA) {
                addresses[key] = record.address;
            }
        }
    }
};

// Milliseconds left before the deadline, 0 once it has passed.
long long MsLeft(DiscoveryClock::time_point deadline) {
    return std::max<long long>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - DiscoveryClock::now()).count(), 0);
}

// What one resource said to "*IDN?": its answer, or why there is none; neither when the deadline
// came while it was being opened, so it was not asked.
struct Identification {
    std::optional<std::string> answer;
    std::string failure;
};

Identification AskIdentification(Visa& visa, ViSession resourceManager, const std::string& resource,
                                 DiscoveryClock::time_point deadline) {
    ViSession session = VI_NULL;
    ViStatus status = visa.viOpen(resourceManager, resource, VI_NO_LOCK, 0, session);
    if (status < VI_SUCCESS) return {std::nullopt, "cannot be opened (" + VisaStatusText(status) + ")"};
    Identification result;
    if (const long long timeoutMs = MsLeft(deadline); timeoutMs > 0) {
        visa.viSetAttribute(session, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(timeoutMs));
        ViUInt32 count = 0;
        status = visa.viWrite(session, "*IDN?\n", 6, count);
        if (status < VI_SUCCESS) {
            result.failure = "does not take *IDN? (" + VisaStatusText(status) + ")";
        } else {
            std::string buffer(1000, '\0');
            status = visa.viRead(session, buffer.data(), static_cast<ViUInt32>(buffer.size()), count);
            buffer.resize(std::min<size_t>(count, buffer.size()));
            // Instruments answer in Windows-1252 as often as in UTF-8: the rule of every answer the
            // program takes in.
            std::string text = utf8::Repair(StripText(buffer));
            if (status < VI_SUCCESS)
                result.failure = "does not answer *IDN? within the time-out (" + VisaStatusText(status) + ")";
            else if (text.empty())
                result.failure = "answers *IDN? with nothing";
            else
                result.answer = std::move(text);
        }
    }
    visa.viClose(session);
    return result;
}

} // namespace

std::string LanResource(LanTransport transport, const std::string& address, std::uint16_t port,
                        const std::string& device) {
    switch (transport) {
    case LanTransport::Hislip:
        return "TCPIP0::" + address + "::" + (device.empty() ? "hislip0" : device) +
               (port == protocol::HislipPort || port == 0 ? "" : "," + std::to_string(port)) + "::INSTR";
    case LanTransport::Vxi11:
        return "TCPIP0::" + address + "::" + (device.empty() ? "inst0" : device) + "::INSTR";
    default:
        return "TCPIP0::" + address + "::" + std::to_string(port) + "::SOCKET";
    }
}

int ListeningMs(const LanDiscoveryOptions& options) {
    return std::max(options.timeoutMs / 2, 1);
}

ProbeLimits ProbeLimits::Of(const LanDiscoveryOptions& options, DiscoveryClock::time_point start) {
    return {start + std::chrono::milliseconds(std::max(options.timeoutMs, 1)),
            std::max(options.maxOpenProbes, 1)};
}

LanDiscoveryResult FindLanServices(const LanDiscoveryOptions& options, const DiscoveryProgress& progress,
                                   const std::function<bool()>& stopped) {
    LanDiscoveryResult result;
    const int listeningMs = ListeningMs(options);
    net::StartSockets();
    const std::vector<Interface> interfaces = ListInterfaces(result.problems);
    for (const Interface& interface : interfaces) {
        sockaddr_in own{};
        own.sin_addr = interface.address;
        std::string text = interface.name + " " + DottedAddress(own);
        if (interface.broadcast) {
            sockaddr_in broadcast{};
            broadcast.sin_addr = *interface.broadcast;
            text += " (broadcast " + DottedAddress(broadcast) + (interface.multicast ? ", multicast)" : ")");
        } else {
            text += " (multicast)";
        }
        result.interfaces.push_back(text);
    }

    // The VXI-11 broadcast.
    UdpSocket rpc;
    const std::uint32_t xid = RandomId();
    const std::string call = GetPortCall(xid);
    if (!rpc.Ok()) {
        result.problems.push_back("cannot open a UDP socket for the VXI-11 broadcast: " +
                                  net::ErrorText(net::LastError()));
    } else {
        net::SetOption(rpc.Fd(), SOL_SOCKET, SO_BROADCAST, 1);
        for (const Interface& interface : interfaces) {
            std::string error;
            if (interface.broadcast &&
                !SendTo(rpc.Fd(), call, *interface.broadcast, options.portmapperPort, error))
                result.problems.push_back("cannot broadcast on " + interface.name + ": " + error);
        }
    }

    // The mDNS queries, one per multicast interface.
    UdpSocket mdns;
    in_addr group{};
    inet_pton(AF_INET, options.mdnsGroup.c_str(), &group);
    const auto queryId = static_cast<std::uint16_t>(RandomId());
    std::vector<dns::Question> questions;
    for (const char* type : MdnsServiceTypes)
        questions.push_back({type, dns::TypePtr});
    const auto sendQuery = [&](const std::string& query) {
        for (const Interface& interface : interfaces) {
            if (!interface.multicast) continue;
            if (setsockopt(mdns.Fd(), IPPROTO_IP, IP_MULTICAST_IF,
                           reinterpret_cast<const char*>(&interface.address),
                           sizeof interface.address) != 0) {
                result.problems.push_back("cannot send mDNS queries on " + interface.name + ": " +
                                          net::ErrorText(net::LastError()));
                continue;
            }
            std::string error;
            if (!SendTo(mdns.Fd(), query, group, options.mdnsPort, error))
                result.problems.push_back("cannot send an mDNS query on " + interface.name + ": " + error);
        }
    };
    if (!mdns.Ok()) {
        result.problems.push_back("cannot open a UDP socket for mDNS: " + net::ErrorText(net::LastError()));
    } else {
        // RFC 6762: multicast DNS goes with a hop limit of 255.
        const unsigned char ttl = 255;
        setsockopt(mdns.Fd(), IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl), sizeof ttl);
        sendQuery(dns::BuildQuery(queryId, questions));
    }

    MdnsRecords records;
    std::vector<std::pair<std::string, std::uint32_t>> vxi11Hosts; // address, core port
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(listeningMs);
    bool followedUp = false;
    int replies = 0;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (stopped && stopped())) break;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        if (progress) progress(static_cast<int>(elapsed * 100 / listeningMs));
        // Halfway, instances named by a PTR answer but whose SRV record did not come are asked once.
        if (!followedUp && mdns.Ok() && elapsed * 2 >= listeningMs) {
            followedUp = true;
            std::vector<dns::Question> missing;
            for (const auto& [type, names] : records.instances)
                for (const std::string& name : names)
                    if (!records.services.contains(ToLowerAscii(name)) &&
                        missing.size() < MaxFollowUpQuestions)
                        missing.push_back({name, dns::TypeSrv});
            if (!missing.empty())
                sendQuery(dns::BuildQuery(static_cast<std::uint16_t>(queryId + 1), missing));
        }
        // The handles as ints: a Winsock pollfd holds an unsigned SOCKET, which is never below 0.
        const int handles[2] = {rpc.Fd(), mdns.Fd()};
        pollfd fds[2] = {net::PollEntry(handles[0], POLLIN), net::PollEntry(handles[1], POLLIN)};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int ready = net::Poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 1, 50)));
        if (ready <= 0) continue;
        for (int which = 0; which < 2 && replies < MaxReplies; ++which) {
            if (handles[which] < 0 || (fds[which].revents & POLLIN) == 0) continue;
            for (;;) {
                char buffer[9000];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const auto count = recvfrom(fds[which].fd, buffer, sizeof buffer, 0,
                                            reinterpret_cast<sockaddr*>(&from), &length);
                if (count < 0 || ++replies > MaxReplies) break;
                const std::string sender = DottedAddress(from);
                const std::string_view bytes(buffer, static_cast<std::size_t>(count));
                std::string error;
                if (which == 0) {
                    const auto port = GetPortReply(bytes, xid, error);
                    if (!port)
                        result.problems.push_back("VXI-11 broadcast reply from " + sender + ": " + error);
                    else if (*port != 0)
                        vxi11Hosts.emplace_back(sender, *port);
                    continue;
                }
                dns::Message message;
                if (!dns::ParseMessage(bytes, message, error)) {
                    result.problems.push_back("mDNS reply from " + sender + ": " + error);
                } else if (!message.IsResponse()) {
                    // Another querier's question, looped back: not an answer.
                } else {
                    records.Take(message, sender);
                }
            }
        }
    }
    if (replies > MaxReplies)
        result.problems.push_back("more than " + std::to_string(MaxReplies) +
                                  " replies: the rest were not read");
    if (progress) progress(100);

    std::map<std::string, size_t> seen; // resource (lower case) -> index in services
    const auto add = [&](LanService service) {
        const auto [at, fresh] = seen.emplace(ToLowerAscii(service.resource), result.services.size());
        if (fresh)
            result.services.push_back(std::move(service));
        else
            result.services[at->second].foundBy.push_back(service.foundBy.front());
    };
    for (const auto& [address, port] : vxi11Hosts)
        add({address,
             LanTransport::Vxi11,
             LanResource(LanTransport::Vxi11, address, 0, ""),
             {"VXI-11 broadcast"},
             ""});
    for (const char* type : MdnsServiceTypes) {
        for (const std::string& instance : records.instances[type]) {
            const std::string key = ToLowerAscii(instance);
            const auto srv = records.services.find(key);
            if (srv == records.services.end()) {
                result.problems.push_back("mDNS: no SRV record came for \"" + instance + "\"");
                continue;
            }
            // The A record of the target; without one, the address the answer came from.
            const auto a = records.addresses.find(ToLowerAscii(srv->second.target));
            const std::string address = a != records.addresses.end() ? a->second : records.sources[key];
            const std::string device = dns::TxtValue(records.texts[key], "device");
            const std::string name =
                instance.substr(0, instance.size() - std::min(instance.size(), std::string(type).size() + 1));
            LanTransport transport = LanTransport::Vxi11;
            if (std::string_view(type) == "_hislip._tcp.local") transport = LanTransport::Hislip;
            if (std::string_view(type) == "_scpi-raw._tcp.local") transport = LanTransport::Socket;
            // An LXI web page tells of an instrument that speaks VXI-11 as its first device.
            const std::string resource =
                LanResource(transport, address, srv->second.port,
                            std::string_view(type) == "_lxi._tcp.local" ? std::string() : device);
            add({address, transport, resource, {"mDNS " + ShortType(type)}, name});
        }
    }
    return result;
}

std::vector<DiscoveredInstrument> IdentifyLanInstruments(Visa& visa, const std::vector<LanService>& services,
                                                         const ProbeLimits& limits,
                                                         std::vector<std::string>& problems,
                                                         const DiscoveryProgress& progress,
                                                         const std::function<bool()>& stopped) {
    std::vector<std::optional<std::string>> answers(services.size());
    std::vector<std::string> failures(services.size()); // empty with no answer: not asked
    ViSession resourceManager = VI_NULL;
    if (visa.viOpenDefaultRM(resourceManager) < VI_SUCCESS) {
        problems.push_back("the VISA library opens no resource manager");
        return {};
    }
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    std::mutex mutex;
    const auto stop = [&] {
        if (!stopped) return false;
        const std::lock_guard lock(mutex);
        return stopped();
    };
    // Each thread is one probe at a time, so the threads are the cap on sessions open at once.
    const auto work = [&] {
        for (size_t i = next++; i < services.size(); i = next++) {
            if (MsLeft(limits.deadline) == 0 || stop()) return; // this one and the rest stay not asked
            auto [answer, failure] =
                AskIdentification(visa, resourceManager, services[i].resource, limits.deadline);
            {
                const std::lock_guard lock(mutex);
                answers[i] = std::move(answer);
                failures[i] = std::move(failure);
            }
            const int finished = ++done;
            if (progress) {
                const std::lock_guard lock(mutex);
                progress(static_cast<int>(finished * 100 / static_cast<int>(services.size())));
            }
        }
    };
    {
        std::vector<std::jthread> pool;
        for (size_t i = 0;
             i < std::min<size_t>(static_cast<size_t>(std::max(limits.maxOpen, 1)), services.size()); ++i)
            pool.emplace_back(work);
    }
    visa.viClose(resourceManager);

    size_t notAsked = 0;
    for (size_t i = 0; i < services.size(); ++i)
        notAsked += !answers[i] && failures[i].empty() ? 1 : 0;
    if (notAsked > 0)
        problems.push_back(std::to_string(notAsked) + " of " + std::to_string(services.size()) +
                           " resources were not asked *IDN? (listed as not probed): " +
                           (stop() ? std::string("stopped")
                                   : "the time-out came first, with at most " +
                                         std::to_string(limits.maxOpen) + " asked at once"));

    // One instrument per address and answer, its resources best first.
    std::vector<DiscoveredInstrument> instruments;
    std::vector<std::vector<std::pair<std::string, std::string>>> ranked; // rank+resource, per instrument
    for (size_t i = 0; i < services.size(); ++i) {
        if (!answers[i] && failures[i].empty()) {
            std::vector<std::string> foundBy = services[i].foundBy;
            std::sort(foundBy.begin(), foundBy.end());
            instruments.push_back({{}, "", services[i].address, {}, std::move(foundBy), false});
            ranked.push_back({{TransportRank(services[i].transport), services[i].resource}});
            continue;
        }
        if (!answers[i]) {
            problems.push_back(services[i].resource + " (" + services[i].foundBy.front() + ") " +
                               failures[i]);
            continue;
        }
        auto found =
            std::find_if(instruments.begin(), instruments.end(), [&](const DiscoveredInstrument& entry) {
                return entry.probed && entry.address == services[i].address &&
                       entry.identification == *answers[i];
            });
        if (found == instruments.end()) {
            instruments.push_back({{}, *answers[i], services[i].address, {}, {}, true});
            ranked.emplace_back();
            found = instruments.end() - 1;
        }
        auto& ranks = ranked[static_cast<size_t>(found - instruments.begin())];
        ranks.emplace_back(TransportRank(services[i].transport), services[i].resource);
        for (const std::string& way : services[i].foundBy)
            if (std::find(found->foundBy.begin(), found->foundBy.end(), way) == found->foundBy.end())
                found->foundBy.push_back(way);
    }
    for (size_t i = 0; i < instruments.size(); ++i) {
        std::stable_sort(ranked[i].begin(), ranked[i].end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [rank, resource] : ranked[i])
            instruments[i].resources.push_back(resource);
        instruments[i].resource = instruments[i].resources.front();
        std::sort(instruments[i].foundBy.begin(), instruments[i].foundBy.end());
    }
    // Listed by address, then by resource: the order replies came in is no order to show.
    const auto numeric = [](const std::string& address) {
        in_addr value{};
        inet_pton(AF_INET, address.c_str(), &value);
        return ntohl(value.s_addr);
    };
    std::sort(instruments.begin(), instruments.end(), [&](const auto& a, const auto& b) {
        return std::pair(numeric(a.address), a.resource) < std::pair(numeric(b.address), b.resource);
    });
    return instruments;
}

std::vector<size_t> PlaceDiscovered(std::vector<std::string>& entries,
                                    const std::vector<DiscoveredInstrument>& instruments, size_t maxEntries,
                                    std::vector<std::string>& full) {
    std::set<std::string> held;
    for (const std::string& entry : entries)
        if (const std::string trimmed = TrimBlanks(entry); !trimmed.empty())
            held.insert(ToLowerAscii(trimmed));
    std::vector<size_t> placed;
    size_t free = 0;
    for (const DiscoveredInstrument& instrument : instruments) {
        const bool known =
            std::any_of(instrument.resources.begin(), instrument.resources.end(),
                        [&](const std::string& resource) { return held.contains(ToLowerAscii(resource)); });
        if (known) continue;
        while (free < entries.size() && !TrimBlanks(entries[free]).empty())
            ++free;
        if (free >= maxEntries) {
            full.push_back(instrument.resource);
            continue;
        }
        if (free == entries.size()) entries.emplace_back();
        entries[free] = instrument.resource;
        held.insert(ToLowerAscii(instrument.resource));
        placed.push_back(free);
    }
    return placed;
}

bool AddToDeviceCache(DeviceCache& cache, std::string_view keyPath,
                      const std::vector<DiscoveredInstrument>& instruments, std::vector<std::string>& added,
                      std::string& error) {
    constexpr size_t MaxEntries = 100; // the resource editor's numbers
    std::vector<std::string> values(MaxEntries);
    for (size_t n = 0; n < MaxEntries; ++n)
        values[n] = TrimBlanks(cache.ReadValue(keyPath, "DEVICE" + std::to_string(n + 1)));
    std::vector<std::string> full;
    for (const size_t at : PlaceDiscovered(values, instruments, MaxEntries, full)) {
        if (!cache.WriteValue(keyPath, "DEVICE" + std::to_string(at + 1), values[at])) {
            error = "cannot write the device cache: " + cache.Problem();
            return false;
        }
        added.push_back(values[at]);
    }
    if (!full.empty()) {
        error = "the device cache holds " + std::to_string(MaxEntries) + " resources: " + full.front() +
                " was not added";
        return false;
    }
    if (TrimBlanks(cache.ReadValue(keyPath, "SERVER1")).empty() &&
        !cache.WriteValue(keyPath, "SERVER1", "localhost")) {
        error = "cannot write the device cache: " + cache.Problem();
        return false;
    }
    return true;
}

} // namespace zep
