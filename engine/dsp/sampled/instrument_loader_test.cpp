/*
 * Exercises the loader with WAV files, and with FLAC when the tool is present, written into
 * temporary folders. Some tests call build_instrument directly with chosen DecodeSettings and read
 * its BuildStats. Others go through start_instrument_loader and wait_for_instrument, so they share
 * the process-wide table and hooks. LoaderSpy installs hooks for its own scope to count loaders
 * and decodes, and, given a DecodeGate, to hold one file's decode so that a load stays pending.
 * Keys come from folder and rate, so a request repeated within the process meets the earlier
 * result in the table.
 */
#include "engine/dsp/sampled/instrument_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "engine/assets/decode_audio.h"
#include "engine/dsp/rollick/loader_fixture.h"
#include "engine/dsp/sampled/instrument_library.h"
#include "engine/dsp/sampled/instrument_reading.h"
#include "engine/dsp/sampled/test_instruments.h"
#if !defined(_WIN32)
#include "engine/testing/failing_allocations.h"
#include "engine/testing/forked_child.h"
#endif

namespace korvane::sampled {
namespace {

namespace fs = std::filesystem;
using assets::LoadState;
using rollick::testing::DecodeGate;
using testing::TestFolder;
using testing::write_instrument;
using testing::write_level_wav;

// Counts loads started and decodes run, optionally gating decodes, for one scope.
class LoaderSpy {
public:
    // adjust runs only for a loader that actually starts, so loads_ counts loaders, not requests
    // answered from the table; the decoder it installs counts every file decoded.
    explicit LoaderSpy(std::shared_ptr<DecodeGate> gate = nullptr, bool refuse = false) : gate_(std::move(gate)) {
        InstrumentLoaderTestHooks hooks;
        hooks.refuse_loader_thread = refuse;
        hooks.adjust = [this](DecodeSettings& s) {
            ++loads_;
            s.decode = [this](const fs::path& p, double rate) {
                ++decodes_;
                // The tests build gates that name one file and hold its decode until release,
                // which keeps the load pending.
                if (gate_) gate_->enter(p);
                return decode_instrument_sample(p, rate);
            };
        };
        set_instrument_loader_test_hooks(std::move(hooks));
    }
    ~LoaderSpy() {
        // Hooks are cleared before the gate opens, so loads started later use the system settings.
        set_instrument_loader_test_hooks({});
        if (gate_) gate_->release();
    }
    LoaderSpy(const LoaderSpy&) = delete;
    LoaderSpy& operator=(const LoaderSpy&) = delete;

    int loads() const { return loads_; }
    int decodes() const { return decodes_; }

private:
    std::shared_ptr<DecodeGate> gate_;
    std::atomic<int> loads_{0};
    std::atomic<int> decodes_{0};
};

// The slot wants the key before the start, so the table can publish to it. An answer that is not
// pending comes back at once; otherwise the wait is bounded to 60 seconds.
InstrumentLoadStatus load_now(const fs::path& folder, const std::shared_ptr<InstrumentSlot>& slot = nullptr,
                              double rate = 48000.0) {
    const std::uint64_t key = instrument_request_key(folder, rate);
    if (slot) slot->want(key);
    InstrumentLoadStatus s = start_instrument_loader({folder, rate}, slot);
    if (s.state != LoadState::pending) return s;
    return wait_for_instrument(key, 60, 0);
}

// One sustain articulation over the given layers text.
std::string instrument_with(const std::string& layers, const std::string& top = "") {
    // A non-empty top must end with a comma, since it sits just before "articulations".
    return "{" + top + R"("articulations":[{"id":"sus","kind":"sustain","zones":[{"root":60,"layers":[)" + layers +
           "]}]}]}";
}

// Reads the middle frame, away from both ends of the buffer.
float middle(const assets::PcmBuffer& pcm, std::size_t channel = 0) { return pcm.sample(channel, pcm.frames / 2); }

TEST(InstrumentLoader, AWrittenInstrumentLoadsWithEveryLevelInItsPlace) {
    TestFolder dir;
    const fs::path folder = dir / "piano";
    // Without the FLAC tool the room files are WAV, and the exact tolerance applies.
    const bool flac = testing::flac_tool_exists();
    // Layer l, round robin r, output o holds the level 0.1 * (1 + 4l + 2r + o).
    auto level = [](int l, int r, int o) { return 0.1f * static_cast<float>(1 + 4 * l + 2 * r + o) / 2.0f; };
    // The level lambda halves 0.1 × (1 + 4l + 2r + o), so all eight files differ; for example, l
    // 1, r 1 on the room output gives 0.1 × 8 / 2 = 0.4, and l 0, r 0 on close gives 0.05.
    std::string layers;
    for (int l = 0; l < 2; ++l) {
        std::string rr;
        for (int r = 0; r < 2; ++r) {
            const std::string close = "samples/l" + std::to_string(l) + "r" + std::to_string(r) + "c.wav";
            const std::string room =
                "samples/l" + std::to_string(l) + "r" + std::to_string(r) + "r" + (flac ? ".flac" : ".wav");
            write_level_wav(folder / close, 48000, 4800, {level(l, r, 0)});
            if (flac) {
                // Room files are stereo with equal channels, which the loader stores as one
                // channel.
                testing::write_level_flac(folder / room, 48000, 4800, {level(l, r, 1), level(l, r, 1)});
            } else {
                write_level_wav(folder / room, 48000, 4800, {level(l, r, 1), level(l, r, 1)});
            }
            rr += std::string(r ? "," : "") + R"({"files":{"close":")" + close + R"(","room":")" + room + R"("}})";
        }
        layers += std::string(l ? "," : "") + R"({"vel":[)" + (l ? "64,127" : "1,63") + R"(],"rr":[)" + rr + "]}";
    }
    // Two seconds at 44.1 kHz in stereo with different channels, starting one second in.
    write_level_wav(folder / "samples/slow.wav", 44100, 88200, {0.5f, -0.25f});
    // The offset of 44100 frames is one second at the file's own rate.
    layers += R"(,{"vel":[1,127],"rr":[{"files":{"close":"samples/slow.wav"},"offset":44100}]})";
    write_instrument(folder, instrument_with(layers, R"("outputs":["close","room"],)"));

    auto slot = std::make_shared<InstrumentSlot>();
    LoaderSpy spy;
    const InstrumentLoadStatus status = load_now(folder, slot);
    ASSERT_EQ(status.state, LoadState::ready) << status.message;
    EXPECT_EQ(spy.loads(), 1);
    // Nine decodes: 2 layers × 2 round robins × 2 outputs, plus slow.wav once.
    EXPECT_EQ(spy.decodes(), 9);
    const LoadedInstrument& inst = *status.value;
    // The slot got the very instrument the table holds.
    EXPECT_EQ(slot->published(), status.value);
    EXPECT_EQ(inst.key, slot->wanted_key());
    EXPECT_EQ(inst.outputs, 2u);
    const LoadedZone& zone = inst.articulations.at(0).zones.at(0);
    // The two written layers plus the slow layer.
    ASSERT_EQ(zone.layers.size(), 3u);
    auto layer = [&](int lo, int hi) -> const LoadedVelocityLayer& {
        for (const LoadedVelocityLayer& l : zone.layers) {
            if (l.vel_lo == lo && l.vel_hi == hi) return l;
        }
        ADD_FAILURE() << "no layer " << lo << ".." << hi;
        return zone.layers[0];
    };
    // FLAC here holds 16-bit samples, so its level may be off by one step of 1/32767.
    const float tolerance = flac ? 1.0f / 32767 : 1e-6f;
    for (int l = 0; l < 2; ++l) {
        const LoadedVelocityLayer& found = l == 0 ? layer(1, 63) : layer(64, 127);
        ASSERT_EQ(found.samples.size(), 2u);
        for (int r = 0; r < 2; ++r) {
            const LoadedSample& s = found.samples[r];
            ASSERT_TRUE(s.buffers[0] && s.buffers[1]);
            EXPECT_EQ(s.buffers[0]->frames, 4800u);
            EXPECT_EQ(s.buffers[0]->sample_rate, 48000.0f);
            EXPECT_NEAR(middle(*s.buffers[0]), level(l, r, 0), 1e-6f) << l << r;
            EXPECT_NEAR(middle(*s.buffers[1]), level(l, r, 1), tolerance) << l << r;
            // Equal channels are stored once.
            EXPECT_EQ(s.buffers[1]->channels, 1u);
        }
    }
    const LoadedSample& slow = layer(1, 127).samples.at(0);
    ASSERT_TRUE(slow.buffers[0]);
    // slow.wav names only the close output, so the room buffer stays empty.
    EXPECT_FALSE(slow.buffers[1]);
    // 88200 frames at 44100 Hz are two seconds, which is 96000 frames at 48000 Hz.
    EXPECT_EQ(slow.buffers[0]->frames, 96000u);
    EXPECT_EQ(slow.buffers[0]->channels, 2u);
    // The offset of 44100 source frames becomes 48000 frames at the playing rate.
    EXPECT_NEAR(slow.start, 48000.0, 1e-6);
    EXPECT_EQ(slow.end, 96000.0);
    EXPECT_NEAR(middle(*slow.buffers[0], 0), 0.5f, 1e-3f);
    EXPECT_NEAR(middle(*slow.buffers[0], 1), -0.25f, 1e-3f);
}

TEST(InstrumentLoader, EqualPathsDecodeOnceAndAnUndecodableFileDropsOnlyItsSamples) {
    TestFolder dir;
    const fs::path folder = dir / "paths";
    write_level_wav(folder / "samples/a.wav", 48000, 1000, {0.25f});
    // Starts like a WAV header but holds no usable audio.
    dir.write("paths/samples/broken.wav", "RIFF----WAVEnot really");
    // The absolute path of the same file, as a fourth spelling.
    const std::string abs = (folder / "samples/a.wav").string();
    const std::string layers =
        R"({"vel":[1,40],"rr":[{"files":{"main":"samples/a.wav"}},{"files":{"main":"samples\\a.wav"}},)"
        R"({"files":{"main":"./samples//a.wav"}},{"files":{"main":")" +
        abs +
        R"("}}]},)"
        R"({"vel":[41,80],"rr":[{"files":{"main":"samples/broken.wav"}},{"files":{"main":"missing.wav"}}]},)"
        R"({"vel":[81,127],"rr":[{"files":{"main":"samples/broken.wav"}},{"files":{"main":"samples/a.wav"}}]})";
    write_instrument(folder, instrument_with(layers));
    Result<InstrumentManifest> m = read_instrument_json(folder);
    ASSERT_TRUE(m.ok()) << m.error();
    BuildStats stats;
    // Called directly with an arbitrary key, bypassing the table.
    const LoadedInstrument inst = build_instrument(folder, m.value(), 5, 48000.0, system_decode_settings(), &stats);
    // a.wav in four spellings, broken.wav and missing.wav make three files, and only a.wav
    // decodes.
    EXPECT_EQ(stats.files, 3u);
    EXPECT_EQ(stats.decoded, 1u);
    const LoadedZone& z = inst.articulations.at(0).zones.at(0);
    // The 41..80 layer loses both of its samples and is gone, leaving two layers.
    ASSERT_EQ(z.layers.size(), 2u);
    ASSERT_EQ(z.layers[0].samples.size(), 4u);
    // All four spellings share one buffer, decoded once.
    for (const LoadedSample& s : z.layers[0].samples) EXPECT_EQ(s.buffers[0], z.layers[0].samples[0].buffers[0]);
    EXPECT_EQ(z.layers[1].vel_lo, 81);
    // Only the a.wav round robin survives in the 81..127 layer.
    ASSERT_EQ(z.layers[1].samples.size(), 1u);
    EXPECT_EQ(z.layers[1].samples[0].buffers[0], z.layers[0].samples[0].buffers[0]);
    EXPECT_EQ(z.layers[1].serial, 1);
}

TEST(InstrumentLoader, UnusableSampleFilesGetAMessageNamingThemAndTheRestLoads) {
    TestFolder dir;
    const fs::path folder = dir / "hostile";
    // 10,044 bytes each: 5000 frames at 1 Hz and at 8 Hz.
    write_level_wav(folder / "one.wav", 1, 5000, {0.5f}, true);
    write_level_wav(folder / "eight.wav", 8, 5000, {0.5f}, true);
    // 800 frames at 8000 Hz become 4800 at 48000 Hz; this is the one file expected to decode.
    write_level_wav(folder / "phone.wav", 8000, 800, {0.5f}, true);
    // 1.4 million frames at 8 kHz fit the bound; at 1.536 MHz they would not.
    write_level_wav(folder / "long.wav", 8000, 1'400'000, {0.25f}, true);
    // A FIFO, /dev/zero and a directory each fail the regular-file check; mkfifo comes from POSIX.
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    write_level_wav(folder / "huge.wav", 48000, 100, {0.5f}, true);
    // One byte past kMaxSampleFileBytes, which the expected message calls 1 GiB.
    fs::resize_file(folder / "huge.wav", assets::kMaxSampleFileBytes + 1);
    fs::create_directories(folder / "dir.wav");
    auto path = [&](const char* name) { return (folder / name).string(); };
    const struct {
        std::string file;
        double rate;
        std::string message;  // empty: loads
    } cases[] = {
        {path("one.wav"), 48000, "cannot resample " + path("one.wav") + ": its rate of 1 Hz is below 8000 Hz"},
        {path("eight.wav"), 48000, "cannot resample " + path("eight.wav") + ": its rate of 8 Hz is below 8000 Hz"},
        {path("phone.wav"), 48000, ""},
        {path("long.wav"), 1536000,
         "cannot resample " + path("long.wav") + " to 1536000 Hz: more than 268435456 samples"},
        {path("fifo.wav"), 48000, "cannot open " + path("fifo.wav") + ": not a regular file"},
        {"/dev/zero", 48000, "cannot open /dev/zero: not a regular file"},
        {path("huge.wav"), 48000, "cannot open " + path("huge.wav") + ": larger than 1 GiB"},
        {path("dir.wav"), 48000, "cannot open " + path("dir.wav") + ": Is a directory"},
    };
    std::string rr;
    for (const auto& c : cases) {
        const Result<DecodedSample> decoded = decode_instrument_sample(c.file, c.rate);
        if (c.message.empty()) {
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            EXPECT_EQ(decoded.value().file_rate, 8000.0);
            EXPECT_EQ(decoded.value().pcm->frames, 4800u);
            EXPECT_NEAR(middle(*decoded.value().pcm), 0.5f, 1e-3f);
        } else {
            EXPECT_EQ(decoded.ok() ? "" : decoded.error(), c.message);
        }
        // Only the 48000 Hz cases go into the instrument, so long.wav is left out; of those, every
        // file except phone.wav fails to decode.
        if (c.rate == 48000) rr += std::string(rr.empty() ? "" : ",") + R"({"files":{"main":")" + c.file + R"("}})";
    }
    // The whole load ends, with the one usable file in it.
    write_instrument(folder, instrument_with(R"({"vel":[1,127],"rr":[)" + rr + "]}"));
    // Each file that cannot be opened or resampled drops only its own sample, and the load still
    // ends ready.
    const InstrumentLoadStatus status = load_now(folder);
    ASSERT_EQ(status.state, LoadState::ready) << status.message;
    const auto& samples = status.value->articulations.at(0).zones.at(0).layers.at(0).samples;
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].buffers[0]->frames, 4800u);
}

TEST(InstrumentLoader, WorkerCountsFollowTheProcessorsAndFailedWorkersLoseNoFile) {
    TestFolder dir;
    const fs::path folder = dir / "many";
    std::string rr;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "s" + std::to_string(i) + ".wav";
        write_level_wav(folder / name, 48000, 600, {0.01f * static_cast<float>(i + 1)});
        rr += std::string(i ? "," : "") + R"({"files":{"main":")" + name + R"("}})";
    }
    write_instrument(folder, instrument_with(R"({"vel":[1,127],"rr":[)" + rr + "]}"));
    const InstrumentManifest m = read_instrument_json(folder).value();

    struct Case {
        unsigned processors;
        unsigned refused;  // workers that cannot start
        bool throw_on_s3;
        unsigned workers;
    };
    // For example, {4, 3} refuses workers 0 to 2 and starts only worker 3, while {4, 4} starts
    // none, so the calling thread decodes all twelve files.
    const Case cases[] = {{3, 0, false, 3}, {16, 0, false, 4}, {0, 0, false, 4}, {1, 0, false, 1},
                          {4, 3, false, 1}, {4, 4, false, 0},  {2, 0, true, 2}};
    for (const Case& c : cases) {
        DecodeSettings settings = system_decode_settings();
        settings.processors = c.processors;
        // Refuses every worker index below refused.
        settings.start_worker = [&](unsigned w) { return w >= c.refused; };
        std::mutex lock;
        std::set<std::thread::id> threads;
        std::atomic<int> calls{0};
        settings.decode = [&](const fs::path& p, double rate) -> Result<DecodedSample> {
            ++calls;
            {
                std::lock_guard hold(lock);
                threads.insert(std::this_thread::get_id());
            }
            // Simulates memory running out for one file; the other files are still decoded before
            // the build throws.
            if (c.throw_on_s3 && p.filename() == "s3.wav") throw std::bad_alloc();
            return decode_instrument_sample(p, rate);
        };
        BuildStats stats;
        if (c.throw_on_s3) {
            // Memory that did not suffice for one file fails the whole build.
            EXPECT_THROW(build_instrument(folder, m, 1, 48000.0, settings, &stats), std::bad_alloc);
            continue;
        }
        const LoadedInstrument inst = build_instrument(folder, m, 1, 48000.0, settings, &stats);
        EXPECT_EQ(stats.workers, c.workers) << c.processors << "/" << c.refused;
        // Each of the twelve files is decoded exactly once, whichever thread claimed it.
        EXPECT_EQ(calls.load(), 12);
        // The calling thread decodes only what is left after the joins, so the decoding threads
        // number at most the workers started, or one when none started.
        EXPECT_LE(threads.size(), std::max(c.workers, 1u));
        const auto& samples = inst.articulations.at(0).zones.at(0).layers.at(0).samples;
        ASSERT_EQ(samples.size(), 12u);
        // Round robins keep their order: the levels rise.
        for (std::size_t i = 1; i < samples.size(); ++i) {
            EXPECT_GT(middle(*samples[i].buffers[0]), middle(*samples[i - 1].buffers[0]));
        }
    }
    EXPECT_EQ(decode_worker_count(3), 3u);
    EXPECT_EQ(decode_worker_count(16), 4u);
    EXPECT_EQ(decode_worker_count(0), 4u);
}

TEST(InstrumentLoader, AnInstrumentWithoutSamplesBuildsWithItsWorkersIdle) {
    TestFolder dir;
    write_instrument(dir / "silent", R"({"articulations":[{"id":"a","kind":"sustain"}]})");
    DecodeSettings settings = system_decode_settings();
    settings.processors = 2;
    BuildStats stats;
    const LoadedInstrument inst =
        build_instrument(dir / "silent", read_instrument_json(dir / "silent").value(), 9, 44100.0, settings, &stats);
    // Both workers start and exit at once, finding no file to claim.
    EXPECT_EQ(stats.workers, 2u);
    EXPECT_EQ(stats.files, 0u);
    EXPECT_EQ(inst.articulations.size(), 1u);
    EXPECT_TRUE(inst.selectable.empty());
}

std::set<std::string> thread_names() {
    std::set<std::string> names;
    // Linux lists each thread of the process under /proc/self/task, with its name in the comm
    // file.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

TEST(InstrumentLoader, DevicesAskingForOneInstrumentShareOneLoad) {
    TestFolder dir;
    const fs::path folder = dir / "shared";
    write_level_wav(folder / "gate.wav", 48000, 1000, {0.5f});
    write_instrument(folder, instrument_with(R"({"vel":[1,127],"rr":[{"files":{"main":"gate.wav"}}]})"));
    auto gate = std::make_shared<DecodeGate>("gate.wav");
    LoaderSpy spy(gate);
    const std::uint64_t key = instrument_request_key(folder, 48000.0);
    auto first = std::make_shared<InstrumentSlot>();
    auto second = std::make_shared<InstrumentSlot>();
    auto gone = std::make_shared<InstrumentSlot>();
    // Only the first start finds no load and starts a loader; the other two slots join that same
    // pending load as waiters.
    for (const auto& slot : {first, second, gone}) {
        slot->want(key);
        EXPECT_EQ(start_instrument_loader({folder, 48000.0}, slot).state, LoadState::pending);
    }
    // While the decode is held, both the loader thread and a decode worker are alive to be found
    // by name.
    ASSERT_TRUE(gate->wait_until_held());
    const std::set<std::string> names = thread_names();
    EXPECT_TRUE(names.count("sampled-load")) << "no loader thread";
    EXPECT_TRUE(names.count("sampled-decode")) << "no decode worker";
    EXPECT_EQ(instrument_load_status(key).state, LoadState::pending);
    // The 20 ms pass while the gate holds, so the wait ends pending.
    EXPECT_EQ(wait_for_instrument(key, 0, 20'000'000).state, LoadState::pending);
    // A slot dropped before the publish; the two remaining slots still receive the result.
    gone.reset();
    gate->release();
    const InstrumentLoadStatus done = wait_for_instrument(key, 60, 0);
    ASSERT_EQ(done.state, LoadState::ready);
    // One loader and one decode served all three slots.
    EXPECT_EQ(spy.loads(), 1);
    EXPECT_EQ(spy.decodes(), 1);
    EXPECT_EQ(first->published(), done.value);
    EXPECT_EQ(second->published(), done.value);
    // Asked again, it is handed out at once.
    EXPECT_EQ(start_instrument_loader({folder, 48000.4}, nullptr).value, done.value);
    EXPECT_EQ(spy.loads(), 1);
    // A key never requested answers absent without waiting out the five seconds.
    EXPECT_EQ(wait_for_instrument(key + 1, 5, 0).state, LoadState::absent);
}

TEST(InstrumentLoader, ASlotThatMovedOnKeepsWhatItWantsNowAndTheOldResultWaitsInTheTable) {
    TestFolder dir;
    write_level_wav(dir / "a/gate.wav", 48000, 1000, {0.5f});
    write_instrument(dir / "a", instrument_with(R"({"vel":[1,127],"rr":[{"files":{"main":"gate.wav"}}]})"));
    write_instrument(dir / "b", "{}");
    auto gate = std::make_shared<DecodeGate>("gate.wav");
    LoaderSpy spy(gate);
    auto slot = std::make_shared<InstrumentSlot>();
    const std::uint64_t a = instrument_request_key(dir / "a", 48000.0);
    slot->want(a);
    ASSERT_EQ(start_instrument_loader({dir / "a", 48000.0}, slot).state, LoadState::pending);
    ASSERT_TRUE(gate->wait_until_held());
    // The slot now wants b, whose empty manifest loads while a is still held.
    const InstrumentLoadStatus b = load_now(dir / "b", slot);
    ASSERT_EQ(b.state, LoadState::ready);
    EXPECT_EQ(slot->published(), b.value);
    gate->release();
    // a finishes after the slot moved on, so the slot keeps b.
    const InstrumentLoadStatus late = wait_for_instrument(a, 60, 0);
    ASSERT_EQ(late.state, LoadState::ready);
    EXPECT_EQ(slot->published(), b.value);
    // a's result stayed in the table and is handed out without a third loader.
    EXPECT_EQ(start_instrument_loader({dir / "a", 48000.0}, slot).value, late.value);
    EXPECT_EQ(spy.loads(), 2);
}

TEST(InstrumentLoader, FailuresAreKeptForTheirKeyAndTouchNoSlot) {
    TestFolder dir;
    write_instrument(dir / "bad", R"({"articulations":[{"id":"x"}]})");
    const std::string path = (dir / "bad/instrument.json").string();
    LoaderSpy spy;
    auto slot = std::make_shared<InstrumentSlot>();
    // The manifest lacks `kind`, which is a lasting failure.
    const InstrumentLoadStatus failed = load_now(dir / "bad", slot);
    ASSERT_EQ(failed.state, LoadState::failed);
    EXPECT_EQ(failed.message, path + " is not a valid instrument: missing field `kind` at line 1 column 28");
    EXPECT_FALSE(slot->published());
    // The stored failure is returned without starting a new loader.
    const InstrumentLoadStatus again = start_instrument_loader({dir / "bad", 48000.0}, slot);
    EXPECT_EQ(again.state, LoadState::failed);
    EXPECT_EQ(again.message, failed.message);
    EXPECT_EQ(spy.loads(), 1);
    EXPECT_EQ(load_now(dir / "nothing-here").message,
              "cannot read " + (dir / "nothing-here/instrument.json").string() + ": No such file or directory");
    // An edited file is a new request.
    write_instrument(dir / "bad", "{}", 1'800'000'000);
    EXPECT_EQ(load_now(dir / "bad").state, LoadState::ready);
}

TEST(InstrumentLoader, ALoaderThatCannotStartFailsItsKeyAtOnce) {
    TestFolder dir;
    write_instrument(dir / "refused", "{}");
    LoaderSpy spy(nullptr, true);
    const std::uint64_t key = instrument_request_key(dir / "refused", 48000.0);
    // The refusal hook throws where the thread would start, so the key fails before any loader
    // runs.
    const InstrumentLoadStatus s = start_instrument_loader({dir / "refused", 48000.0}, nullptr);
    ASSERT_EQ(s.state, LoadState::failed);
    EXPECT_EQ(s.message, "could not start the instrument loader: Resource temporarily unavailable");
    // The failure is stored, so waiting returns it at once.
    EXPECT_EQ(wait_for_instrument(key, 60, 0).message, s.message);
}

// What was not there this time (the loader's thread, memory for a file)
// fails the load, and the same request loads the instrument whole once it is.
TEST(InstrumentLoader, AThreadThatCannotStartOrMemoryThatRunsOutFailsTheLoadForNow) {
    TestFolder dir;
    write_level_wav(dir / "short/s1.wav", 48000, 4800, {0.2f});
    write_level_wav(dir / "short/s2.wav", 48000, 4800, {0.4f});
    write_instrument(dir / "short", instrument_with(R"({"vel":[1,127],"rr":[{"files":{"close":"s1.wav"}},)"
                                                    R"({"files":{"close":"s2.wav"}}]})",
                                                    R"("outputs":["close"],)"));
    const auto loads_whole = [&] {
        const InstrumentLoadStatus again = load_now(dir / "short");
        ASSERT_EQ(again.state, LoadState::ready) << again.message;
        EXPECT_EQ(again.value->articulations.at(0).zones.at(0).layers.at(0).samples.size(), 2u);
    };
    {
        LoaderSpy spy(nullptr, true);
        EXPECT_EQ(load_now(dir / "short").state, LoadState::failed);
    }
    // With the spy gone, the same request starts a loader again and loads both files.
    loads_whole();
    {
        InstrumentLoaderTestHooks hooks;
        hooks.adjust = [](DecodeSettings& s) {
            s.decode = [](const fs::path& p, double rate) {
                if (p.filename() == "s2.wav") throw std::bad_alloc();
                return decode_instrument_sample(p, rate);
            };
        };
        set_instrument_loader_test_hooks(std::move(hooks));
        // A rate of 96000 gives a key apart from the earlier 48000 loads, so this start is not
        // answered from the table.
        const InstrumentLoadStatus status = load_now(dir / "short", nullptr, 96000.0);
        set_instrument_loader_test_hooks({});
        EXPECT_EQ(status.state, LoadState::failed);
        // The bad_alloc from s2.wav fails the whole build, not just that file's sample.
        EXPECT_EQ(status.message, "cannot load the instrument: not enough memory");
    }
    // With the hooks cleared, the same key is started again and loads whole, since the failure was
    // only for now.
    const InstrumentLoadStatus again = load_now(dir / "short", nullptr, 96000.0);
    ASSERT_EQ(again.state, LoadState::ready) << again.message;
    EXPECT_EQ(again.value->articulations.at(0).zones.at(0).layers.at(0).samples.size(), 2u);
}

#if !defined(_WIN32)
// Memory that runs out anywhere while a load starts, the loader's first reach
// of its own state included, fails that load for now: it is never left
// loading with no loader, which would hold the same request for good. Nothing
// here touches the loader before the children do.
TEST(InstrumentLoader, MemoryThatRunsOutWhileALoadStartsLeavesTheSameRequestToLoadOnceItIsBack) {
    TestFolder dir;
    write_level_wav(dir / "one/s1.wav", 48000, 4800, {0.2f});
    write_instrument(dir / "one", instrument_with(R"({"vel":[1,127],"rr":[{"files":{"close":"s1.wav"}}]})",
                                                  R"("outputs":["close"],)"));
    const auto start_with_failures_from = [&](std::int64_t k) {
        korvane::testing::fail_allocations_from(k);
        try {
            (void)start_instrument_loader({dir / "one", 48000.0}, nullptr);
        } catch (const std::exception&) {
        }
        const std::int64_t asked = korvane::testing::allow_allocations();
        // A loader that met the failing memory fails for now: asked again, the request loads anew.
        InstrumentLoadStatus then = load_now(dir / "one");
        // One retry is allowed, because the first request may still meet a load that the failing
        // memory left to fail.
        if (then.state == LoadState::failed) then = load_now(dir / "one");
        if (then.state != LoadState::ready)
            return "then " + std::to_string(static_cast<int>(then.state)) + ": " + then.message;
        return k == 0 ? std::to_string(asked) : std::string();
    };
    EXPECT_EQ(korvane::testing::run_at_spread_points(start_with_failures_from, 60), "");
}
#endif

TEST(InstrumentLoader, EvictionKeepsTheTwoLatestUnusedResultsAndEverythingStillHeld) {
    TestFolder dir;
    LoaderSpy spy;
    auto key_of = [&](const std::string& name) { return instrument_request_key(dir / name, 48000.0); };
    for (const char* name : {"held", "a", "b", "c", "d", "e"}) write_instrument(dir / name, "{}");
    write_instrument(dir / "broken", "[");
    // Holding this instrument keeps its entry in the table through every eviction below.
    const std::shared_ptr<const LoadedInstrument> held = load_now(dir / "held").value;
    ASSERT_TRUE(held);
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(load_now(dir / name).state, LoadState::ready);
    // Handed out again in the order a, b, c: a is the least recently used.
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(start_instrument_loader({dir / name, 48000.0}, nullptr).state, LoadState::ready);
    }
    // Starting d drops a, the least recent of the three unused results, keeping b and c.
    ASSERT_EQ(load_now(dir / "d").state, LoadState::ready);
    EXPECT_EQ(instrument_load_status(key_of("a")).state, LoadState::absent);
    EXPECT_EQ(instrument_load_status(key_of("b")).state, LoadState::ready);
    EXPECT_EQ(instrument_load_status(key_of("c")).state, LoadState::ready);
    EXPECT_EQ(instrument_load_status(key_of("held")).value, held);
    // Starting the broken load lets b go; once failed (stamp 0) it goes before c and d.
    ASSERT_EQ(load_now(dir / "broken").state, LoadState::failed);
    EXPECT_EQ(instrument_load_status(key_of("b")).state, LoadState::absent);
    // At e's start, the failed broken entry goes before the ready c and d.
    ASSERT_EQ(load_now(dir / "e").state, LoadState::ready);
    EXPECT_EQ(instrument_load_status(key_of("broken")).state, LoadState::absent);
    EXPECT_EQ(instrument_load_status(key_of("c")).state, LoadState::ready);
    EXPECT_EQ(instrument_load_status(key_of("d")).state, LoadState::ready);
    EXPECT_EQ(instrument_load_status(key_of("held")).value, held);
}

}  // namespace
}  // namespace korvane::sampled
