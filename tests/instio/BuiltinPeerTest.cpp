// The built-in HiSLIP and serial sessions against independent peers: a HiSLIP server (both modes) and a
// serial instrument on a pseudo-terminal, each a small Python program written from the protocol, not
// from this code. One table of behaviours runs on all three.
#include "ChildProcess.h"
#include "PythonPeers.h"

#include "instio/visa_builtin/BuiltinVisa.h"
#include "instio/visa_builtin/TcpConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace zep {
namespace {

enum class Kind { HislipOverlapped, HislipSynchronized, Serial };

struct Peer {
    const char* name;
    Kind kind;
};

bool IsHislip(Kind kind) {
    return kind != Kind::Serial;
}

class BuiltinPeer : public ::testing::TestWithParam<Peer> {
  protected:
    void SetUp() override {
        const Kind kind = GetParam().kind;
        std::string why;
        resource = test::StartPythonPeer(peer, IsHislip(kind), kind == Kind::HislipSynchronized, why);
        ASSERT_FALSE(resource.empty()) << why;
        ASSERT_EQ(visa.viOpenDefaultRM(manager), VI_SUCCESS);
        ASSERT_EQ(visa.viOpen(manager, resource, VI_NO_LOCK, 0, session), VI_SUCCESS) << resource;
        ASSERT_EQ(visa.viSetAttribute(session, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    }
    void TearDown() override { peer.Stop(1000); }

    ViStatus Write(std::string_view text) {
        ViUInt32 written = 0;
        return visa.viWrite(session, text.data(), static_cast<ViUInt32>(text.size()), written);
    }
    std::pair<ViStatus, std::string> Read(ViUInt32 count = 256) {
        std::string buffer(count, '\0');
        ViUInt32 read = 0;
        const ViStatus status = visa.viRead(session, buffer.data(), count, read);
        buffer.resize(read);
        return {status, buffer};
    }
    bool Hislip() const { return IsHislip(GetParam().kind); }

    test::ChildProcess peer;
    std::string resource;
    BuiltinVisa visa;
    ViSession manager = VI_NULL;
    ViSession session = VI_NULL;
};

TEST_P(BuiltinPeer, QueryIsAnsweredWithItsEnd) {
    ASSERT_EQ(Write("*IDN?\n"), VI_SUCCESS);
    const auto [status, text] = Read();
    // HiSLIP carries END with the last byte; a serial line only has the line feed.
    EXPECT_EQ(status, Hislip() ? VI_SUCCESS : VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(text, Hislip() ? "PEER,HISLIP,0,1\n" : "PEER,SERIAL,0,1\n");
    ViAttrState type = 0;
    EXPECT_EQ(visa.viGetAttribute(session, VI_ATTR_INTF_TYPE, type), VI_SUCCESS);
    EXPECT_EQ(type, Hislip() ? VI_INTF_TCPIP : VI_INTF_ASRL);
}

TEST_P(BuiltinPeer, AnswerReadInPiecesKeepsItsEndForTheLastPiece) {
    ASSERT_EQ(Write("PART?\n"), VI_SUCCESS);
    const auto [first, head] = Read(2);
    EXPECT_EQ(first, VI_SUCCESS_MAX_CNT);
    const auto [rest, tail] = Read();
    EXPECT_EQ(rest, Hislip() ? VI_SUCCESS : VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(head + tail, Hislip() ? "ABCD\n" : "PART?\n");
}

TEST_P(BuiltinPeer, AnswerWithoutEndStopsAtTheTermCharacterOrTimesOut) {
    visa.viSetAttribute(session, VI_ATTR_TMO_VALUE, 300);
    // Off by default on HiSLIP (END ends a read there), on for a serial line.
    EXPECT_EQ(visa.viSetAttribute(session, VI_ATTR_TERMCHAR_EN, 1), VI_SUCCESS);
    ASSERT_EQ(Write("NOEND?\n"), VI_SUCCESS);
    const auto [status, text] = Read();
    if (Hislip()) {
        EXPECT_EQ(status, VI_SUCCESS_TERM_CHAR);
        EXPECT_EQ(text, "xyz\n");
        // Without the term character nothing ends the read but the time-out.
        visa.viSetAttribute(session, VI_ATTR_TERMCHAR_EN, 0);
        ASSERT_EQ(Write("NOEND?\n"), VI_SUCCESS);
        const auto [again, more] = Read();
        EXPECT_EQ(again, VI_ERROR_TMO);
        EXPECT_EQ(more, "xyz\n");
    } else {
        EXPECT_EQ(status, VI_ERROR_TMO);
        EXPECT_EQ(text, "xyz");
    }
}

TEST_P(BuiltinPeer, SilentPeerTimesOutAfterTheTimeOutAndNotBefore) {
    for (const ViUInt32 timeoutMs : {200u, 700u}) {
        visa.viSetAttribute(session, VI_ATTR_TMO_VALUE, timeoutMs);
        ASSERT_EQ(Write("SILENT?\n"), VI_SUCCESS);
        const auto start = Clock::now();
        const auto [status, text] = Read();
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(status, VI_ERROR_TMO);
        EXPECT_TRUE(text.empty());
        EXPECT_GE(elapsed, timeoutMs);
        // Only a hang is caught here; how close to the time-out it ends is measured, not asserted.
        EXPECT_LT(elapsed, timeoutMs + 10000);
        RecordProperty("elapsed_ms_for_" + std::to_string(timeoutMs), static_cast<int>(elapsed));
    }
}

TEST_P(BuiltinPeer, StatusByteComesFromThePeer) {
    // The HiSLIP peer confirms the setting: its asynchronous channel is not ordered with messages.
    const auto setStatusByte = [&](std::string_view command) {
        ASSERT_EQ(Write(command), VI_SUCCESS);
        if (Hislip()) {
            EXPECT_EQ(Read().second, "OK\n");
        }
    };
    setStatusByte("STB 66\n");
    ViUInt16 statusByte = 0;
    EXPECT_EQ(visa.viReadSTB(session, statusByte), VI_SUCCESS);
    EXPECT_EQ(statusByte, 66);
    setStatusByte("STB 0\n");
    EXPECT_EQ(visa.viReadSTB(session, statusByte), VI_SUCCESS);
    EXPECT_EQ(statusByte, 0);
}

TEST_P(BuiltinPeer, DeviceClearDropsAnUnreadAnswer) {
    ASSERT_EQ(Write("PART?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(2).first, VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(visa.viClear(session), VI_SUCCESS);
    if (Hislip()) {
        ASSERT_EQ(Write("CLEARS?\n"), VI_SUCCESS);
        EXPECT_EQ(Read().second, "1\n") << "DeviceClearComplete reached the server";
    } else {
        ASSERT_EQ(Write("ECHO?\n"), VI_SUCCESS);
        EXPECT_EQ(Read().second, "ECHO?\n");
    }
}

TEST_P(BuiltinPeer, PeerThatClosesMidMessageIsALostConnection) {
    ASSERT_EQ(Write("HALF?\n"), VI_SUCCESS);
    const auto [status, text] = Read();
    EXPECT_EQ(status, VI_ERROR_CONN_LOST);
    // HiSLIP hands out nothing of a message that never completed.
    EXPECT_EQ(text, Hislip() ? "" : "abc");
    EXPECT_EQ(Write("*IDN?\n"), VI_ERROR_CONN_LOST);
}

INSTANTIATE_TEST_SUITE_P(Peers, BuiltinPeer,
                         ::testing::Values(Peer{"HislipOverlapped", Kind::HislipOverlapped},
                                           Peer{"HislipSynchronized", Kind::HislipSynchronized},
                                           Peer{"Serial", Kind::Serial}),
                         [](const auto& param) { return std::string(param.param.name); });

// HiSLIP only: what the protocol carries beyond a serial line.
class BuiltinHislipPeer : public BuiltinPeer {};

TEST_P(BuiltinHislipPeer, ServerThatStopsMidMessageTimesOutAndTheRestIsKept) {
    visa.viSetAttribute(session, VI_ATTR_TMO_VALUE, 300);
    ASSERT_EQ(Write("STALLHALF?\n"), VI_SUCCESS);
    const auto [status, text] = Read();
    EXPECT_EQ(status, VI_ERROR_TMO);
    EXPECT_EQ(text, "");
}

TEST_P(BuiltinHislipPeer, FatalErrorClosesTheSession) {
    ASSERT_EQ(Write("FATAL\n"), VI_SUCCESS);
    EXPECT_EQ(Read().first, VI_ERROR_CONN_LOST);
    EXPECT_EQ(Write("*IDN?\n"), VI_ERROR_CONN_LOST);
    ViUInt16 statusByte = 0;
    EXPECT_EQ(visa.viReadSTB(session, statusByte), VI_ERROR_CONN_LOST);
}

// A server that keeps sending messages nobody waits for must not hold a read past its time-out; the
// peer sends the awaited answer only after several seconds of them.
TEST_P(BuiltinHislipPeer, FloodOfUnaskedMessagesEndsAtTheTimeOut) {
    ASSERT_EQ(Write("SRQFLOOD\n"), VI_SUCCESS);
    ASSERT_EQ(Read().second, "OK\n");
    visa.viSetAttribute(session, VI_ATTR_TMO_VALUE, 200);
    ViUInt16 statusByte = 0;
    EXPECT_EQ(visa.viReadSTB(session, statusByte), VI_ERROR_TMO);
    ASSERT_EQ(Write("FLOOD?\n"), VI_SUCCESS);
    EXPECT_EQ(Read().first, VI_ERROR_TMO);
}

TEST_P(BuiltinHislipPeer, ErrorFailsTheReadAndTheSessionGoesOn) {
    ASSERT_EQ(Write("ERROR\n"), VI_SUCCESS);
    EXPECT_EQ(Read().first, VI_ERROR_IO);
    ASSERT_EQ(Write("*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(Read().second, "PEER,HISLIP,0,1\n");
}

TEST_P(BuiltinHislipPeer, UnreadAnswerIsKeptInOverlappedModeAndDroppedInSynchronizedMode) {
    ASSERT_EQ(Write("*IDN?\n"), VI_SUCCESS);
    ASSERT_EQ(Write("ECHO?\n"), VI_SUCCESS);
    ViAttrState overlapped = 2;
    EXPECT_EQ(visa.viGetAttribute(session, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, overlapped), VI_SUCCESS);
    EXPECT_EQ(overlapped == 1, GetParam().kind == Kind::HislipOverlapped);
    if (overlapped == 1) {
        EXPECT_EQ(Read().second, "PEER,HISLIP,0,1\n");
    }
    EXPECT_EQ(Read().second, "ECHO?\n");
}

TEST_P(BuiltinHislipPeer, RmtDeliveredTellsWhetherTheLastAnswerWasReadWhole) {
    ASSERT_EQ(Write("*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(Read().first, VI_SUCCESS);
    ViUInt16 statusByte = 0;
    EXPECT_EQ(visa.viReadSTB(session, statusByte), VI_SUCCESS);
    ASSERT_EQ(Write("RMT?\n"), VI_SUCCESS);
    EXPECT_EQ(Read().second, "1,1\n") << "message and status query after a whole answer";
    ASSERT_EQ(Write("ECHO?\n"), VI_SUCCESS);
    ASSERT_EQ(Write("RMT?\n"), VI_SUCCESS);
    if (GetParam().kind == Kind::HislipOverlapped) {
        EXPECT_EQ(Read().second, "ECHO?\n");
    }
    EXPECT_EQ(Read().second, "0,1\n") << "a message after one whose answer was not read";
    ASSERT_EQ(Write("PART?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(2).first, VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(visa.viReadSTB(session, statusByte), VI_SUCCESS);
    ASSERT_EQ(Write("RMT?\n"), VI_SUCCESS);
    if (GetParam().kind == Kind::HislipOverlapped) {
        EXPECT_EQ(Read().second, "CD\n");
    }
    EXPECT_EQ(Read().second, "0,0\n") << "an answer read in part delivers no RMT";
}

TEST_P(BuiltinHislipPeer, LongMessagesAreSplitAtTheServersMaximumSize) {
    // The peer takes at most 1024 bytes a message: a longer one goes as Data messages and a DataEND.
    const std::string text = std::string(3000, 'x') + "?\n";
    ASSERT_EQ(Write(text), VI_SUCCESS);
    const auto [status, echoed] = Read(4000);
    EXPECT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(echoed, text);
}

// Service requests are VISA events through the queue: none before they are enabled, each taken once,
// and a wait on a session the server ended is a lost connection, not a time-out.
TEST_P(BuiltinHislipPeer, ServiceRequestsAreQueuedEvents) {
    ViEventType type = 0;
    EXPECT_EQ(visa.viWaitOnEvent(session, VI_EVENT_SERVICE_REQ, 0, type), VI_ERROR_NENABLED);
    EXPECT_EQ(visa.viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_HNDLR, 0), VI_ERROR_INV_MECH);
    ASSERT_EQ(visa.viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_QUEUE, 0), VI_SUCCESS);
    EXPECT_EQ(visa.viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_QUEUE, 0), VI_SUCCESS_EVENT_EN);
    EXPECT_EQ(visa.viWaitOnEvent(session, VI_EVENT_SERVICE_REQ, 0, type), VI_ERROR_TMO);
    ASSERT_EQ(Write("SRQ\n"), VI_SUCCESS);
    EXPECT_EQ(visa.viWaitOnEvent(session, VI_EVENT_SERVICE_REQ, 5000, type), VI_SUCCESS);
    EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
    EXPECT_EQ(visa.viWaitOnEvent(session, VI_ALL_ENABLED_EVENTS, 0, type), VI_ERROR_TMO) << "taken once";
    ASSERT_EQ(Write("FATAL\n"), VI_SUCCESS);
    EXPECT_EQ(visa.viWaitOnEvent(session, VI_EVENT_SERVICE_REQ, 5000, type), VI_ERROR_CONN_LOST);
    EXPECT_EQ(visa.viDisableEvent(session, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Peers, BuiltinHislipPeer,
                         ::testing::Values(Peer{"HislipOverlapped", Kind::HislipOverlapped},
                                           Peer{"HislipSynchronized", Kind::HislipSynchronized}),
                         [](const auto& param) { return std::string(param.param.name); });

// Serial only: the line settings reach the terminal.
class BuiltinSerialPeer : public BuiltinPeer {};

TEST_P(BuiltinSerialPeer, LineSettingsReachTheTerminal) {
    ASSERT_EQ(Write("SETTINGS?\n"), VI_SUCCESS);
    EXPECT_EQ(Read().second, "9600,8,N,1,NONE\n") << "the defaults";
    EXPECT_EQ(visa.viSetAttribute(session, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
    EXPECT_EQ(visa.viSetAttribute(session, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
    EXPECT_EQ(visa.viSetAttribute(session, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
    // Some drivers (Linux pseudo-terminals among them) take only 8 data bits without parity: a refusal
    // must say so and leave the value as it was, an acceptance must reach the line.
    const ViStatus bits = visa.viSetAttribute(session, VI_ATTR_ASRL_DATA_BITS, 7);
    const ViStatus parity = visa.viSetAttribute(session, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN);
    for (const ViStatus status : {bits, parity}) {
        EXPECT_TRUE(status == VI_SUCCESS || status == VI_ERROR_NSUP_ATTR_STATE) << VisaStatusText(status);
    }
    ViAttrState value = 0;
    EXPECT_EQ(visa.viGetAttribute(session, VI_ATTR_ASRL_DATA_BITS, value), VI_SUCCESS);
    EXPECT_EQ(value, bits == VI_SUCCESS ? 7u : 8u);
    ASSERT_EQ(Write("SETTINGS?\n"), VI_SUCCESS);
    EXPECT_EQ(Read().second, std::string("19200,") + (bits == VI_SUCCESS ? "7" : "8") + "," +
                                 (parity == VI_SUCCESS ? "E" : "N") + ",2,XON\n");
    // A rate the port cannot take is refused and the port keeps the one it had.
    EXPECT_EQ(visa.viSetAttribute(session, VI_ATTR_ASRL_BAUD, 12345), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(visa.viGetAttribute(session, VI_ATTR_ASRL_BAUD, value), VI_SUCCESS);
    EXPECT_EQ(value, 19200u);
    EXPECT_EQ(visa.viSetAttribute(session, VI_ATTR_ASRL_DATA_BITS, 9), VI_ERROR_NSUP_ATTR_STATE);
    ASSERT_EQ(Write("SETTINGS?\n"), VI_SUCCESS);
    EXPECT_EQ(Read().second.substr(0, 6), "19200,");
}

TEST_P(BuiltinSerialPeer, WriteTerminationAddsTheTermCharacterOnce) {
    EXPECT_EQ(visa.viSetAttribute(session, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    ASSERT_EQ(Write("ECHO?"), VI_SUCCESS);
    EXPECT_EQ(Read().second, "ECHO?\n");
    ASSERT_EQ(Write("ECHO?\n"), VI_SUCCESS);
    EXPECT_EQ(Read().second, "ECHO?\n");
    // A break is sent without disturbing the line.
    EXPECT_EQ(visa.viSetAttribute(session, VI_ATTR_ASRL_BREAK_STATE, VI_STATE_ASSERTED), VI_SUCCESS);
}

// A serial line has no service requests (nor has a raw socket or VXI-11 here): the event is refused,
// so the command layer polls the status byte.
TEST_P(BuiltinSerialPeer, ServiceRequestEventsAreNotSupported) {
    EXPECT_EQ(visa.viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_QUEUE, 0), VI_ERROR_INV_EVENT);
    ViEventType type = 0;
    EXPECT_EQ(visa.viWaitOnEvent(session, VI_EVENT_SERVICE_REQ, 0, type), VI_ERROR_INV_EVENT);
    EXPECT_EQ(visa.viWaitOnEvent(session, VI_ALL_ENABLED_EVENTS, 0, type), VI_ERROR_NENABLED);
}

INSTANTIATE_TEST_SUITE_P(Peers, BuiltinSerialPeer, ::testing::Values(Peer{"Serial", Kind::Serial}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(BuiltinSerial, WhatIsNoTerminalIsNotFound) {
    BuiltinVisa visa;
    ViSession manager = VI_NULL, session = VI_NULL;
    ASSERT_EQ(visa.viOpenDefaultRM(manager), VI_SUCCESS);
    EXPECT_EQ(visa.viOpen(manager, "ASRL/dev/zep-no-such-port::INSTR", VI_NO_LOCK, 0, session),
              VI_ERROR_RSRC_NFOUND);
    const std::string file = testing::TempDir() + "zep_not_a_terminal";
    std::ofstream(file) << "x";
    EXPECT_EQ(visa.viOpen(manager, "ASRL" + file + "::INSTR", VI_NO_LOCK, 0, session), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(session, VI_NULL);
}

TEST(BuiltinHislip, NothingListeningIsNotFound) {
    BuiltinVisaOptions options;
    options.connectTimeoutMs = 1000;
    BuiltinVisa visa(options);
    ViSession manager = VI_NULL, session = VI_NULL;
    ASSERT_EQ(visa.viOpenDefaultRM(manager), VI_SUCCESS);
    // Port 1 on loopback refuses at once.
    EXPECT_EQ(visa.viOpen(manager, "TCPIP::127.0.0.1::hislip0,1::INSTR", VI_NO_LOCK, 0, session),
              VI_ERROR_RSRC_NFOUND);
}

} // namespace
} // namespace zep
