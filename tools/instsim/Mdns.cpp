// LAN discovery of the simulator: an mDNS responder for its instruments' services and a listener
// for portmapper broadcasts. The DNS encoding here is the simulator's own, apart from the product's
// querier, so each checks the other.
#include "Server.h"

#include "common/LanProtocols.h"
#include "common/Sockets.h"
#include "common/StringOp.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#ifndef _WIN32
#include <ifaddrs.h>
#include <net/if.h>
#endif

namespace zep::instsim {

namespace {

constexpr std::uint16_t A = 1, Ptr = 12, Txt = 16, Srv = 33, Any = 255;
constexpr std::uint32_t LegacyTtl = 10; // RFC 6762, 6.7: answers to one-shot queries live 10 s at most
constexpr std::uint32_t Ttl = 120;

[[maybe_unused]] void Log(const std::string& line) {
    std::cerr << "zep-instsim: " << line << '\n';
}

void U16(std::string& out, std::uint32_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}
void U32(std::string& out, std::uint32_t value) {
    U16(out, value >> 16);
    U16(out, value & 0xFFFF);
}
void Name(std::string& out, std::string_view name) {
    while (!name.empty()) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, std::min<std::size_t>(name.substr(0, dot).size(), 63));
        out += static_cast<char>(label.size());
        out.append(label);
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    out += '\0';
}

struct Rr {
    std::string name;
    std::uint16_t type;
    std::string data;
};

std::string Encode(const Rr& record, std::uint32_t ttl, bool cacheFlush) {
    std::string out;
    Name(out, record.name);
    U16(out, record.type);
    U16(out, cacheFlush ? 0x8001 : 0x0001);
    U32(out, ttl);
    U16(out, static_cast<std::uint32_t>(record.data.size()));
    return out + record.data;
}

// Reads a question name; pointers must point backwards, so a query cannot make it loop.
bool ReadName(std::string_view bytes, std::size_t& at, std::string& name) {
    name.clear();
    std::size_t position = at;
    bool jumped = false;
    for (int hops = 0; hops < 64; ++hops) {
        if (position >= bytes.size()) return false;
        const auto length = static_cast<std::uint8_t>(bytes[position]);
        if ((length & 0xC0) == 0xC0) {
            if (position + 1 >= bytes.size()) return false;
            const std::size_t target = (static_cast<std::size_t>(length & 0x3F) << 8) |
                                       static_cast<std::uint8_t>(bytes[position + 1]);
            if (target >= position) return false;
            if (!jumped) at = position + 2;
            jumped = true;
            position = target;
            continue;
        }
        if (length == 0) {
            if (!jumped) at = position + 1;
            return true;
        }
        if (length > 63 || position + 1 + length > bytes.size()) return false;
        if (!name.empty()) name += '.';
        name.append(bytes.substr(position + 1, length));
        position += 1 + length;
    }
    return false;
}

} // namespace

bool Server::StartDiscovery(std::string& error) {
#ifdef _WIN32
    error = "--mdns is not available on Windows";
    return false;
#else
    in_addr own{};
    if (inet_pton(AF_INET, options_.host.c_str(), &own) != 1 || own.s_addr == htonl(INADDR_ANY)) {
        error = "--mdns needs --host to be one IPv4 address, which the answers name";
        return false;
    }
    const auto bindAny = [&](int port, int& fd) {
        fd = net::OpenSocket(AF_INET, SOCK_DGRAM);
        if (fd < 0) return false;
        net::SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error = "cannot listen for discovery on port " + std::to_string(port) + ": " +
                    net::ErrorText(net::LastError());
            net::CloseSocket(fd);
            return false;
        }
        net::SetNonBlocking(fd);
        return true;
    };
    int fd = -1;
    if (options_.vxi11 && portmapUdp_) {
        if (!bindAny(portmapPort_, fd)) return false;
        listeners_.push_back(Listener{fd, ListenerKind::PortmapBroadcast, 0, portmapPort_});
    }
    if (!bindAny(options_.mdnsPort, fd)) return false;
    listeners_.push_back(Listener{fd, ListenerKind::Mdns, 0, options_.mdnsPort});
    // Joined on every multicast interface: queries arrive on whichever the querier chose.
    ifaddrs* list = nullptr;
    int joined = 0;
    std::string why = "no IPv4 interface that takes multicast is up";
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_MULTICAST) == 0) continue;
            ip_mreq request{};
            inet_pton(AF_INET, protocol::MdnsGroup, &request.imr_multiaddr);
            request.imr_interface = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
            if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
                ++joined;
            else if (errno != EADDRINUSE) // a second address of one interface
                why = std::string("cannot join the mDNS group on ") + entry->ifa_name + ": " +
                      std::strerror(errno);
        }
        freeifaddrs(list);
    }
    if (joined == 0) {
        error = "--mdns: " + why;
        return false;
    }
    Log("answering mDNS queries on port " + std::to_string(options_.mdnsPort) + " as " + options_.host +
        (options_.vxi11 ? ", and portmapper broadcasts" : ""));
    return true;
#endif
}

std::string Server::MdnsAnswer(std::string_view query, bool legacyUnicast) const {
    if (query.size() < 12) return {};
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>((static_cast<std::uint8_t>(query[at]) << 8) |
                                          static_cast<std::uint8_t>(query[at + 1]));
    };
    if ((u16(2) & 0x8000) != 0) return {}; // a response, not a query
    const std::uint16_t questions = u16(4);

    // The records this server holds.
    std::string host = "zep-instsim-" + options_.host + ".local";
    std::replace(host.begin(), host.end(), '.', '-');
    host = host.substr(0, host.size() - 6) + ".local";
    in_addr own{};
    inet_pton(AF_INET, options_.host.c_str(), &own);
    std::vector<Rr> ptrs, details;
    details.push_back({host, A, std::string(reinterpret_cast<const char*>(&own.s_addr), 4)});
    const auto service = [&](const std::string& type, const std::string& instance, int port,
                             const std::string& device) {
        const std::string full = instance + "." + type;
        std::string ptr;
        Name(ptr, full);
        ptrs.push_back({type, Ptr, ptr});
        std::string srv;
        U16(srv, 0);
        U16(srv, 0);
        U16(srv, static_cast<std::uint32_t>(port));
        Name(srv, host);
        details.push_back({full, Srv, srv});
        std::string txt;
        for (const std::string& text : {std::string("txtvers=1"), "device=" + device}) {
            txt += static_cast<char>(text.size());
            txt += text;
        }
        details.push_back({full, Txt, txt});
    };
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const std::string& name = devices_[i]->Definition().name;
        if (options_.hislip) service("_hislip._tcp.local", name, hislipPort_, "hislip" + std::to_string(i));
        if (options_.vxi11) service("_vxi-11._tcp.local", name, portmapPort_, "inst" + std::to_string(i));
        if (options_.raw) service("_scpi-raw._tcp.local", name, rawPorts_[i], "");
    }

    std::vector<const Rr*> answers, additional;
    std::string echoed;
    std::size_t at = 12;
    for (std::uint16_t q = 0; q < questions; ++q) {
        std::string name;
        const std::size_t start = at;
        if (!ReadName(query, at, name) || at + 4 > query.size()) return {};
        const std::uint16_t type = u16(at);
        at += 4;
        echoed += query.substr(start, at - start);
        const auto match = [&](const Rr& record) {
            return zep::EqualsIgnoreCase(record.name, name) && (type == Any || type == record.type);
        };
        for (const Rr& ptr : ptrs)
            if (match(ptr)) {
                answers.push_back(&ptr);
                std::string target;
                std::size_t zero = 0;
                ReadName(ptr.data, zero, target);
                for (const Rr& detail : details)
                    if (zep::EqualsIgnoreCase(detail.name, target)) additional.push_back(&detail);
                additional.push_back(&details.front());
            }
        for (const Rr& detail : details)
            if (match(detail)) answers.push_back(&detail);
    }
    if (answers.empty()) return {};
    // A one-shot querier gets its questions back; compressed ones would point wrongly here, so
    // then none are.
    bool compressed = false;
    for (char c : echoed)
        compressed = compressed || (static_cast<std::uint8_t>(c) & 0xC0) == 0xC0;
    if (!legacyUnicast || compressed) echoed.clear();
    std::string out;
    U16(out, legacyUnicast ? u16(0) : 0);
    U16(out, 0x8400); // a response, authoritative
    U16(out, echoed.empty() ? 0 : questions);
    U16(out, static_cast<std::uint32_t>(answers.size()));
    U16(out, 0);
    std::vector<const Rr*> extra;
    for (const Rr* record : additional)
        if (std::find(answers.begin(), answers.end(), record) == answers.end() &&
            std::find(extra.begin(), extra.end(), record) == extra.end())
            extra.push_back(record);
    U16(out, static_cast<std::uint32_t>(extra.size()));
    out += echoed;
    const std::uint32_t ttl = legacyUnicast ? LegacyTtl : Ttl;
    for (const Rr* record : answers)
        out += Encode(*record, ttl, !legacyUnicast && record->type != Ptr);
    for (const Rr* record : extra)
        out += Encode(*record, ttl, !legacyUnicast && record->type != Ptr);
    return out;
}

void Server::ServeMdns(const Listener& listener) {
    for (;;) {
        char buffer[9000];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const auto count =
            recvfrom(listener.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (count < 0) return;
        // A query from a port other than the mDNS port is a one-shot querier's: answered to it directly.
        const bool legacy = ntohs(from.sin_port) != protocol::MdnsPort;
        const std::string answer =
            MdnsAnswer(std::string_view(buffer, static_cast<std::size_t>(count)), legacy);
        if (answer.empty()) continue;
        sockaddr_in to = from;
        if (!legacy) inet_pton(AF_INET, protocol::MdnsGroup, &to.sin_addr);
        sendto(listener.fd, answer.data(), static_cast<int>(answer.size()), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

} // namespace zep::instsim
