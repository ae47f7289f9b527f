// zep-cli: runs ZEP's core from the command line, one sub-command per call.
#include "cli/CliArgs.h"
#include "cli/CliCommands.h"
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

void PrintHelp(FILE* out) {
    std::fprintf(out, "usage: zep-cli SUBCOMMAND [ARGUMENTS]\n\nsub-commands:\n");
    for (const auto& command : zep::cli::SubCommands())
        std::fprintf(out, "  zep-cli %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
    std::fprintf(out,
                 "\nzep-cli SUBCOMMAND --help shows the same line for one sub-command, and what its options\n"
                 "mean where the line does not say it.\n"
                 "Exit status: 0 success, 1 what ran failed, 2 could not run.\n");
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
    if (argc < 2) {
        PrintHelp(stderr);
        return zep::cli::ExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintHelp(stdout);
        return FinishOutput(zep::cli::ExitOk);
    }
    zep::cli::Args args(argv + 2, argv + argc);
    // Read: from now on ps shows no password given on the command line (one given there is refused,
    // but the refusal cannot take it back from the moment before).
    zep::HidePasswordsInArguments(argc, argv);
    for (const auto& command : zep::cli::SubCommands()) {
        if (command.name != name) continue;
        for (const auto& arg : args) {
            if (arg == "--help" || arg == "-h") {
                std::printf("%s\n%.*s", zep::cli::UsageLine(command.name).c_str(),
                            static_cast<int>(command.details.size()), command.details.data());
                return FinishOutput(zep::cli::ExitOk);
            }
        }
        return FinishOutput(command.run(args));
    }
    zep::cli::PrintError("unknown sub-command \"" + name + "\" (zep-cli --help lists them)");
    return zep::cli::ExitUsage;
}
