#pragma once
// Kit packs fetched from the pack server and installed into the kits folder,
// each on a thread of its own, with a process-wide report of every install.
#include <atomic>
#include <cstddef>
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

// A request names a pack by its id (a folder name) or its name: no longer
// than a folder name may be, text without control characters.
inline constexpr std::size_t kMaxPackIdBytes = 255;
// Requests remembered at once; the oldest finished ones make room for new ones.
inline constexpr std::size_t kMaxPackRequests = 64;
// Status entries kept: a requested id and the pack id it was found under.
inline constexpr std::size_t kMaxPackStatuses = 2 * kMaxPackRequests;

// Why no pack index could hold the id, or nothing when one could.
std::optional<std::string> pack_id_refusal(std::string_view id);

// Main thread, never waits: starts the install of a kit the kits folder lacks,
// at most once for one kits folder, packs URL and id while the request is
// remembered, and never a second one for an id whose install runs. The error
// says why nothing was asked for (an id no pack can have, no packs address,
// too many installs at once).
Status ensure_kit_installed(std::string_view kit_id);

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
// Raised each time memory or a thread stopped a request, which is then not remembered: whoever
// asked for a missing kit may ask again. Read without a lock.
std::uint64_t pack_requests_let_go();

// "thud-hall" gives "Thud Hall".
std::string pack_title(std::string_view id);

std::optional<PackStatus> pack_install_status(const std::string& id);

struct PackRequestCounts {
    std::size_t requests = 0;  // remembered requests
    std::size_t statuses = 0;  // status entries
    std::uint64_t installs_started = 0;
};
PackRequestCounts pack_request_counts();

// Test seams, taken by each install as it starts.
struct PackInstallTestHooks {
    HttpLimits http;
    bool refuse_install_thread = false;
    std::function<void(const std::string& requested)> install_begins;  // on the install thread
};
void set_pack_install_test_hooks(PackInstallTestHooks hooks);

}  // namespace korvane::rollick
