// Linked into every test: a test never reaches the pack server nor reads the
// user's kits folder unless it points them somewhere itself.
#include <cstdlib>
#if defined(_WIN32)
#include <windows.h>

#include <string>
#endif

namespace {

#if defined(_WIN32)
std::wstring wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// The CRT's copy is what getenv and _wgetenv read; it also sets the process's own.
void keep_if_set(const wchar_t* name, const std::wstring& value) {
    const wchar_t* old = _wgetenv(name);
    if (old != nullptr && *old != L'\0') return;
    _wputenv_s(name, value.c_str());
}

const bool kits_kept_local = [] {
    keep_if_set(L"KORVANE_PACKS_URL", L"https://127.0.0.1:9/");
    keep_if_set(L"KORVANE_KITS_DIR", wide(KORVANE_TEST_KITS_DIR));
    return true;
}();
#else
const bool kits_kept_local = [] {
    ::setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/", 0);
    ::setenv("KORVANE_KITS_DIR", KORVANE_TEST_KITS_DIR, 0);
    return true;
}();
#endif

}  // namespace
