// A serial port's line from the settings reaches a real pseudo-terminal when the command layer or the
// instrument scan opens it: the termios values are read back on the terminal's side, the messages
// the instrument gets end with the line's write end, and a value the port refuses is an error that
// names the resource and the attribute before anything is written.
#include "discovery/VISAScan.h"
#include "ieee/IEEE.h"
#include "instio/visa_builtin/BuiltinVisa.h"
#include "settings/SerialSettings.h"

#include "FakeHost.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace zep {
namespace {

// An instrument on the master side of a pseudo-terminal: it keeps every byte it got, and answers
// "*IDN?" ended by the character it is built with. The test keeps the terminal's own side open to
// read its settings back.
class PtyInstrument {
  public:
    explicit PtyInstrument(char end) : end_(end) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        terminal_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PtyInstrument() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (terminal_ >= 0) ::close(terminal_);
        if (master_ >= 0) ::close(master_);
    }
    bool Ready() const { return terminal_ >= 0; }
    std::string Resource() const { return "ASRL" + path_ + "::INSTR"; }
    termios Settings() const {
        termios tio{};
        tcgetattr(terminal_, &tio);
        return tio;
    }
    // Another program's settings: 300 baud, 2 stop bits, XON/XOFF.
    void Disturb() {
        termios tio = Settings();
        cfsetospeed(&tio, B300);
        cfsetispeed(&tio, B300);
        tio.c_cflag |= CSTOPB;
        tio.c_iflag |= IXON;
        tcsetattr(terminal_, TCSANOW, &tio);
    }
    std::string Received() {
        const std::lock_guard lock(mutex_);
        return received_;
    }
    // Writes on the terminal's own side: the instrument gets it after all that was written before.
    void WriteFromTerminal(std::string_view text) {
        [[maybe_unused]] const ssize_t sent = ::write(terminal_, text.data(), text.size());
    }
    // Waits (bounded) until the bytes received hold text.
    bool WaitFor(std::string_view text) {
        return test::WaitFor([&] { return Received().find(text) != std::string::npos; });
    }

  private:
    void Serve() {
        std::string pending;
        while (!done_) {
            pollfd entry{master_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0 || (entry.revents & POLLIN) == 0) continue;
            char chunk[256];
            const ssize_t got = ::read(master_, chunk, sizeof chunk);
            if (got <= 0) continue;
            {
                const std::lock_guard lock(mutex_);
                received_.append(chunk, static_cast<size_t>(got));
            }
            pending.append(chunk, static_cast<size_t>(got));
            for (size_t at = pending.find(end_); at != std::string::npos; at = pending.find(end_)) {
                const std::string message = pending.substr(0, at);
                pending.erase(0, at + 1);
                const std::string answer = message == "*IDN?"   ? "VELTMARK,SER-1,42,1.0"
                                           : message == "*OPT?" ? "B1"
                                                                : "";
                if (!answer.empty()) {
                    const std::string line = answer + end_;
                    [[maybe_unused]] const ssize_t sent = ::write(master_, line.data(), line.size());
                }
            }
        }
    }

    char end_;
    int master_ = -1;
    int terminal_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::string received_;
};

// A device cache whose one pattern is the resource, on this computer.
class OneResource : public DeviceCache {
  public:
    explicit OneResource(std::string resource) : resource_(std::move(resource)) {}
    std::string ReadValue(std::string_view, std::string_view name) const override {
        return name == "DEVICE1" ? resource_ : name == "SERVER1" ? "localhost" : "";
    }
    bool WriteValue(std::string_view, std::string_view, std::string_view) override { return false; }
    bool DeleteValue(std::string_view, std::string_view) override { return false; }

  private:
    std::string resource_;
};

SerialLine LineOf(const char* text) {
    std::string problem;
    const auto line = ParseSerialLine(text, &problem);
    EXPECT_TRUE(line) << text << ": " << problem;
    return line.value_or(SerialLine{});
}

// What the terminal says of itself, in the settings' words.
std::string TerminalLine(const termios& tio) {
    const std::map<speed_t, int> speeds{{B300, 300}, {B9600, 9600}, {B19200, 19200}, {B115200, 115200}};
    const auto speed = speeds.find(cfgetospeed(&tio));
    std::ostringstream text;
    text << (speed == speeds.end() ? -1 : speed->second) << "," << ((tio.c_cflag & CSIZE) == CS8 ? 8 : 0)
         << ","
         << ((tio.c_cflag & PARENB) == 0   ? "N"
             : (tio.c_cflag & PARODD) != 0 ? "O"
                                           : "E")
         << "," << ((tio.c_cflag & CSTOPB) != 0 ? "2" : "1") << ","
         << ((tio.c_cflag & CRTSCTS) != 0 ? "RTS/CTS"
             : (tio.c_iflag & IXON) != 0  ? "XON/XOFF"
                                          : "none");
    return text.str();
}

struct LineCase {
    const char* name;
    const char* settingsLine; // nullptr: the port has none
    const char* onTerminal;
    char end;
};

const LineCase LineCases[] = {
    {"NoLineGivesTheDefaults", nullptr, "9600,8,N,1,none", '\n'},
    {"RtsCtsTwoStopBits", "19200,8,N,2,RTS/CTS", "19200,8,N,2,RTS/CTS", '\n'},
    {"XonXoffWithCarriageReturns", "115200,8,N,1,XON/XOFF,CR,CR", "115200,8,N,1,XON/XOFF", '\r'},
};

class SerialLineOpen : public ::testing::TestWithParam<LineCase> {
  protected:
    void SetUp() override {
        instrument = std::make_unique<PtyInstrument>(GetParam().end);
        ASSERT_TRUE(instrument->Ready()) << "no pseudo-terminal";
        if (GetParam().settingsLine)
            SetSerialLine(ports, instrument->Resource(), LineOf(GetParam().settingsLine));
        // Something else left the terminal at other settings.
        instrument->Disturb();
    }

    std::unique_ptr<PtyInstrument> instrument;
    SerialPorts ports;
    BuiltinVisa visa;
    test::FakeHost host;
};

TEST_P(SerialLineOpen, CommandLayerPutsTheLineOnThePortBeforeItsFirstMessage) {
    const std::string log = testing::TempDir() + "zep_serial_line_" + GetParam().name + ".log";
    std::filesystem::remove(log);
    VISAWrap wrap(visa);
    wrap.ConfigureLog(true, true, log);
    bool stop = false;
    std::vector<AvailableInstrument> instruments(1);
    instruments[0].Resource = instrument->Resource();
    instruments[0].Session = -1;
    instruments[0].InterfaceKind = 1;
    IEEE ieee(host, instruments, stop);
    ieee.SetWrap(&wrap);
    IEEEOptions options;
    options.Serial = ports;
    ieee.SetOptions(options);

    ASSERT_EQ(ieee.InitInstrument(0), "");
    EXPECT_EQ(TerminalLine(instrument->Settings()), GetParam().onTerminal);
    // The status commands end with the port's write end, once.
    const std::string end(1, GetParam().end);
    ASSERT_TRUE(instrument->WaitFor("*SRE 32" + end)) << instrument->Received();
    EXPECT_EQ(instrument->Received(), "*CLS" + end + "*ESE 1" + end + "*SRE 32" + end);
    const QueryResult idn = ieee.QueryCommand(0, "*IDN?");
    EXPECT_TRUE(idn.Ok) << idn.ErrorDetail;
    EXPECT_EQ(idn.Answer, "VELTMARK,SER-1,42,1.0");

    // The call log has every attribute, and all of them come before the first write.
    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t firstWrite = text.find("> viWrite(");
    for (const char* attribute : {"VI_ATTR_ASRL_BAUD", "VI_ATTR_ASRL_DATA_BITS", "VI_ATTR_ASRL_PARITY",
                                  "VI_ATTR_ASRL_STOP_BITS", "VI_ATTR_ASRL_FLOW_CNTRL", "VI_ATTR_TERMCHAR,",
                                  "VI_ATTR_TERMCHAR_EN", "VI_ATTR_ASRL_END_IN", "VI_ATTR_ASRL_END_OUT"}) {
        const size_t at =
            text.find("> viSetAttribute(" + std::to_string(instruments[0].Session) + "," + attribute);
        EXPECT_NE(at, std::string::npos) << attribute << "\n" << text;
        EXPECT_LT(at, firstWrite) << attribute;
    }
    ieee.CloseInstrument(0);
}

TEST_P(SerialLineOpen, ScanPutsTheLineOnThePortAndFindsTheInstrument) {
    DeviceTable table;
    VISAScan scan(visa, host, table);
    scan.SetSerialPorts(ports);
    const ScanWindowLines lines(scan, host);
    const OneResource cache(instrument->Resource());

    scan.Scan(cache, "key", 2000);
    ASSERT_EQ(scan.DeviceCount(), 1u);
    EXPECT_EQ(scan.IDAnswer(0), "VELTMARK,SER-1,42,1.0");
    EXPECT_EQ(instrument->Received().substr(0, 6), "*IDN?" + std::string(1, GetParam().end));
    EXPECT_EQ(TerminalLine(instrument->Settings()), GetParam().onTerminal);
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialLineOpen, ::testing::ValuesIn(LineCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Values a pseudo-terminal cannot take: a rate termios has no name for, and 7 data bits with parity
// (the terminal keeps 8 without). Each is an error naming the port and the attribute; nothing is
// written to the instrument and the scan does not list it.
TEST(SerialLineRefused, OpenFailsNamingTheResourceAndTheAttribute) {
    const std::pair<const char*, const char*> cases[] = {
        {"12345,8,N,1,none", "VI_ATTR_ASRL_BAUD = 12345"},
        {"9600,7,E,1,none", "VI_ATTR_ASRL_DATA_BITS = 7"},
    };
    for (const auto& [settingsLine, attribute] : cases) {
        PtyInstrument instrument('\n');
        ASSERT_TRUE(instrument.Ready());
        SerialPorts ports;
        SetSerialLine(ports, instrument.Resource(), LineOf(settingsLine));
        BuiltinVisa visa;
        test::FakeHost host;

        VISAWrap wrap(visa);
        bool stop = false;
        std::vector<AvailableInstrument> instruments(1);
        instruments[0].Resource = instrument.Resource();
        instruments[0].InterfaceKind = 1;
        IEEE ieee(host, instruments, stop);
        ieee.SetWrap(&wrap);
        IEEEOptions options;
        options.Serial = ports;
        ieee.SetOptions(options);
        const std::string failure = ieee.InitInstrument(0);
        EXPECT_NE(failure.find("serial port \"" + instrument.Resource() + "\" refused " + attribute +
                               ": VI_ERROR_NSUP_ATTR_STATE"),
                  std::string::npos)
            << failure;
        EXPECT_FALSE(instruments[0].Opened);
        EXPECT_TRUE(instruments[0].LinkLost);

        DeviceTable table;
        VISAScan scan(visa, host, table);
        scan.SetSerialPorts(ports);
        const ScanWindowLines lines(scan, host);
        const OneResource cache(instrument.Resource());
        scan.Scan(cache, "key", 1000);
        EXPECT_EQ(scan.DeviceTyp(0), "NoDevice");
        EXPECT_EQ(InstrumentsFromDeviceTable(table)[0].Resource, "") << "not listed";
        bool shown = false;
        for (const std::string& line : host.viewLog)
            shown = shown || line.find(std::string("refused ") + attribute) != std::string::npos;
        EXPECT_TRUE(shown) << "the scan window names the attribute";

        // Whatever the port wrote reaches the instrument before a mark written after it.
        instrument.WriteFromTerminal("MARK");
        ASSERT_TRUE(instrument.WaitFor("MARK")) << settingsLine;
        EXPECT_EQ(instrument.Received(), "MARK") << settingsLine;
    }
}

} // namespace
} // namespace zep
