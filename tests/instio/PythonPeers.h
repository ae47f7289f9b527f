// The Python peers of tests/instio/peers, instruments written apart from ZEP: a HiSLIP server (in
// overlapped mode, or synchronized) and a serial instrument on a pseudo-terminal.
#pragma once

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace zep::test {

// Starts the peer and gives the VISA resource that reaches it; empty, with why set, when it did
// not start or did not name its port.
inline std::string StartPythonPeer(ChildProcess& peer, bool hislip, bool synchronized, std::string& why) {
    std::vector<std::string> command{
        "/usr/bin/python3", std::string(ZEP_PEERS_DIR) + (hislip ? "/hislip_peer.py" : "/serial_peer.py")};
    if (synchronized) command.push_back("--synchronized");
    if (!peer.Start(command)) {
        why = peer.Error();
        return {};
    }
    const auto announced = [](const std::string& out) { return out.find('\n') != std::string::npos; };
    if (!peer.WaitForStdout(announced, 20000) || peer.Stdout().rfind("PORT ", 0) != 0) {
        why = "the peer named no port: " + peer.Stdout() + peer.Stderr();
        return {};
    }
    const std::string out = peer.Stdout();
    const std::string where = out.substr(5, out.find('\n') - 5);
    return hislip ? "TCPIP::127.0.0.1::hislip0," + where + "::INSTR" : "ASRL" + where + "::INSTR";
}

} // namespace zep::test
