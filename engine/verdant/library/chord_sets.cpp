/*
 * Reads the line-based chord set text into a list of sets, and later turns a set's stored chord
 * tokens into chords. The parser walks the text one line at a time. An '@' line opens a set from
 * six '|' fields, and each following 'label: tokens' line fills one row of the newest set, with
 * every token checked against that set's key. Row sizes are checked only after the whole text has
 * been read. collect_set_chords re-reads the stored tokens in any key and derives a rich row when
 * the set has none.
 */
#include "engine/verdant/library/chord_sets.h"

#include <string>

#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"
#include "engine/verdant/theory/chord_symbol.h"
#include "engine/verdant/theory/complexity.h"

namespace korvane::verdant {
namespace {

using theory::lower_case;
using theory::split_at_white_space;
using theory::trim_space;

constexpr std::size_t kHeaderFields = 6;

std::string_view without_marks(std::string_view token) {
    while (token.starts_with('!')) token.remove_prefix(1);
    return token;
}

// Gives one field per '|' plus one, each trimmed, so a trailing '|' adds an empty field and makes
// seven.
std::vector<std::string_view> header_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t bar = text.find('|');
        fields.push_back(trim_space(text.substr(0, bar)));
        if (bar == std::string_view::npos) return fields;
        text.remove_prefix(bar + 1);
    }
}

Result<ChordSet> read_header(std::string_view text) {
    const std::vector<std::string_view> f = header_fields(text);
    if (f.size() != kHeaderFields) return Error{"a set header has 6 fields"};
    auto key = theory::parse_key_text(f[3]);
    if (!key) return Error{key.error()};
    ChordSet set;
    set.name = f[0];
    set.genre = lower_case(f[1]);
    for (std::string_view mood : split_at_white_space(f[2])) set.moods.push_back(lower_case(mood));
    set.voicing = &voicing_style_info(f[4]);
    set.about = f[5];
    set.key = key.value();
    return set;
}

// Tokens are checked before the label, so a bad chord on an unknown line reports the chord. Labels
// are case-sensitive, and a repeated label replaces the earlier row.
Status read_chord_line(std::string_view line, ChordSet& set) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Error{"expected main:, colour: or rich:"};
    std::vector<std::string> tokens;
    for (std::string_view token : split_at_white_space(line.substr(colon + 1))) {
        if (auto chord = parse_roman_chord(without_marks(token), set.key); !chord) return Error{chord.error()};
        tokens.emplace_back(token);
    }
    const std::string_view label = trim_space(line.substr(0, colon));
    if (label == "main")
        set.main = std::move(tokens);
    else if (label == "colour" || label == "color")
        set.colour = std::move(tokens);
    else if (label == "rich")
        set.rich = std::move(tokens);
    else
        return Error{"unknown line '" + std::string(label) + "'"};
    return {};
}

Error at_line(std::size_t number, const std::string& message) {
    return Error{"sets.txt line " + std::to_string(number) + ": " + message};
}

std::vector<Chord> read_tokens(const std::vector<std::string>& tokens, const MusicKey& key) {
    std::vector<Chord> chords;
    chords.reserve(tokens.size());
    for (const std::string& token : tokens) {
        auto chord = parse_roman_chord(without_marks(token), key);
        // A token this key rejects becomes a C major triad instead of failing, so each row keeps
        // its length.
        chords.push_back(chord ? std::move(chord).value() : parse_chord_symbol("C").value());
    }
    return chords;
}

}  // namespace

Result<ChordLibrary> parse_chord_sets(std::string_view text) {
    ChordLibrary library;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        line = trim_space(line);
        if (line.empty() || line.starts_with('#')) continue;
        if (line.starts_with('@')) {
            auto set = read_header(line.substr(1));
            if (!set) return at_line(number, set.error());
            library.push_back(std::move(set).value());
            continue;
        }
        // This is checked before the line itself is parsed, so text without a colon that comes
        // ahead of any header reports the missing header.
        if (library.empty()) return at_line(number, "chords before a set header");
        if (auto read = read_chord_line(line, library.back()); !read) return at_line(number, read.error());
    }
    for (const ChordSet& set : library) {
        // Sizes are checked only after every line is read, so these faults name the set rather
        // than a line.
        if (set.main.size() != 7 || set.colour.size() != 5 || (!set.rich.empty() && set.rich.size() != 7))
            return Error{"set '" + set.name + "' needs 7 main and 5 colour chords"};
    }
    return library;
}

SetChords collect_set_chords(const ChordSet& set, std::optional<MusicKey> key) {
    SetChords chords;
    chords.key = key.value_or(set.key);
    chords.main = read_tokens(set.main, chords.key);
    if (set.rich.size() == 7) {
        chords.rich = read_tokens(set.rich, chords.key);
    } else {
        // add_tensions with 1 gives each main chord one more tension; in C minor, for example, Cm9
        // becomes Cm11.
        for (const Chord& chord : chords.main) chords.rich.push_back(add_tensions(chord, chords.key, 1));
    }
    chords.colour = read_tokens(set.colour, chords.key);
    return chords;
}

}  // namespace korvane::verdant
