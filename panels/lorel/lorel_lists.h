#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "engine/theory/tune_scale.h"

namespace korvane::lorel {

// Index = pitch class, C = 0.
inline constexpr std::array<std::string_view, 12> kNoteNames = {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

using ScaleRow = theory::TuneScale;

// Index = value of "scale": the scales of the pitch devices but the custom one.
std::span<const ScaleRow> lorel_scales();

// Option texts of the selectors, in value order.
inline constexpr std::array<std::string_view, 2> kCarrierOptions = {
    "Carrier: built-in synth", "Carrier: sidechain input"};
inline constexpr std::array<std::string_view, 4> kNotesOptions = {"Melody", "Hold chord", "MIDI",
                                                                  "Harmony"};
inline constexpr std::array<std::string_view, 6> kChordOptions = {"Unison",  "Octave",  "Fifth",
                                                                  "Triad",   "Seventh", "Open"};
// Chord plural of index i at position i - 1 (unison has none).
inline constexpr std::array<std::string_view, 5> kChordPlurals = {"Octaves", "Fifths", "Triads",
                                                                  "Sevenths", "Open chords"};
inline constexpr std::array<std::string_view, 4> kWaveOptions = {"Saw", "Square", "Pulse", "Super"};
// Value = index - 2.
inline constexpr std::array<std::string_view, 5> kOctaveOptions = {"-2", "-1", "0", "+1", "+2"};

// Texts of the selectors' row outside the selectors.
inline constexpr std::string_view kRoutingHint =
    "Route an instrument to Lorel's sidechain (Carrier) input; the voice goes in the main input.";
inline constexpr std::string_view kMidiNotesText = "Notes: from the host";
inline constexpr std::string_view kMidiChordsText = "Chords read from the song:";
inline constexpr std::string_view kMidiLinkText = "Open in Korvane";

inline constexpr std::size_t kNotesMelody = 0;
inline constexpr std::size_t kNotesHoldChord = 1;
inline constexpr std::size_t kNotesMidi = 2;
inline constexpr std::size_t kNotesHarmony = 3;

}  // namespace korvane::lorel
