// The serial port on POSIX systems: a terminal device opened non-blocking, its line in termios, reads
// and writes waiting in poll until the deadline.
#include "instio/visa_builtin/SerialDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zep {
namespace {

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

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

int PollTimeoutMs(const Deadline& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000000));
}

} // namespace

SerialDevice::~SerialDevice() {
    Close();
}

ViStatus SerialDevice::Open(const std::string& path, bool exclusive) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY ? VI_ERROR_RSRC_LOCKED : VI_ERROR_RSRC_NFOUND;
    }
    handle_ = fd;
    if (!isatty(fd)) {
        Close();
        return VI_ERROR_RSRC_NFOUND;
    }
    if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Close();
        return VI_ERROR_RSRC_LOCKED;
    }
    return VI_SUCCESS;
}

void SerialDevice::Close() {
    if (handle_ >= 0) {
        ::close(Fd(handle_));
        handle_ = -1;
    }
}

bool SerialDevice::Configure(const Line& line) {
    termios tio{};
    if (tcgetattr(Fd(handle_), &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    speed_t speed{};
    if (!SpeedFor(line.baud, speed)) {
        return false;
    }
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag |= line.dataBits == 5 ? CS5 : line.dataBits == 6 ? CS6 : line.dataBits == 7 ? CS7 : CS8;
    switch (line.parity) {
    case VI_ASRL_PAR_ODD:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case VI_ASRL_PAR_EVEN:
        tio.c_cflag |= PARENB;
        break;
    case VI_ASRL_PAR_MARK:
    case VI_ASRL_PAR_SPACE:
#ifdef CMSPAR
        tio.c_cflag |= PARENB | CMSPAR | (line.parity == VI_ASRL_PAR_MARK ? PARODD : 0);
        break;
#else
        return false;
#endif
    default:
        break;
    }
    if (line.stopBits == VI_ASRL_STOP_TWO) {
        tio.c_cflag |= CSTOPB;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (line.flow == VI_ASRL_FLOW_XON_XOFF) {
        tio.c_iflag |= IXON | IXOFF;
    } else if (line.flow == VI_ASRL_FLOW_RTS_CTS) {
        tio.c_cflag |= CRTSCTS;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(Fd(handle_), TCSANOW, &tio) != 0) {
        return false;
    }
    // tcsetattr succeeds when any part was taken; a driver that ignores the rest (a pseudo-terminal
    // keeps 8 data bits without parity) has refused it, and the caller must hear so.
    termios taken{};
    if (tcgetattr(Fd(handle_), &taken) != 0) {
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

ViStatus SerialDevice::WriteAll(const char* data, std::size_t count, const Deadline& deadline) {
    if (handle_ < 0) {
        return VI_ERROR_CONN_LOST;
    }
    while (count > 0) {
        const ssize_t done = ::write(Fd(handle_), data, count);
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
        pollfd entry{Fd(handle_), POLLOUT, 0};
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

ViStatus SerialDevice::ReceiveSome(std::string& received, const Deadline& deadline, bool waitFirst) {
    if (handle_ < 0) {
        return VI_ERROR_CONN_LOST;
    }
    bool wait = waitFirst;
    while (true) {
        char chunk[ChunkSize];
        if (wait) {
            pollfd entry{Fd(handle_), POLLIN, 0};
            const int ready = ::poll(&entry, 1, PollTimeoutMs(deadline));
            if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // Hung up (a terminal reads 0 bytes then, as it does when nothing came): what arrived
                // before the hang-up is still handed out.
                const ssize_t last = ::read(Fd(handle_), chunk, sizeof chunk);
                if (last > 0) {
                    received.append(chunk, static_cast<std::size_t>(last));
                    return VI_SUCCESS;
                }
                return VI_ERROR_CONN_LOST;
            }
            if (ready == 0 && Expired(deadline)) {
                return VI_ERROR_TMO;
            }
        }
        const ssize_t got = ::read(Fd(handle_), chunk, sizeof chunk);
        if (got > 0) {
            received.append(chunk, static_cast<std::size_t>(got));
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

ViStatus SerialDevice::SendBreak(ViUInt16 lengthMs) {
    // tcsendbreak's duration is the driver's own; the break length is timed here instead.
    if (ioctl(Fd(handle_), TIOCSBRK) != 0) {
        return VI_ERROR_IO;
    }
    ::usleep(static_cast<useconds_t>(lengthMs) * 1000);
    return ioctl(Fd(handle_), TIOCCBRK) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus SerialDevice::DiscardInput() {
    // Input only: commands written but not yet sent out are the caller's and still go.
    return tcflush(Fd(handle_), TCIFLUSH) == 0 ? VI_SUCCESS : VI_ERROR_IO;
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

} // namespace zep
