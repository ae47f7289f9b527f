#include "LanNamespace.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace zep::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* OuterVariable = "ZEP_APP_DISCOVER_OUTER_NAMESPACE";

std::string NetworkNamespace() {
    std::error_code error;
    return fs::read_symlink("/proc/self/ns/net", error).string();
}

} // namespace

NamespaceRun RunInNewNetworkNamespace(const std::vector<std::string>& arguments, int timeoutMs) {
    NamespaceRun run;
    if (geteuid() != 0) {
        run.skipped = "needs root to make a network namespace (unshare --net)";
        return run;
    }
    if (RunChild({"unshare", "--net", "true"}, {}, 20000).exitCode != 0) {
        run.skipped = "unshare --net does not work here (no permission for namespaces)";
        return run;
    }
    if (RunChild({"ip", "-V"}, {}, 20000).exitCode != 0) {
        run.skipped = "the ip tool is not installed";
        return run;
    }
    std::vector<std::string> command = {"unshare", "--net", fs::read_symlink("/proc/self/exe").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.environment = {std::string(OuterVariable) + "=" + NetworkNamespace()};
    run.result = RunChild(command, options, timeoutMs);
    return run;
}

bool InPrivateNetworkNamespace(std::string& why) {
    const char* outer = std::getenv(OuterVariable);
    if (outer == nullptr) {
        why = "runs only inside the network namespace its starter makes";
        return false;
    }
    const std::string own = NetworkNamespace();
    if (own.empty() || own == outer) {
        why = "refusing to send broadcasts outside a private network namespace (" + own + ")";
        return false;
    }
    return true;
}

bool DiscoverableLan::Start(const fs::path& folder, std::string& error) {
    if (!InPrivateNetworkNamespace(error)) return false;
    for (const std::string command :
         {"ip link set lo up", "ip link add zv0 type veth peer name zv1", "ip link set zv1 up",
          "ip link set zv0 multicast on up", "ip addr add 10.77.0.1/24 brd + dev zv0",
          "ip addr add 10.77.0.2/24 brd + dev zv0", "ip addr add 10.77.0.3/24 brd + dev zv0"}) {
        const ChildResult result = RunChild({"sh", "-c", command}, {}, 20000);
        if (result.exitCode != 0) {
            error = command + ": " + result.err;
            return false;
        }
    }
    const std::string examples = ZEP_EXAMPLES_DIR "/instsim/";
    const fs::path bench = folder / "Two.ZEP_BENCH";
    std::ofstream(bench) << "INSTRUMENT|" << examples << "SMG.ZEP_INST\nINSTRUMENT|" << examples
                         << "FSA.ZEP_INST\n";
    if (!two_.Start(ZEP_INSTSIM_PATH, {"--config", bench.string(), "--host", "10.77.0.2", "--mdns"}, 300)) {
        error = two_.Error();
        return false;
    }
    if (!one_.Start(ZEP_INSTSIM_PATH,
                    {"--config", examples + "DMM.ZEP_INST", "--host", "10.77.0.3", "--mdns"}, 300)) {
        error = one_.Error();
        return false;
    }
    return true;
}

std::string DiscoverableLan::AnalyserSocket() const {
    for (const auto& [resource, identification] : two_.Resources())
        if (resource.ends_with("::SOCKET") && identification.find(",FSA,") != std::string::npos)
            return resource;
    return {};
}

} // namespace zep::test
