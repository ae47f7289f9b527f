// The mDNS reader on hand-made messages: compressed names as responders send them, and every kind
// of malformed message named, never read past its end.
#include "discovery/DnsMessage.h"

#include <gtest/gtest.h>

namespace zep::dns {
namespace {

std::string Header(int questions, int answers) {
    return std::string("\x00\x00\x84\x00", 4) + char(0) + char(questions) + char(0) + char(answers) +
           std::string(4, '\0');
}
// "_hislip._tcp.local" at offset 12.
const std::string TypeName = std::string("\x07_hislip\x04_tcp\x05local\x00", 20);

TEST(DnsMessage, ReadsCompressedPtrSrvTxtAndA) {
    std::string m = Header(0, 4) + TypeName + std::string("\x00\x0c\x00\x01\x00\x00\x00\x0a\x00\x06", 10) +
                    std::string("\x03"
                                "smg\xc0\x0c",
                                6); // PTR -> smg._hislip._tcp.local
    m += std::string("\xc0\x2a\x00\x21\x00\x01\x00\x00\x00\x0a\x00\x0d", 12) + // SRV of the PTR target
         std::string("\x00\x00\x00\x00\x13\x10\x04host\xc0\x19", 13);          // port 4880, host.local
    m += std::string("\xc0\x2a\x00\x10\x00\x01\x00\x00\x00\x0a\x00\x0f", 12) + std::string("\x0e"
                                                                                           "device=hislip1",
                                                                                           15);
    m += std::string("\xc0\x42\x00\x01\x00\x01\x00\x00\x00\x0a\x00\x04\x0a\x4d\x00\x02", 16);
    Message message;
    std::string error;
    ASSERT_TRUE(ParseMessage(m, message, error)) << error;
    ASSERT_EQ(message.records.size(), 4U);
    EXPECT_EQ(message.records[0].target, "smg._hislip._tcp.local");
    EXPECT_EQ(message.records[1].name, "smg._hislip._tcp.local");
    EXPECT_EQ(message.records[1].port, 4880);
    EXPECT_EQ(message.records[1].target, "host.local");
    EXPECT_EQ(TxtValue(message.records[2].texts, "DEVICE"), "hislip1");
    EXPECT_EQ(message.records[3].name, "host.local");
    EXPECT_EQ(message.records[3].address, "10.77.0.2");
}

TEST(DnsMessage, MalformedMessagesAreNamed) {
    const std::string rr = std::string("\x00\x0c\x00\x01\x00\x00\x00\x0a", 8);
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {std::string("\x00\x00\x84", 3), "less than a DNS header"},
        {Header(0, 1) + std::string("\xc0\x0c", 2) + rr + std::string("\x00\x02\xc0\x0c", 4),
         "points forward or loops"},
        {Header(0, 1) + std::string("\xc0\x20", 2), "points forward or loops"},
        {Header(0, 1) + std::string("\x3f"
                                    "abc",
                                    4),
         "runs past the end"},
        {Header(0, 1) + std::string("\x80"
                                    "abc",
                                    4),
         "reserved type bits"},
        {Header(0, 1) + TypeName + rr + std::string("\x00\x40\x00", 3), "run past the end of the message"},
        {Header(0, 1) + TypeName + std::string("\x00\x01\x00\x01\x00\x00\x00\x0a\x00\x03\x01\x02\x03", 13),
         "the A record"},
        {Header(0, 1) + TypeName + std::string("\x00\x21\x00\x01\x00\x00\x00\x0a\x00\x02\x00\x00", 12),
         "the SRV record"},
        {Header(0, 1) + TypeName + std::string("\x00\x10\x00\x01\x00\x00\x00\x0a\x00\x02\x05x", 12),
         "the TXT record"},
        {Header(0, 1) + TypeName + std::string("\x00\x0c\x00\x01", 4), "cut short"},
        {Header(1, 0) + TypeName + std::string("\x00", 1), "question 1 is cut short"},
    };
    for (const auto& c : cases) {
        Message message;
        std::string error;
        EXPECT_FALSE(ParseMessage(c.bytes, message, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos)
            << "expected \"" << c.error << "\", got \"" << error << "\"";
    }
}

TEST(DnsMessage, QueryAsksEachTypeOnceWithClassIn) {
    const std::string query = BuildQuery(0x1234, {{"_hislip._tcp.local", TypePtr}});
    EXPECT_EQ(query, std::string("\x12\x34\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + TypeName +
                         std::string("\x00\x0c\x00\x01", 4));
    Message message;
    std::string error;
    ASSERT_TRUE(ParseMessage(query, message, error)) << error;
    EXPECT_FALSE(message.IsResponse());
    ASSERT_EQ(message.questions.size(), 1U);
    EXPECT_EQ(message.questions[0].name, "_hislip._tcp.local");
}

} // namespace
} // namespace zep::dns
