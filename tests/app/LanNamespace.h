// Discovery sends broadcasts and multicasts, so the application's discovery runs only inside a
// network namespace made for it: the program runs itself again under `unshare --net` (as root), and
// inside, a small LAN (a veth pair, three addresses) with zep-instsim answering discovery on two of
// them. Nothing of it leaves that namespace.
#pragma once

#include "ChildProcess.h"
#include "InstsimProcess.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zep::test {

struct NamespaceRun {
    std::string skipped; // why it could not run; empty when it ran
    ChildResult result;
};

// Runs this program again with the arguments in a new network namespace, marked so that
// InPrivateNetworkNamespace holds there.
NamespaceRun RunInNewNetworkNamespace(const std::vector<std::string>& arguments, int timeoutMs);

// True in a run that RunInNewNetworkNamespace started, in a namespace other than its starter's;
// otherwise false with why.
bool InPrivateNetworkNamespace(std::string& why);

// Inside the namespace: the LAN 10.77.0.0/24 on a veth pair (lo up too), zep-instsim with the
// demo bench's generator and analyser on 10.77.0.2 and its multimeter on 10.77.0.3, both answering
// mDNS queries and portmapper broadcasts. False with error when a step fails.
class DiscoverableLan {
  public:
    bool Start(const std::filesystem::path& folder, std::string& error);
    // The analyser's raw-socket resource, one of its resources other than the best.
    std::string AnalyserSocket() const;

  private:
    InstsimProcess two_;
    InstsimProcess one_;
};

} // namespace zep::test
