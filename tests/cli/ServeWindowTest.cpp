// zep-cli serve and zep-remote over real WM_COPYDATA between message-only windows (Windows): the
// session gives the socket transport's transcript, a live executor is not replaced, a stale handle
// file is, wrong messages are ignored, and WM_CLOSE ends the executor as Ctrl+C does.
#include "ChildProcess.h"
#include "RemoteSession.h"
#include "SettingsTable.h"
#include "remote/RemoteWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <windows.h>
#undef MessageBox

namespace zep {
namespace {

namespace fs = std::filesystem;

const std::string Remote = (fs::path(ZEP_CLI_PATH).parent_path() / "zep-remote.exe").string();

class ServeWindow : public ::testing::Test {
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
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool StartServer(test::ChildProcess& server) {
        test::ChildOptions options;
        options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string()};
        if (!server.Start(
                {ZEP_CLI_PATH, "serve", (dir_ / "S.ZEP_SET").string(), "--simulate", "--socket", file_},
                options))
            return false;
        return server.WaitForStderr(
            [](const std::string& err) { return err.find("listening on") != std::string::npos; }, 20000);
    }
    test::ChildResult Ask(const std::vector<std::string>& commands) {
        std::vector<std::string> command{Remote, "--socket", file_, "--timeout", "30"};
        command.insert(command.end(), commands.begin(), commands.end());
        return test::RunChild(command, {}, 60000);
    }
    HWND ExecutorWindow() const {
        return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(FindRemoteWindow(file_)));
    }

    fs::path dir_ = fs::temp_directory_path() / ("zep_servewin_" + std::to_string(GetCurrentProcessId()));
    std::string file_ = (dir_ / "remote.window").string();
    test::ChildProcess server_;
};

TEST_F(ServeWindow, ARemoteSessionGivesTheTranscriptOfTheSocketTransport) {
    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    const std::string handle = std::to_string(FindRemoteWindow(file_));
    ASSERT_NE(handle, "0");
    EXPECT_NE(server_.Stderr().find("(window " + handle + ")"), std::string::npos) << server_.Stderr();

    const auto session = Ask(test::RemoteSessionCommands);
    // The unknown command's ERROR reply makes the exit status 1, as over the socket.
    EXPECT_EQ(session.exitCode, 1) << session.err;
    std::string err = session.err;
    std::erase(err, '\r'); // standard error in text mode on Windows
    EXPECT_EQ(err, "zep-remote: NOSUCH:: was answered NOSUCH::ERROR::Command unknown\n");
    EXPECT_EQ(test::MaskExecutionTime(session.out), test::ExpectedRemoteTranscript());

    // A second executor on the same file is refused, naming it; the first keeps serving.
    test::ChildProcess second;
    ASSERT_TRUE(second.Start({ZEP_CLI_PATH, "serve", "--simulate", "--socket", file_}));
    ASSERT_TRUE(second.Wait(20000));
    EXPECT_EQ(second.ExitCode(), 2);
    EXPECT_NE(second.Stderr().find(file_), std::string::npos) << second.Stderr();
    EXPECT_EQ(Ask({"RELEASE::"}).out,
              "MSGTARGET::FINISHED\nRELEASE::STARTED\nRELEASE::OK\nRELEASE::FINISHED\n");

    // WM_CLOSE ends it as Ctrl+C does: the handle file gone, and every setting stored; --simulate
    // is for this run only.
    ASSERT_TRUE(PostMessageA(ExecutorWindow(), WM_CLOSE, 0, 0));
    ASSERT_TRUE(server_.Wait(20000));
    EXPECT_EQ(server_.ExitCode(), 0);
    EXPECT_FALSE(fs::exists(file_));
    std::ifstream in(dir_ / "ZEP_INIT.INI", std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(test::MissingSettingKeys(written), "") << written;
    EXPECT_EQ(IniDocument::Parse(written).Get("TestEnv", "Simulation"), "0") << written;
    EXPECT_EQ(Ask({"CONNECT::"}).exitCode, 2);
}

TEST_F(ServeWindow, AStaleHandleFileIsReplacedAndNoExecutorMeansExitTwo) {
    EXPECT_EQ(Ask({"CONNECT::"}).exitCode, 2);
    // What a killed executor leaves: a handle no window has, then one of a window that is no executor.
    std::ofstream(file_) << "4242\n";
    EXPECT_EQ(Ask({"CONNECT::"}).exitCode, 2);
    RemoteWindow stranger;
    std::string error;
    ASSERT_TRUE(stranger.Create("SomeOtherProgram", error)) << error;
    std::ofstream(file_) << stranger.Handle() << "\n";
    EXPECT_EQ(Ask({"CONNECT::"}).exitCode, 2);

    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    const auto reply = Ask({"CONNECT::"});
    EXPECT_EQ(reply.exitCode, 0) << reply.err;
    EXPECT_EQ(reply.out, "MSGTARGET::FINISHED\nCONNECT::STARTED\nCONNECT::OK\nCONNECT::FINISHED\n");
}

// A peer written here: messages of another dwData, texts without their NUL and empty ones.
TEST_F(ServeWindow, WrongMessagesAreIgnoredAndRepliesComeWhileTheSenderWaits) {
    ASSERT_TRUE(StartServer(server_)) << server_.Stderr();
    RemoteWindow peer;
    std::string error;
    ASSERT_TRUE(peer.Create("ZepTestPeer", error)) << error;
    std::vector<std::string> replies;
    peer.SetHandler([&](std::uint64_t, const std::string& text) { replies.push_back(text); });
    const std::uint64_t executor = FindRemoteWindow(file_);
    ASSERT_NE(executor, 0U);
    const auto raw = [&](ULONG_PTR data, const std::string& bytes) {
        COPYDATASTRUCT copy{data, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
        DWORD_PTR result = 0;
        return SendMessageTimeoutA(ExecutorWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                                   SMTO_NORMAL, 20000, &result) != 0;
    };

    ASSERT_TRUE(peer.Send(executor, "MSGTARGET::" + std::to_string(peer.Handle()), 20000));
    EXPECT_EQ(replies, std::vector<std::string>{"MSGTARGET::FINISHED"});
    replies.clear();
    EXPECT_TRUE(raw(7, std::string("FOO::ignored") + '\0'));
    EXPECT_TRUE(raw(3, ""));
    EXPECT_TRUE(raw(3, "BAR::kept")); // no NUL: no last character lost
    EXPECT_EQ(replies,
              (std::vector<std::string>{"BAR::STARTED", "BAR::ERROR::Command unknown", "BAR::FINISHED"}));
    EXPECT_TRUE(server_.Running());
}

} // namespace
} // namespace zep
