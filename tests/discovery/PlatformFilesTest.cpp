// A settings file and a device cache written on Linux read back identically on Windows and the
// other way round: tests/fixtures/platform holds what each side writes for the same values, and
// every build reads both. On Windows the device cache's registry form holds the same values.
#include "TestEnvironment.h"
#include "common/TextFile.h"
#include "discovery/DeviceCache.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>
#undef MessageBox
#endif

namespace zep {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view Key = "SOFTWARE\\Lab 3\\VISA Cache";
const fs::path Fixtures = fs::path(ZEP_FIXTURES_DIR) / "platform";
#ifdef _WIN32
constexpr const char* ThisPlatform = "windows";
#else
constexpr const char* ThisPlatform = "linux";
#endif

Settings Sample() {
    Settings settings = DefaultSettings("C:\\ZEP");
    settings.MainWindow = {2, 1200, -300, 9000, 8145};
    settings.DeviceRegEntry = std::string(Key);
    settings.CheckForChanges = false;
    settings.Simulation = true;
    settings.SimMaxTime = 2.5F;
    settings.CurrentGroup = 3;
    settings.CurrentCase = 7;
    settings.TestFolder = "C:\\Tests\\Pr\xC3\xBC"
                          "fplatz 3"; // UTF-8 in the program
    settings.TestSet = "RFBench.ZEP_SET";
    settings.TestCaseEditor = "\"C:\\Program Files\\Editor\\ed.exe\"";
    settings.ErrorFile = "C:\\ZEP\\ERROR.TXT";
    settings.VISALogFile = "C:\\ZEP\\VISALog.TXT";
    settings.VISALog = true;
    settings.Colors.MainColor = 255;
    return settings;
}

const std::vector<std::pair<std::string, std::string>> CacheValues = {
    {"DEVICE1", "TCPIP0::127.0.0.1::5025::SOCKET"},
    {"DEVICE2", "GPIB0::?*::INSTR"},
    {"DEVICE3", "visa://lab7/TCPIP::10.0.0.7::INSTR"},
    {"SERVER1", "localhost"},
    {"SERVER2", "lab7"},
};

void WriteSample(const fs::path& folder) {
    ASSERT_EQ(SaveSettings(folder / "ZEP_INIT.INI", Sample()), "");
    auto cache = OpenFileDeviceCache(folder / "VISADeviceCache.ini");
    for (const auto& [name, value] : CacheValues)
        ASSERT_TRUE(cache->WriteValue(Key, name, value)) << cache->Problem();
}

void ExpectSampleCache(const DeviceCache& cache, const std::string& where) {
    EXPECT_EQ(ReadNumberedValues(cache, Key, "DEVICE"),
              (std::vector<std::string>{CacheValues[0].second, CacheValues[1].second, CacheValues[2].second}))
        << where;
    EXPECT_EQ(ReadNumberedValues(cache, Key, "SERVER"),
              (std::vector<std::string>{CacheValues[3].second, CacheValues[4].second}))
        << where;
}

TEST(PlatformFiles, ThisPlatformWritesItsFixtureByteForByte) {
    const fs::path written = fs::temp_directory_path() / ("zep_platform_" + std::string(ThisPlatform));
    fs::remove_all(written);
    fs::create_directories(written);
    WriteSample(written);
    // ZEP_UPDATE_PLATFORM_FIXTURES=1 writes the fixtures instead (once per platform, then committed).
    if (const char* update = std::getenv("ZEP_UPDATE_PLATFORM_FIXTURES"); update && *update == '1') {
        fs::create_directories(Fixtures / ThisPlatform);
        WriteSample(Fixtures / ThisPlatform);
    }
    for (const char* name : {"ZEP_INIT.INI", "VISADeviceCache.ini"})
        EXPECT_EQ(ReadFileBytes(written / name), ReadFileBytes(Fixtures / ThisPlatform / name)) << name;
    fs::remove_all(written);
}

TEST(PlatformFiles, WhatEitherPlatformWroteReadsBackIdentically) {
    for (const char* platform : {"linux", "windows"}) {
        const fs::path folder = Fixtures / platform;
        std::string error;
        const Settings read = LoadSettings(folder / "ZEP_INIT.INI", "D:\\Elsewhere", &error);
        EXPECT_EQ(error, "") << platform;
        EXPECT_TRUE(read == Sample()) << platform;
        EXPECT_EQ(read.TestFolder, Sample().TestFolder) << platform;
        ExpectSampleCache(*OpenFileDeviceCache(folder / "VISADeviceCache.ini"), platform);
    }
    // The two differ in their line ends only.
    const auto writtenOnLinux = ReadFileBytes(Fixtures / "linux" / "ZEP_INIT.INI").value_or("");
    std::string writtenOnWindows = ReadFileBytes(Fixtures / "windows" / "ZEP_INIT.INI").value_or("");
    std::erase(writtenOnWindows, '\r');
    EXPECT_EQ(writtenOnWindows, writtenOnLinux);
}

#ifdef _WIN32
// Keys of this test under HKEY_CURRENT_USER stand for the machine's and the user's hive.
class RegistryCache : public ::testing::Test {
  protected:
    void SetUp() override {
        RegDeleteTreeA(HKEY_CURRENT_USER, Root.c_str());
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (Root + "\\Machine").c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &machine_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (Root + "\\User").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &user_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        for (HKEY key : {machine_, user_, readOnlyMachine_})
            if (key) RegCloseKey(key);
        RegDeleteTreeA(HKEY_CURRENT_USER, Root.c_str());
    }
    // Gives the machine's cache key the access an SDDL text describes.
    bool SetAccess(const char* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                                  nullptr))
            return false;
        HKEY key = nullptr;
        bool done = RegOpenKeyExA(machine_, std::string(Key).c_str(), 0, WRITE_DAC, &key) == ERROR_SUCCESS;
        done = done && RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
        if (key) RegCloseKey(key);
        LocalFree(descriptor);
        return done;
    }
    std::string Stored(HKEY root, const std::string& name) {
        char data[512] = "";
        DWORD size = sizeof data;
        if (RegGetValueA(root, std::string(Key).c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, data, &size) !=
            ERROR_SUCCESS)
            return "<missing>";
        return data;
    }

    const std::string Root = "Software\\ZEP tests\\" + std::to_string(GetCurrentProcessId());
    HKEY machine_ = nullptr;
    HKEY user_ = nullptr;
    HKEY readOnlyMachine_ = nullptr;
};

TEST_F(RegistryCache, HoldsWhatEitherPlatformsFileHeld) {
    for (const char* platform : {"linux", "windows"}) {
        auto file = OpenFileDeviceCache(Fixtures / platform / "VISADeviceCache.ini");
        auto registry = OpenRegistryDeviceCache(machine_, user_);
        for (const auto& [name, value] : CacheValues) {
            ASSERT_TRUE(registry->WriteValue(Key, name, file->ReadValue(Key, name))) << registry->Problem();
            EXPECT_EQ(Stored(machine_, name), value) << "REG_SZ in the machine's key";
        }
        ExpectSampleCache(*registry, platform);
        EXPECT_EQ(Stored(user_, "DEVICE1"), "<missing>");
        for (const auto& [name, value] : CacheValues)
            EXPECT_TRUE(registry->DeleteValue(Key, name));
        EXPECT_EQ(ReadNumberedValues(*registry, Key, "DEVICE"), std::vector<std::string>{});
        EXPECT_TRUE(registry->DeleteValue(Key, "DEVICE1")) << "a missing value is no error";
    }
    auto registry = OpenRegistryDeviceCache(machine_, user_);
    EnsureCacheDefaults(*registry, Key);
    EXPECT_EQ(Stored(machine_, "DEVICE1"), "GPIB0::?*::INSTR");
    EXPECT_EQ(Stored(machine_, "SERVER1"), "localhost");
}

// What a user without administrator rights meets: the machine's key readable, not writable.
TEST_F(RegistryCache, AMachineKeyThatCannotBeWrittenSendsTheValuesToTheUser) {
    auto admin = OpenRegistryDeviceCache(machine_, user_);
    ASSERT_TRUE(admin->WriteValue(Key, "DEVICE1", "TCPIP::lab-gen::INSTR"));
    ASSERT_TRUE(SetAccess("D:(A;;KRWD;;;WD)")); // everyone may read it and change its access only
    HKEY probe = nullptr;
    if (RegOpenKeyExA(machine_, std::string(Key).c_str(), 0, KEY_SET_VALUE, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        SetAccess("D:(A;;KA;;;WD)");
        GTEST_SKIP() << "this registry does not enforce key permissions";
    }
    auto cache = OpenRegistryDeviceCache(machine_, user_);
    EXPECT_EQ(cache->ReadValue(Key, "DEVICE1"), "TCPIP::lab-gen::INSTR") << "read until the user has a copy";
    EnsureCacheDefaults(*cache, Key); // DEVICE1 is there; SERVER1 goes to the user's key
    EXPECT_EQ(cache->Problem(), "");
    EXPECT_EQ(Stored(user_, "SERVER1"), "localhost");
    EXPECT_EQ(Stored(machine_, "SERVER1"), "<missing>");
    // From now on the user's copy is the list, changed and read with the same values.
    ASSERT_TRUE(cache->WriteValue(Key, "DEVICE1", "TCPIP::my-gen::INSTR"));
    EXPECT_EQ(cache->ReadValue(Key, "DEVICE1"), "TCPIP::my-gen::INSTR");
    EXPECT_EQ(Stored(machine_, "DEVICE1"), "TCPIP::lab-gen::INSTR");
    EXPECT_TRUE(cache->DeleteValue(Key, "DEVICE1"));
    EXPECT_EQ(Stored(user_, "DEVICE1"), "<missing>");
    EXPECT_EQ(Stored(machine_, "DEVICE1"), "TCPIP::lab-gen::INSTR");
    EXPECT_TRUE(SetAccess("D:(A;;KA;;;WD)"));
}
#endif

} // namespace
} // namespace zep
