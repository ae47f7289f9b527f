// The built-in HiSLIP and serial sessions against zep-instsim, each beside a baseline measured in the
// same run: "*IDN?" over HiSLIP through the built-in VISA against a bare client making the same HiSLIP
// exchange with the same server; one command line through the command layer over HiSLIP, its
// operation-complete wait woken by the service request, against the same line with the status byte
// polled and against the operation's own 20 ms; "*IDN?" over a pseudo-terminal through the built-in
// VISA against a bare termios client; "*IDN?" and the command line over HiSLIP in overlapped mode
// against the same in synchronized mode (a second simulator that prefers it).
// Pin with taskset (this program) and ZEP_BENCH_SERVER_CPU (the simulator it starts).
#include "BlockBench.h"
#include "InstsimProcess.h"
#include "RatioReporter.h"

#include "cli/TerminalHost.h"
#include "ieee/IEEE.h"
#include "instio/VISAWrap.h"
#include "instio/VisaResource.h"
#include "instio/visa_builtin/BuiltinVisa.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace zep;

std::string hislipResource; // overlapped mode
std::string synchronizedResource;
std::string serialResource;

// The bare HiSLIP client: both channels as the protocol asks, then each query one DataEND message and
// the Data/DataEND messages of its answer, on blocking sockets with Nagle's algorithm off.
class BareHislip {
  public:
    explicit BareHislip(const VisaResource& resource) {
        sync_ = Connect(resource);
        async_ = Connect(resource);
        if (sync_ < 0 || async_ < 0) {
            error_ = "cannot connect";
            return;
        }
        std::string payload;
        std::uint8_t control = 0;
        std::uint32_t parameter = 0;
        if (!Send(sync_, 0, 0, (0x0100u << 16) | ('Z' << 8) | 'B', resource.lanDevice) ||
            !Receive(sync_, control, parameter, payload) || type_ != 1) {
            error_ = "Initialize answered with message type " + std::to_string(type_) + " " + payload;
            return;
        }
        const std::uint32_t sessionId = parameter & 0xFFFF;
        if (!Send(async_, 17, 0, sessionId, {}) || !Receive(async_, control, parameter, payload) ||
            type_ != 18) {
            error_ = "AsyncInitialize answered with message type " + std::to_string(type_) + " " + payload;
            return;
        }
        const std::string size("\0\0\0\0\0\x10\0\0", 8); // 1 MiB
        if (!Send(async_, 15, 0, 0, size) || !Receive(async_, control, parameter, payload) || type_ != 16) {
            error_ = "AsyncMaximumMessageSize answered with message type " + std::to_string(type_);
            return;
        }
        ok_ = true;
    }
    const std::string& Error() const { return error_; }
    ~BareHislip() {
        if (sync_ >= 0) ::close(sync_);
        if (async_ >= 0) ::close(async_);
    }
    bool Ok() const { return ok_; }

    // One query and its whole answer.
    bool Query(std::string_view text, std::string& answer) {
        if (!Send(sync_, 7, delivered_ ? 1 : 0, messageId_, text)) return false;
        messageId_ += 2;
        answer.clear();
        std::uint8_t control = 0;
        std::uint32_t parameter = 0;
        std::string payload;
        do {
            if (!Receive(sync_, control, parameter, payload) || (type_ != 6 && type_ != 7)) return false;
            answer += payload;
        } while (type_ != 7);
        delivered_ = true;
        return true;
    }

  private:
    static int Connect(const VisaResource& resource) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(resource.port);
        inet_pton(AF_INET, resource.host.c_str(), &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static bool Send(int fd, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                     std::string_view payload) {
        std::string message = {'H', 'S', static_cast<char>(type), static_cast<char>(control)};
        for (int shift = 24; shift >= 0; shift -= 8)
            message += static_cast<char>(parameter >> shift);
        for (int shift = 56; shift >= 0; shift -= 8)
            message += static_cast<char>(static_cast<std::uint64_t>(payload.size()) >> shift);
        message += payload;
        return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(message.size());
    }
    // The next message of a channel; service requests, which come unasked on the asynchronous one
    // (the instrument's summary bit may be set from an earlier client), are passed over.
    bool Receive(int fd, std::uint8_t& control, std::uint32_t& parameter, std::string& payload) {
        do {
            if (!ReceiveAny(fd, control, parameter, payload)) return false;
        } while (fd == async_ && type_ == 20);
        return true;
    }
    bool ReceiveAny(int fd, std::uint8_t& control, std::uint32_t& parameter, std::string& payload) {
        std::string& in = fd == sync_ ? syncIn_ : asyncIn_;
        while (true) {
            if (in.size() >= 16) {
                std::uint64_t length = 0;
                for (int i = 8; i < 16; ++i)
                    length = (length << 8) | static_cast<unsigned char>(in[i]);
                if (in.size() >= 16 + length) {
                    type_ = static_cast<std::uint8_t>(in[2]);
                    control = static_cast<std::uint8_t>(in[3]);
                    parameter = 0;
                    for (int i = 4; i < 8; ++i)
                        parameter = (parameter << 8) | static_cast<unsigned char>(in[i]);
                    payload.assign(in, 16, length);
                    in.erase(0, 16 + length);
                    return true;
                }
            }
            char buffer[4096];
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            in.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int sync_ = -1;
    int async_ = -1;
    bool ok_ = false;
    std::string error_;
    bool delivered_ = false;
    std::uint8_t type_ = 0;
    std::uint32_t messageId_ = 0xFFFFFF00u;
    std::string syncIn_;
    std::string asyncIn_;
};

void BM_Idn_BareHislip(benchmark::State& state) {
    BareHislip client(*ParseVisaResource(hislipResource));
    if (!client.Ok()) {
        state.SkipWithError(("no HiSLIP session with the simulator: " + client.Error()).c_str());
        return;
    }
    std::string answer;
    for (auto _ : state) {
        if (!client.Query("*IDN?\n", answer)) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
}

// Plain viWrite and viRead of one session of the built-in VISA.
void BuiltinQueries(benchmark::State& state, const std::string& resource) {
    BuiltinVisa visa;
    ViSession manager = VI_NULL;
    ViSession session = VI_NULL;
    visa.viOpenDefaultRM(manager);
    if (visa.viOpen(manager, resource, VI_NO_LOCK, 0, session) < 0) {
        state.SkipWithError(("viOpen failed: " + resource).c_str());
        return;
    }
    char buffer[1000];
    ViUInt32 count = 0;
    for (auto _ : state) {
        visa.viWrite(session, "*IDN?\n", 6, count);
        if (visa.viRead(session, buffer, sizeof buffer, count) < 0) {
            state.SkipWithError("viRead failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    visa.viClose(manager);
}

void BM_Idn_BuiltinHislip(benchmark::State& state) {
    BuiltinQueries(state, hislipResource);
}
void BM_Idn_BuiltinHislipSynchronized(benchmark::State& state) {
    BuiltinQueries(state, synchronizedResource);
}

// The bare serial client: the pseudo-terminal in raw mode, a blocking write and reads up to the line
// feed.
void BM_Idn_BareTermios(benchmark::State& state) {
    const std::string path = ParseVisaResource(serialResource)->serialPath;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    if (fd < 0 || tcgetattr(fd, &settings) != 0) {
        state.SkipWithError(("cannot open " + path).c_str());
        if (fd >= 0) ::close(fd);
        return;
    }
    cfmakeraw(&settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &settings);
    tcflush(fd, TCIOFLUSH);
    std::string pending;
    char buffer[1000];
    for (auto _ : state) {
        if (::write(fd, "*IDN?\n", 6) != 6) {
            state.SkipWithError("write failed");
            break;
        }
        std::size_t end = std::string::npos;
        while ((end = pending.find('\n')) == std::string::npos) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        if (end == std::string::npos) {
            state.SkipWithError("read failed");
            break;
        }
        pending.erase(0, end + 1);
    }
    ::close(fd);
}

void BM_Idn_BuiltinSerial(benchmark::State& state) {
    BuiltinQueries(state, serialResource);
}

// The built-in VISA as a library without service-request events would be: everything else goes
// through, viEnableEvent is refused, so the command layer polls the status byte.
class WithoutEvents final : public Visa {
  public:
    explicit WithoutEvents(Visa& visa) : visa_(visa) {}
    std::string Description() const override { return visa_.Description(); }
    ViStatus viOpenDefaultRM(ViSession& rm) override { return visa_.viOpenDefaultRM(rm); }
    ViStatus viOpen(ViSession rm, std::string_view resource, ViAccessMode mode, ViUInt32 timeout,
                    ViSession& session) override {
        return visa_.viOpen(rm, resource, mode, timeout, session);
    }
    ViStatus viClose(ViSession session) override { return visa_.viClose(session); }
    ViStatus viSetAttribute(ViSession session, ViAttr attribute, ViAttrState value) override {
        return visa_.viSetAttribute(session, attribute, value);
    }
    ViStatus viGetAttribute(ViSession session, ViAttr attribute, ViAttrState& value) override {
        return visa_.viGetAttribute(session, attribute, value);
    }
    ViStatus viWrite(ViSession session, const void* data, ViUInt32 count, ViUInt32& written) override {
        return visa_.viWrite(session, data, count, written);
    }
    ViStatus viRead(ViSession session, void* buffer, ViUInt32 count, ViUInt32& read) override {
        return visa_.viRead(session, buffer, count, read);
    }
    ViStatus viBufRead(ViSession session, void* buffer, ViUInt32 count, ViUInt32& read) override {
        return visa_.viBufRead(session, buffer, count, read);
    }
    ViStatus viReadToFile(ViSession session, std::string_view file, ViUInt32 count, ViUInt32& read) override {
        return visa_.viReadToFile(session, file, count, read);
    }
    ViStatus viWriteFromFile(ViSession session, std::string_view file, ViUInt32 count,
                             ViUInt32& written) override {
        return visa_.viWriteFromFile(session, file, count, written);
    }
    ViStatus viReadSTB(ViSession session, ViUInt16& statusByte) override {
        return visa_.viReadSTB(session, statusByte);
    }
    ViStatus viClear(ViSession session) override { return visa_.viClear(session); }
    ViStatus viGpibSendIFC(ViSession session) override { return visa_.viGpibSendIFC(session); }
    ViStatus viGpibControlREN(ViSession session, ViUInt16 mode) override {
        return visa_.viGpibControlREN(session, mode);
    }
    ViStatus viFindRsrc(ViSession rm, std::string_view expression, ViFindList& list, ViUInt32& count,
                        std::string& first) override {
        return visa_.viFindRsrc(rm, expression, list, count, first);
    }
    ViStatus viFindNext(ViFindList list, std::string& descriptor) override {
        return visa_.viFindNext(list, descriptor);
    }
    ViStatus viParseRsrc(ViSession rm, std::string_view resource, ViUInt16& type, ViUInt16& number) override {
        return visa_.viParseRsrc(rm, resource, type, number);
    }
    ViStatus viEnableEvent(ViSession, ViEventType, ViUInt16, ViEventFilter) override {
        return VI_ERROR_INV_EVENT;
    }
    ViStatus viDisableEvent(ViSession, ViEventType, ViUInt16) override { return VI_ERROR_INV_EVENT; }
    ViStatus viDiscardEvents(ViSession, ViEventType, ViUInt16) override { return VI_ERROR_INV_EVENT; }
    ViStatus viWaitOnEvent(ViSession, ViEventType, ViUInt32, ViEventType&) override {
        return VI_ERROR_INV_EVENT;
    }

  private:
    Visa& visa_;
};

// One command line as the command layer runs it: the clear command, ":OPER;*OPC" (20 ms at the
// instrument), the operation-complete wait, the status byte and the error queue.
void CommandLine(benchmark::State& state, bool serviceRequests,
                 const std::string& resource = hislipResource) {
    BuiltinVisa builtin;
    WithoutEvents polled(builtin);
    VISAWrap wrap(serviceRequests ? static_cast<Visa&>(builtin) : polled);
    bench::QuietFile quiet;
    cli::TerminalHost terminal(quiet.file, quiet.file, quiet.file);
    bool stop = false;
    std::vector<AvailableInstrument> instruments(1);
    instruments[0].Resource = resource;
    IEEE ieee(terminal, instruments, stop);
    ieee.SetWrap(&wrap);
    if (const std::string failure = ieee.InitInstrument(0); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const CommandSetup setup;
    for (auto _ : state) {
        const CommandOutcome outcome = ieee.SendCommand(0, ":OPER", setup);
        if (outcome.Failed()) {
            state.SkipWithError(
                ("command line failed: " + std::string(OutcomeText(outcome.Kind)) + " " + outcome.ErrorDetail)
                    .c_str());
            break;
        }
    }
}

void BM_CommandLine20ms_ServiceRequest(benchmark::State& state) {
    CommandLine(state, true);
}
void BM_CommandLine20ms_Polling(benchmark::State& state) {
    CommandLine(state, false);
}
void BM_CommandLine20ms_ServiceRequestSynchronized(benchmark::State& state) {
    CommandLine(state, true, synchronizedResource);
}
// What the instrument takes: the floor either wait is measured against.
void BM_CommandLine20ms_OperationTime(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(0.020);
}

BENCHMARK(BM_Idn_BareHislip)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_Idn_BuiltinHislip)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_Idn_BuiltinHislipSynchronized)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_Idn_BareTermios)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_Idn_BuiltinSerial)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_CommandLine20ms_OperationTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CommandLine20ms_ServiceRequest)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_CommandLine20ms_Polling)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_CommandLine20ms_ServiceRequestSynchronized)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int serverCpu = zep::bench::ServerCpu();
    zep::test::InstsimProcess simulator;
    if (!simulator.Start(
            ZEP_INSTSIM_PATH,
            {"--config", ZEP_BENCH_OP20MS, "--no-vxi11", "--no-raw", "--hislip-port", "0", "--serial"}, 600,
            serverCpu)) {
        std::cerr << "bench_visatransports: " << simulator.Error() << '\n';
        return 2;
    }
    for (const auto& [resource, identification] : simulator.Resources()) {
        if (resource.find("::hislip") != std::string::npos) hislipResource = resource;
        if (resource.rfind("ASRL", 0) == 0) serialResource = resource;
    }
    zep::test::InstsimProcess synchronized;
    if (!synchronized.Start(ZEP_INSTSIM_PATH,
                            {"--config", ZEP_BENCH_OP20MS, "--no-vxi11", "--no-raw", "--hislip-port", "0",
                             "--hislip-synchronized"},
                            600, serverCpu)) {
        std::cerr << "bench_visatransports: " << synchronized.Error() << '\n';
        return 2;
    }
    for (const auto& [resource, identification] : synchronized.Resources()) {
        if (resource.find("::hislip") != std::string::npos) synchronizedResource = resource;
    }
    if (hislipResource.empty() || serialResource.empty() || synchronizedResource.empty()) {
        std::cerr << "bench_visatransports: the simulators serve no HiSLIP or no serial resource\n";
        return 2;
    }
    std::cout << "simulator: " << hislipResource << " and " << serialResource
              << (serverCpu >= 0 ? " on cpu " + std::to_string(serverCpu) : "") << '\n';

    zep::bench::RatioReporter reporter({
        {"BM_Idn_BuiltinHislip/iterations:20000/real_time", "BM_Idn_BareHislip/iterations:20000/real_time",
         "(goal: at most 1.15)"},
        {"BM_Idn_BuiltinSerial/iterations:20000/real_time", "BM_Idn_BareTermios/iterations:20000/real_time",
         "(goal: at most 1.15)"},
        {"BM_CommandLine20ms_ServiceRequest/iterations:100/real_time",
         "BM_CommandLine20ms_OperationTime/iterations:1/manual_time", "(goal: at most 1.05)"},
        {"BM_CommandLine20ms_Polling/iterations:100/real_time",
         "BM_CommandLine20ms_OperationTime/iterations:1/manual_time", "(up to one poll interval more)"},
        {"BM_CommandLine20ms_ServiceRequest/iterations:100/real_time",
         "BM_CommandLine20ms_Polling/iterations:100/real_time", ""},
        {"BM_Idn_BuiltinHislip/iterations:20000/real_time",
         "BM_Idn_BuiltinHislipSynchronized/iterations:20000/real_time",
         "(overlapped mode; goal: at most 1.05)"},
        {"BM_CommandLine20ms_ServiceRequest/iterations:100/real_time",
         "BM_CommandLine20ms_ServiceRequestSynchronized/iterations:100/real_time",
         "(overlapped mode; goal: at most 1.05)"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
