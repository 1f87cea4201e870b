/*
 * Checks assemble_instrument against manifests parsed in memory, with decoded files faked by
 * FakeFiles instead of audio. The assemble helper reads, sorts and assembles with key 77. The
 * samples helper wraps round-robin samples in one sustain articulation, and only_sample and
 * has_sample inspect the result. The tests cover output slots, frame positions and loops at
 * different file rates, ratios and gains, articulation tables and codes, build order and serials,
 * and the fretted profile.
 */
#include "engine/dsp/sampled/loaded_instrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "engine/dsp/sampled/instrument_reading.h"

namespace korvane::sampled {
namespace {

// Decoded files by name: "NAME" is 96000 frames at 48 kHz unless listed.
class FakeFiles {
public:
    // Registers a fake decoded file of the given frames and rate. It returns *this so that adds
    // can chain.
    FakeFiles& add(const std::string& name, std::size_t frames, double file_rate) {
        auto pcm = std::make_shared<assets::PcmBuffer>();
        pcm->frames = frames;
        pcm->channels = 1;
        files_[name] = DecodedSample{std::move(pcm), file_rate};
        return *this;
    }
    // Names listed here decode to nothing, even if they were also added, because lookup checks
    // them first.
    FakeFiles& fail(const std::string& name) {
        failed_.push_back(name);
        return *this;
    }
    // The lambda captures this, so the FakeFiles must outlive every call of the returned lookup.
    // Unlisted names decode as 96000 frames at 48 kHz.
    DecodedLookup lookup() const {
        return [this](std::string_view file) -> std::optional<DecodedSample> {
            const std::string name(file);
            if (std::find(failed_.begin(), failed_.end(), name) != failed_.end()) return std::nullopt;
            const auto found = files_.find(name);
            if (found != files_.end()) return found->second;
            auto pcm = std::make_shared<assets::PcmBuffer>();
            pcm->frames = 96000;
            return DecodedSample{std::move(pcm), 48000.0};
        };
    }
    // Throws for a name that was never added.
    SharedPcm pcm(const std::string& name) const { return files_.at(name).pcm; }

private:
    std::map<std::string, DecodedSample> files_;
    std::vector<std::string> failed_;
};

// On a parse failure it records the error and returns an empty instrument, so callers keep
// running. Sorting first matches what assemble_instrument expects.
LoadedInstrument assemble(const std::string& json, const FakeFiles& files = {}, double rate = 48000.0) {
    Result<InstrumentManifest> m = read_instrument_manifest(json);
    EXPECT_TRUE(m.ok()) << m.error();
    if (!m.ok()) return {};
    sort_zones(m.value());
    return assemble_instrument(m.value(), 77, rate, files.lookup());
}

// One sustain articulation "a" whose single zone (root 60) has one layer of these samples.
std::string samples(const std::string& rr, const std::string& top = "") {
    // `top` goes before "articulations", so it must end with a comma.
    return "{" + top +
           R"("articulations":[{"id":"a","kind":"sustain","zones":[{"root":60,"layers":[{"vel":[1,127],"rr":[)" + rr +
           "]}]}]}]}";
}

const LoadedSample& only_sample(const LoadedInstrument& inst) {
    // The static empty sample lets a test continue after the recorded failure. Empty layers are
    // dropped during assembly, so a surviving zone always has a layer and a sample.
    static const LoadedSample none;
    if (inst.articulations.empty() || inst.articulations[0].zones.empty()) {
        ADD_FAILURE() << "no zone";
        return none;
    }
    return inst.articulations[0].zones[0].layers.at(0).samples.at(0);
}

bool has_sample(const LoadedInstrument& inst) {
    // Checking zones is enough, because a zone survives only with a layer that has a sample.
    return !inst.articulations.empty() && !inst.articulations[0].zones.empty();
}

// Slots follow the outputs list, not the order of the sample's files. With three names only close
// and room are kept. The end is the larger buffer's 2000 frames.
TEST(LoadedInstrument, OutputsAreTheFirstTwoNamesAndBuffersFollowThem) {
    FakeFiles files;
    files.add("c.wav", 1000, 48000).add("r.wav", 2000, 48000).add("f.wav", 3000, 48000);
    const LoadedInstrument three = assemble(
        samples(R"({"files":{"far":"f.wav","room":"r.wav","close":"c.wav"}})", R"("outputs":["close","room","far"],)"),
        files);
    EXPECT_EQ(three.outputs, 2u);
    const LoadedSample& s = only_sample(three);
    EXPECT_EQ(s.buffers[0], files.pcm("c.wav"));
    EXPECT_EQ(s.buffers[1], files.pcm("r.wav"));
    EXPECT_EQ(s.end, 2000.0);

    const LoadedInstrument second_only =
        assemble(samples(R"({"files":{"room":"r.wav","other":"c.wav"}})", R"("outputs":["close","room"],)"), files);
    EXPECT_FALSE(only_sample(second_only).buffers[0]);
    EXPECT_EQ(only_sample(second_only).buffers[1], files.pcm("r.wav"));

    // Without an outputs list the reader supplies "main", giving one output.
    EXPECT_EQ(assemble(samples(R"({"files":{"main":"c.wav"}})"), files).outputs, 1u);
    // No output name matches, or the file failed: the sample and all above it go.
    EXPECT_FALSE(has_sample(assemble(samples(R"({"files":{"room":"r.wav"}})"), files)));
    files.fail("bad.wav");
    const LoadedInstrument failed = assemble(samples(R"({"files":{"main":"bad.wav"}})"), files);
    // The articulation stays at its index with no zones, and so is not selectable.
    ASSERT_EQ(failed.articulations.size(), 1u);
    EXPECT_TRUE(failed.articulations[0].zones.empty());
    EXPECT_TRUE(failed.selectable.empty());
}

struct Span {
    std::string sample;  // the Sample object's fields after "files"
    std::size_t frames;  // of the file, after resampling to 48 kHz
    double file_rate;
    bool kept;
    double start, end;
    bool looped = false;
    double loop_start = 0, loop_end = 0;
};

TEST(LoadedInstrument, PositionsAreScaledByEachFilesRate) {
    // At 44.1 kHz, offset 100 becomes about 108.8 device frames and end 4410 becomes 4800. Ends of
    // 0 or 1 and a 0-frame file leave no span longer than one frame. At 480 kHz each file frame is
    // 0.1 device frames, so the 639 and 640 frame loops fall either side of the 64-frame minimum.
    const Span cases[] = {
        {"", 96000, 48000, true, 0, 96000},
        {R"(,"offset":44100)", 96000, 44100, true, 48000, 96000},
        {R"(,"offset":100,"end":4410)", 96000, 44100, true, 100 * 48000.0 / 44100, 4800},
        {R"(,"end":200000)", 96000, 48000, true, 0, 96000},
        {R"(,"offset":96000)", 96000, 48000, false, 0, 0},
        {R"(,"offset":95999)", 96000, 48000, false, 0, 0},
        {R"(,"offset":95998)", 96000, 48000, true, 95998, 96000},
        {R"(,"end":0)", 96000, 48000, false, 0, 0},
        {R"(,"end":1)", 96000, 48000, false, 0, 0},
        {"", 0, 48000, false, 0, 0},
        // loops: 639 and 640 file frames at 480 kHz are 63.9 and 64 device frames
        {R"(,"loop_frames":[0,639])", 48000, 480000, true, 0, 48000},
        {R"(,"loop_frames":[0,640])", 48000, 480000, true, 0, 48000, true, 0, 640 * 0.1},
        {R"(,"loop_frames":[1000,100000])", 48000, 48000, true, 0, 48000, true, 1000, 47999},
        {R"(,"loop_frames":[47936,48000])", 48000, 48000, true, 0, 48000},
        {R"(,"loop_frames":[47935,48000])", 48000, 48000, true, 0, 48000, true, 47935, 47999},
        {R"(,"loop_frames":[900,100])", 48000, 48000, true, 0, 48000},
    };
    for (const Span& c : cases) {
        FakeFiles files;
        // Fresh files for every row, so one row's file never leaks into the next.
        files.add("s.wav", c.frames, c.file_rate);
        const LoadedInstrument inst = assemble(samples(R"({"files":{"main":"s.wav"})" + c.sample + "}"), files);
        ASSERT_EQ(has_sample(inst), c.kept) << c.sample;
        if (!c.kept) continue;
        const LoadedSample& s = only_sample(inst);
        EXPECT_DOUBLE_EQ(s.start, c.start) << c.sample;
        EXPECT_DOUBLE_EQ(s.end, c.end) << c.sample;
        EXPECT_EQ(s.looped, c.looped) << c.sample;
        if (c.looped) {
            EXPECT_DOUBLE_EQ(s.loop_start, c.loop_start) << c.sample;
            EXPECT_DOUBLE_EQ(s.loop_end, c.loop_end) << c.sample;
        }
        // Every kept sample has more than one frame to play.
        EXPECT_LT(s.start, s.end - 1) << c.sample;
    }
}

TEST(LoadedInstrument, RatiosAndGainsFollowRootsTuningAndLevels) {
    struct Case {
        std::string sample;
        std::string top;
        double ratio;
        double gain_db;
    };
    // Root 72 in zone 60 plays an octave down, at 0.5. Tuning of 250 cents is clamped to 100. Gain
    // -6 with level +3 gives -3 dB. Levels clamp to ±48 dB, and a gain of -1e39 dB becomes a
    // linear gain of 0.
    const Case cases[] = {
        {"", "", 1.0, 0.0},
        {R"(,"root":57)", "", std::pow(2.0, 3.0 / 12.0), 0.0},
        {R"(,"root":72)", "", 0.5, 0.0},
        {R"(,"tune_cents":25)", "", std::pow(2.0, -25.0 / 1200.0), 0.0},
        {R"(,"tune_cents":250)", "", std::pow(2.0, -100.0 / 1200.0), 0.0},
        {R"(,"tune_cents":-1e39)", "", std::pow(2.0, 100.0 / 1200.0), 0.0},
        {R"(,"root":61,"tune_cents":-50)", "", std::pow(2.0, -1.0 / 12.0) * std::pow(2.0, 50.0 / 1200.0), 0.0},
        {R"(,"gain_db":-6)", R"("level_db":3,)", 1.0, -3.0},
        {"", R"("level_db":60,)", 1.0, 48.0},
        {"", R"("level_db":-1e39,)", 1.0, -48.0},
        // a sample's gain stops at +48 dB too: louder gives infinite and then NaN audio
        {R"(,"gain_db":1000)", "", 1.0, 48.0},
        {R"(,"gain_db":1000)", R"("level_db":-6,)", 1.0, 42.0},
        {R"(,"gain_db":-1e39)", "", 1.0, -INFINITY},
    };
    for (const Case& c : cases) {
        const LoadedInstrument inst = assemble(samples(R"({"files":{"main":"s.wav"})" + c.sample + "}", c.top));
        const LoadedSample& s = only_sample(inst);
        EXPECT_NEAR(s.ratio, c.ratio, 1e-12 * c.ratio) << c.sample << c.top;
        // A gain of -infinity dB gives 0 here, so the tolerance is 0 and only an exact 0 passes.
        const double gain = std::pow(10.0, c.gain_db / 20.0);
        EXPECT_NEAR(s.gain, gain, 1e-5 * gain) << c.sample << c.top;
        EXPECT_TRUE(std::isfinite(s.gain));
    }
}

TEST(LoadedInstrument, ArticulationTablesAndCodes) {
    const std::string zone = R"([{"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"s.wav"}}]}]}])";
    auto art = [&](const std::string& fields, bool zones = true) {
        return "{" + fields + (zones ? R"(,"zones":)" + zone : std::string()) + "}";
    };
    // Traced: "empty" has no zones, so it is not selectable. "odd" has kind "Legato", which is
    // unknown and plays as sustain. The second "sus" is a distinct articulation, but `for` finds
    // the first. "Hammer" on a noise articulation matches no via. Keys 25 and 26 belong to
    // articulations that are not selectable, so they stay unset.
    const std::string json =
        R"({"articulations":[)" + art(R"("id":"sus","kind":"sustain","keyswitch":24)") + "," +  // 0
        art(R"("id":"stac","name":"Staccato","kind":"oneshot","keyswitch":24)") + "," +         // 1
        art(R"("id":"empty","kind":"sustain","keyswitch":25)", false) + "," +                   // 2
        art(R"("id":"leg","kind":"legato","keyswitch":26,"via":"hammer","for":"sus")") + "," +  // 3
        art(R"("id":"slide","kind":"legato","via":"slide")") + "," +                            // 4
        art(R"("id":"rel","kind":"release","for":"nobody","on":"release")") + "," +             // 5
        art(R"("id":"relst","kind":"release","for":"stac")") + "," +                            // 6
        art(R"("id":"pedal","kind":"noise","on":"pedal_up","via":"Hammer")") + "," +            // 7
        art(R"("id":"odd","kind":"Legato","keyswitch":200,"on":"shift")") + "," +               // 8
        art(R"("id":"sus","kind":"sustain","mode":"stack")") + "," +                            // 9
        art(R"("id":"x","kind":"noise","for":"sus","on":"pedal_down")") +                       // 10
        "]}";
    const LoadedInstrument inst = assemble(json);
    ASSERT_EQ(inst.articulations.size(), 11u);
    EXPECT_EQ(inst.key, 77u);
    EXPECT_EQ(inst.articulations[1].name, "Staccato");
    EXPECT_EQ(inst.articulations[0].name, "sus");
    using K = ArticulationKind;
    const K kinds[] = {K::sustain, K::oneshot, K::sustain, K::legato,  K::legato, K::release,
                       K::release, K::noise,   K::sustain, K::sustain, K::noise};
    const LegatoVia vias[] = {LegatoVia::any,   LegatoVia::any, LegatoVia::any, LegatoVia::hammer,
                              LegatoVia::slide, LegatoVia::any, LegatoVia::any, LegatoVia::any,
                              LegatoVia::any,   LegatoVia::any, LegatoVia::any};
    using N = NoiseTrigger;
    const N ons[] = {N::none, N::none,     N::none,  N::none, N::none,      N::release,
                     N::none, N::pedal_up, N::shift, N::none, N::pedal_down};
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(inst.articulations[i].kind, kinds[i]) << i;
        EXPECT_EQ(inst.articulations[i].via, vias[i]) << i;
        EXPECT_EQ(inst.articulations[i].on, ons[i]) << i;
    }
    // 0 and 9 are sustain, 1 is oneshot and 8 is the unknown kind read as sustain.
    EXPECT_EQ(inst.selectable, (ArticulationList{0, 1, 8, 9}));
    // "for" names the first articulation with that id; an unknown one serves all.
    const ArticulationList legato_all{4};
    const ArticulationList legato_sus{3, 4};
    // legato 3 serves only 0, and legato 4 has no `for`, so it serves all. Release 5 names an
    // unknown id and serves all, while 6 serves 1. Noise 10 serves 0.
    for (std::uint32_t x = 0; x < 11; ++x) {
        EXPECT_EQ(inst.legato[x], x == 0 ? legato_sus : legato_all) << x;
        EXPECT_EQ(inst.releases[x], x == 1 ? (ArticulationList{5, 6}) : (ArticulationList{5})) << x;
        EXPECT_EQ(inst.noises[x], x == 0 ? (ArticulationList{7, 10}) : (ArticulationList{7})) << x;
    }
    std::array<std::int16_t, 128> keys{};
    keys.fill(-1);
    keys[24] = 1;  // the later of the two
    keys[200 & 127] = 8;
    EXPECT_EQ(inst.keyswitches, keys);
    EXPECT_EQ(inst.strings, 0u);
}

TEST(LoadedInstrument, ZonesLayersAndSerialsInBuildOrder) {
    FakeFiles files;
    files.fail("bad.wav");
    // Traced: zone 50 has only a failing file and is dropped. In zone 62, layer 1-63 is dropped
    // and layer 64-127 keeps ok and ok2. That surviving layer takes serial 0, so b's two layers
    // take 1 and 2.
    const std::string json = R"({"articulations":[)"
                             R"({"id":"a","kind":"sustain","zones":[)"
                             R"({"root":62,"keys":[61,64],"position":{"string":2,"fret":3},"from":59,"layers":[)"
                             R"({"vel":[1,63],"rr":[{"files":{"main":"bad.wav"}}]},)"
                             R"({"vel":[64,127],"rr":[{"files":{"main":"ok.wav"}},{"files":{"main":"bad.wav"}},)"
                             R"({"files":{"main":"ok2.wav"}}]}]},)"
                             R"({"root":50,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"bad.wav"}}]}]}]},)"
                             R"({"id":"b","kind":"oneshot","zones":[{"root":40,"layers":[)"
                             R"({"vel":[1,90],"rr":[{"files":{"main":"ok.wav"}}]},)"
                             R"({"vel":[91,127],"rr":[{"files":{"main":"ok.wav"}}]}]}]}]})";
    const LoadedInstrument inst = assemble(json, files);
    ASSERT_EQ(inst.articulations[0].zones.size(), 1u);
    const LoadedZone& z = inst.articulations[0].zones[0];
    EXPECT_EQ(z.root, 62);
    EXPECT_EQ(z.lo, 61);
    EXPECT_EQ(z.hi, 64);
    EXPECT_EQ(z.string, 2);
    EXPECT_EQ(z.fret, 3);
    EXPECT_EQ(z.from, 59);
    ASSERT_EQ(z.layers.size(), 1u);
    EXPECT_EQ(z.layers[0].vel_lo, 64);
    EXPECT_EQ(z.layers[0].vel_hi, 127);
    EXPECT_EQ(z.layers[0].samples.size(), 2u);
    EXPECT_EQ(z.layers[0].serial, 0);
    const LoadedZone& b = inst.articulations[1].zones.at(0);
    EXPECT_EQ(b.string, kNoString);
    EXPECT_EQ(b.fret, 0);
    EXPECT_EQ(b.from, -1);
    EXPECT_EQ(b.lo, 40);
    EXPECT_EQ(b.hi, 40);
    EXPECT_EQ(b.layers.at(0).serial, 1);
    EXPECT_EQ(b.layers.at(1).serial, 2);
}

TEST(LoadedInstrument, OnlyTheExactFrettedProfileIsFretted) {
    std::string strings;
    for (int i = 0; i < 10; ++i)
        strings += std::string(i ? "," : "") + R"({"name":"s","open":)" + std::to_string(30 + i) + "}";
    const std::string block = R"("fretted":{"strings":[)" + strings + R"(],"frets":19})";
    // Ten strings are cut to the first eight, so the open notes are 30 through 37.
    const LoadedInstrument ten = assemble(R"({"profile":"fretted",)" + block + "}");
    EXPECT_EQ(ten.strings, 8u);
    EXPECT_EQ(ten.open_notes, (std::array<std::uint8_t, 8>{30, 31, 32, 33, 34, 35, 36, 37}));
    EXPECT_EQ(ten.frets, 19);
    // A differently cased profile, a missing block or a missing profile each leave the instrument
    // unfretted.
    for (const std::string& other :
         {R"({"profile":"Fretted",)" + block + "}", std::string(R"({"profile":"fretted"})"), R"({)" + block + "}"}) {
        const LoadedInstrument plain = assemble(other);
        EXPECT_EQ(plain.strings, 0u) << other;
        EXPECT_EQ(plain.frets, 0) << other;
        EXPECT_EQ(plain.open_notes, (std::array<std::uint8_t, 8>{})) << other;
    }
}

}  // namespace
}  // namespace korvane::sampled
