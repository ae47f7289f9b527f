#include "PgServer.h"

#include "ChildProcess.h"
#include "RunProcess.h"
#include "results/StoreConnection.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zep::test {

namespace {

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::string FindServerPrograms() {
    std::error_code error;
    std::string best;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const fs::path bin = entry.path() / "bin";
        if (fs::exists(bin / "initdb", error) && fs::exists(bin / "pg_ctl", error) && bin.string() > best)
            best = bin.string();
    }
    return best;
}

} // namespace

PgServer::~PgServer() {
    if (running_) Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

bool PgServer::Run(const std::string& program, const std::string& arguments) {
    std::string line = ShellQuote(bin_ + "/" + program) + " " + arguments;
    // The server started by pg_ctl keeps its affinity and nice value, and its backends take them.
    if (program == "pg_ctl" && nice_ != 0) line = "nice -n " + std::to_string(nice_) + " " + line;
    if (program == "pg_ctl" && cpu_ >= 0) line = "taskset -c " + std::to_string(cpu_) + " " + line;
    // The server will not run as root: its programs run as the unprivileged user that owns the folder.
    if (!user_.empty()) line = "runuser -u " + user_ + " -- " + line;
    const ChildResult result = RunCommandLine("/bin/sh -c " + ShellQuote(line + " 2>&1"), {}, 120000);
    if (result.exitCode != 0) {
        error_ = program + " failed (" + std::to_string(result.exitCode) + "): " + result.out + result.err;
        return false;
    }
    return true;
}

bool PgServer::Start() {
    bin_ = FindServerPrograms();
    if (bin_.empty()) {
        error_ = "no PostgreSQL server programs under /usr/lib/postgresql (Debian's postgresql package)";
        return false;
    }
    if (::geteuid() == 0) {
        for (const char* candidate : {"postgres", "nobody"})
            if (::getpwnam(candidate)) {
                user_ = candidate;
                break;
            }
        if (user_.empty()) {
            error_ = "running as root and no unprivileged user to run the server as";
            return false;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "zep_pg_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    dir_ = pattern;
    if (!user_.empty()) {
        const passwd* entry = ::getpwnam(user_.c_str());
        if (::chown(dir_.c_str(), entry->pw_uid, entry->pw_gid) != 0) {
            error_ = "cannot hand the folder to " + user_;
            return false;
        }
    }
    if (!Run("initdb", "-D " + ShellQuote(dir_ + "/data") +
                           " -U zepadmin -E UTF8 --no-sync --auth-local=trust --auth-host=scram-sha-256 -N"))
        return false;
    port_ = FreePort();
    if (!StartServer()) return false;
    try {
        const auto admin = OpenPostgres("postgresql:///postgres?host=" + dir_ +
                                        "&port=" + std::to_string(port_) + "&user=zepadmin");
        admin->Exec("CREATE ROLE zep LOGIN PASSWORD '" + std::string(Password()) + "'");
        admin->Exec("CREATE DATABASE zepresults OWNER zep");
    } catch (const std::exception& error) {
        error_ = std::string("cannot make the role and database: ") + error.what();
        return false;
    }
    return true;
}

bool PgServer::StartServer() {
    // fsync off: the tests cut the server off with pg_ctl, never the machine's power.
    const std::string options = "-p " + std::to_string(port_) + " -k " + dir_ +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=40";
    if (!Run("pg_ctl", "-D " + ShellQuote(dir_ + "/data") + " -l " + ShellQuote(dir_ + "/server.log") +
                           " -o " + ShellQuote(options) + " -w -t 60 start"))
        return false;
    running_ = true;
    return true;
}

bool PgServer::Stop() {
    running_ = false;
    return Run("pg_ctl", "-D " + ShellQuote(dir_ + "/data") + " -m fast -w -t 60 stop");
}

bool PgServer::Restart() {
    return StartServer();
}

std::string PgServer::Url() const {
    return "postgresql://zep:" + std::string(Password()) + "@127.0.0.1:" + std::to_string(port_) +
           "/zepresults";
}

std::string PgServer::UrlWithoutPassword() const {
    return "postgresql://zep@127.0.0.1:" + std::to_string(port_) + "/zepresults";
}

std::string PgServer::PassFile() const {
    const std::string path = dir_ + "/pgpass";
    if (!fs::exists(path)) {
        // Every database of the server: the tests make more than one.
        std::ofstream(path) << "127.0.0.1:" << port_ << ":*:zep:" << Password() << "\n";
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    return path;
}

std::string PgServer::AdminUrl() const {
    return "postgresql:///postgres?host=" + dir_ + "&port=" + std::to_string(port_) + "&user=zepadmin";
}

std::string PgServer::Log() const {
    return ReadWholeFile(dir_ + "/server.log");
}

} // namespace zep::test
