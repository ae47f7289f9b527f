// Small loopback servers for the built-in VISA tests: a line-based SCPI socket server and a VXI-11
// server with its own portmapper, both on 127.0.0.1 with ephemeral ports and bounded lifetimes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zep::test {

// Answers a command line (without its line feed); an empty answer sends nothing. Runs on the
// server thread.
using LineHandler = std::function<std::string(const std::string& line)>;

// The answers the tests' instrument gives: *IDN?, *STB?, *OPC?, SYST:ERR?, NUM? ("42"), a few fault
// commands (NOANSWER sends nothing, DROP closes the connection, LATE? answers "late" after
// LateAnswerMs, BLOCK? sends a definite-length block holding line feeds and nothing after it) and the
// answers of BlockAnswers and BIGBLOCK? (100 bytes with line feeds in a block). An answer that does not end
// in a line feed is one the instrument never finishes.
std::string DefaultInstrumentAnswer(const std::string& line);

// Arbitrary-block answers, the same on every loopback server and peer.
struct BlockAnswer {
    const char* query;
    const char* answer;
    // Only where the link marks END: over a raw socket or a serial line the line feed inside an
    // indefinite block would end it.
    bool needsEnd = false;
};
inline constexpr BlockAnswer BlockAnswers[] = {
    {"BLOCKLF?", "#18AB\n7.5\nC\n"},       // a line feed inside, the terminator after
    {"TWOBLOCKS?", "#13A\nB,#12\n\n\n"},   // two blocks as elements of one answer
    {"QUOTEDHASH?", "\"a,#12\"\n"},        // a '#' inside a string opens no block
    {"HEXNUMBER?", "#H1F,7\n"},            // a '#' that opens no block
    {"INDEFINITE?", "#0#19\n"},            // "#0": nothing inside it is a header
    {"INDEFINITELF?", "#0AB\nCD\n", true}, // ended by END only
    {"LONGBLOCK?", "#210abc"},             // announces 10 bytes and sends 3
};
// Later than a read's own time-out in the tests, and sooner than the default one of 2 s.
inline constexpr int LateAnswerMs = 1500;

class SocketServer {
  public:
    explicit SocketServer(LineHandler handler = DefaultInstrumentAnswer);
    ~SocketServer();
    std::uint16_t Port() const { return port_; }
    // Every line received, in order, across connections.
    std::vector<std::string> Lines();
    // How many answers have been sent so far, each with one send on the loopback connection.
    int Answers() const { return answers_; }
    // Whether every accepted connection had Nagle's algorithm off on the server side.
    bool ServerNoDelay() const { return serverNoDelay_; }
    int Connections() const { return connections_; }

  private:
    void Run();
    void Serve(int client);

    LineHandler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> serverNoDelay_{true};
    std::atomic<int> connections_{0};
    std::atomic<int> answers_{0};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

// A VXI-11 device ("inst0") with a portmapper. Writes are collected until END and answered through
// the handler; device_read returns the answer with END. A device error code can be forced.
class Vxi11Server {
  public:
    explicit Vxi11Server(LineHandler handler = DefaultInstrumentAnswer);
    ~Vxi11Server();
    std::uint16_t PortmapperPort() const { return portmapperPort_; }
    // Every procedure number the core channel received, in order.
    std::vector<std::uint32_t> Procedures();
    std::vector<std::string> Messages();
    std::atomic<std::uint8_t> statusByte{0x10};
    // When set, device_read waits this long before answering (to exercise time-outs).
    std::atomic<int> readDelayMs{0};
    // The io_timeout of the last device_read.
    std::atomic<std::uint32_t> readIoTimeout{0};
    std::atomic<int> clears{0};

  private:
    void RunPortmapper();
    void RunCore();
    void ServeCore(int client);

    LineHandler handler_;
    int portmapperListener_ = -1;
    int coreListener_ = -1;
    std::uint16_t portmapperPort_ = 0;
    std::uint16_t corePort_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::uint32_t> procedures_;
    std::vector<std::string> messages_;
    std::thread portmapperThread_;
    std::thread coreThread_;
};

} // namespace zep::test
