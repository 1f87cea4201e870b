#include <gtest/gtest.h>

#include <cmath>

#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/nets/test_captures.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::mosaic {
namespace {

TEST(CaptureRealtime, StepsResetsAndCopiesNeitherAllocateNorLock) {
    for (const char* name : {"gated_larger", "lstm1x8", "linear_bias"}) {
        SCOPED_TRACE(name);
        const testing::Reference ref = testing::python_reference(name);
        CaptureModel model = testing::read_ok(ref.capture);
        CaptureModel other = testing::read_ok(ref.capture);
        float sum = 0;
        korvane::testing::RealtimeCounter counter;
        for (int i = 0; i < 100000; ++i) {
            sum += capture_step(model, ref.input[static_cast<std::size_t>(i) % ref.input.size()]);
            if (i % 1000 == 999) reset_capture_state(model);
            if (i % 1000 == 499) copy_capture_state(other, model);
        }
        EXPECT_EQ(counter.counts().allocations, 0);
        EXPECT_EQ(counter.counts().frees, 0);
        EXPECT_EQ(counter.counts().locks, 0);
        EXPECT_TRUE(std::isfinite(sum));
    }
}

}  // namespace
}  // namespace korvane::mosaic
