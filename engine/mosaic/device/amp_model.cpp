/*
 * Turns a rig into playable parts: the cabinet response at the host rate, the target audio, and an
 * AmpModel. The model's two chains run the capture or learned network at its own rate, each with a
 * cabinet for that rate, plus resamplers when the rates differ. Each model path checks rates and
 * budgets first and returns null on any failure, which build_rig keeps as a runtime without a
 * model.
 */
#include "engine/mosaic/device/amp_model.h"

#include <cmath>
#include <utility>

#include "engine/mosaic/chain/cabinet_design.h"
#include "engine/mosaic/learned.h"
#include "engine/mosaic/nets/nam_reader.h"
#include "engine/mosaic/neural/learned_net.h"

namespace korvane::mosaic {
namespace {

void add_resamplers(AmpModel& model, float host_rate, float model_rate) {
    // Rates within 0.5 Hz count as equal; written negated so a NaN rate also skips the resamplers.
    if (!(std::fabs(host_rate - model_rate) > 0.5f)) return;
    ResamplerPair pair = make_resampler_pair(host_rate, model_rate);
    // One pair is designed once and copied for both channels.
    model.resamplers.emplace(std::array<ResamplerPair, 2>{pair, pair});
}

void give_cabinet(AmpModel& model, float rate, const CabinetResponse& cabinet) {
    for (RigChain& chain : model.chains) {
        // Each chain is made anew at the model's rate, so any earlier state is dropped before the
        // taps go in.
        chain = new_rig_chain(rate);
        reserve_cab_buffers(chain, cabinet.taps.size());
        install_cabinet_taps(chain.cabinet, cabinet);
    }
}

std::unique_ptr<AmpModel> capture_model(const Rig& rig, const Capture& capture, float host_rate) {
    const double r = capture.sample_rate;
    // Negated so a NaN rate fails as well as one out of range.
    if (!(r >= lowest_capture_rate && r <= highest_capture_rate)) return nullptr;
    if (r / static_cast<double>(host_rate) > max_model_ratio) return nullptr;
    Result<CaptureModel> read = read_nam_capture(capture);
    if (!read) return nullptr;
    CaptureModel& net = read.value();
    const float rate = net.sample_rate;
    auto model = std::make_unique<AmpModel>();
    give_cabinet(*model, rate,
                 cabinet_response(cab_fft_setup(rig.cab_db, rate, cabinet_tap_count(rate, rig.instrument))));
    // Left gets an independent copy and right the original, so the channels keep separate counters
    // and warmed state.
    model->chains[0].capture = clone_capture_model(net);
    model->chains[1].capture = std::move(net);
    add_resamplers(*model, host_rate, rate);
    return model;
}

std::unique_ptr<AmpModel> learned_model(const Learned& learned, float host_rate) {
    if (!(learned_rate / host_rate <= max_model_ratio)) return nullptr;
    std::optional<CheckedLearned> checked = check_learned(learned);
    if (!checked || !learned_fits_chain(checked->arch, checked->solo)) return nullptr;
    const std::size_t own = network_value_count(checked->arch);
    // Weights past the network's own values are the cabinet taps; this path does not use the rig's
    // cab_db curve.
    std::vector<float> taps(checked->weights.begin() + static_cast<std::ptrdiff_t>(own), checked->weights.end());
    auto model = std::make_unique<AmpModel>();
    give_cabinet(*model, learned_rate, cabinet_response(std::move(taps)));
    model->chains[0].learned = build_learned_net(*checked);
    // The right chain is assigned from the left's network rather than built a second time.
    model->chains[1].learned = model->chains[0].learned;
    add_resamplers(*model, host_rate, learned_rate);
    return model;
}

}  // namespace

CaptureModel clone_capture_model(const CaptureModel& m) {
    CaptureModel c;
    c.network = m.network;
    c.sample_counter = m.sample_counter;
    c.warm_up_length = m.warm_up_length;
    c.head_scale = m.head_scale;
    // Warmed state is copied only when present; otherwise the copy starts without it.
    if (m.warmed) c.warmed = std::make_unique<const WarmedCapture>(*m.warmed);
    c.sample_rate = m.sample_rate;
    return c;
}

bool learned_fits_chain(const Arch& arch, bool solo) {
    return arch.inputs <= (solo ? 1u : 2u) && learned_ring_bytes(arch) <= capture_ring_limit_bytes &&
           learned_warm_up_multiply_adds(arch) <= capture_warm_up_limit;
}

std::unique_ptr<AmpModel> load_amp_model(const Rig& rig, float rate) {
    if (rig.nam) return capture_model(rig, *rig.nam, rate);
    if (rig.learned) return learned_model(*rig.learned, rate);
    return nullptr;
}

RigRuntime build_rig(Rig rig, float rate) {
    RigRuntime runtime;
    runtime.cabinet = cabinet_response(cab_fft_setup(rig.cab_db, rate, cabinet_tap_count(rate, rig.instrument)));
    if (rig.target) runtime.target = find_target_audio(*rig.target);
    runtime.model = load_amp_model(rig, rate);
    runtime.rig = std::move(rig);
    return runtime;
}

}  // namespace korvane::mosaic
