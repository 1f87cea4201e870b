#include "engine/verdant/theory/chord_quality.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::verdant {
namespace {

struct Replacement {
    std::string_view from;
    std::string_view to;
};

// In this order, each over what the ones before it left.
constexpr Replacement kReplacements[] = {
    {"\xE2\x99\xAD", "b"},    // ♭
    {"\xE2\x99\xAF", "#"},    // ♯
    {"\xCE\x94", "maj"},      // Δ
    {"^", "maj"},
    {"\xC3\xB8" "7", "m7b5"},  // ø7
    {"\xC3\xB8", "m7b5"},      // ø
    {"\xC2\xB0", "dim"},       // °
    {"\xE2\x88\x92", "-"},     // − (minus sign)
    {"aug", "+"},
    {"min", "m"},
    {"mi", "m"},  // but not inside omit3 and omit5
    {"mMaj", "mmaj"},
    {"mM", "mmaj"},
    {"6/9", "69"},
    {"dom", ""},
};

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

std::string normalized(std::string_view text) {
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '(' && c != ')' && c != ',') t.push_back(c);
    for (const Replacement& r : kReplacements) t = replace_all(t, r);
    if (t.starts_with('M')) {
        t.replace(0, 1, "maj");
        if (t == "maj") t.clear();
    }
    if (t.starts_with('-')) t.replace(0, 1, "m");
    if (t.starts_with('o') && !t.starts_with("omit")) t.replace(0, 1, "dim");
    return t;
}

Error cannot_read(std::string_view what) { return Error{"can't read '" + std::string(what) + "'"}; }

std::vector<ChordTone> tones_of(std::initializer_list<ChordTone> list) { return list; }

std::optional<Result<std::vector<ChordTone>>> power_chord(std::string_view t) {
    if (t == "5" || t == "5no3") return tones_of({{1, 0}, {5, 0}});
    if (!t.starts_with("5add")) return std::nullopt;
    const std::string_view added = t.substr(4);
    if (added == "2" || added == "9") return tones_of({{1, 0}, {5, 0}, {9, 0}});
    if (added == "4" || added == "11") return tones_of({{1, 0}, {5, 0}, {11, 0}});
    return Result<std::vector<ChordTone>>(Error{"can't read 'add" + std::string(added) + "'"});
}

enum class Modifier : std::uint8_t {
    Sus2, Sus4, Alt, AddSharp11, Add9, Add11, Add13, AddFlat9, No3, No5, Maj7, Maj9,
    Flat5, Sharp5, Flat9, Sharp9, Sharp11, Flat13, Nine, Eleven, Thirteen, Seven,
};

struct ModifierToken {
    std::string_view token;
    Modifier modifier;
};

// Tried in this order; the first one the text begins with is taken.
constexpr ModifierToken kModifiers[] = {
    {"sus2", Modifier::Sus2},       {"sus4", Modifier::Sus4},    {"sus", Modifier::Sus4},
    {"alt", Modifier::Alt},         {"add#11", Modifier::AddSharp11},
    {"add9", Modifier::Add9},       {"add2", Modifier::Add9},    {"add11", Modifier::Add11},
    {"add4", Modifier::Add11},      {"add13", Modifier::Add13},  {"add6", Modifier::Add13},
    {"addb9", Modifier::AddFlat9},  {"no3", Modifier::No3},      {"omit3", Modifier::No3},
    {"no5", Modifier::No5},         {"omit5", Modifier::No5},    {"maj7", Modifier::Maj7},
    {"maj9", Modifier::Maj9},       {"b5", Modifier::Flat5},     {"-5", Modifier::Flat5},
    {"#5", Modifier::Sharp5},       {"+5", Modifier::Sharp5},    {"b9", Modifier::Flat9},
    {"-9", Modifier::Flat9},        {"#9", Modifier::Sharp9},    {"+9", Modifier::Sharp9},
    {"#11", Modifier::Sharp11},     {"+11", Modifier::Sharp11},  {"b13", Modifier::Flat13},
    {"-13", Modifier::Flat13},      {"9", Modifier::Nine},       {"11", Modifier::Eleven},
    {"13", Modifier::Thirteen},     {"7", Modifier::Seven},
};

// What the base quality, the number and the modifiers have said so far.
struct Quality {
    std::optional<std::int8_t> third = 0;  // none once removed
    bool base_minor = false;
    bool third_removed = false;  // by no3 or omit3
    std::optional<std::int8_t> fifth = 0;
    std::uint8_t sus = 0;  // 0, 2 or 4
    bool sixth = false;
    std::optional<std::int8_t> seventh;
    bool major_seventh_mark = false;
    bool diminished_mark = false;
    int extension = 0;
    std::vector<ChordTone> alterations;
    std::vector<ChordTone> added;

    std::int8_t default_seventh() const {
        if (major_seventh_mark) return 0;
        return diminished_mark ? -2 : -1;
    }
    void set_seventh_if_unset() {
        if (!seventh) seventh = default_seventh();
    }
};

std::string_view read_base(std::string_view t, Quality& q) {
    const auto take_maj = [&](std::string_view rest) {
        if (rest.starts_with("maj")) {
            q.major_seventh_mark = true;
            rest.remove_prefix(3);
        }
        return rest;
    };
    if (t.starts_with("mmaj")) {
        q.third = -1, q.base_minor = true, q.major_seventh_mark = true;
        return t.substr(4);
    }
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
        if (q.third == -1 && q.major_seventh_mark) q.seventh = 0;
    } else if (digits == "2") {
        q.sus = 2;
    } else if (digits == "4") {
        q.sus = 4;
    } else if (digits == "5") {
    } else if (digits == "6") {
        q.sixth = true;
    } else if (digits == "7") {
        q.seventh = q.default_seventh();
    } else if (digits == "9" || digits == "11" || digits == "13") {
        q.seventh = q.default_seventh();
        q.extension = digits == "9" ? 9 : (digits == "11" ? 11 : 13);
    } else if (digits == "69") {
        q.sixth = true;
        q.added.push_back({9, 0});
    } else {
        return cannot_read(digits);
    }
    return std::nullopt;
}

void apply(Modifier m, Quality& q) {
    switch (m) {
        case Modifier::Sus2: q.sus = 2; break;
        case Modifier::Sus4: q.sus = 4; break;
        case Modifier::Alt:
            q.fifth.reset();
            if (!q.seventh) q.seventh = -1;
            q.alterations.insert(q.alterations.end(), {{9, -1}, {9, 1}, {13, -1}});
            break;
        case Modifier::AddSharp11: q.added.push_back({11, 1}); break;
        case Modifier::Add9: q.added.push_back({9, 0}); break;
        case Modifier::Add11: q.added.push_back({11, 0}); break;
        case Modifier::Add13:
        case Modifier::Thirteen: q.added.push_back(q.seventh ? ChordTone{13, 0} : ChordTone{6, 0}); break;
        case Modifier::AddFlat9: q.added.push_back({9, -1}); break;
        case Modifier::No3: q.third.reset(), q.third_removed = true; break;
        case Modifier::No5: q.fifth.reset(); break;
        case Modifier::Maj7: q.seventh = 0; break;
        case Modifier::Maj9:
            q.seventh = 0;
            q.extension = std::max(q.extension, 9);
            break;
        case Modifier::Flat5: q.fifth = -1; break;
        case Modifier::Sharp5: q.fifth = 1; break;
        case Modifier::Flat9: q.alterations.push_back({9, -1}); break;
        case Modifier::Sharp9: q.alterations.push_back({9, 1}); break;
        case Modifier::Sharp11: q.alterations.push_back({11, 1}); break;
        case Modifier::Flat13: q.alterations.push_back({13, -1}); break;
        case Modifier::Nine: q.added.push_back({9, 0}); break;
        case Modifier::Eleven: q.added.push_back({11, 0}); break;
        case Modifier::Seven: q.set_seventh_if_unset(); break;
    }
}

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
    if (q.extension >= 11 && (q.extension == 11 || (q.base_minor && !q.third_removed)) && q.sus != 4)
        tones.push_back({11, 0});
    if (q.extension == 13) tones.push_back({13, 0});
    for (const ChordTone& altered : q.alterations) {
        std::erase_if(tones, [&](const ChordTone& t) { return t.degree == altered.degree && t.alteration == 0; });
        tones.push_back(altered);
    }
    tones.insert(tones.end(), q.added.begin(), q.added.end());
    std::sort(tones.begin(), tones.end());
    tones.erase(std::unique(tones.begin(), tones.end()), tones.end());
    return tones;
}

}  // namespace

Result<std::vector<ChordTone>> parse_chord_quality(std::string_view text) {
    const std::string whole = normalized(text);
    if (auto power = power_chord(whole)) return std::move(*power);
    Quality q;
    std::string_view t = read_base(whole, q);
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (auto failure = read_number(t.substr(0, digits), q)) return std::move(*failure);
    t.remove_prefix(digits);
    while (!t.empty()) {
        const auto match = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                        [&](const ModifierToken& m) { return t.starts_with(m.token); });
        if (match == std::end(kModifiers)) return cannot_read(t);
        apply(match->modifier, q);
        t.remove_prefix(match->token.size());
    }
    return assemble(q);
}

}  // namespace korvane::verdant
