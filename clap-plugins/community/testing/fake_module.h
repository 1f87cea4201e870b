#pragma once
// A configurable community module for tests: one per process, driven by the
// settings below, counting what the framework asks of it.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "clap-plugins/community/community_abi.h"

namespace korvane::testing {

struct FakeModule {
    std::string desc = R"({"abi":1,"name":"Fake","kind":"effect","latency":3,"params":[)"
                       R"({"name":"gain","min":0,"max":2,"default":1,"unit":"","help":"output gain"}]})";
    bool create_fails = false;
    bool prepare_fails = false;
    bool describe_fails = false;
    long long reported_len = -1;  // when not negative, out_len reports this
    int process_fails_at_call = -1;
    int set_param_fails_at_call = -1;
    std::vector<std::pair<std::string, std::string>> assets;
    std::size_t asset_count = 0;  // when non-zero: that many generated files
    // Default: out = in * value of parameter 0.
    std::function<void(float*, float*, int)> process;
    // Called first in every routine the audio thread enters (set_param, midi, process, reset).
    std::function<void()> on_audio_call;

    int creates = 0, destroys = 0, prepares = 0, describes = 0, process_calls = 0, set_param_calls = 0;
    int asset_calls = 0;
    std::vector<int> chunks;
    std::vector<std::pair<int, float>> set_params;
    std::vector<std::vector<std::uint32_t>> midi;
    float last_rate = 0.0f;
    int last_max_frames = 0;
    float gain = 1.0f;
};

FakeModule& fake();
const CommunityAbi* fake_abi();

}  // namespace korvane::testing
