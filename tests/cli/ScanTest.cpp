// zep-cli scan end to end: the built-in VISA over loopback against zep-instsim, with a device cache
// file naming two of the maker's instruments, one of another maker and a port where nothing listens.
#include "ChildProcess.h"
#include "InstsimProcess.h"

#include <gtest/gtest.h>

#include "common/Sockets.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zep {
namespace {

namespace fs = std::filesystem;

// A loopback port that was free a moment ago and on which nothing listens now.
int DeadPort() {
    const int s = net::OpenSocket(AF_INET, SOCK_STREAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    net::CloseSocket(s);
    return ntohs(address.sin_port);
}

class ScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zep_scan_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ScanTest, FindsTheInstrumentsOfTheCacheOverLoopback) {
    const std::string examples = ZEP_EXAMPLES_DIR "/instsim/";
    const fs::path bench = dir_ / "Scan.ZEP_BENCH";
    std::ofstream(bench) << "INSTRUMENT|" << examples << "SMG.ZEP_INST\nINSTRUMENT|" << examples
                         << "FSA.ZEP_INST\nINSTRUMENT|" << examples << "DMM.ZEP_INST\n";
    test::InstsimProcess simulator;
    ASSERT_TRUE(simulator.Start(ZEP_INSTSIM_PATH, {"--config", bench.string()}, 60)) << simulator.Error();
    std::vector<std::string> sockets;
    for (const auto& [resource, identification] : simulator.Resources())
        if (resource.ends_with("::SOCKET")) sockets.push_back(resource);
    ASSERT_EQ(sockets.size(), 3U);
    const std::string dead = "TCPIP0::127.0.0.1::" + std::to_string(DeadPort()) + "::SOCKET";

    // Written as a Windows machine writes the key: CR LF, any letter case, a comment.
    const fs::path cache = dir_ / "cache.ini";
    std::ofstream(cache, std::ios::binary)
        << "; device cache\r\n[SOFTWARE\\Veltmark\\VISADeviceCache]\r\n"
        << "device1=" << sockets[0] << "\r\nDEVICE2=" << sockets[1] << "\r\nDevice3=" << sockets[2]
        << "\r\nDEVICE4=" << dead << "\r\nSERVER1=localhost\r\n";
    test::ChildOptions options;
    std::ofstream(dir_ / "ZEP_INIT.INI") << "";
    options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string()};
    const test::ChildResult scan = test::RunChild(
        {ZEP_CLI_PATH, "scan", "--registry", cache.string(), "--visa", "builtin"}, options, 60000);
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(scan.err, ""); // not a terminal: no progress line
    EXPECT_EQ(scan.out, "SCANNING...\n"
                        "checking " +
                            sockets[0] + "\nchecking " + sockets[0] +
                            "\n >> ----- (---)\n"
                            "checking " +
                            sockets[1] + "\nchecking " + sockets[1] +
                            "\n >> ----- (---)\n"
                            "checking " +
                            sockets[2] + "\nchecking " + sockets[2] +
                            "\n >> unknown device\n"
                            "checking " +
                            dead + "\nchecking " + dead +
                            "\n >> not found (output buffer empty)\n"
                            "0\t" +
                            sockets[0] +
                            "\tVeltmark,SMG,100245/003,2.10.4\tB1,B22\n"
                            "1\t" +
                            sockets[1] +
                            "\tVeltmark,FSA,101877/012,4.30.1\tB4,B25,K7\n"
                            "2\t" +
                            sockets[2] +
                            "\tOrvane Instruments,DM-4050,SN44120,3.2\t\n"
                            "3\t" +
                            dead + "\t\t\n");
    // The scan reads the cache and leaves it as it was: its values were all there.
    std::ifstream in(cache, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after.substr(0, 40), "; device cache\r\n[SOFTWARE\\Veltmark\\VISAD");
}

#ifndef _WIN32
TEST_F(ScanTest, FindsHislipAndSerialInstrumentsOfTheCache) {
    const std::string examples = ZEP_EXAMPLES_DIR "/instsim/";
    const fs::path bench = dir_ / "Scan.ZEP_BENCH";
    std::ofstream(bench) << "INSTRUMENT|" << examples << "SMG.ZEP_INST\nINSTRUMENT|" << examples
                         << "FSA.ZEP_INST\n";
    test::InstsimProcess simulator;
    ASSERT_TRUE(simulator.Start(ZEP_INSTSIM_PATH,
                                {"--config", bench.string(), "--no-raw", "--no-vxi11", "--hislip-port", "0",
                                 "--serial", "--serial-link", dir_.string()},
                                60))
        << simulator.Error();
    ASSERT_EQ(simulator.Resources().size(), 4U);
    const std::string hislip = simulator.Resources()[2].first; // the analyser
    const std::string serial = "ASRL" + (dir_ / "smg").string() + "::INSTR";
    ASSERT_EQ(hislip.find("::hislip1,"), 17U) << hislip;
    ASSERT_EQ(simulator.Resources()[1].first, serial);

    const fs::path cache = dir_ / "cache.ini";
    std::ofstream(cache) << "[SOFTWARE\\Veltmark\\VISADeviceCache]\nDEVICE1=" << hislip
                         << "\nDEVICE2=" << serial << "\nSERVER1=localhost\n";
    test::ChildOptions options;
    std::ofstream(dir_ / "ZEP_INIT.INI") << "";
    options.environment = {"ZEP_SETTINGS=" + (dir_ / "ZEP_INIT.INI").string()};
    const test::ChildResult scan = test::RunChild(
        {ZEP_CLI_PATH, "scan", "--registry", cache.string(), "--visa", "builtin"}, options, 60000);
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    const std::string listed = scan.out.substr(scan.out.find("\n0\t") + 1);
    EXPECT_EQ(listed, "0\t" + hislip + "\tVeltmark,FSA,101877/012,4.30.1\tB4,B25,K7\n1\t" + serial +
                          "\tVeltmark,SMG,100245/003,2.10.4\tB1,B22\n")
        << scan.out;
}

// A loopback listener that takes connections into its backlog and never reads or answers: a probe
// of it connects, then waits out its time-out.
class SilentListener {
  public:
    SilentListener() {
        fd_ = net::OpenSocket(AF_INET, SOCK_STREAM);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { net::CloseSocket(fd_); }
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(ScanTest, ConcurrentScanPrintsExactlyWhatTheSequentialScanPrints) {
    const std::string examples = ZEP_EXAMPLES_DIR "/instsim/";
    const fs::path bench = dir_ / "Scan.ZEP_BENCH";
    std::ofstream(bench) << "INSTRUMENT|" << examples << "SMG.ZEP_INST\nINSTRUMENT|" << examples
                         << "FSA.ZEP_INST\nINSTRUMENT|" << examples << "DMM.ZEP_INST\n";
    test::InstsimProcess simulator;
    ASSERT_TRUE(simulator.Start(ZEP_INSTSIM_PATH, {"--config", bench.string(), "--hislip-port", "0"}, 120))
        << simulator.Error();
    SilentListener silent[3];
    // Answering resources of every transport, refused ports and silent ones, interleaved, so an
    // outcome told out of order or into the wrong record shows.
    std::vector<std::string> resources;
    for (const auto& [resource, identification] : simulator.Resources())
        resources.push_back(resource);
    for (int i = 0; i < 3; ++i) {
        resources.insert(resources.begin() + 1 + i * 3,
                         "TCPIP0::127.0.0.1::" + std::to_string(silent[i].Port()) + "::SOCKET");
        resources.insert(resources.begin() + 2 + i * 3,
                         "TCPIP0::127.0.0.1::" + std::to_string(DeadPort()) + "::SOCKET");
    }
    const fs::path cache = dir_ / "cache.ini";
    {
        std::ofstream out(cache);
        out << "[SOFTWARE\\Veltmark\\VISADeviceCache]\n";
        for (size_t i = 0; i < resources.size(); ++i)
            out << "DEVICE" << i + 1 << "=" << resources[i] << "\n";
        out << "SERVER1=localhost\n";
    }
    const auto scan = [&](const std::string& concurrency) {
        const fs::path settings = dir_ / ("ZEP_INIT_" + concurrency + ".INI");
        std::ofstream(settings) << "[VISA]\nScanConcurrency=" << concurrency << "\n";
        test::ChildOptions options;
        options.environment = {"ZEP_SETTINGS=" + settings.string()};
        return test::RunChild({ZEP_CLI_PATH, "scan", "--registry", cache.string(), "--visa", "builtin"},
                              options, 120000);
    };
    const test::ChildResult sequential = scan("1");
    ASSERT_EQ(sequential.exitCode, 0) << sequential.err;
    // 16: every probe at once; 2: the silent resources outlast their slots and more probes start
    // beside them.
    for (const char* concurrency : {"16", "2"}) {
        const test::ChildResult concurrent = scan(concurrency);
        ASSERT_EQ(concurrent.exitCode, 0) << concurrency << ": " << concurrent.err;
        EXPECT_EQ(concurrent.out, sequential.out) << concurrency;
        EXPECT_EQ(concurrent.err, sequential.err) << concurrency;
    }
    // The comparison means something: every kind of outcome is in it.
    EXPECT_NE(sequential.out.find(" >> ----- (---)"), std::string::npos) << sequential.out;
    EXPECT_NE(sequential.out.find(" >> unknown device"), std::string::npos);
    EXPECT_NE(sequential.out.find(" >> not found (output buffer empty)"), std::string::npos);
    EXPECT_NE(sequential.out.find("\tVeltmark,FSA,101877/012,4.30.1\tB4,B25,K7\n"), std::string::npos);
    EXPECT_NE(sequential.out.find(std::to_string(resources.size() - 1) + "\t" + resources.back()),
              std::string::npos);
}

#endif

} // namespace
} // namespace zep
