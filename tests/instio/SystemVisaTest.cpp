// The run-time binding to a VISA library, against the fake library the test tree builds, and the
// factory's choice.
#include "LoopbackServers.h"
#include "TestEnvironment.h"

#include "instio/VISAWrap.h"
#include "instio/VisaFactory.h"
#include "instio/visa_system/SystemVisa.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <filesystem>

namespace zep {
namespace {

// The fake library's own record of the calls it received, one per line.
std::string TakeFakeLog() {
#ifdef _WIN32
    HMODULE library = GetModuleHandleA(std::filesystem::path(ZEP_FAKE_VISA_PATH).filename().string().c_str());
    if (library == nullptr) {
        return "<fake library not loaded>";
    }
    auto take = reinterpret_cast<const char* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, "FakeVisa_TakeLog")));
    return take != nullptr ? take() : "<no FakeVisa_TakeLog>";
#else
    void* library = dlopen(ZEP_FAKE_VISA_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return "<fake library not loaded>";
    }
    auto take = reinterpret_cast<const char* (*)()>(dlsym(library, "FakeVisa_TakeLog"));
    std::string log = take != nullptr ? take() : "<no FakeVisa_TakeLog>";
    dlclose(library);
    return log;
#endif
}

std::unique_ptr<SystemVisa> LoadFake() {
    std::string error;
    auto visa = SystemVisa::Load(ZEP_FAKE_VISA_PATH, error);
    EXPECT_TRUE(visa) << error;
    EXPECT_EQ(error, "");
    TakeFakeLog();
    return visa;
}

TEST(SystemVisa, CallsReachTheLibraryWithTheirArguments) {
    auto visa = LoadFake();
    ASSERT_TRUE(visa);
    EXPECT_EQ(visa->Description(), ZEP_FAKE_VISA_PATH);
    ViSession manager = VI_NULL;
    ViSession session = VI_NULL;
    EXPECT_EQ(visa->viOpenDefaultRM(manager), VI_SUCCESS);
    EXPECT_EQ(visa->viOpen(manager, "TCPIP::fake.example::INSTR", VI_NO_LOCK, 0, session), VI_SUCCESS);
    EXPECT_EQ(session, 8u);
    EXPECT_EQ(visa->viSetAttribute(session, VI_ATTR_TMO_VALUE, 0xFFFFFFFF), VI_SUCCESS);
    ViAttrState timeout = 0;
    EXPECT_EQ(visa->viGetAttribute(session, VI_ATTR_TMO_VALUE, timeout), VI_SUCCESS);
    EXPECT_EQ(timeout, 0xFFFFFFFFu);
    ViUInt32 count = 0;
    EXPECT_EQ(visa->viWrite(session, "*IDN?\n", 6, count), VI_SUCCESS);
    EXPECT_EQ(count, 6u);
    char buffer[100];
    EXPECT_EQ(visa->viRead(session, buffer, sizeof buffer, count), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(buffer, count), "FAKE,VISA-LIBRARY,0,1.0\n");
    ViUInt16 statusByte = 0;
    EXPECT_EQ(visa->viReadSTB(session, statusByte), VI_SUCCESS);
    EXPECT_EQ(statusByte, 0x50);
    EXPECT_EQ(visa->viClear(session), VI_SUCCESS);
    EXPECT_EQ(visa->viGpibSendIFC(VI_NULL), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(visa->viGpibControlREN(session, VI_GPIB_REN_DEASSERT_GTL), VI_SUCCESS);
    EXPECT_EQ(visa->viClose(session), VI_SUCCESS);
    EXPECT_EQ(TakeFakeLog(), "viOpenDefaultRM\n"
                             "viOpen 7 TCPIP::fake.example::INSTR 0 0\n"
                             "viSetAttribute 8 0x3FFF001A 4294967295\n"
                             "viGetAttribute 8\n"
                             "viWrite 8 *IDN?\n\n"
                             "viRead 8 100\n"
                             "viReadSTB 8\n"
                             "viClear 8\n"
                             "viGpibSendIFC 0\n"
                             "viGpibControlREN 8 2\n"
                             "viClose 8\n");
}

// The wait asks the library to close the event's context itself: nothing is left for the caller.
TEST(SystemVisa, EventCallsReachTheLibrary) {
    auto visa = LoadFake();
    ASSERT_TRUE(visa);
    ViSession manager = VI_NULL;
    ViSession session = VI_NULL;
    visa->viOpenDefaultRM(manager);
    ASSERT_EQ(visa->viOpen(manager, "TCPIP::fake.example::INSTR", VI_NO_LOCK, 0, session), VI_SUCCESS);
    TakeFakeLog();
    EXPECT_EQ(visa->viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_QUEUE, 0), VI_SUCCESS);
    EXPECT_EQ(visa->viDiscardEvents(session, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    ViEventType type = 0;
    EXPECT_EQ(visa->viWaitOnEvent(session, VI_EVENT_SERVICE_REQ, 100, type), VI_SUCCESS);
    EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
    EXPECT_EQ(visa->viDisableEvent(session, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
    EXPECT_EQ(TakeFakeLog(), "viEnableEvent 8 0x3FFF200B 1 0\n"
                             "viDiscardEvents 8 0x3FFF200B 1\n"
                             "viWaitOnEvent 8 0x3FFF200B 100 no-context\n"
                             "viDisableEvent 8 0x3FFF7FFF 65535\n");
}

TEST(SystemVisa, FindListsTheLibraryDescriptors) {
    auto visa = LoadFake();
    ASSERT_TRUE(visa);
    ViSession manager = VI_NULL;
    visa->viOpenDefaultRM(manager);
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    std::string descriptor;
    EXPECT_EQ(visa->viFindRsrc(manager, "?*::INSTR", list, count, descriptor), VI_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(descriptor, "TCPIP::fake.example::INSTR");
    EXPECT_EQ(visa->viFindNext(list, descriptor), VI_SUCCESS);
    EXPECT_EQ(descriptor, "GPIB0::5::INSTR");
    EXPECT_EQ(visa->viFindNext(list, descriptor), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(visa->viFindRsrc(manager, "GPIB0::?*::INSTR", list, count, descriptor), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(descriptor, "");
    // Entry points the fake lacks answer as unsupported instead of crashing.
    ViUInt16 type = 0, number = 0;
    EXPECT_EQ(visa->viParseRsrc(manager, "GPIB0::5::INSTR", type, number), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(visa->viBufRead(manager, nullptr, 0, count), VI_ERROR_NSUP_OPER);
}

TEST(SystemVisa, AccessLayerLogsTheLibrarySessions) {
    auto visa = LoadFake();
    ASSERT_TRUE(visa);
    VISAWrap wrap(*visa);
    ViSession session = VI_NULL;
    wrap.OpenSession("TCPIP::fake.example::INSTR", session, 2000);
    std::string buffer(100, ' ');
    wrap.QueryText(session, "*IDN?", buffer);
    EXPECT_EQ(VISAWrap::StripLineEnds(buffer.substr(0, wrap.LastCount())), "FAKE,VISA-LIBRARY,0,1.0");
}

TEST(SystemVisa, MissingLibraryOrEntryPointIsAClearError) {
    std::string error;
    EXPECT_FALSE(SystemVisa::Load("/nonexistent/libvisa.so", error));
    EXPECT_NE(error.find("cannot load the VISA library /nonexistent/libvisa.so"), std::string::npos) << error;
    EXPECT_FALSE(SystemVisa::Load(ZEP_FAKE_VISA_INCOMPLETE_PATH, error));
    // Built step by step: GCC 12 warns wrongly about one chain of + on a long literal.
    std::string expected = "the VISA library ";
    expected += ZEP_FAKE_VISA_INCOMPLETE_PATH;
    expected += " lacks the entry point viReadSTB";
    EXPECT_EQ(error, expected);
}

#ifdef _WIN32
// The vendor's library is found by its name as Windows finds DLLs, the program's folder first:
// visa64.dll, else visa32.dll.
TEST(SystemVisa, TheInstalledLibraryIsVisa64ElseVisa32) {
    std::string error;
    if (SystemVisa::LoadInstalled(error)) GTEST_SKIP() << "a VISA library is installed here";
    char self[MAX_PATH] = "";
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0U);
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    struct Removal {
        std::filesystem::path folder;
        ~Removal() {
            std::error_code ec;
            for (const char* name : {"visa32.dll", "visa64.dll"})
                std::filesystem::remove(folder / name, ec);
        }
    } removal{folder};
    const auto copy = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(ZEP_FAKE_VISA_PATH, folder / "visa32.dll", copy);
    {
        auto visa = SystemVisa::LoadInstalled(error);
        ASSERT_TRUE(visa) << error;
        EXPECT_EQ(visa->Description(), "visa32.dll");
        ViSession manager = VI_NULL;
        EXPECT_EQ(visa->viOpenDefaultRM(manager), VI_SUCCESS);
    }
    std::filesystem::copy_file(ZEP_FAKE_VISA_PATH, folder / "visa64.dll", copy);
    {
        auto visa = SystemVisa::LoadInstalled(error);
        ASSERT_TRUE(visa) << error;
        EXPECT_EQ(visa->Description(), "visa64.dll");
    }
}
#endif

TEST(VisaFactory, ChoosesByName) {
    std::string error;
    auto builtin = MakeVisa("BuiltIn", error);
    ASSERT_TRUE(builtin);
    EXPECT_EQ(builtin->Description(), "builtin");
    auto library = MakeVisa(ZEP_FAKE_VISA_PATH, error);
    ASSERT_TRUE(library) << error;
    EXPECT_EQ(library->Description(), ZEP_FAKE_VISA_PATH);
    EXPECT_FALSE(MakeVisa("/nonexistent/visa.so", error));
    EXPECT_NE(error.find("/nonexistent/visa.so"), std::string::npos);
    // Without a choice: the installed library, or the built-in one on a machine without any.
    auto automatic = MakeVisa("", error);
    ASSERT_TRUE(automatic) << error;
    std::string ignored;
    EXPECT_EQ(automatic->Description() == "builtin", SystemVisa::LoadInstalled(ignored) == nullptr);
}

TEST(VisaFactory, BuiltinTakesThePortmapperPortFromTheEnvironment) {
    test::Vxi11Server server;
    test::SetEnvironment("ZEP_VXI11_PORTMAPPER", std::to_string(server.PortmapperPort()));
    std::string error;
    auto visa = MakeVisa("builtin", error);
    test::UnsetEnvironment("ZEP_VXI11_PORTMAPPER");
    ASSERT_TRUE(visa);
    ViSession manager = VI_NULL, session = VI_NULL;
    visa->viOpenDefaultRM(manager);
    EXPECT_EQ(visa->viOpen(manager, "TCPIP::127.0.0.1::INSTR", VI_NO_LOCK, 0, session), VI_SUCCESS);
}

TEST(VisaFactory, OptionWinsOverEnvironment) {
    test::SetEnvironment("ZEP_VISA", "/from/environment.so");
    EXPECT_EQ(VisaChoiceFromEnvironment("builtin"), "builtin");
    EXPECT_EQ(VisaChoiceFromEnvironment(""), "/from/environment.so");
    test::UnsetEnvironment("ZEP_VISA");
    EXPECT_EQ(VisaChoiceFromEnvironment(""), "");
}

} // namespace
} // namespace zep
