/*
 * Converts a host ProcessContext into a CLAP transport event. Each part of the context is copied
 * only when its valid bit is set and its values are usable, and the matching CLAP flag is raised
 * with it. Positions in seconds and in beats go through fixed_point to become CLAP's integer
 * times.
 */
#include "clap-plugins/vst3/transport.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace korvane::vst3 {
namespace {

// Rounds value times factor to the nearest integer, so 0.5 with factor 1000 gives 500. NaN or
// infinity gives 0. Results beyond about ±9.2e18 saturate to the int64 limits instead of
// overflowing the cast.
int64_t fixed_point(double value, int64_t factor) {
    const double scaled = std::round(value * static_cast<double>(factor));
    if (!std::isfinite(scaled)) return 0;
    if (scaled >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (scaled <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(scaled);
}

}  // namespace

const clap_event_transport* to_clap_transport(const ProcessContext* context, double sample_rate,
                                              clap_event_transport& out) {
    if (context == nullptr) return nullptr;
    // Zeroing first leaves at 0 every field whose context is missing, such as bar_number when
    // there is no valid signature.
    std::memset(&out, 0, sizeof out);
    out.header = {sizeof(clap_event_transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    const uint32 state = context->state;
    // The context's own rate wins and the adapter's rate is the fallback; 96000 samples at 48000
    // Hz give 2 seconds.
    const double rate = context->sampleRate > 0.0 ? context->sampleRate : sample_rate;
    if (rate > 0.0) {
        out.flags |= CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
        out.song_pos_seconds =
            fixed_point(static_cast<double>(context->projectTimeSamples) / rate, CLAP_SECTIME_FACTOR);
    }
    if ((state & kTempoValid) && context->tempo > 0.0 && std::isfinite(context->tempo)) {
        out.flags |= CLAP_TRANSPORT_HAS_TEMPO;
        out.tempo = context->tempo;
    }
    if ((state & kProjectTimeMusicValid)) {
        out.flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE;
        out.song_pos_beats = fixed_point(context->projectTimeMusic, CLAP_BEATTIME_FACTOR);
    }
    const bool signature = (state & kTimeSigValid) && context->timeSigNumerator > 0 && context->timeSigDenominator > 0 &&
                           context->timeSigNumerator <= 0xFFFF && context->timeSigDenominator <= 0xFFFF;
    if (signature) {
        out.flags |= CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
        out.tsig_num = static_cast<uint16_t>(context->timeSigNumerator);
        out.tsig_denom = static_cast<uint16_t>(context->timeSigDenominator);
    }
    if (state & kBarPositionValid) {
        out.bar_start = fixed_point(context->barPositionMusic, CLAP_BEATTIME_FACTOR);
        if (signature) {
            // barPositionMusic counts quarter notes, and a bar holds 4*num/denom of them. At 6/8 a
            // bar is 3 quarters, so position 12 gives bar 4. Adding 0.5 before floor rounds to the
            // nearest bar, and the 2e9 bound keeps the cast inside int32.
            const double bar = context->barPositionMusic * context->timeSigDenominator / (4.0 * context->timeSigNumerator);
            if (std::isfinite(bar) && std::fabs(bar) < 2e9) out.bar_number = static_cast<int32_t>(std::floor(bar + 0.5));
        }
    }
    if (state & kCycleValid) {
        out.loop_start_beats = fixed_point(context->cycleStartMusic, CLAP_BEATTIME_FACTOR);
        out.loop_end_beats = fixed_point(context->cycleEndMusic, CLAP_BEATTIME_FACTOR);
    }
    if (state & kPlaying) out.flags |= CLAP_TRANSPORT_IS_PLAYING;
    if (state & kRecording) out.flags |= CLAP_TRANSPORT_IS_RECORDING;
    if (state & kCycleActive) out.flags |= CLAP_TRANSPORT_IS_LOOP_ACTIVE;
    return &out;
}

}  // namespace korvane::vst3
