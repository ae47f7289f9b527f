// zep-cli discover end to end, only ever inside a network namespace this test makes: the outer test
// runs this program again under `unshare --net`, where the inner tests build a small LAN (a veth
// pair, three addresses), start two simulators answering discovery on two of them, and run the
// command. No broadcast or multicast leaves that namespace; the inner tests refuse to run anywhere
// else.
#include "ChildProcess.h"
#include "InstsimProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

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
    EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out;
    EXPECT_EQ(inner.out.find("SKIPPED"), std::string::npos) << inner.out;
}

class DiscoverInside : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv(InnerVariable) == nullptr) GTEST_SKIP() << "runs only inside Discover's namespace";
        const std::string own = NetworkNamespace();
        ASSERT_TRUE(!own.empty() && own != std::getenv(InnerVariable))
            << "refusing to send broadcasts outside a private namespace (" << own << ")";
        for (const std::string command :
             {"ip link set lo up", "ip link add zv0 type veth peer name zv1", "ip link set zv1 up",
              "ip link set zv0 multicast on up", "ip addr add 10.77.0.1/24 brd + dev zv0",
              "ip addr add 10.77.0.2/24 brd + dev zv0", "ip addr add 10.77.0.3/24 brd + dev zv0"}) {
            const test::ChildResult result = test::RunChild({"sh", "-c", command}, {}, 20000);
            ASSERT_EQ(result.exitCode, 0) << command << ": " << result.err;
        }
        dir_ = fs::temp_directory_path() / ("zep_discover_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    test::ChildResult Discover(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {ZEP_CLI_PATH, "discover", "--registry", (dir_ / "cache.ini").string()});
        test::ChildOptions options;
        std::ofstream(dir_ / "ZEP_INIT.INI") << "";
        options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string(), "ZEP_VISA=builtin"};
        return test::RunChild(arguments, options, 60000);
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
        json.out.find("\"resources\":[\"TCPIP0::10.77.0.2::hislip1::INSTR\",\"TCPIP0::10.77.0.2::inst1::"
                      "INSTR\",\"" +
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

#endif

} // namespace
} // namespace zep
