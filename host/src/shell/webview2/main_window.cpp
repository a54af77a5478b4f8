#include "shell/webview2/main_window.hpp"

#include "app_identity.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/native_dialogs.hpp"

namespace orv::webview2 {
namespace {

constexpr const wchar_t* kWindowClass = L"OrvLauncherMain";
// System frame, no resize border, no maximize.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kInnerWidth = 960;
constexpr int kInnerHeight = 640;
// The icon's resource id in the program's resources (packaging/windows/orv-launcher.rc.in).
constexpr WORD kIconResource = 1;
// Work queued by run_on_main; LPARAM carries the function, owned by the message.
constexpr UINT kRunWorkMessage = WM_APP + 1;

HICON load_icon(int size) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

void register_class(WNDPROC procedure) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    wc.hIcon = load_icon(GetSystemMetrics(SM_CXICON));
    wc.hIconSm = load_icon(GetSystemMetrics(SM_CXSMICON));
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw ShellStartError("cannot register the window class: " + platform::system_error_text(GetLastError()));
}

// The outer rectangle for a 960 x 640 client area at the window's DPI, centred on the
// work area of its monitor.
RECT centred_frame(HWND hwnd) {
    const UINT dpi = GetDpiForWindow(hwnd);
    RECT frame{0, 0, MulDiv(kInnerWidth, dpi, USER_DEFAULT_SCREEN_DPI), MulDiv(kInnerHeight, dpi, USER_DEFAULT_SCREEN_DPI)};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    const LONG left = work.left + (work.right - work.left - width) / 2;
    const LONG top = work.top + (work.bottom - work.top - height) / 2;
    return {left, top < work.top ? work.top : top, left + width, (top < work.top ? work.top : top) + height};
}

}  // namespace

MainWindow::MainWindow() {
    register_class(&MainWindow::procedure);
    const std::wstring title = platform::win::widen(kProductName);
    hwnd_ = CreateWindowExW(0, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, kInnerWidth,
                            kInnerHeight, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd_) throw ShellStartError("cannot create the window: " + platform::system_error_text(GetLastError()));
    const RECT frame = centred_frame(hwnd_);
    SetWindowPos(hwnd_, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

MainWindow::~MainWindow() {
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

void MainWindow::show() {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
}

void MainWindow::attach(ComPtr<ICoreWebView2Controller> controller) {
    controller_ = std::move(controller);
    controller_->get_CoreWebView2(&view_);
    fit_view();
    controller_->put_IsVisible(TRUE);
    if (active_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void MainWindow::fit_view() {
    if (!controller_) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    controller_->put_Bounds(client);
}

std::string MainWindow::post_message_script() const { return "window.chrome.webview.postMessage(message)"; }

void MainWindow::evaluate_script(const std::string& script) {
    if (!view_) return;
    view_->ExecuteScript(platform::win::widen(script).c_str(), nullptr);
}

void MainWindow::run_on_main(std::function<void()> work) {
    auto* owned = new std::function<void()>(std::move(work));
    if (!PostMessageW(hwnd_, kRunWorkMessage, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
}

void MainWindow::close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void MainWindow::ask_yes_no(const std::string& question, std::function<void(bool)> answered) {
    // Never a modal loop inside a web view callback: the box opens from the queue.
    run_on_main([this, question, answered = std::move(answered)] {
        answered(IsWindow(hwnd_) && ask_yes_no_box(hwnd_, question, MB_ICONQUESTION));
    });
}

std::optional<std::string> MainWindow::open_url(const std::string& url) {
    if (open_in_browser(hwnd_, url)) return std::nullopt;
    return "cannot open " + url + ": " + platform::system_error_text(GetLastError());
}

void MainWindow::start_drag() {
    const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    if (!(GetAsyncKeyState(button) & 0x8000)) return;
    POINT at{};
    GetCursorPos(&at);
    // The press went to the web view; the frame moves the window as if its caption was held.
    ReleaseCapture();
    PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

LRESULT CALLBACK MainWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case kRunWorkMessage: {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    case WM_ACTIVATE:
        active_ = LOWORD(wparam) != WA_INACTIVE;
        if (active_ && controller_) {
            controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        }
        return DefWindowProcW(hwnd_, message, wparam, lparam);
    case WM_SIZE:
        fit_view();
        return 0;
    case WM_MOVE:
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return 0;
    case WM_DPICHANGED: {
        // The suggested rectangle keeps 960 x 640 CSS pixels at the new scale.
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DESTROY:
        active_ = false;
        if (controller_) controller_->Close();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd_, message, wparam, lparam);
    }
}

}  // namespace orv::webview2
