#include "engine/verdant/settings/chord_set_build.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/verdant/library/chord_library.h"
#include "engine/verdant/theory/chord_notes.h"
#include "engine/verdant/theory/test_text.h"

namespace korvane::verdant {
namespace {

using testing::pitch_mask;

std::uint16_t mask_of(const SetChordEntry& e) { return chord_pitch_classes(e.chord).mask(); }

ChordSelection named(const char* set) {
    ChordSelection s;
    s.set = set;
    return s;
}

// Pitch classes: C 0, C# 1, D 2, Eb 3, E 4, F 5, F# 6, G 7, G# 8, A 9, Bb 10, B 11.
const std::vector<std::uint16_t> kDeepHouseMain = {
    pitch_mask({9, 0, 4, 7, 11}),  // i9: Am9
    pitch_mask({11, 2, 6, 9}),     // ii7: Bm7
    pitch_mask({0, 4, 7, 11, 2}),  // bIIImaj9: Cmaj9
    pitch_mask({2, 5, 9, 0, 4}),   // iv9: Dm9
    pitch_mask({4, 7, 11, 2, 6}),  // v9: Em9
    pitch_mask({5, 9, 0, 4}),      // bVImaj7: Fmaj7
    pitch_mask({7, 11, 2, 6, 9}),  // bVIImaj9: Gmaj9
};

TEST(BuildChordSet, AnEmptySelectionIsDeepHouseInTheDevicesKey) {
    const BuiltChordSet built = build_chord_set({}, {});
    EXPECT_EQ(built.set->name, "Deep House");
    EXPECT_EQ(built.key.scale, 4);
    EXPECT_EQ(built.key.tonic, (theory::NoteSpelling{5, 0}));
    ASSERT_EQ(built.entries.size(), 24u);
    struct Row {
        const char* name;
        unsigned first, count;
    };
    for (const Row& row : {Row{"main", 0, 7}, Row{"rich", 7, 7}, Row{"colour", 14, 5}, Row{"rich colour", 19, 5}})
        for (unsigned n = 0; n < row.count; ++n) {
            const SetChordEntry& e = built.entries[row.first + n];
            EXPECT_EQ(e.row, row.name);
            EXPECT_EQ(e.slot, row.first + n);
            EXPECT_EQ(e.number, n + 1);
        }
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(mask_of(built.entries[i]), kDeepHouseMain[i]) << i;
    // Colour chords: IV9 D9, i11 Am11.
    EXPECT_EQ(mask_of(built.entries[14]), pitch_mask({2, 6, 9, 0, 4}));
    EXPECT_EQ(mask_of(built.entries[15]), pitch_mask({9, 0, 4, 7, 11, 2}));
    // Without a rich line each rich chord is its main chord and one tension more.
    for (std::size_t i = 0; i < 7; ++i) {
        const std::uint16_t main = mask_of(built.entries[i]), rich = mask_of(built.entries[7 + i]);
        EXPECT_EQ(rich & main, main) << i;
        EXPECT_EQ(std::popcount(rich), std::popcount(main) + 1) << i;
    }
    EXPECT_EQ(build_chord_set({}, named("no such set")).set->name, "Deep House");
    EXPECT_EQ(build_chord_set({}, named("")).set->name, "Deep House");
}

TEST(BuildChordSet, AnotherSetIsReadInTheDevicesKeyNotItsOwn) {
    const BuiltChordSet built = build_chord_set({}, named("Classic House"));
    EXPECT_EQ(built.set->name, "Classic House");
    EXPECT_EQ(built.key.tonic, (theory::NoteSpelling{5, 0}));
    // Imaj7 ii7 iii7 IVmaj7 V7sus4 vi7 bVII9 on A; colour IV/V II7 iv6 V7 vi9.
    const std::uint16_t expected[] = {
        pitch_mask({9, 1, 4, 8}),  pitch_mask({11, 2, 6, 9}), pitch_mask({1, 4, 8, 11}),    pitch_mask({2, 6, 9, 1}),
        pitch_mask({4, 9, 11, 2}), pitch_mask({6, 9, 1, 4}),  pitch_mask({7, 11, 2, 5, 9}),
    };
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(mask_of(built.entries[i]), expected[i]) << i;
    const std::uint16_t colour[] = {pitch_mask({4, 2, 6, 9}), pitch_mask({11, 3, 6, 9}), pitch_mask({2, 5, 9, 11}),
                                    pitch_mask({4, 8, 11, 2}), pitch_mask({6, 9, 1, 4, 8})};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(mask_of(built.entries[14 + i]), colour[i]) << i;
    // The piano style voices it; the key comes from the parameters in C major too.
    EXPECT_EQ(built.voicing.register_note, 64);
    EXPECT_EQ(mask_of(build_chord_set({{"key", 0}, {"scale", 0}}, named("Classic House")).entries[0]),
              pitch_mask({0, 4, 7, 11}));
}

TEST(BuildChordSet, CustomChordsReplaceTheirPlacesOnly) {
    const BuiltChordSet plain = build_chord_set({}, {});
    ChordSelection selection;
    selection.custom = {"Dm7",        std::nullopt, "",           "not a chord", std::nullopt,
                        std::nullopt, "ii7",        std::nullopt, "Ebmaj7"};
    const BuiltChordSet built = build_chord_set({}, selection);
    EXPECT_EQ(mask_of(built.entries[0]), pitch_mask({2, 5, 9, 0}));     // main 1: Dm7
    EXPECT_EQ(mask_of(built.entries[7]), pitch_mask({2, 5, 9, 0, 4}));  // rich 1: its 9th, E in A dorian
    EXPECT_EQ(mask_of(built.entries[6]), pitch_mask({11, 2, 6, 9}));    // main 7: ii7 in A is Bm7
    EXPECT_EQ(mask_of(built.entries[15]), pitch_mask({3, 7, 10, 2}));   // colour 2: Ebmaj7
    for (std::size_t i : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 10u, 11u, 12u, 14u, 16u, 17u, 18u, 19u, 21u, 22u, 23u})
        EXPECT_EQ(mask_of(built.entries[i]), mask_of(plain.entries[i])) << i;
    EXPECT_NE(mask_of(built.entries[20]), mask_of(plain.entries[20]));  // rich colour 2 follows colour 2

    ChordSelection thirteen;
    thirteen.custom.assign(12, std::nullopt);
    thirteen.custom.push_back("C");
    const BuiltChordSet past = build_chord_set({}, thirteen);
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(mask_of(past.entries[i]), mask_of(plain.entries[i])) << i;
}

TEST(BuildChordSet, ComplexityIsRoundedAndClamped) {
    auto masks = [](double complexity) {
        std::vector<std::uint16_t> out;
        for (const SetChordEntry& e : build_chord_set({{"complexity", complexity}}, {}).entries)
            out.push_back(mask_of(e));
        return out;
    };
    EXPECT_EQ(masks(2.5), masks(3));
    EXPECT_EQ(masks(-1), masks(0));
    EXPECT_EQ(masks(9), masks(4));
    EXPECT_NE(masks(3), masks(2));
    // Triads: Am, Bm, C, Dm, Em, F and G.
    const std::uint16_t triads[] = {pitch_mask({9, 0, 4}), pitch_mask({11, 2, 6}), pitch_mask({0, 4, 7}),
                                    pitch_mask({2, 5, 9}), pitch_mask({4, 7, 11}), pitch_mask({5, 9, 0}),
                                    pitch_mask({7, 11, 2})};
    const std::vector<std::uint16_t> zero = masks(0);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(zero[i], triads[i]) << i;
}

TEST(BuildChordSet, RichChordsThatSoundLikeTheirPlainOnesTakeTheAlternateShape) {
    struct Case {
        double voicing;
        SpreadKind plain, rich;
    };
    const Case cases[] = {
        {0, SpreadKind::Close, SpreadKind::Open},      {2, SpreadKind::Open, SpreadKind::Spread},
        {3, SpreadKind::Spread, SpreadKind::Spread},   {4, SpreadKind::Drop2, SpreadKind::Spread},
        {5, SpreadKind::Drop3, SpreadKind::Spread},    {6, SpreadKind::Shell, SpreadKind::Open},
        {7, SpreadKind::Quartal, SpreadKind::Quartal},
    };
    for (const Case& c : cases) {
        // At complexity 0 rich chords fall back to their plain triads.
        const BuiltChordSet built = build_chord_set({{"complexity", 0}, {"voicing", c.voicing}}, {});
        for (std::size_t i = 0; i < 24; ++i) {
            const bool rich = (i >= 7 && i < 14) || i >= 19;
            EXPECT_EQ(built.entries[i].spread, rich ? c.rich : c.plain) << c.voicing << " entry " << i;
        }
        EXPECT_EQ(alternate_spread(c.plain), c.rich);
    }
    // At the set's own complexity: Em11 and G6/9 (rich colour 3 and 5) already hold every tone A dorian
    // allows them (the 13th of E would be C#, the 11th of G clashes with its third); the rest gain one.
    const BuiltChordSet set = build_chord_set({}, {});
    for (const SetChordEntry& e : set.entries) {
        const bool same = e.slot == 21 || e.slot == 23;
        EXPECT_EQ(e.spread, same ? SpreadKind::Open : SpreadKind::Close) << e.slot;
        if (e.slot >= 19) {
            EXPECT_EQ(mask_of(e) == mask_of(set.entries[e.slot - 5]), same) << e.slot;
        }
    }
}

}  // namespace
}  // namespace korvane::verdant
