/*
 * Packs float channels into a PcmBuffer of 16-bit samples with one scale per 256-frame block.
 * pcm_with_peaks sizes the buffer and decides whether a second channel is stored or folded into
 * the first. It then calls store_channel once per stored channel, which appends samples and scales
 * channel after channel, matching the indexing in PcmBuffer::sample.
 */
#include "engine/assets/pcm_buffer.h"

#include <algorithm>
#include <cmath>

namespace korvane::assets {
namespace {

bool channels_equal(const std::vector<float>& a, const std::vector<float>& b) {
    // Only the shared prefix is compared, so a shorter second channel that matches it is folded
    // away.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The negated `<=` makes a NaN on either side count as unequal.
        if (!(std::abs(a[i] - b[i]) <= kPcmMonoTolerance)) return false;  // NaN differs
    }
    return true;
}

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

void store_channel(PcmBuffer& out, const std::vector<float>& src) {
    for (std::size_t b = 0; b < out.blocks; ++b) {
        const std::size_t begin = b * kPcmBlockFrames;
        const std::size_t end = std::min(begin + kPcmBlockFrames, out.frames);
        float peak = 0.0f;
        for (std::size_t i = begin; i < end && i < src.size(); ++i) peak = std::max(peak, std::abs(finite_or_zero(src[i])));
        // For example, a peak of 0.5 gives scale 0.5/32767, and the 0.5 sample itself stores
        // 32767. A silent block gets scale 0 and inverse 0, so every sample in it is stored as 0.
        const float scale = peak / 32767.0f;
        const float inverse = scale > 0.0f ? 1.0f / scale : 0.0f;
        out.scales.push_back(scale);
        for (std::size_t i = begin; i < end; ++i) {
            // A second channel shorter than the first reads as silence past its end.
            const float x = i < src.size() ? finite_or_zero(src[i]) : 0.0f;
            const float q = std::clamp(std::round(x * inverse), -32767.0f, 32767.0f);
            out.samples.push_back(static_cast<std::int16_t>(q));
        }
    }
}

}  // namespace

PcmBuffer pcm_with_peaks(const std::vector<std::vector<float>>& channels, float sample_rate) {
    PcmBuffer out;
    out.frames = channels.empty() ? 0 : channels.front().size();
    // There is always at least one block, even for 0 frames, so scales is never empty when a
    // channel is stored.
    out.blocks = std::max<std::size_t>(1, (out.frames + kPcmBlockFrames - 1) / kPcmBlockFrames);
    out.sample_rate = sample_rate;
    std::size_t stored = channels.size();
    if (channels.size() >= 2) {
        out.stereo_source = true;
        // Only the first two channels are looked at; when there are two or more, at most two are
        // stored.
        stored = channels_equal(channels[0], channels[1]) ? 1 : 2;
    }
    out.channels = stored;
    out.samples.reserve(stored * out.frames);
    out.scales.reserve(stored * out.blocks);
    for (std::size_t c = 0; c < stored; ++c) store_channel(out, channels[c]);
    return out;
}

}  // namespace korvane::assets
