/*
 * Builds, once per process, a parameter list for each plug-in row from its built-in device's
 * catalogue rows, and converts parameter values to and from text for the host. build_param_list
 * copies range, unit and kind for each catalogue parameter and derives enum choice names, a
 * display name and a module. Where the row has a sidechain, it adds an external-sidechain switch,
 * then makes display names distinct and indexes positions by id, aborting on inconsistent
 * catalogue data. checked_value is the shared clamp, round and snap step, used both before
 * formatting and after parsing, so both directions land on the same values.
 */
#include "clap-plugins/params/param_list.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "clap-plugins/rows/plugin_rows.h"
#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_choices.h"
#include "engine/catalogue/param_id.h"
#include "engine/catalogue/param_kind.h"
#include "engine/catalogue/snap_classic_param.h"

namespace korvane::params {
namespace {

// Catalogue errors are fatal: the message is flushed to stderr before abort so it is not lost.
[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// "0 = Off, 1 = Soft (default); 2 = Hard" -> Off, Soft, Hard.
std::optional<std::vector<std::string>> choices_from_help(std::string_view help, double max) {
    // Splits the help text on ';' or ','. A piece is kept only if it starts with the next expected
    // number (0, then 1, and so on), and its name is what follows spaces, ':' or '=' up to any
    // '('. Pieces with another number or no number are skipped, and an empty name rejects the
    // whole text.
    std::vector<std::string> names;
    std::size_t start = 0;
    // Using <= gives an empty help text one pass; the break at the end of the text stops after the
    // last piece.
    while (start <= help.size()) {
        std::size_t end = help.find_first_of(";,", start);
        if (end == std::string_view::npos) end = help.size();
        std::string_view piece = trim(help.substr(start, end - start));
        start = end + 1;
        std::size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
        if (digits > 0) {
            std::size_t number = 0;
            auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + digits, number);
            if (ec == std::errc() && ptr == piece.data() + digits && number == names.size()) {
                std::string_view rest = trim(piece.substr(digits));
                while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':' || rest.front() == '='))
                    rest.remove_prefix(1);
                std::string_view name = trim(rest.substr(0, rest.find('(')));
                if (name.empty()) return std::nullopt;
                names.emplace_back(name);
            }
        }
        if (end == help.size()) break;
    }
    // Kept only when the text names exactly round(max)+1 choices: with max 2, the example above
    // yields three names.
    if (names.size() != static_cast<std::size_t>(std::llround(max)) + 1) return std::nullopt;
    return names;
}

bool is_capital_piece(std::string_view piece) {
    return is_one_of(piece, {"eq", "sc", "fx", "fm", "am", "rm", "lfo", "env", "osc", "hpf", "lpf", "bpm",
                             "lfo1", "lfo2", "lfo3", "lfo4", "env1", "env2", "env3", "env4", "osc1", "osc2",
                             "osc3", "adsr"});
}

// The unit pieces a name ends in, and how a display name writes one it keeps.
constexpr std::pair<std::string_view, std::string_view> kUnitPieces[] = {
    {"s", "s"}, {"pct", "%"}, {"db", "dB"}, {"ms", "ms"}, {"hz", "Hz"}, {"st", "st"}};

std::optional<std::string_view> unit_piece_text(std::string_view piece) {
    for (const auto& [word, text] : kUnitPieces)
        if (piece == word) return text;
    return std::nullopt;
}

// "fx_comp_attack_ms" -> "FX Comp Attack", or "FX Comp Attack ms" when the unit is kept.
std::string display_name_of(std::string_view name, bool keep_unit) {
    // Splits the name on '_'. A last piece that is a unit is dropped, or with keep_unit re-added
    // in its display form; listed abbreviations are uppercased whole, and other pieces get a
    // capital first letter.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t end = name.find('_', start);
        pieces.push_back(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::optional<std::string_view> unit;
    // A one-piece name such as "s" keeps that piece as its word instead of treating it as a unit.
    if (pieces.size() >= 2) unit = unit_piece_text(pieces.back());
    if (unit) pieces.pop_back();
    std::string out;
    for (std::string_view piece : pieces) {
        if (!out.empty()) out += ' ';
        std::string word(piece);
        if (is_capital_piece(piece)) {
            for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        }
        out += word;
    }
    if (unit && keep_unit) out += " " + std::string(*unit);
    return out;
}

// Hosts list parameters and match saved automation by display name, so no two of a plug-in
// may share one: a name whose unit was dropped keeps it where that tells it from another
// ("sub" and "sub_hz" show as Sub and Sub Hz); what still repeats is numbered in list order.
void make_display_names_distinct(std::vector<ParamInfo>& infos) {
    // Quadratic scan: a parameter is marked when any other parameter has the same display name.
    auto repeats = [&](std::size_t i) {
        for (std::size_t k = 0; k < infos.size(); ++k)
            if (k != i && infos[k].display_name == infos[i].display_name) return true;
        return false;
    };
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (repeats(i)) kept.push_back(i);
    for (std::size_t i : kept) infos[i].display_name = display_name_of(infos[i].name, true);
    // The first holder keeps the bare name; later repeats take " 2", " 3" and so on, skipping
    // numbers that another parameter already shows or that were taken here. For example, three
    // "Gain" become Gain, Gain 2, Gain 3.
    std::set<std::string> taken;
    for (ParamInfo& info : infos) {
        if (taken.insert(info.display_name).second) continue;
        for (int n = 2;; ++n) {
            std::string numbered = info.display_name + " " + std::to_string(n);
            if (std::none_of(infos.begin(), infos.end(), [&](const ParamInfo& o) { return o.display_name == numbered; }) &&
                taken.insert(numbered).second) {
                info.display_name = std::move(numbered);
                break;
            }
        }
    }
}

// Groups parameters only for devices with more than 40; otherwise the module is empty. The module
// is the first underscore piece, and fx names take "fx/" plus the next piece, so fx_comp_attack_ms
// gives fx/comp; a name with no underscore is its own module.
std::string module_of(std::string_view name, std::size_t param_count) {
    if (param_count <= 40) return {};
    const std::size_t first = name.find('_');
    if (first == std::string_view::npos) return std::string(name);
    if (first == 2) {
        std::string_view letters = name.substr(0, 2);
        if (letters != "fx") return std::string(letters);
        std::string_view rest = name.substr(3);
        return "fx/" + std::string(rest.substr(0, rest.find('_')));
    }
    return std::string(name.substr(0, first));
}

// Lumo parameters flagged main-thread-only: any name ending in _table and the listed compressor
// and reverb settings.
bool lumo_main_thread_only(std::string_view name) {
    if (name.ends_with("_table")) return true;
    return is_one_of(name, {"fx_comp_threshold_db", "fx_comp_ratio", "fx_comp_attack_ms", "fx_comp_release_ms",
                            "fx_comp_makeup_db", "fx_reverb_size", "fx_reverb_damping", "fx_reverb_predelay_ms",
                            "fx_reverb_low_cut", "fx_reverb_width"});
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// std::round already rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double value) { return std::round(value); }

std::optional<std::size_t> ParamList::position_of_id(std::uint32_t id) const {
    auto it = by_id.find(id);
    if (it == by_id.end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> ParamList::position_of_name(std::string_view name) const {
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (infos[i].name.size() == name.size() && infos[i].name == name) return i;
    return std::nullopt;
}

// A non-finite value falls back to the default before clamping, so NaN or infinity never survives.
// It is then rounded for kinds that round and, on snapping rows, passed through the catalogue's
// snap.
double ParamList::checked_value(std::size_t position, double value) const {
    const ParamInfo& info = infos[position];
    if (!std::isfinite(value)) value = info.default_value;
    value = std::clamp(value, info.min, info.max);
    if (info.rounds()) value = round_half_away(value);
    if (snaps) value = catalogue::snap_classic_param(key, info.name, value);
    return value;
}

ParamList build_param_list(const rows::PluginRow& row) {
    const catalogue::BuiltinRow* device = catalogue::find_row(row.key);
    // Every plugin row must name a built-in device; a missing one is a fatal catalogue error.
    if (device == nullptr) stop("every plugin row names a built-in");
    ParamList list;
    list.key = device->key;
    const std::size_t count = device->params.size();
    for (std::size_t j = 0; j < count; ++j) {
        const catalogue::ParamRow& p = device->params[j];
        ParamInfo info;
        info.row_index = j;
        info.name = p.name;
        info.unit = p.unit;
        info.kind = catalogue::param_kind(row.key, p.unit);
        info.min = p.min;
        info.max = p.max;
        // lumo and quill take enum names from their own tables. Other enum parameters parse their
        // help text, but only when the range starts at 0 and its top rounds into 1..64.
        if (p.unit == "enum") {
            if (row.key == "lumo") {
                if (auto names = catalogue::lumo_param_choices(j); names && !names->empty()) {
                    info.choices.emplace(names->begin(), names->end());
                    // Lumo's max is capped at the last table entry so every value has a name:
                    // three names give a max of at most 2.
                    info.max = std::min(info.max, static_cast<double>(names->size() - 1));
                }
            } else if (row.key == "quill") {
                if (auto names = catalogue::quill_param_choices(j); names && !names->empty())
                    info.choices.emplace(names->begin(), names->end());
            } else {
                const double top = std::round(p.max);
                if (std::round(p.min) == 0.0 && top >= 1.0 && top <= 64.0)
                    info.choices = choices_from_help(p.help, p.max);
            }
        }
        info.id = catalogue::param_id(p.name);
        info.display_name = display_name_of(p.name, false);
        info.module = module_of(p.name, count);
        // Written as !(min <= max) so a NaN bound also stops.
        if (!(info.min <= info.max)) stop(std::string(row.key) + ": parameter '" + std::string(p.name) + "' has min above max");
        // The catalogue default is clamped into the range, which may have been narrowed above.
        info.default_value = std::clamp(p.default_value, info.min, info.max);
        info.main_thread_only = row.key == "lumo" && lumo_main_thread_only(p.name);
        list.infos.push_back(std::move(info));
    }
    // Rows with a sidechain, except vocoder, get an extra switch for the external sidechain,
    // placed after the catalogue parameters.
    if (rows::row_has_sidechain(row) && row.key != "vocoder") {
        ParamInfo sc;
        sc.display_name = "External Sidechain";
        sc.name = "sc_external";
        sc.unit = "bool";
        sc.min = 0.0;
        sc.max = 1.0;
        sc.default_value = 0.0;
        sc.kind = kSwitch;
        sc.id = catalogue::param_id("sc_external");
        list.infos.push_back(std::move(sc));
    }
    make_display_names_distinct(list.infos);
    for (std::size_t i = 0; i < list.infos.size(); ++i) {
        // Ids are derived from names; two parameters mapping to one id would make by_id ambiguous,
        // so building stops.
        if (!list.by_id.emplace(list.infos[i].id, i).second)
            stop(std::string(row.key) + ": parameter id collision on '" + std::string(list.infos[i].name) + "'");
    }
    // Only these rows snap values through the catalogue in checked_value.
    list.snaps = is_one_of(row.key, {"buscomp", "clipper", "opto", "fet"});
    return list;
}

std::span<const ParamList> param_lists() {
    // Built on the first call, in plugin_rows order, so list i belongs to row i.
    static const std::vector<ParamList>* lists = [] {
        auto built = std::make_unique<std::vector<ParamList>>();  // kept for the life of the process once whole
        for (const rows::PluginRow& row : rows::plugin_rows()) built->push_back(build_param_list(row));
        return built.release();
    }();
    return *lists;
}

std::string_view host_unit(const ParamInfo& info) {
    // Switches, choices and band parameters report no unit to the host, since their text already
    // carries the meaning.
    if (info.kind == kSwitch || info.kind == kChoice || info.unit == "band") return {};
    return info.unit;
}

std::string param_value_to_text(const ParamList& list, std::size_t position, double value) {
    const ParamInfo& info = list.infos[position];
    value = list.checked_value(position, value);
    switch (info.kind) {
        // Stepped values print as whole numbers followed by their unit, except band, which prints
        // the number alone.
        case kStepped: {
            std::string out = fixed(value, 0);
            if (!info.unit.empty() && info.unit != "band") out += " " + std::string(info.unit);
            return out;
        }
        case kSwitch: return value >= 0.5 ? "On" : "Off";
        case kChoice: {
            // The choice position is the offset from min, floored at 0; a value past the last name
            // falls back to the number.
            const double p = std::max(0.0, value - info.min);
            if (info.choices && p < static_cast<double>(info.choices->size()))
                return (*info.choices)[static_cast<std::size_t>(p)];
            return fixed(value, 0);
        }
        default: break;
    }
    const std::string_view unit = info.unit;
    if (unit.empty()) return fixed(value, 3);
    if (unit == "%") return fixed(value, 0) + "%";
    if (unit == "s") return fixed(value, 2) + " s";
    if (unit == "dB") return fixed(value, 1) + " dB";
    // ms and Hz switch to s and kHz from a magnitude of 1000: 1500 ms gives "1.50 s", and 880 Hz
    // gives "880.0 Hz".
    if (unit == "ms") return std::fabs(value) < 1000.0 ? fixed(value, 1) + " ms" : fixed(value / 1000.0, 2) + " s";
    if (unit == "Hz") return std::fabs(value) < 1000.0 ? fixed(value, 1) + " Hz" : fixed(value / 1000.0, 2) + " kHz";
    if (unit == ":1") return fixed(value, 1) + ":1";
    if (unit == "st") {
        std::string number = fixed(value, 2);
        // Semitones always carry a sign: 3 gives "+3.00 st", while fixed already writes the '-'.
        if (number.front() != '-') number.insert(number.begin(), '+');
        return number + " st";
    }
    return fixed(value, 2) + " " + std::string(unit);
}

std::optional<double> param_text_to_value(const ParamList& list, std::size_t position, std::string_view text) {
    const ParamInfo& info = list.infos[position];
    const std::string_view trimmed = trim(text);
    const std::string low = lower(trimmed);
    // Switch words are tried first and case-insensitively; anything else falls through to reading
    // a number.
    if (info.kind == kSwitch) {
        if (is_one_of(low, {"1", "on", "yes", "true"})) return 1.0;
        if (is_one_of(low, {"0", "off", "no", "false"})) return 0.0;
    }
    // Choice names match case-insensitively, also with spaces written as underscores, and give min
    // plus the position.
    if (info.kind == kChoice && info.choices) {
        for (std::size_t p = 0; p < info.choices->size(); ++p) {
            std::string underscored = (*info.choices)[p];
            std::replace(underscored.begin(), underscored.end(), ' ', '_');
            if (equals_ignoring_ascii_case(trimmed, (*info.choices)[p]) || equals_ignoring_ascii_case(trimmed, underscored))
                return info.min + static_cast<double>(p);
        }
    }
    // Reads the leading run of digits, signs, '.' and 'e', and from_chars must consume all of it,
    // so "12 db" reads 12 with the suffix "db". A leading '+' is removed first, since from_chars
    // does not accept one.
    std::size_t run = 0;
    while (run < low.size() && (std::isdigit(static_cast<unsigned char>(low[run])) || low[run] == '+' ||
                                low[run] == '-' || low[run] == '.' || low[run] == 'e'))
        ++run;
    std::string_view number(low.data(), run);
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ptr != number.data() + number.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as 0; too large is not finite and takes the default below.
        value = number.find("e-") != std::string_view::npos ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    const std::string_view suffix = trim(std::string_view(low).substr(run));
    // Suffixes rescale only for Hz and ms parameters: "2.5 khz" gives 2500 and "0.2 s" gives 200;
    // any other suffix is ignored.
    if (info.unit == "Hz" && suffix.starts_with("khz")) value *= 1000.0;
    if (info.unit == "ms" && suffix == "s") value *= 1000.0;
    return list.checked_value(position, value);
}

Options collect_name_map(std::span<const std::pair<std::string_view, double>> pairs) {
    // Sorting by name lets each insert hint at the end; the stable sort keeps equal names in their
    // input order.
    std::vector<std::pair<std::string_view, double>> sorted(pairs.begin(), pairs.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Options options;
    for (const auto& [name, value] : sorted) options.emplace_hint(options.end(), std::string(name), value);
    return options;
}

}  // namespace korvane::params
