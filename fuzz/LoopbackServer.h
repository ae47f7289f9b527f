// A TCP server on 127.0.0.1 for the fuzz targets that play an instrument: it listens on a port the
// system gives and hands each connection it accepts, with a receive time-out, to serve on its own
// thread, which lives as long as the fuzzer. serve closes the connection when it is done with it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>

namespace zep::fuzz {

inline uint16_t StartLoopbackServer(int receiveWaitMs, std::function<void(int client)> serve) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0)
        std::abort();
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread([listener, receiveWaitMs, serve = std::move(serve)] {
        while (true) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            timeval wait{0, receiveWaitMs * 1000};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            serve(client);
        }
    }).detach();
    return ntohs(address.sin_port);
}

} // namespace zep::fuzz
