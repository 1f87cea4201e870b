/*
 * Allocates one zeroed block per port that holds each of its channels back to back. It keeps a
 * per-port array of channel pointers into those blocks and fills clap_audio_buffer records whose
 * data32 points at those arrays. point() rebuilds every pointer, and it runs again whenever
 * in-place mode changes. In place, an output port reuses the channel pointers of the input port
 * with the same index when their channel counts match. The records point into vector heap buffers,
 * which a moved vector keeps, so moving the object leaves them valid.
 */
#include "host/clap_host/audio_buffers.h"

#include <algorithm>

namespace korvane::host {

AudioBuffers::AudioBuffers(std::vector<uint32_t> input_channels, std::vector<uint32_t> output_channels,
                           uint32_t capacity)
    : capacity_(capacity) {
    for (uint32_t channels : input_channels) {
        in_storage_.emplace_back(static_cast<std::size_t>(channels) * capacity, 0.0f);
        in_pointers_.emplace_back(channels, nullptr);
        inputs_.push_back(clap_audio_buffer{nullptr, nullptr, channels, 0, 0});
    }
    for (uint32_t channels : output_channels) {
        out_storage_.emplace_back(static_cast<std::size_t>(channels) * capacity, 0.0f);
        out_pointers_.emplace_back(channels, nullptr);
        outputs_.push_back(clap_audio_buffer{nullptr, nullptr, channels, 0, 0});
    }
    point();
}

void AudioBuffers::point() {
    for (std::size_t p = 0; p < inputs_.size(); ++p) {
        // Channel c starts c * capacity floats into its port's block; with capacity 128, channel 1
        // of a stereo port starts at offset 128.
        for (uint32_t c = 0; c < inputs_[p].channel_count; ++c)
            in_pointers_[p][c] = in_storage_[p].data() + static_cast<std::size_t>(c) * capacity_;
        inputs_[p].data32 = in_pointers_[p].empty() ? nullptr : in_pointers_[p].data();
    }
    for (std::size_t p = 0; p < outputs_.size(); ++p) {
        // Pairing is by port index only: with inputs {2} and outputs {2, 1}, output port 0 is
        // shared and port 1 keeps its own block.
        const bool shared = in_place_ && p < inputs_.size() && inputs_[p].channel_count == outputs_[p].channel_count;
        for (uint32_t c = 0; c < outputs_[p].channel_count; ++c)
            out_pointers_[p][c] = shared ? in_pointers_[p][c]
                                         : out_storage_[p].data() + static_cast<std::size_t>(c) * capacity_;
        outputs_[p].data32 = out_pointers_[p].empty() ? nullptr : out_pointers_[p].data();
        outputs_[p].constant_mask = 0;
    }
}

float* AudioBuffers::input(uint32_t port, uint32_t channel) { return in_pointers_[port][channel]; }

float* AudioBuffers::output(uint32_t port, uint32_t channel) { return out_pointers_[port][channel]; }

void AudioBuffers::set_in_place(bool in_place) {
    in_place_ = in_place;
    point();
}

void AudioBuffers::clear_inputs() {
    for (auto& block : in_storage_) std::fill(block.begin(), block.end(), 0.0f);
}

void AudioBuffers::clear_outputs() { fill_outputs(0.0f); }

void AudioBuffers::fill_outputs(float value) {
    for (std::size_t p = 0; p < outputs_.size(); ++p) {
        const bool shared = in_place_ && p < inputs_.size() && inputs_[p].channel_count == outputs_[p].channel_count;
        // Shared ports are skipped, so filling outputs never overwrites the input a plug-in is
        // about to read in place.
        if (!shared) std::fill(out_storage_[p].begin(), out_storage_[p].end(), value);
    }
}

}  // namespace korvane::host
