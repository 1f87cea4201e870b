/*
 * Turns the host's CLAP transport event into a HostTransport whose fields are always usable,
 * keeping a default wherever a flag is missing or a value is out of range. The position comes from
 * the seconds timeline if the host gives one, else from the beats timeline converted with the
 * tempo already chosen, else from the caller's counter.
 */
#include "clap-plugins/plugin/host_transport.h"

#include <cmath>
#include <limits>

namespace korvane::plugin {
namespace {

bool usable_signature(std::uint32_t numerator, std::uint32_t denominator) {
    // A power of two has one bit set, so d & (d - 1) clears it: 8 & 7 is 0 but 6 & 5 is 4. Zero
    // also gives 0 there, so it is ruled out first.
    const bool power_of_two = denominator != 0 && (denominator & (denominator - 1)) == 0;
    return numerator >= 1 && numerator <= kMaxBeatsPerBar && power_of_two && denominator <= kMaxBeatUnit;
}

std::uint64_t samples_of(double sample_rate, double seconds) {
    if (!std::isfinite(seconds)) return 0;
    const double samples = std::round(sample_rate * seconds);
    // The negated test also catches NaN, and a negative position reads as 0.
    if (!(samples > 0.0)) return 0;
    // The literal rounds to 2^64 as a double, and casting that or more to uint64 is undefined, so
    // it clamps.
    if (samples >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(samples);
}

}  // namespace

HostTransport read_host_transport(const clap_event_transport* t, double sample_rate, std::uint64_t counter) {
    HostTransport out;
    out.position = counter;
    if (t == nullptr) return out;
    if ((t->flags & CLAP_TRANSPORT_HAS_TEMPO) && std::isfinite(t->tempo) && t->tempo > 0.0 && t->tempo <= kMaxHostTempo)
        out.tempo = t->tempo;
    if ((t->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) && usable_signature(t->tsig_num, t->tsig_denom)) {
        out.numerator = t->tsig_num;
        out.denominator = t->tsig_denom;
    }
    out.playing = (t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    if (t->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) {
        out.timeline = true;
        out.position = samples_of(sample_rate, static_cast<double>(t->song_pos_seconds) /
                                                   static_cast<double>(CLAP_SECTIME_FACTOR));
    } else if (t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) {
        out.timeline = true;
        const double beats = static_cast<double>(t->song_pos_beats) / static_cast<double>(CLAP_BEATTIME_FACTOR);
        // This reads out.tempo, already 120 if the host's tempo was unusable, so it must follow
        // the tempo check: 2 beats at 120 bpm is 1 s, 48000 samples at 48 kHz.
        out.position = samples_of(sample_rate, beats * 60.0 / out.tempo);
    }
    return out;
}

}  // namespace korvane::plugin
