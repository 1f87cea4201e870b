/*
 * Applies a list of sample assignments to a copy of a kit description. Each assignment finds or
 * makes the pad for its note and builds one round robin holding the file under a kit microphone.
 * By its mode, it then appends that round robin to a layer, replaces a layer's round robins,
 * carves a new velocity layer out of the existing ones, or replaces every layer with one
 * full-range layer. Pads stay sorted by note and layers by their lowest velocity, and
 * normalisation runs once at the end.
 */
#include "engine/dsp/rollick/kit_build.h"

#include <algorithm>
#include <cstddef>

namespace korvane::rollick {
namespace {

constexpr std::array<std::uint8_t, 2> kFullRange{1, 127};

LayerDef single_layer(std::array<std::uint8_t, 2> vel, const RrDef& rr) {
    LayerDef layer;
    layer.vel = vel;
    layer.rr.push_back(rr);
    return layer;
}

// Without a velocity range the new layer takes 100-127. Otherwise both ends are clamped to 1-127
// and put in order, so {0, 200} becomes 1-127 and {70, 40} becomes 40-70.
std::array<std::uint8_t, 2> add_layer_range(const Assign& a) {
    if (!a.vel) return {100, 127};
    std::array<std::uint8_t, 2> v = *a.vel;
    for (std::uint8_t& end : v) end = std::clamp<std::uint8_t>(end, 1, 127);
    if (v[1] < v[0]) std::swap(v[0], v[1]);
    return v;
}

// Existing layers keep only their velocities outside the range; the new layer
// takes the range.
void add_layer(PadDef& pad, std::array<std::uint8_t, 2> range, const RrDef& rr) {
    std::vector<LayerDef> layers;
    for (LayerDef& layer : pad.layers) {
        const int lo = layer.vel[0], hi = layer.vel[1];
        // Layers that do not meet the range are kept whole.
        if (hi < range[0] || lo > range[1]) {
            layers.push_back(std::move(layer));
            continue;
        }
        // The part below is copied before the part above is moved out of the layer, so a layer
        // spanning the range yields both parts. Example: soft 1-63 and hard 64-127 with range
        // 40-70 give 1-39, 40-70 and 71-127.
        if (lo < range[0]) {
            LayerDef below = layer;
            below.vel = {static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(range[0] - 1)};
            layers.push_back(std::move(below));
        }
        if (hi > range[1]) {
            LayerDef above = std::move(layer);
            above.vel = {static_cast<std::uint8_t>(range[1] + 1), static_cast<std::uint8_t>(hi)};
            layers.push_back(std::move(above));
        }
    }
    layers.push_back(single_layer(range, rr));
    // Stable, so layers with the same low end keep their order.
    std::stable_sort(layers.begin(), layers.end(),
                     [](const LayerDef& x, const LayerDef& y) { return x.vel[0] < y.vel[0]; });
    pad.layers = std::move(layers);
}

void apply(KitManifest& kit, const Assign& a) {
    // The mic must match a kit mic exactly, case included; otherwise the first is used, which
    // build_kit supplies when the list is empty.
    const std::string& mic =
        a.mic && std::find(kit.mics.begin(), kit.mics.end(), *a.mic) != kit.mics.end() ? *a.mic : kit.mics.front();
    RrDef rr;
    rr.files[mic] = a.file;

    auto has_note = [&](const PadDef& p) { return p.note == a.note; };
    if (std::find_if(kit.pads.begin(), kit.pads.end(), has_note) == kit.pads.end()) {
        PadDef pad;
        pad.note = a.note;
        pad.name = a.name ? *a.name : sample_stem(a.file);
        pad.group = "perc";
        kit.pads.push_back(std::move(pad));
        // The sort moves pads, so the pad is looked up again below instead of keeping a reference.
        std::stable_sort(kit.pads.begin(), kit.pads.end(),
                         [](const PadDef& x, const PadDef& y) { return x.note < y.note; });
    }
    PadDef& pad = *std::find_if(kit.pads.begin(), kit.pads.end(), has_note);
    if (a.name) pad.name = *a.name;

    // Without a layer index the last layer is meant; an empty pad gives index 0, which does not
    // exist.
    const std::uint64_t index = a.layer ? *a.layer : (pad.layers.empty() ? 0 : pad.layers.size() - 1);
    const bool layer_exists = index < pad.layers.size();
    // rr appends and layer replaces the round robins, but only on an existing layer; add_layer
    // ignores the index.
    if (a.mode == "rr" && layer_exists) {
        pad.layers[index].rr.push_back(std::move(rr));
    } else if (a.mode == "layer" && layer_exists) {
        pad.layers[index].rr.assign(1, std::move(rr));
    } else if (a.mode == "add_layer") {
        add_layer(pad, add_layer_range(a), rr);
    } else {
        // Any other mode, including "Replace" in another case, and rr or layer on a missing layer,
        // end here. The pad takes the file's stem only for a true replace without a given name, so
        // layer 5 on a two-layer pad keeps its name.
        pad.layers.assign(1, single_layer(kFullRange, rr));
        if (a.mode != "rr" && a.mode != "layer" && !a.name) pad.name = sample_stem(a.file);
    }
}

}  // namespace

std::string sample_stem(std::string_view file) {
    std::string_view last;
    std::size_t at = 0;
    // at steps one past each separator, so <= lets the part after the last separator be read.
    // Empty parts and "." are skipped, so "hat/" gives hat and "x/./clap.aif" gives clap.aif.
    while (at <= file.size()) {
        const std::size_t end = std::min(file.find_first_of("/\\", at), file.size());
        const std::string_view part = file.substr(at, end - at);
        if (!part.empty() && part != ".") last = part;
        at = end + 1;
    }
    if (last.empty() || last == "..") return "Sample";
    const std::size_t dot = last.rfind('.');
    // A name whose last dot is its first character is kept whole, so ".wav" stays ".wav", while
    // "a." loses just the dot.
    if (dot == std::string_view::npos || dot == 0) return std::string(last);
    return std::string(last.substr(0, dot));
}

KitManifest build_kit(const KitManifest& kit, const std::vector<Assign>& assigns) {
    KitManifest out = kit;
    // An empty mic list gets the defaults before any assignment needs a first mic.
    if (out.mics.empty()) out.mics = default_mics();
    for (const Assign& a : assigns) apply(out, a);
    normalize_kit_manifest(out);
    return out;
}

}  // namespace korvane::rollick
