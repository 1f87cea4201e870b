#pragma once
// A shown top-level window of our own standing in for a Windows host's, and the thread's message
// loop run for a while, as the host's would.
#include <windows.h>

#include <vector>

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

inline void pump_messages_for(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        pump_messages();
        Sleep(2);
    }
}

inline std::vector<HWND> child_windows(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

}  // namespace korvane::window::testing
