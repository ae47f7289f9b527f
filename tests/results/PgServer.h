// A PostgreSQL server of a test's own: initdb and pg_ctl in a temporary folder, on a free loopback
// port, run as an unprivileged user when the test runs as root (the server refuses root), stopped
// and removed at the end.
#pragma once

#include <string>

namespace zep::test {

class PgServer {
  public:
    PgServer() = default;
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Creates the cluster, starts it, and makes the role "zep" with Password() and its database
    // "zepresults". False with Error() set when it cannot (no server programs: the caller skips).
    bool Start();
    // pg_ctl stop -m fast: the connections are cut as when a server goes down.
    bool Stop();
    // Starts the stopped server again on the same port.
    bool Restart();
    // The processor the server runs on (-1: wherever the system puts it) and its nice value, from
    // the next start: a benchmark keeps the server out of the way of what it measures.
    void SetPlacement(int cpu, int nice) {
        cpu_ = cpu;
        nice_ = nice;
    }

    // postgresql://zep:PASSWORD@127.0.0.1:PORT/zepresults
    std::string Url() const;
    // The same without the password, as zep-cli takes it: libpq finds the password in PassFile().
    std::string UrlWithoutPassword() const;
    // A libpq password file (mode 0600) in the server's folder with the line of the role "zep", for
    // PGPASSFILE.
    std::string PassFile() const;
    // The database superuser over the server's socket (no password): for a test's own databases.
    std::string AdminUrl() const;
    static const char* Password() { return "S3cret-pw-71"; }
    int Port() const { return port_; }
    const std::string& Error() const { return error_; }
    // The server's own log.
    std::string Log() const;

  private:
    bool Run(const std::string& program, const std::string& arguments);
    bool StartServer();
    std::string bin_, dir_, user_;
    int port_ = 0;
    int cpu_ = -1;
    int nice_ = 0;
    bool running_ = false;
    std::string error_;
};

} // namespace zep::test
