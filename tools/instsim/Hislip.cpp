// The HiSLIP server: both channels on one listener, sessions named by Initialize ("hislipN" or an
// instrument's name), answers pushed as Data/DataEND, the status byte, device clear, locks and service
// requests on the asynchronous channel.
#include "Server.h"

#include "common/Sockets.h"
#include "common/StringOp.h"

#include <charconv>
#include <iostream>

namespace zep::instsim {

namespace {

namespace type {
constexpr std::uint8_t Initialize = 0, InitializeResponse = 1, FatalError = 2, Error = 3, AsyncLock = 4,
                       AsyncLockResponse = 5, Data = 6, DataEnd = 7, DeviceClearComplete = 8,
                       DeviceClearAcknowledge = 9, AsyncRemoteLocalControl = 10,
                       AsyncRemoteLocalResponse = 11, Trigger = 12, AsyncMaximumMessageSize = 15,
                       AsyncMaximumMessageSizeResponse = 16, AsyncInitialize = 17,
                       AsyncInitializeResponse = 18, AsyncDeviceClear = 19, AsyncServiceRequest = 20,
                       AsyncStatusQuery = 21, AsyncStatusResponse = 22, AsyncDeviceClearAcknowledge = 23;
}
constexpr std::uint8_t ErrorUnrecognizedType = 1;
constexpr std::uint8_t FatalUnidentified = 0, FatalPoorlyFormedHeader = 1, FatalNoAsyncChannel = 2,
                       FatalInvalidInitialization = 3, FatalMessageTooLarge = 0;
constexpr std::uint64_t ServerMaxMessage = 16 * 1024 * 1024;
constexpr std::uint16_t ServerVendor = ('Z' << 8) | 'S';
// Locks taken over HiSLIP sit in the same table as VXI-11 links' locks, apart from their ids.
constexpr std::uint32_t HislipLockOwner = 0x80000000u;

std::uint64_t BigEndian(const char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    return value;
}

void Log(const std::string& line) {
    std::cerr << "zep-instsim: " << line << '\n';
}

} // namespace

void Server::QueueHislip(Connection& connection, std::uint8_t messageType, std::uint8_t control,
                         std::uint32_t parameter, std::string_view payload) {
    char header[16] = {'H', 'S', static_cast<char>(messageType), static_cast<char>(control)};
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<char>(parameter >> (24 - 8 * i));
    const std::uint64_t length = payload.size();
    for (int i = 0; i < 8; ++i)
        header[8 + i] = static_cast<char>(length >> (56 - 8 * i));
    connection.out.append(header, sizeof header);
    connection.out.append(payload);
}

Server::Connection* Server::HislipChannel(const HislipLink& link, bool async) {
    auto it = connections_.find(async ? link.asyncConnection : link.syncConnection);
    return it == connections_.end() || it->second.dead ? nullptr : &it->second;
}

void Server::DestroyHislip(std::uint16_t sessionId) {
    auto it = hislipLinks_.find(sessionId);
    if (it == hislipLinks_.end()) return;
    auto lock = locks_.find(it->second.device);
    if (lock != locks_.end() && lock->second == (HislipLockOwner | sessionId)) locks_.erase(lock);
    // One channel without the other is of no use: both go.
    for (bool async : {false, true})
        if (Connection* channel = HislipChannel(it->second, async)) channel->dead = true;
    hislipLinks_.erase(it);
}

void Server::HandleHislipInput(int id, Connection& connection, SimTime now) {
    std::size_t start = 0;
    while (!connection.dead && connection.in.size() - start >= 16) {
        const char* header = connection.in.data() + start;
        if (header[0] != 'H' || header[1] != 'S') {
            QueueHislip(connection, type::FatalError, FatalPoorlyFormedHeader, 0,
                        "message does not start with HS");
            WriteConnection(connection);
            Drop(connection, "HiSLIP message without the HS prologue");
            return;
        }
        const std::uint64_t length = BigEndian(header + 8, 8);
        if (length > ServerMaxMessage) {
            QueueHislip(connection, type::FatalError, FatalMessageTooLarge, 0,
                        "message larger than the maximum message size");
            WriteConnection(connection);
            Drop(connection, "HiSLIP message of " + std::to_string(length) + " bytes, more than " +
                                 std::to_string(ServerMaxMessage));
            return;
        }
        if (connection.in.size() - start < 16 + length) break;
        if (OutputFull(connection)) {
            connection.inputWaiting = true;
            break;
        }
        const auto messageType = static_cast<std::uint8_t>(header[2]);
        const auto control = static_cast<std::uint8_t>(header[3]);
        const auto parameter = static_cast<std::uint32_t>(BigEndian(header + 4, 4));
        std::string payload(header + 16, static_cast<std::size_t>(length));
        start += 16 + static_cast<std::size_t>(length);
        HislipMessage(id, connection, messageType, control, parameter, std::move(payload), now);
    }
    connection.in.erase(0, start);
}

void Server::HislipMessage(int id, Connection& connection, std::uint8_t messageType, std::uint8_t control,
                           std::uint32_t parameter, std::string payload, SimTime now) {
    const auto fatal = [&](std::uint8_t code, const std::string& why) {
        QueueHislip(connection, type::FatalError, code, 0, why);
        WriteConnection(connection);
        Drop(connection, "HiSLIP: " + why);
        if (connection.hislipSession != 0) DestroyHislip(connection.hislipSession);
    };
    if (connection.hislipSession == 0) {
        if (messageType == type::Initialize) {
            // The sub-address names the instrument: "hislipN" or its name.
            int device = -1;
            const std::string name = ToLowerAscii(payload);
            unsigned index = 0;
            if (name.size() > 6 && name.starts_with("hislip") &&
                std::from_chars(name.data() + 6, name.data() + name.size(), index).ptr ==
                    name.data() + name.size() &&
                index < devices_.size())
                device = static_cast<int>(index);
            for (std::size_t i = 0; device < 0 && i < devices_.size(); ++i)
                if (EqualsIgnoreCase(devices_[i]->Name(), payload)) device = static_cast<int>(i);
            if ((parameter >> 24) < 1)
                return fatal(FatalInvalidInitialization, "protocol version 1.0 or later needed");
            if (device < 0) return fatal(FatalUnidentified, "no instrument \"" + payload + "\" is served");
            std::uint16_t sessionId = nextHislipSession_++;
            while (sessionId == 0 || hislipLinks_.count(sessionId))
                sessionId = nextHislipSession_++;
            HislipLink link;
            link.device = static_cast<std::size_t>(device);
            link.syncConnection = id;
            link.session = std::make_unique<Session>(*devices_[link.device], nextSession_++, false);
            link.overlapped = options_.hislipOverlapped;
            hislipLinks_.emplace(sessionId, std::move(link));
            connection.hislipSession = sessionId;
            QueueHislip(connection, type::InitializeResponse, options_.hislipOverlapped ? 1 : 0,
                        (0x0100u << 16) | sessionId, {});
            return;
        }
        if (messageType == type::AsyncInitialize) {
            const auto sessionId = static_cast<std::uint16_t>(parameter & 0xFFFF);
            auto it = hislipLinks_.find(sessionId);
            if (it == hislipLinks_.end() || it->second.asyncConnection != 0)
                return fatal(FatalInvalidInitialization,
                             "AsyncInitialize names no session waiting for its channel");
            it->second.asyncConnection = id;
            connection.hislipSession = sessionId;
            connection.hislipAsync = true;
            QueueHislip(connection, type::AsyncInitializeResponse, 0, ServerVendor, {});
            return;
        }
        return fatal(FatalInvalidInitialization, "the first message must be Initialize or AsyncInitialize");
    }
    auto linkIt = hislipLinks_.find(connection.hislipSession);
    if (linkIt == hislipLinks_.end()) return fatal(FatalUnidentified, "session ended");
    HislipLink& link = linkIt->second;
    Session& session = *link.session;
    if (link.asyncConnection == 0)
        return fatal(FatalNoAsyncChannel, "message before the asynchronous channel was set up");
    switch (messageType) {
    case type::Data:
    case type::DataEnd: {
        if (connection.hislipAsync) break;
        link.messageId = parameter;
        link.input += payload;
        if (messageType == type::Data) {
            if (link.input.size() > ServerMaxMessage)
                return fatal(FatalMessageTooLarge, "message without end too long");
            return;
        }
        std::string_view message = link.input;
        if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
        if (!message.empty() && message.back() == '\r') message.remove_suffix(1);
        if (options_.trace) Trace(session.Dev(), connection.peer, "<-", message);
        const bool keep = session.Receive(message, now);
        link.input.clear();
        if (!keep) {
            Log(connection.peer + ": fault drop-after: connection closed after " +
                std::to_string(session.MessagesReceived()) + " messages");
            Drop(connection, "");
            DestroyHislip(linkIt->first);
        }
        return;
    }
    case type::DeviceClearComplete:
        if (connection.hislipAsync) break;
        link.overlapped = (control & 1) != 0;
        QueueHislip(connection, type::DeviceClearAcknowledge, link.overlapped ? 1 : 0, 0, {});
        return;
    case type::Trigger:
        if (connection.hislipAsync) break;
        link.messageId = parameter;
        return;
    case type::AsyncMaximumMessageSize:
        if (payload.size() == 8)
            link.clientMaxMessage = std::max<std::uint64_t>(1, BigEndian(payload.data(), 8));
        {
            char size[8];
            for (int i = 0; i < 8; ++i)
                size[i] = static_cast<char>(ServerMaxMessage >> (56 - 8 * i));
            QueueHislip(connection, type::AsyncMaximumMessageSizeResponse, 0, 0, std::string_view(size, 8));
        }
        return;
    case type::AsyncStatusQuery: {
        SimTime stall = 0;
        if (!session.ReceiveStatusByteRead(stall)) {
            Log(connection.peer + ": fault drop-after: connection closed at AsyncStatusQuery after " +
                std::to_string(session.MessagesReceived()) + " messages");
            DestroyHislip(linkIt->first);
            return;
        }
        if (stall > 0) {
            link.statusAt = now + stall;
            return;
        }
        QueueHislip(connection, type::AsyncStatusResponse, session.SerialPoll(now), 0, {});
        return;
    }
    case type::AsyncDeviceClear:
        session.DeviceClear();
        link.input.clear();
        link.statusAt.reset();
        QueueHislip(connection, type::AsyncDeviceClearAcknowledge, options_.hislipOverlapped ? 1 : 0, 0, {});
        return;
    case type::AsyncRemoteLocalControl:
        QueueHislip(connection, type::AsyncRemoteLocalResponse, 0, 0, {});
        return;
    case type::AsyncLock: {
        const std::uint32_t owner = HislipLockOwner | linkIt->first;
        auto lock = locks_.find(link.device);
        std::uint8_t result = 0;
        if (control == 1) {
            // Shared locks are not kept apart from exclusive ones here.
            result = lock == locks_.end() || lock->second == owner ? 1 : 0;
            if (result == 1) locks_[link.device] = owner;
        } else {
            result = lock != locks_.end() && lock->second == owner ? 1 : 3;
            if (result == 1) locks_.erase(lock);
        }
        QueueHislip(connection, type::AsyncLockResponse, result, 0, {});
        return;
    }
    default:
        break;
    }
    QueueHislip(connection, type::Error, ErrorUnrecognizedType, 0,
                "message type " + std::to_string(messageType) + " not understood on this channel");
}

void Server::ServiceHislip(SimTime now) {
    for (auto& [sessionId, link] : hislipLinks_) {
        Session& session = *link.session;
        session.Advance(now);
        Connection* sync = HislipChannel(link, false);
        Connection* async = HislipChannel(link, true);
        if (sync != nullptr) {
            while (session.OutputReady(now)) {
                bool end = false;
                std::string answer =
                    session.TakeOutput(now, static_cast<std::size_t>(link.clientMaxMessage), -1, end);
                if (options_.trace) Trace(session.Dev(), sync->peer, "->", answer);
                QueueHislip(*sync, end ? type::DataEnd : type::Data, 0, link.messageId, answer);
            }
        }
        if (async == nullptr) continue;
        if (link.statusAt && now >= *link.statusAt) {
            link.statusAt.reset();
            QueueHislip(*async, type::AsyncStatusResponse, session.SerialPoll(now), 0, {});
        }
        if (session.TakeSummaryRise())
            QueueHislip(*async, type::AsyncServiceRequest, session.StatusByte(now), 0, {});
    }
}

} // namespace zep::instsim
