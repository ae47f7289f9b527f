// Socket clients for tests: every wait is bounded by the caller's time-out.
#include "RpcClient.h"

#include "common/Sockets.h"

#include <chrono>

namespace zep::test {

namespace {

using Clock = std::chrono::steady_clock;

// The time left until deadline in milliseconds, clamped at 0 so that a late call polls without
// waiting.
int Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

TcpClient::TcpClient(int port) {
    fd_ = net::OpenSocket(AF_INET, SOCK_STREAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure fd_ is -1, which makes every later Send, Fill and ReadBytes fail at once.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        net::CloseSocket(fd_);
        fd_ = -1;
        return;
    }
    // Small requests go out immediately rather than being held back by Nagle's algorithm.
    net::SetOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
}

TcpClient::~TcpClient() {
    Close();
}

void TcpClient::Close() {
    net::CloseSocket(fd_);
    fd_ = -1;
}

void TcpClient::ShutdownSending() {
#ifdef _WIN32
    // A half-close: the peer reads end-of-stream while this side can still receive.
    if (fd_ >= 0) shutdown(fd_, SD_SEND);
#else
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
#endif
}

bool TcpClient::Send(const std::string& bytes) {
    // One send call; a partial send also counts as failure.
    return fd_ >= 0 && send(fd_, bytes.data(), static_cast<int>(bytes.size()), net::NoSignal) ==
                           static_cast<int>(bytes.size());
}

bool TcpClient::Fill(int timeoutMs) {
    pollfd p = net::PollEntry(fd_, POLLIN);
    // Fails on time-out, poll error or a closed socket; at most one recv is added per call.
    if (fd_ < 0 || net::Poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    const auto count = recv(fd_, buffer, sizeof buffer, 0);
    // Zero means the peer closed the connection, negative an error; both leave the buffer as it
    // was.
    if (count <= 0) return false;
    buffer_.append(buffer, static_cast<std::size_t>(count));
    return true;
}

std::optional<std::string> TcpClient::ReadLine(int timeoutMs) {
    // One deadline covers all the Fill calls, so several small arrivals cannot stretch the wait.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            // The returned line keeps its '\n'; bytes after it stay buffered for the next read.
            std::string line = buffer_.substr(0, end + 1);
            buffer_.erase(0, end + 1);
            return line;
        }
        // On time-out the partial line stays in the buffer.
        if (!Fill(Remaining(deadline))) return std::nullopt;
    }
}

std::optional<std::string> TcpClient::ReadBytes(std::size_t count, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Nothing is consumed unless all count bytes arrived in time.
    while (buffer_.size() < count)
        if (!Fill(Remaining(deadline))) return std::nullopt;
    std::string bytes = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return bytes;
}

bool TcpClient::ClosedByPeer(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (fd_ < 0) return true;
        pollfd p = net::PollEntry(fd_, POLLIN);
        // Data still arriving is read and thrown away; the result is false only if the deadline
        // passes with the socket still open.
        if (net::Poll(&p, 1, Remaining(deadline)) <= 0) return false;
        char buffer[4096];
        const auto count = recv(fd_, buffer, sizeof buffer, 0);
        if (count <= 0) return true;
    }
}

std::string XdrU32(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    return out;
}

std::string XdrOpaque(const std::string& value) {
    // A length word, the bytes, then zero padding to a multiple of 4: five bytes encode as 4 + 5 +
    // 3 = 12.
    return XdrU32(static_cast<std::uint32_t>(value.size())) + value +
           std::string((4 - value.size() % 4) % 4, '\0');
}

std::uint32_t ReadU32(const std::string& data, std::size_t& pos) {
    if (pos + 4 > data.size()) {
        // Past the end, pos is pushed beyond the data, so every later ReadU32 or ReadOpaque on it
        // fails as well.
        pos = data.size() + 1;
        return 0xFFFFFFFF;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(data[pos + static_cast<std::size_t>(i)]);
    pos += 4;
    return value;
}

std::string ReadOpaque(const std::string& data, std::size_t& pos) {
    std::uint32_t length = ReadU32(data, pos);
    // A truncated or failed length yields an empty string with pos left where it was.
    if (pos > data.size() || pos + length > data.size()) return {};
    std::string value = data.substr(pos, length);
    // Skips the padding too: a 5-byte value moves pos by 8.
    pos += (length + 3) & ~3u;
    return value;
}

std::string RpcCallMessage(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                           std::uint32_t procedure, const std::string& args) {
    // An ONC RPC call header: xid, message type CALL, RPC version 2, the program, version and
    // procedure, then null credentials and a null verifier (flavour 0, length 0 each).
    return XdrU32(xid) + XdrU32(0) + XdrU32(2) + XdrU32(program) + XdrU32(version) + XdrU32(procedure) +
           XdrU32(0) + XdrU32(0) + XdrU32(0) + XdrU32(0) + args;
}

std::string RpcSuccessReply(std::uint32_t xid, const std::string& results) {
    // xid, REPLY, MSG_ACCEPTED, a null verifier, then SUCCESS followed by the results.
    return XdrU32(xid) + XdrU32(1) + XdrU32(0) + XdrU32(0) + XdrU32(0) + XdrU32(0) + results;
}

std::optional<std::string> RpcAcceptedResults(const std::string& reply, std::uint32_t xid) {
    std::size_t pos = 0;
    // Anything but an accepted reply to this xid is rejected.
    if (ReadU32(reply, pos) != xid || ReadU32(reply, pos) != 1 || ReadU32(reply, pos) != 0)
        return std::nullopt;
    // The verifier's flavour and body are skipped whatever they hold.
    ReadU32(reply, pos);
    ReadOpaque(reply, pos);
    // Only SUCCESS passes; the pos check catches a reply cut short inside the header.
    if (ReadU32(reply, pos) != 0 || pos > reply.size()) return std::nullopt;
    return reply.substr(pos);
}

std::string RecordMarked(const std::string& message) {
    // One record-marking fragment whose top bit marks it as the last one.
    return XdrU32(0x80000000u | static_cast<std::uint32_t>(message.size())) + message;
}

std::uint32_t RpcClient::SendCall(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                                  const std::string& args) {
    // xids start at xid_ + 1 and grow by one per call.
    std::uint32_t xid = ++xid_;
    tcp_.Send(RecordMarked(RpcCallMessage(xid, program, version, procedure, args)));
    return xid;
}

std::optional<std::string> RpcClient::ReceiveReply(std::uint32_t xid, int timeoutMs) {
    std::string reply;
    for (;;) {
        // timeoutMs applies to each ReadBytes call on its own.
        auto header = tcp_.ReadBytes(4, timeoutMs);
        if (!header) return std::nullopt;
        std::size_t pos = 0;
        std::uint32_t mark = ReadU32(*header, pos);
        // The low 31 bits are the fragment length.
        auto fragment = tcp_.ReadBytes(mark & 0x7FFFFFFF, timeoutMs);
        if (!fragment) return std::nullopt;
        reply += *fragment;
        // Fragments are joined until one carries the last-fragment bit.
        if (mark & 0x80000000u) break;
    }
    // A reply carrying another xid yields nullopt.
    return RpcAcceptedResults(reply, xid);
}

std::optional<std::string> RpcClient::Call(std::uint32_t program, std::uint32_t version,
                                           std::uint32_t procedure, const std::string& args, int timeoutMs) {
    // An unconnected client fails without sending anything.
    if (!tcp_.Connected()) return std::nullopt;
    return ReceiveReply(SendCall(program, version, procedure, args), timeoutMs);
}

constexpr std::uint32_t CoreProgram = 0x0607AF;

std::uint32_t Vxi11Client::CreateLink(const std::string& device, std::uint32_t& link, bool lock) {
    // On any RPC failure the result is 0xFFFFFFFF and link is left unchanged.
    auto results =
        rpc_.Call(CoreProgram, 1, 10, XdrU32(7) + XdrU32(lock ? 1 : 0) + XdrU32(0) + XdrOpaque(device));
    if (!results) return 0xFFFFFFFF;
    std::size_t pos = 0;
    std::uint32_t error = ReadU32(*results, pos);
    link = ReadU32(*results, pos);
    return error;
}

std::uint32_t Vxi11Client::Write(std::uint32_t link, const std::string& data, bool end) {
    auto results = rpc_.Call(CoreProgram, 1, 11,
                             XdrU32(link) + XdrU32(2000) + XdrU32(0) + XdrU32(end ? 8 : 0) + XdrOpaque(data));
    if (!results) return 0xFFFFFFFF;
    std::size_t pos = 0;
    return ReadU32(*results, pos);
}

Vxi11Read Vxi11Client::Read(std::uint32_t link, std::uint32_t requestSize, std::uint32_t ioTimeout,
                            int termChar) {
    Vxi11Read read;
    // The 0x80 flag is set exactly when a termChar is given; otherwise the term char word is sent
    // as 0.
    std::uint32_t flags = termChar >= 0 ? 0x80 : 0;
    auto results =
        rpc_.Call(CoreProgram, 1, 12,
                  XdrU32(link) + XdrU32(requestSize) + XdrU32(ioTimeout) + XdrU32(0) + XdrU32(flags) +
                      XdrU32(termChar >= 0 ? static_cast<std::uint32_t>(termChar) : 0),
                  static_cast<int>(ioTimeout) + ReplyWaitMs);
    // The RPC wait is the device's ioTimeout plus ReplyWaitMs, so the server can reply after its
    // own time-out runs out.
    if (!results) return read;
    std::size_t pos = 0;
    read.error = ReadU32(*results, pos);
    read.reason = ReadU32(*results, pos);
    read.data = ReadOpaque(*results, pos);
    return read;
}

std::uint32_t Vxi11Client::ReadStb(std::uint32_t link, std::uint32_t& stb) {
    auto results = rpc_.Call(CoreProgram, 1, 13, XdrU32(link) + XdrU32(0) + XdrU32(0) + XdrU32(2000));
    if (!results) return 0xFFFFFFFF;
    std::size_t pos = 0;
    std::uint32_t error = ReadU32(*results, pos);
    stb = ReadU32(*results, pos);
    return error;
}

std::uint32_t Vxi11Client::Generic(std::uint32_t procedure, std::uint32_t link) {
    auto results = rpc_.Call(CoreProgram, 1, procedure, XdrU32(link) + XdrU32(0) + XdrU32(0) + XdrU32(2000));
    if (!results) return 0xFFFFFFFF;
    std::size_t pos = 0;
    return ReadU32(*results, pos);
}

std::uint32_t Vxi11Client::DestroyLink(std::uint32_t link) {
    auto results = rpc_.Call(CoreProgram, 1, 23, XdrU32(link));
    if (!results) return 0xFFFFFFFF;
    std::size_t pos = 0;
    return ReadU32(*results, pos);
}

std::string Vxi11Client::Query(std::uint32_t link, const std::string& command) {
    // The command is sent with a newline appended.
    if (Write(link, command + "\n") != 0) return "(write failed)";
    std::string answer;
    // Reads until a reply's reason has bit 4 set, and stops after 100 reads in any case.
    for (int i = 0; i < 100; ++i) {
        Vxi11Read read = Read(link);
        // The text read so far is returned with the error number appended.
        if (read.error != 0) return answer + "(read error " + std::to_string(read.error) + ")";
        answer += read.data;
        if (read.reason & 4) break;
    }
    return answer;
}

std::optional<std::uint32_t> PortmapGetPort(int portmapPort, bool udp, std::uint32_t program,
                                            std::uint32_t version) {
    // The same query arguments are sent over either transport.
    std::string args = XdrU32(program) + XdrU32(version) + XdrU32(6) + XdrU32(0);
    if (!udp) {
        // The TCP path goes through RpcClient and uses Call's default time-out.
        RpcClient client(portmapPort);
        auto results = client.Call(100000, 2, 3, args);
        if (!results) return std::nullopt;
        std::size_t pos = 0;
        return ReadU32(*results, pos);
    }
    int fd = net::OpenSocket(AF_INET, SOCK_DGRAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(portmapPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Over UDP the call is one datagram with fixed xid 77 and no record mark.
    std::string message = RpcCallMessage(77, 100000, 2, 3, args);
    sendto(fd, message.data(), static_cast<int>(message.size()), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
    pollfd p = net::PollEntry(fd, POLLIN);
    std::optional<std::uint32_t> port;
    // One reply is awaited for at most ReplyWaitMs; with no accepted reply to xid 77 the result is
    // nullopt.
    if (net::Poll(&p, 1, ReplyWaitMs) > 0) {
        char buffer[2048];
        const auto count = recv(fd, buffer, sizeof buffer, 0);
        if (count > 0) {
            auto results = RpcAcceptedResults(std::string(buffer, static_cast<std::size_t>(count)), 77);
            std::size_t pos = 0;
            if (results) port = ReadU32(*results, pos);
        }
    }
    net::CloseSocket(fd);
    return port;
}

} // namespace zep::test
