// The instrument scan of a device cache of 50 resources, 45 of which never answer (loopback
// listeners that take the connection and stay silent) and 5 instruments in zep-instsim, probed
// with a 1 s time-out: all at once, with the default pool of 16, and one after another. The
// baseline is a scan of one silent resource: one probe time-out as the scan spends it.
// Pin with taskset (this program) and ZEP_BENCH_SERVER_CPU (the simulator it starts).
#include "BlockBench.h"
#include "InstsimProcess.h"
#include "RatioReporter.h"

#include "cli/TerminalHost.h"
#include "common/Sockets.h"
#include "discovery/DeviceCache.h"
#include "discovery/VISAScan.h"
#include "instio/visa_builtin/BuiltinVisa.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using namespace zep;
namespace fs = std::filesystem;

constexpr int ProbeTimeoutMs = 1000; // what a scan before a run uses
constexpr int SilentCount = 45;
constexpr const char* KeyPath = "SOFTWARE\\Veltmark\\VISADeviceCache";

// Loopback listeners that accept every connection and never send a byte; what comes in is read
// and dropped, and a connection is closed when its peer closes it, so repeated scans never fill
// a backlog.
class SilentListeners {
  public:
    explicit SilentListeners(int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = net::OpenSocket(AF_INET, SOCK_STREAM);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 64) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
                if (fd >= 0) ::close(fd);
                continue;
            }
            listeners_.push_back(fd);
            ports_.push_back(ntohs(address.sin_port));
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~SilentListeners() {
        stop_ = true;
        thread_.join();
        for (const pollfd& entry : connections_)
            ::close(entry.fd);
        for (const int fd : listeners_)
            ::close(fd);
    }
    const std::vector<int>& Ports() const { return ports_; }

  private:
    void Serve() {
        while (!stop_) {
            std::vector<pollfd> fds;
            for (const int fd : listeners_)
                fds.push_back({fd, POLLIN, 0});
            fds.insert(fds.end(), connections_.begin(), connections_.end());
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            std::vector<pollfd> kept;
            for (size_t i = 0; i < fds.size(); ++i) {
                const bool listener = i < listeners_.size();
                if (listener) {
                    if (fds[i].revents & POLLIN)
                        if (const int client = ::accept(fds[i].fd, nullptr, nullptr); client >= 0)
                            kept.push_back({client, POLLIN, 0});
                    continue;
                }
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    char buffer[512];
                    if (::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
                        ::close(fds[i].fd);
                        continue;
                    }
                }
                kept.push_back({fds[i].fd, POLLIN, 0});
            }
            connections_ = std::move(kept);
        }
    }

    std::vector<int> listeners_;
    std::vector<int> ports_;
    std::vector<pollfd> connections_; // only the serving thread touches them while it runs
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

fs::path dir;
std::vector<std::string> answering;   // the simulator's raw-socket resources
std::vector<std::string> silent;      // the listeners' resources
std::unique_ptr<DeviceCache> fifty;   // answering and silent interleaved, 50 in all
std::unique_ptr<DeviceCache> justOne; // one silent resource

std::unique_ptr<DeviceCache> WriteCache(const std::string& name, const std::vector<std::string>& resources) {
    std::ofstream out(dir / name);
    out << "[" << KeyPath << "]\n";
    for (size_t i = 0; i < resources.size(); ++i)
        out << "DEVICE" << i + 1 << "=" << resources[i] << "\n";
    out << "SERVER1=localhost\n";
    out.close();
    return OpenFileDeviceCache(dir / name);
}

void Scan(benchmark::State& state, const DeviceCache& cache, size_t concurrency, size_t resources,
          size_t instruments) {
    BuiltinVisa visa;
    bench::QuietFile quiet;
    cli::TerminalHost terminal(quiet.file, quiet.file, quiet.file);
    DeviceTable table;
    VISAScan scan(visa, terminal, table);
    scan.SetConcurrency(concurrency);
    for (auto _ : state) {
        scan.Scan(cache, KeyPath, ProbeTimeoutMs);
        // A scan that found other than what is there measured something else.
        const auto answered = std::count_if(
            table.begin(), table.end(), [](const DeviceRecord& record) { return !record.IDAnswer.empty(); });
        if (scan.DeviceCount() != resources || static_cast<size_t>(answered) != instruments) {
            state.SkipWithError(("the scan had " + std::to_string(answered) + " answers in " +
                                 std::to_string(scan.DeviceCount()) + " records")
                                    .c_str());
            break;
        }
    }
}

void BM_Scan_OneSilentResource(benchmark::State& state) {
    Scan(state, *justOne, 1, 1, 0);
}
// A pool as large as the list: every probe at once from the start.
void BM_Scan_Fifty_Concurrency64(benchmark::State& state) {
    Scan(state, *fifty, 64, 50, 5);
}
void BM_Scan_Fifty_Concurrency16(benchmark::State& state) {
    Scan(state, *fifty, 16, 50, 5);
}
void BM_Scan_Fifty_Sequential(benchmark::State& state) {
    Scan(state, *fifty, 1, 50, 5);
}

BENCHMARK(BM_Scan_OneSilentResource)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan_Fifty_Concurrency64)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan_Fifty_Concurrency16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan_Fifty_Sequential)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int serverCpu = zep::bench::ServerCpu();
    dir = fs::temp_directory_path() / ("zep_bench_scan_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string examples = ZEP_EXAMPLES_DIR "/instsim/";
    // A second generator beside the four of the demo bench.
    std::ofstream(dir / "SMG2.ZEP_INST") << "IDN|Veltmark,SMG,100311/004,2.10.4\nOPT|B1\nNAME|smg2\n";
    std::ofstream(dir / "Five.ZEP_BENCH")
        << "INSTRUMENT|" << examples << "SMG.ZEP_INST\nINSTRUMENT|" << examples << "FSA.ZEP_INST\nINSTRUMENT|"
        << examples << "PWS.ZEP_INST\nINSTRUMENT|" << examples << "DMM.ZEP_INST\nINSTRUMENT|"
        << (dir / "SMG2.ZEP_INST").string() << "\n";
    zep::test::InstsimProcess simulator;
    if (!simulator.Start(ZEP_INSTSIM_PATH,
                         {"--config", (dir / "Five.ZEP_BENCH").string(), "--no-vxi11", "--no-hislip"}, 900,
                         serverCpu)) {
        std::cerr << "bench_scan: " << simulator.Error() << '\n';
        fs::remove_all(dir);
        return 2;
    }
    for (const auto& [resource, identification] : simulator.Resources())
        if (resource.ends_with("::SOCKET")) answering.push_back(resource);
    SilentListeners listeners(SilentCount);
    for (const int port : listeners.Ports())
        silent.push_back("TCPIP0::127.0.0.1::" + std::to_string(port) + "::SOCKET");
    if (answering.size() != 5 || silent.size() != SilentCount) {
        std::cerr << "bench_scan: " << answering.size() << " instruments and " << silent.size()
                  << " silent listeners, not 5 and " << SilentCount << '\n';
        fs::remove_all(dir);
        return 2;
    }
    // An instrument after every nine silent resources.
    std::vector<std::string> resources;
    for (size_t i = 0, a = 0, s = 0; i < 50; ++i)
        resources.push_back(i % 10 == 9 ? answering[a++] : silent[s++]);
    fifty = WriteCache("fifty.ini", resources);
    justOne = WriteCache("one.ini", {silent.front()});
    std::cout << "probe time-out " << ProbeTimeoutMs << " ms; simulator " << answering.front()
              << (serverCpu >= 0 ? " on cpu " + std::to_string(serverCpu) : "") << '\n';

    zep::bench::RatioReporter reporter({
        {"BM_Scan_Fifty_Concurrency16/iterations:3/real_time",
         "BM_Scan_OneSilentResource/iterations:3/real_time", "(the default pool of 16; goal: at most 1.5)"},
        {"BM_Scan_Fifty_Concurrency64/iterations:3/real_time",
         "BM_Scan_OneSilentResource/iterations:3/real_time", "(every probe at once)"},
        {"BM_Scan_Fifty_Sequential/iterations:1/real_time",
         "BM_Scan_OneSilentResource/iterations:3/real_time", ""},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fs::remove_all(dir);
    return 0;
}
