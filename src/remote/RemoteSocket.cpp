// The remote-control local socket.
#include "remote/RemoteSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace zep {

namespace {

// Writes value little-endian, low byte first: 0x01020304 appends the bytes 04 03 02 01, the order
// the frame header uses for both its fields.
void PutU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads the first four bytes of bytes as a little-endian number; the caller must make sure at
// least four are there. Going from index 3 down shifts the highest byte in first, so 04 03 02 01
// gives back 0x01020304.
std::uint32_t GetU32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    return value;
}

} // namespace

// The size field counts the text plus its NUL, and the 9 reserved bytes are the 8-byte header and
// that NUL. For data 3 and text "ab" the frame is 03 00 00 00, 03 00 00 00, 'a', 'b', 00: 11
// bytes.
std::string RemoteFrame(std::uint32_t data, std::string_view text) {
    std::string frame;
    frame.reserve(text.size() + 9);
    PutU32(frame, data);
    PutU32(frame, static_cast<std::uint32_t>(text.size() + 1));
    frame.append(text);
    frame += '\0';
    return frame;
}

std::optional<std::pair<std::uint32_t, std::string>> TakeRemoteFrame(std::string& buffer, bool& bad,
                                                                     std::uint32_t limit) {
    // bad is cleared on every call, so a caller looping until nullopt sees it set only for the
    // frame that stopped the loop.
    bad = false;
    // Fewer than 8 bytes is an incomplete header, not an error: the buffer is left as it is until
    // more arrives.
    if (buffer.size() < 8) return std::nullopt;
    const std::uint32_t data = GetU32(buffer);
    const std::uint32_t size = GetU32(std::string_view(buffer).substr(4));
    // The size is checked before waiting for the body, so a header that claims more than limit is
    // refused at once instead of making the buffer grow toward it.
    if (size > limit) {
        bad = true;
        return std::nullopt;
    }
    // The whole body must be buffered; a partial frame stays in buffer untouched for the next
    // call.
    if (buffer.size() < 8 + static_cast<size_t>(size)) return std::nullopt;
    // Only a NUL that is there is dropped: no last character lost, no negative length.
    size_t length = size;
    // With size 3 and body "ab\0" the text is "ab"; with size 2 and body "ab" nothing is dropped;
    // size 0 gives an empty text.
    if (length > 0 && buffer[8 + length - 1] == '\0') --length;
    std::string text = buffer.substr(8, length);
    // The frame is taken off with its NUL, so the next frame, complete or not, starts at the front
    // of buffer.
    buffer.erase(0, 8 + static_cast<size_t>(size));
    return std::make_pair(data, std::move(text));
}

std::string ResolveRemoteSocketPath(const std::optional<std::string>& option) {
    if (option && !option->empty()) return *option;
    // An empty ZEP_REMOTE_SOCKET counts as unset, as does an empty option.
    if (const char* path = std::getenv("ZEP_REMOTE_SOCKET"); path && *path) return path;
#ifndef _WIN32
    // Only an absolute XDG_RUNTIME_DIR is used; a relative or empty value falls through to the
    // per-user folder under /tmp.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/zep-remote.sock";
    return RemoteSocketFolder() + "/zep-remote.sock";
#else
    // Outside the socket build there is no default path: an empty string unless an option or
    // ZEP_REMOTE_SOCKET gives one.
    return {};
#endif
}

#ifndef _WIN32

namespace {

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Compares with the effective user, the one that owns the files and sockets this process creates.
bool OwnUser(unsigned uid) {
    return uid == ::geteuid();
}

// A send or receive that failed because the peer closed its end needs no word in the log.
bool ClosedByPeer() {
    return errno == EPIPE || errno == ECONNRESET;
}

} // namespace

// The folder carries the effective uid, so each user gets its own name, for example /tmp/zep-1000
// for uid 1000.
std::string RemoteSocketFolder() {
    return "/tmp/zep-" + std::to_string(::geteuid());
}

bool PreparePrivateFolder(const std::string& folder, std::string& error) {
    const std::string advice =
        "; remove it, or name another socket with --socket, ZEP_REMOTE_SOCKET or XDG_RUNTIME_DIR";
    // An existing path (EEXIST) is not an error here; it goes through the same checks as a new
    // folder below.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700); // whatever the umask took away
    } else if (errno != EEXIST) {
        error = "cannot create the remote socket folder " + Quoted(folder) + ": " + std::strerror(errno);
        return false;
    }
    // lstat: a symbolic link planted by someone else must not lead the socket into their folder.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        error = "cannot check the remote socket folder " + Quoted(folder) + ": " + std::strerror(errno);
        return false;
    }
    // The permission bits are printed as four octal digits for the message, for example 0755;
    // eight bytes hold them with the NUL.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    // The checks run in this order, so a symbolic link is reported as one even when it points at a
    // folder of this user.
    if (S_ISLNK(info.st_mode))
        error = "the remote socket folder " + Quoted(folder) + " is a symbolic link, not a folder" + advice;
    else if (!S_ISDIR(info.st_mode))
        error = "the remote socket folder " + Quoted(folder) + " is not a folder" + advice;
    else if (!OwnUser(info.st_uid))
        error = "the remote socket folder " + Quoted(folder) + " belongs to another user (uid " +
                std::to_string(info.st_uid) + ")" + advice;
    else if ((info.st_mode & 07777) != 0700)
        error = "the remote socket folder " + Quoted(folder) + " has mode " + mode +
                ", not 0700: other users could reach the socket" + advice;
    else
        return true;
    return false;
}

// SO_PEERCRED gives the peer's credentials where the platform has it; getpeereid is used
// otherwise. Either way a failed query is nullopt, not uid 0.
std::optional<unsigned> RemotePeerUser(int fd) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return static_cast<unsigned>(credentials.uid);
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return static_cast<unsigned>(uid);
#endif
}

int ConnectRemoteSocket(const std::string& path, std::string& error) {
    sockaddr_un address{};
    // sun_path must also hold the terminating NUL copied below, so a path exactly its size is
    // refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "remote socket path " + Quoted(path) + " is empty or too long";
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot open a socket: ") + std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved before close and lstat, which could overwrite the reason the connect
        // failed.
        const int cause = errno;
        ::close(fd);
        struct stat info {};
        // EACCES means the socket was found but this user may not reach it; for any other failure
        // lstat tells a stale file of another user from no listener at all.
        if (cause == EACCES)
            error = "cannot connect to " + Quoted(path) + ": " + std::strerror(cause);
        else if (::lstat(path.c_str(), &info) == 0 && !OwnUser(info.st_uid))
            error = "nothing listens on " + Quoted(path) + " (a socket file of another user, uid " +
                    std::to_string(info.st_uid) + ")";
        else
            error = "nothing listens on " + Quoted(path);
        return -1;
    }
    // Another local user could listen where the executor is expected and answer with forged
    // replies: only this user's (or root's) executor is talked to.
    const auto uid = RemotePeerUser(fd);
    // An unknown peer user is refused like a foreign one; only this user or root passes.
    if (!uid || (!OwnUser(*uid) && *uid != 0)) {
        ::close(fd);
        error = "the listener on " + Quoted(path) + " runs as another user (" +
                (uid ? "uid " + std::to_string(*uid) : std::string("unknown")) +
                "), not as this user: nothing sent to it";
        return -1;
    }
    return fd;
}

RemoteSocketServer::~RemoteSocketServer() {
    Close();
}

bool RemoteSocketServer::Listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "remote socket path \"" + path + "\" is empty or too long";
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Only the default per-user folder is created and checked; a path from the option, the
    // environment or XDG_RUNTIME_DIR is used in whatever folder it names.
    if (const size_t slash = path.rfind('/'); slash != std::string::npos &&
                                              path.substr(0, slash) == RemoteSocketFolder() &&
                                              !PreparePrivateFolder(path.substr(0, slash), error))
        return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = "remote socket path " + Quoted(path) + " is taken by something that is not a socket";
            return false;
        }
        // A live executor answers a connect; a file left by one that died does not.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // errno is read right after connect so the refusal reason survives the calls that follow.
        const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int cause = errno;
        // The peer's user is asked only on a live connection; a refused probe has no peer.
        const auto listener = live ? RemotePeerUser(probe) : std::nullopt;
        ::close(probe);
        // A live listener whose user cannot be told falls through to the message about an executor
        // already listening.
        if (live && listener && !OwnUser(*listener)) {
            error = "another user (uid " + std::to_string(*listener) + ") listens on " + Quoted(path);
            return false;
        }
        if (live) {
            error = "an executor is already listening on " + Quoted(path);
            return false;
        }
        // Not ours to replace, and perhaps not dead either (its permissions kept the probe out).
        if (!OwnUser(info.st_uid)) {
            error = "the socket file " + Quoted(path) + " belongs to another user (uid " +
                    std::to_string(info.st_uid) + ")" +
                    (cause == ECONNREFUSED ? " and nothing listens on it" : "");
            return false;
        }
        ::unlink(path.c_str());
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A umask of 0077 makes bind create the socket file without group or other bits, so it is
    // never reachable by others before the chmod; the previous umask is put back at once.
    const mode_t previous = ::umask(0077); // user-only from the start
    const bool bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(listener_, 16) != 0) {
        error = "cannot listen on \"" + path + "\": " + std::strerror(errno);
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    ::chmod(path.c_str(), 0600);
    ::fcntl(listener_, F_SETFL, O_NONBLOCK);
    // path_ is remembered only after listening succeeds; Close unlinks it.
    path_ = path;
    return true;
}

void RemoteSocketServer::Poll(const TextHandler& handler) {
    if (listener_ < 0) return;
    while (true) {
        // The listener is non-blocking, so this loop accepts every waiting connection and stops
        // when accept4 fails. Handles start at 1, which leaves 0 free to mean no peer in target_
        // and sender_.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        const std::uint64_t handle = nextHandle_++;
        peers_[handle].fd = fd;
        // The greeting carries the handle as decimal text with dwData 0, for example "1" for the
        // first peer.
        SendFrame(handle, RemoteFrame(RemoteHandleData, std::to_string(handle)));
    }
    // Read first, then hand the texts on: a handler may poll again (a block run processes events).
    std::vector<std::pair<std::uint64_t, std::string>> texts;
    std::vector<std::pair<std::uint64_t, std::string>> gone;
    for (auto& [handle, peer] : peers_) {
        // Replies left over from earlier polls go out before reading; a connection that fails here
        // is not read.
        if (!Flush(peer)) {
            gone.emplace_back(handle, ClosedByPeer() ? "" : "the connection failed");
            continue;
        }
        char buffer[65536];
        while (true) {
            const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                peer.in.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0)
                gone.emplace_back(handle, ""); // the peer closed: nothing to tell
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                gone.emplace_back(handle, ClosedByPeer() ? "" : "the connection failed");
            break;
        }
        bool bad = false;
        // Every complete frame is taken; frames with another dwData are discarded, and a trailing
        // partial frame stays in peer.in.
        while (auto frame = TakeRemoteFrame(peer.in, bad))
            if (frame->first == RemoteTextData) texts.emplace_back(handle, std::move(frame->second));
        if (bad)
            gone.emplace_back(handle, "a frame longer than " + std::to_string(MaxRemoteFrame) + " bytes");
    }
    // Peers are dropped only after the loop: erasing from peers_ while iterating over it would
    // invalidate the loop's iterator.
    for (const auto& [handle, why] : gone)
        Drop(handle, why);
    for (const auto& [handle, text] : texts) {
        // The replies a command causes are told apart from those of other connections' commands.
        const std::uint64_t outer = sender_; // a handler that polls again comes back here
        sender_ = handle;
        handler(handle, text);
        sender_ = outer;
    }
    // Sends the replies the handlers queued, one batch per poll.
    FlushAll();
}

void RemoteSocketServer::FlushAll() {
    std::vector<std::pair<std::uint64_t, std::string>> failed;
    for (auto& [handle, peer] : peers_) {
        if (!Flush(peer))
            failed.emplace_back(handle, ClosedByPeer() ? "" : "the connection failed");
        else if (peer.Backlog() > MaxRemotePending)
            failed.emplace_back(handle, "it does not read its replies");
    }
    for (const auto& [handle, why] : failed)
        Drop(handle, why);
}

// POLLOUT is asked for only while a peer has pending bytes; a writable socket would otherwise end
// the wait at once every time. The result is not looked at: the caller polls next.
void RemoteSocketServer::Wait(int timeoutMs) const {
    std::vector<pollfd> fds;
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    for (const auto& [handle, peer] : peers_)
        fds.push_back({peer.fd, static_cast<short>(POLLIN | (peer.Pending() == 0 ? 0 : POLLOUT)), 0});
    if (!fds.empty()) ::poll(fds.data(), fds.size(), timeoutMs);
}

// Example: with target_ 2, Send(5, text) first gives peer 2 a dwData 1 frame "5" and makes 5 the
// target; if the command came from peer 2, peer 5 also gets a dwData 2 frame "2" before the text.
void RemoteSocketServer::Send(std::uint64_t handle, std::string_view text) {
    // One controller at a time: the peers that lose replies to it are told, so they can stop
    // rather than wait for replies that went elsewhere or take others' replies for theirs.
    if (handle != target_) {
        if (target_ != 0) SendFrame(target_, RemoteFrame(RemoteTargetMovedData, std::to_string(handle)));
        target_ = handle;
    }
    if (sender_ != 0 && sender_ != handle)
        SendFrame(handle, RemoteFrame(RemoteForeignReplyData, std::to_string(sender_)));
    SendFrame(handle, RemoteFrame(RemoteTextData, text));
}

void RemoteSocketServer::SendFrame(std::uint64_t handle, const std::string& frame) {
    const auto found = peers_.find(handle);
    // A handle that was dropped or never existed is ignored; the frame is lost.
    if (found == peers_.end()) return;
    Peer& peer = found->second;
    peer.out += frame;
    peer.frames.push_back(frame.size());
    // Replies go out together at the end of the poll that handled the command (one wake-up of
    // the peer per command, not per reply); a large backlog goes at once.
    if (peer.Pending() < 65536) return;
    // Flushing at once keeps a large backlog from growing in memory until the end of the poll.
    if (!Flush(peer))
        Drop(handle, ClosedByPeer() ? "" : "the connection failed");
    else if (peer.Backlog() > MaxRemotePending)
        Drop(handle, "it does not read its replies");
}

// True when everything went out or the socket would block (the rest waits); false on a hard error
// or when send returns 0.
bool RemoteSocketServer::Flush(Peer& peer) {
    while (peer.Pending() > 0) {
        const ssize_t n =
            ::send(peer.fd, peer.out.data() + peer.outSent, peer.Pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            peer.outSent += static_cast<size_t>(n);
            if (peer.outSent == peer.out.size()) {
                peer.out.clear();
                peer.outSent = 0;
            } else if (peer.outSent > 65536 && peer.outSent > peer.Pending()) {
                peer.out.erase(0, peer.outSent);
                peer.outSent = 0;
            }
            // One send may finish the first frame and start the next: with frame sizes {10, 20},
            // sentOfFirst 4 and n = 16, 6 bytes finish the first frame, which is popped, and
            // sentOfFirst becomes 10 in the second.
            for (size_t sent = static_cast<size_t>(n); sent > 0 && !peer.frames.empty();) {
                const size_t taken = std::min(sent, peer.frames.front() - peer.sentOfFirst);
                sent -= taken;
                peer.sentOfFirst += taken;
                if (peer.sentOfFirst == peer.frames.front()) {
                    peer.frames.pop_front();
                    peer.sentOfFirst = 0;
                }
            }
            continue;
        }
        // A send that would block counts as success; the bytes stay queued for a later flush.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
}

void RemoteSocketServer::Drop(std::uint64_t handle, const std::string& why) {
    const auto found = peers_.find(handle);
    if (found == peers_.end()) return;
    // An empty reason, as for a peer that closed its end, is dropped silently.
    if (log_ && !why.empty()) log_("remote peer " + std::to_string(handle) + " dropped: " + why);
    ::close(found->second.fd);
    peers_.erase(found);
}

void RemoteSocketServer::Close() {
    for (auto& [handle, peer] : peers_)
        ::close(peer.fd);
    peers_.clear();
    // The socket file is unlinked only when this server was listening, so Close on a server that
    // never listened leaves any file at path_ alone.
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
        ::unlink(path_.c_str());
    }
}

#endif

} // namespace zep
