// Sockets and the poll() loop: listeners, raw-socket connections, RPC record marking, timers.
#include "Server.h"

#include "Rpc.h"
#include "common/LanProtocols.h"
#include "common/Sockets.h"
#include "common/StringOp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#ifndef _WIN32
#include <pty.h>
#include <termios.h>
#endif

namespace zep::instsim {

namespace {

constexpr std::size_t MaxMessageBytes = 16 * 1024 * 1024; // a command line or RPC record
// Past this much output not yet sent, a connection's input rests until the client reads: answers of a
// client that reads nothing are not produced, so memory stays bounded and the others are served.
constexpr std::size_t OutputPauseBytes = 4 * 1024 * 1024;
constexpr SimTime HalfClosedLingerMs = 10000; // a client that shut down its sending side waits this long

std::int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string PeerName(const sockaddr_storage& address) {
    char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, port,
                sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + ":" + port;
}

void Log(const std::string& line) {
    std::cerr << "zep-instsim: " << line << '\n';
}

} // namespace

Server::Server(std::vector<InstrumentDefinition> instruments, ServerOptions options)
    : options_(std::move(options)) {
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        if (instruments[i].name.empty()) instruments[i].name = "inst" + std::to_string(i);
        devices_.push_back(std::make_unique<Device>(std::move(instruments[i]),
                                                    options_.seed + static_cast<std::uint32_t>(i)));
    }
    for (auto& device : devices_) {
        device->SetPeers([this](std::string_view name) -> const Device* {
            for (const auto& peer : devices_)
                if (EqualsIgnoreCase(peer->Name(), name)) return peer.get();
            return nullptr;
        });
        for (const CommandDef& command : device->Definition().commands) {
            if (command.answer.kind != AnswerSpec::Kind::Measure) continue;
            const std::string& wanted = command.answer.sourceName;
            bool served = false;
            for (const auto& peer : devices_)
                served = served || (EqualsIgnoreCase(peer->Name(), wanted) && peer->Definition().signal);
            if (!served)
                Log(device->Definition().source + ":" + std::to_string(command.line) + ": " +
                    command.header.text + " measures \"" + wanted +
                    "\", which is not served or has no SOURCE line: it reads the noise floor");
        }
    }
    startNs_ = MonotonicNs();
}

Server::~Server() {
    for (auto& [id, connection] : connections_) {
#ifndef _WIN32
        if (connection.tty) {
            ::close(connection.fd);
            continue;
        }
#endif
        net::CloseSocket(connection.fd);
    }
#ifndef _WIN32
    for (int slave : serialSlaves_)
        ::close(slave);
#endif
    for (const std::string& link : serialLinks_) {
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
    }
    for (const Listener& listener : listeners_)
        net::CloseSocket(listener.fd);
}

SimTime Server::Now() const {
    return (MonotonicNs() - startNs_) / 1000000;
}

std::string Server::HostForResource() const {
    if (options_.host.find(':') != std::string::npos) return "[" + options_.host + "]";
    return options_.host;
}

bool Server::Listen(int port, bool udp, int& fd, int& boundPort, std::string& error) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(options_.host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        error = "\"" + options_.host + "\" is not a numeric IPv4 or IPv6 address";
        return false;
    }
    fd = net::OpenSocket(found->ai_family, found->ai_socktype);
#ifndef _WIN32
    // (On Windows this option would let another program take the port while we hold it.)
    if (fd >= 0) net::SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    bool ok = fd >= 0 && bind(fd, found->ai_addr, static_cast<socklen_t>(found->ai_addrlen)) == 0 &&
              (udp || listen(fd, 64) == 0);
    const int bindError = net::LastError();
    freeaddrinfo(found);
    if (!ok) {
        error = "cannot listen on " + options_.host + " port " + std::to_string(port) + ": " +
                net::ErrorText(bindError);
        net::CloseSocket(fd);
        fd = -1;
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    net::SetNonBlocking(fd);
    return true;
}

bool Server::Start(std::string& error) {
    net::StartSockets();
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(options_.host.c_str(), nullptr, &hints, &found) != 0) {
        error = "\"" + options_.host + "\" is not a numeric IPv4 or IPv6 address";
        return false;
    }
    freeaddrinfo(found);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const InstrumentDefinition& def = devices_[i]->Definition();
        int wanted = def.port != 0            ? def.port
                     : options_.basePort != 0 ? options_.basePort + static_cast<int>(i)
                                              : 0;
        int fd = -1, port = 0;
        if (options_.raw) {
            if (!Listen(wanted, false, fd, port, error)) {
                error = def.name + ": " + error;
                return false;
            }
            listeners_.push_back(Listener{fd, ListenerKind::Raw, i, port});
        }
        rawPorts_.push_back(port);
    }
    if (options_.hislip) {
        int fd = -1;
        std::string firstError;
        bool bound =
            options_.hislipPort < 0 && Listen(protocol::HislipPort, false, fd, hislipPort_, firstError);
        if (!bound && !Listen(std::max(options_.hislipPort, 0), false, fd, hislipPort_, error)) return false;
        if (options_.hislipPort < 0 && !bound)
            Log("HiSLIP on port " + std::to_string(hislipPort_) + " (port " +
                std::to_string(protocol::HislipPort) + " is not available: " + firstError + ")");
        listeners_.push_back(Listener{fd, ListenerKind::Hislip, 0, hislipPort_});
    }
    if (options_.serial && !OpenSerialLines(error)) return false;
    if (!options_.vxi11) return !options_.mdns || StartDiscovery(error);
    int fd = -1;
    int coreWanted = options_.basePort != 0 ? options_.basePort + static_cast<int>(devices_.size()) : 0;
    if (!Listen(coreWanted, false, fd, corePort_, error)) return false;
    listeners_.push_back(Listener{fd, ListenerKind::Rpc, 0, corePort_});

    std::string portmapError;
    bool bound = false;
    if (options_.portmapPort < 0)
        bound = Listen(protocol::PortmapperPort, false, fd, portmapPort_, portmapError);
    if (!bound &&
        !Listen(options_.portmapPort > 0 ? options_.portmapPort : 0, false, fd, portmapPort_, error))
        return false;
    listeners_.push_back(Listener{fd, ListenerKind::Rpc, 0, portmapPort_});
    int udpFd = -1, udpPort = 0;
    std::string udpError;
    if (Listen(portmapPort_, true, udpFd, udpPort, udpError)) {
        listeners_.push_back(Listener{udpFd, ListenerKind::PortmapUdp, 0, udpPort});
        portmapUdp_ = true;
        portmapUdpFd_ = udpFd;
    } else {
        Log("portmapper without UDP: " + udpError);
    }
    Log("portmapper on " + options_.host + " port " + std::to_string(portmapPort_) +
        (options_.portmapPort < 0 && portmapPort_ != protocol::PortmapperPort
             ? " (port " + std::to_string(protocol::PortmapperPort) + " is not available: " + portmapError +
                   ")"
             : "") +
        ", VXI-11 core channel on port " + std::to_string(corePort_));
    return !options_.mdns || StartDiscovery(error);
}

std::vector<std::string> Server::ResourceLines() const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const std::string& idn = devices_[i]->Definition().idn;
        if (options_.raw)
            lines.push_back("TCPIP0::" + HostForResource() + "::" + std::to_string(rawPorts_[i]) +
                            "::SOCKET\t" + idn);
        if (options_.vxi11)
            lines.push_back("TCPIP0::" + HostForResource() + "::inst" + std::to_string(i) + "::INSTR\t" +
                            idn);
        if (options_.hislip)
            lines.push_back("TCPIP0::" + HostForResource() + "::hislip" + std::to_string(i) + "," +
                            std::to_string(hislipPort_) + "::INSTR\t" + idn);
        if (options_.serial) lines.push_back("ASRL" + serialPaths_[i] + "::INSTR\t" + idn);
    }
    return lines;
}

bool Server::OpenSerialLines(std::string& error) {
#ifdef _WIN32
    error = "serial lines (pseudo-terminals) are not available on Windows";
    return false;
#else
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        int master = -1, slave = -1;
        char name[256] = "";
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            error = "cannot open a pseudo-terminal: " + net::ErrorText(errno);
            return false;
        }
        // Raw on both ends: no echo of what the client writes, no line editing, bytes as they are.
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        net::SetNonBlocking(master);
        serialSlaves_.push_back(slave);
        std::string path = name;
        if (!options_.serialLinkDir.empty()) {
            const std::string link = options_.serialLinkDir + "/" + devices_[i]->Name();
            std::error_code failed;
            std::filesystem::remove(link, failed);
            std::filesystem::create_symlink(path, link, failed);
            if (failed) {
                error = "cannot make the link " + link + ": " + failed.message();
                ::close(master);
                return false;
            }
            serialLinks_.push_back(link);
            path = link;
        }
        serialPaths_.push_back(path);
        Connection connection;
        connection.fd = master;
        connection.tty = true;
        connection.peer = path;
        connection.instrument = i;
        connection.session = std::make_unique<Session>(*devices_[i], nextSession_++, false);
        connections_.emplace(nextConnection_++, std::move(connection));
    }
    return true;
#endif
}

void Server::Accept(const Listener& listener) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd = net::AcceptSocket(listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
        if (fd < 0) {
            const int acceptError = net::LastError();
            if (net::OutOfDescriptors(acceptError)) {
                // The listener stays readable while the clients wait: polling it would spin. The
                // listeners rest until a connection closes.
                if (!descriptorLimitLogged_)
                    Log("cannot accept more connections with " + std::to_string(connections_.size()) +
                        " open: " + net::ErrorText(acceptError) +
                        "; new clients wait until a connection closes");
                atDescriptorLimit_ = true;
                descriptorLimitLogged_ = true;
            } else if (!net::WouldBlock(acceptError) && !net::Interrupted(acceptError)) {
                Log("accept failed: " + net::ErrorText(acceptError));
            }
            return;
        }
        std::string peer = PeerName(address);
        if (connections_.size() >= options_.maxConnections) {
            Log(peer + ": connection refused: " + std::to_string(connections_.size()) +
                " connections are open, the most --max-connections allows");
            net::CloseSocket(fd);
            continue;
        }
        net::SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        Connection connection;
        connection.fd = fd;
        connection.peer = std::move(peer);
        connection.rpc = listener.kind == ListenerKind::Rpc;
        connection.hislip = listener.kind == ListenerKind::Hislip;
        if (!connection.rpc && !connection.hislip) {
            connection.instrument = listener.instrument;
            connection.session =
                std::make_unique<Session>(*devices_[listener.instrument], nextSession_++, false);
        }
        connections_.emplace(nextConnection_++, std::move(connection));
    }
}

void Server::Drop(Connection& connection, const std::string& why) {
    if (connection.dead) return;
    if (!why.empty()) Log(connection.peer + ": " + why + "; connection dropped");
    connection.dead = true;
    for (std::uint32_t link : connection.links)
        DestroyLink(link);
    connection.links.clear();
    if (connection.hislipSession != 0) DestroyHislip(connection.hislipSession);
}

bool Server::OutputFull(const Connection& connection) const {
    std::size_t pending = connection.out.size();
    if (connection.session) pending += connection.session->BufferedBytes();
    return pending >= OutputPauseBytes;
}

bool Server::Reading(const Connection& connection) const {
    return !connection.inputClosed && !connection.inputWaiting && !OutputFull(connection);
}

bool Server::Finished(const Connection& connection) const {
    return connection.inputClosed && !connection.inputWaiting && !connection.parked &&
           connection.out.empty() && !(connection.session && connection.session->AnswerPending());
}

void Server::ClosedByClient(Connection& connection, SimTime now) {
    // Often only the sending side (shutdown after the last query): the answers still go out.
    connection.inputClosed = true;
    connection.lingerUntil = now + HalfClosedLingerMs;
    if (!connection.parked && (!connection.in.empty() || !connection.record.empty()))
        Log(connection.peer + ": client closed the connection in the middle of a message; the " +
            std::to_string(connection.in.size() + connection.record.size()) + " bytes of it are discarded");
    if (!connection.parked) connection.in.clear();
    connection.record.clear();
}

void Server::HandleInput(int id, Connection& connection, SimTime now) {
    connection.inputWaiting = false;
    if (connection.hislip)
        HandleHislipInput(id, connection, now);
    else if (connection.rpc)
        HandleRpcInput(id, connection, now);
    else
        HandleRawInput(connection, now);
}

void Server::ReadConnection(int id, Connection& connection, SimTime now) {
    char buffer[65536];
    // A bounded number of reads per wake-up, so a client that floods cannot starve the others.
    for (int round = 0; round < 16 && Reading(connection); ++round) {
#ifndef _WIN32
        const auto count = connection.tty ? ::read(connection.fd, buffer, sizeof buffer)
                                          : recv(connection.fd, buffer, sizeof buffer, 0);
#else
        const auto count = recv(connection.fd, buffer, sizeof buffer, 0);
#endif
        if (count > 0) {
            connection.in.append(buffer, static_cast<std::size_t>(count));
            HandleInput(id, connection, now);
            if (connection.dead) return;
            // Input left for later is whole messages; only what remains after handling them all can be
            // an overlong one.
            if (!connection.inputWaiting && connection.in.size() > MaxMessageBytes + 8) {
                Drop(connection,
                     "more than " + std::to_string(MaxMessageBytes) + " bytes without a terminator");
                return;
            }
            continue;
        }
        if (count == 0) {
            ClosedByClient(connection, now);
            return;
        }
        const int readError = net::LastError();
        if (net::WouldBlock(readError)) return;
        if (net::Interrupted(readError)) continue;
        Drop(connection, "client vanished: " + net::ErrorText(readError));
        return;
    }
}

void Server::HandleRawInput(Connection& connection, SimTime now) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = connection.in.find('\n', start);
        if (end == std::string::npos) break;
        std::string_view message(connection.in.data() + start, end - start);
        if (!message.empty() && message.back() == '\r') message.remove_suffix(1);
        if (OutputFull(connection)) {
            connection.inputWaiting = true;
            break;
        }
        start = end + 1;
        if (options_.trace) Trace(connection.session->Dev(), connection.peer, "<-", message);
        if (!connection.session->Receive(message, now)) {
            Log(connection.peer + ": fault drop-after: connection closed after " +
                std::to_string(connection.session->MessagesReceived()) + " messages");
            connection.dead = true;
            return;
        }
    }
    connection.in.erase(0, start);
}

void Server::HandleRpcInput(int id, Connection& connection, SimTime now) {
    while (!connection.dead && !connection.parked) {
        if (connection.in.size() < 4) return;
        const auto* p = reinterpret_cast<const unsigned char*>(connection.in.data());
        std::uint32_t header =
            (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        std::size_t length = header & 0x7FFFFFFF;
        if (connection.record.size() + length > MaxMessageBytes) {
            Drop(connection, "RPC record longer than " + std::to_string(MaxMessageBytes) + " bytes");
            return;
        }
        if (connection.in.size() < 4 + length) return;
        if (OutputFull(connection)) {
            connection.inputWaiting = true;
            return;
        }
        connection.record.append(connection.in, 4, length);
        connection.in.erase(0, 4 + length);
        if ((header & 0x80000000u) == 0) continue;
        std::string record = std::move(connection.record);
        connection.record.clear();
        std::optional<std::string> reply = Dispatch(id, &connection, record, now, false);
        if (connection.dead) return;
        if (reply) QueueRecord(connection, *reply);
    }
}

void Server::Trace(const Device& device, const std::string& peer, const char* direction,
                   std::string_view bytes) const {
    std::string shown;
    for (std::size_t i = 0; i < bytes.size() && shown.size() < 200; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    if (shown.size() >= 200) shown += "... (" + std::to_string(bytes.size()) + " bytes)";
    Log(device.Name() + " " + peer + " " + direction + " " + shown);
}

void Server::QueueRecord(Connection& connection, const std::string& reply) {
    std::uint32_t mark = 0x80000000u | static_cast<std::uint32_t>(reply.size());
    char bytes[4] = {static_cast<char>(mark >> 24), static_cast<char>(mark >> 16),
                     static_cast<char>(mark >> 8), static_cast<char>(mark)};
    connection.out.append(bytes, 4);
    connection.out += reply;
}

void Server::ServeUdp(const Listener& listener) {
    for (;;) {
        char buffer[9000];
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const auto count =
            recvfrom(listener.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&address), &length);
        if (count < 0) return;
        std::optional<std::string> reply =
            Dispatch(0, nullptr, std::string_view(buffer, static_cast<std::size_t>(count)), Now(), true);
        // A broadcast is answered from the host address, so the caller learns where the server is.
        const int from = listener.kind == ListenerKind::PortmapBroadcast ? portmapUdpFd_ : listener.fd;
        if (reply)
            sendto(from, reply->data(), static_cast<int>(reply->size()), 0,
                   reinterpret_cast<sockaddr*>(&address), length);
    }
}

void Server::WriteConnection(Connection& connection) {
    while (!connection.out.empty()) {
        const std::size_t size = std::min<std::size_t>(connection.out.size(), 1 << 30);
#ifndef _WIN32
        const auto count = connection.tty ? ::write(connection.fd, connection.out.data(), size)
                                          : send(connection.fd, connection.out.data(), size, net::NoSignal);
#else
        const auto count = send(connection.fd, connection.out.data(), static_cast<int>(size), net::NoSignal);
#endif
        if (count > 0) {
            connection.out.erase(0, static_cast<std::size_t>(count));
            continue;
        }
        const int sendError = net::LastError();
        if (count < 0 && net::Interrupted(sendError)) continue;
        if (count < 0 && net::WouldBlock(sendError)) break;
        Drop(connection, "client vanished: " + net::ErrorText(sendError));
        return;
    }
}

void Server::Service(SimTime now) {
    for (auto& device : devices_)
        device->Advance(now);
    for (auto& [id, link] : links_)
        link.session->Advance(now);
    ServiceHislip(now);
    for (auto& [id, connection] : connections_) {
        if (connection.dead) continue;
        if (connection.inputWaiting && !OutputFull(connection)) {
            HandleInput(id, connection, now); // the client read enough: go on with what it sent
            if (connection.dead) continue;
        }
        if (connection.session) {
            connection.session->Advance(now);
            bool end = false;
            while (connection.session->OutputReady(now)) {
                std::string answer = connection.session->TakeOutput(now, SIZE_MAX, -1, end);
                if (options_.trace) Trace(connection.session->Dev(), connection.peer, "->", answer);
                connection.out += answer;
            }
        }
        if (connection.parked) {
            ParkedRead read = *connection.parked;
            std::optional<std::string> reply = TryRead(read, now, true);
            if (reply) {
                connection.parked.reset();
                QueueRecord(connection, *reply);
                HandleRpcInput(id, connection, now); // calls that came in while the read waited
            }
        }
        if (connection.inputClosed && now >= connection.lingerUntil && !Finished(connection))
            Drop(connection, "client shut down its sending side; answers still not sent after " +
                                 std::to_string(HalfClosedLingerMs / 1000) + " s");
    }
}

SimTime Server::NextEvent(SimTime now) const {
    SimTime next = Never;
    for (const auto& device : devices_)
        next = std::min(next, device->NextEvent());
    for (const auto& [id, link] : links_)
        next = std::min(next, link.session->NextEvent(now));
    for (const auto& [id, link] : hislipLinks_) {
        next = std::min(next, link.session->NextEvent(now));
        if (link.statusAt) next = std::min(next, *link.statusAt);
    }
    for (const auto& [id, connection] : connections_) {
        if (connection.session) next = std::min(next, connection.session->NextEvent(now));
        if (connection.parked) next = std::min(next, connection.parked->WakeAt());
        if (connection.inputClosed) next = std::min(next, connection.lingerUntil);
    }
    return next;
}

void Server::Run(double runSeconds, const volatile std::sig_atomic_t* stop) {
    SimTime end = runSeconds > 0 ? Now() + static_cast<SimTime>(runSeconds * 1000) : Never;
    std::vector<pollfd> fds;
    std::vector<int> owners; // connection id per entry, or -(listener index + 1)
    while (!(stop && *stop)) {
        SimTime now = Now();
        if (now >= end) break;
        Service(now);
        for (auto& [id, connection] : connections_) {
            if (!connection.dead && !connection.out.empty()) WriteConnection(connection);
            if (!connection.dead && Finished(connection)) connection.dead = true; // answered and flushed
        }
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->second.dead) {
                for (std::uint32_t link : it->second.links)
                    DestroyLink(link);
                if (it->second.hislipSession != 0) DestroyHislip(it->second.hislipSession);
                net::CloseSocket(it->second.fd);
                it = connections_.erase(it);
                atDescriptorLimit_ = false; // a descriptor is free again
            } else {
                ++it;
            }
        }
        fds.clear();
        owners.clear();
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (atDescriptorLimit_ && !IsDatagram(listeners_[i].kind)) continue;
            fds.push_back(net::PollEntry(listeners_[i].fd, POLLIN));
            owners.push_back(-static_cast<int>(i) - 1);
        }
        for (const auto& [id, connection] : connections_) {
#ifdef _WIN32
            // Winsock reports a client that shut down its sending side with POLLHUP on every poll:
            // such a connection is only polled while it has output; its timers wake the loop.
            if (connection.inputClosed && connection.out.empty()) continue;
#endif
            short events = Reading(connection) ? POLLIN : 0;
            if (!connection.out.empty()) events |= POLLOUT;
            fds.push_back(net::PollEntry(connection.fd, events));
            owners.push_back(id);
        }
        SimTime next = std::min(end, NextEvent(now));
        int timeout = next == Never ? 1000 : static_cast<int>(std::clamp<SimTime>(next - now, 0, 1000));
        int ready = net::Poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            const int pollError = net::LastError();
            if (net::Interrupted(pollError)) continue;
            Log("poll failed: " + net::ErrorText(pollError));
            break;
        }
        now = Now();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            if (owners[i] < 0) {
                const Listener& listener = listeners_[static_cast<std::size_t>(-owners[i] - 1)];
                if (listener.kind == ListenerKind::Mdns)
                    ServeMdns(listener);
                else if (IsDatagram(listener.kind))
                    ServeUdp(listener);
                else
                    Accept(listener);
                continue;
            }
            auto it = connections_.find(owners[i]);
            if (it == connections_.end() || it->second.dead) continue;
#ifdef _WIN32
            const bool gone =
                (fds[i].revents & POLLERR) || ((fds[i].revents & POLLHUP) && !it->second.inputClosed);
#else
            bool gone = fds[i].revents & (POLLHUP | POLLERR);
#endif
            if ((fds[i].revents & POLLIN) || (gone && Reading(it->second)))
                ReadConnection(it->first, it->second, now);
            else if (gone)
                Drop(it->second, "client vanished"); // nothing to read: reported on every poll otherwise
            if (!it->second.dead && (fds[i].revents & POLLOUT)) WriteConnection(it->second);
        }
    }
}

} // namespace zep::instsim
