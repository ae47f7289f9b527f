// zep-docgen: writes the programs' manual pages and zep-cli's bash completion from their option
// tables, at build time.
#include "ManualPage.h"

#include "help/ProgramHelp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const zep::help::Program* FindProgram(const std::string& name) {
    for (const zep::help::Program* program :
         {&zep::help::AppHelp(), &zep::help::CliHelp(), &zep::help::RemoteHelp(), &zep::help::InstsimHelp()})
        if (program->Name == name) return program;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    const bool argumentsFit = argc == 3 || argc == 4;
    const std::string what = argumentsFit ? argv[1] : "";
    const zep::help::Program* program = argumentsFit ? FindProgram(argv[2]) : nullptr;
    if ((what != "man" && what != "completion") || !program) {
        std::fprintf(stderr, "usage: zep-docgen man|completion zep|zep-cli|zep-remote|zep-instsim [FILE]\n"
                             "  man         the program's manual page (roff)\n"
                             "  completion  the program's bash completion\n"
                             "  FILE        where to write it (default: standard output)\n");
        return 2;
    }
    const std::string text =
        what == "man" ? zep::docgen::ManualPage(*program) : zep::docgen::BashCompletion(*program);
    if (argc == 3) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    // Written beside and renamed, so a failed build never leaves half a page that looks current.
    const std::string target = argv[3], part = target + ".part";
    FILE* out = std::fopen(part.c_str(), "wb");
    const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (!out || std::fclose(out) != 0 || !written || std::rename(part.c_str(), target.c_str()) != 0) {
        std::fprintf(stderr, "zep-docgen: cannot write %s: %s\n", target.c_str(), std::strerror(errno));
        return 2;
    }
    return 0;
}
