/*
 * Parses the quality text after a chord's root into a sorted tone list without repeats, or an
 * error quoting the first part it could not read. The text is normalized first: spaces, brackets
 * and commas are dropped, and symbol and word variants are rewritten into one spelling. A
 * power-chord form is settled whole. Otherwise read_base takes a leading quality word, read_number
 * takes the run of digits, and apply handles each modifier in turn. All three write into one
 * Quality, which assemble turns into tones. An unreadable number or modifier ends the parse at
 * once.
 */
#include "engine/verdant/theory/chord_quality.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::verdant {
namespace {

// from is matched literally at each position, not as a pattern.
struct Replacement {
    std::string_view from;
    std::string_view to;
};

// In this order, each over what the ones before it left.
constexpr Replacement kReplacements[] = {
    {"\xE2\x99\xAD", "b"},  // ♭
    {"\xE2\x99\xAF", "#"},  // ♯
    {"\xCE\x94", "maj"},    // Δ
    {"^", "maj"},
    {"\xC3\xB8"
     "7",
     "m7b5"},               // ø7
    {"\xC3\xB8", "m7b5"},   // ø
    {"\xC2\xB0", "dim"},    // °
    {"\xE2\x88\x92", "-"},  // − (minus sign)
    {"aug", "+"},
    {"min", "m"},
    {"mi", "m"},  // but not inside omit3 and omit5
    {"mMaj", "mmaj"},
    {"mM", "mmaj"},
    {"6/9", "69"},
    {"dom", ""},
};

// Scans left to right, replacing each match and going on after it, so replaced text is never
// scanned again: "mi7" becomes "m7". For the "mi" rewrite only, an "omit3" or "omit5" is copied
// whole first. So "mi7omit3" becomes "m7omit3" instead of losing the i of omit.
std::string replace_all(std::string_view text, const Replacement& r) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (r.from == "mi" && (text.substr(at).starts_with("omit3") || text.substr(at).starts_with("omit5"))) {
            out.append(text.substr(at, 5));
            at += 5;
        } else if (text.substr(at).starts_with(r.from)) {
            out.append(r.to);
            at += r.from.size();
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

// Stripping makes "m(maj7)", "7(b9, #11)" and "m maj7" read like their plain forms. The table
// order matters: the ø7 row comes before the ø row, and "mMaj" before "mM", so "mMaj7" becomes
// "mmaj7" and not "mmajaj7".
std::string normalized(std::string_view text) {
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '(' && c != ')' && c != ',') t.push_back(c);
    for (const Replacement& r : kReplacements) t = replace_all(t, r);
    // Only the first character is checked, after the table. A lone "M" becomes the empty major
    // triad, "M7" becomes "maj7", and "Mmaj7" becomes "majmaj7". Text that already reads "maj" is
    // not cleared here; read_base marks it and, with no digits, it stays a triad.
    if (t.starts_with('M')) {
        t.replace(0, 1, "maj");
        if (t == "maj") t.clear();
    }
    // Both minus forms reach this as '-', so a leading one means minor. A minus later in the text
    // stays a flat mark, as in "7-9".
    if (t.starts_with('-')) t.replace(0, 1, "m");
    if (t.starts_with('o') && !t.starts_with("omit")) t.replace(0, 1, "dim");
    return t;
}

// Every refusal is worded this way, and the tests compare the whole message.
Error cannot_read(std::string_view what) { return Error{"can't read '" + std::string(what) + "'"}; }

std::vector<ChordTone> tones_of(std::initializer_list<ChordTone> list) { return list; }

// Matches only whole power-chord texts. nullopt sends every other text on to the general reader,
// so "5" alone never reaches read_number. After "5add", only 2 or 9 and 4 or 11 are accepted.
// Anything else is refused with "add" and the rest quoted, e.g. "5add13" gives "can't read
// 'add13'" and "5add" gives "can't read 'add'".
std::optional<Result<std::vector<ChordTone>>> power_chord(std::string_view t) {
    if (t == "5" || t == "5no3") return tones_of({{1, 0}, {5, 0}});
    if (!t.starts_with("5add")) return std::nullopt;
    const std::string_view added = t.substr(4);
    if (added == "2" || added == "9") return tones_of({{1, 0}, {5, 0}, {9, 0}});
    if (added == "4" || added == "11") return tones_of({{1, 0}, {5, 0}, {11, 0}});
    return Result<std::vector<ChordTone>>(Error{"can't read 'add" + std::string(added) + "'"});
}

// What a modifier does; `tone` says with which degree or alteration.
enum class Effect : std::uint8_t {
    Sus,         // the sus tone (the last one written wins)
    Alt,         // no fifth, a seventh, b9 #9 b13
    Added,       // a tone that removes nothing
    AddedSixth,  // the 13 over a seventh, else the 6
    Altered,     // replaces its natural tension
    NoThird,
    NoFifth,
    Fifth,  // present, with that alteration
    MajorSeventh,
    MajorNinth,
    Seventh,  // present, with the alteration already set or the default
};

// tone is left at its default for effects whose tones are fixed or come from Quality, such as Alt,
// AddedSixth and Seventh.
struct Modifier {
    std::string_view token;
    Effect effect;
    ChordTone tone{};
};

// Tried in this order; the first one the text begins with is taken.
constexpr Modifier kModifiers[] = {
    {"sus2", Effect::Sus, {2, 0}},      {"sus4", Effect::Sus, {4, 0}},
    {"sus", Effect::Sus, {4, 0}},       {"alt", Effect::Alt},
    {"add#11", Effect::Added, {11, 1}}, {"add9", Effect::Added, {9, 0}},
    {"add2", Effect::Added, {9, 0}},    {"add11", Effect::Added, {11, 0}},
    {"add4", Effect::Added, {11, 0}},   {"add13", Effect::AddedSixth},
    {"add6", Effect::AddedSixth},       {"addb9", Effect::Added, {9, -1}},
    {"no3", Effect::NoThird},           {"omit3", Effect::NoThird},
    {"no5", Effect::NoFifth},           {"omit5", Effect::NoFifth},
    {"maj7", Effect::MajorSeventh},     {"maj9", Effect::MajorNinth},
    {"b5", Effect::Fifth, {5, -1}},     {"-5", Effect::Fifth, {5, -1}},
    {"#5", Effect::Fifth, {5, 1}},      {"+5", Effect::Fifth, {5, 1}},
    {"b9", Effect::Altered, {9, -1}},   {"-9", Effect::Altered, {9, -1}},
    {"#9", Effect::Altered, {9, 1}},    {"+9", Effect::Altered, {9, 1}},
    {"#11", Effect::Altered, {11, 1}},  {"+11", Effect::Altered, {11, 1}},
    {"b13", Effect::Altered, {13, -1}}, {"-13", Effect::Altered, {13, -1}},
    {"9", Effect::Added, {9, 0}},       {"11", Effect::Added, {11, 0}},
    {"13", Effect::AddedSixth},         {"7", Effect::Seventh},
};

// What the base quality, the number and the modifiers have said so far.
struct Quality {
    // The third's alteration: 0 major, -1 minor, empty after no3 or omit3.
    std::optional<std::int8_t> third = 0;  // none once removed
    bool base_minor = false;
    bool third_removed = false;  // by no3 or omit3
    // The fifth's alteration: -1 flat, 1 raised, empty once no5 or alt removes it.
    std::optional<std::int8_t> fifth = 0;
    std::uint8_t sus = 0;  // 0, 2 or 4
    bool sixth = false;
    // Empty until a number or modifier sets it. The value is the seventh's alteration: 0 major, -1
    // minor, -2 diminished.
    std::optional<std::int8_t> seventh;
    // Set by a maj in the base, including after dim, m or +; it decides default_seventh.
    bool major_seventh_mark = false;
    bool diminished_mark = false;
    // 0, 9, 11 or 13; only the number and maj9 set it.
    int extension = 0;
    // Alterations replace the natural tone of their degree in assemble; added tones replace
    // nothing.
    std::vector<ChordTone> alterations;
    std::vector<ChordTone> added;

    // The maj mark outranks dim, so "dimmaj7" gets a major seventh. Otherwise dim gives bb7 and
    // every other base gives b7.
    std::int8_t default_seventh() const {
        if (major_seventh_mark) return 0;
        return diminished_mark ? -2 : -1;
    }
    // Used by the trailing "7" modifier, so a 7 written after a seventh is already chosen leaves
    // that seventh as it is.
    void set_seventh_if_unset() {
        if (!seventh) seventh = default_seventh();
    }
};

// The prefixes overlap, so the order of tests matters. "mmaj" and "maj" both start with 'm' and
// must be tried before the single m. Returns the text after the base word.
std::string_view read_base(std::string_view t, Quality& q) {
    // After dim, m or +, a following maj marks a major seventh without changing the third, as in
    // "dimmaj7" and "+maj7".
    const auto take_maj = [&](std::string_view rest) {
        if (rest.starts_with("maj")) {
            q.major_seventh_mark = true;
            rest.remove_prefix(3);
        }
        return rest;
    };
    if (t.starts_with("mmaj")) {
        // A minor third with the maj mark. Even with no digits the number step then adds the major
        // seventh, so "mmaj" alone is "1 b3 5 7".
        q.third = -1, q.base_minor = true, q.major_seventh_mark = true;
        return t.substr(4);
    }
    // maj here only marks the seventh. With no number it stays a triad, and "maj7" gets its
    // seventh from the 7.
    if (t.starts_with("maj")) {
        q.major_seventh_mark = true;
        return t.substr(3);
    }
    if (t.starts_with("dim")) {
        q.third = -1, q.base_minor = true, q.fifth = -1, q.diminished_mark = true;
        return take_maj(t.substr(3));
    }
    if (t.starts_with('m')) {
        q.third = -1, q.base_minor = true;
        return take_maj(t.substr(1));
    }
    if (t.starts_with('+')) {
        q.fifth = 1;
        return take_maj(t.substr(1));
    }
    return t;
}

std::optional<Error> read_number(std::string_view digits, Quality& q) {
    if (digits.empty()) {
        // With no digits, only a minor-third chord carrying the maj mark gains a seventh, the
        // major one; "mmaj" and "dimmaj" both come here.
        if (q.third == -1 && q.major_seventh_mark) q.seventh = 0;
    } else if (digits == "2") {
        // A bare 2 or 4 is a sus chord. A bare 5 changes nothing, so "+5" stays an augmented
        // triad.
        q.sus = 2;
    } else if (digits == "4") {
        q.sus = 4;
    } else if (digits == "5") {
    } else if (digits == "6") {
        q.sixth = true;
    } else if (digits == "7") {
        q.seventh = q.default_seventh();
    } else if (digits == "9" || digits == "11" || digits == "13") {
        // 9, 11 and 13 each bring the default seventh. assemble decides which of the 9, 11 and 13
        // sound.
        q.seventh = q.default_seventh();
        q.extension = digits == "9" ? 9 : (digits == "11" ? 11 : 13);
    } else if (digits == "69") {
        // "69" is what normalized made of "6/9"; the ninth goes in as an added tone.
        q.sixth = true;
        q.added.push_back({9, 0});
    } else {
        // Any other digit run is refused whole. So "79", "8", "15" and "00" are quoted as written,
        // and "7 9" fails as "79" because its space was dropped.
        return cannot_read(digits);
    }
    return std::nullopt;
}

// Modifiers change Quality in the order written, so order matters where they overlap. The last sus
// wins, maj7 replaces any seventh so far, and add13 means 13 only if a seventh was already set.
void apply(const Modifier& m, Quality& q) {
    switch (m.effect) {
        case Effect::Sus:
            q.sus = m.tone.degree;
            break;
        case Effect::Alt:
            // alt drops the fifth and keeps a seventh already chosen: "maj7alt" keeps its major
            // seventh, while "alt" alone gets b7.
            q.fifth.reset();
            if (!q.seventh) q.seventh = -1;
            q.alterations.insert(q.alterations.end(), {{9, -1}, {9, 1}, {13, -1}});
            break;
        case Effect::Added:
            q.added.push_back(m.tone);
            break;
        case Effect::AddedSixth:
            // "7add13" gives 13 but "add13" alone gives 6, so "add13add9" is "1 3 5 6 9".
            q.added.push_back(q.seventh ? ChordTone{13, 0} : ChordTone{6, 0});
            break;
        case Effect::Altered:
            q.alterations.push_back(m.tone);
            break;
        case Effect::NoThird:
            q.third.reset(), q.third_removed = true;
            break;
        case Effect::NoFifth:
            q.fifth.reset();
            break;
        case Effect::Fifth:
            q.fifth = m.tone.alteration;
            break;
        case Effect::MajorSeventh:
            q.seventh = 0;
            break;
        case Effect::MajorNinth:
            q.seventh = 0;
            // max keeps a higher extension, so "13maj9" keeps its 13 and gets a major seventh.
            q.extension = std::max(q.extension, 9);
            break;
        case Effect::Seventh:
            q.set_seventh_if_unset();
            break;
    }
}

// Builds the tones from the collected state. A sus replaces whatever third was set, so "m7sus4"
// has no minor third.
std::vector<ChordTone> assemble(const Quality& q) {
    std::vector<ChordTone> tones{{1, 0}};
    if (q.sus != 0)
        tones.push_back({q.sus, 0});
    else if (q.third)
        tones.push_back({3, *q.third});
    if (q.fifth) tones.push_back({5, *q.fifth});
    if (q.sixth) tones.push_back({6, 0});
    if (q.seventh) tones.push_back({7, *q.seventh});
    if (q.extension >= 9) tones.push_back({9, 0});
    // The 11 sounds in an 11 chord. In a 13 chord it sounds only when the base is minor and its
    // third was not removed, and never over a sus4. So "13" has no 11, "m13" keeps it, "m13no3"
    // loses it and "11sus4" loses it.
    if (q.extension >= 11 && (q.extension == 11 || (q.base_minor && !q.third_removed)) && q.sus != 4)
        tones.push_back({11, 0});
    if (q.extension == 13) tones.push_back({13, 0});
    // Each alteration first removes the natural tone of its degree: "11#11" drops 11 for #11, and
    // "13b13" drops 13 for b13. Added tones are appended after this loop, so none of them is ever
    // erased.
    for (const ChordTone& altered : q.alterations) {
        std::erase_if(tones, [&](const ChordTone& t) { return t.degree == altered.degree && t.alteration == 0; });
        tones.push_back(altered);
    }
    tones.insert(tones.end(), q.added.begin(), q.added.end());
    // Sorting by degree, then alteration, puts (1,0) first, and unique drops doubled modifiers
    // such as "7b9b9".
    std::sort(tones.begin(), tones.end());
    tones.erase(std::unique(tones.begin(), tones.end()), tones.end());
    return tones;
}

}  // namespace

Result<std::vector<ChordTone>> parse_chord_quality(std::string_view text) {
    const std::string whole = normalized(text);
    // A power-chord form returns its tones or its refusal here.
    if (auto power = power_chord(whole)) return std::move(*power);
    Quality q;
    std::string_view t = read_base(whole, q);
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (auto failure = read_number(t.substr(0, digits), q)) return std::move(*failure);
    t.remove_prefix(digits);
    while (!t.empty()) {
        // The first table entry that prefixes the remaining text wins, so sus2 and sus4 are listed
        // before sus. When nothing matches, the rest of the text is quoted: "maj7x" gives 'x', and
        // "m-7" gives '-7' because only -5, -9 and -13 are tokens.
        const auto match = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                        [&](const Modifier& m) { return t.starts_with(m.token); });
        if (match == std::end(kModifiers)) return cannot_read(t);
        apply(*match, q);
        t.remove_prefix(match->token.size());
    }
    return assemble(q);
}

}  // namespace korvane::verdant
