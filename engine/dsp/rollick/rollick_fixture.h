#pragma once
// Drum sampler tests: kits whose samples hold a constant level per mic, layer
// and round robin (so the output tells which played), a device loaded with
// one, and runs of blocks with notes at absolute frames.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/device/device_options.h"
#include "engine/dsp/rollick/loader_fixture.h"
#include "engine/dsp/rollick/pack_install.h"
#include "engine/dsp/rollick/rollick_device.h"
#include "engine/dsp/rollick/scoped_env.h"
#include "engine/dsp/rollick/test_folder.h"
#include "engine/platform/files.h"
#include "engine/testing/note_stream.h"
#include "host/wav/wav.h"

namespace korvane::rollick::testing {

inline constexpr float kRate = 48000.0f;
// The kit output level at its default of -3 dB.
inline const float kDefaultOutput = std::pow(10.0f, -3.0f / 20.0f);

// A 32-bit float WAV holding `left` (and `right`, for a stereo file) throughout.
inline void write_level(const std::filesystem::path& file, float left, std::optional<float> right = std::nullopt,
                        std::size_t frames = 4800, double rate = kRate) {
    host::Audio audio;
    audio.sample_rate = rate;
    audio.channels.emplace_back(frames, left);
    if (right) audio.channels.emplace_back(frames, *right);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(host::write_wav_float(file.string(), audio), "");
}

// value(frame) for each frame.
template <class Shape>
void write_shape(const std::filesystem::path& file, std::size_t frames, Shape value, double rate = kRate) {
    host::Audio audio;
    audio.sample_rate = rate;
    audio.channels.emplace_back(frames);
    for (std::size_t k = 0; k < frames; ++k) audio.channels[0][k] = value(k);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(host::write_wav_float(file.string(), audio), "");
}

// The folder as a JSON string's body: Windows paths hold backslashes.
inline std::string json_path(const std::filesystem::path& folder) {
    std::string out;
    for (const char c : platform::path_utf8(folder)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

inline std::string kit_state(const std::filesystem::path& folder, const std::string& more = "") {
    return R"({"kit":")" + json_path(folder) + "\"" + (more.empty() ? "" : "," + more) + "}";
}

struct Played {
    std::vector<float> left, right;
};

// The kits folder and the pack server are local to the test: no network.
class RollickTest : public ::testing::Test {
protected:
    RollickTest()
        : kits_env_("KORVANE_KITS_DIR", (folder_ / "kits").string()),
          packs_env_("KORVANE_PACKS_URL", std::string("https://127.0.0.1:9/")) {
        std::filesystem::create_directories(folder_ / "kits");
        PackInstallTestHooks hooks;
        hooks.refuse_install_thread = true;
        set_pack_install_test_hooks(hooks);
    }
    ~RollickTest() override { set_pack_install_test_hooks({}); }

    std::filesystem::path kit(const std::string& name, const std::string& json) {
        const std::filesystem::path at = folder_ / name;
        folder_.write(name + "/kit.json", json);
        return at;
    }

    // Prepared at 48 kHz, the options applied, the state set and its kit waited for.
    std::unique_ptr<RollickSampler> device(std::optional<std::string> state, const Options& changes = {},
                                           std::size_t max_block = 1024, float rate = kRate) {
        auto d = std::make_unique<RollickSampler>();
        d->prepare(rate, max_block);
        d->set_text(state);
        Options options = default_options("rollick");
        for (const auto& [name, value] : changes) options[name] = value;
        d->apply_options(options);
        d->pick_up_kit(kLoadWaitSeconds);
        return d;
    }

    // Blocks of `block` frames; notes at absolute frames.
    static Played play(RollickSampler& d, std::size_t frames, std::vector<korvane::testing::TimedNote> notes = {},
                       std::size_t block = 1024, float rate = kRate) {
        Played out{std::vector<float>(frames), std::vector<float>(frames)};
        std::vector<NoteEvent> events;
        std::size_t next = 0;
        for (std::size_t pos = 0; pos < frames; pos += block) {
            const std::size_t n = std::min(block, frames - pos);
            events.clear();
            for (; next < notes.size() && notes[next].frame < pos + n; ++next) {
                NoteEvent e = notes[next].event;
                e.frame = static_cast<std::uint32_t>(notes[next].frame - pos);
                events.push_back(e);
            }
            ProcessContext context;
            context.events = events;
            context.sample_rate = rate;
            context.sample_position = pos;
            d.process(std::span<float>(out.left.data() + pos, n), std::span<float>(out.right.data() + pos, n), context);
        }
        return out;
    }

    static korvane::testing::TimedNote hit(std::uint64_t frame, std::uint8_t note, std::uint8_t velocity = 127) {
        return {frame, korvane::testing::note_on(note, velocity)};
    }
    static korvane::testing::TimedNote release(std::uint64_t frame, std::uint8_t note) {
        return {frame, korvane::testing::note_off(note)};
    }
    static korvane::testing::TimedNote control(std::uint64_t frame, std::uint8_t number) {
        return {frame, korvane::testing::controller(number, 0)};
    }

    TestFolder folder_;

private:
    ScopedEnv kits_env_;
    ScopedEnv packs_env_;
};

// One pad on `note` with one layer and one round robin reading `file` on mic "main".
inline std::string one_pad_kit(int note, const std::string& file, const std::string& pad_extra = "") {
    return R"({"pads":[{"note":)" + std::to_string(note) + pad_extra +
           R"(,"layers":[{"vel":[1,127],"rr":[{"files":{"main":")" + file + R"("}}]}]}]})";
}

}  // namespace korvane::rollick::testing
