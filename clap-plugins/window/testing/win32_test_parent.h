#pragma once
// A shown top-level window of our own standing in for a Windows host's, and the thread's message
// loop run as the host's would.
#include <windows.h>

#include <cstddef>
#include <vector>

#include "engine/testing/eventually.h"

namespace korvane::window::testing {

inline HWND open_win32_test_parent(int width, int height) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KorvaneTestHost";
    RegisterClassW(&wc);  // a second registration fails harmlessly
    HWND parent = CreateWindowExW(0, L"KorvaneTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, width,
                                  height, nullptr, nullptr, wc.hInstance, nullptr);
    if (parent == nullptr) return nullptr;
    ShowWindow(parent, SW_SHOW);
    SetForegroundWindow(parent);
    return parent;
}

inline void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Runs the loop until `count` window-timer messages have reached `window`, or a generous bound
// passes; false then. Every message in between is dispatched.
inline bool pump_until_ticks(HWND window, std::size_t count) {
    std::size_t ticks = 0;
    return korvane::testing::eventually([&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == window && msg.message == WM_TIMER) ++ticks;
            DispatchMessageW(&msg);
        }
        return ticks >= count;
    });
}

inline std::vector<HWND> child_windows(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

}  // namespace korvane::window::testing
