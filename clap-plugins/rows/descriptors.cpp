/*
 * Builds, once per process, the CLAP descriptor for every plug-in row and the list of VST3
 * category strings, both in row order. Each text a descriptor points to comes from
 * intern_c_string, which copies it into a store that is never freed. build walks plugin_rows and
 * looks up each row's built-in device for its name and description, aborting if one is missing.
 * The finished tables are released from their owners only once complete, and then live for the
 * process.
 */
#include "clap-plugins/rows/descriptors.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clap-plugins/rows/first_sentence.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "engine/catalogue/find_row.h"

#ifndef KORVANE_HOME_PAGE
#define KORVANE_HOME_PAGE "https://korvane.com"
#endif

namespace korvane::rows {
namespace {

// Prints the message and aborts; used where a descriptor cannot be built.
[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// Any kind other than instrument or note-effect is reported as an audio effect.
const char* kind_word(std::uint8_t kind) {
    switch (kind) {
        case kInstrumentRow: return "instrument";
        case kNoteEffectRow: return "note-effect";
        default: return "audio-effect";
    }
}

struct Built {
    std::vector<DescriptorRecord> descriptors;
    // A deque, because adding an array never moves the earlier ones, so each descriptor's features
    // pointer stays valid while later rows are added.
    std::deque<std::vector<const char*>> feature_arrays;
    DescriptorTable table;
};

const DescriptorTable& build() {
    auto built = std::make_unique<Built>();  // kept for the life of the process once whole
    const char* vendor = intern_c_string(kVendor);
    const char* page = intern_c_string(home_page());
    const char* version = intern_c_string(kVersion);
    for (const PluginRow& row : plugin_rows()) {
        std::vector<const char*>& features = built->feature_arrays.emplace_back();
        features.push_back(intern_c_string(kind_word(row.kind)));
        for (std::string_view word : row.features) features.push_back(intern_c_string(word));
        // The feature list ends with a null pointer, which is how its readers find the end.
        features.push_back(nullptr);
        const catalogue::BuiltinRow* device = catalogue::find_row(row.key);
        if (device == nullptr) stop("every plugin row names a built-in");
        // url, manual_url and support_url all point at the one interned home page text; the CLAP
        // version is 1.2.10.
        built->descriptors.push_back(DescriptorRecord{
            {1, 2, 10},
            intern_c_string(plugin_id(row)),
            intern_c_string(device->display_name),
            vendor,
            page,
            page,
            page,
            version,
            intern_c_string(first_sentence(device->description)),
            features.data(),
        });
    }
    // The span is taken after the loop, since push_back may have moved the vector's storage while
    // rows were added.
    built->table.descriptors = built->descriptors;
    return built.release()->table;
}

std::vector<const char*>* build_categories() {
    auto categories = std::make_unique<std::vector<const char*>>();  // kept for the life of the process once whole
    for (const PluginRow& row : plugin_rows())
        categories->push_back(intern_c_string(row.vst3_category));
    return categories.release();
}

}  // namespace

const char* home_page() { return KORVANE_HOME_PAGE; }

const char* intern_c_string(std::string_view text) {
    static std::mutex lock;
    static auto* store = new std::deque<std::string>;  // never freed: hosts keep the pointers
    // A text with an embedded NUL cannot survive as a C string, so it becomes the empty text.
    if (text.find('\0') != std::string_view::npos) text = {};
    std::lock_guard<std::mutex> guard(lock);
    // A deque keeps each string at its address as more are added, so earlier c_str pointers stay
    // valid; the mutex serializes callers from any thread.
    return store->emplace_back(text).c_str();
}

const DescriptorTable& build_descriptors() {
    // A function-local static is initialized once even under concurrent first calls, so build runs
    // a single time.
    static const DescriptorTable& table = build();
    return table;
}

std::span<const char* const> vst3_categories() {
    static const std::vector<const char*>* categories = build_categories();
    return *categories;
}

}  // namespace korvane::rows
