// The loopback server: one poll() loop serving raw sockets, the VXI-11 core and abort channels and a
// portmapper, for several simulated instruments at once.
#pragma once

#include "Definition.h"
#include "Instrument.h"
#include "common/LanProtocols.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zep::instsim {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int basePort = 0;     // raw sockets at basePort + i, the VXI-11 channel after them; 0: ports the OS gives
    int portmapPort = -1; // -1: 111 when it can be bound, else one the OS gives; 0: one the OS gives
    bool raw = true;
    bool vxi11 = true;
    bool hislip = true;
    int hislipPort = -1;          // -1: 4880 when it can be bound, else one the OS gives; 0: one the OS gives
    bool hislipOverlapped = true; // the mode the HiSLIP server prefers; clients may ask for the other
    bool serial = false;          // a pseudo-terminal per instrument
    std::string serialLinkDir;    // when set, each terminal is also reached by DIR/<instrument name>
    std::uint32_t seed = 1;
    bool trace = false;               // log every message received and every answer sent on standard error
    std::size_t maxConnections = 128; // open at once, over all listeners; more are refused
    std::size_t maxLinks = 128;       // VXI-11 links at once; create_link beyond answers out of resources
    // Answer LAN discovery: mDNS queries on mdnsPort of every multicast interface, and portmapper
    // calls broadcast to the portmapper port (answered from the host address).
    bool mdns = false;
    int mdnsPort = protocol::MdnsPort;
};

class Server {
  public:
    Server(std::vector<InstrumentDefinition> instruments, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds every listener; on failure returns false with a message.
    bool Start(std::string& error);
    // One line per served resource: the VISA resource string, a tab, the *IDN? answer.
    std::vector<std::string> ResourceLines() const;
    int PortmapPort() const { return portmapPort_; }
    int CorePort() const { return corePort_; }
    int HislipPort() const { return hislipPort_; }

    // Serves until *stop becomes non-zero or runSeconds have passed (0: no limit).
    void Run(double runSeconds, const volatile std::sig_atomic_t* stop);

  private:
    struct ParkedRead {
        std::uint32_t xid = 0;
        std::uint32_t link = 0;
        std::uint32_t requestSize = 0;
        std::uint32_t flags = 0;
        int termChar = -1;
        SimTime deadline = 0;
        std::optional<SimTime> statusByteAt; // a device_readstb held back by a stall fault until then
        SimTime WakeAt() const { return statusByteAt ? std::min(deadline, *statusByteAt) : deadline; }
    };
    struct Connection {
        int fd = -1;
        bool rpc = false;
        std::string peer;
        std::string in;
        std::string out;
        bool dead = false;
        bool inputClosed = false;  // the client shut down its sending side: answer, flush, close
        bool inputWaiting = false; // complete input left unhandled while the output was full
        SimTime lingerUntil = Never;
        std::unique_ptr<Session> session; // raw socket
        std::size_t instrument = 0;
        std::string record;               // RPC: fragments of the record being assembled
        std::vector<std::uint32_t> links; // RPC: links created on this connection
        std::optional<ParkedRead> parked;
        bool hislip = false; // a HiSLIP channel: synchronous or asynchronous once initialized
        bool hislipAsync = false;
        std::uint16_t hislipSession = 0; // 0 until Initialize or AsyncInitialize named the session
        bool tty = false;                // the master side of an instrument's pseudo-terminal
    };
    // One HiSLIP client: its two connections and the instrument session they share.
    struct HislipLink {
        std::size_t device = 0;
        int syncConnection = 0;
        int asyncConnection = 0; // 0 until AsyncInitialize
        std::unique_ptr<Session> session;
        std::string input; // Data payloads of a message whose DataEND has not come
        bool overlapped = true;
        std::uint32_t messageId = 0xFFFFFEFEu; // of the last message received, which answers carry
        std::uint64_t clientMaxMessage = 1 << 20;
        std::optional<SimTime> statusAt; // an AsyncStatusQuery held back by a stall fault until then
    };
    struct Link {
        std::size_t device = 0;
        int connection = 0;
        std::unique_ptr<Session> session;
        std::string input; // bytes of a message not yet terminated
    };
    enum class ListenerKind { Raw, Rpc, PortmapUdp, Hislip, PortmapBroadcast, Mdns };
    static bool IsDatagram(ListenerKind kind) {
        return kind == ListenerKind::PortmapUdp || kind == ListenerKind::PortmapBroadcast ||
               kind == ListenerKind::Mdns;
    }
    struct Listener {
        int fd = -1;
        ListenerKind kind = ListenerKind::Raw;
        std::size_t instrument = 0;
        int port = 0;
    };

    SimTime Now() const;
    std::string HostForResource() const;
    bool Listen(int port, bool udp, int& fd, int& boundPort, std::string& error);
    void Accept(const Listener& listener);
    void ReadConnection(int id, Connection& connection, SimTime now);
    void WriteConnection(Connection& connection);
    void Drop(Connection& connection, const std::string& why);
    void Service(SimTime now);
    SimTime NextEvent(SimTime now) const;
    bool OutputFull(const Connection& connection) const;
    bool Reading(const Connection& connection) const; // input is taken from the socket now
    bool Finished(const Connection& connection) const;
    void ClosedByClient(Connection& connection, SimTime now);
    void HandleInput(int id, Connection& connection, SimTime now);
    void HandleRawInput(Connection& connection, SimTime now);
    void HandleRpcInput(int id, Connection& connection, SimTime now);
    void ServeUdp(const Listener& listener);
    // LAN discovery (Mdns.cpp).
    bool StartDiscovery(std::string& error);
    void ServeMdns(const Listener& listener);
    std::string MdnsAnswer(std::string_view query, bool legacyUnicast) const;
    bool OpenSerialLines(std::string& error);
    // HiSLIP (Hislip.cpp).
    void HandleHislipInput(int id, Connection& connection, SimTime now);
    void HislipMessage(int id, Connection& connection, std::uint8_t type, std::uint8_t control,
                       std::uint32_t parameter, std::string payload, SimTime now);
    void ServiceHislip(SimTime now);
    void DestroyHislip(std::uint16_t sessionId);
    Connection* HislipChannel(const HislipLink& link, bool async);
    static void QueueHislip(Connection& connection, std::uint8_t type, std::uint8_t control,
                            std::uint32_t parameter, std::string_view payload);

    // RPC dispatch. Returns the reply, or nothing when the call was parked or the connection dropped.
    std::optional<std::string> Dispatch(int id, Connection* connection, std::string_view message, SimTime now,
                                        bool udp);
    std::optional<std::string> CoreCall(int id, Connection& connection, std::uint32_t xid,
                                        std::uint32_t procedure, std::string_view args, SimTime now);
    std::string PortmapCall(std::uint32_t xid, std::uint32_t version, std::uint32_t procedure,
                            std::string_view args);
    std::optional<std::string> TryRead(const ParkedRead& read, SimTime now, bool parkIfPending);
    void DestroyLink(std::uint32_t id);
    void Trace(const Device& device, const std::string& peer, const char* direction,
               std::string_view bytes) const;
    void AbortParkedRead(std::uint32_t link); // device_abort from the abort channel
    static void QueueRecord(Connection& connection, const std::string& reply); // with record marking
    int ResolveDevice(const std::string& name) const;

    std::vector<std::unique_ptr<Device>> devices_;
    ServerOptions options_;
    std::vector<Listener> listeners_;
    std::map<int, Connection> connections_;
    std::map<std::uint32_t, Link> links_;
    std::map<std::size_t, std::uint32_t> locks_; // device -> link holding its lock (HiSLIP: HislipLockOwner)
    std::map<std::uint16_t, HislipLink> hislipLinks_;
    std::uint16_t nextHislipSession_ = 1;
    int hislipPort_ = 0;
    std::vector<std::string> serialPaths_; // per instrument, as the READY list names it
    std::vector<int> serialSlaves_;        // held open so the terminals stay up between clients
    std::vector<std::string> serialLinks_; // symbolic links to remove at exit
    std::vector<int> rawPorts_;
    int corePort_ = 0;
    int portmapPort_ = 0;
    bool portmapUdp_ = false;
    int portmapUdpFd_ = -1;          // answers portmapper broadcasts from the host address
    bool atDescriptorLimit_ = false; // accept failed for want of descriptors: listeners rest
    bool descriptorLimitLogged_ = false;
    int nextConnection_ = 1;
    std::uint32_t nextLink_ = 1;
    int nextSession_ = 1;
    std::int64_t startNs_ = 0;
};

} // namespace zep::instsim
