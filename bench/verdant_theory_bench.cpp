// Chord theory figures: reading set tokens, parsing the built-in sets, voicing
// and enriching chords.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/verdant/library/chord_library.h"
#include "engine/verdant/theory/chord_symbol.h"
#include "engine/verdant/theory/complexity.h"
#include "engine/verdant/theory/packed_chord.h"
#include "engine/verdant/voicing/chord_voicing.h"

namespace {

using namespace korvane::verdant;

// Pairs each set token with its set's key, since parse_chord_token needs both.
struct Token {
    std::string text;
    MusicKey key;
};

// Flattens the main, colour and rich rows of every library set, in that order.
std::vector<Token> set_tokens() {
    std::vector<Token> tokens;
    for (const ChordSet& set : chord_library())
        for (const auto* row : {&set.main, &set.colour, &set.rich})
            for (const std::string& t : *row) tokens.push_back({t, set.key});
    return tokens;
}

std::vector<Chord> set_chords() {
    std::vector<Chord> chords;
    // value() requires every built-in token to parse; this runs only as untimed setup.
    for (const Token& t : set_tokens()) chords.push_back(parse_chord_token(t.text, t.key).value());
    return chords;
}

// Goal: at least 300k tokens a second.
void BM_ParseSetTokens(benchmark::State& state) {
    const std::vector<Token> tokens = set_tokens();
    for (auto _ : state) {
        for (const Token& t : tokens) {
            auto chord = parse_chord_token(t.text, t.key);
            benchmark::DoNotOptimize(chord);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tokens.size()));
    state.SetLabel(std::to_string(tokens.size()) + " set tokens; items = tokens");
}
BENCHMARK(BM_ParseSetTokens);

// Goal: at most 5 ms.
void BM_ParseBuiltinSets(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration parses the complete built-in text, including building the resulting
        // library.
        auto library = parse_chord_sets(builtin_chord_sets_text());
        benchmark::DoNotOptimize(library);
    }
}
BENCHMARK(BM_ParseBuiltinSets)->Unit(benchmark::kMillisecond);

// Goal: at least 200k chords a second.
void BM_VoiceSixVoiceChordsWithLeading(benchmark::State& state) {
    std::vector<PackedChord> chords;
    // The eight symbols are parsed and packed once; the loop voices them in turn as i mod 8.
    for (const char* s : {"Cmaj13#11", "Dm13", "G13b9", "Ebmaj9#11/G", "F#m11b5", "B7alt", "Abm11", "Db13sus4"})
        chords.push_back(pack_chord(parse_chord_symbol(s).value()));
    VoicingSettings settings = style_voicing_settings(voicing_style_info("lush"));
    settings.voices = 6;
    settings.lead = true;
    ChordVoicing previous;
    std::size_t i = 0;
    for (auto _ : state) {
        // Each chord is voiced against the previous result, so leading works from the prior chord;
        // the first call starts from a default ChordVoicing.
        previous = voice_chord(chords[i++ % chords.size()], settings, previous);
        benchmark::DoNotOptimize(previous);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetLabel("items = chords");
}
BENCHMARK(BM_VoiceSixVoiceChordsWithLeading);

// Goal: at least 1M chords a second.
void BM_ApplyComplexityLevel4(benchmark::State& state) {
    const std::vector<Chord> chords = set_chords();
    // Every chord is enriched in A minor, whatever key its own set carries.
    const MusicKey key = korvane::theory::parse_key_text("A minor").value();
    for (auto _ : state) {
        for (const Chord& c : chords) {
            Chord rich = apply_complexity(c, key, 4);
            benchmark::DoNotOptimize(rich);
        }
    }
    // Items are iterations times the chord count, so the rate counts single chords rather than
    // passes over the list.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chords.size()));
    state.SetLabel("the 379 set chords in A minor; items = chords");
}
BENCHMARK(BM_ApplyComplexityLevel4);

}  // namespace
BENCHMARK_MAIN();
