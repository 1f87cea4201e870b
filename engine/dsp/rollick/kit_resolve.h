#pragma once
// From a Rollick state to a loadable kit: the kit's folder, its kit.json
// through a process-wide cache, and the load request; and the state a new
// instance starts with.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/dsp/rollick/kit_loader.h"
#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/kit_state.h"
#include "engine/json/result.h"

namespace korvane::rollick {

// Kept while kit.json's modification time stays the same; the table is
// emptied when it would grow past this many folders.
inline constexpr std::size_t kKitManifestCacheLimit = 64;

Result<std::shared_ptr<const KitManifest>> cached_kit_manifest(const std::filesystem::path& folder);

// The state's kit folder when it holds kit.json, else the installed kit its
// id (or the folder's last component) names.
std::optional<std::filesystem::path> resolve_kit_folder(const KitState& state);

// None when no kit is found or its kit.json cannot be read.
std::optional<KitLoadRequest> prepare_kit(const KitState& state, double sample_rate);

// The first installed acoustic pack, else the first pack, else the first user
// kit; with none at all the install of "thud-hall" starts and the state names it.
std::string default_kit_state();

}  // namespace korvane::rollick
