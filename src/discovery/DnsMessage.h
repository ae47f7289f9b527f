// DNS messages as multicast DNS carries them (RFC 1035 wire format, RFC 6762/6763 usage): the
// one-shot queries discovery sends and the records of the answers it reads (PTR, SRV, TXT, A;
// others are skipped). Parsing never trusts a length or a name pointer it has not checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zep::dns {

inline constexpr std::uint16_t TypeA = 1;
inline constexpr std::uint16_t TypePtr = 12;
inline constexpr std::uint16_t TypeTxt = 16;
inline constexpr std::uint16_t TypeAaaa = 28;
inline constexpr std::uint16_t TypeSrv = 33;
inline constexpr std::uint16_t ClassIn = 1;

struct Question {
    std::string name; // dotted, without the final dot ("_hislip._tcp.local")
    std::uint16_t type = 0;
};

struct Record {
    std::string name;
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    std::string target;                               // PTR: the pointed-to name; SRV: the host name
    std::uint16_t priority = 0, weight = 0, port = 0; // SRV
    std::vector<std::string> texts;                   // TXT: the character strings
    std::string address;                              // A: dotted quad
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> records; // answers, authority and additional records, in that order
    bool IsResponse() const { return (flags & 0x8000) != 0; }
};

// A standard query (no flags) with the questions, class IN, unicast-response bit clear: it goes
// from an ephemeral port, so responders answer it by unicast to that port (RFC 6762, 6.7).
std::string BuildQuery(std::uint16_t id, const std::vector<Question>& questions);

// Parses a whole message. False with *error naming what is wrong (a truncated header, a record
// running past the end, a name pointer that points forward or loops, a label over 63 bytes, a
// name over 255, an RDATA whose length does not fit its type).
bool ParseMessage(std::string_view bytes, Message& message, std::string& error);

// The value of "key=value" among TXT strings (key compared without regard to case), empty if none.
std::string TxtValue(const std::vector<std::string>& texts, std::string_view key);

} // namespace zep::dns
