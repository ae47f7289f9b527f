// TCPIP INSTR resources whose device is "hislipN": the two-channel HiSLIP protocol (synchronous
// channel for messages, asynchronous channel for status byte, device clear, locks and service
// requests), in overlapped or synchronized mode as the server chooses.
#pragma once

#include "instio/visa_builtin/BuiltinSession.h"
#include "instio/visa_builtin/TcpConnection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zep {

class HislipSession final : public BuiltinSession {
  public:
    HislipSession(ViSession resourceManager, VisaResource resource);

    // Both channels, the message size limit, and with VI_EXCLUSIVE_LOCK the server's exclusive lock.
    ViStatus Open(const BuiltinVisaOptions& options, ViAccessMode accessMode) override;
    void Close() override;

    ViStatus GetAttribute(ViAttr attribute, ViAttrState& value) const override;

    ViStatus Write(const char* data, ViUInt32 count, ViUInt32& written) override;
    ViStatus Read(char* buffer, ViUInt32 count, ViUInt32& read) override;
    // AsyncStatusQuery: the server's status byte, without a message on the synchronous channel.
    ViStatus ReadSTB(ViUInt16& statusByte) override;
    // AsyncDeviceClear, then DeviceClearComplete on the synchronous channel.
    ViStatus Clear() override;
    ViStatus ControlREN(ViUInt16 mode) override;

    bool Overlapped() const { return overlapped_; }

  protected:
    // AsyncServiceRequest on the asynchronous channel; requests that came before one was taken count
    // as one.
    bool CarriesServiceRequests() const override { return true; }
    ViStatus TakeServiceRequest(ViUInt32 timeoutMs) override;
    bool DropServiceRequests() override;

  private:
    struct Message {
        std::uint8_t type = 0;
        std::uint8_t control = 0;
        std::uint32_t parameter = 0;
        std::string payload;
    };

    ViStatus Send(TcpConnection& channel, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                  std::string_view payload, const Deadline& deadline);
    // The next whole message of a channel; partial ones stay buffered across time-outs.
    ViStatus Receive(TcpConnection& channel, std::string& buffered, const Deadline& deadline,
                     Message& message);
    // The next message on the asynchronous channel that is not a service request (those are noted).
    ViStatus ReceiveAsync(const Deadline& deadline, Message& message);
    // A FatalError from the server, or a broken stream: reported to the server and both channels closed.
    ViStatus Fail(ViStatus status, std::uint8_t fatalCode, std::string_view why);
    ViStatus FromServerError(const Message& message);
    ViStatus Unlock();
    // A read timed out: the responses to the messages sent so far are dropped when they come.
    void AbandonAnswer();
    // Message ids start again (after Initialize and after a device clear).
    void RestartMessageIds();

    TcpConnection sync_;
    TcpConnection async_;
    std::string syncIn_;
    std::string asyncIn_;
    std::string sendBuffer_;          // the message being sent
    std::vector<char> receiveBuffer_; // what the last receive brought, before it is parsed
    std::string pending_;             // payload of a message handed out only in part
    bool pendingEnd_ = false;         // pending_ ends with the END of a DataEND
    std::uint32_t pendingId_ = 0;     // the message id pending_ came with
    AnswerScanner answer_{true};      // where the term character ends an answer, when reads stop there
    bool overlapped_ = false;
    bool locked_ = false;
    bool rmtDelivered_ = false; // a whole response was read since the last message sent
    bool serviceRequest_ = false;
    std::uint16_t sessionId_ = 0;
    std::uint32_t messageId_ = 0;  // the id of the next message sent
    std::uint32_t lastSentId_ = 0; // the id of the most recent message sent
    // The id of the most recent response whose END reached the caller: what a status query names in
    // overlapped mode, so the server can tell whether an answer is still unread.
    std::uint32_t lastDeliveredId_ = 0;
    // A read timed out: responses to messages up to staleThrough_ are dropped when they come.
    bool dropStale_ = false;
    std::uint32_t staleThrough_ = 0;
    std::uint64_t serverMaxMessage_ = 0;
};

} // namespace zep
