// The local-socket transport in one process over real sockets: the private folder of the default
// socket, the notices that tell a peer another controller took its replies, and the slow peer that
// is dropped while a reader of one large reply is not.
#include "remote/RemoteSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zep {
namespace {

namespace fs = std::filesystem;
using Frame = std::pair<std::uint32_t, std::string>;
using Frames = std::vector<Frame>;

// A controller's end: frames out, frames in (or only their size, for a large reply).
class Client {
  public:
    explicit Client(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    bool Ok() const { return ok_; }
    void Send(const std::string& text) {
        const std::string frame = RemoteFrame(RemoteTextData, text);
        ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // Reads what arrived, without waiting; false when the executor closed the connection.
    bool Read(bool keep = true) {
        char buffer[65536];
        while (true) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            received_ += static_cast<size_t>(n);
            if (keep) in_.append(buffer, static_cast<size_t>(n));
        }
    }
    Frames Take() {
        Frames frames;
        bool bad = false;
        while (auto frame = TakeRemoteFrame(in_, bad, MaxRemoteReply))
            frames.push_back(std::move(*frame));
        return frames;
    }
    size_t Received() const { return received_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
    std::string in_;
    size_t received_ = 0;
};

class RemoteSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string error;
        ASSERT_TRUE(server_.Listen(path_, error)) << error;
        server_.SetLog([this](const std::string& line) { log_.push_back(line); });
    }
    void TearDown() override {
        server_.Close();
        fs::remove_all(dir_);
    }
    // Polls the server until done holds (bounded: a hang fails instead of blocking the suite).
    bool Pump(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            server_.Poll(handler_);
            server_.Wait(1);
        }
        return true;
    }
    // Polls until the client holds count more frames; returns them.
    Frames Expect(Client& client, size_t count) {
        Frames frames;
        Pump([&] {
            client.Read();
            for (auto& frame : client.Take())
                frames.push_back(std::move(frame));
            return frames.size() >= count;
        });
        return frames;
    }
    std::string Handle(Client& client) {
        const Frames greeting = Expect(client, 1);
        return greeting.empty() ? "" : greeting[0].second;
    }

    fs::path dir_ = fs::temp_directory_path() / ("zep_remote_socket_" + std::to_string(::getpid()));
    std::string path_ = (dir_ / "s").string();
    RemoteSocketServer server_;
    RemoteSocketServer::TextHandler handler_;
    std::vector<std::string> log_;
};

TEST(RemoteSocketFolder, OnlyAPrivateFolderOfThisUserIsUsed) {
    const fs::path dir = fs::temp_directory_path() / ("zep_private_" + std::to_string(::getpid()));
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {"missing: made, owner-only whatever the umask", [](const fs::path&) {}, ""},
        {"this user's, open to others",
         [](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0755);
         },
         "has mode 0755, not 0700"},
        {"a symbolic link to a private folder",
         [&dir](const fs::path& f) {
             fs::create_directory(dir / "elsewhere");
             ::chmod((dir / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(dir / "elsewhere", f);
         },
         "is a symbolic link, not a folder"},
        {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path folder = dir / "zep-folder";
        c.make(folder);
        std::string error;
        const mode_t previous = ::umask(0277);
        const bool ok = PreparePrivateFolder(folder.string(), error);
        ::umask(previous);
        EXPECT_EQ(ok, *c.error == '\0') << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (ok) {
            struct stat info {};
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0700U);
        } else {
            EXPECT_NE(error.find(folder.string()), std::string::npos) << error; // named
        }
    }
    fs::remove_all(dir);
    // The default socket lies in such a folder of its own user, not directly in /tmp.
    EXPECT_EQ(RemoteSocketFolder(), "/tmp/zep-" + std::to_string(::geteuid()));
}

// Replies follow the latest MSGTARGET; the controller that loses them is told at once, and the one
// that gets replies to another connection's command is told before each of them, also for a
// command handled while another one's handler runs.
TEST_F(RemoteSocketTest, PeersAreToldWhenAnotherControllerTakesTheirReplies) {
    Client a(path_), b(path_);
    ASSERT_TRUE(a.Ok() && b.Ok());
    const std::string handleA = Handle(a), handleB = Handle(b);
    ASSERT_FALSE(handleA.empty() || handleB.empty());
    std::uint64_t target = 0;
    bool nestedDone = false;
    handler_ = [&](std::uint64_t, const std::string& text) {
        const std::string command = text.substr(0, text.find("::"));
        if (command == "NAME") target = std::stoull(text.substr(6));
        if (command == "NEST") {
            // Another connection's command arrives while this one is being carried out.
            server_.Send(target, "NEST::STARTED");
            a.Send("INNER::");
            nestedDone = false;
            Pump([&] { return nestedDone; });
        }
        if (command == "INNER") nestedDone = true;
        server_.Send(target, command + "::FINISHED");
    };

    a.Send("NAME::" + handleA);
    EXPECT_EQ(Expect(a, 1), (Frames{{RemoteTextData, "NAME::FINISHED"}}));
    b.Send("NAME::" + handleB);
    EXPECT_EQ(Expect(b, 1), (Frames{{RemoteTextData, "NAME::FINISHED"}}));
    EXPECT_EQ(Expect(a, 1), (Frames{{RemoteTargetMovedData, handleB}}));

    a.Send("LATE::"); // sent by the controller that lost the replies
    EXPECT_EQ(Expect(b, 2), (Frames{{RemoteForeignReplyData, handleA}, {RemoteTextData, "LATE::FINISHED"}}));
    b.Send("OWN::");
    EXPECT_EQ(Expect(b, 1), (Frames{{RemoteTextData, "OWN::FINISHED"}}));

    b.Send("NEST::");
    EXPECT_EQ(Expect(b, 4), (Frames{{RemoteTextData, "NEST::STARTED"},
                                    {RemoteForeignReplyData, handleA},
                                    {RemoteTextData, "INNER::FINISHED"},
                                    {RemoteTextData, "NEST::FINISHED"}}));
    ASSERT_TRUE(a.Read());
    EXPECT_TRUE(a.Take().empty()); // a got none of it
    EXPECT_TRUE(log_.empty());
}

// A peer that leaves its replies unread is dropped and the log says so; a reader of one reply
// larger than that limit (a large report) is not.
TEST_F(RemoteSocketTest, ASlowPeerIsDroppedWithALogLineButALargeReplyGoesOut) {
    Client silent(path_), reader(path_);
    ASSERT_TRUE(silent.Ok() && reader.Ok());
    const std::string silentHandle = Handle(silent);
    Handle(reader);
    const size_t large = MaxRemotePending + 2 * 1024 * 1024;
    handler_ = [&](std::uint64_t peer, const std::string& text) {
        if (text == "FLOOD::")
            for (int i = 0; i < 80; ++i)
                server_.Send(peer, std::string(1024 * 1024, 'f'));
        else
            server_.Send(peer, std::string(large, 'l'));
    };
    silent.Send("FLOOD::");
    ASSERT_TRUE(Pump([&] { return !log_.empty(); }));
    EXPECT_EQ(log_, std::vector<std::string>{"remote peer " + silentHandle +
                                             " dropped: it does not read its replies"});
    EXPECT_EQ(server_.Peers(), 1U);

    reader.Send("LARGE::");
    const size_t whole = reader.Received() + 8 + large + 1;
    EXPECT_TRUE(Pump([&] { return !reader.Read(false) || reader.Received() >= whole; }));
    EXPECT_EQ(reader.Received(), whole);
    EXPECT_EQ(server_.Peers(), 1U);
    EXPECT_EQ(log_.size(), 1U);
}

} // namespace
} // namespace zep
