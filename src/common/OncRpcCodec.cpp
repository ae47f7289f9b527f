// XDR and the ONC RPC version 2 call and reply messages.
#include "common/OncRpcCodec.h"

namespace zep {
namespace {

constexpr std::uint32_t RpcVersion = 2;
constexpr std::uint32_t MsgCall = 0;
constexpr std::uint32_t MsgReply = 1;
constexpr std::uint32_t MsgAccepted = 0;
constexpr std::uint32_t MsgDenied = 1;
constexpr std::uint32_t AuthNone = 0;
// RFC 5531 caps an opaque_auth body at 400 bytes.
constexpr std::uint32_t MaximumAuthBody = 400;

std::uint32_t ReadBigEndian(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::string RejectText(std::uint32_t rejectStatus) {
    switch (rejectStatus) {
    case 0:
        return "RPC version mismatch";
    case 1:
        return "authentication error";
    default:
        return "reject status " + std::to_string(rejectStatus);
    }
}

std::string AcceptText(std::uint32_t acceptStatus) {
    switch (acceptStatus) {
    case 1:
        return "program unavailable";
    case 2:
        return "program version mismatch";
    case 3:
        return "procedure unavailable";
    case 4:
        return "arguments not decoded";
    case 5:
        return "system error";
    default:
        return "accept status " + std::to_string(acceptStatus);
    }
}

} // namespace

void XdrWriter::PutUint(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    bytes_.append(bytes, 4);
}

void XdrWriter::PutOpaque(std::string_view bytes) {
    PutUint(static_cast<std::uint32_t>(bytes.size()));
    bytes_.append(bytes);
    bytes_.append((4 - bytes.size() % 4) % 4, '\0');
}

bool XdrReader::GetUint(std::uint32_t& value) {
    if (failed_ || bytes_.size() - position_ < 4) {
        failed_ = true;
        return false;
    }
    value = ReadBigEndian(bytes_.data() + position_);
    position_ += 4;
    return true;
}

bool XdrReader::GetInt(std::int32_t& value) {
    std::uint32_t raw = 0;
    if (!GetUint(raw)) return false;
    value = static_cast<std::int32_t>(raw);
    return true;
}

bool XdrReader::GetOpaque(std::string& bytes, std::uint32_t maximum) {
    std::uint32_t length = 0;
    if (!GetUint(length)) return false;
    const std::size_t padded = (static_cast<std::size_t>(length) + 3) / 4 * 4;
    if (length > maximum || bytes_.size() - position_ < padded) {
        failed_ = true;
        return false;
    }
    bytes.assign(bytes_.data() + position_, length);
    position_ += padded;
    return true;
}

namespace oncrpc {

std::string EncodeCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                       std::uint32_t procedure, std::string_view arguments) {
    XdrWriter call;
    call.PutUint(xid);
    call.PutUint(MsgCall);
    call.PutUint(RpcVersion);
    call.PutUint(program);
    call.PutUint(version);
    call.PutUint(procedure);
    for (int i = 0; i < 2; ++i) { // credentials, then verifier: AUTH_NONE with an empty body
        call.PutUint(AuthNone);
        call.PutUint(0);
    }
    std::string message = call.Bytes();
    message.append(arguments);
    return message;
}

std::string Reply::Error() const {
    switch (status) {
    case ReplyStatus::Ok:
        return "";
    case ReplyStatus::Short:
        return "a reply of " + std::to_string(size) + " bytes is cut short before its header ends";
    case ReplyStatus::NotReply:
        return "a message of type " + std::to_string(detail) + (detail == MsgCall ? " (a call)" : "") +
               " where a reply belongs";
    case ReplyStatus::WrongXid:
        return "a reply to another call (transaction " + std::to_string(xid) + ", not " +
               std::to_string(detail) + ")";
    case ReplyStatus::Denied:
        return "the call was denied: " + RejectText(detail);
    case ReplyStatus::NotAccepted:
        return "the call was not accepted: " + AcceptText(detail);
    case ReplyStatus::Malformed:
        return "reply status " + std::to_string(detail) + " is neither accepted nor denied";
    case ReplyStatus::BadVerifier:
        return "a verifier of " + std::to_string(detail) + " bytes, more than the " +
               std::to_string(MaximumAuthBody) + " allowed";
    }
    return "an undecodable reply";
}

Reply DecodeReply(std::string_view message, std::uint32_t xid) {
    Reply reply;
    reply.size = message.size();
    XdrReader reader(message);
    std::uint32_t type = 0;
    if (!reader.GetUint(reply.xid) || !reader.GetUint(type)) return reply;
    if (type != MsgReply) {
        reply.status = ReplyStatus::NotReply;
        reply.detail = type;
        return reply;
    }
    if (reply.xid != xid) {
        reply.status = ReplyStatus::WrongXid;
        reply.detail = xid;
        return reply;
    }
    std::uint32_t replyStatus = 0;
    if (!reader.GetUint(replyStatus)) return reply;
    if (replyStatus == MsgDenied) {
        // The reject status alone says what happened; its details (versions, auth status) may follow.
        if (!reader.GetUint(reply.detail)) return reply;
        reply.status = ReplyStatus::Denied;
        return reply;
    }
    if (replyStatus != MsgAccepted) {
        reply.status = ReplyStatus::Malformed;
        reply.detail = replyStatus;
        return reply;
    }
    std::uint32_t flavor = 0;
    std::uint32_t verifierLength = 0;
    if (!reader.GetUint(flavor) || !XdrReader(message.substr(reader.Position())).GetUint(verifierLength))
        return reply;
    if (verifierLength > MaximumAuthBody) {
        reply.status = ReplyStatus::BadVerifier;
        reply.detail = verifierLength;
        return reply;
    }
    std::string verifier;
    std::uint32_t acceptStatus = 0;
    if (!reader.GetOpaque(verifier, MaximumAuthBody) || !reader.GetUint(acceptStatus)) return reply;
    if (acceptStatus != 0) {
        reply.status = ReplyStatus::NotAccepted;
        reply.detail = acceptStatus;
        return reply;
    }
    reply.status = ReplyStatus::Ok;
    reply.results.assign(message.substr(reader.Position()));
    return reply;
}

std::string GetPortArguments(std::uint32_t program, std::uint32_t version, std::uint32_t protocol) {
    XdrWriter arguments;
    arguments.PutUint(program);
    arguments.PutUint(version);
    arguments.PutUint(protocol);
    arguments.PutUint(0);
    return arguments.Bytes();
}

std::optional<std::uint16_t> GetPortResult(std::string_view results, std::string& error) {
    XdrReader reader(results);
    std::uint32_t port = 0;
    if (!reader.GetUint(port)) {
        error = "the GETPORT reply holds no port";
        return std::nullopt;
    }
    if (port > 65535) {
        error = "the GETPORT reply names port " + std::to_string(port);
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

} // namespace oncrpc
} // namespace zep
