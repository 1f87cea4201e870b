/*
 * Builds test rigs and their JSON text, and prepares a MosaicDevice at a given rate with a rig's
 * text. It then feeds stereo buffers through the device in blocks, passing a ProcessContext with
 * the chosen playing flag.
 */
#pragma once
// Rigs and runs for the Mosaic device tests.

#include <string>
#include <vector>

#include "engine/device/process_context.h"
#include "engine/json/json.h"
#include "engine/mosaic/chain/chain_test_support.h"
#include "engine/mosaic/default_rig.h"
#include "engine/mosaic/device/mosaic_device.h"
#include "engine/mosaic/encode_weights.h"
#include "engine/mosaic/rig.h"

namespace korvane::mosaic::testing {

inline std::string text_of(const Rig& rig) { return json::write(rig, rig_record()); }

inline Rig crunch_rig() { return rig_from_voicing(RigInstrument::guitar, "crunch"); }

// The capture is taken by value, so setting its rate changes only this rig's copy; the rig keeps
// crunch staging and cabinet.
inline Rig capture_rig(double sample_rate, Capture capture = small_wavenet()) {
    Rig rig = crunch_rig();
    capture.sample_rate = sample_rate;
    rig.nam = std::move(capture);
    return rig;
}

// Weights go back to base64 text, the form the Learned record holds.
inline Learned learned_record(const CheckedLearned& c) {
    Learned l;
    l.arch = c.arch;
    l.in_gain = c.in_gain;
    l.cab_taps = c.cab_taps;
    l.weights = encode_weights_base64(c.weights);
    l.solo = c.solo;
    return l;
}

inline Rig learned_rig(bool solo = false) {
    Rig rig = rig_from_voicing(RigInstrument::bass, "driven");
    rig.learned = learned_record(small_tcn(solo));
    return rig;
}

inline std::unique_ptr<MosaicDevice> prepared(float rate, const Rig& rig) {
    auto device = std::make_unique<MosaicDevice>();
    device->prepare(rate, 1024);
    device->set_text(text_of(rig));
    return device;
}

// Runs left and right through the device in blocks; returns both outputs.
struct Stereo {
    std::vector<float> left, right;
};

// right must be at least as long as left, since both are cut at left's offsets; the last block may
// be shorter than block.
inline Stereo play(MosaicDevice& device, std::vector<float> left, std::vector<float> right, std::size_t block = 256,
                   bool playing = false) {
    ProcessContext context;
    context.playing = playing;
    for (std::size_t at = 0; at < left.size(); at += block) {
        const std::size_t n = std::min(block, left.size() - at);
        device.process(std::span(left).subspan(at, n), std::span(right).subspan(at, n), context);
    }
    return {std::move(left), std::move(right)};
}

}  // namespace korvane::mosaic::testing
