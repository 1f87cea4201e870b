// The kit readers on any bytes: kit.json, the Rollick state, the pack index
// and its cache. Oracles: whatever reads is canonical (normalising again or
// building with no assignments changes nothing), writes, and reads back to
// the same record; a state never fails and round-trips through its writer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/dsp/rollick/kit_build.h"
#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/kit_state.h"
#include "engine/dsp/rollick/pack_index.h"
#include "engine/dsp/rollick/pad_table.h"

namespace {

using namespace korvane;
using namespace korvane::rollick;

// Aborting turns a broken oracle into a crash the fuzzer records with its input.
void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_manifest(std::string_view text, const KitState& state) {
    const Result<KitManifest> kit = read_kit_manifest_text(text, "kit.json", "/kits/fuzz");
    if (!kit.ok()) {
        // A rejected manifest must still produce an error with the fixed prefix, whatever the
        // bytes were.
        check(kit.error().starts_with("kit.json is not a valid kit: "));
        return;
    }
    const std::string written = json::write(kit.value(), kit_manifest_record());
    KitManifest again = kit.value();
    normalize_kit_manifest(again);
    // A manifest that reads is already canonical. Normalising it again, or building it with no
    // samples, must write the same bytes. Reading those bytes back must write them again.
    check(json::write(again, kit_manifest_record()) == written);
    check(json::write(build_kit(kit.value(), {}), kit_manifest_record()) == written);
    const Result<KitManifest> back = read_kit_manifest_text(written, "kit.json", "/kits/fuzz");
    check(back.ok() && json::write(back.value(), kit_manifest_record()) == written);
    // Any manifest that reads has between one and eight mics.
    check(!kit.value().mics.empty() && kit.value().mics.size() <= 8);

    // The samples come from the state parsed out of the same bytes, so building is also fuzzed
    // with data from a real state reader.
    const KitManifest built = build_kit(kit.value(), state.samples);
    KitManifest built_again = built;
    normalize_kit_manifest(built_again);
    check(json::write(built_again, kit_manifest_record()) == json::write(built, kit_manifest_record()));
    for (const PadDef& pad : built.pads) check(pad.note <= 127 && !pad.name.empty());
}

KitState fuzz_state(std::string_view text) {
    const KitState state = read_kit_state(text);
    const std::optional<std::string> written = write_kit_state(state);
    // The state reader never fails. If the writer declines a state, that state must be the default
    // one.
    if (!written) {
        check(state == KitState{});
        return state;
    }
    check(read_kit_state(*written) == state);
    return state;
}

void fuzz_packs(std::string_view text) {
    if (const Result<std::vector<PackInfo>> index = read_pack_index(text); index.ok()) {
        const std::string written = write_pack_index(index.value());
        const Result<std::vector<PackInfo>> back = read_pack_index(written);
        check(back.ok() && back.value() == index.value());
    }
    if (const Result<PackIndexCache> cache = read_pack_index_cache(text); cache.ok()) {
        const std::string written = write_pack_index_cache(cache.value().url, cache.value().packs);
        const Result<PackIndexCache> back = read_pack_index_cache(written);
        // The cache's round trip compares only the packs, not the url.
        check(back.ok() && back.value().packs == cache.value().packs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const KitState state = fuzz_state(text);
    fuzz_manifest(text, state);
    fuzz_packs(text);
    // Pad-setting names are only tried on short inputs. Any row returned must be a valid index.
    if (size <= 64) {
        const std::optional<std::size_t> row = read_pad_settings(text);
        check(!row || *row < kPadSettingCount);
    }
    return 0;
}
