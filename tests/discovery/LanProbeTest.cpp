// Asking the resources discovery found for "*IDN?": over real loopback connections to instruments
// that answer or stay silent, the probe keeps to its cap and its deadline, lists what it could not
// ask as not probed, and takes answers in as UTF-8.
#include "LoopbackServers.h"

#include "discovery/LanDiscovery.h"
#include "instio/visa_builtin/BuiltinVisa.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zep {
namespace {

std::string SocketResource(std::uint16_t port) {
    return "TCPIP0::127.0.0.1::" + std::to_string(port) + "::SOCKET";
}

size_t Containing(const std::vector<std::string>& lines, std::string_view part) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

class LanProbe : public ::testing::Test {
  protected:
    static constexpr int Silent = 40;

    // One instrument answering in Windows-1252 first, then the silent crowd: each a resource of its
    // own address, all reaching the one silent port (its backlog takes the connections it does
    // not serve, and none is answered).
    void SetUp() override {
        services_.push_back({"10.0.0.1",
                             LanTransport::Socket,
                             SocketResource(answering_.Port()),
                             {"mDNS _scpi-raw._tcp"},
                             "Answering"});
        for (int i = 0; i < Silent; ++i)
            services_.push_back({"10.0.1." + std::to_string(i + 1),
                                 LanTransport::Socket,
                                 SocketResource(silent_.Port()),
                                 {"mDNS _scpi-raw._tcp"},
                                 ""});
    }

    test::SocketServer answering_{[](const std::string& line) {
        return line == "*IDN?" ? std::string("Caf\xe9 M\xfcller,Model \x80-7,SN\xff,1.0\n") : std::string();
    }};
    test::SocketServer silent_{[](const std::string&) { return std::string(); }};
    std::vector<LanService> services_;
    BuiltinVisa visa_;
};

TEST_F(LanProbe, SilentCrowdEndsByTheDeadlineAndWhatWasNotAskedIsListedAsNotProbed) {
    constexpr int Cap = 4;
    constexpr int DeadlineMs = 800;
    const auto start = DiscoveryClock::now();
    std::vector<std::string> problems;
    const std::vector<DiscoveredInstrument> found = IdentifyLanInstruments(
        visa_, services_, {start + std::chrono::milliseconds(DeadlineMs), Cap}, problems);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(DiscoveryClock::now() - start).count();
    // Asked four at a time, each for a whole time-out, the crowd would take ten deadlines.
    EXPECT_LT(tookMs, DeadlineMs + 1500);

    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(found[0].probed);
    EXPECT_EQ(found[0].identification, "Caf\u00e9 M\u00fcller,Model \u20ac-7,SN\u00ff,1.0");
    EXPECT_EQ(found[0].resources, std::vector<std::string>{services_[0].resource});

    size_t notProbed = 0;
    for (const DiscoveredInstrument& instrument : found) {
        if (instrument.probed) continue;
        ++notProbed;
        EXPECT_EQ(instrument.identification, "");
        EXPECT_EQ(instrument.resources, std::vector<std::string>{instrument.resource});
        EXPECT_EQ(instrument.foundBy, std::vector<std::string>{"mDNS _scpi-raw._tcp"});
    }
    const size_t asked = Containing(problems, "does not answer *IDN? within the time-out (VI_ERROR_TMO");
    EXPECT_EQ(found.size(), 1 + notProbed);
    EXPECT_EQ(asked + notProbed, static_cast<size_t>(Silent)) << testing::PrintToString(problems);
    EXPECT_GE(asked, 1u);
    EXPECT_LE(asked, 2u * Cap) << "more were asked than the cap allows in one deadline";
    EXPECT_EQ(Containing(problems, std::to_string(notProbed) + " of " + std::to_string(Silent + 1) +
                                       " resources were not asked *IDN? (listed as not probed): the "
                                       "time-out came first, with at most 4 asked at once"),
              1u)
        << testing::PrintToString(problems);
}

TEST_F(LanProbe, AStopBeforeAskingListsEveryResourceAsNotProbed) {
    std::vector<std::string> problems;
    const std::vector<DiscoveredInstrument> found =
        IdentifyLanInstruments(visa_, services_, {DiscoveryClock::now() + std::chrono::seconds(30), Silent},
                               problems, {}, [] { return true; });
    EXPECT_EQ(found.size(), services_.size());
    EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](const auto& entry) { return entry.probed; }));
    EXPECT_EQ(problems, std::vector<std::string>{"41 of 41 resources were not asked *IDN? (listed as not "
                                                 "probed): stopped"});
}

} // namespace
} // namespace zep
