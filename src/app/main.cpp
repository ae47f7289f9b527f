// zep: the desktop application.
#include "app/AppHost.h"
#include "app/AppStyle.h"
#include "app/MainForm.h"
#include "app/SupportForms.h"
#include "help/ProgramHelp.h"
#include "session/SupportInfo.h"
#include "settings/Settings.h"

#include <QApplication>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A termination request (logout, kill, Ctrl+C in the terminal) closes the window as the user does,
// so the settings are written and the remote socket goes; the handler only writes a byte.
int signalPipe[2] = {-1, -1};

void OnTermination(int) {
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

} // namespace
#endif

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            const std::string help =
                zep::help::CommandHelpText(zep::help::AppHelp(), zep::help::AppHelp().Commands.front());
            std::fwrite(help.data(), 1, help.size(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", zep::help::VersionLine("zep").c_str());
            return 0;
        }
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZEP"));
    QApplication::setOrganizationName(QStringLiteral("ZEP"));
    QApplication::setApplicationVersion(QStringLiteral(ZEP_VERSION_TEXT));
    zep::app::ApplyAppStyle(application);
    zep::app::StartupSplash splash;
    zep::DiagnosticLog log(zep::UserStateFolder());
    const std::vector<std::int64_t> ended = log.Start();
    log.InstallCrashHandler();
    zep::app::AppHost host;
    zep::app::MainForm window(host, zep::ResolveSettingsPath(std::nullopt), zep::ApplicationFolder());
    window.SetDiagnosticLog(&log);
    window.SetStartupStep([&splash](const QString& text) { splash.Step(text); });
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    window.Load(arguments);
    splash.Finish(&window);
#ifndef _WIN32
    std::unique_ptr<QSocketNotifier> termination;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        termination = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(termination.get(), &QSocketNotifier::activated, &window, [&window, &log] {
            char byte = 0;
            (void)!::read(signalPipe[0], &byte, 1);
            log.Write("termination requested");
            window.Terminate();
        });
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            std::signal(signal, OnTermination);
    }
#endif
    if (!ended.empty()) {
        // Only instances that are gone without their Stop: another one still running is no crash.
        std::string processes;
        for (const std::int64_t pid : ended)
            processes += (processes.empty() ? "" : ", ") + std::to_string(pid);
        log.Write("the last run did not end normally: crash report shown (process " + processes + ")");
        window.ShowCrashReport();
    }
    const int status = QApplication::exec();
    log.Write("exit " + std::to_string(status));
    log.Stop();
    return status;
}
