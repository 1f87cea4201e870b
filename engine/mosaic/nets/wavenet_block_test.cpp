#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/nets/test_captures.h"
#include "engine/mosaic/nets/wavenet_block.h"

namespace korvane::mosaic {
namespace {

// The references' input four times over, long enough to cross many blocks.
std::vector<float> long_input(const std::vector<float>& input) {
    std::vector<float> x;
    for (int repeat = 0; repeat < 4; ++repeat)
        for (float v : input) x.push_back(v * (1.0f + 0.1f * static_cast<float>(repeat)));
    return x;
}

// Layer by layer over blocks of any length must give the per-sample outputs
// bit for bit, leave the same state behind, and survive a reset and a state copy.
TEST(WaveNetBlocks, EqualSampleBySampleBitForBit) {
    const char* cases[] = {"k2d3", "standard", "gated_smaller", "gated_larger", "channels10", "channels16"};
    const std::vector<std::vector<std::size_t>> splits = {{7, 64, 1, 130}, {64}, {1000}, {3, 200, 33}};
    for (const char* name : cases) {
        const testing::Reference ref = testing::python_reference(name);
        const std::vector<float> x = long_input(ref.input);
        CaptureModel by_sample = testing::read_ok(ref.capture);
        std::vector<float> expected;
        for (float v : x) expected.push_back(capture_step(by_sample, v));
        for (const std::vector<std::size_t>& split : splits) {
            SCOPED_TRACE(std::string(name) + ", first block " + std::to_string(split[0]));
            CaptureModel by_block = testing::read_ok(ref.capture);
            std::vector<float> got(x.size());
            for (std::size_t at = 0, s = 0; at < x.size(); ++s) {
                const std::size_t n = std::min(split[s % split.size()], x.size() - at);
                capture_run_block(by_block, &x[at], &got[at], n);
                at += n;
            }
            for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "sample " << i;
            EXPECT_EQ(by_block.sample_counter, by_sample.sample_counter);
            // The same state carries on alike, in place (x and y one array) and after a copy.
            CaptureModel copy = testing::read_ok(ref.capture);
            copy_capture_state(copy, by_block);
            std::vector<float> tail(ref.input.begin(), ref.input.begin() + 100);
            capture_run_block(by_block, tail.data(), tail.data(), tail.size());
            for (std::size_t i = 0; i < tail.size(); ++i) ASSERT_EQ(tail[i], capture_step(copy, ref.input[i])) << i;
            reset_capture_state(by_block);
            reset_capture_state(copy);
            for (std::size_t i = 0; i < 100; ++i) {
                float y = 0.0f;
                capture_run_block(by_block, &ref.input[i], &y, 1);
                ASSERT_EQ(y, capture_step(copy, ref.input[i])) << "after reset, sample " << i;
            }
        }
    }
}

}  // namespace
}  // namespace korvane::mosaic
