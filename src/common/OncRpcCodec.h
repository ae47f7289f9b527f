// ONC RPC version 2 messages (XDR, AUTH_NONE): the call a client sends and the reply it decodes,
// the same over a TCP stream (VXI-11, with record marking around it) and in a UDP datagram (the
// portmapper broadcast of discovery). The portmapper's GETPORT arguments and result live here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zep {

class XdrWriter {
  public:
    void PutUint(std::uint32_t value);
    void PutInt(std::int32_t value) { PutUint(static_cast<std::uint32_t>(value)); }
    void PutBool(bool value) { PutUint(value ? 1 : 0); }
    // Variable-length opaque data or string: length, bytes, padding to four.
    void PutOpaque(std::string_view bytes);
    const std::string& Bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

class XdrReader {
  public:
    explicit XdrReader(std::string_view bytes) : bytes_(bytes) {}
    // Each getter returns false (and stays failed) when the data run out.
    bool GetUint(std::uint32_t& value);
    bool GetInt(std::int32_t& value);
    bool GetOpaque(std::string& bytes, std::uint32_t maximum);
    std::size_t Position() const { return position_; }

  private:
    std::string_view bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

namespace oncrpc {

// A call message: header with AUTH_NONE credentials and verifier, then the encoded arguments.
std::string EncodeCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                       std::uint32_t procedure, std::string_view arguments);

enum class ReplyStatus {
    Ok,
    Short,       // the message ends before the reply header does
    NotReply,    // a call, or a message type that is neither call nor reply
    WrongXid,    // a reply to another call
    Denied,      // MSG_DENIED; detail: reject_stat
    NotAccepted, // accepted, but accept_stat is not SUCCESS; detail: accept_stat
    Malformed,   // reply_stat neither accepted nor denied; detail: reply_stat
    BadVerifier, // a verifier body longer than the 400 bytes allowed; detail: its length
};

struct Reply {
    ReplyStatus status = ReplyStatus::Short;
    std::uint32_t xid = 0;    // the transaction the message names, when it was read
    std::uint32_t detail = 0; // see ReplyStatus
    std::size_t size = 0;     // bytes in the message
    std::string results;      // Ok: the procedure's results, still encoded

    bool Ok() const { return status == ReplyStatus::Ok; }
    // What was wrong, in words for a message ("a reply to another call (transaction 7, not 9)").
    std::string Error() const;
};

// Decodes a reply message to call xid.
Reply DecodeReply(std::string_view message, std::uint32_t xid);

// GETPORT: the mapping asked for (the port field is ignored by the portmapper), and the port of
// the result; 0 means the program is not registered. nullopt with *error for a broken result.
std::string GetPortArguments(std::uint32_t program, std::uint32_t version, std::uint32_t protocol);
std::optional<std::uint16_t> GetPortResult(std::string_view results, std::string& error);

} // namespace oncrpc
} // namespace zep
