// The chord device's text readers on any bytes. Oracles: whatever reads
// writes again and reads back the same; the settings computed from it are in
// range; a device given the text plays only well-formed MIDI within its block.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/verdant/device/chord_device.h"
#include "engine/verdant/settings/chord_options.h"
#include "engine/verdant/settings/chord_selection.h"

namespace {

using namespace korvane;
using namespace korvane::verdant;

void check(bool ok) {
    if (!ok) std::abort();
}

// A few parameters from the text's first bytes, some far outside their ranges.
Options options_from(std::string_view text) {
    const char* names[] = {"key", "scale", "voicing", "register", "range_lo", "range_hi", "complexity", "bass"};
    Options options;
    for (std::size_t i = 0; i < text.size() && i < 8; ++i)
        options[names[i]] = static_cast<double>(static_cast<signed char>(text[i])) * 2.5;
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ChordSelection selection = parse_chord_selection(text);
    const std::string written = write_chord_selection(selection);
    check(parse_chord_selection(written) == selection);
    check(write_chord_selection(parse_chord_selection(written)) == written);

    const Options options = options_from(text);
    const ChordOptions chords = read_chord_options(options, selection);
    check(chords.count == 24 && chords.tonic < 12 && chords.scale_mask != 0 && chords.scale_mask < 0x1000);
    check(chords.voicing.range_lo >= 24 && chords.voicing.range_hi >= 36);
    check(chords.voicing.register_note >= std::min(chords.voicing.range_lo, chords.voicing.range_hi));
    check(chords.voicing.register_note <= std::max(chords.voicing.range_lo, chords.voicing.range_hi));

    ChordDevice device;
    device.prepare(48000.0f, 1024);
    device.set_text(text);
    device.apply_options(options);
    std::array<NoteEvent, 256> storage{};
    const ProcessContext context;
    for (std::uint8_t key = 46; key < 74; key += 3) {
        NoteEventList out(storage);
        const NoteEvent strike[] = {{3, 0x90, key, 100, 3}, {60, 0x80, static_cast<std::uint8_t>(key - 3), 0, 3}};
        device.process_events(128, context, strike, false, out);
        for (const NoteEvent& e : out.events()) check(e.frame < 128 && e.data1 < 128 && e.data2 < 128);
    }
    return 0;
}
