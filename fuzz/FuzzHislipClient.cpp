// Fuzzes what a broken or hostile HiSLIP server may send to the built-in VISA's client. A loopback
// server speaks the protocol correctly on both channels except at one place, where it sends the
// input's bytes instead of its reply. The first input byte chooses that place (low four bits; 9 to 15
// have the server send the bytes over and over, as a flooding server would), the
// server's mode (overlapped or synchronized), whether the session asks for the exclusive lock,
// whether the server closes the channel after the bytes or goes silent, and whether reads stop at a
// line feed. The client opens, writes a query, reads (small and large buffers), reads the status
// byte, clears and closes. Nothing may crash, hang past the time-outs, leak or allocate without bound.
#include "LoopbackServer.h"

#include "common/LanProtocols.h"
#include "instio/visa_builtin/BuiltinVisa.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Where the input's bytes go in place of the correct reply.
enum Place : std::uint8_t {
    InitializeReply,         // sync: InitializeResponse
    AsyncInitializeReply,    // async: AsyncInitializeResponse
    MaximumMessageSizeReply, // async: AsyncMaximumMessageSizeResponse
    LockReply,               // async: AsyncLockResponse (to the lock taken on open)
    Unsolicited,             // async: right after the handshake, before anything is asked
    QueryReply,              // sync: the answer to the query
    StatusReply,             // async: AsyncStatusResponse
    DeviceClearReply,        // async: AsyncDeviceClearAcknowledge
    ClearCompleteReply,      // sync: DeviceClearAcknowledge
    PlaceCount
};

struct Setup {
    Place place = QueryReply;
    bool overlapped = true;
    bool lock = false;
    bool closeAfter = false; // the channel is shut down after the input's bytes, else it stays silent
    bool repeat = false;     // the bytes are sent again and again until the client lets go
    bool termChar = false;
    std::string bytes;
};

std::mutex setupMutex;
Setup setup;

Setup CurrentSetup() {
    std::lock_guard lock(setupMutex);
    return setup;
}

constexpr std::uint16_t SessionId = 0x4242;
constexpr int ReceiveWaitMs = 20;
// A connection the client forgets is dropped after this many idle receive waits.
constexpr int IdleLimit = 100;
// How long a flooding server keeps sending: longer than the fuzzer's own time-out, so a client that
// does not give up at its time-out is reported.
constexpr auto FloodLimit = std::chrono::seconds(30);

std::string Pack(std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                 const std::string& payload = {}) {
    std::string message = "HS";
    message += static_cast<char>(type);
    message += static_cast<char>(control);
    for (int shift = 24; shift >= 0; shift -= 8)
        message += static_cast<char>(parameter >> shift);
    const std::uint64_t length = payload.size();
    for (int shift = 56; shift >= 0; shift -= 8)
        message += static_cast<char>(length >> shift);
    return message + payload;
}

void SendAll(int fd, const std::string& data) {
    (void)::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
}

struct ClientMessage {
    std::uint8_t type = 0;
    std::uint8_t control = 0;
    std::uint32_t parameter = 0;
    std::string payload;
};

// Reads the client's next message; false once the client is gone or idle for too long.
bool ReadExact(int fd, char* out, std::size_t size) {
    std::size_t have = 0;
    int idle = 0;
    while (have < size) {
        const ssize_t got = ::recv(fd, out + have, size - have, 0);
        if (got == 0) return false;
        if (got < 0) {
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && ++idle < IdleLimit) continue;
            return false;
        }
        have += static_cast<std::size_t>(got);
        idle = 0;
    }
    return true;
}

bool ReadMessage(int fd, ClientMessage& message) {
    unsigned char header[16];
    if (!ReadExact(fd, reinterpret_cast<char*>(header), sizeof header) || header[0] != 'H' ||
        header[1] != 'S')
        return false;
    message.type = header[2];
    message.control = header[3];
    message.parameter = 0;
    for (int i = 4; i < 8; ++i)
        message.parameter = (message.parameter << 8) | header[i];
    std::uint64_t length = 0;
    for (int i = 8; i < 16; ++i)
        length = (length << 8) | header[i];
    // The client's messages in this run are short: a query or a maximum size.
    if (length > 4096) return false;
    message.payload.assign(static_cast<std::size_t>(length), '\0');
    return ReadExact(fd, message.payload.data(), message.payload.size());
}

// One connection, synchronous or asynchronous as its first message says.
void Serve(int fd) {
    const Setup current = CurrentSetup();
    bool fuzzed = false; // the input's bytes go out once per connection
    // Sends the input's bytes when this is their place, else the correct reply. False: stop serving.
    const auto reply = [&](Place place, const std::string& correct) {
        if (current.place != place || fuzzed) {
            SendAll(fd, correct);
            return true;
        }
        fuzzed = true;
        SendAll(fd, current.bytes);
        if (current.repeat && !current.bytes.empty()) {
            const auto end = std::chrono::steady_clock::now() + FloodLimit;
            while (std::chrono::steady_clock::now() < end) {
                const ssize_t sent = ::send(fd, current.bytes.data(), current.bytes.size(), MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            }
        }
        if (current.closeAfter) {
            ::shutdown(fd, SHUT_WR);
            return false;
        }
        return true;
    };
    ClientMessage message;
    if (!ReadMessage(fd, message)) return;
    bool going = true;
    if (message.type == 0) { // Initialize
        going = reply(InitializeReply, Pack(1, current.overlapped ? 1 : 0, (0x0100u << 16) | SessionId));
        while (going && ReadMessage(fd, message)) {
            if (message.type == 7) { // DataEND: the query
                going = reply(QueryReply, Pack(7, 0, message.parameter, "ZEP,HISLIP,0,1\n"));
            } else if (message.type == 8) { // DeviceClearComplete
                going = reply(ClearCompleteReply, Pack(9, message.control & 1, 0));
            }
        }
    } else if (message.type == 17) { // AsyncInitialize
        going = reply(AsyncInitializeReply, Pack(18, 0, 0x5A50));
        while (going && ReadMessage(fd, message)) {
            switch (message.type) {
            case 15: // AsyncMaximumMessageSize
                going = reply(MaximumMessageSizeReply, Pack(16, 0, 0, std::string("\0\0\0\0\0\x10\0\0", 8)));
                if (going && !current.lock) going = reply(Unsolicited, {});
                break;
            case 4: // AsyncLock: request or release
                going = reply(LockReply, Pack(5, 1, 0));
                if (going && current.lock) going = reply(Unsolicited, {});
                break;
            case 21: // AsyncStatusQuery
                going = reply(StatusReply, Pack(22, 0x10, 0));
                break;
            case 19: // AsyncDeviceClear
                going = reply(DeviceClearReply, Pack(23, current.overlapped ? 1 : 0, 0));
                break;
            default:
                SendAll(fd, Pack(3, 1, 0, "unexpected"));
            }
        }
    }
    if (!going) {
        // Shut down after the input's bytes: wait (bounded) for the client to let go.
        char drain[256];
        for (int idle = 0; idle < IdleLimit;) {
            const ssize_t got = ::recv(fd, drain, sizeof drain, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            if (got < 0) ++idle;
        }
    }
}

uint16_t StartServer() {
    return zep::fuzz::StartLoopbackServer(ReceiveWaitMs, [](int client) {
        timeval wait{0, ReceiveWaitMs * 1000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Both channels of a session are served at the same time.
        std::thread([client] {
            Serve(client);
            ::close(client);
        }).detach();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint16_t port = StartServer();
    // A short connect time-out: the handshake replies are fuzzed too, and a silent server must not
    // hold the run for the default two seconds.
    static zep::BuiltinVisa visa(zep::BuiltinVisaOptions{zep::protocol::PortmapperPort, 100});
    static zep::ViSession manager = [] {
        zep::ViSession rm = 0;
        (void)visa.viOpenDefaultRM(rm);
        return rm;
    }();
    if (size == 0) return 0;
    {
        std::lock_guard lock(setupMutex);
        setup.place = static_cast<Place>((data[0] & 0x0F) % PlaceCount);
        setup.repeat = (data[0] & 0x0F) >= PlaceCount;
        setup.overlapped = (data[0] & 0x10) == 0;
        setup.lock = (data[0] & 0x20) != 0;
        setup.closeAfter = (data[0] & 0x40) != 0;
        setup.termChar = (data[0] & 0x80) != 0;
        setup.bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    }
    const Setup current = CurrentSetup();

    const std::string resource = "TCPIP0::127.0.0.1::hislip0," + std::to_string(port) + "::INSTR";
    zep::ViSession session = 0;
    if (visa.viOpen(manager, resource, current.lock ? zep::VI_EXCLUSIVE_LOCK : zep::VI_NO_LOCK, 100,
                    session) < 0)
        return 0;
    (void)visa.viSetAttribute(session, zep::VI_ATTR_TMO_VALUE, 50);
    (void)visa.viSetAttribute(session, zep::VI_ATTR_TERMCHAR_EN, current.termChar ? 1 : 0);
    zep::ViUInt32 count = 0;
    (void)visa.viWrite(session, "*IDN?\n", 6, count);
    char small[4];
    (void)visa.viRead(session, small, sizeof small, count);
    std::string large(4096, '\0');
    (void)visa.viRead(session, large.data(), static_cast<zep::ViUInt32>(large.size()), count);
    zep::ViUInt16 statusByte = 0;
    (void)visa.viReadSTB(session, statusByte);
    (void)visa.viClear(session);
    (void)visa.viClose(session);
    return 0;
}
