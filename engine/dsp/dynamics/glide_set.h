#pragma once
#include <array>
#include <cmath>
#include <cstddef>

#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// The glides of one device. The first apply after a prepare takes effect at
// once, later ones glide, so a device never sweeps in from the values it
// was created with.
template <std::size_t N>
class GlideSet {
public:
    explicit GlideSet(const std::array<float, N>& initial) {
        for (std::size_t i = 0; i < N; ++i) glides_[i].now = glides_[i].target = initial[i];
    }

    // Every glide reaches 1 - 1/e of a change after `seconds`.
    void prepare(float seconds, float sample_rate) {
        const float coeff = 1.0f - std::exp(-1.0f / (seconds * sample_rate));
        for (Glide& g : glides_) g.coeff = coeff;
        settled_ = false;
    }
    void set_target(std::size_t i, float target) { glides_[i].target = target; }
    // Closes an apply.
    void settle_first_apply() {
        if (settled_) return;
        snap();
        settled_ = true;
    }
    // Every glide on its target, as the first apply leaves them (a reset).
    void snap() {
        for (Glide& g : glides_) g.now = g.target;
    }
    void step() {
        for (Glide& g : glides_) g.step();
    }
    float operator[](std::size_t i) const { return glides_[i].now; }

private:
    std::array<Glide, N> glides_;
    bool settled_ = false;
};

}  // namespace korvane::dsp
