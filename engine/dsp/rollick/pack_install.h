#pragma once
// Kit packs fetched from the pack server and installed into the kits folder,
// each on a thread of its own, with a process-wide report of every install.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/dsp/rollick/http_get.h"
#include "engine/json/result.h"

namespace korvane::rollick {

struct PackStatus {
    std::string id;
    std::string state = "downloading";  // "verifying", "unpacking", "done", "failed"
    std::string title;
    std::optional<std::string> error;
    std::optional<std::filesystem::path> folder;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool not_in_index = false;
};

// Main thread, never waits: starts the install of a kit the kits folder lacks,
// at most once per process for one kits folder, packs URL and id.
void ensure_kit_installed(std::string_view kit_id);

// Marks the id downloading and starts its install thread.
void start_pack_install(const std::filesystem::path& kits, const std::string& url, const std::string& id);

// The installed kit folder. Nothing partial is ever left in the kits folder:
// the kit is unpacked into a fresh hidden folder and swapped into place.
Result<std::filesystem::path> install_pack(const std::filesystem::path& kits, const std::string& url,
                                           const std::string& requested);

void record_pack_progress(std::string_view pack_id, std::string_view requested, std::uint64_t received,
                          std::uint64_t total);

// Raises the library generation and tells the listeners.
void notify_kit_installed(const std::string& folder_name);

// A listener answers whether it stays registered.
using InstallListener = std::function<bool(const std::string& folder_name)>;
void add_install_listener(InstallListener listener);

// Raised once per notification; read without a lock.
std::uint64_t library_generation();

// "thud-hall" gives "Thud Hall".
std::string pack_title(std::string_view id);

std::optional<PackStatus> pack_install_status(const std::string& id);

// Test seams, taken by each install as it starts.
struct PackInstallTestHooks {
    HttpLimits http;
    bool refuse_install_thread = false;
};
void set_pack_install_test_hooks(PackInstallTestHooks hooks);

}  // namespace korvane::rollick
