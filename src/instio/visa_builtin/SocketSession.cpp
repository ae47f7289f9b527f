// The SOCKET session: writes and reads on the TCP stream, the term character found in what arrived.
#include "instio/visa_builtin/SocketSession.h"

#include <charconv>

namespace zep {
namespace {

constexpr std::size_t SocketChunk = 65536;

} // namespace

SocketSession::SocketSession(ViSession resourceManager, VisaResource resource)
    : BuiltinSession(resourceManager, std::move(resource)) {
    // Instruments end their answers with a line feed; reads stop there.
    termCharEnabled_ = true;
}

ViStatus SocketSession::Open(const BuiltinVisaOptions& options, ViAccessMode /*accessMode*/) {
    const NetResult result =
        socket_.Connect(Resource().host, Resource().port, DeadlineAfter(options.connectTimeoutMs));
    return result == NetResult::Ok ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
}

void SocketSession::Close() {
    socket_.Close();
}

ViStatus SocketSession::GetAttribute(ViAttr attribute, ViAttrState& value) const {
    if (attribute == VI_ATTR_TCPIP_PORT) {
        value = Resource().port;
        return VI_SUCCESS;
    }
    return BuiltinSession::GetAttribute(attribute, value);
}

void SocketSession::DropArrived() {
    received_.clear();
    socket_.DiscardPending();
    answer_.Reset();
    answerAbandoned_ = false;
}

ViStatus SocketSession::Write(const char* data, ViUInt32 count, ViUInt32& written) {
    if (answerAbandoned_) {
        // The rest of an answer whose read timed out would otherwise be taken for this message's.
        DropArrived();
    }
    const NetResult result = socket_.SendAll(data, count, DeadlineAfter(timeoutMs_));
    if (result == NetResult::Ok) {
        written = count;
        return VI_SUCCESS;
    }
    return result == NetResult::Timeout ? VI_ERROR_TMO : VI_ERROR_CONN_LOST;
}

ViStatus SocketSession::Read(char* buffer, ViUInt32 count, ViUInt32& read) {
    return ReadUntil(termCharEnabled_ ? &answer_ : nullptr, termChar_, buffer, count, read);
}

ViStatus SocketSession::ReadUntil(AnswerScanner* scanner, char termChar, char* buffer, ViUInt32 count,
                                  ViUInt32& read) {
    const Deadline deadline = DeadlineAfter(timeoutMs_);
    while (true) {
        if (TakeArrived(received_, scanner, termChar, buffer, count, read)) {
            return VI_SUCCESS_TERM_CHAR;
        }
        if (read == count) {
            return VI_SUCCESS_MAX_CNT;
        }
        char chunk[SocketChunk];
        std::size_t received = 0;
        const NetResult result = socket_.ReceiveSome(chunk, sizeof chunk, deadline, received);
        if (result == NetResult::Timeout) {
            answer_.Reset();
            answerAbandoned_ = true;
            return VI_ERROR_TMO;
        }
        if (result != NetResult::Ok) {
            return VI_ERROR_CONN_LOST;
        }
        received_.append(chunk, received);
    }
}

ViStatus SocketSession::ReadSTB(ViUInt16& statusByte) {
    static constexpr char Query[] = "*STB?\n";
    // Bytes that came unasked (a late answer after a read time-out) would be taken for the status
    // byte: they go first.
    DropArrived();
    ViUInt32 written = 0;
    const ViStatus sent = Write(Query, sizeof Query - 1, written);
    if (sent < 0) {
        return sent;
    }
    char answer[64];
    ViUInt32 read = 0;
    AnswerScanner statusLine;
    const ViStatus status = ReadUntil(&statusLine, '\n', answer, sizeof answer, read);
    if (status < 0) {
        return status;
    }
    return StatusByteOfAnswer(std::string_view(answer, read), statusByte);
}

ViStatus SocketSession::Clear() {
    DropArrived();
    return socket_.IsOpen() ? VI_SUCCESS : VI_ERROR_CONN_LOST;
}

ViStatus SocketSession::ControlREN(ViUInt16 /*mode*/) {
    return VI_ERROR_NSUP_OPER;
}

} // namespace zep
