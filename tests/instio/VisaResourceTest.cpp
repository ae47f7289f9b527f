// Resource strings read as a VISA library reads them.
#include "instio/VisaResource.h"

#include <gtest/gtest.h>

namespace zep {
namespace {

// One input string and the canonical name expected after parsing it.
struct ParseCase {
    const char* text;
    const char* canonical; // nullptr: not a resource string
};

TEST(VisaResource, ParsesTheFormsTheSystemUses) {
    const ParseCase cases[] = {
        {"TCPIP::192.168.1.5::INSTR", "TCPIP0::192.168.1.5::inst0::INSTR"},
        {"tcpip0::scope7::inst1::instr", "TCPIP0::scope7::inst1::INSTR"},
        {"TCPIP3::host::gpib0,5::INSTR", "TCPIP3::host::gpib0,5::INSTR"},
        {"TCPIP::host", "TCPIP0::host::inst0::INSTR"},
        {"TCPIP::localhost::5025::SOCKET", "TCPIP0::localhost::5025::SOCKET"},
        {"Tcpip1::127.0.0.1::5025::socket", "TCPIP1::127.0.0.1::5025::SOCKET"},
        {"TCPIP::[::1]::5025::SOCKET", "TCPIP0::[::1]::5025::SOCKET"},
        {"GPIB0::20::INSTR", "GPIB0::20::INSTR"},
        {"gpib::7", "GPIB0::7::INSTR"},
        {"GPIB1::3::96::INSTR", "GPIB1::3::96::INSTR"},
        {"GPIB0::INTFC", "GPIB0::INTFC"},
        {"VMIB::10.0.0.2::INSTR", "VMIB0::10.0.0.2::INSTR"},
        {"visa://lab7/GPIB0::5::INSTR", "visa://lab7/GPIB0::5::INSTR"},
        {"VISA://lab7:3537/TCPIP::h::INSTR", "visa://lab7:3537/TCPIP0::h::inst0::INSTR"},
        {"GPIB-VXI0::8::INSTR", "GPIB-VXI0::8::INSTR"},
        {"USB0::0x1234::0x5678::SN42::INSTR", "USB0::0x1234::0x5678::SN42::INSTR"},
        {"ASRL1::INSTR", "ASRL1::INSTR"},
        {"ASRL/dev/ttyUSB0::INSTR", "ASRL/dev/ttyUSB0::INSTR"},
        {"asrl/dev/serial/by-id/usb-Maker_PSU-if00::instr",
         "ASRL/dev/serial/by-id/usb-Maker_PSU-if00::INSTR"},
        {"TCPIP::10.0.0.7::hislip0::INSTR", "TCPIP0::10.0.0.7::hislip0::INSTR"},
        {"tcpip1::h::HiSLIP2,4881::instr", "TCPIP1::h::HiSLIP2,4881::INSTR"},
        {"TCPIP::h::hislip0,4880::INSTR", "TCPIP0::h::hislip0::INSTR"},
        // Not resource strings:
        {"ASRL::INSTR", nullptr},
        {"ASRLCOM0::INSTR", nullptr},
        {"TCPIP::h::hislip::INSTR", nullptr},
        {"TCPIP::h::hislipX::INSTR", nullptr},
        {"TCPIP::h::hislip0,0::INSTR", nullptr},
        {"TCPIP::h::hislip0,99999::INSTR", nullptr},
        {"", nullptr},
        {"LAN::10.0.0.2::INSTR", nullptr},
        {"GPIB0::?*::INSTR", nullptr},
        {"GPIB0::::INSTR", nullptr},
        {"GPIB0::31::INSTR", nullptr},
        {"TCPIP::host::0::SOCKET", nullptr},
        {"TCPIP::host::70000::SOCKET", nullptr},
        {"TCPIP::host::SOCKET", nullptr},
        {"TCPIP::::INSTR", nullptr},
        {"TCPIPX::host::INSTR", nullptr},
        {"visa:///GPIB0::5::INSTR", nullptr},
    };
    // ASSERT ends the test at the first valid string that fails to parse, since the next line
    // dereferences the result.
    for (const auto& c : cases) {
        const auto parsed = ParseVisaResource(c.text);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        } else {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(CanonicalResourceName(*parsed), c.canonical) << c.text;
        }
    }
}

// IPv6 brackets are stripped from the stored host, and the board, host, port and remote server are
// kept in separate fields.
TEST(VisaResource, KeepsHostPortAndServerApart) {
    const auto socket = ParseVisaResource("TCPIP2::[fe80::1]::5025::SOCKET");
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->board, 2);
    EXPECT_EQ(socket->host, "fe80::1");
    EXPECT_EQ(socket->port, 5025);

    const auto remote = ParseVisaResource("visa://lab7/TCPIP::10.1.2.3::INSTR");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->remoteServer, "lab7");
    EXPECT_EQ(remote->host, "10.1.2.3");
    EXPECT_EQ(remote->lanDevice, "inst0");
}

// The HiSLIP device keeps its full "hislip3" name with the port split off; without a port, 4880 is
// filled in.
TEST(VisaResource, HislipAndSerialKeepTheirAddresses) {
    const auto hislip = ParseVisaResource("TCPIP::10.0.0.7::hislip3,5000::INSTR");
    ASSERT_TRUE(hislip);
    EXPECT_TRUE(hislip->hislip);
    EXPECT_EQ(hislip->lanDevice, "hislip3") << "the sub-address the server is sent";
    EXPECT_EQ(hislip->port, 5000);
    EXPECT_EQ(ParseVisaResource("TCPIP::h::hislip0::INSTR")->port, 4880);
    EXPECT_FALSE(ParseVisaResource("TCPIP::h::inst0::INSTR")->hislip);

    EXPECT_EQ(ParseVisaResource("ASRL/dev/ttyACM1::INSTR")->serialPath, "/dev/ttyACM1");
    // Numbered serial ports map by board: 3 becomes COM3 on Windows and /dev/ttyS2 elsewhere, one
    // lower.
    const auto numbered = ParseVisaResource("ASRL3::INSTR");
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->board, 3);
#ifdef _WIN32
    EXPECT_EQ(numbered->serialPath, "COM3");
#else
    EXPECT_EQ(numbered->serialPath, "/dev/ttyS2");
#endif
}

} // namespace
} // namespace zep
