#pragma once
// The key the chord device reads its chords in: always its "key" and "scale"
// parameters; the selection's tonic only chooses how the tonic is spelled.
#include "engine/device/options.h"
#include "engine/theory/theory_scale.h"
#include "engine/verdant/settings/chord_selection.h"

namespace korvane::verdant {

using theory::MusicKey;

// The selection's tonic when it is a whole note name of the key's pitch
// class; else the key signature's spelling: flats for the majors Db, Eb, F,
// Gb, Ab and Bb (a minor-third scale counts from its relative major), sharps
// otherwise.
MusicKey read_chord_key(const Options& options, const ChordSelection& selection);

}  // namespace korvane::verdant
