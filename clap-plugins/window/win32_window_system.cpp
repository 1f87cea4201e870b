/*
 * Embeds the editor as a Win32 child of the host's window. A window class unique to this module is
 * registered on first use. Each created window stores a pointer to its Win32ChildWindow in its
 * user data, and editor_wnd_proc uses it to hand every message to handle(), which turns input,
 * paint and timer messages into window messages for the handler. Ticks come as WM_TIMER through
 * the host's message loop, so the CLAP timer and fd callbacks decline everything.
 */
#include <windows.h>
// windows.h first: windowsx.h builds on it.
#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "clap-plugins/window/win32_window_system.h"

namespace korvane::window {
namespace {

// Any function in this module serves; its address identifies the module both for
// GetModuleHandleExW and in the class name.
void class_marker() {}

const void* code_address() { return reinterpret_cast<const void*>(&class_marker); }

HINSTANCE own_module() {
    HMODULE module = nullptr;
    // FROM_ADDRESS finds the module that holds this code rather than the host's executable, and
    // UNCHANGED_REFCOUNT takes no reference, so nothing needs freeing.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(code_address()), &module);
    return module;
}

LRESULT CALLBACK editor_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

const std::wstring& registered_class() {
    // Registered once per process and never unregistered; a failure shows as a failed creation.
    static const std::wstring name = [] {
        std::wstring n = editor_class_name();
        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = editor_wnd_proc;
        // The class belongs to this module's instance, the same one CreateWindowExW passes, so the
        // class name is looked up under it.
        wc.hInstance = own_module();
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        wc.lpszClassName = n.c_str();
        RegisterClassW(&wc);
        return n;
    }();
    return name;
}

// The top bit of the key state is set while the key is down, as of the message being processed.
bool key_down(int virtual_key) { return (static_cast<unsigned short>(GetKeyState(virtual_key)) & 0x8000u) != 0; }

// Fields go in KeyModifiers order: alt, ctrl, shift.
KeyModifiers active_modifiers() { return {key_down(VK_MENU), key_down(VK_CONTROL), key_down(VK_SHIFT)}; }

LPCWSTR cursor_resource(PointerShape shape) {
    switch (shape) {
        case PointerShape::Hand:
            return MAKEINTRESOURCEW(32649);
        case PointerShape::IBeam:
            return MAKEINTRESOURCEW(32513);
        case PointerShape::SizeAll:
            return MAKEINTRESOURCEW(32646);
        case PointerShape::No:
            return MAKEINTRESOURCEW(32648);
        case PointerShape::SizeWE:
            return MAKEINTRESOURCEW(32644);
        case PointerShape::SizeNS:
            return MAKEINTRESOURCEW(32645);
        case PointerShape::Arrow:
            break;
    }
    // Arrow, and any value the switch does not list, get the same resource the class registers as
    // its cursor.
    return MAKEINTRESOURCEW(32512);
}

class Win32ChildWindow final : public ChildWindow {
public:
    // Attaching this pointer is what lets editor_wnd_proc route messages here; until then they go
    // to DefWindowProcW.
    Win32ChildWindow(HWND hwnd, HWND parent) : hwnd_(hwnd), parent_(parent) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // The timer goes first and the pointer is detached before DestroyWindow, so messages sent
    // while the window dies reach DefWindowProcW, never this object or its handler. Focus goes
    // back to the parent while the window still exists.
    ~Win32ChildWindow() override {
        KillTimer(hwnd_, kEditorTimerId);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        handler_ = nullptr;
        if (GetFocus() == hwnd_) SetFocus(parent_);
        DestroyWindow(hwnd_);
    }

    uint64_t handle() const override { return reinterpret_cast<uintptr_t>(hwnd_); }
    uint64_t parent() const override { return reinterpret_cast<uintptr_t>(parent_); }
    void set_handler(WindowHandler* handler) override { handler_ = handler; }
    Result<bool> start_timer(uint32_t period_ms) override {
        // SetTimer with an id already in use replaces that timer, so starting twice leaves one
        // timer with the new period.
        if (SetTimer(hwnd_, kEditorTimerId, period_ms, nullptr) == 0) return Result<bool>::failure("SetTimer failed");
        return true;
    }
    void stop_timer() override { KillTimer(hwnd_, kEditorTimerId); }

    void show() override { ShowWindow(hwnd_, SW_SHOW); }
    void hide() override { ShowWindow(hwnd_, SW_HIDE); }
    bool visible() override { return IsWindowVisible(hwnd_) != FALSE; }
    ClientSize client_size() override {
        RECT r{};
        if (!GetClientRect(hwnd_, &r)) return {};
        return {r.right - r.left, r.bottom - r.top};
    }
    void resize(int32_t width, int32_t height) override {
        // Negative sizes clamp to 0; SWP_NOMOVE keeps the window at (0, 0) of the parent.
        SetWindowPos(hwnd_, nullptr, 0, 0, std::max(width, 0), std::max(height, 0),
                     SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE);
    }

    void capture() override { SetCapture(hwnd_); }
    void release_capture() override { ReleaseCapture(); }
    void set_cursor(PointerShape shape) override {
        // The shape is stored for WM_SETCURSOR. It shows at once only when the pointer is over
        // this window now, otherwise at the next WM_SETCURSOR here.
        cursor_ = shape;
        POINT p{};
        if (GetCursorPos(&p) && WindowFromPoint(p) == hwnd_) SetCursor(LoadCursorW(nullptr, cursor_resource(shape)));
    }
    bool has_focus() override { return GetFocus() == hwnd_; }
    void take_focus() override { SetFocus(hwnd_); }
    void focus_parent() override { SetFocus(GetParent(hwnd_)); }

    gpu::SurfaceTarget surface_target() const override {
        // The surface gets the module handle along with the window.
        return gpu::SurfaceTarget::win32(reinterpret_cast<uintptr_t>(own_module()), reinterpret_cast<uintptr_t>(hwnd_));
    }

    // Ticks arrive as WM_TIMER and input as messages, so no host timer or descriptor is ever this
    // window's.
    bool on_timer(clap_id) override { return false; }
    bool on_fd(int, clap_posix_fd_flags) override { return false; }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

private:
    void deliver(const Message& m) {
        if (handler_ != nullptr) handler_->on_message(m);
    }
    void button(MouseButton which, bool pressed, LPARAM lparam) {
        // GET_X_LPARAM and GET_Y_LPARAM keep the sign, so positions left of or above the client
        // area, seen while captured, stay negative.
        deliver(message::Button{which, pressed, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), active_modifiers()});
    }

    HWND hwnd_;
    HWND parent_;
    WindowHandler* handler_ = nullptr;
    PointerShape cursor_ = PointerShape::Arrow;
    // Whether leave tracking is requested; Windows ends it after sending WM_MOUSELEAVE, so the
    // next move must request it again.
    bool tracking_ = false;
};

LRESULT Win32ChildWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        // Without ValidateRect the update region stays set and WM_PAINT keeps arriving.
        case WM_PAINT:
            // Frames draw only on ticks; the next one must draw what the system lost.
            ValidateRect(hwnd_, nullptr);
            deliver(message::Exposed{});
            return 0;
        case WM_ERASEBKGND:
            // Claiming the background erased keeps the system from filling it between frames.
            return 1;
        case WM_MOUSEACTIVATE:
            // A click activates as usual and is not discarded, so it still arrives as a button
            // message.
            return MA_ACTIVATE;
        case WM_SETCURSOR:
            // Outside the client area the default procedure picks the cursor.
            if (LOWORD(lparam) != HTCLIENT) break;
            SetCursor(LoadCursorW(nullptr, cursor_resource(cursor_)));
            return 1;
        case WM_TIMER:
            // Other timer ids are left to the default procedure.
            if (wparam != kEditorTimerId) break;
            deliver(message::Timer{});
            return 0;
        case WM_MOUSEMOVE:
            if (!tracking_) {
                // TME_LEAVE asks for one WM_MOUSELEAVE when the pointer leaves; the flag avoids
                // asking again on every move.
                TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd_, 0};
                TrackMouseEvent(&track);
                tracking_ = true;
            }
            deliver(message::MouseMove{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            return 0;
        case WM_LBUTTONDOWN:
        // A double click is delivered as one more press.
        case WM_LBUTTONDBLCLK:
            button(MouseButton::Left, true, lparam);
            return 0;
        case WM_LBUTTONUP:
            button(MouseButton::Left, false, lparam);
            return 0;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            button(MouseButton::Right, message == WM_RBUTTONDOWN, lparam);
            return 0;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            button(MouseButton::Middle, message == WM_MBUTTONDOWN, lparam);
            return 0;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL: {
            // One notch is 120 units: a delta of 240 gives 2.0 and -120 gives -1.0, and smaller
            // steps give fractions.
            const double d = GET_WHEEL_DELTA_WPARAM(wparam) / 120.0;
            if (message == WM_MOUSEWHEEL) {
                deliver(message::Wheel{d, 0.0, active_modifiers()});
            } else {
                deliver(message::Wheel{0.0, d, active_modifiers()});
            }
            return 0;
        }
        case WM_MOUSELEAVE:
            tracking_ = false;
            deliver(message::MouseLeave{});
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
            // Keys with no mapping still arrive, with keysym 0. Like WM_CHAR, the message then
            // goes on to DefWindowProcW instead of returning.
            deliver(message::Key{keysym_from_virtual_key(static_cast<uint32_t>(wparam)), message == WM_KEYDOWN,
                                 active_modifiers()});
            break;
        case WM_CHAR:
            deliver(message::Char{static_cast<uint32_t>(wparam)});
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

LRESULT CALLBACK editor_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages sent while CreateWindowExW runs come before the record is attached.
    auto* window = reinterpret_cast<Win32ChildWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    return window->handle(message, wparam, lparam);
}

class Win32WindowSystem final : public WindowSystem {
public:
    Result<std::unique_ptr<ChildWindow>> create_child(const ChildWindowSpec& spec) override {
        using R = Result<std::unique_ptr<ChildWindow>>;
        auto* parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(spec.parent));
        // A zero handle is refused with the same message a failed CreateWindowExW gives.
        if (parent == nullptr) return R::failure("CreateWindowExW failed");
        HWND hwnd = CreateWindowExW(
            0, registered_class().c_str(), nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
            std::max(spec.width, 1), std::max(spec.height, 1), parent, nullptr, own_module(), nullptr);
        if (hwnd == nullptr) return R::failure("CreateWindowExW failed");
        return std::unique_ptr<ChildWindow>(std::make_unique<Win32ChildWindow>(hwnd, parent));
    }
};

}  // namespace

WindowSystem& win32_window_system() {
    static Win32WindowSystem system;
    return system;
}

WindowSystem& native_window_system() { return win32_window_system(); }

std::wstring editor_class_name() {
    // Two hex digits per byte of a pointer plus the terminator: 17 chars on a 64-bit build, enough
    // for any address.
    char hex[2 * sizeof(uintptr_t) + 1];
    std::snprintf(hex, sizeof hex, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(code_address())));
    std::wstring name = L"KorvanePanelView_";
    // Hex digits are ASCII, so widening each char gives the same text: address 0x7ffb10a20000
    // gives KorvanePanelView_7ffb10a20000.
    for (const char* c = hex; *c != '\0'; ++c) name += static_cast<wchar_t>(*c);
    return name;
}

uint32_t keysym_from_virtual_key(uint32_t virtual_key) {
    switch (virtual_key) {
        case VK_BACK:
            return 0xff08;
        case VK_TAB:
            return 0xff09;
        case VK_RETURN:
            return 0xff0d;
        case VK_ESCAPE:
            return 0xff1b;
        case VK_END:
            return 0xff57;
        case VK_HOME:
            return 0xff50;
        case VK_LEFT:
            return 0xff51;
        case VK_UP:
            return 0xff52;
        case VK_RIGHT:
            return 0xff53;
        case VK_DOWN:
            return 0xff54;
        case VK_DELETE:
            return 0xffff;
        case 'A':
        case 'C':
        case 'V':
        case 'X':
        case 'Z':
            // Letters widen by the ASCII case offset: 'C' (0x43) becomes 'c' (0x63), the
            // lower-case keysym.
            return virtual_key + ('a' - 'A');
        default:
            return 0;
    }
}

}  // namespace korvane::window
