// The call/reply exchange of ONC RPC version 2 over a stream connection, in record marking.
#include "instio/visa_builtin/OncRpc.h"

#include "common/LanProtocols.h"

#include <optional>

namespace zep {
namespace {

constexpr std::uint32_t LastFragment = 0x80000000u;
// Replies are small in VXI-11; a larger record means a broken peer, not data to buffer.
constexpr std::uint32_t MaximumRecord = 64u << 20;

std::uint32_t ReadBigEndian(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

RpcResult FromNet(NetResult result) {
    switch (result) {
    case NetResult::Ok:
        return RpcResult::Ok;
    case NetResult::Timeout:
        return RpcResult::Timeout;
    case NetResult::Refused:
        return RpcResult::Refused;
    default:
        return RpcResult::ConnectionLost;
    }
}

} // namespace

NetResult RpcClient::Connect(const std::string& host, std::uint16_t port, Deadline deadline) {
    pending_.clear();
    return connection_.Connect(host, port, deadline);
}

RpcResult RpcClient::ReceivePending(std::size_t size, Deadline deadline) {
    while (pending_.size() < size) {
        char buffer[65536];
        std::size_t received = 0;
        const NetResult result = connection_.ReceiveSome(buffer, sizeof buffer, deadline, received);
        if (result != NetResult::Ok) {
            return FromNet(result);
        }
        pending_.append(buffer, received);
    }
    return RpcResult::Ok;
}

RpcResult RpcClient::ReceiveRecord(Deadline deadline, std::string& record) {
    record.clear();
    while (true) {
        if (const RpcResult got = ReceivePending(4, deadline); got != RpcResult::Ok) {
            return got;
        }
        const std::uint32_t header = ReadBigEndian(pending_.data());
        const std::uint32_t length = header & ~LastFragment;
        if (length > MaximumRecord || record.size() + length > MaximumRecord) {
            return RpcResult::ProtocolError;
        }
        if (const RpcResult got = ReceivePending(4 + static_cast<std::size_t>(length), deadline);
            got != RpcResult::Ok) {
            return got;
        }
        record.append(pending_, 4, length);
        pending_.erase(0, 4 + static_cast<std::size_t>(length));
        if ((header & LastFragment) != 0) {
            return RpcResult::Ok;
        }
    }
}

RpcResult RpcClient::Call(std::uint32_t procedure, std::string_view arguments, Deadline deadline,
                          std::string& results) {
    if (!connection_.IsOpen()) {
        return RpcResult::ConnectionLost;
    }
    const std::uint32_t xid = nextXid_++;
    // One record of one fragment: the mark is the last-fragment bit and the length.
    const std::string call = oncrpc::EncodeCall(xid, program_, version_, procedure, arguments);
    XdrWriter mark;
    mark.PutUint(LastFragment | static_cast<std::uint32_t>(call.size()));
    const std::string message = mark.Bytes() + call;
    const NetResult sent = connection_.SendAll(message.data(), message.size(), deadline);
    if (sent != NetResult::Ok) {
        // A half-sent record leaves the stream out of step; the link is lost either way.
        connection_.Close();
        return FromNet(sent);
    }
    while (true) {
        std::string record;
        const RpcResult received = ReceiveRecord(deadline, record);
        if (received != RpcResult::Ok) {
            if (received != RpcResult::Timeout) {
                connection_.Close();
            }
            return received;
        }
        oncrpc::Reply reply = oncrpc::DecodeReply(record, xid);
        switch (reply.status) {
        case oncrpc::ReplyStatus::Ok:
            results = std::move(reply.results);
            return RpcResult::Ok;
        case oncrpc::ReplyStatus::WrongXid:
        case oncrpc::ReplyStatus::NotReply:
            continue; // the late reply to a call that already timed out
        case oncrpc::ReplyStatus::Short:
        case oncrpc::ReplyStatus::Malformed:
            // The stream carries something that is no RPC reply: nothing after it can be trusted.
            connection_.Close();
            return RpcResult::ProtocolError;
        default:
            return RpcResult::ProtocolError;
        }
    }
}

RpcResult PortmapperGetPort(const std::string& host, std::uint16_t portmapperPort, std::uint32_t program,
                            std::uint32_t version, Deadline deadline, std::uint16_t& port) {
    port = 0;
    RpcClient portmapper(protocol::PortmapperProgram, protocol::PortmapperVersion);
    const NetResult connected = portmapper.Connect(host, portmapperPort, deadline);
    if (connected != NetResult::Ok) {
        return FromNet(connected);
    }
    std::string results;
    const RpcResult called = portmapper.Call(
        protocol::PortmapperGetPort, oncrpc::GetPortArguments(program, version, protocol::IpProtocolTcp),
        deadline, results);
    if (called != RpcResult::Ok) {
        return called;
    }
    std::string error;
    const std::optional<std::uint16_t> found = oncrpc::GetPortResult(results, error);
    if (!found) {
        return RpcResult::ProtocolError;
    }
    port = *found;
    return RpcResult::Ok;
}

} // namespace zep
