// The ONC RPC codec both the VXI-11 client and the discovery broadcast use: what a call looks like
// on the wire, and every way a reply can be wrong, each with a message that says how.
#include "common/OncRpcCodec.h"
#include "common/LanProtocols.h"

#include <gtest/gtest.h>

namespace zep {
namespace {

// Big-endian words, written out byte by byte so the test does not lean on the codec's writer.
std::string Words(std::initializer_list<std::uint32_t> words) {
    std::string bytes;
    for (const std::uint32_t word : words)
        for (const int shift : {24, 16, 8, 0})
            bytes += static_cast<char>((word >> shift) & 0xFF);
    return bytes;
}

constexpr std::uint32_t Xid = 0x11223344;

TEST(OncRpcCodec, CallCarriesHeaderAuthNoneAndArgumentsAsTheyAre) {
    const std::string call = oncrpc::EncodeCall(
        Xid, protocol::PortmapperProgram, protocol::PortmapperVersion, protocol::PortmapperGetPort,
        oncrpc::GetPortArguments(protocol::Vxi11CoreProgram, 1, protocol::IpProtocolTcp));
    // xid, CALL, RPC version 2, program 100000 version 2 procedure 3, two empty AUTH_NONE, then the
    // mapping asked for: program 0x0607AF version 1, TCP, port 0.
    EXPECT_EQ(call, Words({Xid, 0, 2, 100000, 2, 3, 0, 0, 0, 0, 0x0607AF, 1, 6, 0}));
}

TEST(OncRpcCodec, AcceptedReplyGivesTheResultsAfterAPaddedVerifier) {
    const std::string results = Words({4880, 7});
    const struct {
        std::string verifier; // flavor, length and padded body
    } cases[] = {{Words({0, 0})}, {Words({1, 3}) + std::string("abc\0", 4)}, {Words({1, 8}) + "12345678"}};
    for (const auto& c : cases) {
        const oncrpc::Reply reply =
            oncrpc::DecodeReply(Words({Xid, 1, 0}) + c.verifier + Words({0}) + results, Xid);
        ASSERT_TRUE(reply.Ok()) << reply.Error();
        EXPECT_EQ(reply.results, results);
        EXPECT_EQ(reply.Error(), "");
    }
}

TEST(OncRpcCodec, BrokenRepliesAreNamed) {
    const struct {
        const char* what;
        std::string bytes;
        oncrpc::ReplyStatus status;
        std::string error;
    } cases[] = {
        {"nothing", "", oncrpc::ReplyStatus::Short, "a reply of 0 bytes is cut short before its header ends"},
        {"half a type", Words({Xid}) + std::string(2, '\0'), oncrpc::ReplyStatus::Short,
         "a reply of 6 bytes is cut short before its header ends"},
        {"no reply status", Words({Xid, 1}), oncrpc::ReplyStatus::Short,
         "a reply of 8 bytes is cut short before its header ends"},
        {"verifier cut", Words({Xid, 1, 0, 0, 8}) + "1234", oncrpc::ReplyStatus::Short,
         "a reply of 24 bytes is cut short before its header ends"},
        {"no accept status", Words({Xid, 1, 0, 0, 0}), oncrpc::ReplyStatus::Short,
         "a reply of 20 bytes is cut short before its header ends"},
        {"denied without its reason", Words({Xid, 1, 1}), oncrpc::ReplyStatus::Short,
         "a reply of 12 bytes is cut short before its header ends"},
        {"a call", Words({Xid, 0, 2, 100000}), oncrpc::ReplyStatus::NotReply,
         "a message of type 0 (a call) where a reply belongs"},
        {"another type", Words({Xid, 7, 0}), oncrpc::ReplyStatus::NotReply,
         "a message of type 7 where a reply belongs"},
        {"wrong xid", Words({Xid + 1, 1, 0, 0, 0, 0}), oncrpc::ReplyStatus::WrongXid,
         "a reply to another call (transaction 287454021, not 287454020)"},
        {"version mismatch", Words({Xid, 1, 1, 0, 2, 2}), oncrpc::ReplyStatus::Denied,
         "the call was denied: RPC version mismatch"},
        {"authentication", Words({Xid, 1, 1, 1, 5}), oncrpc::ReplyStatus::Denied,
         "the call was denied: authentication error"},
        {"unknown rejection", Words({Xid, 1, 1, 9}), oncrpc::ReplyStatus::Denied,
         "the call was denied: reject status 9"},
        {"reply status 2", Words({Xid, 1, 2, 0, 0, 0}), oncrpc::ReplyStatus::Malformed,
         "reply status 2 is neither accepted nor denied"},
        {"huge verifier", Words({Xid, 1, 0, 1, 401}) + std::string(404, 'v') + Words({0}),
         oncrpc::ReplyStatus::BadVerifier, "a verifier of 401 bytes, more than the 400 allowed"},
        {"program unavailable", Words({Xid, 1, 0, 0, 0, 1}), oncrpc::ReplyStatus::NotAccepted,
         "the call was not accepted: program unavailable"},
        {"program version", Words({Xid, 1, 0, 0, 0, 2, 1, 1}), oncrpc::ReplyStatus::NotAccepted,
         "the call was not accepted: program version mismatch"},
        {"procedure unavailable", Words({Xid, 1, 0, 0, 0, 3}), oncrpc::ReplyStatus::NotAccepted,
         "the call was not accepted: procedure unavailable"},
        {"garbage arguments", Words({Xid, 1, 0, 0, 0, 4}), oncrpc::ReplyStatus::NotAccepted,
         "the call was not accepted: arguments not decoded"},
        {"system error", Words({Xid, 1, 0, 0, 0, 5}), oncrpc::ReplyStatus::NotAccepted,
         "the call was not accepted: system error"},
        {"unknown accept status", Words({Xid, 1, 0, 0, 0, 6}), oncrpc::ReplyStatus::NotAccepted,
         "the call was not accepted: accept status 6"},
    };
    for (const auto& c : cases) {
        const oncrpc::Reply reply = oncrpc::DecodeReply(c.bytes, Xid);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.Error(), c.error) << c.what;
        EXPECT_EQ(reply.results, "") << c.what;
    }
}

TEST(OncRpcCodec, GetPortResultIsAPortOrSaysWhyNot) {
    const struct {
        std::string results;
        std::optional<std::uint16_t> port;
        std::string error;
    } cases[] = {
        {Words({1024}), 1024, ""},
        {Words({0}), 0, ""}, // not registered: a valid answer
        {Words({65535, 99}), 65535, ""},
        {"", std::nullopt, "the GETPORT reply holds no port"},
        {std::string("\x00\x00\x04", 3), std::nullopt, "the GETPORT reply holds no port"},
        {Words({65536}), std::nullopt, "the GETPORT reply names port 65536"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(oncrpc::GetPortResult(c.results, error), c.port) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace zep
