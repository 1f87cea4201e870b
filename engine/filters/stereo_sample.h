#pragma once

namespace korvane::dsp {

// One frame of a stereo signal.
struct StereoSample {
    float left = 0.0f;
    float right = 0.0f;
};

}  // namespace korvane::dsp
