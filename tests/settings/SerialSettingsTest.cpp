// The serial ports' lines in the settings file: the line form, a table of malformed lines and what
// is said about each, and the section read, stored whole and stored as changed.
#include "settings/SerialSettings.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

namespace zep {
namespace {

constexpr const char* AppFolder = "/opt/zep";

SerialLine Line(std::uint32_t baud, std::uint16_t bits, SerialParity parity, SerialStopBits stops,
                SerialFlow flow, SerialEnd read = SerialEnd::LF, SerialEnd write = SerialEnd::LF) {
    return SerialLine{baud, bits, parity, stops, flow, read, write};
}

TEST(SerialLineText, ValidLinesReadAndWriteBackInTheirPlainForm) {
    struct Case {
        const char* text;
        SerialLine line;
        const char* written; // the form the program stores
        const char* summary; // the device list's cell
    };
    const Case cases[] = {
        {"9600,8,N,1,none", SerialLine{}, "9600,8,N,1,none", "9600 8N1 none"},
        {"19200,8,N,1,RTS/CTS", Line(19200, 8, SerialParity::None, SerialStopBits::One, SerialFlow::RtsCts),
         "19200,8,N,1,RTS/CTS", "19200 8N1 RTS/CTS"},
        {" 115200 , 7 , e , 1.5 , xon/xoff ",
         Line(115200, 7, SerialParity::Even, SerialStopBits::OneAndHalf, SerialFlow::XonXoff),
         "115200,7,E,1.5,XON/XOFF", "115200 7E1.5 XON/XOFF"},
        {"300,5,odd,2,None", Line(300, 5, SerialParity::Odd, SerialStopBits::Two, SerialFlow::None),
         "300,5,O,2,none", "300 5O2 none"},
        {"1200,6,M,1,none,LF", Line(1200, 6, SerialParity::Mark, SerialStopBits::One, SerialFlow::None),
         "1200,6,M,1,none", "1200 6M1 none"},
        {"4800,8,S,1,none,CR,CR",
         Line(4800, 8, SerialParity::Space, SerialStopBits::One, SerialFlow::None, SerialEnd::CR,
              SerialEnd::CR),
         "4800,8,S,1,none,CR,CR", "4800 8S1 none, read end CR, write end CR"},
        {"9600,8,N,1,none,none,LF",
         Line(9600, 8, SerialParity::None, SerialStopBits::One, SerialFlow::None, SerialEnd::None,
              SerialEnd::LF),
         "9600,8,N,1,none,none,LF", "9600 8N1 none, read end none, write end LF"},
        {"9600,8,N,1,none,CR,none",
         Line(9600, 8, SerialParity::None, SerialStopBits::One, SerialFlow::None, SerialEnd::CR,
              SerialEnd::None),
         "9600,8,N,1,none,CR,none", "9600 8N1 none, read end CR, write end none"},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto line = ParseSerialLine(c.text, &problem);
        ASSERT_TRUE(line) << c.text << ": " << problem;
        EXPECT_EQ(*line, c.line) << c.text;
        EXPECT_EQ(SerialLineText(*line), c.written) << c.text;
        EXPECT_EQ(SerialLineSummary(*line), c.summary) << c.text;
        EXPECT_EQ(ParseSerialLine(SerialLineText(*line)), line) << c.text;
    }
}

TEST(SerialLineText, MalformedLinesNameTheirField) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "1 field; expected baud rate,data bits,parity,stop bits,flow control[,read end[,write end]]"},
        {"9600,8,N,1", "4 fields; expected"},
        {"9600,8,N,1,none,LF,LF,LF", "8 fields; expected"},
        {"fast,8,N,1,none", "field 1 (baud rate) \"fast\" is not a whole number"},
        {"0,8,N,1,none", "field 1 (baud rate) \"0\""},
        {"-9600,8,N,1,none", "field 1 (baud rate) \"-9600\""},
        {"9600.5,8,N,1,none", "field 1 (baud rate) \"9600.5\""},
        {"99999999999,8,N,1,none", "field 1 (baud rate) \"99999999999\""},
        {"9600,9,N,1,none", "field 2 (data bits) \"9\" is not 5, 6, 7 or 8"},
        {"9600,,N,1,none", "field 2 (data bits) \"\""},
        {"9600,8,Q,1,none", "field 3 (parity) \"Q\" is not N, E, O, M or S"},
        {"9600,8,N,3,none", "field 4 (stop bits) \"3\" is not 1, 1.5 or 2"},
        {"9600,8,N,1,DTR/DSR", "field 5 (flow control) \"DTR/DSR\" is not none, XON/XOFF or RTS/CTS"},
        {"9600,8,N,1,none,CRLF", "field 6 (read end) \"CRLF\" is not LF, CR or none"},
        {"9600,8,N,1,none,LF,\\n", "field 7 (write end) \"\\n\" is not LF, CR or none"},
        {"9600,8,N,1,none,CR,LF",
         "read end CR and write end LF differ; a port has one termination character"},
    };
    for (const auto& [text, expected] : cases) {
        std::string problem;
        EXPECT_FALSE(ParseSerialLine(text, &problem)) << text;
        EXPECT_NE(problem.find(expected), std::string::npos) << text << " gave: " << problem;
    }
}

constexpr const char* FileWithPorts = "[TestEnv]\r\n"
                                      "Simulation=0\r\n"
                                      "\r\n"
                                      "[Serial]\r\n"
                                      "; the bench supply\r\n"
                                      "ASRL/dev/ttyUSB0::INSTR=19200,8,N,1,RTS/CTS\r\n"
                                      "ASRL3::INSTR = 9600,8,X,1,none\r\n"
                                      "ASRL/dev/ttyACM0::INSTR=2400, 7,E,2, xon/xoff ,CR,CR\r\n"
                                      "\r\n"
                                      "[Colors]\r\n"
                                      "MainColor=1\r\n";

TEST(SerialPortsFile, SectionReadsEveryLineAndAMalformedOneUsesTheDefaults) {
    const Settings settings = LoadSettings(IniDocument::Parse(FileWithPorts), AppFolder);
    const auto& ports = settings.Serial.Ports;
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].Resource, "ASRL/dev/ttyUSB0::INSTR");
    EXPECT_EQ(ports[0].Line, Line(19200, 8, SerialParity::None, SerialStopBits::One, SerialFlow::RtsCts));
    EXPECT_EQ(ports[1].Line, SerialLine{});
    EXPECT_EQ(ports[1].Text, "9600,8,X,1,none");
    EXPECT_EQ(ports[2].Line, Line(2400, 7, SerialParity::Even, SerialStopBits::Two, SerialFlow::XonXoff,
                                  SerialEnd::CR, SerialEnd::CR));
    // Resources compare as the file compares its keys; a port without a line gets the defaults.
    EXPECT_EQ(settings.Serial.For("asrl/dev/ttyusb0::instr").Baud, 19200u);
    EXPECT_EQ(settings.Serial.For("ASRL/dev/ttyUSB1::INSTR"), SerialLine{});

    const auto problems = SerialPortProblems(settings.Serial);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              "settings [Serial] ASRL3::INSTR=9600,8,X,1,none: field 3 (parity) \"X\" is not N, E, O, "
              "M or S; the port uses the defaults 9600,8,N,1,none");
}

TEST(SerialPortsFile, StoringWritesOnlyTheChangedLinesAndKeepsEveryOtherByte) {
    const IniDocument original = IniDocument::Parse(FileWithPorts);
    const Settings read = LoadSettings(original, AppFolder);

    // Stored whole, as read: nothing changes, the malformed line included.
    IniDocument whole = original;
    SaveSettings(whole, read);
    EXPECT_NE(whole.Serialize().find("ASRL3::INSTR = 9600,8,X,1,none\r\n"), std::string::npos);
    EXPECT_NE(whole.Serialize().find("ASRL/dev/ttyACM0::INSTR=2400, 7,E,2, xon/xoff ,CR,CR\r\n"),
              std::string::npos);

    Settings changed = read;
    SetSerialLine(changed.Serial, "ASRL3::INSTR",
                  Line(38400, 8, SerialParity::Odd, SerialStopBits::One, SerialFlow::None));
    ASSERT_TRUE(RemoveSerialLine(changed.Serial, "ASRL/dev/ttyUSB0::INSTR"));
    SetSerialLine(changed.Serial, "ASRL/dev/pts/7::INSTR", SerialLine{});
    IniDocument file = original;
    SaveChangedSettings(file, read, changed);
    EXPECT_EQ(file.Serialize(), "[TestEnv]\r\n"
                                "Simulation=0\r\n"
                                "\r\n"
                                "[Serial]\r\n"
                                "; the bench supply\r\n"
                                "ASRL3::INSTR = 38400,8,O,1,none\r\n"
                                "ASRL/dev/ttyACM0::INSTR=2400, 7,E,2, xon/xoff ,CR,CR\r\n"
                                "ASRL/dev/pts/7::INSTR=9600,8,N,1,none\r\n"
                                "\r\n"
                                "[Colors]\r\n"
                                "MainColor=1\r\n");
    EXPECT_EQ(LoadSettings(file, AppFolder).Serial, changed.Serial);

    // The whole store of the changed record gives the same lines.
    IniDocument stored = original;
    SaveSettings(stored, changed);
    EXPECT_EQ(LoadSettings(stored, AppFolder).Serial, changed.Serial);
}

TEST(SerialPortsFile, NoLinesNoSection) {
    const Settings defaults = DefaultSettings(AppFolder);
    IniDocument file = IniDocument::Parse("[TestEnv]\nSimulation=1\n");
    Settings changed = defaults;
    changed.Simulation = false;
    SaveChangedSettings(file, defaults, changed);
    SaveSettings(file, changed);
    for (const std::string& name : file.SectionNames())
        EXPECT_NE(name, "Serial");

    // The last line removed leaves the section header, and nothing in it reads as a port.
    Settings one = changed;
    SetSerialLine(one.Serial, "ASRL1::INSTR", SerialLine{});
    SaveChangedSettings(file, changed, one);
    EXPECT_EQ(file.Get("Serial", "ASRL1::INSTR"), "9600,8,N,1,none");
    SaveChangedSettings(file, one, changed);
    EXPECT_TRUE(LoadSettings(file, AppFolder).Serial.Ports.empty());
}

} // namespace
} // namespace zep
