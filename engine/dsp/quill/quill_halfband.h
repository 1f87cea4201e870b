#pragma once
// The 63-tap Kaiser halfband low-pass and the two-to-one decimator the Quill
// runs it in.
#include <array>
#include <cstddef>

namespace korvane::dsp {

// The odd-offset coefficients 1, 3, ..., 31 (either side of a centre of 0.5).
using HalfbandKernel = std::array<float, 16>;

HalfbandKernel design_quill_halfband();

class HalfbandDecimator {
public:
    static constexpr std::size_t kWindow = 65;

    explicit HalfbandDecimator(const HalfbandKernel& kernel) : kernel_(kernel) {}

    // Two input samples in, one output sample out.
    float push(float first, float second) {
        write(first);
        write(second);
        const float* x = history_.data() + position_;
        float sum = 0.5f * x[32];
        for (std::size_t k = 0; k < kernel_.size(); ++k) sum += kernel_[k] * (x[31 - 2 * k] + x[33 + 2 * k]);
        return sum;
    }

    void clear() {
        history_.fill(0.0f);
        position_ = 0;
    }

private:
    void write(float x) {
        history_[position_] = x;
        history_[position_ + kWindow] = x;
        position_ = position_ + 1 == kWindow ? 0 : position_ + 1;
    }

    HalfbandKernel kernel_;
    std::array<float, 2 * kWindow> history_{};
    std::size_t position_ = 0;
};

}  // namespace korvane::dsp
