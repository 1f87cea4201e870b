/*
 * Runs a community module's C routines as an engine device that owns one module instance at a
 * time. prepare replaces the instance and resets the failure flag. Later routines are forwarded
 * only while that flag is clear, and any non-zero return sets it. process sends the block's
 * three-byte MIDI events first, then the audio in chunks no longer than the prepared size. It
 * zeroes non-finite input, clamps output to [-8, 8] and silences chunks once the module has
 * failed.
 */
#include "clap-plugins/community/community_device.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/device/event_cursor.h"

namespace korvane::community {
namespace {

void silence(float* left, float* right, std::size_t n) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
}

// Branch-free, so that the loops below run in vector registers.
float finite_or_zero(float x) { return std::fabs(x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

// Clamps to [-8, 8], then zeroes non-finite input. NaN fails both comparisons, so clamped stays
// NaN and the final check catches it. Infinity also becomes 0, not ±8. For example, 9.5 gives 8,
// -12 gives -8 and -inf gives 0.
float limited(float x) {
    const float clamped = x < -8.0f ? -8.0f : (8.0f < x ? 8.0f : x);
    return std::fabs(x) <= std::numeric_limits<float>::max() ? clamped : 0.0f;
}

// Applies f to every sample, eight at a time where it can: loops of a fixed
// count vectorise at the optimisation level the plug-in is built with.
template <class F>
void each_sample(float* x, std::size_t n, F f) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k) x[i + k] = f(x[i + k]);
    for (; i < n; ++i) x[i] = f(x[i]);
}

}  // namespace

CommunityDevice::CommunityDevice(const CommunityAbi* abi, const catalogue::BuiltinRow* row, std::uint32_t latency)
    : abi_(abi), row_(row), latency_(latency) {}

CommunityDevice::~CommunityDevice() {
    if (instance_ != nullptr) abi_->destroy(instance_);
}

void CommunityDevice::prepare(float sample_rate, std::size_t max_block) {
    if (instance_ != nullptr) abi_->destroy(instance_);
    instance_ = abi_->create();
    // The block size is kept in [16, 65536]: 0 becomes 16 and 100000 becomes 65536. The same value
    // goes to the module and is the chunk length in process.
    max_frames_ = static_cast<std::uint32_t>(std::clamp<std::size_t>(max_block, 16, 65536));
    // Assigned rather than or-ed, so each prepare clears an earlier failure; a null instance
    // counts as failed.
    failed_ = instance_ == nullptr ||
              abi_->prepare(instance_, sample_rate, static_cast<std::int32_t>(max_frames_)) != 0;
}

void CommunityDevice::apply_options(const Options& options) {
    for (std::size_t i = 0; i < row_->params.size(); ++i) {
        auto it = options.find(row_->params[i].name);
        if (it == options.end()) continue;
        if (instance_ == nullptr || failed_) return;
        if (abi_->set_param(instance_, static_cast<std::int32_t>(i), static_cast<float>(it->second)) != 0) {
            failed_ = true;
            return;
        }
    }
}

bool CommunityDevice::set_param(std::size_t index, double value) {
    if (instance_ != nullptr && !failed_ &&
        abi_->set_param(instance_, static_cast<std::int32_t>(index), static_cast<float>(value)) != 0)
        failed_ = true;
    // Returns true whether the module was reached, skipped or failed, so callers always see the
    // parameter as handled.
    return true;
}

void CommunityDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t n = std::min(left.size(), right.size());
    if (instance_ != nullptr) {
        // A module hears its notes at offsets inside the block, in time order.
        for (EventCursor events(context.events, n); !events.done() && !failed_;) {
            // Offsets are relative to the start of the whole block, not to the chunks below, and
            // every event is sent before any audio.
            const auto offset = static_cast<std::uint32_t>(events.offset());
            const NoteEvent& e = events.take();
            if (e.size != 3) continue;
            if (abi_->midi(instance_, offset, e.status, e.data1, e.data2) != 0) failed_ = true;
        }
    }
    // An unprepared device has max_frames_ of 0, and the floor of 1 keeps the loop advancing. With
    // 100 frames and 16 prepared, the module gets six chunks of 16 and then one of 4.
    const std::size_t chunk_max = std::max<std::size_t>(max_frames_, 1);
    for (std::size_t start = 0; start < n;) {
        const std::size_t len = std::min(n - start, chunk_max);
        float* l = left.data() + start;
        float* r = right.data() + start;
        start += len;
        // A failure in event delivery or in an earlier chunk silences this chunk and every later
        // one.
        if (failed_) {
            silence(l, r, len);
            continue;
        }
        // A module sees no NaN or infinity, so none can settle in its states.
        each_sample(l, len, finite_or_zero);
        each_sample(r, len, finite_or_zero);
        if (instance_ != nullptr && abi_->process(instance_, l, r, static_cast<std::int32_t>(len)) != 0) {
            failed_ = true;
            silence(l, r, len);
            continue;
        }
        each_sample(l, len, limited);
        each_sample(r, len, limited);
    }
}

void CommunityDevice::reset() {
    // Does not clear failed_; only prepare does.
    if (instance_ != nullptr && !failed_ && abi_->reset(instance_) != 0) failed_ = true;
}

}  // namespace korvane::community
