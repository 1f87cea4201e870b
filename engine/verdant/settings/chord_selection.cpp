/*
 * Reads and writes the chord device's selection as one JSON object. Reading goes through a single
 * shared record that maps "set", "tonic" and "custom" to fields. Writing emits those keys by hand
 * in a fixed order, so a written text reads back equal and rewrites to the same text.
 */
#include "engine/verdant/settings/chord_selection.h"

#include "engine/json/json.h"

namespace korvane::verdant {
namespace {

// Built once on first use as a function-local static and shared by every parse.
const json::Record<ChordSelection>& selection_record() {
    // "custom" keeps at most kCustomChords entries, each a text or null; the tests show that a
    // wrong type further along still fails the whole read.
    static const json::Record<ChordSelection> record("ChordSelection", json::optional("set", &ChordSelection::set),
                                                     json::optional("tonic", &ChordSelection::tonic),
                                                     json::optional("custom", &ChordSelection::custom,
                                                                    json::first_of<kCustomChords>(
                                                                        json::nullable(json::Text{}))));
    return record;
}

}  // namespace

ChordSelection parse_chord_selection(std::optional<std::string_view> text) {
    // Empty or absent text skips the reader and gives "deep-house" with no tonic.
    if (!text || text->empty()) return {};
    Result<ChordSelection> read = json::read(*text, json::ObjectOnly(selection_record()));
    // Any failure discards fields already read, so no selection is ever half filled.
    if (!read.ok()) return {};
    return std::move(read).value();
}

std::string write_chord_selection(const ChordSelection& selection) {
    json::Writer w;
    w.begin_object();
    w.key("set");
    w.text(selection.set);
    if (selection.tonic) {
        w.key("tonic");
        w.text(*selection.tonic);
    }
    if (!selection.custom.empty()) {
        w.key("custom");
        w.begin_array();
        for (const std::optional<std::string>& chord : selection.custom) {
            // Nulls are written out to keep positions, because an entry's index picks the chord it
            // replaces.
            if (chord)
                w.text(*chord);
            else
                w.null();
        }
        w.end_array();
    }
    w.end_object();
    return w.take();
}

std::string default_chord_selection() {
    ChordSelection selection;
    selection.tonic = "A";
    return write_chord_selection(selection);
}

}  // namespace korvane::verdant
