#pragma once
// 32-bit audio ports for one process call: owned channel blocks and the CLAP
// buffer records that point at them, out of place or in place.
#include <cstdint>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::host {

class AudioBuffers {
public:
    AudioBuffers(std::vector<uint32_t> input_channels, std::vector<uint32_t> output_channels, uint32_t capacity);
    static AudioBuffers stereo(uint32_t capacity) { return AudioBuffers({2}, {2}, capacity); }
    AudioBuffers(AudioBuffers&&) noexcept = default;
    AudioBuffers& operator=(AudioBuffers&&) noexcept = default;

    uint32_t capacity() const { return capacity_; }
    uint32_t input_count() const { return static_cast<uint32_t>(inputs_.size()); }
    uint32_t output_count() const { return static_cast<uint32_t>(outputs_.size()); }
    uint32_t input_channels(uint32_t port) const { return inputs_[port].channel_count; }
    uint32_t output_channels(uint32_t port) const { return outputs_[port].channel_count; }

    float* input(uint32_t port, uint32_t channel);
    // In place, an output that pairs with an input of the same channel count
    // is that input's storage.
    float* output(uint32_t port, uint32_t channel);

    void set_in_place(bool in_place);
    bool in_place() const { return in_place_; }

    void clear_inputs();
    void clear_outputs();
    // Outputs of an out-of-place run start as a recognisable value so a
    // plug-in that writes nothing shows up.
    void fill_outputs(float value);

    const clap_audio_buffer* clap_inputs() const { return inputs_.empty() ? nullptr : inputs_.data(); }
    clap_audio_buffer* clap_outputs() { return outputs_.empty() ? nullptr : outputs_.data(); }
    // Points a process call's audio ports at these buffers.
    void attach(clap_process& process) {
        process.audio_inputs = clap_inputs();
        process.audio_outputs = clap_outputs();
        process.audio_inputs_count = input_count();
        process.audio_outputs_count = output_count();
    }

private:
    void point();

    uint32_t capacity_;
    bool in_place_ = false;
    std::vector<std::vector<float>> in_storage_;   // port-major, channel blocks
    std::vector<std::vector<float>> out_storage_;
    std::vector<std::vector<float*>> in_pointers_;
    std::vector<std::vector<float*>> out_pointers_;
    std::vector<clap_audio_buffer> inputs_;
    std::vector<clap_audio_buffer> outputs_;
};

}  // namespace korvane::host
