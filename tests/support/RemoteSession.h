// The remote session that every transport must carry byte for byte: a test set, the commands of
// zep-remote and the transcript it prints (tests/fixtures/remote/RemoteSession.txt).
#pragma once

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zep::test {

inline const char* RemoteSessionSet =
    "VARIABLE|Span|span|IsHz|0|250\nVARIABLE|Marks|markers|IsList||10,20,30\n"
    "Bench\n>Level|Level check\n";
inline const char* RemoteSessionCase = "BLOCK|Main|Main block\nMain|Comment|hello\n";
inline const std::vector<std::string> RemoteSessionCommands = {
    "SELGROUP::Bench",     "SELTESTFILE::Level", "CONNECT::",           "VERBOSE::ON",
    "EXECUTE::Main block", "GETVARRAW::Span",    "GETVARRAW::Marks[2]", "NOSUCH::"};

// The transcript with the block's execution time masked: that one is measured.
inline std::string MaskExecutionTime(const std::string& transcript) {
    static const std::regex time("Execution Time: [0-9.]+ s\n");
    return std::regex_replace(transcript, time, "Execution Time: # s\n");
}

inline std::string ExpectedRemoteTranscript() {
    std::ifstream in(ZEP_FIXTURES_DIR "/remote/RemoteSession.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace zep::test
