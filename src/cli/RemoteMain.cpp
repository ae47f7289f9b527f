// zep-remote: a small remote-control client. Connects to an executor's local socket (on Windows:
// finds its window), names itself with MSGTARGET, sends each command in turn and prints every reply
// until the command's FINISHED; a reply that is an ERROR makes the exit status 1 once every
// command has had its replies. Replies go to one controller at a time: when another one takes
// them over, or its replies arrive here, zep-remote says so and stops instead of waiting for
// replies that went elsewhere or printing others' replies.
#include "common/StringOp.h"
#include "help/ProgramHelp.h"
#include "remote/RemoteSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "remote/RemoteWindow.h"

#include <fcntl.h>
#include <io.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

int Usage(FILE* out, int status) {
    const std::string text =
        out == stdout
            ? zep::help::CommandHelpText(zep::help::RemoteHelp(), zep::help::RemoteHelp().Commands.front())
            : "zep-remote: usage: " +
                  zep::help::UsageLine(zep::help::RemoteHelp(), zep::help::RemoteHelp().Commands.front()) +
                  " (zep-remote --help explains the options)\n";
    std::fwrite(text.data(), 1, text.size(), out);
    return status;
}

// The name the executor gives a command's replies, or nothing for a text without "::" (the executor
// ignores it: no reply comes).
std::optional<std::string> CommandName(const std::string& command) {
    const std::string trimmed = zep::StripText(command);
    const size_t separator = trimmed.find("::");
    if (separator == std::string::npos) return std::nullopt;
    return trimmed.substr(0, separator);
}

// A command's replies start with its name; errors and the echo of a run come as EXECUTION::.
// Anything else answers a command another controller sent.
bool AnswersCommand(const std::string& reply, const std::string& name) {
    const std::string replyName = reply.substr(0, reply.find("::"));
    return replyName == name || replyName == "EXECUTION";
}

int AnotherControllersReply(const std::string& reply) {
    std::fprintf(stderr,
                 "zep-remote: a reply to another controller's %s command arrived here: another controller "
                 "took over the executor (it answers one controller at a time)\n",
                 reply.substr(0, reply.find("::")).c_str());
    return 1;
}

// An ERROR reply: the command's name (or EXECUTION for an error while a block ran), then ERROR, as
// "SELGROUP::ERROR::Unknown group" or "EXECUTE::ERROR:Unknown test block".
bool IsErrorReply(const std::string& reply) {
    const size_t separator = reply.find("::");
    return separator != std::string::npos && reply.compare(separator + 2, 6, "ERROR:") == 0;
}

// Every reply is printed; an ERROR one is also named on standard error and makes the exit status 1.
class Replies {
  public:
    void Take(const std::string& command, const std::string& reply);
    int ExitStatus() const { return errors_ ? 1 : 0; }

  private:
    bool errors_ = false;
};

void PrintReply(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Replies::Take(const std::string& command, const std::string& reply) {
    PrintReply(reply);
    if (!IsErrorReply(reply)) return;
    errors_ = true;
    std::fprintf(stderr, "zep-remote: %s was answered %s\n", command.c_str(), reply.c_str());
    std::fflush(stderr);
}

// What the replies make of the exit status once every command finished: 2 when they could not be
// written, else 1 when one was an ERROR.
int FinishedStatus(const Replies& replies) {
    return std::fflush(stdout) == 0 ? replies.ExitStatus() : 2;
}

#ifdef _WIN32
// WM_COPYDATA to the executor's window; the replies come to our own message-only window, mostly
// while our send waits, since the executor answers inside the message.
int RunOverWindows(const std::optional<std::string>& fileOption, double timeout,
                   const std::vector<std::string>& commands) {
    const std::string file = zep::ResolveRemoteWindowFile(fileOption);
    const std::uint64_t executor = zep::FindRemoteWindow(file);
    if (executor == 0) {
        std::fprintf(stderr, "zep-remote: nothing listens on %s\n", file.c_str());
        return 2;
    }
    zep::RemoteWindow window;
    if (std::string error; !window.Create("ZepRemotePeer", error)) {
        std::fprintf(stderr, "zep-remote: %s\n", error.c_str());
        return 2;
    }
    std::string name;
    std::string current;
    std::string expected;
    bool finished = false;
    std::optional<std::string> foreign;
    Replies replies;
    window.SetHandler([&](std::uint64_t, const std::string& text) {
        if (foreign) return;
        if (finished || !AnswersCommand(text, name)) {
            foreign = text;
            return;
        }
        replies.Take(current, text);
        if (text == expected) finished = true;
    });
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    std::vector<std::string> all{"MSGTARGET::" + std::to_string(window.Handle())};
    all.insert(all.end(), commands.begin(), commands.end());
    for (const auto& command : all) {
        const auto commandName = CommandName(command);
        name = commandName.value_or("");
        current = command;
        expected = commandName ? *commandName + "::FINISHED" : "";
        finished = !commandName;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        bool timedOut = left <= 0;
        if (!timedOut && !window.Send(executor, command, static_cast<int>(left), &timedOut) && !timedOut) {
            std::fprintf(stderr, "zep-remote: the executor's window is gone\n");
            return 1;
        }
        // Replies that arrive after the send returned are waited for too.
        while (!finished && !timedOut) {
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (rest <= 0) break;
            window.Wait(static_cast<int>(std::min<long long>(rest, 100)));
            window.Poll();
            if (foreign) return AnotherControllersReply(*foreign);
            if (!finished && zep::FindRemoteWindow(file) != executor) {
                std::fprintf(stderr, "zep-remote: the executor's window is gone\n");
                return 1;
            }
        }
        if (foreign) return AnotherControllersReply(*foreign);
        if (!finished) {
            std::fprintf(stderr, "zep-remote: no %s within %g s\n", expected.c_str(), timeout);
            return 1;
        }
    }
    return FinishedStatus(replies);
}
#else

class Connection {
  public:
    enum class Status { Frame, TimedOut, Closed, TooLarge };

    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool Send(std::string_view text) {
        const std::string frame = zep::RemoteFrame(zep::RemoteTextData, text);
        return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    // The next frame; a reply may be as large as the executor's report.
    Status Next(Clock::time_point deadline, std::pair<std::uint32_t, std::string>& frame) {
        while (true) {
            bool bad = false;
            if (auto next = zep::TakeRemoteFrame(in_, bad, zep::MaxRemoteReply)) {
                frame = std::move(*next);
                return Status::Frame;
            }
            if (bad) return Status::TooLarge;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Status::TimedOut;
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Status::Closed;
            in_.append(buffer, static_cast<size_t>(n));
        }
    }

  private:
    int fd_;
    std::string in_;
};

// Why the frames stopped before the awaited one: the message, exit status 1.
int Failure(Connection::Status status, const std::string& awaited, double timeout) {
    if (status == Connection::Status::TooLarge)
        std::fprintf(stderr, "zep-remote: reply larger than %u bytes\n", zep::MaxRemoteReply);
    else if (status == Connection::Status::Closed)
        std::fprintf(stderr, "zep-remote: the executor closed the connection before %s\n", awaited.c_str());
    else
        std::fprintf(stderr, "zep-remote: no %s within %g s\n", awaited.c_str(), timeout);
    return 1;
}

int RunOverSocket(const std::optional<std::string>& socketOption, double timeout,
                  const std::vector<std::string>& commands) {
    const std::string path = zep::ResolveRemoteSocketPath(socketOption);
    std::string error;
    const int fd = zep::ConnectRemoteSocket(path, error);
    if (fd < 0) {
        std::fprintf(stderr, "zep-remote: %s\n", error.c_str());
        return 2;
    }
    Connection connection(fd);
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    // The executor first tells the connection its handle.
    std::pair<std::uint32_t, std::string> frame;
    Connection::Status status;
    while ((status = connection.Next(deadline, frame)) == Connection::Status::Frame &&
           frame.first != zep::RemoteHandleData) {
    }
    if (status != Connection::Status::Frame) return Failure(status, "greeting from the executor", timeout);
    std::vector<std::string> all{"MSGTARGET::" + frame.second};
    all.insert(all.end(), commands.begin(), commands.end());
    Replies replies;
    for (const auto& command : all) {
        if (!connection.Send(command)) {
            std::fprintf(stderr, "zep-remote: the executor closed the connection\n");
            return 1;
        }
        const auto name = CommandName(command);
        if (!name) continue;
        const std::string finished = *name + "::FINISHED";
        while (true) {
            if ((status = connection.Next(deadline, frame)) != Connection::Status::Frame)
                return Failure(status, finished, timeout);
            if (frame.first == zep::RemoteTargetMovedData) {
                std::fprintf(stderr,
                             "zep-remote: another controller (connection %s) took over the executor with "
                             "MSGTARGET: it answers one controller at a time\n",
                             frame.second.c_str());
                return 1;
            }
            if (frame.first == zep::RemoteForeignReplyData) {
                // The reply that follows answers that connection's command; it is not printed.
                std::fprintf(stderr,
                             "zep-remote: replies to a command of another controller (connection %s) arrived "
                             "here: another controller took over the executor (it answers one controller at "
                             "a time)\n",
                             frame.second.c_str());
                return 1;
            }
            if (frame.first != zep::RemoteTextData) continue;
            if (!AnswersCommand(frame.second, *name)) return AnotherControllersReply(frame.second);
            replies.Take(command, frame.second);
            if (frame.second == finished) break;
        }
    }
    return FinishedStatus(replies);
}
#endif

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> socketOption;
    double timeout = 60;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
        if (arg == "--version") {
            std::printf("%s\n", zep::help::VersionLine("zep-remote").c_str());
            return std::fflush(stdout) == 0 ? 0 : 2;
        }
        if ((arg == "--socket" || arg == "--timeout") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--socket")
                socketOption = value;
            else if ((timeout = zep::LeadingNumber(value)) <= 0)
                return Usage(stderr, 2);
        } else if (arg.rfind("--", 0) == 0) {
            return Usage(stderr, 2);
        } else {
            commands.push_back(arg);
        }
    }
    if (commands.empty()) return Usage(stderr, 2);
#ifdef _WIN32
    // Replies go out byte for byte, with the same line ends as elsewhere.
    _setmode(_fileno(stdout), _O_BINARY);
    return RunOverWindows(socketOption, timeout, commands);
#else
    return RunOverSocket(socketOption, timeout, commands);
#endif
}
