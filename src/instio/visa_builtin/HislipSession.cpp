// The HiSLIP client: 16-byte message headers ("HS", type, control code, 32-bit parameter, 64-bit
// payload length, all big-endian) on two TCP connections to the same server port.
#include "instio/visa_builtin/HislipSession.h"

#include <algorithm>

namespace zep {
namespace {

namespace type {
constexpr std::uint8_t Initialize = 0, InitializeResponse = 1, FatalError = 2, Error = 3, AsyncLock = 4,
                       AsyncLockResponse = 5, Data = 6, DataEnd = 7, DeviceClearComplete = 8,
                       DeviceClearAcknowledge = 9, AsyncRemoteLocalControl = 10,
                       AsyncRemoteLocalResponse = 11, Interrupted = 13, AsyncInterrupted = 14,
                       AsyncMaximumMessageSize = 15, AsyncMaximumMessageSizeResponse = 16,
                       AsyncInitialize = 17, AsyncInitializeResponse = 18, AsyncDeviceClear = 19,
                       AsyncServiceRequest = 20, AsyncStatusQuery = 21, AsyncStatusResponse = 22,
                       AsyncDeviceClearAcknowledge = 23;
}

// Fatal error codes sent to a server whose stream cannot be read any more.
constexpr std::uint8_t FatalPoorlyFormedHeader = 1;

constexpr std::uint16_t ProtocolVersion = 0x0100; // 1.0
constexpr std::uint16_t VendorId = ('Z' << 8) | 'P';
constexpr std::uint32_t FirstMessageId = 0xFFFFFF00u;
constexpr std::size_t HeaderSize = 16;
// The largest message this client takes; a header announcing more means a broken stream.
constexpr std::uint64_t MaxPayload = 64ull * 1024 * 1024;
constexpr std::size_t ReceiveChunk = 65536;
// How long a close waits for the server to acknowledge the lock release.
constexpr ViUInt32 CloseWaitMs = 500;

void PutBigEndian(char* out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
}

std::uint64_t GetBigEndian(const char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    }
    return value;
}

// Whether a wait that is skipping messages must stop: its deadline has passed and no whole message is
// left buffered. What has already arrived is still gone through, but a server that keeps sending
// messages nobody waits for (service requests, stale answers) does not hold the caller past its
// time-out.
// Message ids count up by two and wrap around: a is not later than b.
bool IdNotAfter(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) <= 0;
}

bool PastDeadline(const Deadline& deadline, const std::string& buffered) {
    if (!deadline || Clock::now() < *deadline) {
        return false;
    }
    return buffered.size() < HeaderSize || buffered.size() - HeaderSize < GetBigEndian(&buffered[8], 8);
}

ViStatus FromNet(NetResult result) {
    return result == NetResult::Ok        ? VI_SUCCESS
           : result == NetResult::Timeout ? VI_ERROR_TMO
                                          : VI_ERROR_CONN_LOST;
}

} // namespace

HislipSession::HislipSession(ViSession resourceManager, VisaResource resource)
    : BuiltinSession(resourceManager, std::move(resource)) {}

ViStatus HislipSession::Open(const BuiltinVisaOptions& options, ViAccessMode accessMode) {
    const Deadline deadline = DeadlineAfter(options.connectTimeoutMs);
    const auto fail = [this](ViStatus status) {
        Close();
        return status;
    };
    if (sync_.Connect(Resource().host, Resource().port, deadline) != NetResult::Ok) {
        return fail(VI_ERROR_RSRC_NFOUND);
    }
    Message reply;
    if (Send(sync_, type::Initialize, 0, (std::uint32_t{ProtocolVersion} << 16) | VendorId,
             Resource().lanDevice, deadline) < 0 ||
        Receive(sync_, syncIn_, deadline, reply) < 0 || reply.type != type::InitializeResponse ||
        (reply.parameter >> 24) < 1) {
        // A FatalError here is the server refusing the sub-address or a further client.
        return fail(VI_ERROR_RSRC_NFOUND);
    }
    sessionId_ = static_cast<std::uint16_t>(reply.parameter & 0xFFFF);
    overlapped_ = (reply.control & 1) != 0;

    if (async_.Connect(Resource().host, Resource().port, deadline) != NetResult::Ok ||
        Send(async_, type::AsyncInitialize, 0, sessionId_, {}, deadline) < 0 ||
        Receive(async_, asyncIn_, deadline, reply) < 0 || reply.type != type::AsyncInitializeResponse) {
        return fail(VI_ERROR_RSRC_NFOUND);
    }
    char size[8];
    PutBigEndian(size, MaxPayload, 8);
    if (Send(async_, type::AsyncMaximumMessageSize, 0, 0, std::string_view(size, 8), deadline) < 0 ||
        ReceiveAsync(deadline, reply) < 0 || reply.type != type::AsyncMaximumMessageSizeResponse ||
        reply.payload.size() != 8) {
        return fail(VI_ERROR_RSRC_NFOUND);
    }
    serverMaxMessage_ = GetBigEndian(reply.payload.data(), 8);
    if (serverMaxMessage_ == 0) {
        return fail(VI_ERROR_RSRC_NFOUND);
    }
    RestartMessageIds();
    if ((accessMode & VI_EXCLUSIVE_LOCK) != 0) {
        // Parameter 0: the lock is granted at once or not at all.
        if (Send(async_, type::AsyncLock, 1, 0, {}, deadline) < 0 || ReceiveAsync(deadline, reply) < 0 ||
            reply.type != type::AsyncLockResponse) {
            return fail(VI_ERROR_RSRC_NFOUND);
        }
        if (reply.control != 1) {
            return fail(VI_ERROR_RSRC_LOCKED);
        }
        locked_ = true;
    }
    return VI_SUCCESS;
}

void HislipSession::AbandonAnswer() {
    // Whatever of the answer comes later is not the next answer. Only whole messages were handed
    // out, so the framing stays intact and the late ones are known by their ids.
    dropStale_ = true;
    staleThrough_ = lastSentId_;
    answer_.Reset();
}

void HislipSession::RestartMessageIds() {
    messageId_ = FirstMessageId;
    // Before the first message the "previous" id is the one before the first.
    lastSentId_ = FirstMessageId - 2;
    lastDeliveredId_ = FirstMessageId - 2;
    rmtDelivered_ = false;
    dropStale_ = false;
    answer_.Reset();
}

ViStatus HislipSession::Unlock() {
    const Deadline deadline = DeadlineAfter(CloseWaitMs);
    Message reply;
    ViStatus status = Send(async_, type::AsyncLock, 0, lastSentId_, {}, deadline);
    if (status >= 0) {
        status = ReceiveAsync(deadline, reply);
    }
    locked_ = false;
    return status < 0                                                    ? status
           : reply.type == type::AsyncLockResponse && reply.control == 1 ? VI_SUCCESS
                                                                         : VI_ERROR_IO;
}

void HislipSession::Close() {
    if (locked_ && async_.IsOpen()) {
        Unlock();
    }
    sync_.Close();
    async_.Close();
    syncIn_.clear();
    asyncIn_.clear();
    pending_.clear();
    pendingEnd_ = false;
}

ViStatus HislipSession::GetAttribute(ViAttr attribute, ViAttrState& value) const {
    switch (attribute) {
    case VI_ATTR_TCPIP_PORT:
        value = Resource().port;
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_IS_HISLIP:
        value = 1;
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN:
        value = overlapped_ ? 1 : 0;
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_HISLIP_VERSION:
        value = ProtocolVersion;
        return VI_SUCCESS;
    default:
        return BuiltinSession::GetAttribute(attribute, value);
    }
}

ViStatus HislipSession::Send(TcpConnection& channel, std::uint8_t messageType, std::uint8_t control,
                             std::uint32_t parameter, std::string_view payload, const Deadline& deadline) {
    // One buffer for every message, so a message costs no allocation once the buffer has grown.
    std::string& message = sendBuffer_;
    message.assign(HeaderSize, '\0');
    message[0] = 'H';
    message[1] = 'S';
    message[2] = static_cast<char>(messageType);
    message[3] = static_cast<char>(control);
    PutBigEndian(&message[4], parameter, 4);
    PutBigEndian(&message[8], payload.size(), 8);
    message.append(payload);
    return FromNet(channel.SendAll(message.data(), message.size(), deadline));
}

ViStatus HislipSession::Receive(TcpConnection& channel, std::string& buffered, const Deadline& deadline,
                                Message& message) {
    while (true) {
        if (buffered.size() >= HeaderSize) {
            if (buffered[0] != 'H' || buffered[1] != 'S') {
                return Fail(VI_ERROR_IO, FatalPoorlyFormedHeader, "message does not start with HS");
            }
            const std::uint64_t length = GetBigEndian(&buffered[8], 8);
            if (length > MaxPayload) {
                return Fail(VI_ERROR_IO, FatalPoorlyFormedHeader,
                            "payload longer than the maximum message size");
            }
            if (buffered.size() >= HeaderSize + length) {
                message.type = static_cast<std::uint8_t>(buffered[2]);
                message.control = static_cast<std::uint8_t>(buffered[3]);
                message.parameter = static_cast<std::uint32_t>(GetBigEndian(&buffered[4], 4));
                message.payload.assign(buffered, HeaderSize, static_cast<std::size_t>(length));
                buffered.erase(0, HeaderSize + static_cast<std::size_t>(length));
                if (message.type == type::FatalError) {
                    // The server ends the session; it closes both connections after this.
                    sync_.Close();
                    async_.Close();
                    return VI_ERROR_CONN_LOST;
                }
                return VI_SUCCESS;
            }
        }
        if (receiveBuffer_.size() != ReceiveChunk) {
            receiveBuffer_.resize(ReceiveChunk);
        }
        std::size_t received = 0;
        const NetResult result = channel.ReceiveSome(receiveBuffer_.data(), ReceiveChunk, deadline, received);
        if (result != NetResult::Ok) {
            if (result != NetResult::Timeout) {
                // A server gone mid-message leaves nothing to resume: the session is over.
                sync_.Close();
                async_.Close();
            }
            return FromNet(result);
        }
        buffered.append(receiveBuffer_.data(), received);
    }
}

ViStatus HislipSession::ReceiveAsync(const Deadline& deadline, Message& message) {
    while (true) {
        const ViStatus status = Receive(async_, asyncIn_, deadline, message);
        if (status < 0) {
            return status;
        }
        if (message.type == type::AsyncServiceRequest) {
            serviceRequest_ = true;
        } else if (message.type != type::AsyncInterrupted) {
            return message.type == type::Error ? FromServerError(message) : VI_SUCCESS;
        }
        if (PastDeadline(deadline, asyncIn_)) {
            return VI_ERROR_TMO;
        }
    }
}

ViStatus HislipSession::Fail(ViStatus status, std::uint8_t fatalCode, std::string_view why) {
    if (sync_.IsOpen()) {
        Send(sync_, type::FatalError, fatalCode, 0, why, DeadlineAfter(CloseWaitMs));
    }
    sync_.Close();
    async_.Close();
    syncIn_.clear();
    asyncIn_.clear();
    return status;
}

ViStatus HislipSession::FromServerError(const Message& /*message*/) {
    // A non-fatal error: the server could not take the last message (unknown type, control code or too
    // large); the session goes on.
    return VI_ERROR_IO;
}

ViStatus HislipSession::Write(const char* data, ViUInt32 count, ViUInt32& written) {
    if (!sync_.IsOpen()) {
        return VI_ERROR_CONN_LOST;
    }
    if (!overlapped_) {
        // Synchronized mode: a new message makes an unread response stale.
        pending_.clear();
        pendingEnd_ = false;
        answer_.Reset();
    }
    const Deadline deadline = DeadlineAfter(timeoutMs_);
    const std::uint64_t largest = std::max<std::uint64_t>(1, std::min(serverMaxMessage_, MaxPayload));
    std::size_t offset = 0;
    do {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(count - offset, largest));
        const bool last = offset + size == count;
        const ViStatus status =
            Send(sync_, last && sendEnd_ ? type::DataEnd : type::Data, rmtDelivered_ ? 1 : 0, messageId_,
                 std::string_view(data + offset, size), deadline);
        if (status < 0) {
            return status;
        }
        lastSentId_ = messageId_;
        messageId_ += 2;
        rmtDelivered_ = false;
        offset += size;
        written = static_cast<ViUInt32>(offset);
    } while (offset < count);
    return VI_SUCCESS;
}

ViStatus HislipSession::Read(char* buffer, ViUInt32 count, ViUInt32& read) {
    const Deadline deadline = DeadlineAfter(timeoutMs_);
    while (true) {
        if (!pending_.empty() || pendingEnd_) {
            const bool sawTermChar =
                TakeArrived(pending_, termCharEnabled_ ? &answer_ : nullptr, termChar_, buffer, count, read);
            bool sawEnd = false;
            if (pending_.empty() && pendingEnd_) {
                pendingEnd_ = false;
                rmtDelivered_ = true;
                lastDeliveredId_ = pendingId_;
                // END ends the answer, whatever a block in it announced.
                answer_.Reset();
                sawEnd = true;
            }
            if (sawEnd && !suppressEnd_) {
                return VI_SUCCESS;
            }
            if (sawTermChar) {
                return VI_SUCCESS_TERM_CHAR;
            }
            if (read == count) {
                return VI_SUCCESS_MAX_CNT;
            }
        }
        if (!sync_.IsOpen()) {
            return VI_ERROR_CONN_LOST;
        }
        Message message;
        const ViStatus status = Receive(sync_, syncIn_, deadline, message);
        if (status == VI_ERROR_TMO) {
            AbandonAnswer();
        }
        if (status < 0) {
            return status;
        }
        switch (message.type) {
        case type::Data:
        case type::DataEnd:
            // Synchronized mode: a response to an earlier message than the last one sent is stale.
            if (!overlapped_ && message.parameter != lastSentId_) {
                break;
            }
            if (dropStale_) {
                if (IdNotAfter(message.parameter, staleThrough_)) {
                    break;
                }
                dropStale_ = false; // responses come in order: nothing older follows
            }
            pending_ = std::move(message.payload);
            pendingEnd_ = message.type == type::DataEnd;
            pendingId_ = message.parameter;
            break;
        case type::Interrupted:
            pending_.clear();
            pendingEnd_ = false;
            break;
        case type::Error:
            return FromServerError(message);
        default:
            // Nothing else belongs on this channel between messages; a late acknowledgement is dropped.
            break;
        }
        if (pending_.empty() && !pendingEnd_ && PastDeadline(deadline, syncIn_)) {
            AbandonAnswer();
            return VI_ERROR_TMO;
        }
    }
}

ViStatus HislipSession::ReadSTB(ViUInt16& statusByte) {
    const Deadline deadline = DeadlineAfter(timeoutMs_);
    // Synchronized mode names the last message sent; overlapped mode the last response delivered,
    // with which the server decides whether an answer is still waiting (MAV). Naming a command that
    // has no response there would report an answer that never comes.
    const std::uint32_t messageId = overlapped_ ? lastDeliveredId_ : lastSentId_;
    ViStatus status = Send(async_, type::AsyncStatusQuery, rmtDelivered_ ? 1 : 0, messageId, {}, deadline);
    Message reply;
    while (status >= 0) {
        status = ReceiveAsync(deadline, reply);
        if (status >= 0 && reply.type == type::AsyncStatusResponse) {
            statusByte = reply.control;
            return VI_SUCCESS;
        }
        if (status >= 0 && PastDeadline(deadline, asyncIn_)) {
            return VI_ERROR_TMO;
        }
    }
    return status;
}

ViStatus HislipSession::Clear() {
    const Deadline deadline = DeadlineAfter(timeoutMs_);
    ViStatus status = Send(async_, type::AsyncDeviceClear, 0, 0, {}, deadline);
    Message reply;
    while (status >= 0) {
        status = ReceiveAsync(deadline, reply);
        if (status >= 0 && reply.type == type::AsyncDeviceClearAcknowledge) {
            break;
        }
        if (status >= 0 && PastDeadline(deadline, asyncIn_)) {
            status = VI_ERROR_TMO;
        }
    }
    if (status < 0) {
        return status;
    }
    pending_.clear();
    pendingEnd_ = false;
    answer_.Reset();
    // The server's preferred mode is taken as the request.
    status = Send(sync_, type::DeviceClearComplete, reply.control & 1, 0, {}, deadline);
    while (status >= 0) {
        status = Receive(sync_, syncIn_, deadline, reply);
        if (status < 0) {
            return status;
        }
        if (reply.type == type::Error) {
            return FromServerError(reply);
        }
        if (reply.type == type::DeviceClearAcknowledge) {
            // Responses to messages sent before the clear are dropped above.
            overlapped_ = (reply.control & 1) != 0;
            RestartMessageIds();
            return VI_SUCCESS;
        }
        if (PastDeadline(deadline, syncIn_)) {
            return VI_ERROR_TMO;
        }
    }
    return status;
}

ViStatus HislipSession::ControlREN(ViUInt16 mode) {
    const Deadline deadline = DeadlineAfter(timeoutMs_);
    ViStatus status = Send(async_, type::AsyncRemoteLocalControl, static_cast<std::uint8_t>(mode),
                           lastSentId_, {}, deadline);
    Message reply;
    while (status >= 0) {
        status = ReceiveAsync(deadline, reply);
        if (status >= 0 && reply.type == type::AsyncRemoteLocalResponse) {
            return VI_SUCCESS;
        }
        if (status >= 0 && PastDeadline(deadline, asyncIn_)) {
            return VI_ERROR_TMO;
        }
    }
    return status;
}

ViStatus HislipSession::TakeServiceRequest(ViUInt32 timeoutMs) {
    const Deadline deadline = DeadlineAfter(timeoutMs);
    Message message;
    while (!serviceRequest_) {
        if (!async_.IsOpen()) {
            return VI_ERROR_CONN_LOST;
        }
        // Only service requests and interrupt notices come unasked on this channel; a status response
        // that arrives after its read timed out is of no use any more and goes too.
        const ViStatus status = Receive(async_, asyncIn_, deadline, message);
        if (status < 0) {
            return status;
        }
        serviceRequest_ = message.type == type::AsyncServiceRequest;
        if (!serviceRequest_ && PastDeadline(deadline, asyncIn_)) {
            return VI_ERROR_TMO;
        }
    }
    serviceRequest_ = false;
    return VI_SUCCESS;
}

bool HislipSession::DropServiceRequests() {
    // What has arrived so far counts, without waiting for more. A server that sends requests without
    // end does not hold the caller here: past a bound the rest are left, and a request left over
    // costs the command layer only a status-byte read.
    constexpr int MostDropped = 1024;
    const bool had = TakeServiceRequest(VI_TMO_IMMEDIATE) == VI_SUCCESS;
    for (int dropped = 1; dropped < MostDropped && TakeServiceRequest(VI_TMO_IMMEDIATE) == VI_SUCCESS;
         ++dropped) {
    }
    return had;
}

} // namespace zep
