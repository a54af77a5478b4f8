// Desktop notices on Windows: a balloon of the launcher's icon in the notification area
// (Shell_NotifyIconW with NIF_INFO); Windows 10 and later show it as a toast. The icon
// belongs to a hidden message-only window on a thread of the notifier's own, which
// adds the icon with the first notice and removes it when the notifier goes; notify()
// only posts to that thread. Without a notification area (no shell) a notice is
// dropped.
#include "platform/windows/win32.hpp"
// After windows.h, which it builds on.
#include <shellapi.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app_identity.hpp"
#include "platform/desktop_notifier.hpp"

namespace orv::platform {
namespace {

constexpr UINT kShowNotice = WM_APP + 1;
constexpr UINT kStop = WM_APP + 2;
constexpr UINT kIconId = 1;
constexpr const wchar_t* kWindowClass = L"OrvLauncherNotices";

// `text` cut to fit `to` with its terminator, never inside a surrogate pair.
template <std::size_t N>
void copy_text(wchar_t (&to)[N], const std::wstring& text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    if (n < text.size() && n > 0 && IS_HIGH_SURROGATE(text[n - 1])) --n;
    text.copy(to, n);
    to[n] = L'\0';
}

struct Notice {
    std::wstring title;
    std::wstring body;
};

class TrayNotifier : public DesktopNotifier {
public:
    TrayNotifier() {
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { run(); });
        ready_.wait(lock, [this] { return window_tried_; });
    }
    ~TrayNotifier() override {
        {
            std::lock_guard lock(mutex_);
            if (window_) PostMessageW(window_, kStop, 0, 0);
        }
        thread_.join();
    }

    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        if (!window_) return;
        notices_.push_back({win::widen(title), win::widen(body)});
        PostMessageW(window_, kShowNotice, 0, 0);
    }

private:
    void run() {
        HWND window = make_window();
        {
            std::lock_guard lock(mutex_);
            window_ = window;
            window_tried_ = true;
            ready_.notify_one();
        }
        if (!window) return;
        bool shown = false;  // the icon is in the notification area
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == window && msg.message == kStop) break;
            if (msg.hwnd == window && msg.message == kShowNotice) {
                show_next(window, shown);
                continue;
            }
            DispatchMessageW(&msg);
        }
        if (shown) {
            NOTIFYICONDATAW icon{};
            icon.cbSize = sizeof icon;
            icon.hWnd = window;
            icon.uID = kIconId;
            Shell_NotifyIconW(NIM_DELETE, &icon);
        }
        {
            std::lock_guard lock(mutex_);
            window_ = nullptr;
        }
        DestroyWindow(window);
    }

    static HWND make_window() {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = DefWindowProcW;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = kWindowClass;
        RegisterClassExW(&cls);  // fails harmlessly when a notifier registered it before
        return CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
    }

    void show_next(HWND window, bool& shown) {
        Notice notice;
        {
            std::lock_guard lock(mutex_);
            if (notices_.empty()) return;
            notice = std::move(notices_.front());
            notices_.pop_front();
        }
        NOTIFYICONDATAW icon{};
        icon.cbSize = sizeof icon;
        icon.hWnd = window;
        icon.uID = kIconId;
        icon.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
        // The executable's own icon (its first icon resource), else the system's.
        icon.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (!icon.hIcon) icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        copy_text(icon.szTip, win::widen(kProductName));
        // A balloon without text is not shown: a notice with a title only shows it as
        // the text, under the launcher's name.
        const bool titleOnly = notice.body.empty();
        copy_text(icon.szInfoTitle, titleOnly ? win::widen(kProductName) : notice.title);
        copy_text(icon.szInfo, titleOnly ? notice.title : notice.body);
        icon.dwInfoFlags = NIIF_INFO;
        if (!shown) shown = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
        else if (!Shell_NotifyIconW(NIM_MODIFY, &icon)) shown = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    bool window_tried_ = false;  // the thread has made its window, or failed to
    HWND window_ = nullptr;  // null until the thread has made it, and once it is gone
    std::deque<Notice> notices_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_desktop_notifier() { return std::make_unique<TrayNotifier>(); }

}  // namespace orv::platform
