/*
 * Asks the shell for the profile and music known folders; known_folder turns the shell's path into
 * a filesystem path, or none when the shell fails.
 */
#include <windows.h>
// windows.h first: the shell headers build on it.
#include <knownfolders.h>
#include <shlobj.h>

#include "engine/platform/known_folders.h"

namespace korvane::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && path != nullptr) out = std::filesystem::path(path);
    // The shell's buffer is freed on success and on failure alike, after its text is copied into
    // out; freeing a null pointer does nothing.
    CoTaskMemFree(path);
    return out;
}

}  // namespace

std::optional<std::filesystem::path> profile_folder() { return known_folder(FOLDERID_Profile); }
std::optional<std::filesystem::path> music_folder() { return known_folder(FOLDERID_Music); }

}  // namespace korvane::platform
