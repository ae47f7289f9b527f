// The serial session: the port's line settings from the session's attributes, messages framed with
// the session's end character or a break, answers found by the AnswerScanner. The port itself, and
// how its reads and writes stay within the session time-out, is SerialDevice's.
#include "instio/visa_builtin/SerialSession.h"

#include <string_view>
#include <utility>

namespace zep {

SerialSession::SerialSession(ViSession resourceManager, VisaResource resource)
    : BuiltinSession(resourceManager, std::move(resource)) {
    // Instruments end their answers with a line feed; reads stop there.
    termCharEnabled_ = true;
}

SerialSession::~SerialSession() {
    SerialSession::Close();
}

ViStatus SerialSession::Open(const BuiltinVisaOptions& /*options*/, ViAccessMode accessMode) {
    const ViStatus opened = port_.Open(Resource().serialPath, (accessMode & VI_EXCLUSIVE_LOCK) != 0);
    if (opened < 0) {
        return opened;
    }
    if (!port_.Configure(line_)) {
        Close();
        return VI_ERROR_RSRC_NFOUND;
    }
    return VI_SUCCESS;
}

void SerialSession::Close() {
    port_.Close();
    received_.clear();
}

ViStatus SerialSession::Clear() {
    received_.clear();
    answer_.Reset();
    answerAbandoned_ = false;
    if (!port_.IsOpen()) {
        return VI_ERROR_CONN_LOST;
    }
    return port_.DiscardInput();
}

ViStatus SerialSession::SetAttribute(ViAttr attribute, ViAttrState value) {
    const auto apply = [this](auto& field, auto newValue) {
        const auto old = field;
        field = newValue;
        if (port_.IsOpen() && !port_.Configure(line_)) {
            field = old;
            port_.Configure(line_);
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return VI_SUCCESS;
    };
    switch (attribute) {
    case VI_ATTR_ASRL_BAUD:
        if (value == 0 || value > 0xFFFFFFFFu) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(line_.baud, static_cast<ViUInt32>(value));
    case VI_ATTR_ASRL_DATA_BITS:
        if (value < 5 || value > 8) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(line_.dataBits, static_cast<ViUInt16>(value));
    case VI_ATTR_ASRL_PARITY:
        if (value > VI_ASRL_PAR_SPACE) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(line_.parity, static_cast<ViUInt16>(value));
    case VI_ATTR_ASRL_STOP_BITS:
        if (value != VI_ASRL_STOP_ONE && value != VI_ASRL_STOP_ONE5 && value != VI_ASRL_STOP_TWO) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(line_.stopBits, static_cast<ViUInt16>(value));
    case VI_ATTR_ASRL_FLOW_CNTRL:
        if (value > VI_ASRL_FLOW_RTS_CTS) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(line_.flow, static_cast<ViUInt16>(value));
    case VI_ATTR_ASRL_END_IN:
    case VI_ATTR_ASRL_END_OUT:
        if (value > VI_ASRL_END_BREAK || (attribute == VI_ATTR_ASRL_END_IN && value == VI_ASRL_END_BREAK)) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        (attribute == VI_ATTR_ASRL_END_IN ? endIn_ : endOut_) = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_BREAK_LEN:
        if (value == 0 || value > 500) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        breakLenMs_ = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_BREAK_STATE:
        if (value > 1) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        // Asserting sends one break of the break length; the line is released after it.
        return value == VI_STATE_ASSERTED ? port_.SendBreak(breakLenMs_) : VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY:
        return VI_ERROR_NSUP_ATTR;
    default:
        return BuiltinSession::SetAttribute(attribute, value);
    }
}

ViStatus SerialSession::GetAttribute(ViAttr attribute, ViAttrState& value) const {
    switch (attribute) {
    case VI_ATTR_ASRL_BAUD:
        value = line_.baud;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_DATA_BITS:
        value = line_.dataBits;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_PARITY:
        value = line_.parity;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_STOP_BITS:
        value = line_.stopBits;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_FLOW_CNTRL:
        value = line_.flow;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_END_IN:
        value = endIn_;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_END_OUT:
        value = endOut_;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_BREAK_LEN:
        value = breakLenMs_;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_BREAK_STATE:
        value = VI_STATE_UNASSERTED;
        return VI_SUCCESS;
    case VI_ATTR_INTF_TYPE:
        value = VI_INTF_ASRL;
        return VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY:
        return VI_ERROR_NSUP_ATTR;
    default:
        return BuiltinSession::GetAttribute(attribute, value);
    }
}

ViStatus SerialSession::Write(const char* data, ViUInt32 count, ViUInt32& written) {
    if (answerAbandoned_) {
        // The rest of an answer whose read timed out would otherwise be taken for this message's.
        Clear();
    }
    const Deadline deadline = DeadlineAfter(timeoutMs_);
    ViStatus status = port_.WriteAll(data, count, deadline);
    if (status < 0) {
        return status;
    }
    written = count;
    if (sendEnd_ && endOut_ == VI_ASRL_END_TERMCHAR && (count == 0 || data[count - 1] != termChar_)) {
        status = port_.WriteAll(&termChar_, 1, deadline);
    } else if (sendEnd_ && endOut_ == VI_ASRL_END_BREAK) {
        status = port_.SendBreak(breakLenMs_);
    }
    return status < 0 ? status : VI_SUCCESS;
}

ViStatus SerialSession::Read(char* buffer, ViUInt32 count, ViUInt32& read) {
    const bool stopAtTermChar = termCharEnabled_ || endIn_ == VI_ASRL_END_TERMCHAR;
    return ReadUntil(stopAtTermChar ? &answer_ : nullptr, termChar_, buffer, count, read);
}

ViStatus SerialSession::ReadUntil(AnswerScanner* scanner, char termChar, char* buffer, ViUInt32 count,
                                  ViUInt32& read) {
    const Deadline deadline = DeadlineAfter(timeoutMs_);
    bool firstWait = true;
    while (true) {
        if (TakeArrived(received_, scanner, termChar, buffer, count, read)) {
            // With END_IN on the term character, it is the end of the message as well.
            return termCharEnabled_ ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
        }
        if (read == count) {
            return VI_SUCCESS_MAX_CNT;
        }
        // The first wait comes right after the query went out: its answer is not there yet.
        const ViStatus status = port_.ReceiveSome(received_, deadline, firstWait);
        firstWait = false;
        if (status == VI_ERROR_TMO) {
            answer_.Reset();
            answerAbandoned_ = true;
        }
        if (status < 0) {
            return status;
        }
    }
}

ViStatus SerialSession::ReadSTB(ViUInt16& statusByte) {
    // The query ends as every message on this port does: with the write end the session adds, else
    // with a line feed; the answer ends at the port's term character when reads use one.
    const bool sessionEnds = sendEnd_ && endOut_ == VI_ASRL_END_TERMCHAR;
    const std::string query = sessionEnds ? "*STB?" : "*STB?\n";
    const bool readsEndAtTermChar = termCharEnabled_ || endIn_ == VI_ASRL_END_TERMCHAR;
    const char answerEnd = readsEndAtTermChar ? termChar_ : '\n';
    // A late answer still in the port would be taken for the status byte: it goes first.
    Clear();
    ViUInt32 written = 0;
    const ViStatus sent = Write(query.data(), static_cast<ViUInt32>(query.size()), written);
    if (sent < 0) {
        return sent;
    }
    char answer[64];
    ViUInt32 read = 0;
    const bool termCharEnabled = termCharEnabled_;
    termCharEnabled_ = true;
    AnswerScanner statusLine;
    const ViStatus status = ReadUntil(&statusLine, answerEnd, answer, sizeof answer, read);
    termCharEnabled_ = termCharEnabled;
    if (status < 0) {
        return status;
    }
    return StatusByteOfAnswer(std::string_view(answer, read), statusByte);
}

ViStatus SerialSession::ControlREN(ViUInt16 /*mode*/) {
    return VI_ERROR_NSUP_OPER;
}

} // namespace zep
