// The access layer over the recording double: call sequences, last status and count, and the call
// log byte for byte.
#include "instio/VISAWrap.h"
#include "instio/visa_record/RecordingVisa.h"

#include "common/TextFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zep {
namespace {

namespace fs = std::filesystem;

// Resource string that SetUp registers with the recording double; Open() and most tests open it,
// and it appears verbatim in the logged viOpen line.
constexpr const char* Resource = "TCPIP::10.0.0.5::INSTR";

// Each test gets a fresh double and wrapper, with the wrapper logging into its own file so the
// byte-for-byte log comparisons see only that test's calls.
class VISAWrapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The file name carries the test name, so tests running side by side in the same temp
        // directory never share a log.
        logFile = fs::path(::testing::TempDir()) /
                  (std::string("VISALog_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                   ".TXT");
        // Logging appends (see LogAppendsToAnExistingFile), so a file left by an earlier run would
        // otherwise prefix every expected log.
        fs::remove(logFile);
        // Both flags must be true for anything to be written; InactiveLogWritesNothing turns each
        // off in turn.
        wrap.ConfigureLog(true, true, logFile);
        instrument = &visa.AddInstrument(Resource);
    }
    // A missing file yields a placeholder text instead of an empty string, so a log comparison
    // fails with a visible reason.
    std::string Log() { return ReadFileBytes(logFile).value_or("<no log file>"); }
    // Opens the session, then deletes the log and clears the double's call list, so a test's
    // expectations start after the three opening calls. The handle is 2 here because the default
    // resource manager takes 1.
    ViSession Open() {
        ViSession session = VI_NULL;
        wrap.OpenSession(Resource, session, 2000);
        fs::remove(logFile);
        visa.ClearCalls();
        return session;
    }

    // Declared before wrap because members are built in declaration order and wrap is constructed
    // from visa.
    RecordingVisa visa;
    VISAWrap wrap{visa};
    RecordingVisa::Instrument* instrument = nullptr;
    fs::path logFile;
};

// Each call is logged as a "> " request line and a "< " result line, both ending in CR LF; the
// timeout goes through as a plain attribute set.
TEST_F(VISAWrapTest, OpenSessionLogsItsThreeCalls) {
    ViSession session = VI_NULL;
    wrap.OpenSession(Resource, session, 2000);
    EXPECT_EQ(session, 2u);
    EXPECT_EQ(Log(), "> viOpenDefaultRM\r\n"
                     "< MasterSession: 1 (Status: 0)\r\n"
                     "> viOpen(1,TCPIP::10.0.0.5::INSTR,0,0)\r\n"
                     "< Handle: 2 (Status: 0)\r\n"
                     "> viSetAttribute(2,VI_ATTR_TMO_VALUE,2000)\r\n"
                     "< Handle: 2 (Status: 0)\r\n");
    EXPECT_EQ(instrument->timeoutMs, 2000u);
}

// The starting value 99 shows the handle is reset to VI_NULL on failure; the timeout is never set,
// so the log stops after viOpen.
TEST_F(VISAWrapTest, AFailedOpenIsLoggedAndReturned) {
    ViSession session = 99;
    EXPECT_EQ(wrap.OpenSession("GPIB0::9::INSTR", session, 2000), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(session, VI_NULL);
    EXPECT_EQ(Log(), "> viOpenDefaultRM\r\n"
                     "< MasterSession: 1 (Status: 0)\r\n"
                     "> viOpen(1,GPIB0::9::INSTR,0,0)\r\n"
                     "< Handle: 0 (Status: -1073807343)\r\n");
}

// A line feed is added only when the text lacks one: "*IDN?" goes out as 6 bytes, "*RST\n" stays
// 5. The log keeps the real line feed inside the quotes, while the double's call record escapes
// it.
TEST_F(VISAWrapTest, WriteAppendsOneLineFeedAndLogsItInsideTheQuotes) {
    const ViSession session = Open();
    wrap.WriteText(session, "*IDN?");
    wrap.WriteText(session, "*RST\n");
    EXPECT_EQ(instrument->written, "*IDN?\n*RST\n");
    // LastCount reflects only the latest call: the 5 bytes of the second write.
    EXPECT_EQ(wrap.LastCount(), 5u);
    EXPECT_EQ(wrap.LastStatus(), VI_SUCCESS);
    EXPECT_EQ(Log(), "> viWrite(2,\"*IDN?\n\",6)\r\n"
                     "< Byte written: 6 (Status: 0)\r\n"
                     "> viWrite(2,\"*RST\n\",5)\r\n"
                     "< Byte written: 5 (Status: 0)\r\n");
}

// On failure the wrapper keeps the error status and reports a count of 0, which the log line shows
// as well.
TEST_F(VISAWrapTest, FailedWriteKeepsItsStatusAndZeroCount) {
    const ViSession session = Open();
    instrument->writeStatus = VI_ERROR_NLISTENERS;
    wrap.WriteText(session, "*IDN?");
    EXPECT_EQ(wrap.LastStatus(), VI_ERROR_NLISTENERS);
    EXPECT_EQ(wrap.LastCount(), 0u);
    EXPECT_EQ(Log(), "> viWrite(2,\"*IDN?\n\",6)\r\n"
                     "< Byte written: 0 (Status: -1073807265)\r\n");
}

// A read of 6 bytes into 20 blanks overwrites only the front; the 14 trailing blanks stay, and the
// log prints all 20 bytes, not just the part read.
TEST_F(VISAWrapTest, ReadFillsTheBufferFrontAndLogsTheWholeBuffer) {
    const ViSession session = Open();
    instrument->reads.push_back("ZEP,1\n");
    std::string buffer(20, ' ');
    wrap.ReadText(session, buffer);
    EXPECT_EQ(buffer, "ZEP,1\n" + std::string(14, ' '));
    EXPECT_EQ(wrap.LastCount(), 6u);
    EXPECT_EQ(Log(), "> viRead(2), Buffer Len:20\r\n"
                     "< Buffer Contents: ZEP,1\n" +
                         std::string(14, ' ') + " (Status: 0)\r\n");
}

// The buffer is not trimmed, so callers cut it to LastCount themselves, as the last check does.
TEST_F(VISAWrapTest, ReadOfHundredBlanksKeepsTheUnfilledTail) {
    const ViSession session = Open();
    instrument->reads.push_back("0123456789");
    std::string buffer(100, ' ');
    wrap.ReadText(session, buffer);
    EXPECT_EQ(buffer.substr(0, 10), "0123456789");
    EXPECT_EQ(buffer.substr(10), std::string(90, ' '));
    EXPECT_EQ(buffer.substr(0, wrap.LastCount()), "0123456789");
}

// QueryText is one write followed by one read whose requested length is the buffer's size, 100
// here.
TEST_F(VISAWrapTest, QueryWritesThenReads) {
    const ViSession session = Open();
    // The responder answers only the exact written bytes, including the added line feed.
    instrument->responder = [](std::string_view written) {
        return written == "*IDN?\n" ? std::string("ZEP,SIM,1,2\n") : std::string();
    };
    std::string buffer(100, ' ');
    wrap.QueryText(session, "*IDN?", buffer);
    EXPECT_EQ(VISAWrap::StripLineEnds(buffer.substr(0, wrap.LastCount())), "ZEP,SIM,1,2");
    EXPECT_EQ(visa.Calls(), (std::vector<std::string>{"viWrite(2,\"*IDN?\\n\",6) -> 0",
                                                      "viRead(2,100) = \"ZEP,SIM,1,2\\n\" -> 0"}));
}

// Sending IFC to VI_NULL fails with the same status the log shows for the unknown session 7 in the
// service-request test.
TEST_F(VISAWrapTest, ClearAndInterfaceClearAreLogged) {
    const ViSession session = Open();
    wrap.ClearDevice(session);
    wrap.SendInterfaceClear(VI_NULL);
    EXPECT_EQ(Log(), "> viClear(2)\r\n"
                     "< Status: 0\r\n"
                     "> viGpibSendIFC(0)\r\n"
                     "< Status: -1073807346\r\n");
}

// These calls reach the double but write no log; the file never reappears after Open removed it.
TEST_F(VISAWrapTest, StatusByteAndTimeoutAreNotLogged) {
    const ViSession session = Open();
    // Status bytes are handed out in order, one per viReadSTB.
    instrument->statusBytes = {0, 0x60};
    ViUInt16 stb = 1;
    wrap.ReadStatusByte(session, stb);
    EXPECT_EQ(stb, 0);
    wrap.ReadStatusByte(session, stb);
    EXPECT_EQ(stb, 0x60);
    // Code 13 becomes 10000 ms, as in the code table below.
    wrap.SetTimeoutCode(session, 13);
    EXPECT_EQ(visa.Calls(), (std::vector<std::string>{
                                "viReadSTB(2) = 0 -> 0",
                                "viReadSTB(2) = 96 -> 0",
                                "viSetAttribute(2,VI_ATTR_TMO_VALUE,10000) -> 0",
                            }));
    EXPECT_FALSE(fs::exists(logFile));
}

// A wait that only timed out is not logged: the command layer waits in 10 ms slices.
TEST_F(VISAWrapTest, ServiceRequestCallsAreLoggedButNotAWaitThatTimedOut) {
    // With no service-request handler the double has no such event, so the first enable fails.
    const ViSession session = Open();
    EXPECT_EQ(wrap.EnableServiceRequests(session), VI_ERROR_INV_EVENT) << "the transport has none";
    // The handler reports a request only on its second call, so the first wait times out and the
    // second succeeds.
    instrument->serviceRequest = [calls = 0](ViUInt32) mutable { return ++calls == 2; };
    EXPECT_EQ(wrap.EnableServiceRequests(session), VI_SUCCESS);
    EXPECT_EQ(wrap.DiscardServiceRequests(session), VI_SUCCESS_QUEUE_EMPTY);
    // This timed-out wait is the one call missing from the log.
    EXPECT_EQ(wrap.WaitForServiceRequest(session, 10), VI_ERROR_TMO);
    EXPECT_EQ(wrap.WaitForServiceRequest(session, 10), VI_SUCCESS);
    // A wait on an unknown handle fails and is logged with "Event: none".
    EXPECT_EQ(wrap.WaitForServiceRequest(7, 10), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(Log(), "> viEnableEvent(2,VI_EVENT_SERVICE_REQ,VI_QUEUE)\r\n"
                     "< Status: -1073807322\r\n"
                     "> viEnableEvent(2,VI_EVENT_SERVICE_REQ,VI_QUEUE)\r\n"
                     "< Status: 0\r\n"
                     "> viDiscardEvents(2,VI_EVENT_SERVICE_REQ,VI_QUEUE)\r\n"
                     "< Status: 1073676292\r\n"
                     "> viWaitOnEvent(2,VI_EVENT_SERVICE_REQ,10)\r\n"
                     "< Event: VI_EVENT_SERVICE_REQ (Status: 0)\r\n"
                     "> viWaitOnEvent(7,VI_EVENT_SERVICE_REQ,10)\r\n"
                     "< Event: none (Status: -1073807346)\r\n");
}

// Code 0 means infinite, codes 1 to 5 all give 1 ms, codes 6 to 17 step through the 1-3-10 series
// up to 1000000 ms, 18 and 25 come back unchanged, and negative codes give 0.
TEST(VISAWrapTimeout, CodeTable) {
    const std::pair<int, ViUInt32> table[] = {
        {0, 0xFFFFFFFF}, {1, 1},     {5, 1},     {6, 3},      {7, 10},     {8, 30},      {9, 100},
        {10, 300},       {11, 1000}, {12, 3000}, {13, 10000}, {14, 30000}, {15, 100000}, {16, 300000},
        {17, 1000000},   {18, 18},   {25, 25},   {-1, 0},     {-32768, 0},
    };
    for (const auto& [code, ms] : table) {
        EXPECT_EQ(VISAWrap::TimeoutCodeMilliseconds(code), ms) << "code " << code;
    }
}

// The placeholder makes no VISA call; it writes a single log line naming the call.
TEST_F(VISAWrapTest, PlaceholderWritesOnlyALogLine) {
    wrap.IbSre(0, 1);
    EXPECT_EQ(Log(), "VISA - NOT IMPLEMENTED (ibsre)\r\n");
    EXPECT_TRUE(visa.Calls().empty());
}

// Each pairing has at least one flag off, and no kind of call, not even a direct LogVisaCall,
// creates the file.
TEST_F(VISAWrapTest, InactiveLogWritesNothing) {
    for (const auto& [debug, visaLog] :
         {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
        wrap.ConfigureLog(debug, visaLog, logFile);
        ViSession session = VI_NULL;
        wrap.OpenSession(Resource, session, 2000);
        wrap.WriteText(session, "*IDN?");
        wrap.ClearDevice(session);
        wrap.IbSre(0, 1);
        wrap.LogVisaCall("line");
        EXPECT_FALSE(fs::exists(logFile));
    }
}

TEST_F(VISAWrapTest, LogAppendsToAnExistingFile) {
    { std::ofstream(logFile, std::ios::binary) << "earlier\r\n"; }
    wrap.LogVisaCall("next");
    EXPECT_EQ(Log(), "earlier\r\nnext\r\n");
}

// "#210" is a header with one count digit 2, then the length digits "10", so 10 data bytes follow.
// They span three term-character reads ("ab\n", then "cd\nefg\n"), and the final "\n" is the
// terminator after the block.
TEST_F(VISAWrapTest, DefiniteBlockIsReadWholeThroughLineFeeds) {
    const ViSession session = Open();
    // As a term-character read hands it out: the data hold line feeds.
    instrument->reads = {"#210ab\n", "cd\nefg\n", "\n"};
    EXPECT_EQ(wrap.ReadDefiniteBlock(session), "ab\ncd\nefg\n");
    EXPECT_GE(wrap.LastStatus(), 0);
    EXPECT_EQ(wrap.LastCount(), 10u);
    // The first read asks for exactly the two header bytes "#2", so it ends with a non-error
    // status that is not plain success.
    EXPECT_EQ(visa.Calls()[0], "viRead(2,2) = \"#2\" -> 1073676294");
    EXPECT_FALSE(fs::exists(logFile));
}

// Each answer is rejected: no '#', a non-digit count digit, and non-digit length characters "a5";
// each returns an empty string and a negative status.
TEST_F(VISAWrapTest, BrokenBlockHeaderIsAnError) {
    const ViSession session = Open();
    for (const char* answer : {"12345\n", "#x12\n", "#2a5hello"}) {
        instrument->reads = {answer};
        EXPECT_EQ(wrap.ReadDefiniteBlock(session), "") << answer;
        EXPECT_LT(wrap.LastStatus(), 0) << answer;
    }
    // With nothing left to read the double times out, and that status is kept.
    instrument->reads.clear();
    EXPECT_EQ(wrap.ReadDefiniteBlock(session), "");
    EXPECT_EQ(wrap.LastStatus(), VI_ERROR_TMO);
}

// Only a trailing run of CR and LF, in any mix, is removed; spaces and inner line feeds stay.
TEST(VISAWrapText, StripLineEnds) {
    EXPECT_EQ(VISAWrap::StripLineEnds("1.5\r\n"), "1.5");
    EXPECT_EQ(VISAWrap::StripLineEnds("a\n\r\n\r"), "a");
    EXPECT_EQ(VISAWrap::StripLineEnds("a \n"), "a ");
    EXPECT_EQ(VISAWrap::StripLineEnds("\r\n"), "");
    EXPECT_EQ(VISAWrap::StripLineEnds("a\nb"), "a\nb");
}

// UTF-8 input becomes one byte per character; characters outside the code page become '?', and
// bytes that are not UTF-8 sequences pass through unchanged.
TEST(VISAWrapText, InstrumentBytesAreSingleByte) {
    EXPECT_EQ(ToInstrumentBytes("FREQ 1MHz"), "FREQ 1MHz");
    EXPECT_EQ(ToInstrumentBytes("\xC2\xB5V"), "\xB5V");   // micro sign
    EXPECT_EQ(ToInstrumentBytes("\xE2\x82\xAC"), "\x80"); // euro sign
    EXPECT_EQ(ToInstrumentBytes("\xE4\xB8\xAD"), "?");    // not in the code page
    EXPECT_EQ(ToInstrumentBytes("\xB5V"), "\xB5V");       // already single-byte
}

} // namespace
} // namespace zep
