/*
 * Checks build_kit against a fixed two-pad kit by comparing a one-line description of the result
 * with expected text, one table row per behaviour, and checks sample_stem on a table of paths.
 * describe flattens each pad to note, name, group and layers, and each layer to its velocity range
 * and its round robins' mic=file pairs. One string comparison therefore covers order, ranges,
 * names and microphones. Every row starts from the same base kit, which must come back unchanged.
 */
#include "engine/dsp/rollick/kit_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::rollick {
namespace {

// The default mode, replace, reaches apply's fallback branch.
Assign assign(std::uint8_t note, std::string file, std::string mode = "replace") {
    Assign a;
    a.note = note;
    a.file = std::move(file);
    a.mode = std::move(mode);
    return a;
}

// "36 Kick perc: [1-99 old] [100-127 new.wav]" with each round robin's files.
std::string describe(const KitManifest& kit) {
    // Pads are joined with "; ", a round robin with no files shows as "-", and a round robin with
    // several files prints them with no space between.
    std::string s;
    for (const PadDef& pad : kit.pads) {
        if (!s.empty()) s += "; ";
        s += std::to_string(pad.note) + " " + pad.name + " " + pad.group + ":";
        for (const LayerDef& layer : pad.layers) {
            s += " [" + std::to_string(layer.vel[0]) + "-" + std::to_string(layer.vel[1]);
            for (const RrDef& rr : layer.rr) {
                s += " ";
                for (const auto& [mic, file] : rr.files) s += mic + "=" + file;
                if (rr.files.empty()) s += "-";
            }
            s += "]";
        }
    }
    return s;
}

// Kick has one full layer and snare two layers split at 63/64. All files use the close mic, while
// the kit lists both close and room.
KitManifest base_kit() {
    KitManifest kit;
    kit.mics = {"close", "room"};
    PadDef kick;
    kick.note = 36;
    kick.name = "Kick";
    kick.group = "kick";
    LayerDef full;
    full.vel = {1, 127};
    full.rr.push_back(RrDef{{{"close", "k1.wav"}}, 0.0f});
    kick.layers.push_back(full);
    PadDef snare;
    snare.note = 38;
    snare.name = "Snare";
    snare.group = "snare";
    LayerDef soft{{1, 63}, {RrDef{{{"close", "s-soft.wav"}}, 0.0f}}};
    LayerDef hard{{64, 127}, {RrDef{{{"close", "s-hard.wav"}}, 0.0f}}};
    snare.layers = {soft, hard};
    kit.pads = {kick, snare};
    return kit;
}

struct Case {
    const char* what;
    std::vector<Assign> assigns;
    const char* kit;
};

TEST(BuildKit, AssignmentsChangeThePadsAsTheirModeSays) {
    Assign add_default = assign(36, "new.wav", "add_layer");
    Assign add_wide = assign(38, "w.wav", "add_layer");
    // {0, 200} is clamped to 1-127 and so covers both snare layers.
    add_wide.vel = std::array<std::uint8_t, 2>{0, 200};
    Assign add_mid = assign(38, "m.wav", "add_layer");
    // A reversed range, put in order as 40-70, which cuts into both snare layers.
    add_mid.vel = std::array<std::uint8_t, 2>{70, 40};
    Assign layer5 = assign(38, "x.wav", "layer");
    // The snare has only layers 0 and 1, so layer 5 falls through to replace.
    layer5.layer = 5;
    Assign layer0 = assign(38, "x.wav", "layer");
    layer0.layer = 0;
    Assign rr0 = assign(38, "y.wav", "rr");
    rr0.layer = 0;
    Assign named = assign(36, "dir/k9.wav", "rr");
    named.name = "Big Kick";
    Assign room = assign(36, "amb.wav", "replace");
    room.mic = "room";
    // Mic names match exactly: "Room" is not a kit mic and falls back to close.
    Assign stranger = assign(36, "amb.wav", "replace");
    stranger.mic = "Room";
    // In the rr row, z.wav goes to the last snare layer first, then y.wav to layer 0. The note 200
    // row relies on normalisation dropping the pad.
    const Case cases[] = {
        {"no assignments",
         {},
         "36 Kick kick: [1-127 close=k1.wav]; 38 Snare snare: [1-63 close=s-soft.wav] "
         "[64-127 close=s-hard.wav]"},
        {"rr on a new note makes a pad named after the file, a second adds to its layer",
         {assign(40, "perc/Shaker.top.wav", "rr"), assign(40, "perc/shaker2.wav", "rr")},
         "36 Kick kick: [1-127 close=k1.wav]; 38 Snare snare: [1-63 close=s-soft.wav] [64-127 close=s-hard.wav]; "
         "40 Shaker.top perc: [1-127 close=perc/Shaker.top.wav close=perc/shaker2.wav]"},
        {"add_layer without vel cuts the full layer back to 1-99",
         {add_default},
         "36 Kick kick: [1-99 close=k1.wav] [100-127 close=new.wav]; 38 Snare snare: [1-63 close=s-soft.wav] "
         "[64-127 close=s-hard.wav]"},
        {"add_layer over 0-200 replaces every layer",
         {add_wide},
         "36 Kick kick: [1-127 close=k1.wav]; 38 Snare snare: [1-127 close=w.wav]"},
        {"add_layer inside two layers keeps their outer parts",
         {add_mid},
         "36 Kick kick: [1-127 close=k1.wav]; 38 Snare snare: [1-39 close=s-soft.wav] [40-70 close=m.wav] "
         "[71-127 close=s-hard.wav]"},
        {"add_layer on a note without a pad sounds only at 100-127",
         {assign(50, "tom.wav", "add_layer")},
         "36 Kick kick: [1-127 close=k1.wav]; 38 Snare snare: [1-63 close=s-soft.wav] [64-127 close=s-hard.wav]; "
         "50 tom perc: [100-127 close=tom.wav]"},
        {"layer 5 of two replaces both by one full layer, name kept",
         {layer5},
         "36 Kick kick: [1-127 close=k1.wav]; 38 Snare snare: [1-127 close=x.wav]"},
        {"layer 0 replaces that layer's round robins",
         {layer0},
         "36 Kick kick: [1-127 close=k1.wav]; 38 Snare snare: [1-63 close=x.wav] [64-127 close=s-hard.wav]"},
        {"rr without layer goes to the last layer, with layer 0 to the first",
         {assign(38, "z.wav", "rr"), rr0},
         "36 Kick kick: [1-127 close=k1.wav]; 38 Snare snare: [1-63 close=s-soft.wav close=y.wav] "
         "[64-127 close=s-hard.wav close=z.wav]"},
        {"replace renames the pad after the file's stem",
         {assign(38, "C:\\Samples\\snare.top.wav")},
         "36 Kick kick: [1-127 close=k1.wav]; 38 snare.top snare: [1-127 close=C:\\Samples\\snare.top.wav]"},
        {"any other mode is replace",
         {assign(36, "k2.wav", "Replace")},
         "36 k2 kick: [1-127 close=k2.wav]; 38 Snare snare: [1-63 close=s-soft.wav] [64-127 close=s-hard.wav]"},
        {"a given name renames in every mode",
         {named},
         "36 Big Kick kick: [1-127 close=k1.wav close=dir/k9.wav]; 38 Snare snare: [1-63 close=s-soft.wav] "
         "[64-127 close=s-hard.wav]"},
        {"a kit microphone is used, any other name goes to the first",
         {room, stranger},
         "36 amb kick: [1-127 close=amb.wav]; 38 Snare snare: [1-63 close=s-soft.wav] [64-127 close=s-hard.wav]"},
        {"note 200 makes a pad that normalisation drops",
         {assign(200, "high.wav")},
         "36 Kick kick: [1-127 close=k1.wav]; 38 Snare snare: [1-63 close=s-soft.wav] [64-127 close=s-hard.wav]"},
    };
    // Every row is built from this one kit; build_kit takes it by const reference, and the check
    // after the loop confirms it stayed as it was.
    const KitManifest kit = base_kit();
    const std::string before = describe(kit);
    for (const Case& c : cases) {
        EXPECT_EQ(describe(build_kit(kit, c.assigns)), c.kit) << c.what;
    }
    EXPECT_EQ(describe(kit), before) << "the given kit is not changed";
    // In the table the stranger assignment overrides room, so the room mic is checked here on its
    // own.
    const KitManifest with_room = build_kit(kit, {room});
    EXPECT_EQ(with_room.pads[0].layers[0].rr[0].files, (std::map<std::string, std::string>{{"room", "amb.wav"}}));
}

TEST(BuildKit, StemsOfFileNames) {
    // Both separators split, trailing separators and "." parts are skipped, a last part of ".."
    // gives Sample, and only the last extension goes.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Samples\\snare.top.wav", "snare.top"},
        {"kits/kick.wav", "kick"},
        {".wav", ".wav"},
        {"dir/..", "Sample"},
        {"..", "Sample"},
        {"C:\\Samples\\..", "Sample"},
        {"kit\\.hidden", ".hidden"},
        {"", "Sample"},
        {"noext", "noext"},
        {"a.", "a"},
        {"hat/", "hat"},
        {"x/./clap.aif", "clap"},
    };
    // The path is streamed on failure so the failing row is named.
    for (const auto& [file, stem] : cases) EXPECT_EQ(sample_stem(file), stem) << file;
}

}  // namespace
}  // namespace korvane::rollick
