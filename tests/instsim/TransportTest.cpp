// zep-instsim as a process, reached through real loopback sockets: raw sockets, VXI-11, portmapper.
#include "InstsimClient.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>

namespace zep::test {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock, truncated, so 399.9 ms counts as 399; the stall tests
// allow for that by checking one below the stall.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const std::string Bench = std::string(ZEP_EXAMPLES_DIR) + "/instsim/RFBench.ZEP_BENCH";

// Every server gets a 60-second lifetime bound and a portmapper on port 0, and the tests read the
// port actually used back through PortmapPort().
std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--max-seconds", "60", "--portmap-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Opens the file for truncation, so a second call with the same name replaces the earlier text.
std::string WriteTemp(const std::string& name, const std::string& text) {
    std::string path = testing::TempDir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// Starts one simulator for the whole suite from the RFBench file, so every InstsimBench test
// shares its instruments and status. Each test therefore opens its own connections and links, and
// leaves behind no lock or stall that would affect the next test.
class InstsimBench : public testing::Test {
  protected:
    // The server is created before the first test of the suite and deleted after the last; a
    // failed start shows up as Ready() false in the first test rather than as a crash here.
    static void SetUpTestSuite() { server = new InstsimProcess(Args({"--config", Bench}), 8); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static InstsimProcess* server;
};
// The out-of-class definition the static member needs; it stays null outside the suite's lifetime.
InstsimProcess* InstsimBench::server = nullptr;

TEST_F(InstsimBench, PrintsReadyAndOneLinePerResource) {
    ASSERT_TRUE(server->Ready());
    const auto& lines = server->Resources();
    // Per instrument: raw socket, VXI-11, HiSLIP (one listener for all).
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1], "TCPIP0::127.0.0.1::inst0::INSTR\tVeltmark,SMG,100245/003,2.10.4");
    EXPECT_EQ(lines[0], "TCPIP0::127.0.0.1::" + std::to_string(server->RawPort(0)) +
                            "::SOCKET\tVeltmark,SMG,100245/003,2.10.4");
    const std::size_t comma = lines[2].find(',');
    ASSERT_NE(comma, std::string::npos) << lines[2];
    // The HiSLIP port is not known in advance, so it is cut from between the comma and "::INSTR".
    // For example, "...::hislip0,4880::INSTR..." yields "4880", and the next instrument must then
    // show the same port.
    const std::string hislipPort = lines[2].substr(comma + 1, lines[2].find("::INSTR") - comma - 1);
    EXPECT_EQ(lines[2],
              "TCPIP0::127.0.0.1::hislip0," + hislipPort + "::INSTR\tVeltmark,SMG,100245/003,2.10.4");
    EXPECT_EQ(lines[4], "TCPIP0::127.0.0.1::inst1::INSTR\tVeltmark,FSA,101877/012,4.30.1");
    EXPECT_EQ(lines[5],
              "TCPIP0::127.0.0.1::hislip1," + hislipPort + "::INSTR\tVeltmark,FSA,101877/012,4.30.1");
    EXPECT_GT(server->CorePort(), 0);
    EXPECT_GT(server->PortmapPort(), 0);
}

TEST_F(InstsimBench, RawSocketAnswersLineByLine) {
    TcpClient client(server->RawPort(1));
    ASSERT_TRUE(client.Connected());
    client.Send("*IDN?\n*OPT?\r\n:SENS:FREQ:SPAN 2e6;SPAN?\n");
    EXPECT_EQ(client.ReadLine(), "Veltmark,FSA,101877/012,4.30.1\n");
    EXPECT_EQ(client.ReadLine(), "B4,B25,K7\n");
    EXPECT_EQ(client.ReadLine(), "2000000\n");
    client.Send(":TRAC:DATA:BLOC?\n");
    // The block header "#41001" gives 4 length digits and a length of 1001. The 1002 bytes read
    // next are those 1001 data bytes plus the closing line feed.
    EXPECT_EQ(client.ReadBytes(6), "#41001");
    auto data = client.ReadBytes(1002);
    ASSERT_TRUE(data);
    EXPECT_EQ(static_cast<unsigned char>((*data)[255]), 255);
    EXPECT_EQ(data->back(), '\n');
}

TEST_F(InstsimBench, RawSocketServiceRequestAfterOpc) {
    TcpClient client(server->RawPort(2));
    // *ESE 1 routes the operation-complete bit into ESB, and *SRE 32 routes ESB into a service
    // request. So once :INIT completes, the status byte becomes 32 (ESB) + 64 (RQS) = 96, while
    // the immediate *STB? still sees 0.
    client.Send("*CLS\n*ESE 1\n*SRE 32\n:INIT;*OPC\n*STB?\n");
    EXPECT_EQ(client.ReadLine(), "0\n") << ":INIT of the power sensor takes 40 ms";
    std::string stb;
    // Polled through WaitFor, because the 40 ms measurement finishes at an unknown moment after
    // the first poll.
    EXPECT_TRUE(WaitFor([&] {
        client.Send("*STB?\n");
        stb = client.ReadLine().value_or("");
        return stb == "96\n";
    })) << "last status byte "
        << stb;
    client.Send("*ESR?;*STB?\n");
    // *ESR? returns the OPC bit and clears the event register. ESB and the service request then
    // fall away, so the *STB? in the same message reads 0.
    EXPECT_EQ(client.ReadLine(), "1;0\n");
}

TEST_F(InstsimBench, DemoBenchReceiversMeasureTheGenerator) {
    TcpClient generator(server->RawPort(0)), analyser(server->RawPort(1)), sensor(server->RawPort(2));
    generator.Send(":FREQ 1000000000;:POW -10;:OUTP ON;*OPC?\n");
    EXPECT_EQ(generator.ReadLine(), "1\n");
    sensor.Send(":READ?\n");
    EXPECT_NEAR(std::stod(sensor.ReadLine().value_or("0")), -10.05, 0.021);
    analyser.Send(":FREQ:CENT 1000000000;:INIT;*WAI;:CALC:MARK:MAX;:CALC:MARK:Y?\n");
    EXPECT_NEAR(std::stod(analyser.ReadLine().value_or("0")), -10.8, 0.051);
    analyser.Send(":FREQ:CENT 2000000000;:INIT;*WAI;:CALC:MARK:MAX;:CALC:MARK:Y?\n");
    EXPECT_NEAR(std::stod(analyser.ReadLine().value_or("0")), -52.8, 0.051);
    generator.Send(":OUTP OFF;*OPC?\n");
    EXPECT_EQ(generator.ReadLine(), "1\n");
    sensor.Send(":READ?\n");
    EXPECT_NEAR(std::stod(sensor.ReadLine().value_or("0")), -95, 0.021);
}

TEST_F(InstsimBench, ClientThatReadsNothingDoesNotHoldUpOthers) {
    TcpClient hog(server->RawPort(1));
    std::string flood;
    for (int i = 0; i < 2000; ++i)
        flood += ":TRAC:DATA:BLOC?\n";
    // Roughly 2000 blocks of about 1 KB each. The hog never reads them, so its answers pile up on
    // that one connection while the second client on the same instrument must still be answered.
    hog.Send(flood); // 2 MB of answers it never reads
    TcpClient other(server->RawPort(1));
    other.Send("*IDN?\n");
    EXPECT_EQ(other.ReadLine(), "Veltmark,FSA,101877/012,4.30.1\n");
}

TEST_F(InstsimBench, ManyClientsAtOnce) {
    std::vector<std::unique_ptr<TcpClient>> raw;
    std::vector<std::unique_ptr<Vxi11Client>> vxi;
    // One link per VXI-11 client, indexed like raw and vxi. Client i goes to instrument i % 4, so
    // each instrument gets ten raw clients and ten links.
    std::vector<std::uint32_t> links(40);
    for (int i = 0; i < 40; ++i) {
        raw.push_back(std::make_unique<TcpClient>(server->RawPort(static_cast<std::size_t>(i % 4))));
        vxi.push_back(std::make_unique<Vxi11Client>(server->CorePort()));
        ASSERT_EQ(vxi.back()->CreateLink("inst" + std::to_string(i % 4), links[static_cast<std::size_t>(i)]),
                  0u);
    }
    // All 80 requests are sent before any answer is read, so the server has every connection busy
    // at the same time.
    for (auto& client : raw)
        client->Send("*OPT?\n");
    for (int i = 0; i < 40; ++i)
        vxi[static_cast<std::size_t>(i)]->Write(links[static_cast<std::size_t>(i)], "*OPT?\n");
    // Option strings in instrument order, picked by i % 4 just as the ports and link names were.
    const char* options[] = {"B1,B22\n", "B4,B25,K7\n", "0\n", "0\n"};
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(raw[static_cast<std::size_t>(i)]->ReadLine(), options[i % 4]);
        EXPECT_EQ(vxi[static_cast<std::size_t>(i)]->Read(links[static_cast<std::size_t>(i)]).data,
                  options[i % 4]);
    }
}

TEST_F(InstsimBench, Vxi11LinksByIndexAndByName) {
    Vxi11Client client(server->CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(client.CreateLink("inst0", link), 0u);
    EXPECT_EQ(client.Query(link, "*IDN?"), "Veltmark,SMG,100245/003,2.10.4\n");
    ASSERT_EQ(client.CreateLink("PWS", link), 0u);
    EXPECT_EQ(client.Query(link, "*IDN?"), "Veltmark,PWS-Z11,103311/004,1.05\n");
    // An index past the four instruments and an unknown name both fail with VXI-11 error 3.
    EXPECT_EQ(client.CreateLink("inst9", link), 3u) << "device not accessible";
    EXPECT_EQ(client.CreateLink("nothere", link), 3u);
}

TEST_F(InstsimBench, Vxi11ReadHonoursRequestSizeAndTermChar) {
    Vxi11Client client(server->CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(client.CreateLink("fsa", link), 0u);
    // The true flag sets END on the write, so "*IDN?;*OPT?" is one complete message even without a
    // line feed. Its answer is both replies joined by ';' and closed by '\n'.
    ASSERT_EQ(client.Write(link, "*IDN?;*OPT?", true), 0u) << "END ends the message without a line feed";
    // Only 10 bytes are requested, so the read stops on the request count (reason bit 1) and the
    // rest stays queued for the next reads.
    Vxi11Read first = client.Read(link, 10);
    EXPECT_EQ(first.error, 0u);
    EXPECT_EQ(first.reason, 1u) << "request count reached";
    EXPECT_EQ(first.data, "Veltmark,F");
    Vxi11Read rest = client.Read(link, 1000, 2000, ';');
    EXPECT_EQ(rest.reason, 2u) << "stopped at the term character";
    EXPECT_EQ(rest.data, "SA,101877/012,4.30.1;");
    // The remainder ends with the message's line feed, reported as END (reason bit 4).
    Vxi11Read last = client.Read(link, 1000);
    EXPECT_EQ(last.reason, 4u);
    EXPECT_EQ(last.data, "B4,B25,K7\n");
}

TEST_F(InstsimBench, Vxi11ReadWithNothingToAnswerTimesOutAndQueuesMinus420) {
    Vxi11Client client(server->CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(client.CreateLink("inst3", link), 0u);
    // Nothing is queued, so the read waits out its 500 ms I/O timeout, fails with error 15 and
    // leaves -420 in the error queue.
    Vxi11Read read = client.Read(link, 100, 500);
    EXPECT_EQ(read.error, 15u);
    EXPECT_EQ(client.Query(link, "SYST:ERR?"), "-420,\"Query UNTERMINATED\"\n");
    // A query still being measured is waited for within the I/O timeout.
    client.Write(link, ":READ?\n");
    Vxi11Read measured = client.Read(link, 100, 2000);
    EXPECT_EQ(measured.error, 0u);
    EXPECT_EQ(measured.reason, 4u);
    EXPECT_NEAR(std::stod(measured.data), 4.9987, 0.0004001);
}

TEST_F(InstsimBench, Vxi11ServiceRequestAndDeviceClear) {
    Vxi11Client client(server->CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(client.CreateLink("smg", link), 0u);
    client.Write(link, "*CLS\n");
    client.Write(link, "*ESE 1\n");
    client.Write(link, "*SRE 32\n");
    client.Write(link, "*CLS\n");
    client.Write(link, ":SYST:PRES;*OPC\n"); // takes 50 ms
    std::uint32_t stb = 0;
    std::uint32_t error = 0;
    // Every poll clears RQS: the first status byte that is not 0 is the one to look at.
    ASSERT_TRUE(WaitFor([&] { return (error = client.ReadStb(link, stb)) != 0 || stb != 0; }));
    ASSERT_EQ(error, 0u);
    EXPECT_EQ(stb, 96u);
    ASSERT_EQ(client.ReadStb(link, stb), 0u);
    EXPECT_EQ(stb, 32u) << "the poll cleared RQS";
    client.Write(link, "*IDN?\n");
    ASSERT_EQ(client.ReadStb(link, stb), 0u);
    // The *IDN? answer is now queued, so the message-available bit 16 shows in the status byte
    // before anything is read.
    EXPECT_EQ(stb & 16u, 16u) << "MAV";
    EXPECT_EQ(client.Generic(15, link), 0u); // device_clear
    EXPECT_EQ(client.Read(link, 100, 200).error, 15u) << "the answer was cleared";
    EXPECT_EQ(client.Generic(16, link), 0u); // device_remote
    EXPECT_EQ(client.Generic(17, link), 0u); // device_local
    EXPECT_EQ(client.DestroyLink(link), 0u);
    // Once the link is destroyed its identifier no longer names a link, and writes on it fail with
    // error 4.
    EXPECT_EQ(client.Write(link, "*IDN?\n"), 4u) << "invalid link identifier";
}

TEST_F(InstsimBench, Vxi11LockKeepsOtherLinksOut) {
    Vxi11Client owner(server->CorePort()), other(server->CorePort());
    std::uint32_t ownerLink = 0, otherLink = 0;
    // The third argument asks create_link for the device lock. The other client's locked create
    // then fails with 11, while its unlocked create succeeds but cannot write.
    ASSERT_EQ(owner.CreateLink("inst2", ownerLink, true), 0u);
    EXPECT_EQ(other.CreateLink("inst2", otherLink, true), 11u);
    ASSERT_EQ(other.CreateLink("inst2", otherLink), 0u);
    EXPECT_EQ(other.Write(otherLink, "*IDN?\n"), 11u);
    owner.Rpc().Tcp().Close(); // the lock goes with the owner's connection, once the server sees it gone
    std::uint32_t written = 11;
    // Writes keep failing with 11 until the server has handled the owner's close; the first other
    // result ends the wait and must be success.
    EXPECT_TRUE(WaitFor([&] { return (written = other.Write(otherLink, "*IDN?\n")) != 11u; }));
    ASSERT_EQ(written, 0u);
    EXPECT_EQ(other.Read(otherLink).data, "Veltmark,PWS-Z11,103311/004,1.05\n");
}

TEST_F(InstsimBench, PortmapperAnswersOverTcpAndUdp) {
    for (bool udp : {false, true}) {
        // Version 1 of the VXI-11 core program maps to the core port. The unknown version and the
        // unknown program both get port 0, the portmapper's answer for nothing registered.
        EXPECT_EQ(PortmapGetPort(server->PortmapPort(), udp, 0x0607AF, 1),
                  static_cast<std::uint32_t>(server->CorePort()))
            << (udp ? "UDP" : "TCP");
        EXPECT_EQ(PortmapGetPort(server->PortmapPort(), udp, 0x0607AF, 2), 0u) << "no such version";
        EXPECT_EQ(PortmapGetPort(server->PortmapPort(), udp, 100003, 3), 0u) << "no such program";
    }
    // rpcbind version 3 GETADDR answers a universal address, as the C library's RPC clients ask first.
    RpcClient rpcbind(server->PortmapPort());
    // The call is rpcbind program 100000, version 3, procedure 3 (GETADDR). Its arguments are the
    // program, the version, netid "tcp" and empty address and owner strings.
    auto results = rpcbind.Call(
        100000, 3, 3, XdrU32(0x0607AF) + XdrU32(1) + XdrOpaque("tcp") + XdrOpaque("") + XdrOpaque(""));
    ASSERT_TRUE(results);
    std::size_t pos = 0;
    int port = server->CorePort();
    // The universal address puts the port as high byte then low byte after the host. For example,
    // port 1024 gives "127.0.0.1.4.0".
    EXPECT_EQ(ReadOpaque(*results, pos),
              "127.0.0.1." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF));
}

TEST_F(InstsimBench, MalformedRpcAndVanishingClientsAreDroppedNotFatal) {
    {
        TcpClient garbage(server->CorePort());
        garbage.Send(std::string("\x80\x00\x00\x08garbage!", 12));
        EXPECT_TRUE(garbage.ClosedByPeer());
    }
    {
        TcpClient huge(server->CorePort());
        huge.Send(std::string("\xff\xff\xff\xff", 4)); // a 2 GB record
        EXPECT_TRUE(huge.ClosedByPeer());
    }
    {
        RpcClient unknown(server->CorePort());
        // Call yields no value for an error reply. Both refusals must leave the connection open,
        // which the null procedure then shows.
        EXPECT_FALSE(unknown.Call(0x0607AF, 1, 99, "")) << "procedure unavailable";
        EXPECT_FALSE(unknown.Call(123456, 1, 0, "")) << "program unavailable";
        EXPECT_TRUE(unknown.Call(0x0607AF, 1, 0, "")) << "the connection survives both";
    }
    {
        TcpClient vanishing(server->CorePort());
        vanishing.Send(std::string("\x80\x00\x01\x00half", 8)); // then gone mid-record
    }
    {
        // This client leaves with an *OPC? answer still due on its link, so the server must drop
        // that answer along with the closed connection.
        Vxi11Client parked(server->CorePort());
        std::uint32_t link = 0;
        parked.CreateLink("inst0", link);
        parked.Write(link, "*OPC?\n");
        parked.Rpc().Tcp().Close();
    }
    Vxi11Client client(server->CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(client.CreateLink("inst0", link), 0u);
    EXPECT_EQ(client.Query(link, "*IDN?"), "Veltmark,SMG,100245/003,2.10.4\n");
    EXPECT_TRUE(server->Running());
    // At least one of the clients above is logged as a malformed RPC.
    EXPECT_NE(server->Stderr().find("malformed RPC"), std::string::npos);
}

TEST_F(InstsimBench, RandomRpcCallsNeverStopTheServer) {
    // The fixed seed makes the 300 calls the same on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 64), procedure(0, 30);
    std::uint32_t link = 0;
    {
        Vxi11Client vxi(server->CorePort());
        RpcClient& client = vxi.Rpc();
        ASSERT_EQ(vxi.CreateLink("inst0", link), 0u);
        int replies = 0;
        for (int i = 0; i < 300; ++i) {
            // About 200 of every 256 calls carry the real link id and the others a random small
            // id. Random bytes of length 0 to 64 follow.
            std::string args = XdrU32(byte(random) < 200 ? link : static_cast<std::uint32_t>(byte(random)));
            for (int n = length(random); n > 0; --n)
                args += static_cast<char>(byte(random));
            // device_read would wait out a random I/O timeout and device_lock keep the next client out.
            std::uint32_t proc = static_cast<std::uint32_t>(procedure(random));
            // Procedures 12 and 18 are turned into 11, device_write.
            if (proc == 12 || proc == 18) proc = 11;
            // Garbage arguments in a well-formed call are refused with a reply, never with a drop.
            replies += client.Call(0x0607AF, 1, proc, args, 2000).has_value();
        }
        // Only a part of the random procedure numbers name VXI-11 procedures, so at least 50 of
        // the 300 calls are expected to get a reply.
        EXPECT_GT(replies, 50);
        EXPECT_TRUE(client.Call(0x0607AF, 1, 0, "")) << "the connection survived every call";
    }
    Vxi11Client after(server->CorePort());
    ASSERT_EQ(after.CreateLink("inst0", link), 0u);
    EXPECT_EQ(after.Query(link, "*IDN?"), "Veltmark,SMG,100245/003,2.10.4\n");
}

TEST(InstsimFaultInjection, DropAfterClosesBothTransports) {
    // Two messages are allowed per connection, and the third closes it.
    InstsimProcess server(Args({"--drop-after", "2"}), 2);
    ASSERT_TRUE(server.Ready());
    TcpClient raw(server.RawPort(0));
    raw.Send("*IDN?\n*IDN?\n");
    EXPECT_TRUE(raw.ReadLine());
    EXPECT_TRUE(raw.ReadLine());
    raw.Send("*IDN?\n");
    EXPECT_TRUE(raw.ClosedByPeer());

    // The count starts again on the VXI-11 connection: create_link is not counted, the two writes
    // pass, and the third write gets no reply.
    Vxi11Client vxi(server.CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(vxi.CreateLink("inst0", link), 0u);
    EXPECT_EQ(vxi.Write(link, "*CLS\n"), 0u);
    EXPECT_EQ(vxi.Write(link, "*CLS\n"), 0u);
    EXPECT_EQ(vxi.Write(link, "*CLS\n"), 0xFFFFFFFFu) << "no reply: the connection is gone";
    EXPECT_NE(server.Stderr().find("drop-after"), std::string::npos);
}

TEST(InstsimFaultInjection, StallHoldsOnlyTheNamedAnswerBack) {
    // Only messages holding :READ? are held back, so the *IDN? before it is answered at once.
    InstsimProcess server(Args({"--stall", "400", "--fault-header", ":READ?"}), 2);
    TcpClient client(server.RawPort(0));
    client.Send("*IDN?\n");
    EXPECT_EQ(client.ReadLine(), "ZEP,INSTSIM,000000,0.1\n");
    const auto sent = Clock::now();
    client.Send(":READ?\n");
    auto answer = client.ReadLine(30000);
    ASSERT_TRUE(answer);
    // Held back 400 ms from when the server took the query, which was after it was sent (less one
    // tick of the server's millisecond clock).
    EXPECT_GE(MillisecondsSince(sent), 399);
    EXPECT_NEAR(std::stod(*answer), -10, 0.01001);
}

TEST(InstsimFaultInjection, DropAfterWithAHeaderCountsOnlyMessagesHoldingIt) {
    InstsimProcess server(Args({"--drop-after", "1", "--fault-header", ":READ?"}), 2);
    TcpClient client(server.RawPort(0));
    // Of these four messages only one holds :READ?, so with --drop-after 1 all four are answered.
    // The second message holding it closes the connection.
    client.Send("*IDN?\n:READ?\n*IDN?\n*IDN?\n");
    for (int answer = 0; answer < 4; ++answer)
        EXPECT_TRUE(client.ReadLine()) << "answer " << answer;
    client.Send("*IDN?;:READ?\n"); // the second message holding it, as a later unit
    EXPECT_TRUE(client.ClosedByPeer());

    // On VXI-11 *STB? also names device_readstb, which no header-less drop-after counts.
    InstsimProcess stb(Args({"--drop-after", "0", "--fault-header", "*STB?"}), 2);
    Vxi11Client vxi(stb.CorePort());
    std::uint32_t link = 0, value = 0;
    ASSERT_EQ(vxi.CreateLink("inst0", link), 0u);
    EXPECT_EQ(vxi.Query(link, "*IDN?"), "ZEP,INSTSIM,000000,0.1\n");
    // With the count at 0, the *IDN? query passes because it lacks the header, but the first
    // device_readstb is dropped.
    EXPECT_EQ(vxi.ReadStb(link, value), 0xFFFFFFFFu) << "no reply: the connection is gone";
    EXPECT_NE(stb.Stderr().find("connection closed at device_readstb"), std::string::npos) << stb.Stderr();
}

TEST(InstsimFaultInjection, StallOnTheStatusByteHoldsBackDeviceReadstb) {
    InstsimProcess server(Args({"--stall", "1000", "--fault-header", "*STB?"}), 2);
    Vxi11Client client(server.CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(client.CreateLink("inst0", link), 0u);
    // device_readstb (procedure 13) is built by hand to choose the I/O timeout. Its arguments are
    // the link, flags, lock timeout and I/O timeout. SendCall lets the test time the reply itself.
    const auto readStb = [&](std::uint32_t ioTimeout) {
        return client.Rpc().SendCall(0x0607AF, 1, 13,
                                     XdrU32(link) + XdrU32(0) + XdrU32(0) + XdrU32(ioTimeout));
    };
    const auto sent = Clock::now();
    // A 10000 ms I/O timeout outlasts the 1000 ms stall, so the reply arrives late with error 0.
    std::uint32_t xid = readStb(10000);
    auto late = client.Rpc().ReceiveReply(xid, 30000);
    ASSERT_TRUE(late);
    EXPECT_GE(MillisecondsSince(sent), 999) << "held back 1000 ms";
    std::size_t pos = 0;
    EXPECT_EQ(ReadU32(*late, pos), 0u);

    // An I/O timeout shorter than the stall ends the call with the timeout error, and the link serves on.
    xid = readStb(100);
    auto timedOut = client.Rpc().ReceiveReply(xid, 10000);
    ASSERT_TRUE(timedOut);
    pos = 0;
    EXPECT_EQ(ReadU32(*timedOut, pos), 15u);
    EXPECT_EQ(client.Query(link, "*IDN?"), "ZEP,INSTSIM,000000,0.1\n");
}

TEST(InstsimFaultInjection, GarbageAnswersOnOneInstrumentOnly) {
    // A two-instrument bench in which PWS is the second, so its raw port is index 1 and SMG's is
    // index 0.
    std::string bench =
        WriteTemp("garbage.ZEP_BENCH", "INSTRUMENT|" + std::string(ZEP_EXAMPLES_DIR) +
                                           "/instsim/SMG.ZEP_INST\nINSTRUMENT|" +
                                           std::string(ZEP_EXAMPLES_DIR) + "/instsim/PWS.ZEP_INST\n");
    InstsimProcess server(Args({"--config", bench, "--garbage", "--fault-instrument", "pws"}), 4);
    TcpClient good(server.RawPort(0)), bad(server.RawPort(1));
    good.Send("*IDN?\n");
    bad.Send("*IDN?\n");
    EXPECT_EQ(good.ReadLine(), "Veltmark,SMG,100245/003,2.10.4\n");
    auto junk = bad.ReadLine();
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->find("Veltmark"), std::string::npos);
    EXPECT_EQ(junk->back(), '\n');
}

TEST(InstsimFaultInjection, NeverCompleteLeavesTheStatusByteAtZero) {
    InstsimProcess server(Args({"--never-complete"}), 2);
    Vxi11Client client(server.CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(client.CreateLink("inst0", link), 0u);
    // Enables the operation-complete bit through ESB to a service request, so a completed *OPC
    // would set bits 32 and 64 in the status byte.
    client.Write(link, "*CLS;*ESE 1;*SRE 32\n");
    client.Write(link, ":FREQ 2e9;*OPC\n");
    // The server took the message when the write returned; :FREQ takes no time, so an instrument that
    // completes would show ESB and RQS at this poll already.
    std::uint32_t stb = 99;
    ASSERT_EQ(client.ReadStb(link, stb), 0u);
    EXPECT_EQ(stb, 0u);
    client.Write(link, "*OPC?\n");
    // A 300 ms read gets the timeout error 15 because the *OPC? answer is never made.
    EXPECT_EQ(client.Read(link, 100, 300).error, 15u) << "*OPC? never answers";
}

TEST(InstsimFaultInjection, AbortChannelEndsAReadThatWaits) {
    InstsimProcess server(Args({"--never-complete"}), 2);
    Vxi11Client client(server.CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(client.CreateLink("inst0", link), 0u);
    client.Write(link, "*OPC?\n");
    // device_read (procedure 12) is sent without waiting for its reply. The arguments are the
    // link, a request size of 100, an I/O timeout of 60000 ms, then a zero lock timeout, flags and
    // term character. Only the abort can end it within the test.
    std::uint32_t xid = client.Rpc().SendCall(
        0x0607AF, 1, 12, XdrU32(link) + XdrU32(100) + XdrU32(60000) + XdrU32(0) + XdrU32(0) + XdrU32(0));
    RpcClient abort(server.CorePort()); // the abort port create_link reports
    // device_abort (procedure 1 of program 0x0607B0) for the waiting link; the reply of 0 means
    // the abort itself succeeded.
    auto aborted = abort.Call(0x0607B0, 1, 1, XdrU32(link));
    ASSERT_TRUE(aborted);
    EXPECT_EQ(*aborted, XdrU32(0));
    auto read = client.Rpc().ReceiveReply(xid);
    ASSERT_TRUE(read);
    std::size_t pos = 0;
    EXPECT_EQ(ReadU32(*read, pos), 23u) << "the waiting read ends with the abort error";
    std::uint32_t stb = 0;
    EXPECT_EQ(client.ReadStb(link, stb), 0u) << "the link goes on serving";
}

TEST(InstsimCommandLine, TraceLogsMessagesAndAnswers) {
    InstsimProcess server(Args({"--trace"}), 2);
    TcpClient raw(server.RawPort(0));
    raw.Send("*IDN?\n");
    ASSERT_TRUE(raw.ReadLine());
    Vxi11Client vxi(server.CorePort());
    std::uint32_t link = 0;
    ASSERT_EQ(vxi.CreateLink("inst0", link), 0u);
    vxi.Query(link, ":DATA?");
    std::string log = server.Stderr();
    EXPECT_NE(log.find(" <- *IDN?\n"), std::string::npos) << log;
    // The trace writes the answer's line feed as \x0A, so each traced message stays on one log
    // line.
    EXPECT_NE(log.find(" -> ZEP,INSTSIM,000000,0.1\\x0A\n"), std::string::npos) << log;
    // The :DATA? answer over VXI-11 is a block with a 2-digit length of 64. Its bytes are traced
    // in the same escaped form.
    EXPECT_NE(log.find(" -> #264\\x00\\x01"), std::string::npos) << log;
}

TEST(InstsimCommandLine, UsageAndConfigurationErrors) {
    RunResult help = RunInstsim({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: zep-instsim"), std::string::npos);

    RunResult unknown = RunInstsim({"--frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "zep-instsim: unknown option \"--frobnicate\" (see --help)\n");

    std::string broken = WriteTemp("broken.ZEP_INST", "IDN|x\nQUERY|:READ?|nonsense\n");
    RunResult bad = RunInstsim({"--config", broken});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(
        bad.err,
        "zep-instsim: " + broken +
            ":2: answer must start with text, number, list, block, blocktext or measure, not \"nonsense\"\n");

    RunResult missing = RunInstsim({"--config", "/nonexistent/x.ZEP_INST"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "zep-instsim: /nonexistent/x.ZEP_INST: cannot read the file\n");

    // --max-seconds 1 ends the server on its own, so RunInstsim returns with exit code 0 after
    // READY has been printed.
    RunResult bounded = RunInstsim({"--max-seconds", "1", "--portmap-port", "0", "--no-vxi11"});
    EXPECT_EQ(bounded.exitCode, 0);
    EXPECT_EQ(bounded.out.substr(0, 6), "READY\n");
}

} // namespace
} // namespace zep::test
