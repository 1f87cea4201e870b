/*
 * Loads an instrument folder's instrument.json and then judges how its values fit together.
 * read_instrument_json reads the file under a byte cap, requires UTF-8 and parses it. It then
 * fills in id, name and outputs when they are empty, and calls sort_zones to drop empty layers and
 * zones and to order what is left. check_profile collects readable findings: unknown profiles and
 * kinds, `for` references to missing articulations, key ranges, velocity coverage and fret
 * positions. When given a folder, it also reports sample paths that are not regular files.
 * quoted_text, last_component and path_text turn names and paths into text fit for those messages.
 */
#include "engine/dsp/sampled/instrument_reading.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "engine/assets/regular_file.h"
#include "engine/json/utf8.h"
#include "engine/platform/files.h"
#include "engine/theory/unicode_text.h"

namespace korvane::sampled {
namespace {

// Lossy conversion, so a path with any bytes can still appear in a message.
std::string path_text(const std::filesystem::path& path) { return json::lossy_utf8(platform::path_utf8(path)); }

// The plain space is the only separator kept. Other spaces, line and paragraph separators, control
// and format characters, surrogates, private-use and unassigned code points count as unprintable,
// and quoted_text escapes them.
bool printable(char32_t c) {
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// The error_code overload makes an unreadable or missing path count as "not a file" instead of
// throwing.
bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// For example "sus zone 60:". check_velocities also uses it to look for earlier findings about the
// same zone.
std::string zone_prefix(const Articulation& a, const Zone& z) { return a.id + " zone " + std::to_string(z.root) + ":"; }

// Layers must chain from velocity 1: each low bound equals the previous high bound plus one, and
// no high bound is below its low bound. For example, [1,64],[65,127] passes, while [1,64],[66,127]
// fails at the second layer because 65 was expected. Noise and release articulations are exempt.
void check_velocities(const Articulation& a, const Zone& z, std::vector<std::string>& findings) {
    if (a.kind == "noise" || a.kind == "release" || z.layers.empty()) return;
    int expected = 1;
    for (const Layer& layer : z.layers) {
        if (layer.vel[0] != expected || layer.vel[1] < expected) {
            findings.push_back(zone_prefix(a, z) + " velocity layers must cover 1..127 without gaps");
            return;
        }
        expected = layer.vel[1] + 1;
    }
    // The chain can end early, for example at 100. That is reported only when no finding already
    // starts with this zone's prefix, such as one from the key check just before.
    const int top = z.layers.back().vel[1];
    if (top == 127) return;
    const std::string prefix = zone_prefix(a, z);
    const bool placed = std::any_of(findings.begin(), findings.end(),
                                    [&](const std::string& f) { return f.compare(0, prefix.size(), prefix) == 0; });
    if (!placed) findings.push_back(prefix + " velocity layers stop at " + std::to_string(top));
}

// Checked only when both the zone's position and the fretted block exist. The string index must be
// in range, and the open note plus the fret must equal the root: open 40 at fret 5 gives 45. The
// sum is done in unsigned, so it cannot wrap at 255.
void check_position(const InstrumentManifest& m, const Articulation& a, const Zone& z,
                    std::vector<std::string>& findings) {
    if (!z.position || !m.fretted) return;
    const unsigned s = z.position->string;
    const unsigned f = z.position->fret;
    if (s >= m.fretted->strings.size()) {
        findings.push_back(zone_prefix(a, z) + " string " + std::to_string(s) + " does not exist");
        return;
    }
    const unsigned n = m.fretted->strings[s].open + f;
    if (n != z.root) {
        findings.push_back(zone_prefix(a, z) + " string " + std::to_string(s) + " fret " + std::to_string(f) +
                           " is note " + std::to_string(n));
    }
}

}  // namespace

// Backslashes become slashes so that relative paths written with either separator resolve the same
// way. An absolute path is kept as it is; any other path is joined to the folder.
std::filesystem::path sample_file_path(const std::filesystem::path& folder, std::string_view file) {
    std::string text(file);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::filesystem::path p = platform::utf8_path(text);
    return p.is_absolute() ? p : folder / p;
}

// Splits on both separator kinds and skips empty and "." parts, and a leading drive such as "C:".
// It returns the last part left, so "/a/grand/" gives "grand", while "C:\\" or "x/.." give
// nothing. The `<=` bound lets the loop also visit the empty part after a trailing separator.
std::optional<std::string> last_component(const std::filesystem::path& path) {
    const std::string text = platform::path_utf8(path);
    std::optional<std::string_view> last;
    bool first = true;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t stop = text.find_first_of("/\\", start);
        if (stop == std::string::npos) stop = text.size();
        const std::string_view c = std::string_view(text).substr(start, stop - start);
        start = stop + 1;
        const bool drive = first && c.size() == 2 && c[1] == ':' && std::isalpha(static_cast<unsigned char>(c[0]));
        first = false;
        if (c.empty() || c == "." || drive) continue;
        last = c;
    }
    if (!last || *last == "..") return std::nullopt;
    return json::lossy_utf8(*last);
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const theory::Utf8Char c = theory::decode_utf8(text, at);
        const std::string_view bytes = text.substr(at, c.length);
        at += c.length;
        switch (c.code) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c.valid && printable(c.code)) {
            out += bytes;
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c.code));
            out += hex;
        }
    }
    return out + "\"";
}

Result<InstrumentManifest> read_instrument_json(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "instrument.json";
    // kMaxInstrumentJsonBytes bounds the text read before any parsing happens.
    Result<std::string> text = assets::read_regular_file(path, kMaxInstrumentJsonBytes);
    if (!text.ok()) return Error{"cannot read " + path_text(path) + ": " + text.error()};
    // A text that is not UTF-8 gets its own message, distinct from the parser's messages.
    if (!json::is_utf8(text.value())) {
        return Error{"cannot read " + path_text(path) + ": stream did not contain valid UTF-8"};
    }
    Result<InstrumentManifest> read = read_instrument_manifest(text.value());
    if (!read.ok()) return Error{path_text(path) + " is not a valid instrument: " + read.error()};
    InstrumentManifest& m = read.value();
    // A missing id falls back to the folder's last component, so ".../grand/" gives "grand", or to
    // an empty id if there is none. The name then falls back to the id.
    if (m.id.empty()) m.id = last_component(folder).value_or("");
    if (m.name.empty()) m.name = m.id;
    // `"outputs":[]` survives parsing as an empty list and is replaced here by the defaults.
    if (m.outputs.empty()) m.outputs = default_outputs();
    sort_zones(m);
    return read;
}

// First drops layers with no round robins, then drops zones left with no layers. Layers are
// stable-sorted by low velocity, and zones by root and then string: zones with no position sort
// first, and string s ranks as s+1. Items with equal keys keep their file order.
void sort_zones(InstrumentManifest& manifest) {
    for (Articulation& a : manifest.articulations) {
        for (Zone& z : a.zones) {
            std::erase_if(z.layers, [](const Layer& l) { return l.rr.empty(); });
            std::stable_sort(z.layers.begin(), z.layers.end(),
                             [](const Layer& x, const Layer& y) { return x.vel[0] < y.vel[0]; });
        }
        std::erase_if(a.zones, [](const Zone& z) { return z.layers.empty(); });
        auto order = [](const Zone& z) { return std::pair(z.root, z.position ? z.position->string + 1 : 0); };
        std::stable_sort(a.zones.begin(), a.zones.end(),
                         [&](const Zone& x, const Zone& y) { return order(x) < order(y); });
    }
}

// Findings come in order: profile, fretted, then per articulation its kind, its `for` and its
// zones. Missing files come last and are checked only when a folder is given. An empty result
// means nothing was found.
std::vector<std::string> check_profile(const InstrumentManifest& m,
                                       const std::optional<std::filesystem::path>& folder) {
    std::vector<std::string> findings;
    const std::string& p = m.profile;
    if (p != "organ" && p != "keys" && p != "fretted" && p != "generic") {
        findings.push_back("unknown profile " + quoted_text(p) + " (plays as generic)");
    }
    if (p == "fretted" && (!m.fretted || m.fretted->strings.empty())) {
        findings.emplace_back("fretted profile without strings");
    }
    for (const Articulation& a : m.articulations) {
        const std::string& k = a.kind;
        if (k != "sustain" && k != "oneshot" && k != "release" && k != "noise" && k != "legato") {
            findings.push_back(a.id + ": unknown kind " + quoted_text(k));
        }
        if (a.for_id && std::none_of(m.articulations.begin(), m.articulations.end(),
                                     [&](const Articulation& b) { return b.id == *a.for_id; })) {
            findings.push_back(a.id + ": `for` names missing articulation " + *a.for_id);
        }
        for (const Zone& z : a.zones) {
            // Without keys the zone covers only its root, so this check can fail only when keys
            // are given.
            const int lo = z.keys ? (*z.keys)[0] : z.root;
            const int hi = z.keys ? (*z.keys)[1] : z.root;
            if (z.root < lo || z.root > hi) {
                findings.push_back(zone_prefix(a, z) + " keys " + std::to_string(lo) + ".." + std::to_string(hi) +
                                   " do not contain the root");
            }
            check_velocities(a, z, findings);
            check_position(m, a, z, findings);
        }
    }
    if (!folder) return findings;
    for (const Articulation& a : m.articulations) {
        for (const Zone& z : a.zones) {
            for (const Layer& l : z.layers) {
                for (const Sample& s : l.rr) {
                    for (const auto& [output, file] : s.files) {
                        // The message repeats the file text as written in the manifest, not the
                        // resolved path.
                        if (!is_file(sample_file_path(*folder, file))) findings.push_back("missing sample " + file);
                    }
                }
            }
        }
    }
    return findings;
}

}  // namespace korvane::sampled
