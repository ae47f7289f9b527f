// Answers over every built-in transport, against the loopback servers (raw socket, VXI-11) and the
// independent peers (HiSLIP in both modes, a serial instrument on a pseudo-terminal): arbitrary blocks
// whose line feeds end nothing, each answer its own after them, and over HiSLIP the status byte of an
// operation that takes its time.
#include "ChildProcess.h"
#include "LoopbackServers.h"
#include "PythonPeers.h"

#include "cli/TerminalHost.h"
#include "ieee/IEEE.h"
#include "instio/visa_builtin/BuiltinVisa.h"
#include "instio/visa_builtin/TcpConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace zep {
namespace {

enum class Link { Socket, Serial, HislipOverlapped, HislipSynchronized, Vxi11 };

struct Transport {
    const char* name;
    Link link;
    bool termChar = false; // reads stop at the term character (a raw socket and a serial line always do)
};

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class TransportAnswers : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        const Link link = GetParam().link;
        BuiltinVisaOptions options;
        if (link == Link::Socket) {
            socketServer = std::make_unique<test::SocketServer>();
            resource = "TCPIP::127.0.0.1::" + std::to_string(socketServer->Port()) + "::SOCKET";
        } else if (link == Link::Vxi11) {
            vxi11Server = std::make_unique<test::Vxi11Server>();
            options.portmapperPort = vxi11Server->PortmapperPort();
            resource = "TCPIP::127.0.0.1::inst0::INSTR";
        } else {
            StartPeer(link);
        }
        visa = std::make_unique<BuiltinVisa>(options);
        ASSERT_EQ(visa->viOpenDefaultRM(manager), VI_SUCCESS);
        ASSERT_EQ(visa->viOpen(manager, resource, VI_NO_LOCK, 0, session), VI_SUCCESS) << resource;
        if (GetParam().termChar) {
            ASSERT_EQ(visa->viSetAttribute(session, VI_ATTR_TERMCHAR_EN, 1), VI_SUCCESS);
        }
    }
    void TearDown() override { peer.Stop(1000); }

    void StartPeer(Link link) {
        std::string why;
        resource = test::StartPythonPeer(peer, link != Link::Serial, link == Link::HislipSynchronized, why);
        ASSERT_FALSE(resource.empty()) << why;
    }

    bool Stream() const { return GetParam().link == Link::Socket || GetParam().link == Link::Serial; }

    ViStatus Write(std::string_view text) {
        ViUInt32 written = 0;
        return visa->viWrite(session, text.data(), static_cast<ViUInt32>(text.size()), written);
    }
    // One answer, read in pieces of at most piece bytes until a read ends it.
    std::pair<ViStatus, std::string> ReadAnswer(ViUInt32 piece = 256) {
        std::string answer;
        ViStatus status = VI_SUCCESS_MAX_CNT;
        for (int reads = 0; status == VI_SUCCESS_MAX_CNT && reads < 1000; ++reads) {
            std::string buffer(piece, '\0');
            ViUInt32 read = 0;
            status = visa->viRead(session, buffer.data(), piece, read);
            answer.append(buffer, 0, read);
        }
        return {status, answer};
    }
    void SetTimeout(ViUInt32 milliseconds) {
        ASSERT_EQ(visa->viSetAttribute(session, VI_ATTR_TMO_VALUE, milliseconds), VI_SUCCESS);
    }

    std::unique_ptr<test::SocketServer> socketServer;
    std::unique_ptr<test::Vxi11Server> vxi11Server;
    test::ChildProcess peer;
    std::string resource;
    std::unique_ptr<BuiltinVisa> visa;
    ViSession manager = VI_NULL;
    ViSession session = VI_NULL;
};

// Every block answer, whole and in pieces of three bytes, then a number query that must get its own
// answer: also after a block that announced more than came (its read times out, and what comes of it
// later is not taken for the next answer).
TEST_P(TransportAnswers, LineFeedsInsideBlocksEndNothingAndTheNextAnswerIsItsOwn) {
    // A raw socket and a serial line end an answer with its line feed, the others with END.
    const ViStatus whole = Stream() ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
    for (const ViUInt32 piece : {256u, 3u}) {
        for (const test::BlockAnswer& row : test::BlockAnswers) {
            if (row.needsEnd && Stream()) {
                continue;
            }
            SCOPED_TRACE(std::string(row.query) + " in pieces of " + std::to_string(piece));
            SetTimeout(300);
            ASSERT_EQ(Write(std::string(row.query) + "\n"), VI_SUCCESS);
            const auto [status, answer] = ReadAnswer(piece);
            const bool finished = std::string_view(row.answer).ends_with('\n');
            EXPECT_EQ(status, finished ? whole : VI_ERROR_TMO);
            EXPECT_EQ(answer, row.answer);
            SetTimeout(5000);
            ASSERT_EQ(Write("NUM?\n"), VI_SUCCESS);
            EXPECT_EQ(ReadAnswer(), std::make_pair(whole, std::string("42\n")));
        }
    }
}

// Through the command layer: a block longer than the answer cap is an error naming the cap, and what
// is left of it is cleared away before the next query.
TEST_P(TransportAnswers, BlockOverTheAnswerCapIsAnErrorAndTheNextQueryGetsItsOwnAnswer) {
    // The loopback socket server serves one connection at a time.
    ASSERT_EQ(visa->viClose(session), VI_SUCCESS);
    VISAWrap wrap(*visa);
    std::FILE* quiet = std::tmpfile();
    cli::TerminalHost host{quiet, quiet, quiet};
    bool stop = false;
    std::vector<AvailableInstrument> instruments(1);
    instruments[0].Resource = resource;
    instruments[0].Session = -1;
    IEEE ieee{host, instruments, stop};
    IEEEOptions options;
    options.MaxAnswerBytes = 64;
    ieee.SetOptions(options);
    ieee.SetWrap(&wrap);
    ASSERT_EQ(ieee.InitInstrument(0), "");

    const QueryResult big = ieee.QueryCommand(0, "BIGBLOCK?");
    EXPECT_FALSE(big.Ok);
    EXPECT_EQ(big.ErrorDetail, "query \"BIGBLOCK?\": answer longer than 64 bytes");
    EXPECT_EQ(ieee.QueryCommand(0, "NUM?").Answer, "42");
    EXPECT_EQ(ieee.QueryCommand(0, "BLOCKLF?").Answer, "#18AB\n7.5\nC");
    EXPECT_EQ(ieee.QueryCommand(0, "NUM?").Answer, "42");
    std::fclose(quiet);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, TransportAnswers,
    ::testing::Values(Transport{"Socket", Link::Socket}, Transport{"Serial", Link::Serial},
                      Transport{"HislipOverlapped", Link::HislipOverlapped},
                      Transport{"HislipSynchronized", Link::HislipSynchronized},
                      Transport{"Vxi11", Link::Vxi11},
                      Transport{"HislipOverlappedTermChar", Link::HislipOverlapped, true},
                      Transport{"Vxi11TermChar", Link::Vxi11, true}),
    [](const auto& param) { return std::string(param.param.name); });

// HiSLIP: the peer checks the message id of every status query (the last message sent in
// synchronized mode, the last response delivered in overlapped mode) and fails the query when it
// is wrong; it sets MAV while the client has not had the last response.
class HislipStatus : public TransportAnswers {};

TEST_P(HislipStatus, StatusByteStaysClearUntilTheOperationCompletes) {
    constexpr long long OperationMs = 300;
    ASSERT_EQ(Write("*CLS;*ESE 1;*SRE 32\n"), VI_SUCCESS);
    ViUInt16 statusByte = 0xFF;
    ASSERT_EQ(visa->viReadSTB(session, statusByte), VI_SUCCESS);
    EXPECT_EQ(statusByte, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto start = Clock::now();
        ASSERT_EQ(Write("OP " + std::to_string(OperationMs) + ";*OPC\n"), VI_SUCCESS);
        ViStatus status = VI_SUCCESS;
        statusByte = 0;
        // Bounded, so a completion that never comes fails the test instead of hanging it.
        while ((status = visa->viReadSTB(session, statusByte)) == VI_SUCCESS && statusByte == 0 &&
               MillisecondsSince(start) < 10000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(status, VI_SUCCESS);
        EXPECT_EQ(statusByte, 0x60) << "event summary and request bits, nothing else";
        EXPECT_GE(MillisecondsSince(start), OperationMs);
        // Reading the event register clears it, and its answer read whole leaves no MAV.
        ASSERT_EQ(Write("*ESR?\n"), VI_SUCCESS);
        EXPECT_EQ(ReadAnswer().second, "1\n");
        ASSERT_EQ(visa->viReadSTB(session, statusByte), VI_SUCCESS);
        EXPECT_EQ(statusByte, 0);
    }
}

TEST_P(HislipStatus, MessageIdsStartAgainAfterADeviceClear) {
    ViUInt16 statusByte = 0xFF;
    EXPECT_EQ(visa->viReadSTB(session, statusByte), VI_SUCCESS) << "before any message";
    ASSERT_EQ(Write("NUM?\n"), VI_SUCCESS);
    ASSERT_EQ(Write("*SRE 0\n"), VI_SUCCESS);
    if (GetParam().link == Link::HislipOverlapped) {
        // The status query may overtake the answer on the other channel: asked until it shows.
        const auto start = Clock::now();
        while (visa->viReadSTB(session, statusByte) == VI_SUCCESS && statusByte == 0 &&
               MillisecondsSince(start) < 10000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(statusByte, 0x10) << "an answer waits to be read";
        EXPECT_EQ(ReadAnswer().second, "42\n");
    }
    EXPECT_EQ(visa->viReadSTB(session, statusByte), VI_SUCCESS);
    EXPECT_EQ(statusByte, 0);
    EXPECT_EQ(visa->viClear(session), VI_SUCCESS);
    EXPECT_EQ(visa->viReadSTB(session, statusByte), VI_SUCCESS) << "after the clear";
    EXPECT_EQ(statusByte, 0);
    ASSERT_EQ(Write("NUM?\n"), VI_SUCCESS);
    EXPECT_EQ(ReadAnswer().second, "42\n");
    EXPECT_EQ(visa->viReadSTB(session, statusByte), VI_SUCCESS);
    EXPECT_EQ(statusByte, 0);
}

// The command layer's wait, whose end is any status byte that is not zero, over both modes: an
// operation's completion is not taken before it completes, and its error queue is read after it.
TEST_P(HislipStatus, CommandLayerWaitsForTheOperation) {
    VISAWrap wrap(*visa);
    std::FILE* quiet = std::tmpfile();
    cli::TerminalHost host{quiet, quiet, quiet};
    bool stop = false;
    std::vector<AvailableInstrument> instruments(1);
    instruments[0].Resource = resource;
    instruments[0].Session = -1;
    IEEE ieee{host, instruments, stop};
    ieee.SetWrap(&wrap);
    ASSERT_EQ(ieee.InitInstrument(0), "");
    for (int round = 0; round < 2; ++round) {
        const CommandOutcome line = ieee.SendCommand(0, "OP 300", CommandSetup{});
        EXPECT_EQ(line.Kind, OutcomeKind::Ok) << line.ErrorDetail;
        EXPECT_EQ(line.ErrorDetail, "0,\"No error\"");
        EXPECT_GE(line.Milliseconds, 300.0);
    }
    EXPECT_EQ(ieee.QueryCommand(0, "NUM?").Answer, "42");
    std::fclose(quiet);
}

INSTANTIATE_TEST_SUITE_P(Modes, HislipStatus,
                         ::testing::Values(Transport{"Overlapped", Link::HislipOverlapped},
                                           Transport{"Synchronized", Link::HislipSynchronized}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zep
