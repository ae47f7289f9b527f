// zep-cli serve: the executor without windows, driven by remote control over the local socket
// (WM_COPYDATA to a message-only window on Windows) until SIGINT or SIGTERM.
#include "cli/CliArgs.h"
#include "cli/CliCommands.h"
#include "cli/CliTestSet.h"
#include "cli/TerminalHost.h"
#include "discovery/DeviceCache.h"
#include "remote/RemoteSocket.h"
#include "remote/WinMsgRec.h"
#ifdef _WIN32
#include "remote/RemoteWindow.h"
#endif

#include <csignal>
#include <cstdio>

namespace zep::cli {

namespace {

// No instruments panel: every instrument of the selected test counts as used.
void MarkInstrumentsUsed(Session& session) {
    session.CaseState().UseEveryNeed();
}

// Remote selections are remembered as the application's test list remembers clicks (group index,
// entry position from 1), so the next start opens where the controller left off.
void RememberSelections(WinMsgRec& remote, Session& session) {
    WinMsgRec::SelectionView view;
    view.SelectGroup = [&session](size_t group) {
        Settings settings = session.GetSettings();
        settings.CurrentGroup = static_cast<int16_t>(group);
        settings.CurrentCase = 1;
        session.SetSettings(std::move(settings));
    };
    view.SelectTest = [&session](size_t group, size_t entry) {
        const auto& tests = session.Loader().TestListAt(group);
        if (entry >= tests.size()) return;
        session.SelectTest(tests[entry]);
        Settings settings = session.GetSettings();
        settings.CurrentGroup = static_cast<int16_t>(group);
        settings.CurrentCase = static_cast<int16_t>(entry + 1);
        session.SetSettings(std::move(settings));
    };
    remote.SetSelectionView(std::move(view));
}

// Shut down as the application does: every setting is stored, merged into the file as it is now.
// What the executor changed while it ran gets its new value; the options of this invocation
// (--simulate) are part of `started` and never reach the file (`stored` is what the file gave), and
// keys other programs wrote meanwhile stay as they wrote them.
void StoreSettings(const CliArgs& parsed, const Settings& stored, const Settings& started,
                   const Session& session) {
    if (auto error = SaveAllSettings(ResolveSettingsPath(parsed.Value("settings")), stored, started,
                                     session.GetSettings());
        !error.empty())
        PrintError(error);
}

#ifdef _WIN32
// The executor's window: WM_COPYDATA in, each command carried out inside the sender's message,
// replies sent to the peer window while the sender waits. WM_CLOSE to the window ends it as
// SIGINT does.
int ServeWindow(const CliArgs& parsed, const Settings& stored, const Settings& started, TerminalHost& host,
                Session& session) {
    constexpr int ReplyTimeoutMs = 10000; // a peer that takes no reply this long is given up
    RemoteWindow window;
    const std::string file = ResolveRemoteWindowFile(parsed.Value("socket"));
    if (std::string error; !window.Create(RemoteWindowClass, error) || !window.Publish(file, error)) {
        PrintError(error);
        return ExitUsage;
    }
    std::uint64_t failedPeer = 0; // replies to it are not tried again until the next MSGTARGET
    WinMsgRec remote(session, [&](std::uint64_t peer, std::string_view text) {
        if (peer == 0 || peer == failedPeer) return;
        if (!window.Send(peer, ToSystemCodePage(text), ReplyTimeoutMs)) {
            failedPeer = peer;
            PrintError("remote peer " + std::to_string(peer) + " dropped: it does not take its replies");
        }
    });
    RememberSelections(remote, session);
    remote.Hook();
    window.SetHandler([&](std::uint64_t, const std::string& bytes) {
        const std::string text = FromSystemCodePage(bytes);
        if (text.find("MSGTARGET::") != std::string::npos) failedPeer = 0;
        MarkInstrumentsUsed(session);
        remote.ProcessRemoteCommand(text);
        MarkInstrumentsUsed(session);
    });
    host.AddEventSource([&] { window.Poll(); });
    bool stop = false;
    host.SetInterruptHandler([&] {
        stop = true;
        session.Stop(); // a block that runs ends "aborted"
    });
    std::fprintf(stderr, "zep-cli serve: listening on %s (window %llu)\n", ForStream(stderr, file).c_str(),
                 static_cast<unsigned long long>(window.Handle()));
    std::fflush(stderr);
    while (!stop && !window.CloseRequested()) {
        window.Wait(50);
        host.ProcessEvents();
    }
    remote.Unhook();
    window.Close();
    StoreSettings(parsed, stored, started, session);
    return ExitOk;
}
#endif

} // namespace

int RunServe(const Args& args) {
    CliArgs parsed;
    if (auto error = parsed.Parse(args, CommandHelp("serve"));
        !error.empty() || parsed.Positionals().size() > 1) {
        PrintError(error.empty() ? UsageLine("serve") : error);
        return ExitUsage;
    }
    Settings settings = ReadCliSettings(parsed.Value("settings"));
    const Settings stored = settings;
    if (parsed.Flag("simulate")) settings.Simulation = true;
    const bool simulation = settings.Simulation;
    const Settings started = settings;
    if (RefusesStorePassword(settings, parsed.Value("results"))) return ExitUsage;

    TerminalHost host;
    host.ShowScanLines(false);
    host.AnswerInputsEmpty(true); // a simulated query answers empty, as a cancelled box
    std::unique_ptr<Session> session;
    if (!parsed.Positionals().empty()) {
        session = OpenTestSetOrReport(host, parsed.Positionals()[0], settings);
        if (!session) return ExitUsage;
    } else {
        session = std::make_unique<Session>(host, settings);
    }
    std::unique_ptr<DeviceCache> cache;
    if (!simulation && !UseInstruments(*session, parsed.Value("visa"), parsed.Value("registry"), cache))
        return ExitUsage;
    session->PrepareRun(cache.get());
    // Every remotely started run is recorded; the recorder outlives the session's runs.
    const auto recorder = MakeRecorder(session->GetSettings(), parsed.Value("results"));
    if (recorder) session->AddParticipant(*recorder);
    struct Detach {
        Session& Of;
        RunRecorder* Recorder;
        ~Detach() {
            if (Recorder) Of.RemoveParticipant(*Recorder);
        }
    } detach{*session, recorder.get()};

#ifdef _WIN32
    return ServeWindow(parsed, stored, started, host, *session);
#else
    RemoteSocketServer server;
    const std::string path = ResolveRemoteSocketPath(parsed.Value("socket"));
    if (std::string error; !server.Listen(path, error)) {
        PrintError(error);
        return ExitUsage;
    }
    server.SetLog([](const std::string& line) { PrintError(line); }); // dropped peers
    WinMsgRec remote(*session,
                     [&server](std::uint64_t peer, std::string_view text) { server.Send(peer, text); });
    RememberSelections(remote, *session);
    remote.Hook();
    host.AddEventSource([&] {
        server.Poll([&](std::uint64_t, const std::string& text) {
            MarkInstrumentsUsed(*session);
            remote.ProcessRemoteCommand(text);
            MarkInstrumentsUsed(*session);
        });
    });
    bool stop = false;
    host.SetInterruptHandler([&] {
        stop = true;
        session->Stop(); // a block that runs ends "aborted"
    });
    std::fprintf(stderr, "zep-cli serve: listening on %s\n", ForStream(stderr, path).c_str());
    std::fflush(stderr);
    // Idle, the executor sleeps in the socket wait: a command is taken the moment it arrives.
    while (!stop) {
        server.Wait(50);
        host.ProcessEvents();
    }
    remote.Unhook();
    server.Close();
    StoreSettings(parsed, stored, started, *session);
    return ExitOk;
#endif
}

} // namespace zep::cli
