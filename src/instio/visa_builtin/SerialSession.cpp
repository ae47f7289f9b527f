// The serial session: the port's line settings from the session's attributes, reads and writes bounded
// by the session time-out however the port's driver behaves.
#include "instio/visa_builtin/SerialSession.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace zep {
namespace {

constexpr std::size_t SerialChunk = 4096;

#ifndef _WIN32
// The standard rates termios names; others are refused rather than silently replaced.
bool SpeedFor(ViUInt32 baud, speed_t& speed) {
    static constexpr std::pair<ViUInt32, speed_t> Rates[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800}, {921600, B921600},
#endif
    };
    for (const auto& [rate, value] : Rates) {
        if (rate == baud) {
            speed = value;
            return true;
        }
    }
    return false;
}

int Fd(std::intptr_t port) {
    return static_cast<int>(port);
}

int PollTimeoutMs(const Deadline& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000000));
}
#else
HANDLE Handle(std::intptr_t port) {
    return reinterpret_cast<HANDLE>(port);
}

DWORD RemainingMs(const Deadline& deadline) {
    if (!deadline) {
        return MAXDWORD - 1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, MAXDWORD - 1));
}
#endif

bool Expired(const Deadline& deadline) {
    return deadline && Clock::now() >= *deadline;
}

} // namespace

SerialSession::SerialSession(ViSession resourceManager, VisaResource resource)
    : BuiltinSession(resourceManager, std::move(resource)) {
    // Instruments end their answers with a line feed; reads stop there.
    termCharEnabled_ = true;
}

SerialSession::~SerialSession() {
    SerialSession::Close();
}

#ifndef _WIN32
ViStatus SerialSession::Open(const BuiltinVisaOptions& /*options*/, ViAccessMode accessMode) {
    const int fd = ::open(Resource().serialPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY ? VI_ERROR_RSRC_LOCKED : VI_ERROR_RSRC_NFOUND;
    }
    port_ = fd;
    if (!isatty(fd)) {
        Close();
        return VI_ERROR_RSRC_NFOUND;
    }
    if ((accessMode & VI_EXCLUSIVE_LOCK) != 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Close();
        return VI_ERROR_RSRC_LOCKED;
    }
    if (!Configure()) {
        Close();
        return VI_ERROR_RSRC_NFOUND;
    }
    return VI_SUCCESS;
}

void SerialSession::Close() {
    if (port_ >= 0) {
        ::close(Fd(port_));
        port_ = -1;
    }
    received_.clear();
}

bool SerialSession::Configure() {
    termios tio{};
    if (tcgetattr(Fd(port_), &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    speed_t speed{};
    if (!SpeedFor(baud_, speed)) {
        return false;
    }
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag |= dataBits_ == 5 ? CS5 : dataBits_ == 6 ? CS6 : dataBits_ == 7 ? CS7 : CS8;
    switch (parity_) {
    case VI_ASRL_PAR_ODD:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case VI_ASRL_PAR_EVEN:
        tio.c_cflag |= PARENB;
        break;
    case VI_ASRL_PAR_MARK:
    case VI_ASRL_PAR_SPACE:
#ifdef CMSPAR
        tio.c_cflag |= PARENB | CMSPAR | (parity_ == VI_ASRL_PAR_MARK ? PARODD : 0);
        break;
#else
        return false;
#endif
    default:
        break;
    }
    if (stopBits_ == VI_ASRL_STOP_TWO) {
        tio.c_cflag |= CSTOPB;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (flow_ == VI_ASRL_FLOW_XON_XOFF) {
        tio.c_iflag |= IXON | IXOFF;
    } else if (flow_ == VI_ASRL_FLOW_RTS_CTS) {
        tio.c_cflag |= CRTSCTS;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(Fd(port_), TCSANOW, &tio) != 0) {
        return false;
    }
    // tcsetattr succeeds when any part was taken; a driver that ignores the rest (a pseudo-terminal
    // keeps 8 data bits without parity) has refused it, and the caller must hear so.
    termios taken{};
    if (tcgetattr(Fd(port_), &taken) != 0) {
        return false;
    }
    tcflag_t lineFlags = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
#ifdef CMSPAR
    lineFlags |= CMSPAR;
#endif
    return (taken.c_cflag & lineFlags) == (tio.c_cflag & lineFlags) &&
           (taken.c_iflag & (IXON | IXOFF)) == (tio.c_iflag & (IXON | IXOFF)) &&
           cfgetospeed(&taken) == cfgetospeed(&tio) && cfgetispeed(&taken) == cfgetispeed(&tio);
}

ViStatus SerialSession::WriteAll(const char* data, std::size_t count, const Deadline& deadline) {
    if (port_ < 0) {
        return VI_ERROR_CONN_LOST;
    }
    while (count > 0) {
        const ssize_t done = ::write(Fd(port_), data, count);
        if (done > 0) {
            data += done;
            count -= static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno == EIO ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        }
        pollfd entry{Fd(port_), POLLOUT, 0};
        const int ready = ::poll(&entry, 1, PollTimeoutMs(deadline));
        if (ready == 0 && Expired(deadline)) {
            // Flow control held the line (or nobody reads it) for the whole time-out.
            return VI_ERROR_TMO;
        }
        if (ready > 0 && (entry.revents & (POLLERR | POLLNVAL)) != 0) {
            return VI_ERROR_CONN_LOST;
        }
    }
    return VI_SUCCESS;
}

ViStatus SerialSession::ReceiveSome(const Deadline& deadline, bool waitFirst) {
    if (port_ < 0) {
        return VI_ERROR_CONN_LOST;
    }
    bool wait = waitFirst;
    while (true) {
        char chunk[SerialChunk];
        if (wait) {
            pollfd entry{Fd(port_), POLLIN, 0};
            const int ready = ::poll(&entry, 1, PollTimeoutMs(deadline));
            if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // Hung up (a terminal reads 0 bytes then, as it does when nothing came): what arrived
                // before the hang-up is still handed out.
                const ssize_t last = ::read(Fd(port_), chunk, sizeof chunk);
                if (last > 0) {
                    received_.append(chunk, static_cast<std::size_t>(last));
                    return VI_SUCCESS;
                }
                return VI_ERROR_CONN_LOST;
            }
            if (ready == 0 && Expired(deadline)) {
                return VI_ERROR_TMO;
            }
        }
        const ssize_t got = ::read(Fd(port_), chunk, sizeof chunk);
        if (got > 0) {
            received_.append(chunk, static_cast<std::size_t>(got));
            return VI_SUCCESS;
        }
        wait = !(got < 0 && errno == EINTR);
        if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            // EIO: the other end of the line went away (a pseudo-terminal's master closed, an adapter
            // unplugged).
            return VI_ERROR_CONN_LOST;
        }
        if (wait && Expired(deadline)) {
            return VI_ERROR_TMO;
        }
    }
}

ViStatus SerialSession::SendBreak() {
    // tcsendbreak's duration is the driver's own; the break length is timed here instead.
    if (ioctl(Fd(port_), TIOCSBRK) != 0) {
        return VI_ERROR_IO;
    }
    ::usleep(static_cast<useconds_t>(breakLenMs_) * 1000);
    return ioctl(Fd(port_), TIOCCBRK) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus SerialSession::Clear() {
    received_.clear();
    answer_.Reset();
    answerAbandoned_ = false;
    if (port_ < 0) {
        return VI_ERROR_CONN_LOST;
    }
    // Input only: commands written but not yet sent out are the caller's and still go.
    return tcflush(Fd(port_), TCIFLUSH) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

std::vector<std::string> PresentSerialPorts() {
    namespace fs = std::filesystem;
    std::vector<std::string> ports;
    std::error_code error;
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("ttyUSB") || name.starts_with("ttyACM") || name.starts_with("ttyS")) {
            found.push_back(entry.path().string());
        }
    }
    for (const auto& entry : fs::directory_iterator("/dev/serial/by-id", error)) {
        found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    for (const std::string& path : found) {
        // /dev/ttyS0..31 always exist as nodes; only those with a port behind them open as terminals.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno != EACCES && errno != EBUSY) {
                continue;
            }
        } else {
            termios tio{};
            const bool terminal = tcgetattr(fd, &tio) == 0;
            ::close(fd);
            if (!terminal) {
                continue;
            }
        }
        ports.push_back("ASRL" + path + "::INSTR");
    }
    return ports;
}
#else
ViStatus SerialSession::Open(const BuiltinVisaOptions& /*options*/, ViAccessMode /*accessMode*/) {
    // Serial ports open exclusively on Windows anyway.
    const std::string path = "\\\\.\\" + Resource().serialPath;
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_ACCESS_DENIED ? VI_ERROR_RSRC_LOCKED : VI_ERROR_RSRC_NFOUND;
    }
    port_ = reinterpret_cast<std::intptr_t>(handle);
    if (!Configure()) {
        Close();
        return VI_ERROR_RSRC_NFOUND;
    }
    return VI_SUCCESS;
}

void SerialSession::Close() {
    if (port_ != -1) {
        CloseHandle(Handle(port_));
        port_ = -1;
    }
    received_.clear();
}

bool SerialSession::Configure() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(Handle(port_), &dcb)) {
        return false;
    }
    dcb.BaudRate = baud_;
    dcb.fBinary = TRUE;
    dcb.ByteSize = static_cast<BYTE>(dataBits_);
    dcb.fParity = parity_ != VI_ASRL_PAR_NONE;
    dcb.Parity = parity_ == VI_ASRL_PAR_ODD     ? ODDPARITY
                 : parity_ == VI_ASRL_PAR_EVEN  ? EVENPARITY
                 : parity_ == VI_ASRL_PAR_MARK  ? MARKPARITY
                 : parity_ == VI_ASRL_PAR_SPACE ? SPACEPARITY
                                                : NOPARITY;
    dcb.StopBits = stopBits_ == VI_ASRL_STOP_TWO    ? TWOSTOPBITS
                   : stopBits_ == VI_ASRL_STOP_ONE5 ? ONE5STOPBITS
                                                    : ONESTOPBIT;
    dcb.fOutxCtsFlow = flow_ == VI_ASRL_FLOW_RTS_CTS;
    dcb.fRtsControl = flow_ == VI_ASRL_FLOW_RTS_CTS ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = dcb.fInX = flow_ == VI_ASRL_FLOW_XON_XOFF;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fAbortOnError = FALSE;
    return SetCommState(Handle(port_), &dcb) != 0;
}

ViStatus SerialSession::WriteAll(const char* data, std::size_t count, const Deadline& deadline) {
    if (port_ == -1) {
        return VI_ERROR_CONN_LOST;
    }
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = std::max<DWORD>(1, RemainingMs(deadline));
    SetCommTimeouts(Handle(port_), &timeouts);
    while (count > 0) {
        DWORD done = 0;
        if (!WriteFile(Handle(port_), data, static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20)), &done,
                       nullptr)) {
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

ViStatus SerialSession::ReceiveSome(const Deadline& deadline, bool /*waitFirst*/) {
    if (port_ == -1) {
        return VI_ERROR_CONN_LOST;
    }
    while (true) {
        // Returns as soon as a byte is there, or after the rest of the time-out with nothing.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = std::max<DWORD>(1, RemainingMs(deadline));
        SetCommTimeouts(Handle(port_), &timeouts);
        char chunk[SerialChunk];
        DWORD got = 0;
        if (!ReadFile(Handle(port_), chunk, sizeof chunk, &got, nullptr)) {
            return VI_ERROR_CONN_LOST;
        }
        if (got > 0) {
            received_.append(chunk, got);
            return VI_SUCCESS;
        }
        if (Expired(deadline)) {
            return VI_ERROR_TMO;
        }
    }
}

ViStatus SerialSession::SendBreak() {
    if (!SetCommBreak(Handle(port_))) {
        return VI_ERROR_IO;
    }
    Sleep(breakLenMs_);
    return ClearCommBreak(Handle(port_)) ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus SerialSession::Clear() {
    received_.clear();
    answer_.Reset();
    answerAbandoned_ = false;
    if (port_ == -1) {
        return VI_ERROR_CONN_LOST;
    }
    return PurgeComm(Handle(port_), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT)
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
#endif

ViStatus SerialSession::SetAttribute(ViAttr attribute, ViAttrState value) {
    const auto apply = [this](auto& field, auto newValue) {
        const auto old = field;
        field = newValue;
        if (port_ != -1 && !Configure()) {
            field = old;
            Configure();
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return VI_SUCCESS;
    };
    switch (attribute) {
    case VI_ATTR_ASRL_BAUD:
        if (value == 0 || value > 0xFFFFFFFFu) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(baud_, static_cast<ViUInt32>(value));
    case VI_ATTR_ASRL_DATA_BITS:
        if (value < 5 || value > 8) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(dataBits_, static_cast<ViUInt16>(value));
    case VI_ATTR_ASRL_PARITY:
        if (value > VI_ASRL_PAR_SPACE) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(parity_, static_cast<ViUInt16>(value));
    case VI_ATTR_ASRL_STOP_BITS:
        if (value != VI_ASRL_STOP_ONE && value != VI_ASRL_STOP_ONE5 && value != VI_ASRL_STOP_TWO) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(stopBits_, static_cast<ViUInt16>(value));
    case VI_ATTR_ASRL_FLOW_CNTRL:
        if (value > VI_ASRL_FLOW_RTS_CTS) {
            return VI_ERROR_NSUP_ATTR_STATE;
        }
        return apply(flow_, static_cast<ViUInt16>(value));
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
        return value == VI_STATE_ASSERTED ? SendBreak() : VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY:
        return VI_ERROR_NSUP_ATTR;
    default:
        return BuiltinSession::SetAttribute(attribute, value);
    }
}

ViStatus SerialSession::GetAttribute(ViAttr attribute, ViAttrState& value) const {
    switch (attribute) {
    case VI_ATTR_ASRL_BAUD:
        value = baud_;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_DATA_BITS:
        value = dataBits_;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_PARITY:
        value = parity_;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_STOP_BITS:
        value = stopBits_;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_FLOW_CNTRL:
        value = flow_;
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
    ViStatus status = WriteAll(data, count, deadline);
    if (status < 0) {
        return status;
    }
    written = count;
    if (sendEnd_ && endOut_ == VI_ASRL_END_TERMCHAR && (count == 0 || data[count - 1] != termChar_)) {
        status = WriteAll(&termChar_, 1, deadline);
    } else if (sendEnd_ && endOut_ == VI_ASRL_END_BREAK) {
        status = SendBreak();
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
        const ViStatus status = ReceiveSome(deadline, firstWait);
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
