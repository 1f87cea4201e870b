/*
 * Steps a capture's network one sample or one block at a time, whichever of the three kinds the
 * variant holds. It also copies running state between models without touching weights.
 * reset_capture_state and copy_capture_state both go through the copy_running overloads, which
 * touch only buffers of matching size and, for a WaveNet, the sample counter held beside the
 * network. A reset does nothing unless the model holds a warmed copy.
 */
#include "engine/mosaic/nets/capture_model.h"

#include <algorithm>
#include <vector>

#include "engine/mosaic/nets/wavenet_block.h"

namespace korvane::mosaic {
namespace {

// Only equal sizes are copied, so nothing is resized or allocated, and a mismatched buffer keeps
// its own contents.
void copy_same_size(std::vector<float>& to, const std::vector<float>& from) {
    if (to.size() == from.size()) std::copy(from.begin(), from.end(), to.begin());
}

void copy_running(WaveNet& to, const WaveNet& from) {
    // Arrays and layers beyond the shorter of the two networks keep their own delay buffers.
    const std::size_t arrays = std::min(to.arrays.size(), from.arrays.size());
    for (std::size_t a = 0; a < arrays; ++a) {
        std::vector<WaveNetLayer>& layers = to.arrays[a].layers;
        const std::vector<WaveNetLayer>& source = from.arrays[a].layers;
        const std::size_t count = std::min(layers.size(), source.size());
        for (std::size_t l = 0; l < count; ++l) copy_same_size(layers[l].delay_buffer, source[l].delay_buffer);
    }
}

void copy_running(Lstm& to, const Lstm& from) {
    const std::size_t count = std::min(to.layers.size(), from.layers.size());
    for (std::size_t l = 0; l < count; ++l) {
        copy_same_size(to.layers[l].xh, from.layers[l].xh);
        copy_same_size(to.layers[l].cell, from.layers[l].cell);
    }
}

void copy_running(LinearNet& to, const LinearNet& from) {
    // The position indexes into history, so it is taken only together with a history of the same
    // size.
    if (to.history.size() != from.history.size()) return;
    copy_same_size(to.history, from.history);
    to.position = from.position;
}

void copy_running(CaptureNet& to, std::uint64_t& to_counter, const CaptureNet& from, std::uint64_t from_counter) {
    // Networks of different kinds share no state. After this check the get_if on from cannot
    // return null, because both hold the same alternative.
    if (to.index() != from.index()) return;
    std::visit(
        [&](auto& net) {
            using Net = std::decay_t<decltype(net)>;
            copy_running(net, *std::get_if<Net>(&from));
        },
        to);
    // Only a WaveNet uses the model's sample counter, so the other kinds leave it as it is.
    if (std::holds_alternative<WaveNet>(to)) to_counter = from_counter;
}

}  // namespace

float capture_step(CaptureModel& model, float x) {
    // A WaveNet step also advances the model's sample counter and uses head_scale; LSTM and Linear
    // keep all their state inside the network.
    if (WaveNet* w = std::get_if<WaveNet>(&model.network)) {
        return wavenet_run(*w, model.sample_counter, model.head_scale, x);
    }
    if (Lstm* l = std::get_if<Lstm>(&model.network)) return lstm_step(*l, x);
    // Neither WaveNet nor Lstm leaves LinearNet, the variant's last alternative.
    return linear_step(*std::get_if<LinearNet>(&model.network), x);
}

void capture_run_block(CaptureModel& model, const float* x, float* y, std::size_t n) {
    if (WaveNet* w = std::get_if<WaveNet>(&model.network)) {
        return wavenet_run_block(*w, model.sample_counter, model.head_scale, x, y, n);
    }
    // Each x[i] is read before y[i] is written, so x and y may alias.
    for (std::size_t i = 0; i < n; ++i) y[i] = capture_step(model, x[i]);
}

void reset_capture_state(CaptureModel& model) {
    if (!model.warmed) return;
    copy_running(model.network, model.sample_counter, model.warmed->network, model.warmed->sample_counter);
}

void copy_capture_state(CaptureModel& to, const CaptureModel& from) {
    copy_running(to.network, to.sample_counter, from.network, from.sample_counter);
}

}  // namespace korvane::mosaic
