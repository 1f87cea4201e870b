/*
 * Table-driven checks of the set-name and genre normalisers and of find_chord_set over the
 * built-in library, with each case printing its input on failure.
 */
#include "engine/verdant/library/set_lookup.h"

#include <gtest/gtest.h>

#include "engine/verdant/library/chord_library.h"

namespace korvane::verdant {
namespace {

TEST(SetLookup, NormalisedNames) {
    struct Case {
        const char* text;
        const char* name;
    };
    // Non-ASCII letters are kept and lowered like ASCII ones; the split literal keeps the letter b
    // out of the hex escape before it.
    const Case cases[] = {
        {"Deep House", "deep-house"},
        {"R&B", "r-b"},
        {"Neo-Soul", "neo-soul"},
        {"Lo-fi!", "lo-fi"},
        {"  EDM -- Anthem ", "edm-anthem"},
        {"Café 2", "café-2"},
        {"ÜBER Pop", "über-pop"},
        {"", ""},
        {"&&", ""},
        {"a\xFF"
         "b",
         "a-b"},
        {"Ⅻ Bars", "ⅻ-bars"},
        {"City_Pop", "city-pop"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_set_name(c.text), c.name) << c.text;
}

TEST(SetLookup, NormalisedGenres) {
    struct Case {
        const char* text;
        const char* genre;
    };
    const Case cases[] = {
        {"R&B", "r&b"},
        {"rnb", "r&b"},
        {"r-b", "r&b"},
        {"R_B", "r&b"},
        {"Lo-Fi", "lo fi"},
        {"lofi", "lo fi"},
        {"lo fi", "lo fi"},
        {"Neo-Soul", "neo soul"},
        {" future   bass ", "future bass"},
        {"CITY\tPOP", "city pop"},
        {"", ""},
        {"Hip-Hop & R&B", "hip hop r&b"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_genre(c.text), c.genre) << c.text;
}

TEST(SetLookup, FindsByNameThenByPartOrGenre) {
    struct Case {
        const char* query;
        const char* set;
    };
    // The exact pass comes first, so 'Pop' returns Pop and not another set whose name contains
    // pop. 'house', 'piano' and 'ballad' match by containment. 'techno', 'latin' and 'lofi' occur
    // in none of their sets' normalised names, so they reach them only through the genre. An empty
    // query returns the first set.
    const Case cases[] = {
        {"deep-house", "Deep House"},
        {"Deep House", "Deep House"},
        {"house", "Deep House"},
        {"lofi", "Lo-fi"},
        {"Lo-Fi", "Lo-fi"},
        {"rnb", "R&B"},
        {"R&B", "R&B"},
        {"trap", "Trap Dark"},
        {"edm", "EDM Anthem"},
        {"piano", "Sad Piano"},
        {"latin", "Bossa Romance"},
        {"", "Deep House"},
        {"Pop", "Pop"},
        {"pop ballad", "Pop Ballad"},
        {"CITY POP", "City Pop"},
        {"neo soul", "Neo-Soul"},
        {"cinematic", "Cinematic"},
        {"techno", "Phrygian Night"},
        {"future", "Future Bass"},
        {"ballad", "Pop Ballad"},
    };
    for (const Case& c : cases) {
        const ChordSet* found = find_chord_set(c.query);
        ASSERT_NE(found, nullptr) << c.query;
        EXPECT_EQ(found->name, c.set) << c.query;
    }
    EXPECT_EQ(find_chord_set("polka"), nullptr);
    // An empty library gives null, even for the empty query.
    EXPECT_EQ(find_chord_set(ChordLibrary{}, ""), nullptr);
}

}  // namespace
}  // namespace korvane::verdant
