#pragma once
// Kit folders with sample files written by testdata/kit_fixture.py, a gate
// that holds chosen decodes until a test lets them go, and synchronous loads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dsp/rollick/kit_loader.h"
#include "engine/dsp/rollick/test_folder.h"
#include "engine/testing/eventually.h"
#include "engine/testing/python_script.h"

namespace korvane::rollick::testing {

// "NAME:RATE:CHANNELS:FRAMES" files into folder.
inline void write_wavs(const std::filesystem::path& folder, const std::vector<std::string>& specs) {
    std::filesystem::create_directories(folder);
    std::string args = "testdata/kit_fixture.py write '" + folder.string() + "'";
    for (const std::string& s : specs) args += " '" + s + "'";
    korvane::testing::run_python(args);
}

// Bytes a decoded sample holds: 2 per 16-bit value, 4 per block scale of 256 frames.
inline std::uint64_t pcm_bytes(std::uint64_t frames, std::uint64_t channels) {
    return channels * (2 * frames + 4 * ((frames + 255) / 256));
}

// Holds every decode whose path contains `match` until released.
class DecodeGate {
public:
    explicit DecodeGate(std::string match) : match_(std::move(match)) {}

    void enter(const std::filesystem::path& path) {
        if (path.string().find(match_) == std::string::npos) return;
        std::unique_lock hold(lock_);
        ++held_;
        changed_.notify_all();
        changed_.wait(hold, [&] { return open_; });
    }
    // Waits until a decode is held; false after a generous bound without one.
    bool wait_until_held() {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, korvane::testing::kGenerousWait, [&] { return held_ > 0; });
    }
    void release() {
        std::lock_guard hold(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::string match_;
    std::mutex lock_;
    std::condition_variable changed_;
    int held_ = 0;
    bool open_ = false;
};

// Installs test hooks for the life of the object and lets held decodes go at its end.
class HookScope {
public:
    explicit HookScope(KitLoaderTestHooks hooks) { set_kit_loader_test_hooks(std::move(hooks)); }
    explicit HookScope(const std::shared_ptr<DecodeGate>& gate) : gate_(gate) {
        KitLoaderTestHooks hooks;
        hooks.samples.before_decode = [gate](const std::filesystem::path& p) { gate->enter(p); };
        set_kit_loader_test_hooks(std::move(hooks));
    }
    ~HookScope() {
        set_kit_loader_test_hooks({});
        if (gate_) gate_->release();
    }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

private:
    std::shared_ptr<DecodeGate> gate_;
};

inline KitLoadRequest request_for(const std::filesystem::path& folder, double rate = 48000.0) {
    KitLoadRequest r;
    r.folder = folder;
    r.sample_rate = rate;
    return r;
}

// Seconds a test waits for a load to end: only a load that never ends fails.
inline constexpr std::uint64_t kLoadWaitSeconds = korvane::testing::kGenerousWait.count();

// Starts the load and waits a generous bound for its end.
inline KitLoadStatus load_now(const KitLoadRequest& request, const std::shared_ptr<KitHandoff>& handoff = nullptr) {
    const std::uint64_t key = kit_request_key(request);
    if (handoff) handoff->want(key);
    const KitLoadStatus started = start_kit_loader(request, handoff);
    if (started.state != KitLoadStatus::State::loading) return started;
    return wait_for_kit(key, kLoadWaitSeconds, 0);
}

// A kit.json with one pad per file on notes from 36, one microphone "main".
inline std::string one_pad_per_file(const std::vector<std::string>& files) {
    std::string pads;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!pads.empty()) pads += ",";
        pads += R"({"note":)" + std::to_string(36 + i) + R"(,"layers":[{"vel":[1,127],"rr":[{"files":{"main":")" +
                files[i] + R"("}}]}]})";
    }
    return R"({"pads":[)" + pads + "]}";
}

}  // namespace korvane::rollick::testing
