// ASRL INSTR resources: instrument messages over a serial port (SerialDevice.h: termios, or the comm API
// on Windows), with the serial attributes a VISA library keeps per session.
#pragma once

#include "instio/visa_builtin/BuiltinSession.h"
#include "instio/visa_builtin/SerialDevice.h"

#include <string>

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
    // scanner: where the answer ends at the term character (none: only the count or a time-out).
    ViStatus ReadUntil(AnswerScanner* scanner, char termChar, char* buffer, ViUInt32 count, ViUInt32& read);

    SerialDevice port_;
    SerialDevice::Line line_;
    std::string received_; // bytes read ahead of the caller
    AnswerScanner answer_;
    // A read timed out: what is left of its answer is dropped before the next message goes out.
    bool answerAbandoned_ = false;
    ViUInt16 endIn_ = VI_ASRL_END_TERMCHAR;
    ViUInt16 endOut_ = VI_ASRL_END_NONE;
    ViUInt16 breakLenMs_ = 250;
};

} // namespace zep
