// ONC RPC calls over one TCP connection, as VXI-11 and the portmapper speak it: the messages come
// from the shared codec, the record marking that frames them on a stream is done here.
#pragma once

#include "common/OncRpcCodec.h"
#include "instio/visa_builtin/TcpConnection.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zep {

enum class RpcResult { Ok, Timeout, ConnectionLost, Refused, ProtocolError };

class RpcClient {
  public:
    RpcClient(std::uint32_t program, std::uint32_t version) : program_(program), version_(version) {}

    NetResult Connect(const std::string& host, std::uint16_t port, Deadline deadline);
    bool IsOpen() const { return connection_.IsOpen(); }
    void Close() { connection_.Close(); }

    // Sends one call and waits for its reply; replies to earlier calls that timed out are skipped.
    RpcResult Call(std::uint32_t procedure, std::string_view arguments, Deadline deadline,
                   std::string& results);

  private:
    RpcResult ReceiveRecord(Deadline deadline, std::string& record);
    // Receives until pending_ holds at least size bytes.
    RpcResult ReceivePending(std::size_t size, Deadline deadline);

    TcpConnection connection_;
    std::uint32_t program_;
    std::uint32_t version_;
    std::uint32_t nextXid_ = 0x5A450001;
    std::string pending_; // bytes received beyond the last record
};

// Asks the portmapper on host:portmapperPort for the TCP port of program/version; 0 when it has none.
RpcResult PortmapperGetPort(const std::string& host, std::uint16_t portmapperPort, std::uint32_t program,
                            std::uint32_t version, Deadline deadline, std::uint16_t& port);

} // namespace zep
