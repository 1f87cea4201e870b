/*
 * Keeps one process-wide map from section name to an immutable TargetAudio, guarded by a single
 * mutex. Registration checks and measures the samples before taking the lock, then publishes a
 * shared pointer. A lookup hands out another reference to that same object, so a replaced section
 * stays alive for anyone still holding the old pointer.
 */
#include "engine/mosaic/device/target_store.h"

#include <cmath>
#include <functional>
#include <map>
#include <mutex>

namespace korvane::mosaic {
namespace {

struct TargetStore {
    std::mutex lock;
    // The transparent std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, std::shared_ptr<const TargetAudio>, std::less<>> sections;
};

TargetStore& store() {
    // A function-local static is built on first use, and C++ makes that initialization
    // thread-safe.
    static TargetStore s;
    return s;
}

}  // namespace

std::shared_ptr<const TargetAudio> find_target_audio(std::string_view name) {
    TargetStore& s = store();
    std::lock_guard held(s.lock);
    const auto it = s.sections.find(name);
    return it == s.sections.end() ? nullptr : it->second;
}

Result<void> register_target_audio(std::string name, std::vector<float> samples) {
    double sum = 0.0;
    for (float x : samples) {
        if (!std::isfinite(x))
            return Error{"the target section '" + name + "' holds a sample that is not a finite number"};
        sum += static_cast<double>(x) * x;
    }
    auto section = std::make_shared<TargetAudio>();
    // RMS is the square root of the mean square: {3, -4} gives sqrt(25 / 2) ≈ 3.54. An empty
    // section gives 0 rather than dividing by zero.
    section->rms = samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
    section->samples = std::move(samples);
    TargetStore& s = store();
    std::lock_guard held(s.lock);
    // An existing name is replaced, while earlier lookups keep their old data.
    s.sections.insert_or_assign(std::move(name), std::move(section));
    return {};
}

}  // namespace korvane::mosaic
