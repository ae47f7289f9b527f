// The attributes every built-in session answers alike.
#include "instio/visa_builtin/BuiltinSession.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zep {

ViStatus StatusByteOfAnswer(std::string_view text, ViUInt16& statusByte) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '+'))
        text.remove_prefix(1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || value > 255 || end == text.data()) return VI_ERROR_IO;
    statusByte = static_cast<ViUInt16>(value);
    return VI_SUCCESS;
}

bool TakeArrived(std::string& arrived, AnswerScanner* stopAtTermChar, char termChar, char* buffer,
                 ViUInt32 count, ViUInt32& read) {
    std::size_t take = std::min<std::size_t>(count - read, arrived.size());
    bool sawTermChar = false;
    if (stopAtTermChar != nullptr && take > 0) {
        // Only what is handed out is scanned, so a read cut at the count goes on where it stopped.
        const std::size_t end = stopAtTermChar->FindEnd(std::string_view(arrived.data(), take), termChar);
        if (end != AnswerScanner::NoEnd) {
            take = end;
            sawTermChar = true;
        }
    }
    std::memcpy(buffer + read, arrived.data(), take);
    arrived.erase(0, take);
    read += static_cast<ViUInt32>(take);
    return sawTermChar;
}

ViStatus BuiltinSession::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_ATTR_TMO_VALUE:
        if (value > 0xFFFFFFFFu) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        timeoutMs_ = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        if (value > 0xFF) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        termChar_ = static_cast<char>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
    case VI_ATTR_SEND_END_EN:
    case VI_ATTR_SUPPRESS_END_EN:
        if (value > 1) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        (attribute == VI_ATTR_TERMCHAR_EN   ? termCharEnabled_
         : attribute == VI_ATTR_SEND_END_EN ? sendEnd_
                                            : suppressEnd_) = value == 1;
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY:
        // Nagle's algorithm stays off: it costs tens of milliseconds per command and query.
        return value == 1 ? VI_SUCCESS : VI_WARN_NSUP_ATTR_STATE;
    case VI_ATTR_INTF_TYPE:
    case VI_ATTR_INTF_NUM:
    case VI_ATTR_TCPIP_PORT:
        return VI_ERROR_ATTR_READONLY;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus BuiltinSession::GetAttribute(ViAttr attribute, ViAttrState& value) const {
    switch (attribute) {
    case VI_ATTR_TMO_VALUE:
        value = timeoutMs_;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        value = static_cast<unsigned char>(termChar_);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        value = termCharEnabled_ ? 1 : 0;
        return VI_SUCCESS;
    case VI_ATTR_SEND_END_EN:
        value = sendEnd_ ? 1 : 0;
        return VI_SUCCESS;
    case VI_ATTR_SUPPRESS_END_EN:
        value = suppressEnd_ ? 1 : 0;
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY:
        value = 1;
        return VI_SUCCESS;
    case VI_ATTR_INTF_TYPE:
        value = VI_INTF_TCPIP;
        return VI_SUCCESS;
    case VI_ATTR_INTF_NUM:
        value = resource_.board;
        return VI_SUCCESS;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus BuiltinSession::CheckEventType(ViEventType eventType, bool allEnabledAllowed) const {
    if (eventType == VI_ALL_ENABLED_EVENTS && allEnabledAllowed) {
        return VI_SUCCESS;
    }
    return eventType == VI_EVENT_SERVICE_REQ && CarriesServiceRequests() ? VI_SUCCESS : VI_ERROR_INV_EVENT;
}

ViStatus BuiltinSession::EnableEvent(ViEventType eventType, ViUInt16 mechanism) {
    if (const ViStatus status = CheckEventType(eventType, false); status < VI_SUCCESS) {
        return status;
    }
    // There are no handlers here: the queue is the only mechanism.
    if (mechanism != VI_QUEUE) {
        return VI_ERROR_INV_MECH;
    }
    if (serviceRequestsQueued_) {
        return VI_SUCCESS_EVENT_EN;
    }
    DropServiceRequests();
    serviceRequestsQueued_ = true;
    return VI_SUCCESS;
}

ViStatus BuiltinSession::DisableEvent(ViEventType eventType, ViUInt16 mechanism) {
    if (const ViStatus status = CheckEventType(eventType, true); status < VI_SUCCESS) {
        return status;
    }
    if (mechanism != VI_QUEUE && mechanism != VI_ALL_MECH) {
        return VI_ERROR_INV_MECH;
    }
    if (!serviceRequestsQueued_) {
        return VI_SUCCESS_EVENT_DIS;
    }
    serviceRequestsQueued_ = false;
    return VI_SUCCESS;
}

ViStatus BuiltinSession::DiscardEvents(ViEventType eventType, ViUInt16 mechanism) {
    if (const ViStatus status = CheckEventType(eventType, true); status < VI_SUCCESS) {
        return status;
    }
    if (mechanism != VI_QUEUE && mechanism != VI_ALL_MECH) {
        return VI_ERROR_INV_MECH;
    }
    return DropServiceRequests() ? VI_SUCCESS : VI_SUCCESS_QUEUE_EMPTY;
}

ViStatus BuiltinSession::WaitOnEvent(ViEventType eventType, ViUInt32 timeoutMs, ViEventType& outEventType) {
    outEventType = 0;
    if (const ViStatus status = CheckEventType(eventType, true); status < VI_SUCCESS) {
        return status;
    }
    if (!serviceRequestsQueued_) {
        return VI_ERROR_NENABLED;
    }
    const ViStatus status = TakeServiceRequest(timeoutMs);
    if (status >= VI_SUCCESS) {
        outEventType = VI_EVENT_SERVICE_REQ;
    }
    return status;
}

} // namespace zep
