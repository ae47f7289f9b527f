// zep-cli discover end to end, only ever inside a network namespace this test makes: the outer test
// runs this program again under `unshare --net`, where the inner tests build a small LAN (a veth
// pair, three addresses), start simulators or a responder of their own answering discovery, and
// run the command. No broadcast or multicast leaves that namespace; the inner tests refuse to run
// anywhere else.
#include "ChildProcess.h"
#include "InstsimProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zep {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;

constexpr const char* InnerVariable = "ZEP_DISCOVER_NAMESPACE_TEST";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string NetworkNamespace() {
    std::error_code error;
    return fs::read_symlink("/proc/self/ns/net", error).string();
}

TEST(Discover, FindsEveryInstrumentInAPrivateNetworkNamespace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace (unshare --net)";
    if (test::RunChild({"unshare", "--net", "true"}, {}, 20000).exitCode != 0)
        GTEST_SKIP() << "unshare --net does not work here (no permission for namespaces)";
    if (test::RunChild({"ip", "-V"}, {}, 20000).exitCode != 0) GTEST_SKIP() << "the ip tool is not installed";
    test::ChildOptions options;
    // The inner run gets the namespace it must not be in.
    options.environment = {std::string(InnerVariable) + "=" + NetworkNamespace()};
    const test::ChildResult inner = test::RunChild(
        {"unshare", "--net", fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DiscoverInside.*"},
        options, 240000);
    EXPECT_EQ(inner.exitCode, 0) << inner.out << inner.err;
    EXPECT_NE(inner.out.find("[  PASSED  ] 2 tests"), std::string::npos) << inner.out;
    EXPECT_EQ(inner.out.find("SKIPPED"), std::string::npos) << inner.out;
}

class DiscoverInside : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv(InnerVariable) == nullptr) GTEST_SKIP() << "runs only inside Discover's namespace";
        const std::string own = NetworkNamespace();
        ASSERT_TRUE(!own.empty() && own != std::getenv(InnerVariable))
            << "refusing to send broadcasts outside a private namespace (" << own << ")";
        // The LAN is made once; every test of the namespace shares it.
        static bool lanMade = false;
        for (const std::string command :
             {"ip link set lo up", "ip link add zv0 type veth peer name zv1", "ip link set zv1 up",
              "ip link set zv0 multicast on up", "ip addr add 10.77.0.1/24 brd + dev zv0",
              "ip addr add 10.77.0.2/24 brd + dev zv0", "ip addr add 10.77.0.3/24 brd + dev zv0"}) {
            if (lanMade) break;
            const test::ChildResult result = test::RunChild({"sh", "-c", command}, {}, 20000);
            ASSERT_EQ(result.exitCode, 0) << command << ": " << result.err;
        }
        lanMade = true;
        dir_ = fs::temp_directory_path() / ("zep_discover_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    test::ChildResult Discover(std::vector<std::string> arguments, int timeoutMs = 60000) {
        arguments.insert(arguments.begin(),
                         {ZEP_CLI_PATH, "discover", "--registry", (dir_ / "cache.ini").string()});
        test::ChildOptions options;
        std::ofstream(dir_ / "ZEP_INIT.INI") << "";
        options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string(), "ZEP_VISA=builtin"};
        return test::RunChild(arguments, options, timeoutMs);
    }
    fs::path dir_;
};

TEST_F(DiscoverInside, BothMethodsFindEveryInstrumentAndAddWritesEachOnce) {
    const std::string examples = ZEP_EXAMPLES_DIR "/instsim/";
    const fs::path bench = dir_ / "Two.ZEP_BENCH";
    std::ofstream(bench) << "INSTRUMENT|" << examples << "SMG.ZEP_INST\nINSTRUMENT|" << examples
                         << "FSA.ZEP_INST\n";
    test::InstsimProcess two, one;
    ASSERT_TRUE(
        two.Start(ZEP_INSTSIM_PATH, {"--config", bench.string(), "--host", "10.77.0.2", "--mdns"}, 120))
        << two.Error();
    ASSERT_TRUE(one.Start(ZEP_INSTSIM_PATH,
                          {"--config", examples + "DMM.ZEP_INST", "--host", "10.77.0.3", "--mdns"}, 120))
        << one.Error();
    std::string raw[3];
    for (const auto& [resource, identification] : two.Resources())
        if (resource.ends_with("::SOCKET")) (raw[0].empty() ? raw[0] : raw[1]) = resource;
    raw[2] = one.ResourceOfClass("SOCKET");

    const test::ChildResult found = Discover({"--timeout", "1500"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.err, "");
    // HiSLIP is the best transport; the first instrument of each host also answers the broadcast.
    EXPECT_EQ(
        found.out,
        "TCPIP0::10.77.0.2::hislip0::INSTR\tVeltmark,SMG,100245/003,2.10.4\tVXI-11 broadcast, mDNS "
        "_hislip._tcp, mDNS _scpi-raw._tcp, mDNS _vxi-11._tcp\n"
        "TCPIP0::10.77.0.2::hislip1::INSTR\tVeltmark,FSA,101877/012,4.30.1\tmDNS _hislip._tcp, mDNS "
        "_scpi-raw._tcp, mDNS _vxi-11._tcp\n"
        "TCPIP0::10.77.0.3::hislip0::INSTR\tOrvane Instruments,DM-4050,SN44120,3.2\tVXI-11 broadcast, mDNS "
        "_hislip._tcp, mDNS _scpi-raw._tcp, mDNS _vxi-11._tcp\n");

    const test::ChildResult json = Discover({"--json", "--timeout", "1500"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(
        json.out.find("\"resources\": [\"TCPIP0::10.77.0.2::hislip1::INSTR\", \"TCPIP0::10.77.0.2::inst1::"
                      "INSTR\", \"" +
                      raw[1] + "\"]"),
        std::string::npos)
        << json.out;

    // A cache with a gap at 2 and one of the instruments under another of its resources.
    std::ofstream(dir_ / "cache.ini")
        << "[SOFTWARE\\Veltmark\\VISADeviceCache]\nDEVICE1=GPIB0::?*::INSTR\nDEVICE3=" << raw[2]
        << "\nSERVER1=localhost\n";
    const test::ChildResult added = Discover({"--add", "--timeout", "1500"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    const std::string expected =
        "[SOFTWARE\\Veltmark\\VISADeviceCache]\nDEVICE1=GPIB0::?*::INSTR\nDEVICE3=" + raw[2] +
        "\nSERVER1=localhost\nDEVICE2=TCPIP0::10.77.0.2::hislip0::INSTR\n"
        "DEVICE4=TCPIP0::10.77.0.2::hislip1::INSTR\n";
    EXPECT_EQ(ReadAll(dir_ / "cache.ini"), expected);
    const test::ChildResult again = Discover({"--add", "--timeout", "1500"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("0 added to the device cache"), std::string::npos) << again.err;
    EXPECT_EQ(ReadAll(dir_ / "cache.ini"), expected);
}

// A crowd on the LAN: one mDNS responder announcing `silent` raw-socket instruments, each at an
// address of its own on the loopback, which accept the connection and never answer, and one more
// ("Answering", first in the order the instances are asked) whose *IDN? answer is not UTF-8.
class CrowdResponder {
  public:
    static constexpr const char* AnsweringAddress = "127.0.0.2";

    CrowdResponder(int silent, std::string identification, const std::string& multicastInterface)
        : silent_(silent), identification_(std::move(identification)) {
        tcp_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        socklen_t length = sizeof any;
        if (tcp_ < 0 || bind(tcp_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            listen(tcp_, 1024) != 0 || getsockname(tcp_, reinterpret_cast<sockaddr*>(&any), &length) != 0)
            return;
        port_ = ntohs(any.sin_port);
        mdns_ = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(mdns_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        ip_mreq request{};
        inet_pton(AF_INET, "224.0.0.251", &request.imr_multiaddr);
        inet_pton(AF_INET, multicastInterface.c_str(), &request.imr_interface);
        if (bind(mdns_, reinterpret_cast<sockaddr*>(&group), sizeof group) != 0 ||
            setsockopt(mdns_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
            return;
        ready_ = true;
        thread_ = std::thread([this] { Serve(); });
    }
    ~CrowdResponder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const int fd : connections_)
            close(fd);
        for (const int fd : {tcp_, mdns_})
            if (fd >= 0) close(fd);
    }
    bool Ready() const { return ready_; }

  private:
    static void Name(std::string& out, std::string_view name) {
        while (!name.empty()) {
            const std::size_t dot = name.find('.');
            out += static_cast<char>(name.substr(0, dot).size());
            out += name.substr(0, dot);
            name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
        }
        out += '\0';
    }
    static void U16(std::string& out, unsigned value) {
        out += static_cast<char>(value >> 8);
        out += static_cast<char>(value & 0xFF);
    }
    static void Record(std::string& out, std::string_view name, unsigned type, const std::string& data) {
        Name(out, name);
        U16(out, type);
        U16(out, 1); // class IN
        U16(out, 0); // TTL 10 s
        U16(out, 10);
        U16(out, static_cast<unsigned>(data.size()));
        out += data;
    }
    // PTR, SRV and A of one instrument.
    void Announce(std::string& out, const std::string& label, const std::string& address) const {
        const std::string instance = label + "._scpi-raw._tcp.local";
        const std::string host = label + ".local";
        std::string ptr, srv, a(4, '\0');
        Name(ptr, instance);
        U16(srv, 0);
        U16(srv, 0);
        U16(srv, port_);
        Name(srv, host);
        inet_pton(AF_INET, address.c_str(), a.data());
        Record(out, "_scpi-raw._tcp.local", 12, ptr);
        Record(out, instance, 33, srv);
        Record(out, host, 1, a);
    }
    // The answer to one query, eight instruments a datagram, paced so the querier's receive buffer
    // never overflows.
    void Answer(const sockaddr_in& to) const {
        constexpr int PerDatagram = 8;
        for (int first = -1; first < silent_; first += PerDatagram) {
            std::string records;
            int count = 0;
            for (int i = first; i < std::min(first + PerDatagram, silent_); ++i, ++count) {
                if (i < 0) {
                    Announce(records, "Answering", AnsweringAddress);
                } else {
                    const std::string address =
                        "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
                    Announce(records, "Silent " + std::to_string(1000 + i), address);
                }
            }
            std::string message;
            U16(message, 0);
            U16(message, 0x8400); // response, authoritative
            U16(message, 0);
            U16(message, static_cast<unsigned>(count * 3));
            U16(message, 0);
            U16(message, 0);
            message += records;
            sendto(mdns_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Serve() {
        std::vector<int> answering;
        while (!stop_) {
            std::vector<pollfd> fds = {{tcp_, POLLIN, 0}, {mdns_, POLLIN, 0}};
            for (const int fd : answering)
                fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept(tcp_, nullptr, nullptr);
                sockaddr_in own{};
                socklen_t length = sizeof own;
                char text[INET_ADDRSTRLEN] = {};
                if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 &&
                    inet_ntop(AF_INET, &own.sin_addr, text, sizeof text) &&
                    std::string(text) == AnsweringAddress)
                    answering.push_back(fd);
                if (fd >= 0) connections_.push_back(fd); // the silent ones stay open, unread
            }
            if (fds[1].revents & POLLIN) {
                char buffer[9000];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const auto count =
                    recvfrom(mdns_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                // A query (QR clear) from a one-shot querier's port is answered to that port.
                if (count >= 12 && (buffer[2] & 0x80) == 0 && ntohs(from.sin_port) != 5353) Answer(from);
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                char buffer[256];
                const auto count = read(fds[i].fd, buffer, sizeof buffer);
                if (count > 0 &&
                    std::string_view(buffer, static_cast<std::size_t>(count)).starts_with("*IDN?\n")) {
                    [[maybe_unused]] const auto sent =
                        write(fds[i].fd, identification_.data(), identification_.size());
                }
            }
        }
    }

    int silent_;
    std::string identification_;
    int tcp_ = -1;
    int mdns_ = -1;
    std::uint16_t port_ = 0;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::vector<int> connections_;
    std::thread thread_;
};

TEST_F(DiscoverInside, ACrowdOfSilentInstrumentsEndsByTheTimeOutAndTheJsonStaysUtf8) {
    constexpr int Silent = 670;
    constexpr int TimeoutMs = 3000;
    // Windows-1252 bytes: what an older instrument sends for "Café Müller", "€" and "ÿ".
    CrowdResponder crowd(Silent, "Caf\xe9 M\xfcller,Model \x80-7,SN\xff,1.0\n", "10.77.0.1");
    ASSERT_TRUE(crowd.Ready()) << "the responder cannot listen: " << std::strerror(errno);

    const auto start = std::chrono::steady_clock::now();
    const test::ChildResult found = Discover({"--json", "--timeout", std::to_string(TimeoutMs)}, 120000);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(found.exitCode, 0) << found.err;
    // Asked one after another each silent instrument would hold the command for its whole time-out.
    EXPECT_LT(tookMs, TimeoutMs + 4000) << "the discovery ran past its time-out";

    // Strict UTF-8 and strict JSON: a Python that refuses either exits non-zero.
    test::ChildOptions parse;
    parse.input = found.out;
    const test::ChildResult parsed = test::RunChild(
        {"/usr/bin/python3", "-c",
         "import json, sys\n"
         "entries = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
         "unprobed = [e for e in entries if e['probed'] is False and e['identification'] == '']\n"
         "named = [e['identification'] for e in entries if e['probed']]\n"
         "sys.stdout.buffer.write(('%d\\n' % len(unprobed) + '\\n'.join(named) + '\\n').encode('utf-8'))\n"},
        parse, 30000);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err << found.out.substr(0, 2000);
    const std::size_t firstLine = parsed.out.find('\n');
    const int unprobed = std::atoi(parsed.out.substr(0, firstLine).c_str());
    EXPECT_EQ(parsed.out.substr(firstLine + 1), "Caf\u00e9 M\u00fcller,Model \u20ac-7,SN\u00ff,1.0\n");

    // Each silent instrument was asked and named as not answering, or listed as not probed; the
    // cap keeps the asked ones to a few dozen.
    std::size_t silentAsked = 0;
    for (std::size_t at = 0; (at = found.err.find("does not answer *IDN?", at)) != std::string::npos; ++at)
        ++silentAsked;
    EXPECT_EQ(silentAsked + static_cast<std::size_t>(unprobed), static_cast<std::size_t>(Silent))
        << found.err;
    EXPECT_GE(silentAsked, 1u);
    EXPECT_LE(silentAsked, 2u * 64);
    EXPECT_NE(
        found.err.find(std::to_string(unprobed) + " of " + std::to_string(Silent + 1) +
                       " resources were not asked *IDN? (listed as not probed): the time-out came first"),
        std::string::npos)
        << found.err;
}

#endif

} // namespace
} // namespace zep
