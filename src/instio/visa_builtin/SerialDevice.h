// The operating system's side of a serial session: one open port, its line settings, and reads and
// writes bounded by a deadline however the port's driver behaves. SerialDevicePosix.cpp (termios) and
// SerialDeviceWindows.cpp (the comm API) implement it; the build compiles the one for its platform.
#pragma once

#include "instio/Visa.h"
#include "instio/visa_builtin/TcpConnection.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zep {

class SerialDevice {
  public:
    // The line as the session's serial attributes set it (VI_ASRL_* values).
    struct Line {
        ViUInt32 baud = 9600;
        ViUInt16 dataBits = 8;
        ViUInt16 parity = VI_ASRL_PAR_NONE;
        ViUInt16 stopBits = VI_ASRL_STOP_ONE;
        ViUInt16 flow = VI_ASRL_FLOW_NONE;
    };

    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens the port at path (a device path; "COMn" on Windows) without touching its line:
    // VI_ERROR_RSRC_LOCKED when another holds it, VI_ERROR_RSRC_NFOUND when no port is there.
    // exclusive: keeps every other process off the port while it is open (Windows always does).
    ViStatus Open(const std::string& path, bool exclusive);
    void Close();
    bool IsOpen() const { return handle_ != -1; }

    // Puts the line on the port; false when the port or its driver refuses any part of it.
    bool Configure(const Line& line);
    // VI_ERROR_TMO when the port takes not all of data before the deadline; VI_ERROR_CONN_LOST when
    // the port is closed or gone.
    ViStatus WriteAll(const char* data, std::size_t count, const Deadline& deadline);
    // Waits for bytes until the deadline and appends what came to received; waitFirst: wait before
    // the first read, as nothing is expected to be there yet.
    ViStatus ReceiveSome(std::string& received, const Deadline& deadline, bool waitFirst);
    // Holds the line in break for lengthMs, then releases it.
    ViStatus SendBreak(ViUInt16 lengthMs);
    // Drops the bytes the driver has received and nobody read (on Windows its unsent output too).
    ViStatus DiscardInput();

  private:
    // What one read asks the driver for.
    static constexpr std::size_t ChunkSize = 4096;
    static bool Expired(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

    std::intptr_t handle_ = -1; // the file descriptor, or the HANDLE
};

// The serial ports this computer has, as ASRL resource strings ("ASRL/dev/ttyUSB0::INSTR").
std::vector<std::string> PresentSerialPorts();

} // namespace zep
