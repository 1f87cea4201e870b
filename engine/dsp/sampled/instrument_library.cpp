/*
 * Finds sampled instruments on disk and summarises them. scan_instruments lists folders under a
 * root, reads each instrument.json and passes the manifest to compile_instrument. That function
 * copies the manifest fields, counts round robins, resolves the thumbnail and walks the folder for
 * its size in bytes. find_instrument first tries the key as a folder path, then matches folded ids
 * and names from a fresh scan. instrument_request_key hashes the folder, the rounded rate and the
 * manifest's modified time into a nonzero key.
 */
#include "engine/dsp/sampled/instrument_library.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "engine/assets/paths.h"
#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/rollick/sample_cache.h"
#include "engine/dsp/sampled/instrument_reading.h"
#include "engine/hash/siphash.h"
#include "engine/platform/files.h"
#include "engine/theory/sort_by_name.h"
#include "engine/theory/unicode_text.h"

namespace korvane::sampled {
namespace {

namespace fs = std::filesystem;

// The size walk of one instrument stops after this many entries, so a folder
// mounted inside itself cannot hold a scan forever.
constexpr std::size_t kMaxWalkedEntries = std::size_t{1} << 20;

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool holds_instrument(const fs::path& folder) { return is_file(folder / "instrument.json"); }

// The entries of folder that keep(entry) accepts, by name bytes; none when
// it cannot be listed.
template <class Keep>
std::vector<fs::path> listed(const fs::path& folder, Keep&& keep) {
    // Comparing the UTF-8 bytes of the filenames puts upper case before lower case, so "Zither"
    // sorts before "cello".
    std::vector<fs::path> out = platform::folder_entries(folder);
    std::erase_if(out, [&](const fs::path& entry) { return !keep(entry); });
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return platform::path_utf8(a.filename()) < platform::path_utf8(b.filename());
    });
    return out;
}

void add_instrument(const fs::path& folder, std::vector<InstrumentInfo>& out) {
    Result<InstrumentManifest> manifest = read_instrument_json(folder);
    // A manifest that fails to read is dropped without a report, which is how scanning never
    // fails.
    if (manifest.ok()) out.push_back(compile_instrument(folder, manifest.value()));
}

std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t bytes = 0;
    std::size_t walked = 0;
    std::vector<fs::path> work{folder};
    // walked counts entries across all folders, and each listing is capped at the entries still
    // allowed, so the total never passes kMaxWalkedEntries.
    while (!work.empty() && walked < kMaxWalkedEntries) {
        const fs::path dir = std::move(work.back());
        work.pop_back();
        for (fs::path& entry : platform::folder_entries(dir, kMaxWalkedEntries - walked)) {
            ++walked;
            // link_status does not follow links, so a link counts at its own size and a linked
            // folder is never entered; an entry whose status cannot be read adds nothing.
            const std::optional<platform::FileStatus> st = platform::link_status(entry);
            if (!st) continue;
            if (st->kind == platform::FileKind::directory) {
                work.push_back(std::move(entry));
            } else {
                bytes += st->size;
            }
        }
    }
    return bytes;
}

}  // namespace

fs::path instruments_root() {
    // A set variable wins even when it is empty, which gives an empty path.
    if (const char* dir = std::getenv("KORVANE_INSTRUMENTS_DIR"); dir != nullptr) return fs::path(dir);
    std::optional<fs::path> base = assets::music_folder();
    if (!base) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        // When the working folder cannot be found either, the root is the relative path
        // Korvane/Instruments.
        if (!ec) base = std::move(cwd);
    }
    return base.value_or(fs::path()) / "Korvane" / "Instruments";
}

std::vector<InstrumentInfo> scan_instruments(const fs::path& root) {
    std::vector<InstrumentInfo> found;
    // file_status follows links here, so a link to a folder is scanned like a folder.
    const std::vector<fs::path> folders = listed(root, [](const fs::path& e) {
        const std::optional<platform::FileStatus> st = platform::file_status(e);
        return st && st->kind == platform::FileKind::directory;
    });
    for (const fs::path& folder : folders) {
        // A folder holding instrument.json is itself an instrument, and its subfolders are not
        // searched. Otherwise it is a group, and only its direct children are tried.
        if (holds_instrument(folder)) {
            add_instrument(folder, found);
            continue;
        }
        for (const fs::path& inner : listed(folder, [](const fs::path& e) { return holds_instrument(e); })) {
            add_instrument(inner, found);
        }
    }
    // The sort by lower-cased name runs after the byte-ordered listing, and ties keep the listing
    // order.
    theory::sort_by_lower_case_name(found);
    return found;
}

InstrumentInfo compile_instrument(const fs::path& folder, const InstrumentManifest& m) {
    InstrumentInfo info;
    info.id = m.id;
    info.name = m.name;
    info.family = m.family;
    info.profile = m.profile;
    info.about = m.about;
    info.tags = m.tags;
    info.license = m.license;
    info.credit = m.credit;
    info.outputs = m.outputs;
    for (const Articulation& a : m.articulations) {
        // Only the kinds sustain and oneshot count as selectable, compared case-sensitively, and
        // those in stack mode are left out.
        if ((a.kind == "sustain" || a.kind == "oneshot") && a.mode != "stack") info.articulations.push_back(a.id);
        for (const Zone& z : a.zones) {
            for (const Layer& l : z.layers) info.samples += l.rr.size();
        }
    }
    if (m.fretted) {
        for (const StringDef& s : m.fretted->strings) info.strings.push_back(s.name);
    }
    if (m.art && !m.art->thumb.empty()) {
        fs::path picture = sample_file_path(folder, m.art->thumb);
        // sample_file_path resolves the thumb relative to the folder; when no regular file is
        // there, picture stays unset.
        if (is_file(picture)) info.picture = std::move(picture);
    }
    info.folder = folder;
    // The size walk runs for every listing, so a scan reads every folder of every instrument.
    info.bytes = folder_bytes(folder);
    info.issues = check_profile(m).size();
    info.range = m.range;
    return info;
}

// The text is lower-cased first, and then only valid letters and digits are kept; invalid bytes
// are skipped by their decoded length and dropped.
std::string fold_key(std::string_view text) {
    const std::string lower = theory::lower_case(text);
    std::string out;
    for (std::size_t at = 0; at < lower.size();) {
        const theory::Utf8Char c = theory::decode_utf8(lower, at);
        if (c.valid && theory::is_alphanumeric(c.code)) out.append(lower, at, c.length);
        at += c.length;
    }
    return out;
}

std::optional<InstrumentInfo> find_instrument(const fs::path& root, std::string_view key) {
    // An empty key names no folder (it would be the working folder).
    if (!key.empty()) {
        const fs::path folder{std::string(key)};
        if (holds_instrument(folder)) {
            Result<InstrumentManifest> manifest = read_instrument_json(folder);
            // A folder with an unreadable manifest ends the lookup instead of falling back to
            // names.
            if (!manifest.ok()) return std::nullopt;
            return compile_instrument(folder, manifest.value());
        }
    }
    const std::string k = fold_key(key);
    // A key with no letters or digits matches nothing, because an empty part would be found in
    // every name.
    if (k.empty()) return std::nullopt;
    std::vector<InstrumentInfo> all = scan_instruments(root);
    for (InstrumentInfo& info : all) {
        // Exact matches are tried in scan order, the id before the name within one instrument.
        if (fold_key(info.id) == k || fold_key(info.name) == k) return std::move(info);
    }
    InstrumentInfo* only = nullptr;
    for (InstrumentInfo& info : all) {
        if (fold_key(info.id).find(k) == std::string::npos && fold_key(info.name).find(k) == std::string::npos) {
            continue;
        }
        // A second partial match makes the key ambiguous, so nothing is returned.
        if (only != nullptr) return std::nullopt;
        only = &info;
    }
    if (only == nullptr) return std::nullopt;
    return std::move(*only);
}

std::optional<std::uint64_t> instrument_file_time(const fs::path& folder) {
    const std::optional<platform::FileStatus> st = platform::file_status(folder / "instrument.json");
    if (!st) return std::nullopt;
    return platform::file_time_ticks(st->modified_ns);
}

std::uint64_t instrument_request_key(const fs::path& folder, double sample_rate) {
    hash::SipHash13 h;
    rollick::hash_path(h, folder);
    // The rate is rounded, so 44100.0 and 44100.4 give the same key.
    h.write_u64(rollick::rounded_rate(sample_rate));
    if (const std::optional<std::uint64_t> time = instrument_file_time(folder)) {
        // The 1 or 0 tag keeps a missing time distinct from every time value.
        h.write_u64(1);
        h.write_u64(*time);
    } else {
        h.write_u64(0);
    }
    const std::uint64_t key = h.finish();
    // A hash of 0 becomes 1, so no key is ever zero.
    return key == 0 ? 1 : key;
}

}  // namespace korvane::sampled
