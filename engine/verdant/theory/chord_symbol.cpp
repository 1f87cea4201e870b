/*
 * Reads chord texts in two notations and turns each into a Chord holding a root, a quality text,
 * its tones and an optional bass. parse_chord_symbol reads a note-name root. It splits off a
 * trailing slash bass only when that text starts with a note letter, and it hands the rest to
 * parse_chord_quality. parse_roman_chord reads accidentals and a numeral with
 * roman_numeral_degree, then places the root on the major scale of the key's tonic through
 * scale_degree_note. It reads a slash bass as a numeral, a scale degree or a note name.
 * parse_chord_token tries the symbol reader first and falls back to the Roman reader.
 */
#include "engine/verdant/theory/chord_symbol.h"

#include <limits>
#include <string>

#include "engine/theory/text_trim.h"
#include "engine/verdant/theory/chord_quality.h"

namespace korvane::verdant {
namespace {

using theory::major_steps;
using theory::parse_note_prefix;
using theory::pitch_class;
using theory::trim_space;

// roman_numeral_degree reads each of these two multi-byte signs as one flat or one sharp, the same
// as 'b' and '#'.
constexpr std::string_view kSharpSign = "\xE2\x99\xAF";
constexpr std::string_view kFlatSign = "\xE2\x99\xAD";

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Appends the quoted, trimmed input, so a quality message such as "can't read 'a7'" becomes "can't
// read 'a7' in 'Cma7'".
Error quality_failure(const std::string& message, std::string_view whole) {
    return Error{message + " in " + quoted(whole)};
}

// Lower-case letters count too, so "C/e" reads a bass. Any other first character leaves the slash
// inside the quality text.
bool is_note_letter(char c) { return (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g'); }

// A note spelling read from the whole text, or none.
std::optional<NoteSpelling> whole_note(std::string_view text) {
    const auto note = parse_note_prefix(text);
    // Refuses a prefix match that leaves characters over, so "E7" after a slash is not taken as a
    // bass note.
    if (!note || note->length != text.size()) return std::nullopt;
    return note->note;
}

// The note of a degree of the major scale on the tonic, moved by accidentals
// and spelled on the degree's letter.
NoteSpelling scale_degree_note(NoteSpelling tonic, int degree, std::int64_t accidental) {
    // The letter wraps mod 7 from the tonic's letter. The pitch adds the major-scale step and the
    // accidentals reduced mod 12, so a run of any length stays within an octave; 300 flats land on
    // the natural degree and 301 on one flat. For example, degree 4 with one sharp on F# (letter
    // 3) gets letter 6, which the tests spell B#.
    const int letter = (tonic.letter + degree - 1) % 7;
    return theory::spell_on_letter(
        letter, pitch_class(tonic) + major_steps[static_cast<std::size_t>(degree - 1)] + accidental % 12);
}

// Used for a lower-case numeral. An empty rest gives "m", and "maj..." becomes "mMaj...". A rest
// that already starts with one of the listed quality marks is kept as it is, and anything else
// gets "m" in front. So "ii7" reads "m7", "imaj7" reads "mMaj7" and "isus2" stays "sus2".
std::string lower_numeral_quality(std::string_view rest) {
    if (rest.empty()) return "m";
    if (rest.starts_with("maj")) return "mMaj" + std::string(rest.substr(3));
    for (std::string_view kept : {"dim", "\xC2\xB0", "\xC3\xB8", "+", "m", "aug", "sus", "5", "o"})
        if (rest.starts_with(kept)) return std::string(rest);
    return "m" + std::string(rest);
}

// "/3", "/b3", "/#4", "/+5", "/bbb3": a degree of the tonic's major scale
// with the accidentals kept as written; none when the spelling does not fit.
std::optional<NoteSpelling> degree_bass(std::string_view text, NoteSpelling tonic) {
    // Flats must come before sharps: "#b3" stops at the 'b' and then fails the digit check.
    std::int64_t accidental = 0;
    std::size_t at = 0;
    while (at < text.size() && text[at] == 'b') --accidental, ++at;
    while (at < text.size() && text[at] == '#') ++accidental, ++at;
    if (at < text.size() && text[at] == '+') ++at;
    const std::string_view digits = text.substr(at);
    // Nine digits at most keep number within int before the 1..7 range check. Leading zeros pass,
    // so "07" is degree 7.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 7) return std::nullopt;
    const NoteSpelling natural = scale_degree_note(tonic, number, 0);
    // The written run is added to the degree's own spelling without reduction mod 12, so the sum
    // must fit the int8 field. In F# major the third is already +1, so 126 sharps give +127 and
    // 127 sharps are refused.
    const std::int64_t sum = natural.accidental + accidental;
    if (sum < std::numeric_limits<std::int8_t>::min() || sum > std::numeric_limits<std::int8_t>::max())
        return std::nullopt;
    return NoteSpelling{natural.letter, static_cast<std::int8_t>(sum)};
}

// The readers are tried in order: a bare numeral ("bVII"), a degree number ("b3"), then a note
// name ("bb", which only the last reader takes, as B-flat). A numeral followed by more text, such
// as "Vm", falls through and fails all three.
std::optional<NoteSpelling> roman_bass(std::string_view text, NoteSpelling tonic) {
    if (const auto numeral = roman_numeral_degree(text); numeral && numeral->rest.empty())
        return scale_degree_note(tonic, numeral->degree, numeral->accidental);
    if (const auto degree = degree_bass(text, tonic)) return degree;
    return whole_note(text);
}

}  // namespace

Result<Chord> parse_chord_symbol(std::string_view text) {
    const std::string_view whole = trim_space(text);
    if (whole.empty()) return Error{"empty chord symbol"};
    const auto root = parse_note_prefix(whole);
    if (!root) return Error{quoted(whole) + " does not start with a note name (A-G)"};
    // "6/9" is rewritten as "69" before the bass search so its slash is not taken for a bass.
    // "C6/9/E" becomes "C69/E" and still finds E.
    std::string rest;
    const std::string_view after_root = whole.substr(root->length);
    for (std::size_t at = 0; at < after_root.size();) {
        if (after_root.substr(at).starts_with("6/9")) {
            rest += "69";
            at += 3;
        } else {
            rest.push_back(after_root[at++]);
        }
    }
    std::string_view quality = rest;
    std::optional<NoteSpelling> bass;
    // Only the last slash is looked at. When the text after it does not start with a note letter,
    // the slash stays in quality and parse_chord_quality reports it, as with "C7/9".
    if (const auto slash = rest.rfind('/'); slash != std::string::npos) {
        const std::string_view after = trim_space(std::string_view(rest).substr(slash + 1));
        if (!after.empty() && is_note_letter(after.front())) {
            bass = whole_note(after);
            if (!bass) return Error{"can't read the bass note " + quoted(after)};
            quality = std::string_view(rest).substr(0, slash);
        }
    }
    auto tones = parse_chord_quality(quality);
    if (!tones) return quality_failure(tones.error(), whole);
    // The stored quality is trimmed, so "Cmaj7 /E" keeps "Cmaj7".
    return Chord{std::string(trim_space(quality)), std::move(tones).value(), root->note, bass};
}

std::optional<RomanDegree> roman_numeral_degree(std::string_view text) {
    std::int64_t accidental = 0;
    // Flats and sharps may be mixed in any order and are summed, so "b#III" has accidental 0. The
    // count is int64, so long runs do not overflow it.
    for (;;) {
        if (text.starts_with('b')) {
            --accidental, text.remove_prefix(1);
        } else if (text.starts_with('#')) {
            ++accidental, text.remove_prefix(1);
        } else if (text.starts_with(kFlatSign)) {
            --accidental, text.remove_prefix(kFlatSign.size());
        } else if (text.starts_with(kSharpSign)) {
            ++accidental, text.remove_prefix(kSharpSign.size());
        } else {
            break;
        }
    }
    struct Numeral {
        std::string_view upper;
        std::string_view lower;
        std::uint8_t degree;
    };
    // Longer numerals come first so that "VII" is not read as "V" or "I". "VIII" therefore reads
    // as VII with rest "I".
    constexpr Numeral kNumerals[] = {{"VII", "vii", 7}, {"III", "iii", 3}, {"VI", "vi", 6}, {"IV", "iv", 4},
                                     {"II", "ii", 2},   {"V", "v", 5},     {"I", "i", 1}};
    for (const Numeral& n : kNumerals) {
        // Only the first characters decide the case, so "iV" is a lower-case i with rest "V". The
        // rest is cut at the upper length, which equals the lower length in every entry.
        const bool upper = text.starts_with(n.upper);
        if (upper || text.starts_with(n.lower))
            return RomanDegree{n.degree, accidental, !upper, text.substr(n.upper.size())};
    }
    return std::nullopt;
}

Result<Chord> parse_roman_chord(std::string_view text, const MusicKey& key) {
    const std::string_view whole = trim_space(text);
    std::string_view numeral_part = whole;
    std::optional<std::string_view> bass_part;
    // Only the first slash splits, and not when a '9' follows it. "I6/9" keeps its 6/9 quality,
    // while "I6/9/3" leaves "/3" inside the quality, which then fails.
    if (const auto slash = whole.find('/');
        slash != std::string_view::npos && !whole.substr(slash + 1).starts_with('9')) {
        numeral_part = whole.substr(0, slash);
        bass_part = whole.substr(slash + 1);
    }
    const auto numeral = roman_numeral_degree(numeral_part);
    if (!numeral) return Error{quoted(whole) + " is not a Roman numeral chord"};
    const NoteSpelling root = scale_degree_note(key.tonic, numeral->degree, numeral->accidental);
    std::string quality = numeral->lower_case ? lower_numeral_quality(numeral->rest) : std::string(numeral->rest);
    // The quality is checked before the bass, so "Vx/H" reports the 'x' and not the bass.
    auto tones = parse_chord_quality(quality);
    if (!tones) return quality_failure(tones.error(), whole);
    std::optional<NoteSpelling> bass;
    if (bass_part) {
        bass = roman_bass(trim_space(*bass_part), key.tonic);
        // The message quotes the bass part before trimming, exactly as written after the slash.
        if (!bass) return Error{"can't read the bass '/" + std::string(*bass_part) + "' in " + quoted(whole)};
    }
    return Chord{std::move(quality), std::move(tones).value(), root, bass};
}

// A token both readers accept, such as "bb", is read as a symbol (B-flat major). When both fail,
// symbol still holds the first error and that is the one returned.
Result<Chord> parse_chord_token(std::string_view text, const MusicKey& key) {
    auto symbol = parse_chord_symbol(text);
    if (symbol) return symbol;
    if (auto roman = parse_roman_chord(text, key)) return roman;
    return symbol;
}

}  // namespace korvane::verdant
