// The remote-control transport on Windows: WM_COPYDATA (dwData 3) between message-only windows.
// The executor's window handle is found in a per-user file; a peer names its own window with
// MSGTARGET and gets every reply sent to it while its own send call waits. Texts on the wire are
// in the system code page, inside the program UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zep {

// The window class of the executor's receiver: a handle found in the file is only taken for a
// live executor when its window has this class.
inline constexpr const char* RemoteWindowClass = "ZepRemoteReceiver";

// The file that holds the executor's window handle: the option, else ZEP_REMOTE_SOCKET, else
// the user's local application-data folder + "\ZEP\zep-remote.window".
std::string ResolveRemoteWindowFile(const std::optional<std::string>& option);
// The handle written in the file when it names a live executor's window; 0 otherwise.
std::uint64_t FindRemoteWindow(const std::string& file);

std::string FromSystemCodePage(std::string_view bytes);
std::string ToSystemCodePage(std::string_view utf8);

// One message-only window of this thread that receives WM_COPYDATA texts.
class RemoteWindow {
  public:
    // Called inside the sender's WM_COPYDATA with the sender's handle (its wParam) and the text
    // (without its NUL). Only messages with dwData 3 arrive here.
    using TextHandler = std::function<void(std::uint64_t sender, const std::string& text)>;

    RemoteWindow() = default;
    ~RemoteWindow();
    RemoteWindow(const RemoteWindow&) = delete;
    RemoteWindow& operator=(const RemoteWindow&) = delete;

    // Creates the window (className: the executor's, or any other for a peer). False with error.
    bool Create(const char* className, std::string& error);
    // The executor's side: refuses when the file names a live executor, else writes the handle to it.
    bool Publish(const std::string& file, std::string& error);
    std::uint64_t Handle() const;
    void SetHandler(TextHandler handler) { handler_ = std::move(handler); }

    // Sends one text to a window and returns when that window has handled it (and everything it
    // sent back meanwhile has arrived here), or after timeoutMs. False when it was not delivered.
    bool Send(std::uint64_t target, std::string_view bytes, int timeoutMs, bool* timedOut = nullptr) const;
    // Handles the messages waiting for this thread without blocking.
    void Poll() const;
    // Waits up to timeoutMs for a message to this thread.
    void Wait(int timeoutMs) const;
    // A WM_CLOSE to the window asks the owner to end (the executor's graceful stop).
    bool CloseRequested() const { return closeRequested_; }
    void Close();

    // For the window procedure.
    void Received(std::uint64_t sender, const std::string& text) const;
    void NoteClose() { closeRequested_ = true; }

  private:
    void* window_ = nullptr;
    std::string file_;
    TextHandler handler_;
    bool closeRequested_ = false;
};

} // namespace zep
