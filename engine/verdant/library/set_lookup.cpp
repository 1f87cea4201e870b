/*
 * Normalises loosely written set names and genres into comparable forms and finds a chord set by
 * them. normalize_set_name lowers the text and joins its alphanumeric runs with single dashes;
 * normalize_genre lowers it, turns separators into single spaces and unifies the spellings of r&b
 * and lo fi. find_chord_set walks the library in order twice: first for an exact normalised name,
 * then for a name that contains the query or a genre equal to it.
 */
#include "engine/verdant/library/set_lookup.h"

#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"
#include "engine/verdant/library/chord_library.h"

namespace korvane::verdant {
namespace {

// Leftmost, non-overlapping replacement: a match is written as to and skipped whole, and every
// other byte is copied one at a time.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with(from)) {
            out += to;
            at += from.size();
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

}  // namespace

std::string normalize_set_name(std::string_view text) {
    std::string dashed;
    theory::dash_non_alphanumeric(theory::lower_case(text), dashed);
    std::string out;
    std::size_t at = 0;
    // Splits at each dash and rejoins the non-empty pieces with one dash, so leading, trailing and
    // repeated dashes vanish: a dashed text '-edm--anthem-' gives 'edm-anthem'.
    while (at < dashed.size()) {
        // find gives npos when no dash is left; min turns that into the size, and at = end + 1
        // then ends the loop.
        const std::size_t end = std::min(dashed.find('-', at), dashed.size());
        if (end > at) {
            if (!out.empty()) out.push_back('-');
            out.append(dashed, at, end - at);
        }
        at = end + 1;
    }
    return out;
}

std::string normalize_genre(std::string_view text) {
    std::string lowered = theory::lower_case(theory::trim_space(text));
    for (char& c : lowered)
        if (c == '&' || c == '-' || c == '_') c = ' ';
    std::string joined;
    for (std::string_view word : theory::split_at_white_space(lowered)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(word);
    }
    // 'r b' first becomes 'rnb', then every 'rnb' becomes 'r&b', so both spellings end the same;
    // the patterns match anywhere in the text. 'Hip-Hop & R&B' becomes 'hip hop r b', then 'hip
    // hop rnb', then 'hip hop r&b'.
    return replace_all(replace_all(replace_all(joined, "r b", "rnb"), "rnb", "r&b"), "lofi", "lo fi");
}

const ChordSet* find_chord_set(const ChordLibrary& library, std::string_view query) {
    const std::string name = normalize_set_name(query);
    for (const ChordSet& set : library)
        if (normalize_set_name(set.name) == name) return &set;
    // An empty normalised name is found in every set name, so an empty query returns the library's
    // first set.
    const std::string genre = normalize_genre(query);
    for (const ChordSet& set : library)
        if (normalize_set_name(set.name).find(name) != std::string::npos || normalize_genre(set.genre) == genre)
            return &set;
    return nullptr;
}

const ChordSet* find_chord_set(std::string_view query) { return find_chord_set(chord_library(), query); }

}  // namespace korvane::verdant
