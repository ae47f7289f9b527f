// zep-cli serve and zep-remote over a real local socket: a remote session end to end, the socket
// file a dead executor left behind, a live executor on the same path, and no executor at all; a
// large report and a peer that never reads; controllers that take the replies from one another;
// and, as root, a second local user who tries to take over or block the default socket.
#include "ChildProcess.h"
#include "RemoteSession.h"
#include "SettingsTable.h"
#include "WaitFor.h"
#include "results/StoreConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <linux/sockios.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>

namespace zep {
namespace {

namespace fs = std::filesystem;

const std::string Remote = fs::path(ZEP_CLI_PATH).parent_path() / "zep-remote";
constexpr const char* MarksElement = "30"; // Marks[2] of 10,20,30: elements count from 0

// A raw peer: frames written by hand, replies read with a bound.
class RawPeer {
  public:
    explicit RawPeer(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { Close(); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Ok() const { return ok_; }
    void Raw(const std::string& bytes) { Send(fd_, bytes); }
    // What this peer sent that the executor has not read yet (in the system's accounting: 0 only
    // when it has read every byte).
    int Unread() const {
        int bytes = -1;
        return ::ioctl(fd_, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
    }
    static void Send(int fd, const std::string& bytes) {
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    static std::string Frame(std::uint32_t data, const std::string& payload) {
        std::string frame;
        for (std::uint32_t v : {data, static_cast<std::uint32_t>(payload.size())})
            for (int i = 0; i < 4; ++i)
                frame += static_cast<char>((v >> (8 * i)) & 0xFF);
        return frame + payload;
    }
    void Text(const std::string& text) { Raw(Frame(3, text + std::string(1, '\0'))); }
    // The texts of the frames up to and including one equal to last (the greeting and the notices
    // kept aside).
    std::vector<std::string> Until(const std::string& last, int timeoutMs = 20000) {
        std::vector<std::string> texts;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            while (in_.size() >= 8) {
                std::uint32_t data = 0, size = 0;
                for (int i = 3; i >= 0; --i)
                    data = (data << 8) | static_cast<unsigned char>(in_[static_cast<size_t>(i)]);
                for (int i = 7; i >= 4; --i)
                    size = (size << 8) | static_cast<unsigned char>(in_[static_cast<size_t>(i)]);
                if (in_.size() < 8 + size) break;
                std::string text = in_.substr(8, size ? size - 1 : 0);
                in_.erase(0, 8 + size);
                if (data == 0) {
                    handle_ = text;
                    continue;
                }
                if (data != 3) {
                    notices_.emplace_back(data, text);
                    continue;
                }
                texts.push_back(text);
                if (text == last) return texts;
            }
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            in_.append(buffer, static_cast<size_t>(n));
        }
        return texts;
    }
    std::string Handle() {
        if (handle_.empty()) Until("", 2000);
        return handle_;
    }
    const std::vector<std::pair<std::uint32_t, std::string>>& Notices() const { return notices_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
    std::string in_;
    std::string handle_;
    std::vector<std::pair<std::uint32_t, std::string>> notices_;
};

class Serve : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "ZEP_INIT.INI") << "";
        std::ofstream(dir_ / "S.ZEP_SET") << test::RemoteSessionSet;
        std::ofstream(dir_ / "Level.ZEP_CASE") << test::RemoteSessionCase;
    }
    void TearDown() override {
        server_.Stop();
        fs::remove_all(dir_);
    }
    bool StartServer(test::ChildProcess& server) {
        test::ChildOptions options;
        options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string()};
        if (!server.Start({ZEP_CLI_PATH, "serve", (dir_ / "S.ZEP_SET").string(), "--simulate", "--socket",
                           socket_, "--results", (dir_ / "results.sqlite").string()},
                          options))
            return false;
        return server.WaitForStderr(
            [](const std::string& err) { return err.find("listening on") != std::string::npos; }, 20000);
    }
    test::ChildResult Ask(std::vector<std::string> commands) {
        std::vector<std::string> command{Remote, "--socket", socket_, "--timeout", "30"};
        command.insert(command.end(), commands.begin(), commands.end());
        return test::RunChild(command, {}, 60000);
    }

    fs::path dir_ = fs::temp_directory_path() / ("zep_serve_" + std::to_string(::getpid()));
    std::string socket_ = (dir_ / "remote.sock").string();
    test::ChildProcess server_;
};

TEST_F(Serve, ARemoteSessionSelectsRunsAndFetches) {
    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    struct stat info {};
    ASSERT_EQ(::stat(socket_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U); // user-only
    const auto session = Ask(test::RemoteSessionCommands);
    // Every command had its replies; the unknown one's ERROR makes the exit status 1.
    EXPECT_EQ(session.exitCode, 1) << session.err;
    EXPECT_EQ(session.err, "zep-remote: NOSUCH:: was answered NOSUCH::ERROR::Command unknown\n");
    // The whole transcript, as every transport gives it (WM_COPYDATA on Windows too).
    EXPECT_EQ(test::MaskExecutionTime(session.out), test::ExpectedRemoteTranscript());
    EXPECT_EQ(
        session.out.rfind("MSGTARGET::FINISHED\nSELGROUP::STARTED\nSELGROUP::OK\nSELGROUP::FINISHED\n", 0),
        0U)
        << session.out;
    EXPECT_NE(session.out.find("EXECUTE::STARTED\nEXECUTE::Main block::STARTED\n"), std::string::npos);
    EXPECT_NE(session.out.find("EXECUTION::VERBOSE::hello\n"), std::string::npos) << session.out;
    EXPECT_NE(
        session.out.find("EXECUTE::Main block::FINISHED\nEXECUTE::Main block::FINISHED\nEXECUTE::FINISHED\n"),
        std::string::npos);
    EXPECT_NE(session.out.find("GETVARRAW::VARRAW::250\nGETVARRAW::DONE\n"), std::string::npos);
    EXPECT_NE(session.out.find("GETVARRAW::VARRAW::" + std::string(MarksElement) + "\nGETVARRAW::DONE\n"),
              std::string::npos)
        << session.out;
    EXPECT_NE(session.out.find("NOSUCH::ERROR::Command unknown\nNOSUCH::FINISHED\n"), std::string::npos);

    // A second executor on the same path is refused, naming it; the first keeps serving.
    test::ChildProcess second;
    ASSERT_TRUE(second.Start({ZEP_CLI_PATH, "serve", "--simulate", "--socket", socket_}));
    ASSERT_TRUE(second.Wait(20000));
    EXPECT_EQ(second.ExitCode(), 2);
    EXPECT_NE(second.Stderr().find(socket_), std::string::npos);
    EXPECT_EQ(Ask({"RELEASE::"}).exitCode, 0);

    server_.Signal(SIGTERM);
    ASSERT_TRUE(server_.Wait(20000));
    EXPECT_EQ(server_.ExitCode(), 0);
    EXPECT_FALSE(fs::exists(socket_));

    // The remotely started run is in the results store.
    const auto store = OpenSqlite((dir_ / "results.sqlite").string());
    const auto runs = store->Query("SELECT test_key, verdict, simulated FROM runs");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(TextOf(runs[0][0]), "Level");
    EXPECT_EQ(TextOf(runs[0][1]), "passed");
    EXPECT_EQ(IntegerOf(runs[0][2]), 1);
    EXPECT_EQ(
        IntegerOf(store->Query("SELECT COUNT(*) FROM lines WHERE label = '' AND command = 'hello'")[0][0]),
        1);
}

// An ERROR reply makes zep-remote's exit status 1 and is named on standard error; the later
// commands are still sent and their replies printed.
TEST_F(Serve, ZepRemoteExitsOneWhenAReplyIsAnError) {
    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    struct Case {
        std::vector<std::string> commands;
        int exitCode;
        std::string err;
        std::string out; // a part of standard output
    } cases[] = {
        {{"SELGROUP::Bench", "GETVARRAW::Span"}, 0, "", "GETVARRAW::VARRAW::250\n"},
        {{"SELGROUP::Nowhere", "GETVARRAW::Span"},
         1,
         "zep-remote: SELGROUP::Nowhere was answered SELGROUP::ERROR::Unknown group\n",
         "SELGROUP::ERROR::Unknown group\nSELGROUP::FINISHED\nGETVARRAW::STARTED\nGETVARRAW::VARRAW::250\n"},
        {{"GETVARRAW::Nothing"},
         1,
         "zep-remote: GETVARRAW::Nothing was answered GETVARRAW::ERROR::Variable Nothing not found\n",
         "GETVARRAW::FINISHED\n"},
        // The executor words this one with a single colon.
        {{"SELGROUP::Bench", "SELTESTFILE::Level", "EXECUTE::No such block"},
         1,
         "zep-remote: EXECUTE::No such block was answered EXECUTE::ERROR:Unknown test block\n"
         "zep-remote: EXECUTE::No such block was answered EXECUTE::ERROR::Test step not found\n",
         "EXECUTE::FINISHED\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands.back());
        const auto result = Ask(c.commands);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    }
}

TEST_F(Serve, BadFramesVanishingAndSilentPeersDoNotStopTheExecutor) {
    std::ofstream(dir_ / "Level.ZEP_CASE") << "BLOCK|Main|Main block\nMain|Comment|hello\nMain|Wait|2500\n"
                                              "Main|Comment|after the wait\n";
    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    RawPeer good(socket_);
    ASSERT_TRUE(good.Ok());
    const std::string handle = good.Handle();
    EXPECT_FALSE(handle.empty());
    good.Text("MSGTARGET::" + handle);
    EXPECT_EQ(good.Until("MSGTARGET::FINISHED"), std::vector<std::string>{"MSGTARGET::FINISHED"});

    {
        RawPeer oversized(socket_); // announces 1 GB
        oversized.Raw(RawPeer::Frame(3, "").substr(0, 4) + std::string("\x00\x00\x00\x40", 4) + "FOO::");
        RawPeer truncated(socket_); // half a frame, then gone
        truncated.Raw(RawPeer::Frame(3, std::string("FOO::x") + '\0').substr(0, 9));
        RawPeer empty(socket_); // cbData 0 and a frame without its NUL, then a frame for another dwData
        const std::string emptyHandle = empty.Handle();
        empty.Text("MSGTARGET::" + emptyHandle);
        empty.Until("MSGTARGET::FINISHED");
        empty.Raw(RawPeer::Frame(3, ""));
        empty.Raw(RawPeer::Frame(7, std::string("FOO::ignored") + '\0'));
        empty.Raw(RawPeer::Frame(3, "BAR::kept"));
        EXPECT_EQ(empty.Until("BAR::FINISHED"),
                  (std::vector<std::string>{"BAR::STARTED", "BAR::ERROR::Command unknown", "BAR::FINISHED"}));
    }
    // A peer that starts a run and vanishes; one that never reads; the good one is still served,
    // and a selection while the block runs is refused.
    RawPeer vanishing(socket_);
    vanishing.Text("MSGTARGET::" + vanishing.Handle());
    vanishing.Text("SELGROUP::Bench");
    vanishing.Text("SELTESTFILE::Level");
    vanishing.Text("CONNECT::");
    vanishing.Text("VERBOSE::ON");
    vanishing.Until("VERBOSE::FINISHED");
    vanishing.Text("EXECUTE::Main block");
    vanishing.Until("EXECUTE::Main block::STARTED");
    RawPeer silent(socket_);
    silent.Text("MSGTARGET::" + silent.Handle());
    for (int i = 0; i < 200; ++i)
        silent.Text("GETREPORT::");
    // Replies go to the peer named last: the good one names itself only once the executor has read
    // (and with that taken) every one of these.
    ASSERT_TRUE(test::WaitFor([&] { return silent.Unread() == 0; })) << "the executor did not read them";
    good.Text("MSGTARGET::" + handle);
    good.Until("MSGTARGET::FINISHED");
    good.Text("SELTESTFILE::Level");
    EXPECT_EQ(good.Until("SELTESTFILE::FINISHED"),
              (std::vector<std::string>{"SELTESTFILE::STARTED", "SELTESTFILE::ERROR::A run is in progress",
                                        "SELTESTFILE::FINISHED"}));
    // The block buttons are disabled while a block runs: EXECUTE finds none, RUN does nothing.
    good.Text("EXECUTE::Main block");
    EXPECT_EQ(good.Until("EXECUTE::FINISHED"),
              (std::vector<std::string>{"EXECUTE::STARTED", "EXECUTE::ERROR:Unknown test block",
                                        "EXECUTE::ERROR::Test step not found",
                                        "EXECUTE::Main block::FINISHED", "EXECUTE::FINISHED"}));
    good.Text("RUN::");
    EXPECT_EQ(good.Until("RUN::FINISHED"), (std::vector<std::string>{"RUN::STARTED", "RUN::FINISHED"}));
    vanishing.Close();
    good.Text("GETVARRAW::Span");
    EXPECT_EQ(good.Until("GETVARRAW::FINISHED").back(), "GETVARRAW::FINISHED");
    // The run goes on to its end: the report becomes complete.
    std::vector<std::string> report;
    EXPECT_TRUE(test::WaitFor(
        [&] {
            good.Text("GETREPORT::");
            report = good.Until("GETREPORT::FINISHED");
            return report.size() >= 2 && report[1].find("after the wait") != std::string::npos;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50)))
        << "the run did not end: " << ::testing::PrintToString(report);
    EXPECT_TRUE(server_.Running());
}

TEST_F(Serve, ThePythonClientRunsABlockAndFetchesAVariable) {
    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    const std::string client = ZEP_EXAMPLES_DIR "/zep_remote_client.py";
    const auto run = test::RunChild(
        {"python3", client, "--socket", socket_, "Bench", "Level", "Main block", "Span"}, {}, 60000);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("hello\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Span = 250\n"), std::string::npos) << run.out;
    // Importable as a module too.
    const auto imported = test::RunChild({"python3", "-c",
                                          "import sys; sys.path.insert(0, '" ZEP_EXAMPLES_DIR
                                          "'); import zep_remote_client as z; e = z.Executor('" +
                                              socket_ + "'); print(e.variable('Span')); e.close()"},
                                         {}, 60000);
    EXPECT_EQ(imported.out, "250\n") << imported.err;
}

TEST_F(Serve, ASocketLeftByADeadExecutorIsReplacedAndNoExecutorMeansExitTwo) {
    EXPECT_EQ(Ask({"CONNECT::"}).exitCode, 2);
    // What a killed executor leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socket_));
    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    const auto reply = Ask({"CONNECT::"});
    EXPECT_EQ(reply.exitCode, 0);
    EXPECT_EQ(reply.out, "MSGTARGET::FINISHED\nCONNECT::STARTED\nCONNECT::OK\nCONNECT::FINISHED\n");
}

// Serve stores every setting at exit, into the settings file as it is then: what it changed gets
// its new value, its --simulate is for this run only (the stored value is written, whether the file
// had the key or not), and what another program wrote meanwhile stays.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Serve, ShutdownStoresEveryKeyMergedIntoTheFileAsOthersLeftIt) {
    const fs::path settings = dir_ / "ZEP_INIT.INI";
    for (const std::string simulation : {"Simulation=0\n", ""}) {
        std::ofstream(settings) << "[TextEnv]\nCurrentGroup=3\n[TestEnv]\nCurrentCase=4\n" + simulation +
                                       "SimMaxTime=100\n";
        test::ChildProcess server;
        ASSERT_TRUE(StartServer(server)) << server.Stderr(); // with --simulate
        // Another program stores its own changes while serve runs.
        const std::string edited =
            "; edited while serve ran\n[Foreign]\nKey=kept\n[TextEnv]\nCurrentGroup=3\n"
            "[TestEnv]\nCurrentCase=4\n" +
            simulation + "SimMaxTime=2.5\nNumOfParams=12\n";
        std::ofstream(settings) << edited;
        const auto selected = Ask({"SELGROUP::Bench"}); // group 0, its first test
        EXPECT_NE(selected.out.find("SELGROUP::OK"), std::string::npos) << selected.out;
        server.Signal(SIGTERM);
        ASSERT_TRUE(server.Wait(20000));
        EXPECT_EQ(server.ExitCode(), 0) << server.Stderr();
        const std::string written = FileText(settings);
        EXPECT_EQ(test::MissingSettingKeys(written), "") << written;
        EXPECT_EQ(written.rfind("; edited while serve ran\n[Foreign]\nKey=kept\n", 0), 0U) << written;
        const IniDocument file = IniDocument::Parse(written);
        const std::tuple<const char*, const char*, const char*> expected[] = {
            {"TextEnv", "CurrentGroup", "0"}, // changed by serve
            {"TestEnv", "CurrentCase", "1"},  // changed by serve
            {"TestEnv", "Simulation", "0"},   // the option of the run is not stored
            {"TestEnv", "SimMaxTime", "2.5"}, // the other program's values
            {"TestEnv", "NumOfParams", "12"},
            {"TestEnv", "StepByStep", "0"}, // in no file before: the value serve read
            {"Colors", "MainColor", "12643536"},
        };
        for (const auto& [section, key, value] : expected)
            EXPECT_EQ(file.Get(section, key), value) << section << "/" << key << " in\n" << written;
    }
}

// A report far larger than a command may be (4 MiB): 5000 lines of 1000 characters.
std::string LargeReportCase() {
    std::string text = "BLOCK|Main|Main block\n";
    for (int i = 0; i < 5000; ++i) {
        char word[8];
        std::snprintf(word, sizeof word, "x%04d", i);
        text += "Main|Comment|";
        for (int j = 0; j < 200; ++j)
            text += word;
        text += '\n';
    }
    return text;
}

TEST_F(Serve, ALargeReportReachesTheClientsAndAPeerThatNeverReadsIsDroppedWithALogLine) {
    std::ofstream(dir_ / "Level.ZEP_CASE") << LargeReportCase();
    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    const auto run = Ask({"SELGROUP::Bench", "SELTESTFILE::Level", "EXECUTE::Main block", "GETREPORT::"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string prefix = "GETREPORT::REPORT::";
    const size_t start = run.out.find(prefix);
    ASSERT_NE(start, std::string::npos);
    const size_t end = run.out.find('\n', start);
    const std::string report = run.out.substr(start + prefix.size(), end - start - prefix.size());
    EXPECT_GT(report.size(), 5000000U);
    EXPECT_NE(report.find("x4999x4999"), std::string::npos); // whole: the last line is in it
    EXPECT_EQ(run.out.substr(end + 1), "GETREPORT::DONE\nGETREPORT::FINISHED\n");
    const auto python = test::RunChild({"python3", "-c",
                                        "import sys; sys.path.insert(0, '" ZEP_EXAMPLES_DIR
                                        "'); import zep_remote_client as z; e = z.Executor('" +
                                            socket_ + "'); print(len(e.report())); e.close()"},
                                       {}, 60000);
    EXPECT_EQ(python.out, std::to_string(report.size()) + "\n") << python.err;

    // A peer that asks for the report again and again and reads none of it.
    RawPeer silent(socket_);
    const std::string handle = silent.Handle();
    silent.Text("MSGTARGET::" + handle);
    for (int i = 0; i < 20; ++i)
        silent.Text("GETREPORT::");
    const std::string line = "zep-cli: remote peer " + handle + " dropped: it does not read its replies\n";
    EXPECT_TRUE(server_.WaitForStderr(
        [&line](const std::string& err) { return err.find(line) != std::string::npos; }, 60000))
        << server_.Stderr();
    EXPECT_EQ(Ask({"GETVARRAW::Span"}).exitCode, 0);
}

// The executor played by the test, for what serve itself never sends.
TEST_F(Serve, ZepRemoteSaysWhyItStopsAtAReplyItCannotTake) {
    std::string huge = RawPeer::Frame(3, "GETVARRAW::").substr(0, 4) + std::string("\x00\x00\xC0\x12", 4);
    struct Case {
        const char* what;
        std::string reply; // empty: the connection is closed instead
        std::string error;
    };
    const Case cases[] = {
        {"a reply larger than any report (300 MiB announced)",
         huge + "GETVARRAW::", "zep-remote: reply larger than 268435456 bytes\n"},
        {"a reply to a command it did not send", RawPeer::Frame(3, std::string("SELGROUP::STARTED") + '\0'),
         "zep-remote: a reply to another controller's SELGROUP command arrived here: another controller took "
         "over the executor (it answers one controller at a time)\n"},
        {"the connection closed", "",
         "zep-remote: the executor closed the connection before GETVARRAW::FINISHED\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(socket_);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        test::ChildProcess remote;
        ASSERT_TRUE(remote.Start({Remote, "--socket", socket_, "--timeout", "600", "GETVARRAW::Span"}));
        pollfd incoming{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&incoming, 1, 60000), 1);
        const int fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        std::string received;
        const auto receive = [&](const std::string& text) {
            while (received.find(text) == std::string::npos) {
                pollfd wait{fd, POLLIN, 0};
                char buffer[4096];
                if (::poll(&wait, 1, 60000) != 1) return false;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                received.append(buffer, static_cast<size_t>(n));
            }
            return true;
        };
        RawPeer::Send(fd, RawPeer::Frame(0, std::string("5") + '\0'));
        EXPECT_TRUE(receive("MSGTARGET::5"));
        RawPeer::Send(fd, RawPeer::Frame(3, std::string("MSGTARGET::FINISHED") + '\0'));
        EXPECT_TRUE(receive("GETVARRAW::Span"));
        RawPeer::Send(fd, c.reply);
        if (c.reply.empty()) ::close(fd);
        ASSERT_TRUE(remote.Wait(60000));
        EXPECT_EQ(remote.ExitCode(), 1);
        EXPECT_EQ(remote.Stderr(), c.error);
        EXPECT_EQ(remote.Stdout(), "MSGTARGET::FINISHED\n");
        if (!c.reply.empty()) ::close(fd);
    }
}

// One controller at a time: when another one takes the replies over, zep-remote stops and says
// so instead of waiting for replies that go elsewhere or printing the other's replies.
TEST_F(Serve, ZepRemoteStopsWithTheReasonWhenAnotherControllerTakesOver) {
    std::ofstream(dir_ / "Level.ZEP_CASE") << "BLOCK|Main|Main block\nMain|Comment|hello\nMain|Wait|120000\n";
    struct Case {
        const char* what;
        bool names;                // the other controller names itself, else it only sends a command
        std::string before, after; // around the other's handle in the message
    };
    const Case cases[] = {
        {"another controller names itself with MSGTARGET", true,
         "zep-remote: another controller (connection ",
         ") took over the executor with MSGTARGET: it answers one controller at a time\n"},
        {"another controller sends a command", false,
         "zep-remote: replies to a command of another controller (connection ",
         ") arrived here: another controller took over the executor (it answers one controller at a time)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ChildProcess server;
        ASSERT_TRUE(StartServer(server)) << server.Stderr();
        test::ChildProcess remote;
        ASSERT_TRUE(remote.Start({Remote, "--socket", socket_, "--timeout", "600", "SELGROUP::Bench",
                                  "SELTESTFILE::Level", "EXECUTE::Main block", "GETVARRAW::Span"}));
        ASSERT_TRUE(remote.WaitForStdout(
            [](const std::string& out) {
                return out.find("EXECUTE::Main block::STARTED\n") != std::string::npos;
            },
            60000))
            << remote.Stderr();
        RawPeer other(socket_);
        const std::string handle = other.Handle();
        if (c.names) {
            other.Text("MSGTARGET::" + handle);
            EXPECT_EQ(other.Until("MSGTARGET::FINISHED"), std::vector<std::string>{"MSGTARGET::FINISHED"});
        } else {
            other.Text("GETVARRAW::Span");
        }
        ASSERT_TRUE(remote.Wait(60000)); // the block runs on for two minutes
        EXPECT_EQ(remote.ExitCode(), 1);
        EXPECT_EQ(remote.Stderr(), c.before + handle + c.after);
        EXPECT_EQ(remote.Stdout().find("GETVARRAW"), std::string::npos) << remote.Stdout();
        server.Stop();
    }
}

TEST_F(Serve, FiftyControllersAtOnceEachFinishOrSayAnotherTookOver) {
    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    // Commands of each client's own (unknown ones) between shared ones: another's replies would show.
    const auto commandsOf = [](int i) {
        const std::string n = std::to_string(i);
        return std::vector<std::string>{"A" + n + "::", "GETVARRAW::Span", "B" + n + "::"};
    };
    const auto transcriptOf = [](int i) {
        const std::string a = "A" + std::to_string(i), b = "B" + std::to_string(i);
        return "MSGTARGET::FINISHED\n" + a + "::STARTED\n" + a + "::ERROR::Command unknown\n" + a +
               "::FINISHED\nGETVARRAW::STARTED\nGETVARRAW::VARRAW::250\nGETVARRAW::DONE\nGETVARRAW::"
               "FINISHED\n" +
               b + "::STARTED\n" + b + "::ERROR::Command unknown\n" + b + "::FINISHED\n";
    };
    std::vector<std::unique_ptr<test::ChildProcess>> clients;
    for (int i = 0; i < 50; ++i) {
        std::vector<std::string> command{Remote, "--socket", socket_, "--timeout", "600"};
        const auto own = commandsOf(i);
        command.insert(command.end(), own.begin(), own.end());
        clients.push_back(std::make_unique<test::ChildProcess>());
        ASSERT_TRUE(clients.back()->Start(command));
    }
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        auto& client = *clients[static_cast<size_t>(i)];
        ASSERT_TRUE(client.Wait(120000));
        const std::string out = client.Stdout(), err = client.Stderr(), transcript = transcriptOf(i);
        // Its own unknown commands answer ERROR: exit 1 either way.
        EXPECT_EQ(client.ExitCode(), 1) << err;
        if (out == transcript) continue;
        EXPECT_NE(err.find("another controller"), std::string::npos) << err;
        EXPECT_EQ(transcript.rfind(out, 0), 0U) << out; // its own replies so far, nothing of others'
    }
    const auto alone = Ask(commandsOf(7));
    EXPECT_EQ(alone.out, transcriptOf(7)) << alone.err;
}

// Two throwaway local users: the owner of an executor, and another user who tries to take over or
// block the owner's default socket (in /tmp, shared by every user) or plants things in its way.
class ServeTwoUsers : public ::testing::Test {
  protected:
    struct User {
        std::string name;
        uid_t uid = 0;
        gid_t gid = 0;
        fs::path home;
        std::string Folder() const { return "/tmp/zep-" + std::to_string(uid); }
        std::string Socket() const { return Folder() + "/zep-remote.sock"; }
    };

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: it creates two throwaway local users";
        if (!fs::exists("/usr/sbin/useradd") || !fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "needs useradd and setpriv to act as another user";
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "shared");
        fs::permissions(dir_, fs::perms(0755));
        fs::permissions(dir_ / "shared", fs::perms(01777)); // like /tmp
        std::ofstream(dir_ / "S.ZEP_SET") << test::RemoteSessionSet;
        std::ofstream(dir_ / "Level.ZEP_CASE") << test::RemoteSessionCase;
        ASSERT_TRUE(AddUser(owner_, "zepo"));
        ASSERT_TRUE(AddUser(other_, "zepx"));
    }
    void TearDown() override {
        for (const User* user : {&owner_, &other_}) {
            if (user->uid == 0) continue;
            std::error_code ignored;
            fs::remove_all(user->Folder(), ignored); // a symbolic link goes, not what it names
            test::RunChild({"userdel", user->name}, {}, 60000);
        }
        fs::remove_all(dir_);
    }
    bool AddUser(User& user, const std::string& prefix) {
        user.name = prefix + std::to_string(::getpid());
        const auto added = test::RunChild(
            {"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", user.name}, {}, 60000);
        const passwd* entry = ::getpwnam(user.name.c_str());
        if (added.exitCode != 0 || !entry) {
            ADD_FAILURE() << "useradd " << user.name << ": " << added.err;
            return false;
        }
        user.uid = entry->pw_uid;
        user.gid = entry->pw_gid;
        user.home = dir_ / user.name;
        fs::create_directory(user.home);
        std::ofstream(user.home / "ZEP_INIT.INI") << "";
        return ::chown(user.home.c_str(), user.uid, user.gid) == 0 &&
               ::chown((user.home / "ZEP_INIT.INI").c_str(), user.uid, user.gid) == 0;
    }
    // A command line as that user, logged in without a runtime folder (ssh, cron, su).
    std::vector<std::string> As(const User& user, const std::vector<std::string>& command) const {
        std::vector<std::string> line{"setpriv",
                                      "--reuid=" + std::to_string(user.uid),
                                      "--regid=" + std::to_string(user.gid),
                                      "--clear-groups",
                                      "--",
                                      "env",
                                      "-u",
                                      "XDG_RUNTIME_DIR",
                                      "-u",
                                      "ZEP_REMOTE_SOCKET",
                                      "HOME=" + user.home.string(),
                                      "ZEP_SETTINGS=" + (user.home / "ZEP_INIT.INI").string()};
        line.insert(line.end(), command.begin(), command.end());
        return line;
    }
    std::vector<std::string> ServeCommand(std::vector<std::string> options = {}) const {
        std::vector<std::string> command{ZEP_CLI_PATH, "serve", (dir_ / "S.ZEP_SET").string(), "--simulate"};
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }
    bool StartServe(test::ChildProcess& serve, const User& user,
                    std::vector<std::string> options = {}) const {
        return serve.Start(As(user, ServeCommand(std::move(options))), Options()) &&
               serve.WaitForStderr(
                   [](const std::string& err) { return err.find("listening on") != std::string::npos; },
                   20000);
    }
    test::ChildResult Run(const User& user, const std::vector<std::string>& command) const {
        return test::RunChild(As(user, command), Options(), 60000);
    }
    test::ChildOptions Options() const {
        test::ChildOptions options;
        options.directory = dir_.string(); // the test's own folder may be closed to these users
        return options;
    }

    fs::path dir_ = fs::temp_directory_path() / ("zep_serve_users_" + std::to_string(::getpid()));
    User owner_, other_;
};

TEST_F(ServeTwoUsers, AnotherUserCanNeitherTakeOverNorReachTheDefaultSocket) {
    test::ChildProcess serve;
    ASSERT_TRUE(StartServe(serve, owner_)) << serve.Stderr();
    EXPECT_NE(serve.Stderr().find("listening on " + owner_.Socket()), std::string::npos) << serve.Stderr();
    struct stat info {};
    ASSERT_EQ(::lstat(owner_.Folder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, owner_.uid);
    EXPECT_EQ(info.st_mode & 07777, 0700U);

    const auto takeOver = Run(other_, ServeCommand({"--socket", owner_.Socket()}));
    EXPECT_EQ(takeOver.exitCode, 2);
    EXPECT_NE(takeOver.err.find(owner_.Socket()), std::string::npos) << takeOver.err;
    const auto reach = Run(other_, {Remote, "--socket", owner_.Socket(), "--timeout", "30", "CONNECT::"});
    EXPECT_EQ(reach.exitCode, 2);
    EXPECT_EQ(reach.out, "");
    // The owner's controller finds its executor by the default path; the other user's own
    // executor has a folder of its own beside it.
    const auto own = Run(owner_, {Remote, "--timeout", "30", "CONNECT::"});
    EXPECT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(own.out, "MSGTARGET::FINISHED\nCONNECT::STARTED\nCONNECT::OK\nCONNECT::FINISHED\n");
    test::ChildProcess otherServe;
    EXPECT_TRUE(StartServe(otherServe, other_)) << otherServe.Stderr();
    EXPECT_NE(otherServe.Stderr().find("listening on " + other_.Socket()), std::string::npos);
}

// The other user made the owner's folder first and listens in it, to take the owner's commands and
// answer them: serve says whose the folder is, and the clients talk to no listener of another user.
TEST_F(ServeTwoUsers, AListenerOfAnotherUserIsRefused) {
    ASSERT_EQ(::mkdir(owner_.Folder().c_str(), 0755), 0);
    ASSERT_EQ(::chown(owner_.Folder().c_str(), other_.uid, other_.gid), 0);
    test::ChildProcess impostor;
    ASSERT_TRUE(StartServe(impostor, other_, {"--socket", owner_.Socket()})) << impostor.Stderr();
    ASSERT_EQ(::chmod(owner_.Socket().c_str(), 0666), 0); // open to the owner, as a trap would be

    const auto serve = Run(owner_, ServeCommand());
    EXPECT_EQ(serve.exitCode, 2);
    EXPECT_NE(serve.err.find("the remote socket folder \"" + owner_.Folder() +
                             "\" belongs to another user (uid " + std::to_string(other_.uid) + ")"),
              std::string::npos)
        << serve.err;
    const std::string refused = "runs as another user (uid " + std::to_string(other_.uid) + ")";
    const auto remote = Run(owner_, {Remote, "--timeout", "30", "CONNECT::"});
    EXPECT_EQ(remote.exitCode, 2);
    EXPECT_EQ(remote.out, "");
    EXPECT_NE(remote.err.find(refused), std::string::npos) << remote.err;
    const auto python =
        Run(owner_, {"python3", ZEP_EXAMPLES_DIR "/zep_remote_client.py", "Bench", "Level", "Main block"});
    EXPECT_EQ(python.exitCode, 2);
    EXPECT_EQ(python.out, "");
    EXPECT_NE(python.err.find(refused), std::string::npos) << python.err;
    EXPECT_TRUE(impostor.Running());
}

TEST_F(ServeTwoUsers, ThingsOfAnotherUserInTheWayAreRefusedNamingThem) {
    struct Case {
        const char* what;
        std::function<std::string()> plant; // returns the --socket option, empty for the default
        std::function<std::string()> error;
    };
    const std::string shared = (dir_ / "shared" / "remote.sock").string();
    const Case cases[] = {
        {"a symbolic link in the folder's place, to a private folder of the owner",
         [&] {
             const fs::path target = owner_.home / "private";
             fs::create_directory(target);
             ::chmod(target.c_str(), 0700);
             (void)!::chown(target.c_str(), owner_.uid, owner_.gid);
             fs::create_directory_symlink(target, owner_.Folder());
             (void)!::lchown(owner_.Folder().c_str(), other_.uid, other_.gid);
             return std::string();
         },
         [&] {
             return "the remote socket folder \"" + owner_.Folder() + "\" is a symbolic link, not a folder";
         }},
        {"the socket file an executor of the other user left when it was killed",
         [&] {
             test::ChildProcess killed;
             if (!StartServe(killed, other_, {"--socket", shared})) ADD_FAILURE() << killed.Stderr();
             killed.Signal(SIGKILL);
             killed.Wait(20000);
             return shared;
         },
         [&] {
             return "the socket file \"" + shared + "\" belongs to another user (uid " +
                    std::to_string(other_.uid) + ")";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string socket = c.plant();
        const auto serve =
            Run(owner_, ServeCommand(socket.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"--socket", socket}));
        EXPECT_EQ(serve.exitCode, 2);
        EXPECT_NE(serve.err.find(c.error()), std::string::npos) << serve.err;
    }
}

} // namespace
} // namespace zep
