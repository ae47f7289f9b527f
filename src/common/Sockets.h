// The few socket calls that differ between Winsock and POSIX, so one loop serves both. Include it in
// source files only: on Windows it brings in the system headers and their macros.
#pragma once

#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// The system's A/W switch macros would rename the host's functions of the same names.
#undef MessageBox
#undef min
#undef max
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zep::net {

#ifdef _WIN32
// Socket handles are kept as int: Winsock's are small kernel handle values, and INVALID_SOCKET
// becomes -1 like a failed POSIX call.
inline constexpr int NoSignal = 0;

// Winsock needs starting once per process; every opener calls this first.
inline void StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
inline int LastError() {
    return WSAGetLastError();
}
inline bool WouldBlock(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
inline bool Interrupted(int error) {
    return error == WSAEINTR;
}
inline bool OutOfDescriptors(int error) {
    return error == WSAEMFILE || error == WSAENOBUFS;
}
inline std::string ErrorText(int error) {
    char text[512] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string result(text, length);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? "socket error " + std::to_string(error) : result;
}
inline int OpenSocket(int family, int type, int protocol = 0) {
    StartSockets();
    const SOCKET s = ::socket(family, type, protocol);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline void CloseSocket(int fd) {
    if (fd >= 0) ::closesocket(static_cast<SOCKET>(fd));
}
inline bool SetNonBlocking(int fd) {
    u_long on = 1;
    return ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on) == 0;
}
inline int AcceptSocket(int listener, sockaddr* address, socklen_t* length, bool nonBlocking = true) {
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), address, length);
    if (s == INVALID_SOCKET) return -1;
    if (nonBlocking) SetNonBlocking(static_cast<int>(s));
    return static_cast<int>(s);
}
inline int Poll(pollfd* fds, size_t count, int timeoutMs) {
    for (size_t i = 0; i < count; ++i)
        fds[i].revents = 0;
    return ::WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}
inline int SetOption(int fd, int level, int name, int value) {
    return ::setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(&value),
                        sizeof value);
}
inline pollfd PollEntry(int fd, short events) {
    return pollfd{static_cast<SOCKET>(fd), events, 0};
}
#else
inline constexpr int NoSignal = MSG_NOSIGNAL;

inline void StartSockets() {}
inline int LastError() {
    return errno;
}
inline bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}
inline bool Interrupted(int error) {
    return error == EINTR;
}
inline bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}
inline std::string ErrorText(int error) {
    return std::strerror(error);
}
inline int OpenSocket(int family, int type, int protocol = 0) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}
inline void CloseSocket(int fd) {
    if (fd >= 0) ::close(fd);
}
inline bool SetNonBlocking(int fd) {
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK) == 0;
}
inline int AcceptSocket(int listener, sockaddr* address, socklen_t* length, bool nonBlocking = true) {
    return ::accept4(listener, address, length, (nonBlocking ? SOCK_NONBLOCK : 0) | SOCK_CLOEXEC);
}
inline int Poll(pollfd* fds, size_t count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}
inline int SetOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value);
}
inline pollfd PollEntry(int fd, short events) {
    return pollfd{fd, events, 0};
}
#endif

} // namespace zep::net
