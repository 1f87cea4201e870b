#pragma once
// For the chop tests: recordings written as WAV files, state texts, effects
// that only record what they are told, a device driven block by block, and a
// gate that holds a loader before it decodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/chop/chop_device.h"
#include "engine/testing/eventually.h"
#include "host/wav/wav.h"

namespace korvane::dsp::test {

// A folder of its own for each test process, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("chop_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string write_recording(const std::string& path, std::vector<std::vector<float>> channels, double rate) {
    host::Audio audio;
    audio.sample_rate = rate;
    audio.channels = std::move(channels);
    const std::string error = host::write_wav_float(path, audio);
    EXPECT_TRUE(error.empty()) << error;
    return path;
}

// Cut i holds the constant level (i + 1) / 10 for `seconds` each.
inline std::string write_dc_cuts(const std::string& path, std::size_t cuts, double seconds, double rate = 48000.0) {
    std::vector<float> samples;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < cuts; ++i) samples.insert(samples.end(), frames, static_cast<float>(i + 1) / 10.0f);
    return write_recording(path, {samples}, rate);
}

inline std::string write_sine(const std::string& path, double hz, double seconds, double rate = 48000.0) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return write_recording(path, {samples}, rate);
}

struct CutText {
    double s, e;
    const char* extra = "";  // more members, each with a leading comma
};

inline std::string chop_text(const std::string& source, std::initializer_list<CutText> cuts) {
    std::string text = "{\"source\": \"" + source + "\", \"slices\": [";
    bool first = true;
    for (const CutText& c : cuts) {
        if (!first) text += ",";
        first = false;
        text += "{\"s\": " + std::to_string(c.s) + ", \"e\": " + std::to_string(c.e) + c.extra + "}";
    }
    return text + "]}";
}

// The cuts of write_dc_cuts.
inline std::string dc_cut_text(const std::string& source, std::size_t cuts, double seconds) {
    std::string text = "{\"source\": \"" + source + "\", \"slices\": [";
    for (std::size_t i = 0; i < cuts; ++i)
        text += (i ? "," : "") + std::string("[") + std::to_string(static_cast<double>(i) * seconds) + "," +
                std::to_string(static_cast<double>(i + 1) * seconds) + "]";
    return text + "]}";
}

// An effect that keeps the last options it was given and how often.
class OptionsRecorder final : public Device {
public:
    struct Log {
        Options last;
        int applies = 0;
        int processed = 0;
    };
    explicit OptionsRecorder(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void prepare(float, std::size_t) override {}
    void apply_options(const Options& options) override {
        log_->last = options;
        ++log_->applies;
    }
    void process(std::span<float>, std::span<float>, const ProcessContext&) override { ++log_->processed; }
    void reset() override {}

private:
    std::shared_ptr<Log> log_;
};

// The logs of the four effects the last recording device was made with.
struct RecordedEffects {
    std::shared_ptr<OptionsRecorder::Log> ott, compressor, delay, reverb;
};
inline RecordedEffects& recorded_effects() {
    static RecordedEffects effects;
    return effects;
}
inline std::unique_ptr<Device> make_recorder(std::string_view key) {
    auto log = std::make_shared<OptionsRecorder::Log>();
    RecordedEffects& r = recorded_effects();
    (key == "ott" ? r.ott : key == "compressor" ? r.compressor : key == "delay" ? r.delay : r.reverb) = log;
    return std::make_unique<OptionsRecorder>(log);
}

using Changes = std::initializer_list<std::pair<const char*, double>>;

// A chop device at 48 kHz with plain settings (no compressor, no spread,
// unit level, every hit at full velocity) unless changed, run block by block.
class Chop {
public:
    explicit Chop(Changes changes = {}, float rate = 48000.0f, ChopDevice::EffectMaker make = nullptr)
        : device_(make ? std::make_unique<ChopDevice>(make) : std::make_unique<ChopDevice>()) {
        options_ = {{"comp", 0.0}, {"width", 0.0}, {"level_db", 0.0}, {"velocity", 0.0}};
        for (const auto& [name, value] : changes) options_[name] = value;
        device_->prepare(rate, 1024);
        meters_ = device_->meters();
        device_->set_offline(true);  // loads synchronously
        device_->apply_options(options_);
    }

    void set(const char* name, double value) {
        options_[name] = value;
        device_->apply_options(options_);
    }
    void text(const std::string& t) { device_->set_text(t); }

    // One block, appended to the output.
    void block(std::size_t frames, std::initializer_list<NoteEvent> events = {}) {
        std::vector<NoteEvent> list(events);
        context.events = list;
        std::vector<float> l(frames, 0.25f), r(frames, 0.25f);
        device_->process(l, r, context);
        if (context.playing) context.sample_position += frames;
        left_.insert(left_.end(), l.begin(), l.end());
        right_.insert(right_.end(), r.begin(), r.end());
    }
    void blocks(std::size_t frames, std::size_t size) {
        for (std::size_t done = 0; done < frames; done += size) block(std::min(size, frames - done));
    }

    ChopDevice& device() { return *device_; }
    const ChopVoice& voice(std::size_t i) const { return device_->voices()[i]; }
    float meter(std::size_t slot) const { return meters_->value(slot); }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    std::size_t sounding() const {
        std::size_t n = 0;
        for (const ChopVoice& v : device_->voices()) n += v.state != ChopVoice::kIdle;
        return n;
    }

    ProcessContext context;

private:
    std::unique_ptr<ChopDevice> device_;
    Options options_;
    std::shared_ptr<DeviceMeters> meters_;
    std::vector<float> left_, right_;
};

inline NoteEvent on(std::uint8_t note, std::uint32_t frame = 0, std::uint8_t velocity = 127) {
    return {frame, 0x90, note, velocity, 3};
}
inline NoteEvent off(std::uint8_t note, std::uint32_t frame = 0) { return {frame, 0x80, note, 0, 3}; }
inline NoteEvent cc(std::uint8_t number, std::uint32_t frame = 0) { return {frame, 0xB0, number, 0, 3}; }

// Polls until the condition holds or a generous bound passes; not a timing test.
using korvane::testing::eventually;

// Holds every decode of one path until opened, so that a test sees a load
// still running by its own doing; counts decodes and waits between loads.
class DecodeWatch {
public:
    explicit DecodeWatch(std::string path) : path_(std::move(path)) {
        set_chop_loader_test_hook([this](std::string_view p, bool decoding) {
            if (p != path_) return;
            std::unique_lock hold(lock_);
            ++(decoding ? decodes_ : waits_);
            changed_.notify_all();
            if (decoding) changed_.wait(hold, [&] { return open_; });
        });
    }
    // The test waits for every load it started before this ends.
    ~DecodeWatch() {
        open();
        set_chop_loader_test_hook({});
    }
    DecodeWatch(const DecodeWatch&) = delete;
    DecodeWatch& operator=(const DecodeWatch&) = delete;

    // False only after a generous bound without the count reached.
    bool wait_for(int DecodeWatch::*count, int at_least) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, korvane::testing::kGenerousWait, [&] { return this->*count >= at_least; });
    }
    void open() {
        std::lock_guard hold(lock_);
        open_ = true;
        changed_.notify_all();
    }
    int decodes() {
        std::lock_guard hold(lock_);
        return decodes_;
    }

    int decodes_ = 0;
    int waits_ = 0;

private:
    std::string path_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace korvane::dsp::test
