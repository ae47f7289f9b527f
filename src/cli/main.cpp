// zep-cli: runs ZEP's core from the command line, one sub-command per call.
#include "cli/CliArgs.h"
#include "cli/CliCommands.h"
#include "help/ProgramHelp.h"
#include "results/StoreLocation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

void PrintText(FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// A full disk or a closed descriptor must not pass for success: the output is checked once at the end.
int FinishOutput(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    zep::cli::PrintError(std::string("cannot write standard output: ") + std::strerror(errno));
    return zep::cli::ExitUsage;
}

} // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // A reader of standard output that goes away (| head) must not end the program before its
    // files are written: the failed write is reported at the end instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
    // The same bytes as elsewhere: scripts and tests compare the output, line ends included.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The progress line is redrawn with terminal escapes, which a console takes once asked to.
    for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE console = GetStdHandle(stream);
        DWORD mode = 0;
        if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode))
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
    }
#endif
    const zep::help::Program& help = zep::help::CliHelp();
    if (argc < 2) {
        PrintText(stderr, zep::help::ProgramHelpText(help));
        return zep::cli::ExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--version") {
        PrintText(stdout, zep::help::VersionLine(help.Name) + "\n");
        return FinishOutput(zep::cli::ExitOk);
    }
    if (name == "--help" || name == "-h" || name == "help") {
        if (argc == 2) {
            PrintText(stdout, zep::help::ProgramHelpText(help));
            return FinishOutput(zep::cli::ExitOk);
        }
        const zep::help::Command* command = zep::help::FindCommand(help, argv[2]);
        if (argc > 3 || !command) {
            zep::cli::PrintError(
                "help takes one sub-command's name, as zep-cli help run (zep-cli --help lists them)");
            return zep::cli::ExitUsage;
        }
        PrintText(stdout, zep::help::CommandHelpText(help, *command));
        return FinishOutput(zep::cli::ExitOk);
    }
    zep::cli::Args args(argv + 2, argv + argc);
    // Read: from now on ps shows no password given on the command line (one given there is refused,
    // but the refusal cannot take it back from the moment before).
    zep::HidePasswordsInArguments(argc, argv);
    for (const auto& command : zep::cli::SubCommands()) {
        if (command.name != name) continue;
        for (const auto& arg : args) {
            if (arg == "--") break;
            if (arg == "--help" || arg == "-h") {
                PrintText(stdout, zep::help::CommandHelpText(help, zep::cli::CommandHelp(command.name)));
                return FinishOutput(zep::cli::ExitOk);
            }
        }
        return FinishOutput(command.run(args));
    }
    zep::cli::PrintError("unknown sub-command \"" + name + "\" (zep-cli --help lists them)");
    return zep::cli::ExitUsage;
}
