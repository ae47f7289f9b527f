// ASRL INSTR resources: instrument messages over a serial port (termios, or the comm API on Windows),
// with the serial attributes a VISA library keeps per session.
#pragma once

#include "instio/visa_builtin/BuiltinSession.h"
#include "instio/visa_builtin/TcpConnection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zep {

class SerialSession final : public BuiltinSession {
  public:
    SerialSession(ViSession resourceManager, VisaResource resource);
    ~SerialSession() override;

    // VI_EXCLUSIVE_LOCK keeps every other process off the port while the session is open.
    ViStatus Open(const BuiltinVisaOptions& options, ViAccessMode accessMode) override;
    void Close() override;

    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus GetAttribute(ViAttr attribute, ViAttrState& value) const override;

    ViStatus Write(const char* data, ViUInt32 count, ViUInt32& written) override;
    ViStatus Read(char* buffer, ViUInt32 count, ViUInt32& read) override;
    // A serial line has no status byte line: writes "*STB?" and takes the next line as the status byte.
    ViStatus ReadSTB(ViUInt16& statusByte) override;
    // Drops what has arrived and was not read.
    ViStatus Clear() override;
    ViStatus ControlREN(ViUInt16 mode) override;

  private:
    // Puts the line settings on the port; false when the port or its driver refuses them.
    bool Configure();
    // scanner: where the answer ends at the term character (none: only the count or a time-out).
    ViStatus ReadUntil(AnswerScanner* scanner, char termChar, char* buffer, ViUInt32 count, ViUInt32& read);
    ViStatus WriteAll(const char* data, std::size_t count, const Deadline& deadline);
    // Waits for bytes until the deadline and appends what came to received_; waitFirst: wait before
    // the first read, as nothing is expected to be there yet.
    ViStatus ReceiveSome(const Deadline& deadline, bool waitFirst);
    ViStatus SendBreak();

    std::intptr_t port_ = -1;
    std::string received_; // bytes read ahead of the caller
    AnswerScanner answer_;
    // A read timed out: what is left of its answer is dropped before the next message goes out.
    bool answerAbandoned_ = false;
    ViUInt32 baud_ = 9600;
    ViUInt16 dataBits_ = 8;
    ViUInt16 parity_ = VI_ASRL_PAR_NONE;
    ViUInt16 stopBits_ = VI_ASRL_STOP_ONE;
    ViUInt16 flow_ = VI_ASRL_FLOW_NONE;
    ViUInt16 endIn_ = VI_ASRL_END_TERMCHAR;
    ViUInt16 endOut_ = VI_ASRL_END_NONE;
    ViUInt16 breakLenMs_ = 250;
};

// The serial ports this computer has, as ASRL resource strings ("ASRL/dev/ttyUSB0::INSTR").
std::vector<std::string> PresentSerialPorts();

} // namespace zep
