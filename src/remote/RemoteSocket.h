// The remote-control transport outside Windows: a local stream socket whose frames mirror the
// window message's COPYDATASTRUCT: 4-byte little-endian dwData, 4-byte little-endian cbData, then
// cbData bytes (the text and one NUL). Every connection is a peer "window" with its own handle,
// told to it in a first frame with dwData 0. Replies go to the one peer the latest MSGTARGET named
// (one controller at a time); the executor tells a peer with notices (dwData 1 and 2) when that
// rule cost it replies, so a controller can stop instead of waiting or taking others' replies.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

inline constexpr std::uint32_t RemoteTextData = 3;   // dwData of protocol texts
inline constexpr std::uint32_t RemoteHandleData = 0; // dwData of the greeting with the handle
// To the peer that got the replies so far: they go to another connection now (text: its handle).
inline constexpr std::uint32_t RemoteTargetMovedData = 1;
// To the peer that gets the replies: the next text answers a command another connection sent
// (text: that connection's handle).
inline constexpr std::uint32_t RemoteForeignReplyData = 2;
// Commands beyond this are no protocol text: the connection is dropped.
inline constexpr std::uint32_t MaxRemoteFrame = 4U * 1024U * 1024U;
// Replies are larger (the report); a client takes them up to this.
inline constexpr std::uint32_t MaxRemoteReply = 256U * 1024U * 1024U;
// A peer that leaves this much of its replies unread is dropped (the frame going out not counted:
// one report may be larger).
inline constexpr size_t MaxRemotePending = 64U * 1024U * 1024U;

std::string RemoteFrame(std::uint32_t data, std::string_view text);
// Takes one complete frame off the front of buffer; nothing while it is incomplete. bad is set
// for a frame longer than limit. The text is the frame's bytes without a final NUL when there is
// one (cbData 0 is an empty text).
std::optional<std::pair<std::uint32_t, std::string>> TakeRemoteFrame(std::string& buffer, bool& bad,
                                                                     std::uint32_t limit = MaxRemoteFrame);

// The socket path: the option, else ZEP_REMOTE_SOCKET, else $XDG_RUNTIME_DIR/zep-remote.sock, else
// zep-remote.sock in the user's private folder RemoteSocketFolder().
std::string ResolveRemoteSocketPath(const std::optional<std::string>& option);

#ifndef _WIN32
// /tmp/zep-UID: the per-user folder of the default socket without XDG_RUNTIME_DIR. A name of its
// own in the shared /tmp could be taken, or answered, by any other local user.
std::string RemoteSocketFolder();
// Creates folder (mode 0700) when it is missing; false with error set unless it is then a real
// folder (no symbolic link) of this user with mode 0700.
bool PreparePrivateFolder(const std::string& folder, std::string& error);
// The user the process at the other end of a connected local socket runs as; nothing when that
// cannot be told.
std::optional<unsigned> RemotePeerUser(int fd);
// Connects to an executor's socket as a controller: the descriptor, or -1 with error set when
// nothing listens there or the listener runs as another user (not root): its replies could be
// forged, so nothing is sent to it.
int ConnectRemoteSocket(const std::string& path, std::string& error);
#endif

class RemoteSocketServer {
  public:
    using TextHandler = std::function<void(std::uint64_t peer, const std::string& text)>;

    RemoteSocketServer() = default;
    ~RemoteSocketServer();
    RemoteSocketServer(const RemoteSocketServer&) = delete;
    RemoteSocketServer& operator=(const RemoteSocketServer&) = delete;

    // Listens on path with user-only permissions; the default folder RemoteSocketFolder() is made
    // and checked first. A socket file of this user that no executor answers on is replaced; a
    // live one, or one of another user, is an error naming the path. False with error set.
    bool Listen(const std::string& path, std::string& error);
    // Accepts connections and reads what arrived, without waiting; calls handler for every text
    // frame (dwData 3), also from inside a handler (a command may arrive while a block runs).
    void Poll(const TextHandler& handler);
    // Queues one text for a peer; queued replies go out at the end of every poll (and whatever
    // the peer does not take yet at later ones). A peer that is gone is forgotten. When the peer
    // changes, the previous one gets a RemoteTargetMovedData notice; a reply to a command that
    // another connection sent comes after a RemoteForeignReplyData notice.
    void Send(std::uint64_t peer, std::string_view text);
    // Where dropped connections are told (standard error in zep-cli serve).
    void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    size_t Peers() const { return peers_.size(); }
    // Waits up to timeoutMs until a connection, a frame or room for pending replies arrives (or a
    // signal), so an idle executor answers at once without polling on a timer.
    void Wait(int timeoutMs) const;
    void Close();

  private:
    struct Peer {
        int fd = -1;
        std::string in;
        std::string out;           // from outSent on: the frames not yet sent
        size_t outSent = 0;        // an offset, so a large reply is not moved for every send
        std::deque<size_t> frames; // sizes of the frames not yet sent; the first may be partly sent
        size_t sentOfFirst = 0;
        size_t Pending() const { return out.size() - outSent; }
        // Bytes queued behind the frame that goes out now.
        size_t Backlog() const { return frames.empty() ? 0 : Pending() - (frames.front() - sentOfFirst); }
    };
    void Drop(std::uint64_t handle, const std::string& why);
    void SendFrame(std::uint64_t handle, const std::string& frame);
    bool Flush(Peer& peer);
    void FlushAll();
    std::function<void(const std::string&)> log_;

    int listener_ = -1;
    std::string path_;
    std::map<std::uint64_t, Peer> peers_;
    std::uint64_t nextHandle_ = 1;
    std::uint64_t target_ = 0; // the peer replies went to last
    std::uint64_t sender_ = 0; // the peer whose command is being handled, 0 outside a handler
};

} // namespace zep
