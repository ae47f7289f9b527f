// The serial port on Windows: a COM device opened through CreateFile, its line in a DCB, reads and
// writes bounded by the COMMTIMEOUTS set from the deadline before each call.
#include "instio/visa_builtin/SerialDevice.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>

#include <windows.h>

namespace zep {
namespace {

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

DWORD RemainingMs(const Deadline& deadline) {
    if (!deadline) {
        return MAXDWORD - 1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, MAXDWORD - 1));
}

} // namespace

SerialDevice::~SerialDevice() {
    Close();
}

ViStatus SerialDevice::Open(const std::string& path, bool /*exclusive*/) {
    // Serial ports open exclusively on Windows anyway.
    const std::string device = "\\\\.\\" + path;
    HANDLE handle =
        CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_ACCESS_DENIED ? VI_ERROR_RSRC_LOCKED : VI_ERROR_RSRC_NFOUND;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    return VI_SUCCESS;
}

void SerialDevice::Close() {
    if (handle_ != -1) {
        CloseHandle(Handle(handle_));
        handle_ = -1;
    }
}

bool SerialDevice::Configure(const Line& line) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(Handle(handle_), &dcb)) {
        return false;
    }
    dcb.BaudRate = line.baud;
    dcb.fBinary = TRUE;
    dcb.ByteSize = static_cast<BYTE>(line.dataBits);
    dcb.fParity = line.parity != VI_ASRL_PAR_NONE;
    dcb.Parity = line.parity == VI_ASRL_PAR_ODD     ? ODDPARITY
                 : line.parity == VI_ASRL_PAR_EVEN  ? EVENPARITY
                 : line.parity == VI_ASRL_PAR_MARK  ? MARKPARITY
                 : line.parity == VI_ASRL_PAR_SPACE ? SPACEPARITY
                                                    : NOPARITY;
    dcb.StopBits = line.stopBits == VI_ASRL_STOP_TWO    ? TWOSTOPBITS
                   : line.stopBits == VI_ASRL_STOP_ONE5 ? ONE5STOPBITS
                                                        : ONESTOPBIT;
    dcb.fOutxCtsFlow = line.flow == VI_ASRL_FLOW_RTS_CTS;
    dcb.fRtsControl = line.flow == VI_ASRL_FLOW_RTS_CTS ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = dcb.fInX = line.flow == VI_ASRL_FLOW_XON_XOFF;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fAbortOnError = FALSE;
    return SetCommState(Handle(handle_), &dcb) != 0;
}

ViStatus SerialDevice::WriteAll(const char* data, std::size_t count, const Deadline& deadline) {
    if (handle_ == -1) {
        return VI_ERROR_CONN_LOST;
    }
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = std::max<DWORD>(1, RemainingMs(deadline));
    SetCommTimeouts(Handle(handle_), &timeouts);
    while (count > 0) {
        DWORD done = 0;
        if (!WriteFile(Handle(handle_), data, static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20)),
                       &done, nullptr)) {
            return VI_ERROR_CONN_LOST;
        }
        if (done == 0 && Expired(deadline)) {
            return VI_ERROR_TMO;
        }
        data += done;
        count -= done;
    }
    return VI_SUCCESS;
}

ViStatus SerialDevice::ReceiveSome(std::string& received, const Deadline& deadline, bool /*waitFirst*/) {
    if (handle_ == -1) {
        return VI_ERROR_CONN_LOST;
    }
    while (true) {
        // Returns as soon as a byte is there, or after the rest of the time-out with nothing.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = std::max<DWORD>(1, RemainingMs(deadline));
        SetCommTimeouts(Handle(handle_), &timeouts);
        char chunk[ChunkSize];
        DWORD got = 0;
        if (!ReadFile(Handle(handle_), chunk, sizeof chunk, &got, nullptr)) {
            return VI_ERROR_CONN_LOST;
        }
        if (got > 0) {
            received.append(chunk, got);
            return VI_SUCCESS;
        }
        if (Expired(deadline)) {
            return VI_ERROR_TMO;
        }
    }
}

ViStatus SerialDevice::SendBreak(ViUInt16 lengthMs) {
    if (!SetCommBreak(Handle(handle_))) {
        return VI_ERROR_IO;
    }
    Sleep(lengthMs);
    return ClearCommBreak(Handle(handle_)) ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus SerialDevice::DiscardInput() {
    return PurgeComm(Handle(handle_), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT)
               ? VI_SUCCESS
               : VI_ERROR_IO;
}

std::vector<std::string> PresentSerialPorts() {
    // The ports the system has named, as the device map lists them.
    std::vector<std::string> ports;
    std::vector<char> names(65536);
    const DWORD length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    std::vector<int> numbers;
    for (const char* name = names.data(); name < names.data() + length && *name != '\0';
         name += std::strlen(name) + 1) {
        const std::string_view text(name);
        int number = 0;
        if (text.size() > 3 && text.starts_with("COM") &&
            std::from_chars(text.data() + 3, text.data() + text.size(), number).ec == std::errc() &&
            number > 0) {
            numbers.push_back(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    for (const int number : numbers) {
        ports.push_back("ASRL" + std::to_string(number) + "::INSTR");
    }
    return ports;
}

} // namespace zep
