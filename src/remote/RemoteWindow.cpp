// WM_COPYDATA between message-only windows (Windows only).
#include "remote/RemoteWindow.h"

#include "common/TextFile.h"
#include "remote/RemoteSocket.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <windows.h>

namespace zep {

namespace {

HWND AsWindow(std::uint64_t handle) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

// Window handles fit in 32 bits (they are shared with 32-bit programs), as MSGTARGET takes them.
std::uint64_t AsHandle(HWND window) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<RemoteWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self && message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (!data || data->dwData != RemoteTextData) return FALSE; // other messages are not ours
        std::string text;
        if (data->lpData && data->cbData > 0)
            text.assign(static_cast<const char*>(data->lpData), data->cbData);
        // Only a NUL that is there is dropped: no last character lost.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        self->Received(static_cast<std::uint64_t>(wParam), text);
        return TRUE;
    }
    if (self && message == WM_CLOSE) {
        self->NoteClose();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

std::string ConvertCodePage(std::string_view bytes, UINT from, UINT to) {
    if (bytes.empty() || from == to) return std::string(bytes);
    const int size = static_cast<int>(bytes.size());
    const int wide = MultiByteToWideChar(from, 0, bytes.data(), size, nullptr, 0);
    if (wide <= 0) return std::string(bytes);
    std::vector<wchar_t> buffer(static_cast<size_t>(wide));
    MultiByteToWideChar(from, 0, bytes.data(), size, buffer.data(), wide);
    const int narrow = WideCharToMultiByte(to, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return std::string(bytes);
    std::string result(static_cast<size_t>(narrow), '\0');
    WideCharToMultiByte(to, 0, buffer.data(), wide, result.data(), narrow, nullptr, nullptr);
    return result;
}

std::string LastErrorText() {
    const DWORD code = GetLastError();
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        --length;
    return length > 0 ? std::string(text, length) : "error " + std::to_string(code);
}

// The number in the file, 0 when there is none.
std::uint64_t ReadHandle(const std::string& file) {
    std::ifstream in{std::filesystem::path(file)};
    std::uint64_t handle = 0;
    if (!(in >> handle)) return 0;
    return handle;
}

} // namespace

std::string ResolveRemoteWindowFile(const std::optional<std::string>& option) {
    if (option && !option->empty()) return *option;
    if (const char* file = std::getenv("ZEP_REMOTE_SOCKET"); file && *file) return file;
    std::filesystem::path folder;
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local)
        folder = local;
    else
        folder = std::filesystem::temp_directory_path();
    return (folder / "ZEP" / "zep-remote.window").string();
}

std::uint64_t FindRemoteWindow(const std::string& file) {
    const std::uint64_t handle = ReadHandle(file);
    if (handle == 0) return 0;
    const HWND window = AsWindow(handle);
    char name[64] = "";
    if (!IsWindow(window) || GetClassNameA(window, name, sizeof name) <= 0) return 0;
    return std::string_view(name) == RemoteWindowClass ? handle : 0;
}

std::string FromSystemCodePage(std::string_view bytes) {
    return ConvertCodePage(bytes, GetACP(), CP_UTF8);
}

std::string ToSystemCodePage(std::string_view utf8) {
    return ConvertCodePage(utf8, CP_UTF8, GetACP());
}

RemoteWindow::~RemoteWindow() {
    Close();
}

bool RemoteWindow::Create(const char* className, std::string& error) {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    if (!RegisterClassExA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = "cannot register the remote-control window class: " + LastErrorText();
        return false;
    }
    const HWND window = CreateWindowExA(0, className, "ZEP remote control", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, instance, nullptr);
    if (!window) {
        error = "cannot create the remote-control window: " + LastErrorText();
        return false;
    }
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = window;
    return true;
}

bool RemoteWindow::Publish(const std::string& file, std::string& error) {
    if (file.empty()) {
        error = "remote window file path is empty";
        return false;
    }
    if (const std::uint64_t live = FindRemoteWindow(file); live != 0 && live != Handle()) {
        error = "an executor is already listening on \"" + file + "\" (window " + std::to_string(live) + ")";
        return false;
    }
    std::error_code ec;
    const auto folder = std::filesystem::path(file).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (auto failed = WriteFileAtomically(std::filesystem::path(file), std::to_string(Handle()) + "\n");
        !failed.empty()) {
        error = failed;
        return false;
    }
    file_ = file;
    return true;
}

std::uint64_t RemoteWindow::Handle() const {
    return AsHandle(static_cast<HWND>(window_));
}

void RemoteWindow::Received(std::uint64_t sender, const std::string& text) const {
    if (handler_) handler_(sender, text);
}

bool RemoteWindow::Send(std::uint64_t target, std::string_view bytes, int timeoutMs, bool* timedOut) const {
    if (timedOut) *timedOut = false;
    if (target == 0) return false;
    std::string text(bytes);
    text += '\0';
    COPYDATASTRUCT data{};
    data.dwData = RemoteTextData;
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = text.data();
    DWORD_PTR result = 0;
    SetLastError(ERROR_SUCCESS);
    // While it waits, this thread takes the messages sent to it: the replies to this very text.
    const LRESULT sent = SendMessageTimeoutA(AsWindow(target), WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                                             reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                                             static_cast<UINT>(std::max(timeoutMs, 1)), &result);
    if (sent == 0 && timedOut) *timedOut = GetLastError() == ERROR_TIMEOUT && IsWindow(AsWindow(target));
    return sent != 0;
}

void RemoteWindow::Poll() const {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void RemoteWindow::Wait(int timeoutMs) const {
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::max(timeoutMs, 0)), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
}

void RemoteWindow::Close() {
    if (!window_) return;
    // The file is removed only while it still names this window: a later executor keeps its own.
    if (!file_.empty() && ReadHandle(file_) == Handle()) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(file_), ec);
    }
    DestroyWindow(static_cast<HWND>(window_));
    window_ = nullptr;
    file_.clear();
}

} // namespace zep
