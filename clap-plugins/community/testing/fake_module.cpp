/*
 * Implements the fake module's ABI routines as free functions that all act on the one fake()
 * state. Each routine counts its call, honours the matching failure setting and records its
 * arguments, so a test configures fake() first and inspects it afterwards. The instance handle is
 * the address of a dummy int that no routine reads. Assets come from the explicit list, or from
 * generated names when asset_count is non-zero.
 */
#include "clap-plugins/community/testing/fake_module.h"

#include <algorithm>
#include <cstring>

namespace korvane::testing {
namespace {

// Only its address is used, as a non-null instance handle.
int g_handle_tag = 0;

void* fake_create() {
    FakeModule& f = fake();
    // A failed create returns before counting, so creates and destroys stay equal.
    if (f.create_fails) return nullptr;
    ++f.creates;
    return &g_handle_tag;
}
void fake_destroy(void*) { ++fake().destroys; }
uint32_t fake_prepare(void*, float rate, int32_t max_frames) {
    FakeModule& f = fake();
    ++f.prepares;
    f.last_rate = rate;
    f.last_max_frames = max_frames;
    // Restores the gain that parameter 0 drives, so the default process path starts from unity
    // after every prepare.
    f.gain = 1.0f;  // a fresh instance has its defaults
    return f.prepare_fails ? 1 : 0;
}
uint32_t fake_describe(void*, uint8_t* buffer, uint32_t capacity, uint32_t* out_len) {
    FakeModule& f = fake();
    ++f.describes;
    if (f.describe_fails) return 1;
    // Copies at most capacity bytes. reported_len can make out_len claim more than was copied; for
    // example, 262145 exceeds the 262144-byte capacity.
    const std::size_t n = std::min<std::size_t>(f.desc.size(), capacity);
    std::memcpy(buffer, f.desc.data(), n);
    *out_len = f.reported_len >= 0 ? static_cast<uint32_t>(f.reported_len) : static_cast<uint32_t>(n);
    return 0;
}
void audio_call(FakeModule& f) {
    if (f.on_audio_call) f.on_audio_call();
}

uint32_t fake_set_param(void*, int32_t index, float value) {
    FakeModule& f = fake();
    audio_call(f);
    // The counter is compared before it increments: with set_param_fails_at_call 2, the third call
    // (index 2) fails. A failing call is counted but not recorded, and -1 never matches because
    // counts start at 0.
    if (f.set_param_calls++ == f.set_param_fails_at_call) return 1;
    f.set_params.emplace_back(index, value);
    if (index == 0) f.gain = value;
    return 0;
}
uint32_t fake_midi(void*, uint32_t time, uint32_t status, uint32_t d1, uint32_t d2) {
    audio_call(fake());
    fake().midi.push_back({time, status, d1, d2});
    return 0;
}
uint32_t fake_process(void*, float* left, float* right, int32_t frames) {
    FakeModule& f = fake();
    audio_call(f);
    // Fails on the same counted-call scheme as set_param; a failing call pushes no chunk.
    if (f.process_calls++ == f.process_fails_at_call) return 1;
    f.chunks.push_back(frames);
    if (f.process) {
        f.process(left, right, frames);
    } else {
        for (int i = 0; i < frames; ++i) {
            left[i] *= f.gain;
            right[i] *= f.gain;
        }
    }
    return 0;
}
uint32_t fake_reset(void*) {
    audio_call(fake());
    return 0;
}

// Generated names live in a static vector that grows on demand up to the requested index.
std::vector<std::string>& generated_names() {
    static std::vector<std::string> names;
    return names;
}

uint32_t fake_asset(uint32_t index, const char** name, const uint8_t** data, uint32_t* len) {
    FakeModule& f = fake();
    ++f.asset_calls;
    if (f.asset_count > 0) {
        if (index >= f.asset_count) return 1;
        auto& names = generated_names();
        while (names.size() <= index) names.push_back("file" + std::to_string(names.size()));
        *name = names[index].c_str();
        *data = reinterpret_cast<const uint8_t*>(names[index].data());
        *len = static_cast<uint32_t>(names[index].size());
        return 0;
    }
    // An index past the end returns 1, which ends the listing.
    if (index >= f.assets.size()) return 1;
    *name = f.assets[index].first.c_str();
    *data = reinterpret_cast<const uint8_t*>(f.assets[index].second.data());
    *len = static_cast<uint32_t>(f.assets[index].second.size());
    return 0;
}

// Aggregate initialisation is positional, so this order must match the order of CommunityAbi's
// members.
const CommunityAbi kFakeAbi = {fake_create, fake_destroy,   fake_prepare, fake_describe, fake_set_param,
                               fake_midi,   fake_process,   fake_reset,   fake_asset};

}  // namespace

// A function-local static: one state per process, which tests reset by assigning FakeModule{}.
FakeModule& fake() {
    static FakeModule module;
    return module;
}

const CommunityAbi* fake_abi() { return &kFakeAbi; }

}  // namespace korvane::testing
