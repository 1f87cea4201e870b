#include <windows.h>

#include <string>

#include "panels/painter/web_link.h"

namespace korvane::panels {
namespace {

class RundllUrlOpener final : public UrlOpener {
public:
    void open(const WebLink& link) override {
        // The link is printable ASCII without quotes or backslashes, so it is one argument as it is.
        std::wstring command = L"rundll32.exe url.dll,FileProtocolHandler ";
        for (char c : link.url()) command += static_cast<wchar_t>(c);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &process))
            return;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
};

}  // namespace

UrlOpener& system_url_opener() {
    static RundllUrlOpener opener;
    return opener;
}

}  // namespace korvane::panels
